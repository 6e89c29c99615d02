// SampleClock: how many output samples are due for the input counted so
// far, when a stream at one rate drives a modulation at another.
//
//   SampleClock clock{44100, 48000};
//   clock.OutputSamples(1024);   // 1115 (round(1114.55))
//   clock.OutputSamples(1024);   // 1114 (round(2229.11) - 1115)
//
// The rounding is cumulative (round(totalInput * out / in), halves away
// from zero, less what was already handed out), so the output never
// drifts from the input however long the stream runs.
#pragma once

#include <cstdint>

namespace tarvo {

struct SampleClock {
  int64_t inputRate = 1;   // the divisor
  int64_t outputRate = 1;  // the multiplier
  int64_t totalInput = 0;  // input samples counted so far
  int64_t emitted = 0;     // output samples already handed out

  // Counts n more input samples (a negative n counts as 0) and returns the
  // output samples now due.
  int64_t OutputSamples(int64_t n);

  // The largest input count whose OutputSamples would return at most
  // `capacity`; changes nothing. 0 when even one sample would give more.
  int64_t MaxInputFor(int64_t capacity) const;

 private:
  int64_t DueAfter(int64_t n) const;
};

}  // namespace tarvo
