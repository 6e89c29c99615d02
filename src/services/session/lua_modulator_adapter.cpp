// The Modulator adapter over the extension runtime.
#include "services/session/lua_modulator_adapter.h"

#include <fmt/format.h>

#include "extensions/host/modulation_def.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/lua_modulator.h"

namespace tarvo {
namespace {

// Lets the engine drive a Lua modulator through its own Modulator interface.
// StartRuntimeLuaModulator gathers the package entry, controls and inputs from the launch, starts
// the runtime's modulator and hands it to this wrapper, which owns it and forwards each call.
class RuntimeModulator final : public Modulator {
 public:
  explicit RuntimeModulator(std::unique_ptr<LuaModulator> m) : m_(std::move(m)) {}
  // Dropping the modulator also closes it. Close leaves m_ set, so an explicit Close followed by
  // destruction reaches the runtime's Close twice.
  ~RuntimeModulator() override { Close(); }

  Status Modulate(std::span<const float> in, int64_t inCount, int64_t inRate, std::span<float> outI,
                  std::span<float> outQ, int64_t outCount) override {
    return m_->Modulate(in, inCount, inRate, outI, outQ, outCount);
  }
  void Close() override { IgnoreError(m_->Close(), "the run is over whatever stop says"); }
  bool Finished() const override { return m_->Finished(); }

 private:
  std::unique_ptr<LuaModulator> m_;
};

}  // namespace

Result<std::unique_ptr<Modulator>> StartRuntimeLuaModulator(const LuaModulatorLaunch& launch) {
  const ModulationBinding& b = launch.binding;
  // The declaration is dereferenced for the start below, so a binding without one has to end here.
  if (!b.declaration) {
    return Fail(codes::kInternal, fmt::format("Lua modulation \"{}\" has no declaration", b.definition.name));
  }
  // Stays empty when there is no package snapshot or it lacks this id; the start is still
  // attempted.
  std::string entry;
  if (launch.packages) {
    if (auto it = launch.packages->find(launch.packageId); it != launch.packages->end()) entry = it->second.entry;
  }
  // The script gets the binding's own control store, not a copy of its values. A launch without
  // inputs starts with an empty map.
  auto mod = StartLuaModulator(launch.packages, launch.packageId, entry, *b.declaration, launch.sampleRate, b.controls,
                               launch.inputs ? launch.inputs->values : ScriptValueMap{});
  if (!mod) return Fail(mod.error());
  return std::unique_ptr<Modulator>(std::make_unique<RuntimeModulator>(std::move(*mod)));
}

}  // namespace tarvo
