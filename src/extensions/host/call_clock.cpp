// The call clock's anchor and the time since a mark.
#include "extensions/host/call_clock.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace tarvo {
namespace {

// A mark read out of order can be a few dozen cycles early; this much is
// taken off every reckoning so that it never makes a deadline early.
constexpr std::chrono::nanoseconds kMarkSlack{1'000};

struct Anchor {
  bool counter = false;
  std::uint64_t ticks = 0;       // the counter, read first
  std::uint64_t after_ns = 0;    // the monotonic clock, read once the counter was
};

// The kernel's own choice: it keeps its clock on the counter only once it
// has found the counter steady and in step across cores.
bool KernelClockIsTheCounter() {
  std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  return static_cast<bool>(source >> name) && name == "tsc";
}

Anchor TakeAnchor() {
  Anchor anchor;
#if defined(__x86_64__)
  if (KernelClockIsTheCounter()) {
    anchor.counter = true;
    // The clock read after the counter bounds the counter's moment from
    // above; a thread preempted in between would loosen that bound (and
    // make every deadline late in proportion), so keep the tightest of a
    // few tries.
    std::uint64_t best_window = ~std::uint64_t{0};
    for (int attempt = 0; attempt < 8 && best_window > 1'000; ++attempt) {
      const std::uint64_t before_ns = call_clock_detail::MonotonicNanoseconds();
      _mm_lfence();
      const std::uint64_t ticks = __rdtsc();
      _mm_lfence();  // the clock is read only after the counter
      const std::uint64_t after_ns = call_clock_detail::MonotonicNanoseconds();
      if (after_ns - before_ns < best_window) {
        best_window = after_ns - before_ns;
        anchor.ticks = ticks;
        anchor.after_ns = after_ns;
      }
    }
  }
#endif
  return anchor;
}

const Anchor& TheAnchor() {
  static const Anchor anchor = TakeAnchor();
  return anchor;
}

}  // namespace

namespace call_clock_detail {

bool UsesCounter() { return TheAnchor().counter; }

std::uint64_t MonotonicNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace call_clock_detail

std::chrono::nanoseconds CallClockSince(CallClockMark mark) {
  const Anchor& anchor = TheAnchor();
  const std::uint64_t now_ns = call_clock_detail::MonotonicNanoseconds();
  if (!anchor.counter) return std::chrono::nanoseconds(now_ns > mark.value ? now_ns - mark.value : 0);
#if defined(__x86_64__)
  _mm_lfence();  // the counter is read only after the clock
  const std::uint64_t ticks = __rdtsc();
  // No mark is older than the anchor; one that claims to be counts from it.
  const std::uint64_t from = std::max(mark.value, anchor.ticks);
  if (ticks <= from || now_ns <= anchor.after_ns) return {};
  // Since the anchor, at least now_ns - after_ns passed while the counter
  // moved ticks - anchor.ticks: that bounds its rate from above, and so
  // the time since the mark from below.
  __extension__ using Wide = unsigned __int128;  // the product needs more than 64 bits
  const Wide scaled = static_cast<Wide>(ticks - from) * (now_ns - anchor.after_ns);
  const auto since = std::chrono::nanoseconds(static_cast<std::int64_t>(scaled / (ticks - anchor.ticks)));
  return std::max(since - kMarkSlack, std::chrono::nanoseconds::zero());
#else
  return {};
#endif
}

}  // namespace tarvo
