// What a Lua modulation run uses of the extension runtime: a started
// modulator that turns blocks of audio (or nothing) into I/Q or audio
// samples, closes once, and may declare its transmission finished.
//
//   LuaModulationRequest req{.definition = {.name = "fsk", .sampleRate = 12000,
//                                            .outputType = "IQ"},
//                            .start = [=] { return StartMyModulator(...); }};
//   engine.StartLuaModulation(host, port, cfg, nullptr, req, {});
//
// The runtime's modulator is adapted to Modulator by whoever wires the
// engine to the runtime; `start` is bound there with everything the
// runtime needs to start it (package map, package identifier, entry file,
// control store, resolved inputs), none of which the engine reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace tarvo {

class Modulator {
 public:
  virtual ~Modulator() = default;
  // Zeroes outI/outQ[0..outCount), runs the script's process for one
  // block of in[0..inCount) at inRate and checks the output. Fails when
  // the modulator is closed, the script fails or its budget runs out, or
  // the output is not finite.
  virtual Status Modulate(std::span<const float> in, int64_t inCount, int64_t inRate, std::span<float> outI,
                          std::span<float> outQ, int64_t outCount) = 0;
  // Calls the script's stop once and releases the runtime.
  virtual void Close() = 0;
  // True once the script has declared its transmission finished.
  virtual bool Finished() const = 0;
};

// The fields of a modulation definition that the engine reads.
struct ModulationDefView {
  std::string name = {};
  int64_t sampleRate = 0;  // 0: unset
  bool resampleAudio = false;
  std::string outputType = {};  // exactly "AUDIO" selects audio output; anything else IQ
};

inline constexpr std::string_view kAudioOutputType = "AUDIO";

using ModulatorStarter = std::function<Result<std::unique_ptr<Modulator>>()>;

struct LuaModulationRequest {
  ModulationDefView definition = {};
  ModulatorStarter start = {};  // StartLuaModulator with the request's package data
};

}  // namespace tarvo
