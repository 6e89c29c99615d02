// The real clock of the engine.
#include "engine/engine_clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stop_token>

namespace tarvo {

namespace {

class SteadyEngineClock final : public EngineClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  // A run sleeps once per block, so the sleep is one system call, as a
  // plain clock_nanosleep would be: a futex wait on the thread's own word
  // with the absolute deadline (steady_clock is CLOCK_MONOTONIC). A stop
  // request sets the word and wakes it. A condition variable would do the
  // same with a second call per block: the mutex it locks again after the
  // wait is marked contended, so its unlock always wakes the kernel.
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    thread_local std::atomic<uint32_t> mine{0};
    // The callback runs on the stopping thread: it names this thread's
    // word, not its own.
    std::atomic<uint32_t>* word = &mine;
    word->store(0);
    std::stop_callback wake(stop, [word] {
      word->store(1);
      syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    });
    // A deadline before the clock's start would give the kernel a negative
    // time, which it refuses at once, again and again: it is already past.
    const auto ns =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
    const timespec at{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                      .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    while (word->load() == 0) {
      // Returns at the deadline (ETIMEDOUT), on a wake, when the word is
      // no longer 0 (EAGAIN) or on a signal (EINTR): the loop tells them
      // apart by the word. Any other failure ends the sleep rather than
      // spinning on it.
      if (syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr, FUTEX_BITSET_MATCH_ANY) != 0 &&
          errno != EINTR && errno != EAGAIN) {
        break;
      }
    }
    return !stop.stop_requested();
  }
};

}  // namespace

EngineClock& SystemEngineClock() {
  static SteadyEngineClock clock;
  return clock;
}

}  // namespace tarvo
