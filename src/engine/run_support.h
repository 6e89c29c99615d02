// Small pieces shared by the run bodies (not part of the engine's API).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/transmit_engine.h"

namespace tarvo::run_support {

inline bool Current(const RunHandle& run) {
  return run.engine->IsCurrentRun(run.generation) && !run.Cancelled();
}

// Connects the run's link (ConnectRunLink) and writes the record of the
// outcome: connected, or the failure (a Stop is no failure and is silent).
inline bool ConnectAndLog(const RunHandle& run, const std::shared_ptr<RunLink>& link,
                          ConnectionRole role, TransmitterConfig config,
                          const TelemetryCallback& on_telemetry, const std::string& host, int port) {
  TransmitEngine& engine = *run.engine;
  auto st = engine.ConnectRunLink(run, link, role, std::move(config), on_telemetry);
  if (!st) {
    if (st.error().code != kRunStopped) {
      engine.Log().Error("session cannot be connected",
                         {{"host", host}, {"port", Attr(port)}, {"err", st.error().message}});
    }
    return false;
  }
  engine.Log().Info("session connected", {{"host", host}, {"port", Attr(port)}});
  return true;
}

// Blocks and pairs sent in one statistics period, logged every 15 s.
struct RelayStats {
  EngineClock::TimePoint periodStart;
  int64_t blocks = 0;
  int64_t samples = 0;

  void Count(const TransmitEngine& engine, const std::string& host, int port, int64_t n) {
    blocks += 1;
    samples += n;
    const auto now = engine.Clock().Now();
    const auto elapsed = now - periodStart;
    if (elapsed < kStatsPeriod) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    engine.Log().Info("stream statistics",
                      {{"host", host},
                       {"port", Attr(port)},
                       {"blocks", Attr(blocks)},
                       {"samples", Attr(samples)},
                       {"pairsPerSec", Attr(static_cast<int64_t>(static_cast<double>(samples) / seconds))}});
    periodStart = now;
    blocks = samples = 0;
  }
};

}  // namespace tarvo::run_support
