// The Lua modulation run: a modulator of the extension runtime fed by the
// pump, its output sent as I/Q pairs or as audio samples, block by block.
// Nothing here sleeps: the source and the link's writes set the pace.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/modulation_pump.h"
#include "engine/run_support.h"
#include "base/scope_exit.h"
#include "engine/transmit_engine.h"

namespace tarvo {

namespace {

using run_support::Current;

enum class Output { Iq, Audio };

struct LuaRun {
  RunHandle run;
  std::string host;
  int port;
  const ModulationDefView& def;
  int64_t rate;
  RunLink& link;
  Modulator& modulator;
  AddOnChain& chain;
  AudioSource* source;

  TransmitEngine& engine() const { return *run.engine; }

  void Loop(Output output) {
    TransmitEngine& e = engine();
    const int64_t chunk = output == Output::Iq ? IqChunkPairs(rate) : kAudioBlockSamples;
    ModulationPump pump(source, def.resampleAudio, rate, chunk, &chain);
    run_support::RelayStats stats{.periodStart = e.Clock().Now()};
    for (;;) {
      if (!Current(run)) return;
      if (!link.IsSessionAlive()) {
        e.Log().Warn("session link is gone; ending the modulation run");
        return;
      }
      auto n = pump.Step(modulator);
      if (chain.HasDropped()) e.LogDroppedAddOns(chain);
      if (!n) {
        if (!Current(run)) return;
        e.Log().Error("modulation failed", {{"modulation", def.name}, {"err", n.error().message}});
        return;
      }
      if (*n == 0) continue;
      const auto count = static_cast<std::size_t>(*n);
      if (output == Output::Iq) {
        link.SendIQBlock(pump.OutI(), pump.OutQ(), 0, count);
      } else {
        // Straight from the pump's output, whatever the step's size.
        for (float x : pump.OutI().first(count)) link.PushSample(x);
      }
      if (!e.FlushWithStats(link, host, port, &run)) return;
      if (modulator.Finished()) {
        e.Log().Info("modulation finished its transmission", {{"modulation", def.name}});
        return;
      }
      if (output == Output::Iq) stats.Count(e, host, port, *n);
    }
  }
};

void RunLuaModulation(RunHandle run, const std::string& host, int port, TransmitterConfig config,
                      const std::shared_ptr<AudioSource>& source, const LuaModulationRequest& request,
                      int64_t rate, const TelemetryCallback& on_telemetry) {
  TransmitEngine& e = *run.engine;
  ScopeExit finish([&] { e.FinishRun(run.generation); });
  ScopeExit close_source([&] {
    if (source) (void)source->Close();
  });
  // A capture source blocks in Read until it has samples; Stop closes it.
  std::optional<std::stop_callback<std::function<void()>>> unblock;
  if (source) unblock.emplace(run.stop, std::function<void()>([&] { (void)source->Close(); }));
  const ModulationDefView& def = request.definition;
  auto started = request.start ? request.start()
                               : Result<std::unique_ptr<Modulator>>(Fail(
                                     codes::kInvalidArgument, "no modulator was given to start"));
  if (!started || !*started) {
    e.Log().Error("modulator cannot be started",
                  {{"modulation", def.name},
                   {"err", started ? std::string("no modulator") : started.error().message}});
    return;
  }
  std::unique_ptr<Modulator> modulator = std::move(*started);
  ScopeExit close_modulator([&] { modulator->Close(); });
  auto link = e.NewRunLink(host, port);
  ScopeExit close_link([&] { e.EndRunLink(*link); });
  config.SampleRate = rate;
  config.ToneHz = 0;
  if (!run_support::ConnectAndLog(run, link, ConnectionRole::Transmitter, std::move(config),
                                  on_telemetry, host, port)) {
    return;
  }
  AddOnChain chain = BuildAddOnChain(e.AddOnFactoriesSnapshot(), static_cast<int>(rate));
  LuaRun lua{run, host, port, def, rate, *link, *modulator, chain, source.get()};
  lua.Loop(def.outputType == kAudioOutputType ? Output::Audio : Output::Iq);
  // On return: the chain closes (its destructor), then the link is flushed
  // and closed, the modulator closed, the source closed, the run finished.
}

}  // namespace

Status TransmitEngine::StartLuaModulation(std::string host, int port, TransmitterConfig config,
                                          std::shared_ptr<AudioSource> source,
                                          LuaModulationRequest request,
                                          TelemetryCallback on_telemetry) {
  const ModulationDefView& def = request.definition;
  const int64_t rate = ModulationRate(def.sampleRate, config.SampleRate);
  LogStart(def.outputType == kAudioOutputType ? kKindLuaAudio : kKindLuaIq, host, port, config,
           {{"modulation", def.name}, {"rate", Attr(rate)}, {"output", def.outputType}});
  return BeginRun([host = std::move(host), port, config = std::move(config),
                   source = std::move(source), request = std::move(request), rate,
                   on_telemetry = std::move(on_telemetry)](RunHandle run) {
    RunLuaModulation(run, host, port, config, source, request, rate, on_telemetry);
  });
}

}  // namespace tarvo
