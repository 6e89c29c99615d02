// Instruction budgets, the count hook, the call's deadline and the sandbox
// allocator that keeps the state's memory account.
#include "extensions/host/script_budget.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "extensions/host/budget_arming.h"
#include "extensions/host/script_error.h"
#include "extensions/host/state_context.h"

namespace tarvo {
namespace {

// Raises like luaL_error, but with a text that is never read as a format.
[[noreturn]] void RaiseBudgetError(lua_State* L, const ScriptBudget& budget) {
  // Keep raising at every instruction until the outermost call returns.
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
  RaiseScriptError(L, BudgetExhaustedText(budget.name));
}

}  // namespace

ScriptBudget* ArmedBudget(lua_State* L) {
  StateContext* ctx = ContextOf(L);
  return ctx == nullptr ? nullptr : ctx->budget;
}

void* SandboxAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  auto* ctx = static_cast<StateContext*>(ud);
  // With ptr null, Lua 5.2 passes the kind of object in osize, not a size.
  const std::size_t old = ptr != nullptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
    ctx->used -= old;
    return nullptr;
  }
  if (nsize <= old) {
    // Lua assumes shrinking never fails.
    void* shrunk = std::realloc(ptr, nsize);
    if (shrunk == nullptr) return ptr;
    ctx->used -= old - nsize;
    return shrunk;
  }
  const std::size_t grow = nsize - old;
  if (grow > ctx->Free()) return nullptr;
  void* grown = std::realloc(ptr, nsize);
  if (grown == nullptr) return nullptr;
  ctx->used += grow;
  // Big allocations are where single instructions do big work (`..` of
  // long strings, a large result): past the deadline the budget is spent,
  // and since an allocator may not raise, the hook raises at the next
  // instruction.
  ScriptBudget* budget = ctx->budget;
  if (grow >= kDeadlineCheckBytes && budget != nullptr && budget->limited && ctx->PastDeadline()) {
    budget->remaining = 0;
    if (ctx->state != nullptr) lua_sethook(ctx->state, BudgetHook, LUA_MASKCOUNT, 1);
  }
  return grown;
}

void BudgetHook(lua_State* L, lua_Debug* /*ar*/) {
  const StateContext* ctx = ContextOf(L);
  ScriptBudget* budget = ctx == nullptr ? nullptr : ctx->budget;
  if (budget == nullptr || !budget->limited) return;
  budget->Spend(kBudgetHookInterval);
  if (budget->remaining > 0) {
    if (!ctx->PastDeadline()) return;
    budget->remaining = 0;  // out of time: spent, like any spent budget
  }
  RaiseBudgetError(L, *budget);
}

std::string BudgetExhaustedText(std::string_view call_name) {
  return fmt::format("instruction budget exhausted in {}", call_name);
}

BudgetDisarm ScriptBudget::Arm(lua_State* state, std::string_view call_name, std::int64_t instructions) {
  StateContext* ctx = ArmOn(*this, state, call_name, instructions);
  return ctx == nullptr ? BudgetDisarm() : BudgetDisarm(state, ctx, this);
}

BudgetDisarm::BudgetDisarm(BudgetDisarm&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      budget_(std::exchange(other.budget_, nullptr)) {}

BudgetDisarm& BudgetDisarm::operator=(BudgetDisarm&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::exchange(other.state_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
    budget_ = std::exchange(other.budget_, nullptr);
  }
  return *this;
}

void BudgetDisarm::Release() {
  DisarmOn(state_, context_, budget_);
  budget_ = nullptr;
  context_ = nullptr;
  state_ = nullptr;
}

bool BudgetSpent(lua_State* state) {
  ScriptBudget* budget = ArmedBudget(state);
  return budget != nullptr && budget->Spent();
}

void ChargeBudget(lua_State* state, std::int64_t instructions) {
  StateContext* ctx = ContextOf(state);
  ScriptBudget* budget = ctx == nullptr ? nullptr : ctx->budget;
  if (budget == nullptr || !budget->limited) return;
  budget->Spend(instructions);
  // A small charge stands for little work, which the hook's own reading
  // of the deadline bounds; a big one reads it here, before the work.
  if (budget->remaining > 0 && instructions >= kBudgetHookInterval && ctx->PastDeadline()) budget->remaining = 0;
  if (budget->remaining <= 0) RaiseBudgetError(state, *budget);
}

void SetCallDeadlineForTesting(lua_State* state, std::chrono::nanoseconds deadline) {
  if (StateContext* ctx = ContextOf(state); ctx != nullptr) ctx->deadline_for_testing = deadline;
}

void RaiseIfBudgetSpent(lua_State* state) {
  ScriptBudget* budget = ArmedBudget(state);
  if (budget != nullptr && budget->Spent()) RaiseBudgetError(state, *budget);
}

int ScriptProtectedCall(lua_State* state, int nargs, int nresults) {
  const int status = lua_pcall(state, nargs, nresults, 0);
  if (status != LUA_OK && BudgetSpent(state)) lua_error(state);
  return status;
}

}  // namespace tarvo
