// Argument reads and callback plumbing shared by the ctx and audio
// objects. Internal to the extension runtime.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/host/function_ref.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_call.h"
#include "extensions/host/script_error.h"

namespace tarvo::runtime_detail {

inline constexpr double kTwoPi = 6.283185307179586;

// An index argument: Lua's number check, truncated toward zero; NaN and
// values beyond the 64-bit range become the lowest integer, which every
// index check refuses.
inline std::int64_t IndexArgument(lua_State* L, int arg) {
  const double v = luaL_checknumber(L, arg);
  if (!(v > -9.2e18 && v < 9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

// Raises the error of a failed result with its message as it stands.
template <typename R>
void RaiseIfFailed(lua_State* L, const R& result) {
  if (!result) RaiseScriptError(L, result.error().message);
}

// Calls the function at `fn` with the `nargs` values the caller pushed
// after pushing it; on failure raises the callback's message unchanged.
inline void CallPerSample(lua_State* L, ScriptBudget& budget, std::string_view label, int nargs, int nresults) {
  auto r = CallWithBudget(L, budget, label, budget_figures::kPerSampleCallback, nargs, nresults);
  if (!r) {
    lua_pop(L, 1);
    const std::string message = r.error().message;
    lua_pushlstring(L, message.data(), message.size());
    lua_error(L);
  }
}

// The optional duck argument of mixTone: absent or nil is true.
inline bool DuckArgument(lua_State* L, int arg) {
  if (lua_isnoneornil(L, arg)) return true;
  if (!lua_isboolean(L, arg)) RaiseScriptError(L, "mixTone: duck must be a boolean");
  return lua_toboolean(L, arg) != 0;
}

// Runs a start or stop function with the ctx as its one argument, within
// `limit`; on failure leaves the stack as it found it.
inline Status CallWithContext(lua_State* L, ScriptBudget& budget, FunctionRef fn, FunctionRef ctx,
                              std::string_view name, std::int64_t limit) {
  PushFunctionRef(L, fn);
  PushFunctionRef(L, ctx);
  if (auto r = CallWithBudget(L, budget, name, limit, 1, 0); !r) {
    lua_pop(L, 1);
    return Fail(r.error().AsError());
  }
  return {};
}

// The one stop of a run: the first Close calls the script's stop with the
// ctx (when the script gave one), later ones do nothing. A failure is the
// call's own, for the run to wrap with its name.
inline Status StopOnce(bool& closed, lua_State* L, ScriptBudget& budget, FunctionRef stop, FunctionRef ctx) {
  if (closed) return {};
  closed = true;
  if (stop == 0) return {};
  return CallWithContext(L, budget, stop, ctx, "stop", budget_figures::kStop);
}

}  // namespace tarvo::runtime_detail
