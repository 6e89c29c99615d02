// The device layer under capture sources: what the audio library must do
// for listing and opening capture devices. PortAudio provides it in the
// program (portaudio_backend.h); tests put a fake in its place and drive
// the data handler with crafted periods.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvo {

// Which device to open. Device indexes change whenever the library
// rescans, so a device is named by its host API and its name; ordinal
// tells apart devices that share both, in the library's order.
struct CaptureDeviceId {
  std::string hostApi;
  std::string name;
  int ordinal = 0;
  bool operator==(const CaptureDeviceId&) const = default;
};

// Called on the library's capture thread with each captured period:
// interleaved 32-bit float frames (frameCount of them, unless the buffer
// holds fewer) at the stream's channel count.
using CaptureHandler = std::function<void(std::span<const float> interleaved, unsigned long frameCount)>;

// An opened capture stream. Destroying it stops it (waiting for a handler
// call in progress) and releases the device and the library.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual Status Start() = 0;
  virtual int SampleRate() const = 0;  // as the device runs
  virtual int Channels() const = 0;    // as delivered to the handler
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Every capture device, in the library's order, named as the library
  // names it (untrimmed).
  virtual Result<std::vector<CaptureDeviceId>> Enumerate() = 0;
  // Opens the device (none: the system's default capture device) for up
  // to two channels at sample_rate, or at the device's own rate when it
  // cannot run at that one. The stream is not started yet.
  virtual Result<std::unique_ptr<CaptureStream>> Open(const std::optional<CaptureDeviceId>& device, int sample_rate,
                                                      CaptureHandler handler) = 0;
};

}  // namespace tarvo
