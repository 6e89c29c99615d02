// The contract of every mono audio input of a transmit session.
//
// A source delivers mono 32-bit float samples, nominally in -1..1, at its
// own constant rate. The transmit engine reads it in blocks:
//
//   std::array<float, 1024> block;
//   auto n = source.Read(block);
//   if (!n && IsEndOfData(n.error())) ...   // all samples delivered
//   else if (!n) ...                         // any other error ends the run
//   else if (*n == 0) ...                    // nothing now, ask again
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kEndOfData = "audio.end_of_data";

// The one error value that says every sample has been delivered. It is
// returned as it is, never wrapped, so consumers can tell it apart from
// failures by its code.
const Error& EndOfData();
inline bool IsEndOfData(const Error& e) { return e.code == kEndOfData; }

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Releases what the source holds.
  virtual Status Close() = 0;

  // Writes up to dst.size() of the next samples to the start of dst and
  // returns how many. 0 without an error means nothing is available now.
  virtual Result<std::size_t> Read(std::span<float> dst) = 0;

  // Samples per second: positive and constant for the life of the source.
  virtual int SampleRate() const = 0;
};

}  // namespace tarvo
