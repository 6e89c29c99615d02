// require for sandbox states: modules come from the packages' in-memory
// file maps, never the file system, and a package reaches another
// package's module only through its declared dependencies and that
// package's exports.
//
//   InstallRequire(L, own, packages);
//   -- in scripts:
//   local clamp = require("internal.clamp")               -- internal/clamp.lua of the running package
//   local level = require("example.shared-math:level")    -- an exported module of a dependency
//
// A module runs once per state (its result is cached), in protected mode
// under the budget of the script call that required it, with the spec as
// its one argument. While a module of package B runs, B's own requires
// resolve inside B. A failed module is not cached; a cycle of modules
// ends in a script error (the interpreter's nesting limit or the budget).
#pragma once

#include <vector>

#include <lua.hpp>

#include "extensions/host/script_package.h"

namespace re2 {
class RE2;
}

namespace tarvo {

// The two spec patterns (api_names.h), compiled on first use: a
// cross-package spec with its identifier and module captures, and a
// module name alone.
struct RequireSpecPatterns {
  const re2::RE2& cross_package;
  const re2::RE2& module_name;
};
RequireSpecPatterns RequireSpecs();

// The resolver behind one state's require.
class ModuleResolver {
 public:
  ModuleResolver(ScriptPackage own, SharedScriptPackages packages);

  // Each raises a script error on failure and otherwise leaves the
  // module's result on the stack, returning 1.
  int Require(lua_State* state, std::string_view spec);
  int RequireExported(lua_State* state, std::string_view spec, std::string_view package_id,
                      std::string_view module_name);
  int LoadModule(lua_State* state, const ScriptPackage& package, std::string_view module_name, std::string_view spec);

 private:
  ScriptPackage own_;
  SharedScriptPackages packages_;
  std::vector<const ScriptPackage*> loading_stack_;  // never empty; own_ at the bottom
};

// Creates the state's resolver (owned by the state), makes sure the module
// cache exists and sets the global `require`. The stack is unchanged.
void InstallRequire(lua_State* state, ScriptPackage own, SharedScriptPackages packages);

}  // namespace tarvo
