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
// The figure counts instructions only: a script made of plain
// instructions fails exactly at its figure, whatever it allocates. A few
// library functions whose one call can do unbounded work without running
// an instruction (sorting, moving list elements, concatenating a list,
// the pattern matcher's steps) are charged for
// that work as they do it, so the hook is never starved (table_library.h,
// string_library.h). Work a single instruction does that is bounded by
// memory instead (`..` of long strings, comparing them, building a big
// result) is bounded by the call's wall-clock deadline: a limited call may
// take kBudgetTimePerInstruction per instruction of its figure, far beyond
// what its instructions take. The deadline is read at every hook firing,
// at every large allocation and in every charged function, so no loop of
// such work outlasts it by more than one operation (or one hook interval
// of comparisons, which neither allocate nor call anything). The start is
// marked when the call is armed (call_clock.h); the time since it is never
// reckoned longer than it was, so no deadline ends a call early.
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
// Allocations of at least this size read the call's deadline.
inline constexpr std::size_t kDeadlineCheckBytes = std::size_t{64} << 10;
// Wall time a limited call may take per instruction of its figure (an
// ordinary instruction takes a few nanoseconds): 2 s for a block's 500,000.
inline constexpr std::chrono::nanoseconds kBudgetTimePerInstruction{4'000};

struct ScriptBudget;
struct StateContext;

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

  void operator()() {
    if (budget_ != nullptr) Release();
  }

 private:
  friend struct ScriptBudget;
  BudgetDisarm(lua_State* state, StateContext* context, ScriptBudget* budget)
      : state_(state), context_(context), budget_(budget) {}
  void Release();

  lua_State* state_ = nullptr;
  StateContext* context_ = nullptr;
  ScriptBudget* budget_ = nullptr;
};

struct ScriptBudget {
  // The call that armed it, as its caller passed it (a view, not a copy:
  // the caller's text outlives the call); the exhaustion message names it.
  std::string_view name;
  std::int64_t remaining = 0;  // may become 0 or negative
  bool armed = false;
  bool limited = false;  // the armed call has a limit (instructions > 0)

  // `state` must come from OpenSandboxLibraries, and `call_name` must
  // outlive the call. An instruction figure of 0 or less runs the call
  // without a limit.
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
// error when the budget is spent (by this charge or before it) or, for a
// charge of at least a hook interval, when the call's deadline has
// passed. Does nothing for an unlimited call.
void ChargeBudget(lua_State* state, std::int64_t instructions);

// Makes every limited call on `state` end at `deadline` after it was
// armed, whatever its figure; zero restores the figure's own. The checks
// read it, so set it between calls.
void SetCallDeadlineForTesting(lua_State* state, std::chrono::nanoseconds deadline);

// Raises the exhaustion error (with the caller's position) when the
// budget is spent.
void RaiseIfBudgetSpent(lua_State* state);

// lua_pcall without a message handler for engine code that calls script
// functions while a script runs: a failure is returned as its status with
// the error value on the stack, except while the budget is spent, when the
// error is raised on so that the script cannot outlast its budget.
int ScriptProtectedCall(lua_State* state, int nargs, int nresults);

}  // namespace tarvo
