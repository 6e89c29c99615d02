// The `tarvo` table through which a package's entry script declares what
// the package contributes, and the RegistrationCollector that gathers the
// declarations of one evaluation.
//
//   RegistrationCollector collector;          // must outlive the state
//   collector.packageFolder = "example-agc";
//   collector.packageId = "example.agc";
//   RegisterApiTable(L, collector);
//   ... run the entry ...
//   for (const AddOnDef& a : collector.addOns) ...
//
// Entries: apiLevel and requireApiLevel, modulation (and modulator),
// addon (and audioAddon), action, tool, theme, controls, inputs, dsp.
#pragma once

#include <vector>

#include <lua.hpp>

#include "extensions/host/action_def.h"
#include "extensions/host/addon_def.h"
#include "extensions/host/modulation_def.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_package.h"
#include "extensions/host/theme_def.h"

namespace tarvo {

// What one evaluation of a package entry registered, in registration
// order. No duplicate check and no limit: every successful registration
// is appended.
struct RegistrationCollector {
  std::vector<ModulationDef> modulations;
  std::vector<AddOnDef> addOns;
  std::vector<ActionDef> actions;
  std::vector<ThemeDef> themes;
  // The creator fills these before the entry runs: during a catalog load
  // the package's folder, in a package runtime its identifier.
  std::string packageFolder;
  std::string packageId;
  const ScriptPackage* package = nullptr;
  ScriptBudget* budget = nullptr;

  // The registration functions behind the tarvo table: each parses the
  // table at argument 1, raises the parser's message at the caller's
  // position on failure, and otherwise stamps and appends the definition.
  // They return the number of Lua results (0).
  int AddModulation(lua_State* state);
  int AddAddOn(lua_State* state);
  int AddAction(lua_State* state);
  int AddTheme(lua_State* state);

  bool Empty() const { return modulations.empty() && addOns.empty() && actions.empty() && themes.empty(); }
};

// The four lists an evaluation hands on to the catalog.
struct Registrations {
  std::vector<ModulationDef> modulations;
  std::vector<ThemeDef> themes;
  std::vector<ActionDef> actions;
  std::vector<AddOnDef> addOns;
};

// Builds the `tarvo` table bound to `collector` and sets it as the global
// `tarvo`. The stack is unchanged.
void RegisterApiTable(lua_State* state, RegistrationCollector& collector);

// Sets the `dsp` table (db, to_db, clamp, lerp) as field `dsp` of the
// table on top of the stack.
void RegisterDspTable(lua_State* state);

// Returns when argument 1 is a table; otherwise raises "<kind word> needs
// a declaration table" at the caller's position.
void RequireTableArgument(lua_State* state, std::string_view kind_word);

// Builds the engine's start-up tables once, in this order: colour names,
// IdentifierPattern, the engine-error value of ScriptError::Unwrap, the
// require patterns, then the key sets (modulation, add-on, action,
// control, input, theme). Each is a function-local static, so calling
// this again, or from several threads, is harmless; the program calls it
// at start-up so that no evaluation pays for it.
void InitExtensionEngineTables();

}  // namespace tarvo
