// The modulation context and its ctx object.
#include "extensions/runtime/modulation_context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "extensions/runtime/method_args.h"

namespace tarvo {

using runtime_detail::IndexArgument;
using runtime_detail::RaiseIfFailed;

// Ties one block of sample arrays to the ctx table a script calls, so that script reads and writes
// land directly in the caller's memory. Bind stores the spans without copying, so the arrays must
// stay alive while the block is in use, and it zeroes the output so that samples a script leaves
// alone are silent. The ctx methods are C closures holding pointers to the context and the budget,
// and they work on whatever block is bound at the moment of the call. ValidateOutput comes before
// Advance, which moves the position that time and tone phase are counted from.
void ModulationContext::Bind(std::span<const float> audio_in, std::int64_t input_count, std::int64_t input_rate,
                             std::span<float> out_i, std::span<float> out_q, std::int64_t block) {
  audioIn = audio_in;
  inputCount = input_count;
  inputRate = input_rate;
  outI = out_i;
  outQ = out_q;
  n = block;
  // A negative block length counts as 0; converted to size_t as it is, it would become a huge
  // count. With n = 512 and an array of 500 samples, 500 are zeroed.
  const auto reach = [&](std::span<float> a) {
    return std::min<std::size_t>(a.size(), static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  };
  std::fill_n(outI.begin(), reach(outI), 0.0f);
  std::fill_n(outQ.begin(), reach(outQ), 0.0f);
}

// Input count equals n and the input rate is the run's own, so CheckOneToOne passes here. outI and
// outQ are left as they were, and on a context never given to Bind they are empty, which is what
// Writable tests.
void ModulationContext::BindAudio(std::span<const float> samples, std::int64_t length) {
  audioIn = samples;
  inputCount = length;
  inputRate = sampleRate;
  n = length;
}

double ModulationContext::Time() const { return static_cast<double>(sampleCounter) / static_cast<double>(sampleRate); }

namespace {
// True when every value is finite: the largest magnitude bit pattern is
// below that of infinity. Written without an early exit or a branch so
// that it vectorises, as it runs over every block.
bool AllFinite(std::span<const float> values) {
  std::uint32_t largest = 0;
  // Clearing the sign bit lets an unsigned comparison rank magnitudes: -1.0f becomes 0x3f800000,
  // and every NaN lies above infinity's 0x7f800000. A floating-point max could lose a NaN, since
  // comparisons with NaN are false.
  for (float v : values) largest = std::max(largest, std::bit_cast<std::uint32_t>(v) & 0x7fffffffu);
  return largest < 0x7f800000u;
}
}  // namespace

Status ModulationContext::ValidateOutput() const {
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  const std::span<const float> i_part(outI.data(), std::min(count, outI.size()));
  const std::span<const float> q_part(outQ.data(), std::min(count, outQ.size()));
  // The scan below runs only once this pass has failed, to find the index for the message.
  if (AllFinite(i_part) && AllFinite(q_part)) return {};
  for (std::size_t i = 0; i < count; ++i) {
    const bool bad_i = i < i_part.size() && !std::isfinite(i_part[i]);
    const bool bad_q = i < q_part.size() && !std::isfinite(q_part[i]);
    if (bad_i || bad_q) return Fail(kContextBadOutput, fmt::format("output sample {} is not a finite number", i));
  }
  return {};
}

// The lowest integer, which IndexArgument returns for NaN or a number out of range, is negative
// and so fails here like any other bad index.
Status ModulationContext::CheckOutputIndex(std::int64_t i) const {
  if (i >= 0 && i < n) return {};
  return Fail(kContextIndex, fmt::format("output index {} is outside the block of {} samples", i, n));
}

Status ModulationContext::CheckInputIndex(std::int64_t i) const {
  if (i >= 0 && i < inputCount) return {};
  return Fail(kContextIndex, fmt::format("input index {} is outside the {} input samples", i, inputCount));
}

// The rate matters as well as the count: 512 input samples at 24000 Hz last twice as long as 512
// output samples at 48000 Hz, so pairing them by index would double the speed.
Status ModulationContext::CheckOneToOne(std::string_view method) const {
  if (inputCount == n && inputRate == sampleRate) return {};
  return Fail(
      kContextIndex,
      fmt::format("{} needs one input sample per output sample at the modulation's rate (block of {})", method, n));
}

Status CheckFinite(std::string_view label, double x) {
  if (std::isfinite(x)) return {};
  return Fail(kContextNotFinite, fmt::format("{} must be a finite number", label));
}

namespace {

// Upvalue numbers 1, 2 and 3 in these three functions follow the push order in
// PushModulationContext; changing one side alone makes the casts read the wrong pointer.
ModulationContext& Ctx(lua_State* L) {
  return *static_cast<ModulationContext*>(lua_touserdata(L, lua_upvalueindex(1)));
}
ScriptBudget& Budget(lua_State* L) { return *static_cast<ScriptBudget*>(lua_touserdata(L, lua_upvalueindex(2))); }
// The view points into the string held by the running closure, so it stays valid until the method
// returns.
std::string_view Label(lua_State* L) {
  std::size_t len = 0;
  const char* text = lua_tolstring(L, lua_upvalueindex(3), &len);
  return {text, len};
}

// How far a writer may go in each output array: n, but never past the
// array. An add-on's context has n samples and no output arrays at all:
// writing there is a script error rather than a silent no-op.
struct Reach {
  std::size_t i = 0;
  std::size_t q = 0;
};
// With n = 0 nothing is raised: both reaches are 0 and the callers' loops do nothing. When just
// one array is empty, its reach is 0 and the other is written as usual.
Reach Writable(lua_State* L, const ModulationContext& c, std::string_view method) {
  const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(c.n, 0));
  if (n > 0 && c.outI.empty() && c.outQ.empty()) {
    RaiseScriptError(L, fmt::format("ctx:{} has no output to write here (an add-on changes its audio object)", method));
  }
  return {std::min(n, c.outI.size()), std::min(n, c.outQ.size())};
}

int PushNumber(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

int N(lua_State* L) { return PushNumber(L, static_cast<double>(Ctx(L).n)); }
int Rate(lua_State* L) { return PushNumber(L, static_cast<double>(Ctx(L).sampleRate)); }
int AudioN(lua_State* L) { return PushNumber(L, static_cast<double>(Ctx(L).inputCount)); }
int AudioRate(lua_State* L) { return PushNumber(L, static_cast<double>(Ctx(L).inputRate)); }
int Time(lua_State* L) { return PushNumber(L, Ctx(L).Time()); }
int SessionSamples(lua_State* L) { return PushNumber(L, static_cast<double>(Ctx(L).sampleCounter)); }

int Audio(lua_State* L) {
  const ModulationContext& c = Ctx(L);
  // Scripts call with a colon, so argument 1 is the ctx table and their first argument is at 2. An
  // index of 2.9 reads sample 2.
  const std::int64_t i = IndexArgument(L, 2);
  RaiseIfFailed(L, c.CheckInputIndex(i));
  // CheckInputIndex knows just the declared count; this guards the read when the span holds fewer
  // samples than that.
  if (static_cast<std::size_t>(i) >= c.audioIn.size())
    RaiseScriptError(L, fmt::format("input index {} has no sample", i));
  return PushNumber(L, c.audioIn[static_cast<std::size_t>(i)]);
}

int Iq(lua_State* L) {
  ModulationContext& c = Ctx(L);
  const std::int64_t i = IndexArgument(L, 2);
  RaiseIfFailed(L, c.CheckOutputIndex(i));
  const double vi = luaL_checknumber(L, 3);
  const double vq = luaL_checknumber(L, 4);
  const Reach reach = Writable(L, c, "iq");
  const auto k = static_cast<std::size_t>(i);
  // The value for an array that ends before k is dropped; it is an error only when neither array
  // reaches k.
  if (k >= reach.i && k >= reach.q) RaiseScriptError(L, fmt::format("output index {} has no sample to write", i));
  if (k < reach.i) c.outI[k] = static_cast<float>(vi);
  if (k < reach.q) c.outQ[k] = static_cast<float>(vq);
  return 0;
}

// One per-sample callback's two results into sample i.
void StoreCallbackResults(lua_State* L, ModulationContext& c, const Reach& reach, std::size_t i) {
  // CallPerSample asked for two results, so the first is at -2 and the second at -1, nil if the
  // function returned just one. A numeric string such as "0.5" is accepted; "abc" passes this test
  // and fails the next.
  if (lua_type(L, -2) != LUA_TNUMBER && lua_type(L, -2) != LUA_TSTRING) {
    RaiseScriptError(L, "the sample function's first result must be a number");
  }
  if (lua_isnumber(L, -2) == 0) RaiseScriptError(L, "the sample function's first result must be a number");
  double q = 0;
  if (!lua_isnoneornil(L, -1)) {
    if (lua_isnumber(L, -1) == 0 || lua_type(L, -1) == LUA_TBOOLEAN) {
      RaiseScriptError(L, "the sample function's second result must be a number or nil");
    }
    q = lua_tonumber(L, -1);
  }
  const double v = lua_tonumber(L, -2);
  // Brings the stack back to its level before the call; otherwise two values per sample would pile
  // up over the block.
  lua_pop(L, 2);
  if (i < reach.i) c.outI[i] = static_cast<float>(v);
  if (i < reach.q) c.outQ[i] = static_cast<float>(q);
}

int Map(lua_State* L) {
  ModulationContext& c = Ctx(L);
  if (lua_type(L, 2) != LUA_TFUNCTION) RaiseScriptError(L, "ctx:map needs a function");
  RaiseIfFailed(L, c.CheckOneToOne("map"));
  const Reach reach = Writable(L, c, "map");
  const double t0 = static_cast<double>(c.sampleCounter) / static_cast<double>(c.sampleRate);
  const double dt = 1.0 / static_cast<double>(c.sampleRate);
  ScriptBudget& budget = Budget(L);
  const std::string_view label = Label(L);
  const std::size_t count = std::min(reach.i, c.audioIn.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The call uses up the function and its arguments, so a copy is pushed for each sample and the
    // original stays at 2.
    lua_pushvalue(L, 2);
    lua_pushnumber(L, c.audioIn[i]);
    lua_pushnumber(L, static_cast<double>(i));
    // Time is worked out from the index instead of adding dt each turn, so rounding errors do not
    // build up: t0 = 1 at 48000 Hz and i = 24000 give 1.5.
    lua_pushnumber(L, t0 + static_cast<double>(i) * dt);
    runtime_detail::CallPerSample(L, budget, label, 3, 2);
    StoreCallbackResults(L, c, reach, i);
  }
  return 0;
}

int Generate(lua_State* L) {
  ModulationContext& c = Ctx(L);
  if (lua_type(L, 2) != LUA_TFUNCTION) RaiseScriptError(L, "ctx:generate needs a function");
  const Reach reach = Writable(L, c, "generate");
  const double t0 = static_cast<double>(c.sampleCounter) / static_cast<double>(c.sampleRate);
  const double dt = 1.0 / static_cast<double>(c.sampleRate);
  ScriptBudget& budget = Budget(L);
  const std::string_view label = Label(L);
  const std::size_t count = std::max(reach.i, reach.q);
  for (std::size_t i = 0; i < count; ++i) {
    lua_pushvalue(L, 2);
    lua_pushnumber(L, static_cast<double>(i));
    lua_pushnumber(L, t0 + static_cast<double>(i) * dt);
    runtime_detail::CallPerSample(L, budget, label, 2, 2);
    StoreCallbackResults(L, c, reach, i);
  }
  return 0;
}

int Passthrough(lua_State* L) {
  ModulationContext& c = Ctx(L);
  RaiseIfFailed(L, c.CheckOneToOne("passthrough"));
  const Reach reach = Writable(L, c, "passthrough");
  const std::size_t count = std::min(reach.i, c.audioIn.size());
  std::copy_n(c.audioIn.begin(), count, c.outI.begin());
  return 0;
}

int Gain(lua_State* L) {
  ModulationContext& c = Ctx(L);
  RaiseIfFailed(L, c.CheckOneToOne("gain"));
  const double g = luaL_checknumber(L, 2);
  RaiseIfFailed(L, CheckFinite("gain", g));
  const Reach reach = Writable(L, c, "gain");
  const float g32 = static_cast<float>(g);
  const std::size_t count = std::min(reach.i, c.audioIn.size());
  // Scales the input, not the current output, so a second call replaces the first: gain(0.5) twice
  // gives half the input, not a quarter.
  for (std::size_t k = 0; k < count; ++k) c.outI[k] = g32 * c.audioIn[k];
  return 0;
}

// Works in place on output already written, so it has an effect only after the methods that
// produce samples.
int Limit(lua_State* L) {
  ModulationContext& c = Ctx(L);
  const double ceiling = luaL_checknumber(L, 2);
  if (!std::isfinite(ceiling) || ceiling <= 0) RaiseScriptError(L, "ctx:limit needs a finite ceiling above 0");
  const Reach reach = Writable(L, c, "limit");
  const float c32 = static_cast<float>(ceiling);
  auto clip = [c32](float& v) {
    if (v > c32)
      v = c32;
    else if (v < -c32)
      v = -c32;
  };
  for (std::size_t k = 0; k < reach.i; ++k) clip(c.outI[k]);
  for (std::size_t k = 0; k < reach.q; ++k) clip(c.outQ[k]);
  return 0;
}

int MixTone(lua_State* L) {
  ModulationContext& c = Ctx(L);
  RaiseIfFailed(L, c.CheckOneToOne("mixTone"));
  const double hz = luaL_checknumber(L, 2);
  const double level = luaL_checknumber(L, 3);
  const bool duck = runtime_detail::DuckArgument(L, 4);
  const double nyquist = 0.5 * static_cast<double>(c.sampleRate);
  // At 48000 Hz, 23999 is taken and 24000 refused: a sine at exactly half the rate would be
  // sampled at its zero crossings.
  if (!(std::isfinite(hz) && hz >= 0 && hz < nyquist)) {
    RaiseScriptError(L, fmt::format("mixTone: the frequency must be at least 0 and below {} Hz", nyquist));
  }
  RaiseIfFailed(L, CheckFinite("level", level));
  const Reach reach = Writable(L, c, "mixTone");
  // Ducking makes room for the tone: level 0.25 scales the audio by 0.75, so input within -1 to 1
  // stays there. A level beyond 1 in either direction mutes the audio but does not cap the tone.
  const double scale = duck ? std::max(0.0, 1.0 - std::abs(level)) : 1.0;
  const double step = (runtime_detail::kTwoPi * hz) / static_cast<double>(c.sampleRate);
  const std::size_t count = std::min(reach.i, c.audioIn.size());
  for (std::size_t k = 0; k < count; ++k) {
    // Phase follows the run's sample position, not the index in the block, so the tone goes on
    // without a jump when Advance has run between blocks.
    const auto position = static_cast<double>(c.sampleCounter + static_cast<std::int64_t>(k));
    c.outI[k] = static_cast<float>(static_cast<double>(c.audioIn[k]) * scale + std::sin(position * step) * level);
  }
  return 0;
}

int Fill(lua_State* L) {
  ModulationContext& c = Ctx(L);
  const double vi = luaL_checknumber(L, 2);
  const double vq = lua_isnoneornil(L, 3) ? 0.0 : luaL_checknumber(L, 3);
  const Reach reach = Writable(L, c, "fill");
  std::fill_n(c.outI.begin(), reach.i, static_cast<float>(vi));
  std::fill_n(c.outQ.begin(), reach.q, static_cast<float>(vq));
  return 0;
}

int Silence(lua_State* L) {
  ModulationContext& c = Ctx(L);
  // Does not ask Writable, which would raise where there are no output arrays; empty spans just
  // give a count of 0.
  const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(c.n, 0));
  std::fill_n(c.outI.begin(), std::min(n, c.outI.size()), 0.0f);
  std::fill_n(c.outQ.begin(), std::min(n, c.outQ.size()), 0.0f);
  return 0;
}

int Control(lua_State* L) {
  std::size_t len = 0;
  const char* id = luaL_checklstring(L, 2, &len);
  const ModulationContext& c = Ctx(L);
  PushScriptValue(L, c.controls ? c.controls->Get({id, len}) : ScriptValue{});
  return 1;
}

int Controls(lua_State* L) {
  const ModulationContext& c = Ctx(L);
  // The table is built anew for each call, so a script that assigns to its fields does not change
  // the store.
  PushValueMap(L, c.controls ? c.controls->Snapshot() : ScriptValueMap{});
  return 1;
}

int Input(lua_State* L) {
  std::size_t len = 0;
  const char* id = luaL_checklstring(L, 2, &len);
  const ModulationContext& c = Ctx(L);
  auto it = c.inputs.find(std::string_view(id, len));
  // An unknown id and an input stored without a value both read as nil; hasInput tells them apart.
  PushScriptValue(L, it == c.inputs.end() ? ScriptValue{} : it->second);
  return 1;
}

int Inputs(lua_State* L) {
  PushValueMap(L, Ctx(L).inputs);
  return 1;
}

int HasInput(lua_State* L) {
  std::size_t len = 0;
  const char* id = luaL_checklstring(L, 2, &len);
  lua_pushboolean(L, Ctx(L).inputs.contains(std::string_view(id, len)) ? 1 : 0);
  return 1;
}

int Finish(lua_State* L) {
  // Only sets the flag: the running callback goes on and can still write to the block.
  Ctx(L).finished = true;
  return 0;
}

}  // namespace

void PushModulationContext(lua_State* L, ScriptBudget& budget, std::string_view callback_label,
                           ModulationContext& context) {
  static constexpr std::pair<const char*, lua_CFunction> kMethods[] = {
      {"n", N},
      {"blockSize", N},
      {"rate", Rate},
      {"sampleRate", Rate},
      {"audioN", AudioN},
      {"audioCount", AudioN},
      {"audioRate", AudioRate},
      {"time", Time},
      {"sessionTime", Time},
      {"sessionSamples", SessionSamples},
      {"audio", Audio},
      {"iq", Iq},
      {"map", Map},
      {"generate", Generate},
      {"passthrough", Passthrough},
      {"gain", Gain},
      {"limit", Limit},
      {"mixTone", MixTone},
      {"fill", Fill},
      {"silence", Silence},
      {"control", Control},
      {"controls", Controls},
      {"input", Input},
      {"inputs", Inputs},
      {"hasInput", HasInput},
      {"finish", Finish},
  };
  lua_createtable(L, 0, static_cast<int>(std::size(kMethods)));
  for (const auto& [name, fn] : kMethods) {
    // Light userdata is a bare address and keeps nothing alive. lua_pushcclosure takes all three
    // values off the stack, which leaves the table at -2 for lua_setfield.
    lua_pushlightuserdata(L, &context);
    lua_pushlightuserdata(L, &budget);
    lua_pushlstring(L, callback_label.data(), callback_label.size());
    lua_pushcclosure(L, fn, 3);
    lua_setfield(L, -2, name);
  }
}

}  // namespace tarvo
