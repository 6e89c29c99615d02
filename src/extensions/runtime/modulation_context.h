// The state a running script reaches through its `ctx` argument: the
// run's rate, live controls and inputs, the bound block and the run's
// sample position, and PushModulationContext, which builds the `ctx`
// table of 26 methods over it.
//
//   ModulationContext context{.sampleRate = 48000, .controls = store};
//   PushModulationContext(L, budget, "callback", context);  // the ctx table
//   context.Bind(in, in_count, 48000, out_i, out_q, n);      // zeroes out_i/out_q[0..n)
//   ... process(ctx) ...
//   if (auto ok = context.ValidateOutput(); ok) context.Advance();
//
// An add-on's context (BindAudio) has no output arrays: there every
// method that writes output raises a script error, and `silence` does
// nothing. Every writer stays inside the arrays it was given, whatever n.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/host/script_budget.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/script_value.h"

namespace tarvo {

inline constexpr std::string_view kContextIndex = "runtime.index";
inline constexpr std::string_view kContextNotFinite = "runtime.not_finite";
inline constexpr std::string_view kContextBadOutput = "runtime.output";

struct ModulationContext {
  std::int64_t sampleRate = 0;
  SharedControlStore controls;  // never null once the runner made it
  ScriptValueMap inputs;

  // The bound block; empty and 0 until the first bind.
  std::span<const float> audioIn;
  std::int64_t inputCount = 0;
  std::int64_t inputRate = 0;
  std::span<float> outI;
  std::span<float> outQ;
  std::int64_t n = 0;

  std::int64_t sampleCounter = 0;  // samples of all completed blocks
  bool finished = false;           // set by ctx:finish(), never cleared

  void Bind(std::span<const float> audio_in, std::int64_t input_count, std::int64_t input_rate, std::span<float> out_i,
            std::span<float> out_q, std::int64_t block);
  // For an add-on's buffer: input = block, no output arrays touched.
  void BindAudio(std::span<const float> samples, std::int64_t length);
  void Advance() { sampleCounter += n; }
  double Time() const;
  bool Finished() const { return finished; }

  // Names the first index below n whose I or Q sample is not finite.
  Status ValidateOutput() const;
  Status CheckOutputIndex(std::int64_t i) const;
  Status CheckInputIndex(std::int64_t i) const;
  // inputCount == n and inputRate == sampleRate, for methods that map
  // input samples to output samples one for one.
  Status CheckOneToOne(std::string_view method) const;
};

Status CheckFinite(std::string_view label, double x);

// Leaves the `ctx` table on the stack. `context` and `budget` must
// outlive every call into the state; `callback_label` names the budget of
// per-sample callbacks when no call is armed.
void PushModulationContext(lua_State* state, ScriptBudget& budget, std::string_view callback_label,
                           ModulationContext& context);

}  // namespace tarvo
