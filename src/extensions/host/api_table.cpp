// The tarvo table and registration.
#include "extensions/host/api_table.h"

#include <cmath>
#include <limits>

#include "extensions/host/api_names.h"
#include "extensions/host/control_constructors.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/field_readers.h"
#include "extensions/host/module_resolver.h"
#include "extensions/host/script_error.h"

namespace tarvo {
namespace {

using AddMethod = int (RegistrationCollector::*)(lua_State*);

// Lua can call plain functions but not member functions, so each collector method gets its own
// instantiation of this wrapper. The collector comes from upvalue 1, where SetFunction puts it; an
// entry registered with a null collector has no such upvalue and must not use this wrapper.
template <AddMethod method>
int CallCollector(lua_State* L) {
  auto* collector = static_cast<RegistrationCollector*>(lua_touserdata(L, lua_upvalueindex(1)));
  return (collector->*method)(L);
}

// Steps 1 to 4 of every registration function.
template <typename Def, typename Parser>
int Register(lua_State* L, std::string_view kind_word, Parser parse, const RegistrationCollector& collector,
             std::vector<Def>& list) {
  RequireTableArgument(L, kind_word);
  auto def = parse(L, 1);
  if (!def) {
    // The message leaves this frame on the Lua stack before the raise, so
    // no C++ object needs to outlive it.
    const std::string message = std::move(def.error().message);
    RaiseScriptError(L, message);
  }
  // The stamps come after parsing, so they overwrite whatever the parser left in these members. A
  // definition type without a packageId member skips the second stamp at compile time.
  def->packageFolder = collector.packageFolder;
  if constexpr (requires { def->packageId; }) def->packageId = collector.packageId;
  list.push_back(*std::move(def));
  return 0;
}

// `table` must be an absolute index, because the pushes below would shift a relative one. A
// non-null collector is stored as light userdata, which Lua neither copies nor frees, so it has to
// stay alive as long as the function can be called. The final rawset pops both key and value,
// leaving the stack as it was.
void SetFunction(lua_State* L, int table, std::string_view name, lua_CFunction f, RegistrationCollector* collector) {
  lua_pushlstring(L, name.data(), name.size());
  if (collector != nullptr) {
    lua_pushlightuserdata(L, collector);
    lua_pushcclosure(L, f, 1);
  } else {
    lua_pushcfunction(L, f);
  }
  lua_rawset(L, table);
}

int CheckApiLevel(lua_State* L) {
  // luaL_checkinteger's rules: a number or numeric text, truncated
  // toward zero (tested directly, since the cast would be undefined
  // for NaN or a huge value).
  const lua_Number level = std::trunc(luaL_checknumber(L, 1));
  // Truncation lets a fractional level pass when its whole part matches, while NaN equals nothing
  // and so is refused.
  if (level != api_names::kApiLevel) RaiseScriptError(L, "this package needs an API level the engine does not offer");
  lua_pushboolean(L, 1);
  return 1;
}

int DspDb(lua_State* L) {
  // Decibels to a linear amplitude factor: 0 gives 1, 20 gives 10 and -20 gives 0.1.
  lua_pushnumber(L, std::pow(10.0, luaL_checknumber(L, 1) / 20.0));
  return 1;
}

int DspToDb(lua_State* L) {
  const lua_Number x = luaL_checknumber(L, 1);
  if (x == 0) {
    lua_pushnumber(L, -std::numeric_limits<lua_Number>::infinity());
  } else {
    // The first factor turns the natural logarithm into a base-ten one, so 10 gives 20. The sign
    // of x is dropped: -10 gives 20 as well, and DspDb of the result returns the magnitude of x.
    lua_pushnumber(L, std::log(std::fabs(x)) * 0.4342944819032518 * 20.0);
  }
  return 1;
}

int DspClamp(lua_State* L) {
  const lua_Number x = luaL_checknumber(L, 1);
  const lua_Number lo = luaL_checknumber(L, 2);
  const lua_Number hi = luaL_checknumber(L, 3);
  if (lo > hi) RaiseScriptError(L, "clamp: the lower bound is above the upper bound");
  // NaN bounds get past the check above, since comparisons with NaN are false. Without this branch
  // a NaN x would come out as lo, because std::max(lo, x) then keeps its first argument.
  if (std::isnan(x) || std::isnan(lo) || std::isnan(hi)) {
    lua_pushnumber(L, std::numeric_limits<lua_Number>::quiet_NaN());
  } else {
    lua_pushnumber(L, std::min(hi, std::max(lo, x)));
  }
  return 1;
}

int DspLerp(lua_State* L) {
  const lua_Number a = luaL_checknumber(L, 1);
  const lua_Number b = luaL_checknumber(L, 2);
  const lua_Number t = luaL_checknumber(L, 3);
  // t is not limited to 0..1, so values outside it extrapolate: a = 2, b = 4, t = 1.5 gives 5.
  lua_pushnumber(L, a + (b - a) * t);
  return 1;
}

}  // namespace

void RequireTableArgument(lua_State* L, std::string_view kind_word) {
  if (lua_istable(L, 1)) return;
  std::string message(kind_word);
  message += " needs a declaration table";
  RaiseScriptError(L, message);
}

int RegistrationCollector::AddModulation(lua_State* L) {
  return Register(L, api_names::kModulationWord, ParseModulation, *this, modulations);
}

int RegistrationCollector::AddAddOn(lua_State* L) {
  return Register(L, api_names::kAddOnWord, ParseAddOn, *this, addOns);
}

int RegistrationCollector::AddAction(lua_State* L) {
  return Register(L, api_names::kActionWord, ParseAction, *this, actions);
}

int RegistrationCollector::AddTheme(lua_State* L) {
  return Register(L, api_names::kThemeWord, ParseTheme, *this, themes);
}

void RegisterDspTable(lua_State* L) {
  const int parent = lua_gettop(L);
  lua_createtable(L, 0, 4);
  const int dsp = lua_gettop(L);
  SetFunction(L, dsp, "db", DspDb, nullptr);
  SetFunction(L, dsp, "to_db", DspToDb, nullptr);
  SetFunction(L, dsp, "clamp", DspClamp, nullptr);
  SetFunction(L, dsp, "lerp", DspLerp, nullptr);
  // Pops the dsp table and leaves the parent on top again, as the caller had it.
  lua_setfield(L, parent, "dsp");
}

void RegisterApiTable(lua_State* L, RegistrationCollector& collector) {
  InitExtensionEngineTables();
  lua_createtable(L, 0, 14);
  const int tarvo = lua_gettop(L);
  lua_pushlstring(L, api_names::kApiLevelEntry.data(), api_names::kApiLevelEntry.size());
  lua_pushinteger(L, api_names::kApiLevel);
  lua_rawset(L, tarvo);
  SetFunction(L, tarvo, api_names::kApiLevelCheckEntry, CheckApiLevel, nullptr);
  SetFunction(L, tarvo, "modulation", CallCollector<&RegistrationCollector::AddModulation>, &collector);
  SetFunction(L, tarvo, api_names::kSecondModulationEntry, CallCollector<&RegistrationCollector::AddModulation>,
              &collector);
  SetFunction(L, tarvo, "addon", CallCollector<&RegistrationCollector::AddAddOn>, &collector);
  SetFunction(L, tarvo, api_names::kSecondAddOnEntry, CallCollector<&RegistrationCollector::AddAddOn>, &collector);
  SetFunction(L, tarvo, "action", CallCollector<&RegistrationCollector::AddAction>, &collector);
  // "tool" shares AddAction with "action", so both append to one list and their names must differ
  // from each other too.
  SetFunction(L, tarvo, "tool", CallCollector<&RegistrationCollector::AddAction>, &collector);
  SetFunction(L, tarvo, "theme", CallCollector<&RegistrationCollector::AddTheme>, &collector);
  RegisterControlConstructors(L);
  // Takes the table on top of the stack as its parent, so `tarvo` must still be there at this
  // point.
  RegisterDspTable(L);
  lua_setglobal(L, "tarvo");
}

void InitExtensionEngineTables() {
  // The lambda's result exists only to give the static something to hold. Threads that arrive
  // during the first run wait for it to finish, and if a builder throws, the next call tries
  // again.
  static const bool done = [] {
    (void)ColorNames();
    (void)IdentifierPattern();
    (void)EngineFailedError();
    (void)RequireSpecs();
    (void)ModulationKeys();
    (void)AddOnKeys();
    (void)ActionKeys();
    (void)ControlKeys();
    (void)InputKeys();
    (void)ThemeKeys();
    return true;
  }();
  (void)done;
}

}  // namespace tarvo
