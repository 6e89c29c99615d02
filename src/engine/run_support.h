// Small pieces shared by the run bodies (not part of the engine's API).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/run_machinery.h"

namespace tarvo::run_support {

// The run's configuration as its session announces it: the source kind
// and sample rate the run sends, no tone; built again by the builder, so
// a rate of 0 from a source fails here instead of reaching the server.
inline Result<TransmitterConfig> SessionConfig(const TransmitterConfig& config, const SourceKind& source,
                                               int64_t sample_rate) {
  TransmitterFields fields = config.Fields();
  fields.source = source;
  fields.sample_rate = sample_rate;
  fields.tone_hz = 0;
  auto built = ValidateTransmitterConfig(fields);
  if (!built) return Fail(std::move(built.error()).Wrap("session configuration"));
  return built;
}

// Connects the run's link (ConnectRunLink) with config and writes the
// record of the outcome: connected, or the failure (a Stop is no failure
// and is silent). A config that could not be built fails the same way.
inline Status ConnectAndLog(const RunHandle& run, const std::shared_ptr<RunLink>& link, ConnectionRole role,
                            Result<TransmitterConfig> config) {
  auto st = config ? run.engine->ConnectRunLink(run, link, role, std::move(*config))
                   : Status(Fail(std::move(config.error())));
  if (!st) {
    if (st.error().code != kRunStopped) {
      run.log.Error("session cannot be connected",
                    {{"host", run.host}, {"port", Attr(run.port)}, {"err", st.error().message}});
    }
    return Fail(std::move(st.error()).Wrap("connect session link"));
  }
  run.log.Info("session connected", {{"host", run.host}, {"port", Attr(run.port)}});
  return {};
}

// Flushes the run's link, after sending `samples` when given
// (FlushWithStats); its failure, given context.
inline Status Flush(const RunHandle& run, RunLink& link, std::span<const float> samples = {}) {
  auto st = run.engine->FlushWithStats(link, run, samples);
  if (!st) return Fail(std::move(st.error()).Wrap("flush to the game server"));
  return {};
}

// What a run ends with when its session link is found gone.
inline Status LinkLost() { return Fail(kRunLinkLost, "the game server ended the session"); }

// Blocks and pairs sent in one statistics period, logged every 15 s.
struct RelayStats {
  EngineClock::TimePoint periodStart;
  int64_t blocks = 0;
  int64_t samples = 0;

  void Count(const RunHandle& run, int64_t n) {
    blocks += 1;
    samples += n;
    const auto now = run.engine->Clock().Now();
    const auto elapsed = now - periodStart;
    if (elapsed < kStatsPeriod) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    run.log.Info("stream statistics",
                 {{"host", run.host},
                  {"port", Attr(run.port)},
                  {"blocks", Attr(blocks)},
                  {"samples", Attr(samples)},
                  {"pairsPerSec", Attr(static_cast<int64_t>(static_cast<double>(samples) / seconds))}});
    periodStart = now;
    blocks = samples = 0;
  }
};

}  // namespace tarvo::run_support
