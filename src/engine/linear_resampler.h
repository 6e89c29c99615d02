// LinearResampler: linear interpolation from one rate to another across
// block boundaries, carrying the last sample of each block into the next.
//
//   LinearResampler r{.step = 0.5};      // 24 kHz in, 48 kHz out
//   r.Resample({0, 1}, 2, out);          // 0, 0.5, 1; position -0.5
//   r.Resample({3}, 1, out);             // 2 (between the kept 1 and 3), 3
//
// step is input samples per output sample. Interpolation is done in
// 32-bit floats; the only tolerance is 1e-9 at a block's last index.
#pragma once

#include <cstdint>
#include <span>

namespace tarvo {

struct LinearResampler {
  double step = 1.0;      // input samples advanced per output sample
  double position = 0.0;  // relative to the next block's first sample
  float last = 0.0f;      // last input sample of the previous block
  bool hasLast = false;   // false until the first block was processed

  // Writes interpolated samples for in[0..n) to out and returns how many.
  // Requires n <= in.size(). A call that fills `out` before the block is
  // used up skips the rest of the block; MaxInputFor tells how much input
  // a buffer of a given size can take without that.
  int64_t Resample(std::span<const float> in, int64_t n, std::span<float> out);

  // An input count whose whole output fits in `capacity` samples, with a
  // margin of one sample for the accumulated position; 0 when capacity is
  // too small for even one input sample.
  int64_t MaxInputFor(int64_t capacity) const;
};

}  // namespace tarvo
