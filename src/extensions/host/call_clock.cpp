// The call clock's anchor and the time since a mark.
#include "extensions/host/call_clock.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <new>
#include <string>

namespace tarvo {
namespace {

using std::chrono::nanoseconds;

// A mark read out of order, or on a core whose counter is a few dozen
// cycles ahead, can be that early; this much is taken off every reckoning
// so that it never makes a deadline early.
constexpr nanoseconds kMarkSlack{1'000};
// Cores disagree by far less than this many ticks (milliseconds at any
// rate a counter runs at); a mark further ahead of the counter than this
// was read before the counter restarted.
constexpr std::uint64_t kFarTicks = std::uint64_t{1} << 24;
// The suspended time read at two checks differs by at most the time
// between two clock reads unless the system was suspended in between, and
// no suspend is this short (entering one freezes every task first).
constexpr std::uint64_t kAsleepTolerance_ns = 1'000'000;
// How often, at most, an ordinary check looks for a suspend; a check that
// is about to end a call always looks.
constexpr std::uint64_t kAsleepLookEvery_ns = 50'000'000;

// The kernel's own choice: it keeps its clock on the counter only once it
// has found the counter steady and in step across cores.
bool KernelClockIsTheCounter() {
  std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  return static_cast<bool>(source >> name) && name == "tsc";
}

std::uint64_t ReadClock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Suspended time since boot, read after `monotonic_ns` was: never less
// than it was at that reading.
std::uint64_t AsleepSince(std::uint64_t monotonic_ns) {
  const std::uint64_t boot_ns = ReadClock(CLOCK_BOOTTIME);
  return boot_ns > monotonic_ns ? boot_ns - monotonic_ns : 0;
}

struct Anchor {
  call_clock_detail::Reading reading;
  const Anchor* previous = nullptr;  // kept, so that a check still reading it never reads freed memory
};

std::atomic<const Anchor*> current_anchor{nullptr};
std::atomic<std::uint64_t> next_asleep_look_ns{0};
// A child process may have been made in a new time namespace, whose
// clocks are offset from the ones the anchor was read on.
std::atomic<bool> anchor_forked{false};

#if defined(__x86_64__)
// The clock read after the counter bounds the counter's moment from above;
// a thread preempted in between would loosen that bound (and make every
// deadline late in proportion), so keep the tightest of a few tries.
call_clock_detail::Reading TightReading(int attempts) {
  call_clock_detail::Reading best;
  std::uint64_t best_window = ~std::uint64_t{0};
  for (int attempt = 0; attempt < attempts && best_window > 1'000; ++attempt) {
    const std::uint64_t before_ns = call_clock_detail::MonotonicNanoseconds();
    _mm_lfence();
    const std::uint64_t ticks = __rdtsc();
    _mm_lfence();  // the clock is read only after the counter
    const std::uint64_t after_ns = call_clock_detail::MonotonicNanoseconds();
    if (after_ns - before_ns < best_window) {
      best_window = after_ns - before_ns;
      best = {after_ns, ticks, AsleepSince(after_ns)};
    }
  }
  return best;
}

// Replaces `seen` with a new anchor, unless another thread did first;
// the anchor in place after it.
const Anchor* Reanchor(const Anchor* seen) {
  auto* fresh = new (std::nothrow) Anchor{TightReading(3), seen};
  if (fresh == nullptr) return seen;  // no memory: the old anchor stays, which only makes deadlines late
  if (current_anchor.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return seen;
}

const Anchor* CurrentAnchor() {
  const Anchor* anchor = current_anchor.load(std::memory_order_acquire);
  if (anchor_forked.load(std::memory_order_relaxed)) {
    anchor_forked.store(false, std::memory_order_relaxed);
    anchor = Reanchor(anchor);
  }
  return anchor;
}
#endif

bool DecideCounter() {
#if defined(__x86_64__)
  if (!KernelClockIsTheCounter()) return false;
  current_anchor.store(new Anchor{TightReading(8), nullptr}, std::memory_order_release);
  pthread_atfork(nullptr, nullptr, [] { anchor_forked.store(true, std::memory_order_relaxed); });
  return true;
#else
  return false;
#endif
}

// `look` reads the suspended time; otherwise it is read only every so often.
nanoseconds Since(CallClockMark mark, bool look) {
  const std::uint64_t now_ns = call_clock_detail::MonotonicNanoseconds();
  if (!call_clock_detail::UsesCounter()) return nanoseconds(now_ns > mark.value ? now_ns - mark.value : 0);
#if defined(__x86_64__)
  const Anchor* anchor = CurrentAnchor();
  _mm_lfence();  // the counter is read only after the clock
  call_clock_detail::Reading now{now_ns, __rdtsc(), anchor->reading.asleep_ns};
  if (!look && now_ns >= next_asleep_look_ns.load(std::memory_order_relaxed)) {
    next_asleep_look_ns.store(now_ns + kAsleepLookEvery_ns, std::memory_order_relaxed);
    look = true;
  }
  if (look) now.asleep_ns = AsleepSince(now_ns);
  if (const auto since = call_clock_detail::Reckon(anchor->reading, mark.value, now)) return *since;
  // The mark was read before the new anchor, so counting from it (nothing
  // has passed since) is never early.
  Reanchor(anchor);
  return {};
#else
  return {};
#endif
}

}  // namespace

namespace call_clock_detail {

bool UsesCounter() {
  static const bool counter = DecideCounter();
  return counter;
}

std::uint64_t MonotonicNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::optional<nanoseconds> Reckon(const Reading& anchor, std::uint64_t mark, const Reading& now) {
  // A counter far behind the anchor restarted (a suspend can reset it);
  // one a little behind was read on a core a few cycles behind.
  if (now.ticks < anchor.ticks && anchor.ticks - now.ticks > kFarTicks) return std::nullopt;
  // Across a suspend the counter may have restarted and caught up again,
  // or run on while the monotonic clock stood: either way the two no
  // longer keep one rate from the anchor to now.
  if (std::max(now.asleep_ns, anchor.asleep_ns) - std::min(now.asleep_ns, anchor.asleep_ns) > kAsleepTolerance_ns)
    return std::nullopt;
  if (now.ticks <= anchor.ticks || now.ns <= anchor.ns) return nanoseconds::zero();
  // No mark is older than the anchor; one that claims to be counts from
  // it, and so does one read before the counter restarted, far ahead of it.
  std::uint64_t from = mark;
  if (from < anchor.ticks || (from > now.ticks && from - now.ticks > kFarTicks)) from = anchor.ticks;
  if (now.ticks <= from) return nanoseconds::zero();
  // Since the anchor, at least now.ns - anchor.ns passed while the counter
  // moved now.ticks - anchor.ticks: that bounds its rate from above, and
  // so the time since the mark from below.
  __extension__ using Wide = unsigned __int128;  // the product needs more than 64 bits
  const Wide scaled = static_cast<Wide>(now.ticks - from) * (now.ns - anchor.ns);
  const auto since = nanoseconds(static_cast<std::int64_t>(scaled / (now.ticks - anchor.ticks)));
  return std::max(since - kMarkSlack, nanoseconds::zero());
}

}  // namespace call_clock_detail

nanoseconds CallClockSince(CallClockMark mark) { return Since(mark, true); }

bool CallClockPassed(CallClockMark mark, nanoseconds allowed) {
  // Before ending a call, make sure no suspend since the anchor lets the
  // counter claim time the call never had.
  return Since(mark, false) >= allowed && Since(mark, true) >= allowed;
}

}  // namespace tarvo
