// The IQ relay run: pairs that a local program sends to the engine's IQ
// port go to the server unchanged, chunk by chunk, each chunk flushed at
// once so the outside program's clock paces the stream.
#include <utility>
#include <vector>

#include "engine/modulation_pump.h"
#include "engine/run_support.h"
#include "base/scope_exit.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

using run_support::Current;

void RunIqRelay(RunHandle run, const std::string& host, int port, TransmitterConfig config,
                int iq_port, const TelemetryCallback& on_telemetry) {
  TransmitEngine& e = *run.engine;
  ScopeExit finish([&] { e.FinishRun(run.generation); });
  auto server = e.EnsureIqServer(iq_port, static_cast<int>(config.SampleRate), &run);
  if (!server) {
    if (server.error().code == kRunStopped) return;
    e.Log().Error("IQ port cannot be opened", {{"iqPort", Attr(iq_port)}, {"err", server.error().message}});
    return;
  }
  IqInput& iq = **server;
  auto link = e.NewRunLink(host, port);
  ScopeExit close_link([&] { e.EndRunLink(*link); });
  const int64_t chunk = IqChunkPairs(config.SampleRate);
  config.Source = SourceKind::GNU_RADIO_IQ;  // compact 16-bit frames
  config.ToneHz = 0;
  if (!run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter, std::move(config),
                                  on_telemetry, host, port)) {
    return;
  }
  // Pairs that piled up while the session waited in the queue are stale.
  if (IqRead dropped = iq.DiscardBufferedSamples(); !dropped.error && dropped.pairs > 0) {
    e.Log().Info("dropped IQ samples queued during admission", {{"samples", Attr(dropped.pairs)}});
  }
  std::vector<float> i_buf(static_cast<std::size_t>(chunk));
  std::vector<float> q_buf(static_cast<std::size_t>(chunk));
  EngineClock& clock = e.Clock();
  auto last_data = clock.Now();
  bool stall_warned = false;
  run_support::RelayStats stats{.periodStart = last_data};
  for (;;) {
    if (!Current(run)) return;
    if (!link->IsSessionAlive()) {
      e.Log().Warn("session link is gone; ending the IQ relay");
      return;
    }
    IqRead got = iq.ReadIQ(i_buf, q_buf, static_cast<int>(chunk));
    if (got.error) {
      if (!Current(run)) return;  // Stop closed the port
      e.Log().Error("reading the IQ port failed", {{"err", got.error->message}});
      return;
    }
    if (got.pairs == 0) {
      if (!stall_warned && clock.Now() - last_data > kIqStallWarning) {
        e.Log().Warn("no IQ samples arriving on the local port", {{"listen", Attr(iq.LocalPort())}});
        stall_warned = true;
      }
      continue;
    }
    last_data = clock.Now();
    stall_warned = false;
    link->SendIQBlock(i_buf, q_buf, 0, got.pairs);
    if (!e.FlushWithStats(*link, host, port, &run)) return;
    stats.Count(e, host, port, static_cast<int64_t>(got.pairs));
  }
}

void RunGenerated(RunHandle run, const std::string& host, int port, TransmitterConfig config,
                  const TelemetryCallback& on_telemetry) {
  TransmitEngine& e = *run.engine;
  ScopeExit finish([&] { e.FinishRun(run.generation); });
  auto link = e.NewRunLink(host, port);
  // Nothing is ever sent on this session, not even a flush: it is only
  // closed when the run ends.
  ScopeExit close_link([&] { (void)link->Close(); });
  if (!run_support::ConnectAndLog(run, link, ConnectionRole::Generated, std::move(config),
                                  on_telemetry, host, port)) {
    return;
  }
  // The server makes the signal; the run only watches the link.
  EngineClock& clock = e.Clock();
  auto next = clock.Now() + kGeneratedTick;
  for (;;) {
    if (!Current(run)) return;
    if (!clock.SleepUntil(next, run.stop)) return;
    next += kGeneratedTick;
    if (!link->IsSessionAlive()) return;
  }
}

}  // namespace

Status TransmitEngine::StartGnuRadioIQ(std::string host, int port, TransmitterConfig config,
                                       int iq_port, TelemetryCallback on_telemetry) {
  LogStart(kKindIqRelay, host, port, config, {{"iqPort", Attr(iq_port)}});
  return BeginRun([host = std::move(host), port, config = std::move(config), iq_port,
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    RunIqRelay(run, host, port, config, iq_port, on_telemetry);
  });
}

Status TransmitEngine::StartGenerated(std::string host, int port, TransmitterConfig config,
                                      TelemetryCallback on_telemetry) {
  LogStart(kKindGenerated, host, port, config, {});
  return BeginRun([host = std::move(host), port, config = std::move(config),
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    RunGenerated(run, host, port, config, on_telemetry);
  });
}

}  // namespace tarvo
