// Module resolution for require.
#include "extensions/host/module_resolver.h"

#include <new>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "extensions/host/api_names.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_error.h"

namespace tarvo {
namespace {

// Runs `require` for one Lua state. InstallRequire builds a ModuleResolver inside a userdata and
// hands it to a closure; RequireFunction takes it back out and passes the spec to Require, which
// picks a plain or a cross-package lookup. Both end in LoadModule, which answers from the registry
// cache or compiles and runs the file. The top of `loading_stack_` is the package whose code is
// running and decides where names resolve.
constexpr const char* kResolverMetatable = "tarvo.module_resolver";

// Keeps a package on the loading stack while its module runs, also when
// the run ends in a Lua error unwinding past us.
class LoadingEntry {
 public:
  LoadingEntry(std::vector<const ScriptPackage*>& stack, const ScriptPackage* package) : stack_(stack) {
    stack_.push_back(package);
  }
  ~LoadingEntry() { stack_.pop_back(); }
  // A copy would pop the stack a second time.
  LoadingEntry(const LoadingEntry&) = delete;
  LoadingEntry& operator=(const LoadingEntry&) = delete;

 private:
  std::vector<const ScriptPackage*>& stack_;
};

int RequireFunction(lua_State* L) {
  auto* resolver = static_cast<ModuleResolver*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::size_t len = 0;
  const char* spec = luaL_checklstring(L, 1, &len);
  return resolver->Require(L, std::string_view(spec, len));
}

int CollectResolver(lua_State* L) {
  static_cast<ModuleResolver*>(lua_touserdata(L, 1))->~ModuleResolver();
  return 0;
}

}  // namespace

// The pointer refers into the package's own map; null means no file map or no such path.
const std::string* ScriptPackage::File(std::string_view path) const {
  if (!files) return nullptr;
  auto it = files->find(path);
  return it != files->end() ? &it->second : nullptr;
}

RequireSpecPatterns RequireSpecs() {
  static const re2::RE2 cross_package(api_names::kCrossPackagePattern);
  static const re2::RE2 module_name(api_names::kModuleNamePattern);
  return {cross_package, module_name};
}

ModuleResolver::ModuleResolver(ScriptPackage own, SharedScriptPackages packages)
    : own_(std::move(own)), packages_(std::move(packages)) {
  // The stack points at a member of this object, so the resolver must stay at its address;
  // InstallRequire constructs it in place in the userdata.
  loading_stack_.push_back(&own_);
}

int ModuleResolver::Require(lua_State* L, std::string_view spec) {
  const RequireSpecPatterns specs = RequireSpecs();
  std::string package_id, module_name;
  if (re2::RE2::FullMatch(spec, specs.cross_package, &package_id, &module_name))
    return RequireExported(L, spec, package_id, module_name);
  if (re2::RE2::FullMatch(spec, specs.module_name)) return LoadModule(L, *loading_stack_.back(), spec, spec);
  RaiseScriptError(L, fmt::format("require: '{}' is neither a module name nor package:module", spec));
}

int ModuleResolver::RequireExported(lua_State* L, std::string_view spec, std::string_view package_id,
                                    std::string_view module_name) {
  const ScriptPackage* target = nullptr;
  if (packages_) {
    if (auto it = packages_->find(package_id); it != packages_->end()) target = &it->second;
  }
  if (target == nullptr) RaiseScriptError(L, fmt::format("require: '{}': the package is not installed", spec));
  // The check is against the running package, not `own_`: a module of B needs B's dependencies,
  // whatever the main package declares.
  const ScriptPackage& requiring = *loading_stack_.back();
  if (!requiring.dependencies.contains(package_id))
    RaiseScriptError(L, fmt::format("require: package '{}' does not depend on '{}'", requiring.id, package_id));
  if (!target->exports.contains(module_name))
    RaiseScriptError(L, fmt::format("require: package '{}' does not export '{}'", package_id, module_name));
  return LoadModule(L, *target, module_name, spec);
}

int ModuleResolver::LoadModule(lua_State* L, const ScriptPackage& package, std::string_view module_name,
                               std::string_view spec) {
  std::string key = package.id;
  // The separator keeps ids and names apart: "a" with "bc" and "ab" with "c" get different keys.
  // The spec is not part of the key, so a plain and a cross-package require of one module share a
  // result.
  key += '\0';
  key += module_name;
  lua_getfield(L, LUA_REGISTRYINDEX, api_names::kModuleCacheKey);
  const int cache = lua_gettop(L);
  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, cache);
  if (!lua_isnil(L, -1)) {
    lua_remove(L, cache);
    return 1;
  }
  lua_pop(L, 1);

  std::string path(module_name);
  for (char& c : path)
    if (c == '.') c = '/';
  path += ".lua";
  const std::string* text = package.File(path);
  if (text == nullptr) RaiseScriptError(L, fmt::format("require: module '{}' not found", spec));
  // Lua reads a leading "@" as a file name, so messages show "package/internal/clamp.lua".
  const std::string chunk_name = "@" + package.id + "/" + path;
  // Mode "t" accepts source text only; a precompiled chunk fails to load.
  if (luaL_loadbufferx(L, text->data(), text->size(), chunk_name.c_str(), "t") != LUA_OK) {
    std::string message = ErrorValueText(L, -1);
    RaiseScriptError(L, message);
  }
  lua_pushlstring(L, spec.data(), spec.size());
  int status = LUA_OK;
  {
    // The entry is popped at the end of this block, before a failure is raised again below.
    LoadingEntry entry(loading_stack_, &package);
    status = ScriptProtectedCall(L, 1, 1);
  }
  if (status != LUA_OK) {
    std::string message = ErrorValueText(L, -1);
    RaiseScriptError(L, message);
  }
  // A stored nil would look like a cache miss and run the module again, so it becomes true. A
  // false result is cached as it is.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);
  lua_remove(L, cache);
  return 1;
}

void InstallRequire(lua_State* L, ScriptPackage own, SharedScriptPackages packages) {
  luaL_getsubtable(L, LUA_REGISTRYINDEX, api_names::kModuleCacheKey);
  lua_pop(L, 1);
  void* memory = lua_newuserdata(L, sizeof(ModuleResolver));
  // The metatable first: a failure there leaves nothing constructed.
  if (luaL_newmetatable(L, kResolverMetatable) != 0) {
    lua_pushcfunction(L, CollectResolver);
    lua_setfield(L, -2, "__gc");
  }
  new (memory) ModuleResolver(std::move(own), std::move(packages));
  // Attached only after construction, so that CollectResolver cannot run on raw memory.
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, RequireFunction, 1);
  lua_setglobal(L, "require");
}

}  // namespace tarvo
