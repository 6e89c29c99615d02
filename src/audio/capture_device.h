// Capture devices: listing them, and opening one as an audio source that
// delivers mono samples as they are captured.
//
//   auto list = ListCaptureDevices();             // default entry first
//   auto mic = OpenMicrophone((*list)[0], 48000, ChannelChoice::Mix);
//   std::array<float, 1024> block;
//   while (auto n = (*mic)->Read(block)) { ... }  // waits until block is full
//   (*mic)->Close();                              // also from another thread
//
// The library's capture thread hands each period to the source, which
// turns it into mono (the mean of the first two channels, or the first
// channel alone) and queues it; the queue holds at most 30 seconds and
// drops the oldest audio when a reader falls behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_file.h"
#include "audio/audio_source.h"
#include "audio/capture_backend.h"
#include "audio/sample_ring.h"
#include "base/error.h"
#include "base/thread_annotations.h"

namespace tarvo {

inline constexpr std::string_view kCaptureBadRate = "capture.bad_rate";
inline constexpr std::string_view kCaptureLibraryFailed = "capture.library_failed";
inline constexpr std::string_view kCaptureDeviceNotFound = "capture.device_not_found";
inline constexpr std::string_view kCaptureOpenFailed = "capture.open_failed";
inline constexpr std::string_view kCaptureStartFailed = "capture.start_failed";
inline constexpr std::string_view kCaptureNoSamples = "capture.no_samples";

// The label of the entry that stands for the system's default device.
inline constexpr std::string_view kDefaultCaptureLabel = "Default capture device";

// One selectable capture device. The label is also the selection key.
struct CaptureDeviceEntry {
  std::string name;
  std::optional<CaptureDeviceId> deviceId;  // none for the default entry
  bool isDefault = false;

  const std::string& String() const { return name; }
};

// The default entry, then every device whose trimmed name is not empty,
// in the library's order (neither sorted nor de-duplicated).
Result<std::vector<CaptureDeviceEntry>> ListCaptureDevices();
Result<std::vector<CaptureDeviceEntry>> ListCaptureDevices(CaptureBackend& backend);

// An open capture device; capturing from OpenMicrophone until Close.
class MicrophoneSource final : public AudioSource {
 public:
  ~MicrophoneSource() override;
  MicrophoneSource(const MicrophoneSource&) = delete;
  MicrophoneSource& operator=(const MicrophoneSource&) = delete;

  // The rate the device runs at, which is the asked one whenever the
  // device can run at it.
  int SampleRate() const override;
  int Channels() const;

  // Waits until dst is full, with no time-out; after Close it returns
  // what is still queued, then 0 and a kCaptureNoSamples error. An empty
  // dst while nothing is queued is that error too.
  Result<std::size_t> Read(std::span<float> dst) override;

  // Stops and releases the device. Any thread, any number of times; always
  // succeeds. A Read waiting in another thread returns at once with what
  // is still queued, or with the kCaptureNoSamples error when nothing is.
  Status Close() override;

  // The data handler: converts one captured period (interleaved frames at
  // Channels()) to mono and queues it. Called on the capture thread.
  void OnCapturedFrames(std::span<const float> interleaved, unsigned long frame_count);

 private:
  friend Result<std::unique_ptr<MicrophoneSource>> OpenMicrophone(const CaptureDeviceEntry&, int, ChannelChoice,
                                                                  CaptureBackend&);
  MicrophoneSource(int sample_rate, ChannelChoice channels);

  mutable Mutex mutex_;
  CondVar dataReady_;
  std::unique_ptr<CaptureStream> stream_ GUARDED_BY(mutex_);  // none after Close
  int sampleRate_ GUARDED_BY(mutex_);
  int channels_ GUARDED_BY(mutex_) = 1;
  const ChannelChoice channelChoice_;
  SampleRing pending_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// Opens the entry's device (the default entry: the system's default
// capture device) at sample_rate (0: 48000; 8000..384000 accepted, checked
// before the library is touched).
Result<std::unique_ptr<MicrophoneSource>> OpenMicrophone(const CaptureDeviceEntry& entry, int sample_rate,
                                                         ChannelChoice channels);
Result<std::unique_ptr<MicrophoneSource>> OpenMicrophone(const CaptureDeviceEntry& entry, int sample_rate,
                                                         ChannelChoice channels, CaptureBackend& backend);

}  // namespace tarvo
