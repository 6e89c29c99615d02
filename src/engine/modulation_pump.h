// ModulationPump: one step of a Lua modulation run: take audio from the
// source (or none), bring it to the modulation's rate, run the add-on
// chain and the modulator, and leave the output in OutI/OutQ.
//
//   ModulationPump pump(source, def.resampleAudio, rate, IqChunkPairs(rate), &chain);
//   for (;;) {
//     auto n = pump.Step(modulator);
//     if (!n) break;                        // modulator or source error, end of input
//     Send(pump.OutI().first(*n), pump.OutQ().first(*n));
//   }
//
// Three paths: without a source the modulator generates a chunk; with a
// source and resampleAudio false a SampleClock tells the modulator how
// many outputs the input is worth (the modulator maps rates itself);
// with resampleAudio true a LinearResampler brings the audio to the
// modulation rate first. Every read is sized so that its whole output
// fits the output buffers: no sample is dropped and the signal is never
// squeezed into fewer outputs than it is worth.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_source.h"
#include "base/error.h"
#include "engine/add_on_chain.h"
#include "engine/linear_resampler.h"
#include "engine/modulator.h"
#include "engine/sample_clock.h"

namespace tarvo {

inline constexpr int64_t kDefaultModulationRate = 48'000;
inline constexpr int64_t kAudioBlockSamples = 1024;
inline constexpr int64_t kMinIqChunkPairs = 1024;
inline constexpr int64_t kMaxIqChunkPairs = 32'768;

// The definition's rate when > 0, else the configuration's when > 0, else
// 48000.
int64_t ModulationRate(int64_t definition_rate, int64_t config_rate);

// About 20 ms of pairs: rate / 50 (a rate <= 0 counts as 1), within
// 1024 .. 32768.
int64_t IqChunkPairs(int64_t rate);

class ModulationPump {
 public:
  // source may be null (the modulation generates its signal); chain may be
  // null (no add-ons). Both must outlive the pump.
  ModulationPump(AudioSource* source, bool resample_audio, int64_t rate, int64_t chunk, AddOnChain* chain);

  // Output samples written to OutI/OutQ, 0 when nothing is due yet, or
  // the modulator's or source's error (the end of input included).
  Result<int64_t> Step(Modulator& modulator);

  std::span<const float> OutI() const { return outI_; }
  std::span<const float> OutQ() const { return outQ_; }

  int64_t Chunk() const { return chunk_; }
  int64_t SourceRate() const { return sourceRate_; }
  const std::optional<SampleClock>& Clock() const { return clock_; }
  const std::optional<LinearResampler>& Resampler() const { return resampler_; }
  std::size_t PendingSamples() const { return pending_.size(); }

 private:
  Result<int64_t> StepWithoutSource(Modulator& m);
  Result<int64_t> StepWithClock(Modulator& m);
  Result<int64_t> StepResampling(Modulator& m);
  void RunChain(std::span<float> samples, std::size_t n);

  AudioSource* source_;
  int64_t sourceRate_;
  bool resampleAudio_;
  int64_t rate_;
  int64_t chunk_;
  AddOnChain* chain_;
  std::optional<LinearResampler> resampler_;
  std::optional<SampleClock> clock_;
  std::vector<float> pending_;
  std::vector<float> readBuf_, resampleBuf_, outI_, outQ_;
};

}  // namespace tarvo
