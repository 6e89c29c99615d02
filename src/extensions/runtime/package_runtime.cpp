// Package runtimes and the runners' error sentence.
#include "extensions/runtime/package_runtime.h"

#include "extensions/host/api_names.h"
#include "extensions/host/module_resolver.h"
#include "extensions/host/script_call.h"

namespace tarvo {

// Builds a separate Lua state for one run: it finds the package and its entry file, wires a
// collector, a budget and a package copy to a new sandbox, and runs the entry chunk, whose
// definitions end up in the collector. A missing package or entry is reported before a state is
// opened. WrapRunError serves later, when a run fails, by putting the cause into one sentence.
Result<PackageRuntime> NewPackageRuntime(const SharedScriptPackages& packages, std::string_view package_id,
                                         std::string_view entry_path) {
  if (!packages) return Fail(kRuntimeNoPackage, fmt::format("no package \"{}\"", package_id));
  auto found = packages->find(package_id);
  if (found == packages->end()) return Fail(kRuntimeNoPackage, fmt::format("no package \"{}\"", package_id));
  const std::string* source = found->second.File(entry_path);
  if (source == nullptr) {
    return Fail(kRuntimeNoEntry, fmt::format("package \"{}\" has no file \"{}\"", package_id, entry_path));
  }
  PackageRuntime rt;
  // These live on the heap because the state is given references to them; returning rt moves the
  // pointers, while the objects keep their addresses.
  rt.collector = std::make_unique<RegistrationCollector>();
  rt.budget = std::make_unique<ScriptBudget>();
  rt.package = std::make_unique<ScriptPackage>(found->second);
  auto state = OpenSandboxLibraries();
  if (!state) return Fail(state.error());
  rt.state = std::move(*state);
  rt.collector->packageFolder = std::string(package_id);
  rt.collector->packageId = std::string(package_id);
  rt.collector->package = rt.package.get();
  rt.collector->budget = rt.budget.get();
  lua_State* L = rt.state.Get();
  // The table and require must be in place before the chunk runs, since its top-level code uses
  // them.
  RegisterApiTable(L, *rt.collector);
  InstallRequire(L, *rt.package, packages);
  const std::string chunk = fmt::format("@{}/{}", package_id, entry_path);
  const int top = lua_gettop(L);
  auto run = RunChunkWithBudget(L, *rt.budget, api_names::kEntryCallName, budget_figures::kEntryChunk, chunk, *source);
  lua_settop(L, top);
  if (!run) return Fail(run.error().AsError());
  return rt;
}

Error WrapRunError(std::string_view kind_label, std::string_view name, std::string_view package_label,
                   std::string_view phase, const Error& cause) {
  return Error(cause.code,
               fmt::format("{} \"{}\" of package {}: {}: {}", kind_label, name, package_label, phase, cause.message));
}

}  // namespace tarvo
