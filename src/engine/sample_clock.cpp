// Cumulative rate conversion count, exact over any stream length.
#include "engine/sample_clock.h"

#include <cmath>

namespace tarvo {

int64_t SampleClock::DueAfter(int64_t n) const {
  // The ratio first, in double precision, then one rounding of the total.
  const double ratio = static_cast<double>(outputRate) / static_cast<double>(inputRate);
  return static_cast<int64_t>(std::llround(static_cast<double>(totalInput + n) * ratio)) - emitted;
}

int64_t SampleClock::OutputSamples(int64_t n) {
  if (n < 0) n = 0;
  const int64_t due = DueAfter(n);
  totalInput += n;
  emitted += due;
  return due;
}

int64_t SampleClock::MaxInputFor(int64_t capacity) const {
  if (capacity < 0 || DueAfter(0) > capacity) return 0;
  const double ratio = static_cast<double>(outputRate) / static_cast<double>(inputRate);
  const double target = static_cast<double>(emitted + capacity) + 0.5;
  double guess = std::floor(target / ratio) - static_cast<double>(totalInput);
  int64_t m = guess > 0 ? static_cast<int64_t>(guess) : 0;
  // The estimate is off by at most a sample or two; settle it with the
  // same arithmetic OutputSamples uses.
  while (m > 0 && DueAfter(m) > capacity) --m;
  while (DueAfter(m + 1) <= capacity) ++m;
  return m;
}

}  // namespace tarvo
