// System audio captured through the PipeWire sound server's command-line
// recorder, run as a child process that writes raw signed 16-bit
// little-endian frames to its standard output.
//
//   auto src = StartPipewireCapture(1, 48000);
//   if (!src) return std::unexpected(src.error().Wrap("start system audio"));
//   std::array<float, 1024> block;
//   for (;;) {
//     auto n = (*src)->Read(block);   // a full block, or what was left
//     if (!n) break;                  // the recorder's output ended
//     ...
//   }
//   (*src)->Close();                  // also from another thread
//
// Each start asks the probe program for its help text to learn whether the
// recorder takes "--raw"; a probe that cannot run or does not answer in
// time leaves the option out, and the capture starts all the same.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_source.h"
#include "base/child_process.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace tarvo {

inline constexpr std::string_view kRecorderBadChannels = "recorder.bad_channels";
inline constexpr std::string_view kRecorderBadRate = "recorder.bad_rate";
inline constexpr std::string_view kRecorderProbeFailed = "recorder.probe_failed";
inline constexpr std::string_view kRecorderStartFailed = "recorder.start_failed";
inline constexpr std::string_view kRecorderEnded = "recorder.ended";
inline constexpr std::string_view kRecorderEmptyDestination = "recorder.empty_destination";

// The programs and waits of a capture. Tests put fakes in place of the
// programs; a name without '/' is looked up on PATH.
struct RecorderOptions {
  std::string recorder = "pw-record";
  std::string probe = "pw-cat";
  std::chrono::milliseconds probeTimeout{2000};
  std::chrono::milliseconds closeWait{2000};
};

// Asks the probe program for "--help" and answers whether the text
// mentions "--raw". Fails (kRecorderProbeFailed, which a start takes as
// "no --raw") when the probe cannot start, prints nothing, or does not
// finish within the probe time-out (it is killed then).
Result<bool> ProbeRecorderRawOption(const RecorderOptions& options = {});

// The recorder's arguments: capture from the default source at the rate
// and channel count in s16 samples to standard output ("-"); "--raw" just
// before "-" when the recorder knows it. 11 entries, or 12 with "--raw".
std::vector<std::string> BuildRecorderArguments(int channels, bool raw_supported, int sample_rate);

// One running recorder. Read, ReadStereo and Close may be called from the
// owner's thread; Close may also come from another thread while a read
// waits: it ends the recorder and wakes the reader.
class PipewireSource final : public AudioSource {
 public:
  ~PipewireSource() override;
  PipewireSource(const PipewireSource&) = delete;
  PipewireSource& operator=(const PipewireSource&) = delete;

  int SampleRate() const override { return sampleRate_; }
  int Channels() const { return channels_; }

  // Mono samples, one per frame (the mean of the channels). Waits until
  // dst is full, the stream ends or Close, however long the recorder is
  // silent; then the whole frames held, and once none is left a
  // kRecorderEnded error.
  Result<std::size_t> Read(std::span<float> dst) override;
  // Left and right samples (a mono stream gives both the same); the frame
  // count written to both.
  Result<std::size_t> ReadStereo(std::span<float> left, std::span<float> right);

  // Kills the recorder and waits at most closeWait for it to end. Always
  // succeeds; after it, reads hand out what whole frames are still held
  // and then report the end, naming the recorder's exit state. A Read
  // waiting in another thread returns as soon as the recorder is gone.
  Status Close() override;

 private:
  friend Result<std::unique_ptr<PipewireSource>> StartPipewireCapture(int, int, const RecorderOptions&);
  PipewireSource(int sample_rate, int channels, SpawnedChild child, UniqueFd wake_fd, RecorderOptions options);

  // Up to max_frames whole frames as interleaved floats in frames_.
  Result<std::size_t> ReadFrames(std::size_t max_frames);
  Error EndOfStreamError() const;
  void DrainErrorOutput();

  const int sampleRate_;
  const int channels_;
  const std::size_t frameBytes_;
  const RecorderOptions options_;
  const UniqueFd stdoutFd_;
  const UniqueFd stderrFd_;
  const UniqueFd wakeFd_;  // an eventfd that Close signals once the recorder is gone

  // Reader's own state.
  std::vector<uint8_t> bytes_;  // leftover: an incomplete frame and surplus frames
  std::vector<float> frames_;
  bool ended_ = false;  // end of stdout seen

  std::atomic<bool> closed_{false};
  mutable Mutex closeMutex_;  // one Close at a time
  mutable Mutex mutex_;       // guards the fields below
  pid_t pid_ GUARDED_BY(mutex_);
  std::optional<int> waitStatus_ GUARDED_BY(mutex_);  // set once the recorder has been waited for
  bool reaped_ GUARDED_BY(mutex_) = false;            // pid_ is no longer ours
  std::string errorTail_ GUARDED_BY(mutex_);          // the end of the recorder's error output

  std::jthread drainer_;
};

// Checks the request (1 or 2 channels; 8000..384000 Hz), probes (a failed
// probe means no "--raw"), and starts the recorder. Whether it delivers
// anything shows only on Read.
Result<std::unique_ptr<PipewireSource>> StartPipewireCapture(int channels, int sample_rate,
                                                             const RecorderOptions& options = {});

}  // namespace tarvo
