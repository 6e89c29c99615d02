// The clock of budgeted calls' deadlines: a mark read when a call is armed
// (every call into script code pays for it) and, at the rare deadline
// checks, how long ago that mark was. Internal to the extension host.
//
// Where the kernel keeps its monotonic clock on the time-stamp counter (so
// the counter runs at one rate and agrees across cores), a mark is the bare
// counter, well under half the cost of reading the monotonic clock. The
// time since a mark is reckoned against an anchor (a reading of the clock
// and the counter together), with the counter's rate bounded from above,
// so that it never exceeds the time that really passed and falls short of
// it only by the anchor's reading error (well under a microsecond) in
// proportion to the time since the anchor. A suspend breaks the tie
// between the two (the counter may restart, or run on while the monotonic
// clock stands), so a check that finds one since the anchor takes a new
// one, and a mark from before it counts from there. Anywhere else a mark
// is the monotonic clock itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tarvo {

struct CallClockMark {
  std::uint64_t value = 0;  // counter ticks, or monotonic ns
};

namespace call_clock_detail {
bool UsesCounter();  // decided once, when the first anchor is taken
std::uint64_t MonotonicNanoseconds();

// One reading of the clocks: the monotonic clock, the counter read after
// it, and the time the system has spent suspended since it booted.
struct Reading {
  std::uint64_t ns = 0;
  std::uint64_t ticks = 0;
  std::uint64_t asleep_ns = 0;
};
// The time since `mark` by `anchor` (whose ns was read after its ticks):
// never more than really passed between them. Null when the anchor no
// longer holds for `now` (the counter went back, or the system was
// suspended in between) and a new one must be taken.
std::optional<std::chrono::nanoseconds> Reckon(const Reading& anchor, std::uint64_t mark, const Reading& now);
}  // namespace call_clock_detail

// The mark of this moment.
inline CallClockMark CallClockNow() {
  static const bool counter = call_clock_detail::UsesCounter();
#if defined(__x86_64__)
  if (counter) return CallClockMark{__rdtsc()};
#endif
  return CallClockMark{call_clock_detail::MonotonicNanoseconds()};
}

// How long ago `mark` was: never more than the time that really passed.
std::chrono::nanoseconds CallClockSince(CallClockMark mark);

// CallClockSince(mark) >= allowed, with the look for a suspend (a few ns
// more) made only every so often and before it answers yes.
bool CallClockPassed(CallClockMark mark, std::chrono::nanoseconds allowed);

}  // namespace tarvo
