// The IQ relay run: pairs that a local program sends to the engine's IQ
// port go to the server unchanged, chunk by chunk, each chunk flushed at
// once so the outside program's clock paces the stream.
#include <utility>
#include <vector>

#include "engine/modulation_pump.h"
#include "engine/run_machinery.h"
#include "engine/run_support.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

Status RunIqRelay(const RunHandle& run, int iq_port) {
  RunMachinery& e = *run.engine;
  auto server = e.EnsureIqServer(iq_port, static_cast<int>(run.config.SampleRate), &run);
  if (!server) {
    if (server.error().code == kRunStopped) return {};
    run.log.Error("IQ port cannot be opened", {{"iqPort", Attr(iq_port)}, {"err", server.error().message}});
    return Fail(std::move(server.error()).Wrap("open IQ port"));
  }
  IqInput& iq = **server;
  auto link = e.NewRunLink(run);  // left open when the run ends: the engine closes it
  const int64_t chunk = IqChunkPairs(run.config.SampleRate);
  // GNU_RADIO_IQ: compact 16-bit frames.
  if (auto st = run_support::ConnectAndLog(
          run, link, ConnectionRole::Transmitter,
          run_support::SessionConfig(run.config, SourceKind::GNU_RADIO_IQ, run.config.SampleRate));
      !st) {
    return st;
  }
  // Pairs that piled up while the session waited in the queue are stale.
  if (IqRead dropped = iq.DiscardBufferedSamples(); !dropped.error && dropped.pairs > 0) {
    run.log.Info("dropped IQ samples queued during admission", {{"samples", Attr(dropped.pairs)}});
  }
  std::vector<float> i_buf(static_cast<std::size_t>(chunk));
  std::vector<float> q_buf(static_cast<std::size_t>(chunk));
  EngineClock& clock = e.Clock();
  auto last_data = clock.Now();
  bool stall_warned = false;
  run_support::RelayStats stats{.periodStart = last_data};
  for (;;) {
    if (!run.Current()) return {};
    if (!link->IsSessionAlive()) {
      run.log.Warn("session link is gone; ending the IQ relay");
      return run_support::LinkLost();
    }
    IqRead got = iq.ReadIQ(i_buf, q_buf, static_cast<int>(chunk));
    if (got.error) {
      if (!run.Current()) return {};  // Stop closed the port
      run.log.Error("reading the IQ port failed", {{"err", got.error->message}});
      return Fail(got.error->Wrap("read IQ port"));
    }
    if (got.pairs == 0) {
      if (!stall_warned && clock.Now() - last_data > kIqStallWarning) {
        run.log.Warn("no IQ samples arriving on the local port", {{"listen", Attr(iq.LocalPort())}});
        stall_warned = true;
      }
      continue;
    }
    last_data = clock.Now();
    stall_warned = false;
    link->SendIQBlock(i_buf, q_buf, 0, got.pairs);
    if (auto st = run_support::Flush(run, *link); !st) return st;
    stats.Count(run, static_cast<int64_t>(got.pairs));
  }
}

Status RunGenerated(const RunHandle& run) {
  RunMachinery& e = *run.engine;
  // Nothing is ever sent on this session, not even a flush; it ends when
  // the server ends it or Stop closes it.
  auto link = e.NewRunLink(run);
  if (auto st = run_support::ConnectAndLog(run, link, ConnectionRole::Generated, run.config); !st) {
    return st;
  }
  // The server makes the signal; the run only watches the link.
  EngineClock& clock = e.Clock();
  auto next = clock.Now() + kGeneratedTick;
  for (;;) {
    if (!run.Current()) return {};
    if (!clock.SleepUntil(next, run.stop)) return {};
    next += kGeneratedTick;
    if (!link->IsSessionAlive()) return run_support::LinkLost();
  }
}

}  // namespace

Status TransmitEngine::StartGnuRadioIQ(std::string host, int port, TransmitterConfig config, int iq_port,
                                       TelemetryCallback on_telemetry) {
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(kKindIqRelay, run, {{"iqPort", Attr(iq_port)}});
  return runs_->BeginRun(std::move(run), [iq_port](const RunHandle& r) { return RunIqRelay(r, iq_port); });
}

Status TransmitEngine::StartGenerated(std::string host, int port, TransmitterConfig config,
                                      TelemetryCallback on_telemetry) {
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(kKindGenerated, run, {});
  return runs_->BeginRun(std::move(run), RunGenerated);
}

}  // namespace tarvo
