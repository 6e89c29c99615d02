// The engine's view of time: a monotonic clock and an interruptible wait.
// Runs take it from their engine, so tests can drive the rules that count
// seconds (pacing, slow flushes, stall warnings, statistics periods) with
// a clock of their own.
//
//   EngineClock& clock = SystemEngineClock();
//   auto deadline = clock.Now() + 21'333'333ns;
//   if (!clock.SleepUntil(deadline, stop)) return;   // cancelled
#pragma once

#include <chrono>
#include <stop_token>

namespace tarvo {

class EngineClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~EngineClock() = default;
  virtual TimePoint Now() = 0;
  // Returns at `deadline` (true) or as soon as stop is requested (false).
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
};

// steady_clock, with waits that a stop request ends at once.
EngineClock& SystemEngineClock();

}  // namespace tarvo
