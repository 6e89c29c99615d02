// What every run of a definition starts from: its package evaluated again
// in a fresh sandbox state, the definition found by name among what that
// evaluation registered, and the one error sentence of a failed run.
//
//   auto rt = NewPackageRuntime(packages, "example.tone", "init.lua");
//   if (!rt) return Fail(rt.error());
//   auto def = FindDefinitionByName(rt->collector->modulations, &ModulationDef::name, "Tone", kModulationKind);
//   ...
//   return Fail(WrapRunError(kModulationKind, def->name, folder, "process", cause));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "extensions/host/api_table.h"
#include "extensions/host/sandbox.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_package.h"

namespace tarvo {

// Kind labels of the three runners' messages.
inline constexpr std::string_view kModulationKind = "modulation";
inline constexpr std::string_view kAddOnKind = "add-on";
inline constexpr std::string_view kActionKind = "action";

// Codes of the runtimes' own failures (a script failure keeps its
// ScriptError code: kScriptFailed, kBudgetExhausted, ...).
inline constexpr std::string_view kRuntimeNoPackage = "runtime.package";
inline constexpr std::string_view kRuntimeNoEntry = "runtime.entry";
inline constexpr std::string_view kRuntimeNoDefinition = "runtime.definition";
inline constexpr std::string_view kRuntimeClosed = "runtime.closed";

// One package evaluated in a state of its own. The collector is declared
// first so that it outlives the state whose tarvo table points at it.
struct PackageRuntime {
  std::unique_ptr<RegistrationCollector> collector;
  std::unique_ptr<ScriptBudget> budget;  // the state's one budget, not armed
  std::unique_ptr<ScriptPackage> package;
  LuaState state;
};

// Evaluates the entry `entry_path` of `packages[package_id]` (an exact,
// lower-case key) under the entry budget, as the chunk
// "@<package_id>/<entry_path>". A script failure is returned as its
// ScriptError.
Result<PackageRuntime> NewPackageRuntime(const SharedScriptPackages& packages, std::string_view package_id,
                                         std::string_view entry_path);

// A copy of the first definition whose name equals `name` byte for byte.
template <typename Def>
Result<Def> FindDefinitionByName(const std::vector<Def>& definitions, std::string Def::*name_of, std::string_view name,
                                 std::string_view kind_label) {
  for (const Def& def : definitions) {
    if (def.*name_of == name) return def;
  }
  return Fail(kRuntimeNoDefinition, fmt::format("no {} named \"{}\"", kind_label, name));
}

// "<kind> "<name>" of package <package>: <phase>: <cause>", code kept.
Error WrapRunError(std::string_view kind_label, std::string_view name, std::string_view package_label,
                   std::string_view phase, const Error& cause);

}  // namespace tarvo
