// The modulation runner.
#include "extensions/runtime/lua_modulator.h"

#include "extensions/host/script_call.h"
#include "extensions/runtime/method_args.h"

namespace tarvo {
namespace {
// Runs one Lua modulation from start to stop. Starting evaluates the package in a new Lua state,
// stores one context object and the script's functions as references, and calls start if there is
// one. Each block is then bound to that same context, processed by the script and validated before
// time advances. Closing runs stop once and blocks further processing, and script failures leave
// here wrapped with the modulation's name, its folder and the phase.
constexpr std::string_view kCallbackLabel = "sample callback";
}  // namespace

Result<std::unique_ptr<LuaModulator>> StartLuaModulator(const SharedScriptPackages& packages,
                                                        std::string_view package_id, std::string_view entry_path,
                                                        const ModulationDef& definition, std::int64_t sample_rate,
                                                        SharedControlStore controls, ScriptValueMap inputs) {
  if (sample_rate <= 0) {
    return Fail(kModulationRate,
                fmt::format("modulation \"{}\": sample rate {} is not above 0", definition.name, sample_rate));
  }
  auto rt = NewPackageRuntime(packages, package_id, entry_path);
  if (!rt) return Fail(rt.error());
  // Function references belong to the Lua state that made them, so the definition is looked up
  // again by name in this state and the caller's references are not used.
  auto found = FindDefinitionByName(rt->collector->modulations, &ModulationDef::name, definition.name, kModulationKind);
  if (!found) return Fail(found.error());

  // The constructor is private and open to this friend function, which std::make_unique could not
  // use.
  std::unique_ptr<LuaModulator> mod(new LuaModulator());
  mod->context_ = std::make_unique<ModulationContext>();
  mod->context_->sampleRate = sample_rate;
  // A null store becomes an empty one, so the context has a store to read in either case.
  mod->context_->controls = controls ? std::move(controls) : std::make_shared<ControlStore>();
  mod->context_->inputs = std::move(inputs);
  mod->runtime_ = std::move(*rt);
  lua_State* L = mod->runtime_.state.Get();
  // The pushed closures keep the address of the context, which is why it lives on the heap and is
  // declared before the runtime.
  PushModulationContext(L, *mod->runtime_.budget, kCallbackLabel, *mod->context_);
  mod->ctx_ref_ = StoreFunctionRef(L);
  mod->start_ref_ = found->startRef;
  mod->process_ref_ = found->processRef;
  mod->stop_ref_ = found->stopRef;
  mod->name_ = found->name;
  mod->package_folder_ = definition.packageFolder;
  mod->resample_audio_ = found->resampleAudio;
  mod->output_type_ = found->outputType;
  // A reference of 0 means the script declared no start function.
  if (mod->start_ref_ == 0) return mod;

  // If start fails, the modulator is destroyed on return and its stop function is not called.
  if (auto ok = runtime_detail::CallWithContext(L, *mod->runtime_.budget, mod->start_ref_, mod->ctx_ref_, "start",
                                                budget_figures::kStart);
      !ok)
    return Fail(mod->Wrap("start", ok.error()));
  return mod;
}

Error LuaModulator::Wrap(std::string_view phase, const Error& cause) const {
  return WrapRunError(kModulationKind, name_, package_folder_, phase, cause);
}

Status LuaModulator::Modulate(std::span<const float> audio_in, std::int64_t input_count, std::int64_t input_rate,
                              std::span<float> out_i, std::span<float> out_q, std::int64_t n) {
  if (closed_) return Fail(kRuntimeClosed, "the modulation has been closed");
  context_->Bind(audio_in, input_count, input_rate, out_i, out_q, n);
  lua_State* L = runtime_.state.Get();
  // Function first, then its one argument: the order a Lua call expects.
  PushFunctionRef(L, process_ref_);
  PushFunctionRef(L, ctx_ref_);
  if (auto r = CallWithBudget(L, *runtime_.budget, "process", budget_figures::kProcess, 1, 0); !r) {
    // A failed call leaves its error value on the stack; without this pop the stack would grow
    // with each failing block.
    lua_pop(L, 1);
    return Fail(Wrap("process", r.error().AsError()));
  }
  if (auto ok = context_->ValidateOutput(); !ok) return Fail(Wrap("process", ok.error()));
  context_->Advance();
  return {};
}

Status LuaModulator::Close() {
  if (auto ok = runtime_detail::StopOnce(closed_, runtime_.state.Get(), *runtime_.budget, stop_ref_, ctx_ref_); !ok)
    return Fail(Wrap("stop", ok.error()));
  return {};
}

}  // namespace tarvo
