// An audio add-on instance: the package evaluated in a state of its own,
// `start(ctx)` once, `process(audio, ctx)` on every buffer in place,
// `stop(ctx)` once; and the buffer behind the script's `audio` object.
//
//   auto addon = NewLuaAudioAddOn(packages, "example.agc", "init.lua", def, store, 48000);
//   if (!addon) return Fail(addon.error());
//   if (auto st = (*addon)->Process(block); !st) ...  // block as it was before the call
//
// A failed Process leaves the block as it found it, so a failing add-on
// cannot pass half-processed or non-finite samples down the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/host/addon_def.h"
#include "extensions/host/function_ref.h"
#include "extensions/host/script_budget.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/modulation_context.h"
#include "extensions/runtime/package_runtime.h"

namespace tarvo {

inline constexpr std::string_view kAudioBufferInvalid = "runtime.buffer";
inline constexpr std::string_view kSampleInvalid = "runtime.sample";

struct AddOnAudioBuffer {
  std::int64_t sampleRate = 0;  // > 0
  std::span<float> samples;     // the caller's block, not owned
  std::int64_t length = 0;
  std::int64_t sessionSamples = 0;  // position of samples[0] in the session

  // `samples` must point somewhere (an empty span of a null array fails);
  // 0 <= count <= its size.
  Status Bind(std::span<float> block, std::int64_t count, std::int64_t session_samples);
  // Every one of the first `length` samples is finite.
  Status Validate() const;
  // 0 <= i < length; the message names i and the highest valid index.
  Status CheckIndex(std::int64_t i) const;
};

Result<AddOnAudioBuffer> NewAddOnAudioBuffer(std::int64_t sample_rate);

// The nearest 32-bit float, or an error for a value that is not finite or
// beyond the 32-bit range.
Result<float> CheckSampleValue(double x);

// Leaves the `audio` table (size, sampleRate, sessionTime,
// sessionSamples, get, set, map, gain, limit, mixTone, fill, peak, rms)
// on the stack; `buffer` and `budget` must outlive every call.
void PushAudioBuffer(lua_State* state, ScriptBudget& budget, std::string_view callback_label, AddOnAudioBuffer& buffer);

class LuaAudioAddOn {
 public:
  LuaAudioAddOn(const LuaAudioAddOn&) = delete;
  LuaAudioAddOn& operator=(const LuaAudioAddOn&) = delete;

  // Runs process on samples[0..count) in place. On any failure the block
  // is restored to what it held before the call.
  Status Process(std::span<float> samples, std::int64_t count);
  Status Process(std::span<float> samples) { return Process(samples, static_cast<std::int64_t>(samples.size())); }
  Status Close();

  const std::string& Name() const { return name_; }

 private:
  friend Result<std::unique_ptr<LuaAudioAddOn>> NewLuaAudioAddOn(const SharedScriptPackages&, std::string_view,
                                                                 std::string_view, const AddOnDef&, SharedControlStore,
                                                                 std::int64_t);
  LuaAudioAddOn() = default;
  Error Wrap(std::string_view phase, const Error& cause) const;

  std::unique_ptr<ModulationContext> context_;  // before the runtime: its closures point here
  std::unique_ptr<AddOnAudioBuffer> buffer_;
  PackageRuntime runtime_;
  FunctionRef audio_ref_ = 0;
  FunctionRef ctx_ref_ = 0;
  FunctionRef start_ref_ = 0;
  FunctionRef process_ref_ = 0;
  FunctionRef stop_ref_ = 0;
  std::string name_;
  std::string package_label_;
  std::vector<float> saved_;  // the block before process, reused
  bool closed_ = false;
};

Result<std::unique_ptr<LuaAudioAddOn>> NewLuaAudioAddOn(const SharedScriptPackages& packages,
                                                        std::string_view package_id, std::string_view entry_path,
                                                        const AddOnDef& definition, SharedControlStore controls,
                                                        std::int64_t sample_rate);

}  // namespace tarvo
