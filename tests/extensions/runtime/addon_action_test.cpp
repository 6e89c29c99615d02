// Add-ons on 8-sample buffers, and actions against a recording host.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/host/script_error.h"
#include "extensions/runtime/action_runner.h"
#include "extensions/runtime/audio_addon.h"
#include "extensions/runtime/runner_test_support.h"

namespace tarvo {
namespace {

// Runs Lua add-ons over an 8-sample buffer, and Lua actions against a host that records its calls.
// The add-on half loads the definitions below through AddOnFixture::New, runs Process on the
// fixture's block in place and compares the samples with an untouched copy; controls reach the
// scripts through the shared store. The action half wraps a script body in RunAction, which hands
// RecordingHost's callbacks to RunLuaAction, and then reads the recorded calls. The halves differ
// on failure: a failed add-on leaves the block as it was, while an action keeps the calls the host
// had already accepted.
constexpr const char* kAddOns = R"(
tarvo.addon{name = "Gain", process = function(audio, ctx) audio:gain(ctx:control("g") or 2) end}
tarvo.addon{name = "NaN", process = function(audio) audio:set(0, 0.5) audio:set(1, 0/0) end}
tarvo.addon{name = "Map", process = function(audio) audio:map(function(x, i, t) return x + i end) end}
tarvo.addon{name = "Tone", process = function(audio) audio:mixTone(100, 0.12) end}
tarvo.addon{name = "Half", process = function(audio) audio:set(0, 9) error("half way") end}
tarvo.addon{name = "Writer", process = function(audio, ctx) ctx:fill(1) end}
tarvo.addon{name = "Silent", process = function(audio, ctx) ctx:silence() peak = audio:peak() end}
tarvo.addon{name = "Probe", process = function(audio) result = {pcall(probe, audio)} end}
)";

// Declaration order matters: block is initialised from original, so original has to come first.
// packages is read each time New runs, so a test may replace it to load another script.
struct AddOnFixture : ::testing::Test {
  SharedScriptPackages packages = test::OnePackage(kAddOns);
  SharedControlStore store = std::make_shared<ControlStore>();
  const std::vector<float> original = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f, 0.7f, -0.8f};
  std::vector<float> block = original;

  std::unique_ptr<LuaAudioAddOn> New(const std::string& name, std::int64_t rate = 8000) {
    AddOnDef def;
    def.name = name;
    def.packageFolder = "addons";
    auto a = NewLuaAudioAddOn(packages, "pkg", "init.lua", def, store, rate);
    // ASSERT_TRUE can't be used here because it returns void from the enclosing function; the
    // failure is recorded and a null pointer goes back instead.
    EXPECT_TRUE(a) << a.error().message;
    return a ? std::move(*a) : nullptr;
  }
};

TEST_F(AddOnFixture, BlockMethodsChangeTheBufferInPlace) {
  auto gain = New("Gain");
  ASSERT_TRUE(gain->Process(block));
  // With no g in the store the script's "or 2" applies: -0.8 * 2 = -1.6.
  EXPECT_FLOAT_EQ(block[7], -1.6f);
  // The running add-on sees the new factor in its next block without being created again: -1.6 *
  // 0.5 = -0.8.
  store->Set("g", 0.5);
  ASSERT_TRUE(gain->Process(block));
  EXPECT_FLOAT_EQ(block[7], -0.8f);

  auto map = New("Map");
  block = original;
  ASSERT_TRUE(map->Process(block));
  // The index handed to the function starts at 0, so the fourth sample gets 3 added: -0.4 + 3 =
  // 2.6.
  EXPECT_FLOAT_EQ(block[3], -0.4f + 3);

  // 100 Hz at 0.12 without a duck argument: the voice at 0.88 plus the
  // tone, its phase running on into the second block.
  auto tone = New("Tone");
  for (int b = 0; b < 2; ++b) {
    block = original;
    ASSERT_TRUE(tone->Process(block));
    for (int k = 0; k < 8; ++k) {
      // One cycle is 80 samples, so the second block starts a tenth of a cycle in: at b = 1, k = 0
      // the sum is 0.1 * 0.88 + 0.12 * sin(0.628), about 0.159, where a restarted phase would give
      // 0.088.
      const double want =
          original[static_cast<std::size_t>(k)] * 0.88 + 0.12 * std::sin((b * 8 + k) * 2 * M_PI * 100 / 8000.0);
      EXPECT_NEAR(block[static_cast<std::size_t>(k)], want, 1e-6);
    }
  }
}

TEST_F(AddOnFixture, AFailedProcessRestoresTheBlock) {
  // Half changes sample 0 before it raises, so there is something to restore. Writer fails because
  // ctx:fill is not open to an add-on.
  for (const char* name : {"NaN", "Half", "Writer"}) {
    SCOPED_TRACE(name);
    auto a = New(name);
    block = original;
    Status st = a->Process(block);
    ASSERT_FALSE(st);
    // The prefix names the add-on, then the folder from def.packageFolder rather than the id
    // "pkg", then the phase that failed.
    EXPECT_NE(st.error().message.find(std::string("add-on \"") + name + "\" of package addons: process: "),
              std::string::npos)
        << st.error().message;
    EXPECT_EQ(block, original);
  }
  auto silent = New("Silent");  // silence has nothing to clear in an add-on
  ASSERT_TRUE(silent->Process(block));
  EXPECT_EQ(block, original);

  auto a = New("Gain");
  EXPECT_FALSE(a->Process(block, 9));  // more than the array holds
  EXPECT_TRUE(a->Close());
  EXPECT_FALSE(a->Process(block));
  AddOnDef def;
  def.name = "Gain";
  EXPECT_FALSE(NewLuaAudioAddOn(packages, "pkg", "init.lua", def, store, 0));
}

TEST_F(AddOnFixture, SampleArgumentsAreChecked) {
  // The rows probe limits at 8 samples and a rate of 8000. An index is truncated, so 2.9 reads
  // sample 2, whose float 0.3 prints as 0.30000001192093. 1e39 is finite as a Lua number but above
  // the largest 32-bit float, about 3.4e38. 4000 Hz is half the rate and already refused.
  struct Case {
    const char* probe;
    const char* want;  // the pcall's results after true/false
  } cases[] = {
      {"function(a) return a:get(8) end", "sample index 8 is outside the buffer (highest index 7)"},
      {"function(a) return a:get(-1) end", "sample index -1 is outside"},
      {"function(a) return a:get(2.9) end", "0.30000001192093"},
      {"function(a) a:set(0, 1e39) end", "fit a 32-bit float"},
      {"function(a) a:set(0, 1/0) end", "finite"},
      {"function(a) a:fill(1/0) end", "finite"},
      {"function(a) a:gain(1/0) end", "gain must be a finite number"},
      {"function(a) a:limit(0) end", "ceiling"},
      {"function(a) a:mixTone(4000, 0.1) end", "below 4000 Hz"},
      {"function(a) a:mixTone(100, 0.1, 1) end", "duck"},
      {"function(a) a:map(function() end) end", "must return a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    // probe is a global set before the add-ons are defined. Report raises in every case, since the
    // error text is how the pcall's result gets out: a refusal passes its message on, and a
    // success becomes "ok " plus the value. Level 0 keeps error from adding a position of its own.
    packages =
        test::OnePackage(std::string("probe = ") + c.probe + "\n" + kAddOns +
                         "\ntarvo.addon{name = 'Report', process = function(audio) local r = {pcall(probe, audio)}"
                         " if not r[1] then error(r[2], 0) end error('ok ' .. tostring(r[2]), 0) end}");
    auto a = New("Report");
    block = original;
    Status st = a->Process(block);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
  }
}

// What the host saw, in order.
struct RecordingHost {
  std::vector<std::string> calls;
  int refuse_at = 0;  // the set call (1-based) the host refuses; 0: none
  int set_attempts = 0;
  // The callbacks capture this, so the recorder must stay alive and in place for as long as the
  // host is used.
  ActionHost Host() {
    return ActionHost{
        .get = [this](std::string_view key) -> ScriptValue {
          calls.push_back("get " + std::string(key));
          return key == "rf.frequencyHz" ? ScriptValue(7.1e6) : ScriptValue{};
        },
        .set = [this](std::string_view key, const ScriptValue& value) -> Status {
          // The counter rises before the comparison, so it includes the refused call, and
          // refuse_at = 0 can't match. A refused key returns before push_back and so is missing
          // from calls.
          if (++set_attempts == refuse_at) return Fail("settings.key", "unknown setting \"" + std::string(key) + "\"");
          calls.push_back("set " + std::string(key) + " " + std::string(ScriptValueKind(value)));
          return {};
        },
        .values =
            [] {
              // Not recorded, so app:settings() leaves no trace in calls.
              return ScriptValueMap{{"a", 1.0}};
            },
        .status = [this](std::string_view t) { calls.push_back("status " + std::string(t)); },
        .notify = [this](std::string_view t) { calls.push_back("notify " + std::string(t)); },
        .start = [this] { calls.push_back("start"); },
        .stopAll = [this] { calls.push_back("stopAll"); },
    };
  }
};

Status RunAction(const std::string& body, RecordingHost& rec) {
  // The body is pasted between "function(app)" and "end", so it has to be a run of complete Lua
  // statements.
  auto packages = test::OnePackage("tarvo.action{name = 'A', run = function(app) " + body + " end}");
  ActionDef def;
  def.name = "A";
  def.packageFolder = "actions";
  auto store = std::make_shared<ControlStore>();
  store->Set("speed", 3.0);
  const ActionHost host = rec.Host();
  return RunLuaAction(packages, "pkg", "init.lua", def, store, host);
}

TEST(ActionRunner, AppMethodsReachTheHost) {
  RecordingHost rec;
  ASSERT_TRUE(
      RunAction("app:set('x', app:get('rf.frequencyHz') + app:control('speed') + app:settings().a)"
                " app:set('none') app:status(42) app:notify('hi') app:start() app:stopAll()",
                rec));
  // The first set passes 7.1e6 + 3 + 1, but only the value's kind is recorded. A set without a
  // value still reaches the host, as "no value", and the number 42 arrives as text.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"get rf.frequencyHz", "set x number", "set none no value", "status 42",
                                                 "notify hi", "start", "stopAll"}));
}

TEST(ActionRunner, ApplyChecksEveryPairBeforeApplyingAny) {
  struct Case {
    const char* table;
    std::size_t applied;
    bool ok;
  } cases[] = {
      {"{}", 0, true},
      {"{a = 1, [2] = 2}", 0, false},
      {"{a = 1, b = {}}", 0, false},
      {"{a = 1, b = print}", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    RecordingHost rec;
    Status st = RunAction(std::string("app:apply(") + c.table + ")", rec);
    EXPECT_EQ(st.has_value(), c.ok);
    // Each bad row pairs a valid a = 1 with a numeric key, a nested table or a function; an empty
    // record means the valid pair was not applied either.
    EXPECT_EQ(rec.calls.size(), c.applied);
  }
  // The host refuses the second of three pairs in traversal order (which
  // differs from state to state): the first stays applied, the third is
  // never offered.
  RecordingHost rec;
  rec.refuse_at = 2;
  Status st = RunAction("app:apply({k1 = 1, k2 = 2, k3 = 3})", rec);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("action \"A\" of package actions: run: "), std::string::npos);
  EXPECT_NE(st.error().message.find("unknown setting"), std::string::npos);
  // Two attempts against one recorded call: the accepted pair and the refused one.
  EXPECT_EQ(rec.set_attempts, 2);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_TRUE(rec.calls[0].starts_with("set k")) << rec.calls[0];
}

TEST(ActionRunner, AnEndlessRunKeepsWhatTheHostTook) {
  RecordingHost rec;
  Status st = RunAction("app:set('a', 1) while true do end", rec);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kBudgetExhausted);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"set a number"}));
}

}  // namespace
}  // namespace tarvo
