// Audio stream runs: a file paced to the wall clock (optionally looped),
// and capture runs paced by their device. Samples go to the link one by
// one in blocks of 1024, each block followed by a flush; the source's own
// rate is announced, nothing is resampled.
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "engine/run_support.h"
#include "base/scope_exit.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

constexpr std::size_t kBlock = 1024;

TransmitterConfig StreamConfig(TransmitterConfig config, const SourceKind& kind, int rate) {
  config.Source = kind;
  config.SampleRate = rate;
  config.ToneHz = 0;
  return config;
}

bool IsWfm(const TransmitterConfig& config) { return config.Mode == EmissionMode::WFM; }

// The nanoseconds that n samples at rate last, truncated.
std::chrono::nanoseconds BlockDuration(std::size_t n, int rate) {
  return std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(rate) * 1e9));
}

// One block of a stream: the add-on chain over block[0..n) (a dropped
// add-on logged), the samples pushed one by one, then the flush. False
// when the flush failed.
bool SendBlock(const RunHandle& run, RunLink& link, AddOnChain& chain, std::span<float> block,
               std::size_t n, const std::string& host, int port) {
  TransmitEngine& e = *run.engine;
  chain.Process(block, n);
  if (chain.HasDropped()) e.LogDroppedAddOns(chain);
  for (std::size_t i = 0; i < n; ++i) link.PushSample(block[i]);
  return e.FlushWithStats(link, host, port, &run).has_value();
}

enum class PassEnd { EndOfFile, Stopped, LinkFailed, ConnectFailed };

struct FileRun {
  RunHandle run;
  std::string host;
  int port;
  TransmitterConfig config;
  TelemetryCallback on_telemetry;

  TransmitEngine& engine() const { return *run.engine; }
  bool Current() const { return run_support::Current(run); }

  // One pass over a loaded file: a session of its own (link, admission,
  // add-on chain), closed when the pass ends.
  PassEnd StreamPass(AudioSource& source) {
    TransmitEngine& e = engine();
    const int rate = source.SampleRate();
    auto link = e.NewRunLink(host, port);
    ScopeExit close_link([&] { e.EndRunLink(*link); });
    // The chain runs on the samples as streamed, so at the source's rate.
    AddOnChain chain = BuildAddOnChain(e.AddOnFactoriesSnapshot(), rate);
    EngineClock& clock = e.Clock();
    auto reference = clock.Now();
    bool connected = false;
    std::array<float, kBlock> block{};
    for (;;) {
      if (!Current()) return PassEnd::Stopped;
      auto n = source.Read(block);
      if (!n) return PassEnd::EndOfFile;  // end of data or a read error: the pass is over
      if (*n == 0) continue;
      if (!connected) {
        if (!run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter,
                                        StreamConfig(config, SourceKind::AUDIO_STREAM, rate),
                                        on_telemetry, host, port)) {
          return PassEnd::ConnectFailed;
        }
      }
      if (!SendBlock(run, *link, chain, block, *n, host, port)) return PassEnd::LinkFailed;
      const auto deadline = reference + BlockDuration(*n, rate);
      if (deadline > clock.Now()) {
        if (!clock.SleepUntil(deadline, run.stop)) return PassEnd::Stopped;
        reference = deadline;
      } else {
        reference = clock.Now();  // late: restart the schedule, never burst to catch up
      }
      connected = true;
    }
  }
};

void RunAudioFile(FileRun r, std::string path) {
  TransmitEngine& e = r.engine();
  ScopeExit finish([&] { e.FinishRun(r.run.generation); });
  const ChannelChoice channels = IsWfm(r.config) ? ChannelChoice::FirstOnly : ChannelChoice::Mix;
  for (;;) {
    auto source = e.Deps().load_audio_file(path, channels);
    if (!source) {
      e.Log().Error("audio file cannot be loaded", {{"file", path}, {"err", source.error().message}});
      return;
    }
    const PassEnd end = r.StreamPass(**source);
    (void)(*source)->Close();
    // A pass that ended at the end of the file, on a read error or on a
    // failed flush (its session is closed) starts again when looping; a
    // session that could not be connected is not retried.
    if (end == PassEnd::ConnectFailed || end == PassEnd::Stopped) return;
    if (!r.Current()) return;
    if (!e.LoopAudio()) return;  // read each time the file ends
  }
}

// A capture run: the source is opened first, the session connected before
// the first sample, and the device's delivery paces the loop.
void RunCapture(RunHandle run, const std::string& host, int port, const TransmitterConfig& config,
                std::unique_ptr<AudioSource> source, const SourceKind& kind,
                const TelemetryCallback& on_telemetry) {
  TransmitEngine& e = *run.engine;
  ScopeExit finish([&] { e.FinishRun(run.generation); });
  ScopeExit close_source([&] { (void)source->Close(); });
  // A capture Read blocks until the device delivers; Stop ends it by
  // closing the source, so a silent device cannot keep Stop waiting.
  std::stop_callback unblock(run.stop, [&] { (void)source->Close(); });
  const int rate = source->SampleRate();
  auto link = e.NewRunLink(host, port);
  ScopeExit close_link([&] { e.EndRunLink(*link); });
  // No add-ons for WFM capture.
  AddOnChain chain =
      BuildAddOnChain(IsWfm(config) ? AudioAddOnFactories{} : e.AddOnFactoriesSnapshot(), rate);
  if (!run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter,
                                  StreamConfig(config, kind, rate), on_telemetry, host, port)) {
    return;
  }
  std::array<float, kBlock> block{};
  for (;;) {
    if (!run_support::Current(run)) return;
    auto n = source->Read(block);
    if (!n) return;
    if (!SendBlock(run, *link, chain, block, *n, host, port)) return;
  }
}

}  // namespace

Status TransmitEngine::StartMicrophone(std::string host, int port, TransmitterConfig config,
                                       CaptureDeviceEntry device, TelemetryCallback on_telemetry) {
  LogStart(kKindMicrophone, host, port, config, {{"device", device.name}});
  return BeginRun([host = std::move(host), port, config = std::move(config), device = std::move(device),
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    TransmitEngine& e = *run.engine;
    const ChannelChoice channels = IsWfm(config) ? ChannelChoice::FirstOnly : ChannelChoice::Mix;
    auto source = e.Deps().open_microphone(device, static_cast<int>(config.SampleRate), channels);
    if (!source) {
      ScopeExit finish([&] { e.FinishRun(run.generation); });
      e.Log().Error("capture device cannot be opened",
                    {{"device", device.name}, {"err", source.error().message}});
      return;
    }
    RunCapture(run, host, port, config, std::move(*source), SourceKind::MICROPHONE, on_telemetry);
  });
}

Status TransmitEngine::StartPipewire(std::string host, int port, TransmitterConfig config,
                                     TelemetryCallback on_telemetry) {
  LogStart(kKindPipewire, host, port, config, {});
  return BeginRun([host = std::move(host), port, config = std::move(config),
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    TransmitEngine& e = *run.engine;
    auto source = e.Deps().start_pipewire(1, static_cast<int>(config.SampleRate));
    if (!source) {
      ScopeExit finish([&] { e.FinishRun(run.generation); });
      e.Log().Error("system-audio capture cannot be started", {{"err", source.error().message}});
      return;
    }
    RunCapture(run, host, port, config, std::move(*source), SourceKind::PIPEWIRE, on_telemetry);
  });
}

Status TransmitEngine::StartAudio(std::string host, int port, TransmitterConfig config,
                                  std::string path, TelemetryCallback on_telemetry) {
  LogStart(kKindAudio, host, port, config, {{"file", path}});
  return BeginRun([host = std::move(host), port, config = std::move(config), path = std::move(path),
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    RunAudioFile(FileRun{run, host, port, config, on_telemetry}, path);
  });
}

}  // namespace tarvo
