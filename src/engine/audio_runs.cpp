// Audio stream runs: a file paced to the wall clock (optionally looped),
// and capture runs paced by their device. Samples go to the link in
// blocks of 1024, each block followed by a flush; the source's own
// rate is announced, nothing is resampled.
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/scope_exit.h"
#include "engine/run_machinery.h"
#include "engine/run_support.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

constexpr std::size_t kBlock = 1024;

bool IsWfm(const TransmitterConfig& config) { return config.Mode == EmissionMode::WFM; }

// The nanoseconds that n samples at rate last, truncated.
std::chrono::nanoseconds BlockDuration(std::size_t n, int rate) {
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(rate) * 1e9));
}

// One block of a stream: the add-on chain over block[0..n) (a dropped
// add-on logged), then the samples sent and flushed in one call.
Status SendBlock(const RunHandle& run, RunLink& link, AddOnChain& chain, std::span<float> block, std::size_t n) {
  chain.Process(block, n);
  if (chain.HasDropped()) run.engine->LogDroppedAddOns(chain);
  return run_support::Flush(run, link, block.first(n));
}

enum class PassEnd { EndOfFile, Stopped, Failed };

struct PassOutcome {
  PassEnd end;
  Status status = {};  // why a Failed pass failed
};

// One pass over a loaded file: a session of its own (link, admission,
// add-on chain). It reaches the end of the file only while its session
// lasts; a kick, a lost link, a failed flush or read ends it as Failed.
PassOutcome StreamPass(const RunHandle& run, AudioSource& source, const std::shared_ptr<RunLink>& link) {
  RunMachinery& e = *run.engine;
  const int rate = source.SampleRate();
  // The chain runs on the samples as streamed, so at the source's rate.
  AddOnChain chain = BuildAddOnChain(e.AddOnFactoriesSnapshot(), rate);
  EngineClock& clock = e.Clock();
  auto reference = clock.Now();
  bool connected = false;
  std::array<float, kBlock> block{};
  for (;;) {
    if (!run.Current()) return {PassEnd::Stopped};
    auto n = source.Read(block);
    if (!n) {
      if (!IsEndOfData(n.error())) return {PassEnd::Failed, Fail(std::move(n.error()).Wrap("read audio file"))};
      // A file with no samples would have a looped run load it again at
      // once, forever, without ever reaching the air.
      if (!connected) return {PassEnd::Failed, Fail(kAudioFileEmpty, "the audio file holds no samples")};
      // A session the server ended as the file ran out is no pass to follow.
      if (!link->IsSessionAlive()) return {PassEnd::Failed, run_support::LinkLost()};
      return {PassEnd::EndOfFile};
    }
    if (*n == 0) continue;
    if (!connected) {
      // The announced configuration keeps the retunes the server took.
      auto st = run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter,
                                           run_support::SessionConfig(e.RunConfig(), SourceKind::AUDIO_STREAM, rate));
      if (!st) return {PassEnd::Failed, std::move(st)};
    }
    if (auto st = SendBlock(run, *link, chain, block, *n); !st) return {PassEnd::Failed, std::move(st)};
    const auto deadline = reference + BlockDuration(*n, rate);
    if (deadline > clock.Now()) {
      if (!clock.SleepUntil(deadline, run.stop)) return {PassEnd::Stopped};
      reference = deadline;
    } else {
      reference = clock.Now();  // late: restart the schedule, never burst to catch up
    }
    connected = true;
  }
}

Status RunAudioFile(const RunHandle& run, const std::string& path) {
  RunMachinery& e = *run.engine;
  const ChannelChoice channels = IsWfm(run.config) ? ChannelChoice::FirstOnly : ChannelChoice::Mix;
  for (;;) {
    auto source = e.Deps().load_audio_file(path, channels);
    if (!source) {
      run.log.Error("audio file cannot be loaded", {{"file", path}, {"err", source.error().message}});
      return Fail(std::move(source.error()).Wrap("load audio file"));
    }
    auto link = e.NewRunLink(run);
    PassOutcome pass = StreamPass(run, **source, link);
    IgnoreError((*source)->Close(), "the pass is over; the file is released either way");
    // Only the end of the file starts another pass: a session the server
    // kicked or lost, or one that could not be fed, ends the run, so a
    // station the server took off the air stays off.
    if (pass.end != PassEnd::EndOfFile) return pass.status;
    // The last pass's session is left for the server to end.
    if (!run.Current() || !e.LoopAudio()) return {};  // the flag is read each time the file ends
    e.ReleaseLink(link);
  }
}

// A capture run: the source is opened first, the session connected before
// the first sample, and the device's delivery paces the loop.
Status RunCapture(const RunHandle& run, std::unique_ptr<AudioSource> source, const SourceKind& kind) {
  RunMachinery& e = *run.engine;
  ScopeExit close_source([&] { IgnoreError(source->Close(), "the run is over; the source is released either way"); });
  // A capture Read blocks until the device delivers; Stop ends it by
  // closing the source, so a silent device cannot keep Stop waiting.
  std::stop_callback unblock(
      run.stop, [&] { IgnoreError(source->Close(), "only wakes a blocked read; the run's own close follows"); });
  const int rate = source->SampleRate();
  auto link = e.NewRunLink(run);
  // No add-ons for WFM capture.
  AddOnChain chain = BuildAddOnChain(IsWfm(run.config) ? AudioAddOnFactories{} : e.AddOnFactoriesSnapshot(), rate);
  if (auto st = run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter,
                                           run_support::SessionConfig(run.config, kind, rate));
      !st) {
    return st;
  }
  std::array<float, kBlock> block{};
  for (;;) {
    if (!run.Current()) return {};
    auto n = source->Read(block);
    if (!n) {
      // The device's end, or Stop closing it, is no failure.
      if (IsEndOfData(n.error()) || !run.Current()) return {};
      return Fail(std::move(n.error()).Wrap("read capture"));
    }
    if (auto st = SendBlock(run, *link, chain, block, *n); !st) return st;
  }
}

}  // namespace

Status TransmitEngine::StartMicrophone(std::string host, int port, TransmitterConfig config, CaptureDeviceEntry device,
                                       TelemetryCallback on_telemetry) {
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(kKindMicrophone, run, {{"device", device.name}});
  return runs_->BeginRun(std::move(run), [device = std::move(device)](const RunHandle& r) -> Status {
    const ChannelChoice channels = IsWfm(r.config) ? ChannelChoice::FirstOnly : ChannelChoice::Mix;
    auto source = r.engine->Deps().open_microphone(device, static_cast<int>(r.config.SampleRate), channels);
    if (!source) {
      r.log.Error("capture device cannot be opened", {{"device", device.name}, {"err", source.error().message}});
      return Fail(std::move(source.error()).Wrap("open capture device " + device.name));
    }
    return RunCapture(r, std::move(*source), SourceKind::MICROPHONE);
  });
}

Status TransmitEngine::StartPipewire(std::string host, int port, TransmitterConfig config,
                                     TelemetryCallback on_telemetry) {
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(kKindPipewire, run, {});
  return runs_->BeginRun(std::move(run), [](const RunHandle& r) -> Status {
    auto source = r.engine->Deps().start_pipewire(1, static_cast<int>(r.config.SampleRate));
    if (!source) {
      r.log.Error("system-audio capture cannot be started", {{"err", source.error().message}});
      return Fail(std::move(source.error()).Wrap("start system-audio capture"));
    }
    return RunCapture(r, std::move(*source), SourceKind::PIPEWIRE);
  });
}

Status TransmitEngine::StartAudio(std::string host, int port, TransmitterConfig config, std::string path,
                                  TelemetryCallback on_telemetry) {
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(kKindAudio, run, {{"file", path}});
  return runs_->BeginRun(std::move(run),
                         [path = std::move(path)](const RunHandle& r) { return RunAudioFile(r, path); });
}

}  // namespace tarvo
