// A Lua modulation run for the transmit engine: the package evaluated in a
// state of its own, `start(ctx)` once, `process(ctx)` per block, `stop(ctx)`
// once. The engine's Modulator adapter (in the services) wraps this.
//
//   auto mod = StartLuaModulator(packages, "example.tone", "init.lua", def, 48000, store, {});
//   if (!mod) return Fail(mod.error());
//   Status st = (*mod)->Modulate(in, in_count, in_rate, out_i, out_q, n);
//   if ((*mod)->Finished()) ... send this block, then end the run
//   IgnoreError((*mod)->Close(), "the run is over either way");
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "extensions/host/function_ref.h"
#include "extensions/host/modulation_def.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/modulation_context.h"
#include "extensions/runtime/package_runtime.h"

namespace tarvo {

// Code of a start refused before any script runs.
inline constexpr std::string_view kModulationRate = "runtime.rate";

class LuaModulator {
 public:
  LuaModulator(const LuaModulator&) = delete;
  LuaModulator& operator=(const LuaModulator&) = delete;
  ~LuaModulator() = default;

  // Binds the block (no copies), zeroes out_i/out_q[0..n), runs process
  // and checks that every output sample below n is finite; only then does
  // the run's time advance by n. Fails on a closed modulator without
  // writing anything.
  Status Modulate(std::span<const float> audio_in, std::int64_t input_count, std::int64_t input_rate,
                  std::span<float> out_i, std::span<float> out_q, std::int64_t n);
  // Runs stop once; later calls do nothing. The last block's arrays must
  // stay valid until it returns: stop still sees them.
  Status Close();

  bool Finished() const { return context_->Finished(); }
  const std::string& OutputType() const { return output_type_; }
  bool ResampleAudio() const { return resample_audio_; }
  const std::string& Name() const { return name_; }

 private:
  friend Result<std::unique_ptr<LuaModulator>> StartLuaModulator(const SharedScriptPackages&, std::string_view,
                                                                 std::string_view, const ModulationDef&, std::int64_t,
                                                                 SharedControlStore, ScriptValueMap);
  LuaModulator() = default;
  Error Wrap(std::string_view phase, const Error& cause) const;

  std::unique_ptr<ModulationContext> context_;  // before the runtime: its closures point here
  PackageRuntime runtime_;
  FunctionRef ctx_ref_ = 0;
  FunctionRef start_ref_ = 0;
  FunctionRef process_ref_ = 0;
  FunctionRef stop_ref_ = 0;
  std::string name_;
  std::string package_folder_;
  bool resample_audio_ = true;
  std::string output_type_;
  bool closed_ = false;
};

// Evaluates the package, finds `definition.name` among its own
// modulations (the definition's references are ignored), builds the
// context at `sample_rate` and runs start. A rate of 0 or less is refused
// before anything is evaluated.
Result<std::unique_ptr<LuaModulator>> StartLuaModulator(const SharedScriptPackages& packages,
                                                        std::string_view package_id, std::string_view entry_path,
                                                        const ModulationDef& definition, std::int64_t sample_rate,
                                                        SharedControlStore controls, ScriptValueMap inputs = {});

}  // namespace tarvo
