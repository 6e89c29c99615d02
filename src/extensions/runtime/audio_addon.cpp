// The audio add-on runner and the audio object.
#include "extensions/runtime/audio_addon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "extensions/host/script_call.h"
#include "extensions/runtime/method_args.h"

namespace tarvo {

using runtime_detail::IndexArgument;
using runtime_detail::RaiseIfFailed;

// Runs an add-on's `process` on blocks of samples in place and supplies the `audio` table it works
// through. NewLuaAudioAddOn builds the context, buffer and runtime, then calls `start`; each
// Process binds the caller's block, saves a copy, calls the script, validates the result and
// advances the context, putting the copy back if the script or the validation fails. The `audio`
// methods reach the one buffer by pointer, so a new Bind changes what they see without rebuilding
// the table. The rate test here keeps the later divisions by sampleRate from dividing by zero.
Result<AddOnAudioBuffer> NewAddOnAudioBuffer(std::int64_t sample_rate) {
  if (sample_rate <= 0) return Fail(kAudioBufferInvalid, "an add-on needs a sample rate above 0");
  AddOnAudioBuffer b;
  b.sampleRate = sample_rate;
  return b;
}

// Both tests come before any assignment, so a refused block leaves the earlier binding as it was.
// A null array passes only with an empty span, and then the count must be 0.
Status AddOnAudioBuffer::Bind(std::span<float> block, std::int64_t count, std::int64_t session_samples) {
  if (block.data() == nullptr && !block.empty()) return Fail(kAudioBufferInvalid, "no sample array to process");
  if (count < 0 || count > static_cast<std::int64_t>(block.size())) {
    return Fail(kAudioBufferInvalid, "the sample count does not fit the sample array");
  }
  // The whole block is kept even when `count` is smaller. With 512 samples and a count of 256,
  // `length` is what holds the methods to the first 256.
  samples = block;
  length = count;
  sessionSamples = session_samples;
  return {};
}

// Needed although the writing methods check their values: a NaN that came in with the block and
// was never overwritten is found only here.
Status AddOnAudioBuffer::Validate() const {
  for (std::int64_t i = 0; i < length; ++i) {
    if (!std::isfinite(samples[static_cast<std::size_t>(i)])) {
      return Fail(kSampleInvalid, "the add-on left a sample that is not a finite number");
    }
  }
  return {};
}

Status AddOnAudioBuffer::CheckIndex(std::int64_t i) const {
  if (i >= 0 && i < length) return {};
  // For an empty buffer the message gives 0 as the highest index, though no index is valid.
  return Fail(kSampleInvalid,
              fmt::format("sample index {} is outside the buffer (highest index {})", i, length > 0 ? length - 1 : 0));
}

// Two tests are needed: 1e39 is finite as a double but becomes infinite as a 32-bit float.
Result<float> CheckSampleValue(double x) {
  if (!std::isfinite(x)) return Fail(kSampleInvalid, "a sample must be a finite number");
  const auto y = static_cast<float>(x);
  if (std::isinf(y)) return Fail(kSampleInvalid, "a sample must fit a 32-bit float");
  return y;
}

namespace {

AddOnAudioBuffer& Buf(lua_State* L) { return *static_cast<AddOnAudioBuffer*>(lua_touserdata(L, lua_upvalueindex(1))); }

// RaiseIfFailed leaves through a script error on failure, so `y` holds a value when it is read.
float CheckedSample(lua_State* L, double x) {
  auto y = CheckSampleValue(x);
  RaiseIfFailed(L, y);
  return *y;
}

int PushNumber(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

int Size(lua_State* L) { return PushNumber(L, static_cast<double>(Buf(L).length)); }
int SampleRate(lua_State* L) { return PushNumber(L, static_cast<double>(Buf(L).sampleRate)); }
int SessionTime(lua_State* L) {
  const AddOnAudioBuffer& b = Buf(L);
  // Seconds into the session at the block's first sample: 96000 samples at a rate of 48000 give
  // 2.0.
  return PushNumber(L, static_cast<double>(b.sessionSamples) / static_cast<double>(b.sampleRate));
}
int SessionSamples(lua_State* L) { return PushNumber(L, static_cast<double>(Buf(L).sessionSamples)); }

int Get(lua_State* L) {
  const AddOnAudioBuffer& b = Buf(L);
  const std::int64_t i = IndexArgument(L, 2);
  // Must come before the cast to size_t, which would turn -1 into a huge index.
  RaiseIfFailed(L, b.CheckIndex(i));
  return PushNumber(L, b.samples[static_cast<std::size_t>(i)]);
}

int Set(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  const std::int64_t i = IndexArgument(L, 2);
  RaiseIfFailed(L, b.CheckIndex(i));
  b.samples[static_cast<std::size_t>(i)] = CheckedSample(L, luaL_checknumber(L, 3));
  return 0;
}

// Calls the function with sample, index and time, and stores each result at once. While it handles
// sample 5, `audio:get(4)` already gives the new value, and an error there leaves samples 0 to 4
// changed.
int Map(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  if (lua_type(L, 2) != LUA_TFUNCTION) RaiseScriptError(L, "audio:map needs a function");
  auto& budget = *static_cast<ScriptBudget*>(lua_touserdata(L, lua_upvalueindex(2)));
  std::size_t label_len = 0;
  // The text belongs to the closure's upvalue, so the pointer stays valid through the whole loop.
  const char* label = lua_tolstring(L, lua_upvalueindex(3), &label_len);
  const double t0 = static_cast<double>(b.sessionSamples) / static_cast<double>(b.sampleRate);
  const double dt = 1.0 / static_cast<double>(b.sampleRate);
  for (std::int64_t i = 0; i < b.length; ++i) {
    const auto k = static_cast<std::size_t>(i);
    lua_pushvalue(L, 2);
    lua_pushnumber(L, b.samples[k]);
    lua_pushnumber(L, static_cast<double>(i));
    // Worked out from the index each time, so rounding errors do not add up. At a rate of 48000
    // with 96000 session samples, index 24000 gives 2.5 seconds.
    lua_pushnumber(L, static_cast<double>(i) * dt + t0);
    runtime_detail::CallPerSample(L, budget, {label, label_len}, 3, 1);
    // lua_isnumber also accepts text that reads as a number, so a function returning "0.5" works.
    if (lua_isnumber(L, -1) == 0) RaiseScriptError(L, "the sample function must return a number");
    const double v = lua_tonumber(L, -1);
    // Brings the stack back to its level before the call, so it does not grow with the number of
    // samples.
    lua_pop(L, 1);
    b.samples[k] = CheckedSample(L, v);
  }
  return 0;
}

int Gain(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  const double g = luaL_checknumber(L, 2);
  RaiseIfFailed(L, CheckFinite("gain", g));
  for (std::int64_t i = 0; i < b.length; ++i) {
    float& s = b.samples[static_cast<std::size_t>(i)];
    // A finite gain can still push a sample out of range: 3e38 times 2 does not fit a 32-bit float
    // and raises an error, with the samples before it already scaled.
    s = CheckedSample(L, static_cast<double>(s) * g);
  }
  return 0;
}

int Limit(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  const double c = luaL_checknumber(L, 2);
  if (!std::isfinite(c) || c <= 0) RaiseScriptError(L, "audio:limit needs a finite ceiling above 0");
  // Narrowed once so that samples are compared and clamped in their own precision. A NaN sample
  // fails both comparisons and stays, for Validate to refuse.
  const auto c32 = static_cast<float>(c);
  for (std::int64_t i = 0; i < b.length; ++i) {
    float& s = b.samples[static_cast<std::size_t>(i)];
    if (s > c32)
      s = c32;
    else if (s < -c32)
      s = -c32;
  }
  return 0;
}

int MixTone(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  const double hz = luaL_checknumber(L, 2);
  const double level = luaL_checknumber(L, 3);
  const bool duck = runtime_detail::DuckArgument(L, 4);
  // At a rate of 48000 this is 24000, and that frequency itself is refused. A frequency of 0 is
  // allowed and adds nothing, since the sine of 0 is 0.
  const double nyquist = 0.5 * static_cast<double>(b.sampleRate);
  if (!(std::isfinite(hz) && hz >= 0 && hz < nyquist)) {
    RaiseScriptError(L, fmt::format("mixTone: the frequency must be at least 0 and below {} Hz", nyquist));
  }
  RaiseIfFailed(L, CheckFinite("level", level));
  // Ducking makes room for the tone by its magnitude: a level of 0.25 or -0.25 scales the samples
  // by 0.75, and a magnitude of 1 or more silences them.
  const double scale = duck ? std::max(0.0, 1.0 - std::abs(level)) : 1.0;
  const double step = (runtime_detail::kTwoPi * hz) / static_cast<double>(b.sampleRate);
  for (std::int64_t k = 0; k < b.length; ++k) {
    float& s = b.samples[static_cast<std::size_t>(k)];
    // The phase comes from the session position and not from the block's start, so a tone runs on
    // without a jump when the next block begins where this one ended. No phase has to be stored.
    const auto position = static_cast<double>(b.sessionSamples + k);
    s = CheckedSample(L, static_cast<double>(s) * scale + std::sin(position * step) * level);
  }
  return 0;
}

int Fill(lua_State* L) {
  AddOnAudioBuffer& b = Buf(L);
  // Checked once before anything is written, so a bad value leaves the block unchanged.
  const float y = CheckedSample(L, luaL_checknumber(L, 2));
  std::fill_n(b.samples.begin(), static_cast<std::size_t>(b.length), y);
  return 0;
}

int Peak(lua_State* L) {
  const AddOnAudioBuffer& b = Buf(L);
  double peak = 0;
  for (std::int64_t i = 0; i < b.length; ++i) {
    const double v = std::abs(static_cast<double>(b.samples[static_cast<std::size_t>(i)]));
    if (v > peak) peak = v;  // a NaN never wins
  }
  return PushNumber(L, peak);
}

int Rms(lua_State* L) {
  const AddOnAudioBuffer& b = Buf(L);
  // An empty buffer would otherwise divide 0 by 0 and give NaN.
  if (b.length == 0) return PushNumber(L, 0);
  // Summed in double, since the square of a large 32-bit sample may not fit a float. Samples 0.5
  // and -0.5 sum to 0.5, average 0.25 and give 0.5.
  double sum = 0;
  for (std::int64_t i = 0; i < b.length; ++i) {
    const double v = b.samples[static_cast<std::size_t>(i)];
    sum += v * v;
  }
  return PushNumber(L, std::sqrt(sum / static_cast<double>(b.length)));
}

constexpr std::string_view kCallbackLabel = "sample callback";

}  // namespace

void PushAudioBuffer(lua_State* L, ScriptBudget& budget, std::string_view callback_label, AddOnAudioBuffer& buffer) {
  static constexpr std::pair<const char*, lua_CFunction> kMethods[] = {{"size", Size},
                                                                       {"sampleRate", SampleRate},
                                                                       {"sessionTime", SessionTime},
                                                                       {"sessionSamples", SessionSamples},
                                                                       {"get", Get},
                                                                       {"set", Set},
                                                                       {"map", Map},
                                                                       {"gain", Gain},
                                                                       {"limit", Limit},
                                                                       {"mixTone", MixTone},
                                                                       {"fill", Fill},
                                                                       {"peak", Peak},
                                                                       {"rms", Rms}};
  lua_createtable(L, 0, static_cast<int>(std::size(kMethods)));
  for (const auto& [name, fn] : kMethods) {
    // The order fixes the upvalue numbers: Buf reads the buffer as 1, and Map reads the budget as
    // 2 and the label as 3. Each method gets all three, though only Map uses the last two.
    lua_pushlightuserdata(L, &buffer);
    lua_pushlightuserdata(L, &budget);
    // Lua copies the label, so unlike `buffer` and `budget` it need not outlive this call.
    lua_pushlstring(L, callback_label.data(), callback_label.size());
    lua_pushcclosure(L, fn, 3);
    lua_setfield(L, -2, name);
  }
}

Result<std::unique_ptr<LuaAudioAddOn>> NewLuaAudioAddOn(const SharedScriptPackages& packages,
                                                        std::string_view package_id, std::string_view entry_path,
                                                        const AddOnDef& definition, SharedControlStore controls,
                                                        std::int64_t sample_rate) {
  auto rt = NewPackageRuntime(packages, package_id, entry_path);
  if (!rt) return Fail(rt.error());
  // Looked up by name in the new state, because the references taken from `found` below are good
  // only in the state that registered them.
  auto found = FindDefinitionByName(rt->collector->addOns, &AddOnDef::name, definition.name, kAddOnKind);
  if (!found) return Fail(found.error());
  auto buffer = NewAddOnAudioBuffer(sample_rate);
  if (!buffer) return Fail(buffer.error());

  std::unique_ptr<LuaAudioAddOn> addon(new LuaAudioAddOn());
  addon->context_ = std::make_unique<ModulationContext>();
  addon->context_->sampleRate = sample_rate;
  addon->context_->controls = controls ? std::move(controls) : std::make_shared<ControlStore>();
  // On the heap, so the address held by the closures stays the same for the add-on's life.
  addon->buffer_ = std::make_unique<AddOnAudioBuffer>(*buffer);
  // The runtime reaches its final place before its state and budget are handed to the closures
  // below.
  addon->runtime_ = std::move(*rt);
  lua_State* L = addon->runtime_.state.Get();
  PushAudioBuffer(L, *addon->runtime_.budget, kCallbackLabel, *addon->buffer_);
  addon->audio_ref_ = StoreFunctionRef(L);
  PushModulationContext(L, *addon->runtime_.budget, kCallbackLabel, *addon->context_);
  addon->ctx_ref_ = StoreFunctionRef(L);
  addon->start_ref_ = found->startRef;
  addon->process_ref_ = found->processRef;
  addon->stop_ref_ = found->stopRef;
  addon->name_ = found->name;
  addon->package_label_ = definition.packageFolder;
  // A reference of 0 means the package gave no `start`, so there is nothing to run.
  if (addon->start_ref_ == 0) return addon;
  // If `start` fails, the half-started add-on is destroyed here without a call to Close.
  if (auto ok = runtime_detail::CallWithContext(L, *addon->runtime_.budget, addon->start_ref_, addon->ctx_ref_, "start",
                                                budget_figures::kStart);
      !ok)
    return Fail(addon->Wrap("start", ok.error()));
  return addon;
}

Error LuaAudioAddOn::Wrap(std::string_view phase, const Error& cause) const {
  return WrapRunError(kAddOnKind, name_, package_label_, phase, cause);
}

Status LuaAudioAddOn::Process(std::span<float> samples, std::int64_t count) {
  if (closed_) return Fail(kRuntimeClosed, "the add-on has been closed");
  // Comes before the first(count) calls below, whose behaviour is undefined for a count beyond the
  // span. A failure up to here has not touched the samples.
  if (auto ok = buffer_->Bind(samples, count, context_->sampleCounter); !ok) return Fail(ok.error());
  context_->BindAudio(samples.first(static_cast<std::size_t>(count)), count);
  const std::span<float> block = samples.first(static_cast<std::size_t>(count));
  // Must precede the script call, which overwrites the block. The vector keeps its capacity, so it
  // allocates again only when a block is larger than those before.
  saved_.assign(block.begin(), block.end());
  auto restore = [&] { std::copy(saved_.begin(), saved_.end(), block.begin()); };
  lua_State* L = runtime_.state.Get();
  // The function goes first, then its two arguments in the order of `process(audio, ctx)`.
  PushFunctionRef(L, process_ref_);
  PushFunctionRef(L, audio_ref_);
  PushFunctionRef(L, ctx_ref_);
  if (auto r = CallWithBudget(L, *runtime_.budget, "process", budget_figures::kProcess, 2, 0); !r) {
    lua_pop(L, 1);
    restore();
    return Fail(Wrap("process", r.error().AsError()));
  }
  // A script can return normally and still leave a sample that is not finite; that counts as a
  // failure, and the whole block is put back.
  if (auto ok = buffer_->Validate(); !ok) {
    restore();
    return Fail(Wrap("process", ok.error()));
  }
  // Reached only on success, so a failed block does not advance the context.
  context_->Advance();
  return {};
}

// `closed_` is passed to StopOnce and not set here; it is the same flag that Process tests first.
Status LuaAudioAddOn::Close() {
  if (auto ok = runtime_detail::StopOnce(closed_, runtime_.state.Get(), *runtime_.budget, stop_ref_, ctx_ref_); !ok)
    return Fail(Wrap("stop", ok.error()));
  return {};
}

}  // namespace tarvo
