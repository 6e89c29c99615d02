// Arming and disarming a budget on a state, and the budgeted lua_pcall
// built from them. Inline, because every call into script code goes
// through them and a call across translation units (with its register
// saves and argument moves) costs as much as the rest of the arming.
// Internal to the extension host.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>

#include <lua.hpp>

#include "extensions/host/call_clock.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/state_context.h"

namespace tarvo {

// Arms `budget` on `state`; the state's context when this armed it, null
// when the budget or the state was armed already (nothing to undo).
inline StateContext* ArmOn(ScriptBudget& budget, lua_State* state, std::string_view call_name,
                           std::int64_t instructions) {
  if (budget.armed) [[unlikely]]
    return nullptr;
  // Read before the look-up, whose call it then overlaps: read after it,
  // the counter costs a few ns more.
  CallClockMark armed_at;
  if (instructions > 0) [[likely]]
    armed_at = CallClockNow();
  StateContext* ctx = ContextOf(state);
  assert(ctx != nullptr && "instruction budgets run only on states from OpenSandboxLibraries");
  if (ctx == nullptr || ctx->budget != nullptr) [[unlikely]]
    return nullptr;
  budget.name = call_name;
  budget.remaining = instructions;
  budget.armed = true;
  budget.limited = instructions > 0;
  ctx->budget = &budget;
  if (budget.limited) [[likely]] {
    ctx->armed_at = armed_at;
    ctx->armed_figure = instructions;
    lua_sethook(state, BudgetHook, LUA_MASKCOUNT, kBudgetHookInterval);
  }
  return ctx;
}

inline void DisarmOn(lua_State* state, StateContext* ctx, ScriptBudget* budget) {
  lua_sethook(state, nullptr, 0, 0);
  // Still `budget`: no other arming takes a state that is armed.
  assert(ctx->budget == budget);
  ctx->budget = nullptr;
  budget->armed = false;
}

// lua_pcall of the function and the `nargs` arguments the caller pushed,
// with `budget` armed around it as by ScriptBudget::Arm; `spent` tells
// whether a failed call failed with the budget spent.
struct BudgetedCall {
  int status = LUA_OK;
  bool spent = false;
};
inline BudgetedCall BudgetedPcall(lua_State* state, ScriptBudget& budget, std::string_view call_name,
                                  std::int64_t instructions, int nargs, int nresults) {
  // lua_pcall throws nothing (Lua's protected calls catch every
  // exception), so nothing is left armed.
  StateContext* armed = ArmOn(budget, state, call_name, instructions);
  BudgetedCall call{lua_pcall(state, nargs, nresults, 0), false};
  if (call.status != LUA_OK) [[unlikely]]
    call.spent = BudgetSpent(state);
  if (armed != nullptr) DisarmOn(state, armed, &budget);
  return call;
}

}  // namespace tarvo
