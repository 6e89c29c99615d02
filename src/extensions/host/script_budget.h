// Instruction budgets: how long one call into script code may run.
//
// One ScriptBudget belongs to one sandbox state for the state's whole life.
// Arming it installs a count hook that charges 1000 instructions per
// firing and raises a script error once the budget is spent. A spent
// budget cannot be caught by the script: the hook raises again at every
// later instruction, the sandbox's pcall and xpcall pass the error on
// without running a message handler, and the engine's own protected calls
// (ScriptProtectedCall) do the same, until the outermost call returns.
//
//   ScriptBudget budget;  // next to the state
//   {
//     BudgetDisarm disarm = budget.Arm(L, "process", 500000);
//     ... lua_pcall(L, 1, 0, 0) ...
//   }  // disarmed here, or by calling disarm()
//
// Nested arming (a script calls the engine, which calls a script function
// on the same state again) changes nothing: the inner call runs under the
// outer call's remaining instructions and name.
//
// Besides instructions, the budget is charged for work a single
// instruction can start: one instruction per kBudgetBytesPerInstruction
// bytes the state allocates past the first kBudgetFreeBytes of the call,
// the pattern functions' matching steps (string_library.h), and the
// elements that bulk library functions walk (sandbox.h). Some single
// instructions walk a whole string without allocating (comparing two
// long strings, reading a number from one), so a limited call also has
// a deadline of kBudgetTimePerInstruction per instruction of its figure,
// far beyond what its instructions take; past it, the budget counts as
// spent at the hook's next firing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace tarvo {

inline constexpr int kBudgetHookInterval = 1000;

// The figures callers arm their calls with.
namespace budget_figures {
inline constexpr std::int64_t kEntryChunk = 500'000;  // a package's entry chunk (catalog load, runtime)
inline constexpr std::int64_t kStart = 1'000'000;     // a modulation's or add-on's start
inline constexpr std::int64_t kProcess = 500'000;     // one block or buffer
inline constexpr std::int64_t kStop = 250'000;        // a modulation's or add-on's stop
inline constexpr std::int64_t kActionRun = 1'000'000;
// ctx:map, ctx:generate, audio:map; always nested, so the enclosing
// call's budget is the one that counts.
inline constexpr std::int64_t kPerSampleCallback = 500'000;
}  // namespace budget_figures
inline constexpr std::int64_t kBudgetBytesPerInstruction = 64;
// Bytes each outermost call may allocate before allocations are charged,
// so that ordinary scripts run exactly their instruction figure.
inline constexpr std::size_t kBudgetFreeBytes = std::size_t{1} << 20;
// Wall time a limited call may take per instruction of its figure (an
// ordinary instruction takes a few nanoseconds): 2 s for a block's 500,000.
inline constexpr std::chrono::nanoseconds kBudgetTimePerInstruction{4'000};

struct ScriptBudget;

// Undoes one Arm: removes the hook and clears `armed`. Runs at most once,
// when called or when destroyed. The one returned by a nested Arm does
// nothing.
class BudgetDisarm {
 public:
  BudgetDisarm() = default;
  BudgetDisarm(const BudgetDisarm&) = delete;
  BudgetDisarm& operator=(const BudgetDisarm&) = delete;
  BudgetDisarm(BudgetDisarm&& other) noexcept;
  BudgetDisarm& operator=(BudgetDisarm&& other) noexcept;
  ~BudgetDisarm() { (*this)(); }

  void operator()();

 private:
  friend struct ScriptBudget;
  BudgetDisarm(lua_State* state, ScriptBudget* budget) : state_(state), budget_(budget) {}

  lua_State* state_ = nullptr;
  ScriptBudget* budget_ = nullptr;
};

struct ScriptBudget {
  std::string name;            // the call that armed it; the exhaustion message names it
  std::int64_t remaining = 0;  // may become 0 or negative
  bool armed = false;
  bool limited = false;  // the armed call has a limit (instructions > 0)

  // `state` must come from OpenSandboxLibraries. An instruction figure of
  // 0 or less runs the call without a limit.
  [[nodiscard]] BudgetDisarm Arm(lua_State* state, std::string_view call_name, std::int64_t instructions);

  bool Spent() const { return armed && limited && remaining <= 0; }

  // Takes `instructions` (if positive) off `remaining`, stopping at the
  // lowest value instead of overflowing, whatever figure a script's
  // arguments made up.
  void Spend(std::int64_t instructions) {
    if (instructions <= 0) return;
    remaining = remaining < std::numeric_limits<std::int64_t>::min() + instructions
                    ? std::numeric_limits<std::int64_t>::min()
                    : remaining - instructions;
  }
};

// The fixed sentence of an exhausted budget.
std::string BudgetExhaustedText(std::string_view call_name);

// For library functions written in C++, called from script code.

// The budget armed on `state`, or null; it stays the same object until
// the outermost call returns.
ScriptBudget* ArmedBudget(lua_State* state);

// True while the budget armed on `state` is spent.
bool BudgetSpent(lua_State* state);

// Charges `instructions` to the armed budget and raises the exhaustion
// error when the budget is spent (by this charge or before it). Does
// nothing for an unlimited call.
void ChargeBudget(lua_State* state, std::int64_t instructions);

// Raises the exhaustion error (with the caller's position) when the
// budget is spent.
void RaiseIfBudgetSpent(lua_State* state);

// lua_pcall without a message handler for engine code that calls script
// functions while a script runs: a failure is returned as its status with
// the error value on the stack, except while the budget is spent, when the
// error is raised on so that the script cannot outlast its budget.
int ScriptProtectedCall(lua_State* state, int nargs, int nresults);

}  // namespace tarvo
