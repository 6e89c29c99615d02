// Modulations made in the tests, driven the three ways the engine pumps
// them: no source, a resampled source (one input sample per output
// sample), and a source at its own rate (input count differs from n).
#include "extensions/runtime/lua_modulator.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/host/script_error.h"
#include "extensions/runtime/runner_test_support.h"

namespace tarvo {
namespace {

constexpr const char* kSine = R"(
tarvo.modulation{name = "Sine", output = "iq", controls = {tarvo.controls.slider("level", {min = 0, max = 1, default = 0.5})},
  process = function(ctx)
    local level = ctx:control("level")
    ctx:generate(function(i, t) return level * math.sin(2 * math.pi * 1000 * t), level * math.cos(2 * math.pi * 1000 * t) end)
  end}
tarvo.modulation{name = "Pass", output = {type = "audio", modulation = "usb"}, process = function(ctx) ctx:passthrough() end}
tarvo.modulation{name = "NaN", process = function(ctx) ctx:iq(3, 0, 0/0) end}
tarvo.modulation{name = "Loop", process = function(ctx) while true do end end}
tarvo.modulation{name = "Done", start = function(ctx) seen = {ctx:n(), ctx:audioN(), ctx:time()} ctx:finish() end,
  process = function(ctx) ctx:fill(seen[1] + seen[2] + seen[3] + 0.25) end,
  stop = function(ctx) error("stop fails") end}
tarvo.modulation{name = "Twice", process = function(ctx) ctx:fill(1) end}
tarvo.modulation{name = "Twice", process = function(ctx) ctx:fill(2) end}
tarvo.modulation{name = "Map", process = function(ctx) ctx:map(function(x, i, t) return x * 2, "0.5" end) end}
tarvo.modulation{name = "Tone", output = "audio", process = function(ctx) ctx:mixTone(1000, 0.5) end}
tarvo.modulation{name = "Index", process = function(ctx) ctx:iq(index, 1, 1) end}
tarvo.modulation{name = "AllControls", process = function(ctx) local c = ctx:controls() ctx:fill(c.level) end}
tarvo.modulation{name = "Both", process = function(ctx) ok_map = pcall(ctx.map, ctx, function(x) return x end)
  ctx:generate(function(i) return i end) end}
)";

struct Fixture : ::testing::Test {
  SharedScriptPackages packages = test::OnePackage(kSine);
  SharedControlStore store = std::make_shared<ControlStore>();
  // Preset to 7, which makes an output that was left alone recognisable.
  std::vector<float> out_i = std::vector<float>(8, 7.0f);
  std::vector<float> out_q = std::vector<float>(8, 7.0f);

  std::unique_ptr<LuaModulator> Start(const std::string& name, std::int64_t rate = 8000) {
    ModulationDef def;
    def.name = name;
    def.packageFolder = "folder-of-pkg";
    def.processRef = 12345;  // the catalog's: never used
    auto mod = StartLuaModulator(packages, "pkg", "init.lua", def, rate, store, {});
    // An expectation and not an assertion, since this function returns a value; the callers stop
    // on the null pointer with their own ASSERT_TRUE.
    EXPECT_TRUE(mod) << mod.error().message;
    return mod ? std::move(*mod) : nullptr;
  }
  // count and rate describe the input separately from the span's length, so a test can pass eight
  // samples and declare six. n is the number of output samples wanted.
  Status Run(LuaModulator& m, std::span<const float> in, std::int64_t count, std::int64_t rate, std::int64_t n = 8) {
    return m.Modulate(in, count, rate, out_i, out_q, n);
  }
};

TEST_F(Fixture, SineByGenerateReadsTheLiveControlAndContinuesAcrossBlocks) {
  store->Set("level", 0.5);
  auto m = Start("Sine");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->OutputType(), "IQ");
  ASSERT_TRUE(Run(*m, {}, 0, 8000));
  // Two samples at a rate of 8000 are a quarter of a 1000 Hz cycle, where the sine is 1, so this
  // is the level itself, 0.5.
  EXPECT_FLOAT_EQ(out_i[2], static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * 2 / 8000.0)));
  store->Set("level", 1.0);  // seen from the next block on
  ASSERT_TRUE(Run(*m, {}, 0, 8000));
  // The expected sine is near 0, where a comparison in units of the last place would be too
  // strict, hence the fixed tolerance.
  EXPECT_NEAR(out_i[0], std::sin(2 * M_PI * 1000 * 8 / 8000.0), 1e-6);
  EXPECT_NEAR(out_q[1], std::cos(2 * M_PI * 1000 * 9 / 8000.0), 1e-6);
}

TEST_F(Fixture, PassthroughAndMapNeedOneInputPerOutput) {
  const std::vector<float> in = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  auto pass = Start("Pass");
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->OutputType(), "AUDIO");
  ASSERT_TRUE(Run(*pass, in, 8, 8000));  // resampled: one for one
  EXPECT_EQ(out_i, in);
  // Passthrough writes zeros to Q over the preset 7s.
  EXPECT_EQ(out_q, std::vector<float>(8, 0.0f));
  // Six inputs can't go one for one to eight outputs, so passthrough fails rather than stretch
  // them.
  Status other_rate = Run(*pass, in, 6, 6000);  // the source's own rate
  ASSERT_FALSE(other_rate);
  EXPECT_NE(other_rate.error().message.find("passthrough"), std::string::npos);

  auto map = Start("Map");
  ASSERT_TRUE(map);
  ASSERT_TRUE(Run(*map, in, 8, 8000));
  EXPECT_FLOAT_EQ(out_i[7], 1.6f);
  EXPECT_FLOAT_EQ(out_q[7], 0.5f);  // a numeric string is a number here

  // generate works whatever the input; map in the same block does not.
  auto both = Start("Both");
  ASSERT_TRUE(both);
  ASSERT_TRUE(Run(*both, in, 3, 8000));
  // The Map run left 1.6 here, so 7 is the index that generate returned and not the fixture's
  // preset. The script's pcall keeps the refused map from ending the block.
  EXPECT_FLOAT_EQ(out_i[7], 7.0f);
}

TEST_F(Fixture, BadOutputEndlessLoopsAndClosingFailWithTheirPhase) {
  auto nan = Start("NaN");
  ASSERT_TRUE(nan);
  Status st = Run(*nan, {}, 0, 8000);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("modulation \"NaN\" of package folder-of-pkg: process: output sample 3"),
            std::string::npos)
      << st.error().message;

  auto loop = Start("Loop");
  ASSERT_TRUE(loop);
  st = Run(*loop, {}, 0, 8000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kBudgetExhausted);

  auto done = Start("Done");
  ASSERT_TRUE(done);
  // The script's start calls ctx:finish(), so the modulator is finished at once, yet a block can
  // still be run after that.
  EXPECT_TRUE(done->Finished());  // before the first block
  ASSERT_TRUE(Run(*done, {}, 0, 8000));
  EXPECT_FLOAT_EQ(out_i[0], 0.25f);  // start saw n 0, audioN 0, time 0
  // The script's stop raises and the first Close reports it; the second Close succeeds, so the
  // error is handed out once.
  Status closed = done->Close();
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().message.find(": stop: "), std::string::npos);
  EXPECT_TRUE(done->Close());
  // The block before wrote 0.25 here, so the array is refilled to show that the refused call
  // writes nothing.
  out_i.assign(8, 7.0f);
  st = Run(*done, {}, 0, 8000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kRuntimeClosed);
  EXPECT_EQ(out_i, std::vector<float>(8, 7.0f));  // untouched
}

TEST_F(Fixture, LookupIsExactAndTheFirstOfTwoNamesRuns) {
  auto twice = Start("Twice");
  ASSERT_TRUE(twice);
  // Two definitions share this name; the first fills with 1 and the second with 2.
  ASSERT_TRUE(Run(*twice, {}, 0, 8000));
  EXPECT_EQ(out_i[0], 1.0f);
  ModulationDef def;
  def.name = "twice";
  auto missing = StartLuaModulator(packages, "pkg", "init.lua", def, 8000, store, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kRuntimeNoDefinition);
  // A known name again, so that the rate of 0 is what gets reported; the call after it has a valid
  // rate and an unknown package id.
  def.name = "Sine";
  auto rate0 = StartLuaModulator(packages, "pkg", "init.lua", def, 0, store, {});
  ASSERT_FALSE(rate0);
  EXPECT_EQ(rate0.error().code, kModulationRate);
  auto no_package = StartLuaModulator(packages, "other", "init.lua", def, 8000, store, {});
  ASSERT_FALSE(no_package);
  EXPECT_EQ(no_package.error().code, kRuntimeNoPackage);
}

// A structured value in the store (a JSON list the page sent) breaks
// controls() and control() of that id only.
TEST_F(Fixture, AStructuredControlValueFailsOnlyWhereItIsRead) {
  store->Set("level", 0.25);
  store->Set("bad", Json::array({1, 2}));
  auto sine = Start("Sine");
  ASSERT_TRUE(sine);
  // Sine asks for level alone, so the list stored under "bad" does not stop it.
  EXPECT_TRUE(Run(*sine, {}, 0, 8000));
  auto all = Start("AllControls");
  ASSERT_TRUE(all);
  // The script uses only c.level, but controls() converts the whole store and fails on "bad".
  Status st = Run(*all, {}, 0, 8000);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("list has no script form"), std::string::npos) << st.error().message;
}

// The engine promises arrays of at least n; a shorter one is still never
// written past (the sanitizer build would see it).
TEST_F(Fixture, WritersStayInsideShortArrays) {
  auto fill = Start("Twice");
  ASSERT_TRUE(fill);
  std::vector<float> short_i(4), short_q(2);
  // Calls Modulate directly because Run passes the fixture's arrays of 8. n = 16 exceeds both
  // lengths, and each array is bounded by its own, 4 and 2.
  ASSERT_TRUE(fill->Modulate({}, 0, 8000, short_i, short_q, 16));
  EXPECT_EQ(short_i, std::vector<float>(4, 1.0f));
  EXPECT_EQ(short_q, std::vector<float>(2, 0.0f));
}

TEST_F(Fixture, MixToneKeepsItsPhaseOverTwoBlocks) {
  auto tone = Start("Tone");
  ASSERT_TRUE(tone);
  const std::vector<float> in(8, 0.2f);
  std::vector<float> all;
  for (int block = 0; block < 2; ++block) {
    ASSERT_TRUE(Run(*tone, in, 8, 8000));
    // Each block overwrites out_i, so the samples are gathered before the next run.
    all.insert(all.end(), out_i.begin(), out_i.end());
  }
  for (int k = 0; k < 16; ++k) {
    // Without a duck argument the input is scaled by 1 - 0.5: at k = 2 the sum is 0.2 * 0.5 + 0.5
    // * 1 = 0.6.
    EXPECT_NEAR(all[static_cast<std::size_t>(k)], 0.2 * 0.5 + 0.5 * std::sin(k * 2 * M_PI * 1000 / 8000.0), 1e-6) << k;
  }
}

TEST_F(Fixture, IndexArgumentsAreTruncatedAndChecked) {
  auto m = Start("Index");
  ASSERT_TRUE(m);
  // 2.9 is cut to sample 2 and the string '3' counts as the number 3, while 8 is one past the last
  // index.
  struct Case {
    const char* index;
    int written;  // -1: the call fails
  } cases[] = {{"8", -1}, {"-1", -1}, {"0/0", -1}, {"2.9", 2}, {"'3'", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // index is a global that the script reads when process runs; each case sets it through a new
    // package, which takes a fresh modulator to load.
    packages = test::OnePackage(std::string("index = ") + c.index + "\n" + kSine);
    auto fresh = Start("Index");
    ASSERT_TRUE(fresh);
    Status st = Run(*fresh, {}, 0, 8000);
    if (c.written < 0) {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message.find("outside the block of 8 samples"), std::string::npos) << st.error().message;
    } else {
      ASSERT_TRUE(st) << st.error().message;
      // The two successful cases write different samples, 2 and 3, so neither can pass on the
      // other's 1.
      EXPECT_EQ(out_i[static_cast<std::size_t>(c.written)], 1.0f);
    }
  }
}

}  // namespace
}  // namespace tarvo
