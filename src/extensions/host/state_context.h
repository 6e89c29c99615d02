// Bookkeeping behind every sandbox state, kept as the user data of the
// state's allocator: the memory account, the budget armed on the state
// and where `print` writes. Internal to the extension host.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <lua.hpp>

#include "extensions/host/call_clock.h"
#include "extensions/host/script_budget.h"

namespace tarvo {

struct ScriptBudget;

struct StateContext {
  lua_State* state = nullptr;                        // the main thread
  std::size_t used = 0;                              // bytes allocated by the state
  std::size_t limit = 0;                             // cap while script code runs
  std::size_t host_limit = 0;                        // cap for the engine's own work between calls
  std::size_t image_used = 0;                        // pixel bytes of the script's images, outside the state's heap
  ScriptBudget* budget = nullptr;                    // the armed budget, or null
  CallClockMark armed_at;                            // when the armed, limited call was armed
  std::int64_t armed_figure = 0;                     // and the instructions it was armed with
  std::chrono::nanoseconds deadline_for_testing{0};  // overrides the figure's deadline when positive
  std::function<void(std::string_view)> print;

  // The cap that holds right now: script code runs under `limit`, the
  // engine's work between calls under `host_limit`.
  std::size_t Cap() const { return budget != nullptr ? limit : host_limit; }
  std::size_t Free() const { return Cap() > used ? Cap() - used : 0; }

  // The wall time the armed, limited call may take from `armed_at`. Worked
  // out here, at the rare checks, rather than at every arming.
  std::chrono::nanoseconds Allowed() const {
    // No call is allowed more than a day, which also keeps the product in range.
    constexpr std::int64_t kMaxTimed = std::chrono::nanoseconds(std::chrono::hours(24)) / kBudgetTimePerInstruction;
    return deadline_for_testing > std::chrono::nanoseconds::zero()
               ? deadline_for_testing
               : std::min(armed_figure, kMaxTimed) * kBudgetTimePerInstruction;
  }

  // True once the armed, limited call has run past its deadline.
  bool PastDeadline() const { return CallClockPassed(armed_at, Allowed()); }
};

// The allocator of sandbox states.
void* SandboxAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

// The context of a sandbox state; null for any other state.
inline StateContext* ContextOf(lua_State* state) {
  void* ud = nullptr;
  const lua_Alloc f = lua_getallocf(state, &ud);
  return f == &SandboxAlloc ? static_cast<StateContext*>(ud) : nullptr;
}

// The count hook of armed budgets.
void BudgetHook(lua_State* state, lua_Debug* ar);

}  // namespace tarvo
