// Capture sources over the device layer.
#include "audio/capture_device.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/portaudio_backend.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace tarvo {
namespace {

constexpr int kDefaultRate = 48000;
constexpr std::size_t kQueueSeconds = 30;

float Sanitise(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

Result<std::vector<CaptureDeviceEntry>> ListCaptureDevices() { return ListCaptureDevices(PortAudioBackend()); }

Result<std::vector<CaptureDeviceEntry>> ListCaptureDevices(CaptureBackend& backend) {
  auto devices = backend.Enumerate();
  if (!devices) return std::unexpected(devices.error());
  std::vector<CaptureDeviceEntry> out;
  out.push_back({std::string(kDefaultCaptureLabel), std::nullopt, true});
  for (CaptureDeviceId& id : *devices) {
    const std::string_view trimmed = TrimSpace(id.name);
    if (trimmed.empty()) continue;
    std::string label(trimmed);
    out.push_back({std::move(label), std::move(id), false});
  }
  return out;
}

Result<std::unique_ptr<MicrophoneSource>> OpenMicrophone(const CaptureDeviceEntry& entry, int sample_rate,
                                                         ChannelChoice channels) {
  return OpenMicrophone(entry, sample_rate, channels, PortAudioBackend());
}

Result<std::unique_ptr<MicrophoneSource>> OpenMicrophone(const CaptureDeviceEntry& entry, int sample_rate,
                                                         ChannelChoice channels, CaptureBackend& backend) {
  const int rate = sample_rate == 0 ? kDefaultRate : sample_rate;
  if (rate < 8000 || rate > 384000) {
    return Fail(kCaptureBadRate, fmt::format("capture device: sample rate {} Hz outside 8000..384000 Hz", sample_rate));
  }
  std::unique_ptr<MicrophoneSource> source(new MicrophoneSource(rate, channels));
  MicrophoneSource* raw = source.get();
  auto stream = backend.Open(entry.deviceId, rate, [raw](std::span<const float> in, unsigned long frames) {
    raw->OnCapturedFrames(in, frames);
  });
  if (!stream) return std::unexpected(stream.error());
  CaptureStream* opened = stream->get();
  {
    MutexLock lock(source->mutex_);
    source->sampleRate_ = (*stream)->SampleRate();
    source->channels_ = std::max(1, (*stream)->Channels());
    source->pending_ = SampleRing(static_cast<std::size_t>(source->sampleRate_) * kQueueSeconds);
    source->stream_ = std::move(*stream);
  }
  // The handler may run from here on; it only takes the lock. Nothing
  // else knows the source yet, so the stream is still the one opened.
  if (auto started = opened->Start(); !started) {
    IgnoreError(source->Close(), "the start has failed already; closing releases the device and the library");
    return std::unexpected(started.error());
  }
  return source;
}

MicrophoneSource::MicrophoneSource(int sample_rate, ChannelChoice channels)
    : sampleRate_(sample_rate),
      channelChoice_(channels),
      pending_(static_cast<std::size_t>(sample_rate) * kQueueSeconds) {}

MicrophoneSource::~MicrophoneSource() { IgnoreError(Close(), "closing on the way out; nobody is left to tell"); }

int MicrophoneSource::SampleRate() const {
  MutexLock lock(mutex_);
  return sampleRate_;
}

int MicrophoneSource::Channels() const {
  MutexLock lock(mutex_);
  return channels_;
}

void MicrophoneSource::OnCapturedFrames(std::span<const float> interleaved, unsigned long frame_count) {
  MutexLock lock(mutex_);
  if (closed_) return;
  const auto ch = static_cast<std::size_t>(channels_);
  const std::size_t frames = std::min<std::size_t>(frame_count, interleaved.size() / ch);
  const bool first_only = ch == 1 || channelChoice_ == ChannelChoice::FirstOnly;
  const float* in = interleaved.data();
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = in + i * ch;
    pending_.Push(first_only ? Sanitise(frame[0]) : (Sanitise(frame[0]) + Sanitise(frame[1])) * 0.5f);
  }
  dataReady_.notify_all();
}

Result<std::size_t> MicrophoneSource::Read(std::span<float> dst) {
  MutexLock lock(mutex_);
  dataReady_.wait(lock, [&]() REQUIRES(mutex_) { return dst.size() <= pending_.Size() || closed_; });
  if (pending_.Size() == 0) {
    return Fail(kCaptureNoSamples, closed_ ? "capture device closed: no samples left"
                                           : "capture device: nothing queued for an empty read");
  }
  return pending_.Pop(dst);
}

Status MicrophoneSource::Close() {
  std::unique_ptr<CaptureStream> stream;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    dataReady_.notify_all();
    stream = std::move(stream_);
  }
  // Stopped outside the lock: a handler call waiting for the lock sees the
  // source closed and returns, so the stop can finish.
  stream.reset();
  return {};
}

}  // namespace tarvo
