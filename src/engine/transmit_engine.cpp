// The engine's face over the run machinery, and the real dependencies it
// takes by default. The start operations live beside their run bodies in
// the *_run.cpp files.
#include "engine/transmit_engine.h"

#include <utility>

#include "audio/pipewire_capture.h"
#include "engine/run_machinery.h"

namespace tarvo {

namespace {

Result<std::unique_ptr<AudioSource>> LoadAudioFileSource(const std::string& path, ChannelChoice channels) {
  auto src = LoadAudioFile(path, channels);
  if (!src) return Fail(src.error());
  return std::make_unique<MemoryAudioSource>(std::move(*src));
}

Result<std::unique_ptr<AudioSource>> OpenMicrophoneSource(const CaptureDeviceEntry& device, int sample_rate,
                                                          ChannelChoice channels) {
  auto src = OpenMicrophone(device, sample_rate, channels);
  if (!src) return Fail(src.error());
  return std::unique_ptr<AudioSource>(std::move(*src));
}

Result<std::unique_ptr<AudioSource>> StartPipewireSource(int channels, int sample_rate) {
  auto src = StartPipewireCapture(channels, sample_rate);
  if (!src) return Fail(src.error());
  return std::unique_ptr<AudioSource>(std::move(*src));
}

EngineDeps WithDefaults(EngineDeps deps) {
  if (!deps.new_link) deps.new_link = SessionRunLinkFactory();
  if (!deps.load_audio_file) deps.load_audio_file = LoadAudioFileSource;
  if (!deps.open_microphone) deps.open_microphone = OpenMicrophoneSource;
  if (!deps.start_pipewire) deps.start_pipewire = StartPipewireSource;
  if (!deps.start_iq_input) {
    deps.start_iq_input = [](int port, int rate) { return StartIqInput(port, rate); };
  }
  return deps;
}

}  // namespace

TransmitEngine::TransmitEngine(LogSink logger, EngineDeps deps)
    : runs_(std::make_unique<RunMachinery>(std::move(logger), WithDefaults(std::move(deps)))) {}

// The machinery's destructor stops it.
TransmitEngine::~TransmitEngine() = default;

void TransmitEngine::SetGameTicket(std::string ticket) { runs_->SetGameTicket(std::move(ticket)); }
void TransmitEngine::SetLoopAudio(bool loop) { runs_->SetLoopAudio(loop); }
void TransmitEngine::SetAudioAddOns(AudioAddOnFactories factories) { runs_->SetAudioAddOns(std::move(factories)); }
void TransmitEngine::SetSessionEventListener(std::shared_ptr<SessionEventListener> listener) {
  runs_->SetSessionEventListener(std::move(listener));
}
bool TransmitEngine::IsRunning() const { return runs_->IsRunning(); }
bool TransmitEngine::WaitWhileRunning(std::stop_token stop) const { return runs_->WaitWhileRunning(std::move(stop)); }
std::optional<Error> TransmitEngine::LastRunError() const { return runs_->LastRunError(); }
void TransmitEngine::Stop() { runs_->Stop(); }
bool TransmitEngine::UpdateLiveParams(std::vector<LiveEditField> updates) {
  return runs_->UpdateLiveParams(std::move(updates));
}
void TransmitEngine::ApplyAcceptedEdits(const std::vector<LiveEditResult>& results) {
  runs_->ApplyAcceptedEdits(results);
}
int TransmitEngine::IqServerPort() const { return runs_->IqServerPort(); }
int TransmitEngine::LiveRunThreadsForTesting() const { return runs_->LiveRunThreads(); }

}  // namespace tarvo
