// Linear interpolation across blocks, position kept between calls.
#include "engine/linear_resampler.h"

#include <cmath>
#include <cstddef>

namespace tarvo {

int64_t LinearResampler::Resample(std::span<const float> in, int64_t n, std::span<float> out) {
  if (n <= 0) return 0;
  const double count = static_cast<double>(n);
  const auto capacity = static_cast<int64_t>(out.size());
  // Between two samples of this block, 0 <= position < count - 1, the
  // interpolation needs no other case: floor is the truncation there, and
  // this loop gives the same values as the general step below.
  const double interior_end = count - 1.0;
  int64_t k = 0;
  for (;;) {
    for (; k < capacity && position >= 0 && position < interior_end; ++k) {
      const auto i = static_cast<std::size_t>(position);
      const float a = in[i];
      out[static_cast<std::size_t>(k)] = a + (in[i + 1] - a) * static_cast<float>(position - static_cast<double>(i));
      position += step;
    }
    if (!(count > position)) break;  // also stops on a NaN position
    if (k >= capacity) break;
    const double fl = std::floor(position);
    float a = 0;
    float b = 0;
    double frac = 0;
    if (fl < 0) {
      if (!hasLast) {
        position = 0;  // the very first block starts at its first sample
        continue;
      }
      a = last;
      b = in[0];
      frac = position + 1.0;
    } else if (fl + 1.0 < count) {
      const auto i = static_cast<std::size_t>(fl);
      a = in[i];
      b = in[i + 1];
      frac = position - fl;
    } else {
      if (std::fabs(position - fl) > 1e-9) break;  // needs the next block's first sample
      a = b = in[static_cast<std::size_t>(fl)];
      frac = 0;
    }
    out[static_cast<std::size_t>(k)] = a + (b - a) * static_cast<float>(frac);
    position += step;
    ++k;
  }
  position -= count;
  last = in[static_cast<std::size_t>(n - 1)];
  hasLast = true;
  return k;
}

int64_t LinearResampler::MaxInputFor(int64_t capacity) const {
  // n inputs starting at a position >= -1 give at most (n + 1) / step + 1
  // outputs; one more sample of margin covers the accumulated position.
  if (capacity <= 2 || !(step > 0)) return 0;
  const double n = std::floor(static_cast<double>(capacity - 2) * step) - 1.0;
  return n > 0 ? static_cast<int64_t>(n) : 0;
}

}  // namespace tarvo
