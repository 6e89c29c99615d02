// The Lua modulation run: a modulator of the extension runtime fed by the
// pump, its output sent as I/Q pairs or as audio samples, block by block.
// Nothing here sleeps: the source and the link's writes set the pace.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/scope_exit.h"
#include "engine/modulation_pump.h"
#include "engine/run_machinery.h"
#include "engine/run_support.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

enum class Output { Iq, Audio };

struct LuaRun {
  const RunHandle& run;
  const ModulationDefView& def;
  int64_t rate;
  RunLink& link;
  Modulator& modulator;
  AddOnChain& chain;
  AudioSource* source;

  Status Loop(Output output) {
    RunMachinery& e = *run.engine;
    const int64_t chunk = output == Output::Iq ? IqChunkPairs(rate) : kAudioBlockSamples;
    ModulationPump pump(source, def.resampleAudio, rate, chunk, &chain);
    run_support::RelayStats stats{.periodStart = e.Clock().Now()};
    for (;;) {
      if (!run.Current()) return {};
      if (!link.IsSessionAlive()) {
        run.log.Warn("session link is gone; ending the modulation run");
        return run_support::LinkLost();
      }
      auto n = pump.Step(modulator);
      if (chain.HasDropped()) e.LogDroppedAddOns(chain);
      if (!n) {
        if (!run.Current()) return {};
        run.log.Error("modulation failed", {{"modulation", def.name}, {"err", n.error().message}});
        return Fail(std::move(n.error()).Wrap("modulation " + def.name));
      }
      if (*n == 0) continue;
      const auto count = static_cast<std::size_t>(*n);
      if (output == Output::Iq) {
        link.SendIQBlock(pump.OutI(), pump.OutQ(), 0, count);
      } else {
        // Straight from the pump's output, whatever the step's size.
        link.PushSamples(pump.OutI().first(count));
      }
      if (auto st = run_support::Flush(run, link); !st) return st;
      if (modulator.Finished()) {
        run.log.Info("modulation finished its transmission", {{"modulation", def.name}});
        return {};
      }
      if (output == Output::Iq) stats.Count(run, *n);
    }
  }
};

Status RunLuaModulation(const RunHandle& run, const std::shared_ptr<AudioSource>& source,
                        const LuaModulationRequest& request, int64_t rate) {
  RunMachinery& e = *run.engine;
  ScopeExit close_source([&] {
    if (source) IgnoreError(source->Close(), "the run is over; the source is released either way");
  });
  // A capture source blocks in Read until it has samples; Stop closes it.
  std::optional<std::stop_callback<std::function<void()>>> unblock;
  if (source)
    unblock.emplace(run.stop, std::function<void()>([&] {
                      IgnoreError(source->Close(), "only wakes a blocked read; the run's own close follows");
                    }));
  const ModulationDefView& def = request.definition;
  auto started =
      request.start
          ? request.start()
          : Result<std::unique_ptr<Modulator>>(Fail(codes::kInvalidArgument, "no modulator was given to start"));
  if (!started || !*started) {
    run.log.Error("modulator cannot be started",
                  {{"modulation", def.name}, {"err", started ? std::string("no modulator") : started.error().message}});
    Error err = started ? Error(codes::kInvalidArgument, "no modulator") : std::move(started.error());
    return Fail(std::move(err).Wrap("start modulator " + def.name));
  }
  std::unique_ptr<Modulator> modulator = std::move(*started);
  ScopeExit close_modulator([&] { modulator->Close(); });
  // The link is the engine's to close: a modulation that finished leaves
  // its session for the server to end.
  auto link = e.NewRunLink(run);
  if (auto st = run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter,
                                           run_support::SessionConfig(run.config, run.config.Source, rate));
      !st) {
    return st;
  }
  AddOnChain chain = BuildAddOnChain(e.AddOnFactoriesSnapshot(), static_cast<int>(rate));
  LuaRun lua{run, def, rate, *link, *modulator, chain, source.get()};
  return lua.Loop(def.outputType == kAudioOutputType ? Output::Audio : Output::Iq);
  // On return: the chain closes (its destructor), then the modulator and
  // the source, and the run is finished.
}

}  // namespace

Status TransmitEngine::StartLuaModulation(std::string host, int port, TransmitterConfig config,
                                          std::shared_ptr<AudioSource> source, LuaModulationRequest request,
                                          TelemetryCallback on_telemetry) {
  const ModulationDefView& def = request.definition;
  const int64_t rate = ModulationRate(def.sampleRate, config.SampleRate);
  RunHandle run{
      .host = std::move(host), .port = port, .config = std::move(config), .on_telemetry = std::move(on_telemetry)};
  runs_->LogStart(def.outputType == kAudioOutputType ? kKindLuaAudio : kKindLuaIq, run,
                  {{"modulation", def.name}, {"rate", Attr(rate)}, {"output", def.outputType}});
  return runs_->BeginRun(std::move(run),
                         [source = std::move(source), request = std::move(request), rate](const RunHandle& r) {
                           return RunLuaModulation(r, source, request, rate);
                         });
}

}  // namespace tarvo
