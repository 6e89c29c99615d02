// The clock of budgeted calls' deadlines: a mark read when a call is armed
// (every call into script code pays for it) and, at the rare deadline
// checks, how long ago that mark was. Internal to the extension host.
//
// Where the kernel keeps its monotonic clock on the time-stamp counter (so
// the counter runs at one rate and agrees across cores), a mark is the bare
// counter, well under half the cost of reading the monotonic clock. The
// time since a mark is reckoned against an anchor taken once per process,
// with the counter's rate bounded from above, so that it never exceeds the
// time that really passed and falls short of it only by the anchor's
// reading error (well under a microsecond) in proportion to the time since
// the anchor. Anywhere else a mark is the monotonic clock itself.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tarvo {

struct CallClockMark {
  std::uint64_t value = 0;  // counter ticks, or monotonic ns
};

namespace call_clock_detail {
bool UsesCounter();  // decided once, when the anchor is taken
std::uint64_t MonotonicNanoseconds();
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

}  // namespace tarvo
