// Capture devices through PortAudio. Every listing and every open stream
// holds a Pa_Initialize of its own (PortAudio counts them), so a listing
// rescans the devices whenever no stream is open.
#include "audio/portaudio_backend.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "audio/capture_device.h"
#include "base/thread_annotations.h"

namespace tarvo {
namespace {

// Lists capture devices and opens capture streams through PortAudio, with one process-wide mutex
// around starting and ending the library and the stream calls. Enumerate starts the library,
// collects the device identities and ends it again. Open starts it anew, turns an identity back
// into an index and hands that start over to a PortAudioStream, whose destructor ends it. Once
// Start has run, PortAudio calls OnPeriod with each period of samples, and OnPeriod passes them to
// the handler without taking the mutex itself.
Mutex& LibraryMutex() {
  static Mutex m;
  return m;
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// Under LibraryMutex().
PaError Initialise() {
  // The handlers go in before the first Pa_Initialize, because that call already probes ALSA and
  // JACK and would print.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    snd_lib_error_set_handler(&QuietAlsa);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
  });
  return Pa_Initialize();
}

Error LibraryError(std::string_view what, PaError e) {
  return Error(kCaptureLibraryFailed, fmt::format("capture devices: {}: {}", what, Pa_GetErrorText(e)));
}

std::string HostApiName(const PaDeviceInfo& info) {
  const PaHostApiInfo* host = Pa_GetHostApiInfo(info.hostApi);
  return host != nullptr && host->name != nullptr ? host->name : "";
}

// The input devices as (index, identity), in PortAudio's order.
std::vector<std::pair<PaDeviceIndex, CaptureDeviceId>> InputDevices(PaDeviceIndex count) {
  std::vector<std::pair<PaDeviceIndex, CaptureDeviceId>> out;
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr || info->maxInputChannels <= 0) continue;
    CaptureDeviceId id{HostApiName(*info), info->name != nullptr ? info->name : "", 0};
    // Counts the earlier entries with the same host API and name, so three alike get ordinals 0, 1
    // and 2 in PortAudio's order.
    for (const auto& [index, seen] : out) {
      if (seen.hostApi == id.hostApi && seen.name == id.name) ++id.ordinal;
    }
    out.emplace_back(i, std::move(id));
  }
  return out;
}

// Ends one Pa_Initialize on the way out, unless handed on.
struct LibraryHold {
  // Cleared when a PortAudioStream takes over the start; ending it twice would use up a start that
  // another stream still relies on.
  bool held = true;
  ~LibraryHold() {
    if (held) Pa_Terminate();
  }
};

class PortAudioStream final : public CaptureStream {
 public:
  PortAudioStream(CaptureHandler handler, int channels) : handler_(std::move(handler)), channels_(channels) {}

  ~PortAudioStream() override {
    // Held while Pa_StopStream waits for the handler, so a handler must not call Enumerate, Open
    // or Start: it would wait for this lock while the destructor waits for it.
    MutexLock lock(LibraryMutex());
    if (stream_ != nullptr) {
      (void)Pa_StopStream(stream_);  // waits for a handler call in progress
      (void)Pa_CloseStream(stream_);
    }
    // Runs even when no stream was opened, since the object owns one Pa_Initialize either way.
    Pa_Terminate();
  }

  Status Start() override {
    MutexLock lock(LibraryMutex());
    const PaError e = Pa_StartStream(stream_);
    if (e != paNoError) {
      return Fail(kCaptureStartFailed, fmt::format("capture device: cannot start capturing: {}", Pa_GetErrorText(e)));
    }
    return {};
  }

  int SampleRate() const override { return sampleRate_; }
  int Channels() const override { return channels_; }

  static int OnPeriod(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    std::span<const float> in;
    // Samples are interleaved: 512 frames of 2 channels make a span of 1024 floats. Without input
    // the span is empty, but the handler still gets the frame count.
    if (input != nullptr) in = {static_cast<const float*>(input), frames * static_cast<unsigned long>(self->channels_)};
    self->handler_(in, frames);
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  int sampleRate_ = 0;

 private:
  CaptureHandler handler_;
  const int channels_;
};

class PortAudio final : public CaptureBackend {
 public:
  Result<std::vector<CaptureDeviceId>> Enumerate() override {
    MutexLock lock(LibraryMutex());
    if (PaError e = Initialise(); e != paNoError)
      return std::unexpected(LibraryError("cannot start the audio library", e));
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
      Error err = LibraryError("cannot list the devices", count);
      Pa_Terminate();
      return std::unexpected(std::move(err));
    }
    std::vector<CaptureDeviceId> out;
    for (auto& [index, id] : InputDevices(count)) out.push_back(std::move(id));
    // Comes after InputDevices, which reads PaDeviceInfo structures that PortAudio may free here.
    Pa_Terminate();
    return out;
  }

  Result<std::unique_ptr<CaptureStream>> Open(const std::optional<CaptureDeviceId>& device, int sample_rate,
                                              CaptureHandler handler) override {
    // Declared before the lock: a stream that failed to open is destroyed
    // after the lock is released, since its destructor takes it.
    std::unique_ptr<PortAudioStream> stream;
    MutexLock lock(LibraryMutex());
    if (PaError e = Initialise(); e != paNoError)
      return std::unexpected(LibraryError("cannot start the audio library", e));
    // Declared after the lock, so an early return ends the library before the mutex is released.
    LibraryHold hold;
    PaDeviceIndex index = paNoDevice;
    if (!device) {
      index = Pa_GetDefaultInputDevice();
      if (index == paNoDevice)
        return Fail(kCaptureDeviceNotFound, "capture device: the system has no default capture device");
    } else {
      const PaDeviceIndex count = Pa_GetDeviceCount();
      if (count < 0) return std::unexpected(LibraryError("cannot list the devices", count));
      // An index holds only for one start of the library, so the identity is looked up in a fresh
      // list.
      for (const auto& [i, id] : InputDevices(count)) {
        if (id == *device) index = i;
      }
      if (index == paNoDevice) {
        return Fail(kCaptureDeviceNotFound,
                    fmt::format("capture device \"{}\" ({}) not found", device->name, device->hostApi));
      }
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) return Fail(kCaptureDeviceNotFound, "capture device: the device has gone");
    PaStreamParameters in{};
    in.device = index;
    in.channelCount = std::clamp(info->maxInputChannels, 1, 2);
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultHighInputLatency;
    double rate = sample_rate;
    // Asked for 48000 on a device that supports only its default of 44100, the stream is opened at
    // 44100.
    if (Pa_IsFormatSupported(&in, nullptr, rate) != paFormatIsSupported && info->defaultSampleRate > 0) {
      rate = info->defaultSampleRate;  // the device's own; the source reports it
    }
    stream = std::make_unique<PortAudioStream>(std::move(handler), in.channelCount);
    hold.held = false;  // the stream ends the library from now on
    const PaError e = Pa_OpenStream(&stream->stream_, &in, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                    &PortAudioStream::OnPeriod, stream.get());
    if (e != paNoError) {
      // Makes the destructor skip stop and close and only end the library. That happens after this
      // return has built its message, so info is still valid there.
      stream->stream_ = nullptr;
      return Fail(kCaptureOpenFailed, fmt::format("capture device \"{}\": cannot open it: {}",
                                                  info->name != nullptr ? info->name : "", Pa_GetErrorText(e)));
    }
    const PaStreamInfo* actual = Pa_GetStreamInfo(stream->stream_);
    // PortAudio reports the rate as a double; rounding turns 44099.99 into 44100, where a plain
    // cast would give 44099.
    stream->sampleRate_ = static_cast<int>(std::lround(actual != nullptr ? actual->sampleRate : rate));
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }
};

}  // namespace

CaptureBackend& PortAudioBackend() {
  static PortAudio backend;
  return backend;
}

}  // namespace tarvo
