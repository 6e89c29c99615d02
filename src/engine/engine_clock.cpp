// The real clock of the engine.
#include "engine/engine_clock.h"

#include <condition_variable>
#include <mutex>

namespace tarvo {

namespace {

class SteadyEngineClock final : public EngineClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

EngineClock& SystemEngineClock() {
  static SteadyEngineClock clock;
  return clock;
}

}  // namespace tarvo
