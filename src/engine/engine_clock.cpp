// The real clock of the engine.
#include "engine/engine_clock.h"

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace tarvo {

namespace {

class SteadyEngineClock final : public EngineClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    Mutex mu;
    std::condition_variable_any cv;
    MutexLock lock(mu);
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
