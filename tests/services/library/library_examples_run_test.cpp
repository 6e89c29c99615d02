// The example packages run: every modulation but the image raster (which
// needs a picture) gives a finite block, every add-on processes one, and
// both actions run against a recording host.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "extensions/runtime/action_runner.h"
#include "extensions/runtime/audio_addon.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/lua_modulator.h"
#include "library_fixture.h"

namespace tarvo::services_test {
namespace {

// Unpacks the shipped examples, loads them as a catalog and runs what it holds: modulations and
// add-ons get a test tone in blocks of 1024 samples, actions get a host that records their calls.
// Each run takes its definition from the catalog, the code from the catalog's packages and a fresh
// control store seeded from the definition. The number of definitions run is checked too, so an
// example that drops out of the catalog fails the test instead of being passed over.
constexpr int kRate = 48000;
constexpr int kBlock = 1024;

std::vector<float> Tone(double amplitude) {
  std::vector<float> block(kBlock);
  // 1000 Hz at 48000 samples a second is 48 samples a cycle: sample 12 holds the full amplitude,
  // and the block ends a third of the way into its 22nd cycle.
  for (int i = 0; i < kBlock; ++i) block[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / kRate));
  return block;
}

template <typename Controls>
SharedControlStore Seeded(const Controls& controls) {
  // A new store for each call, so a value changed by one script can't reach the next.
  auto store = std::make_shared<ControlStore>();
  SeedControlStore(*store, controls);
  return store;
}

struct ExamplesRunTest : LibraryFixture {
  Catalog catalog;
  void SetUp() override {
    *examples = *ShippedExamples();
    // The library's reader shares the map filled above, so the map must be full before this call.
    ASSERT_TRUE(library.UnpackExamples());
    catalog = LoadFolder(ExtDir());
    ASSERT_TRUE(catalog.diagnostics.empty()) << Diagnostics(catalog);
  }
};

TEST_F(ExamplesRunTest, ModulationsGiveFiniteBlocks) {
  std::size_t ran = 0;
  for (const auto& def : catalog.modulations) {
    if (def.name == "Image Raster Demo (Lua)") continue;
    SCOPED_TRACE(def.name);
    auto mod = StartLuaModulator(catalog.packages, def.packageId, "init.lua", def, kRate, Seeded(def.controls));
    ASSERT_TRUE(mod) << mod.error().message;
    const std::vector<float> audio = def.inputsNone ? std::vector<float>{} : Tone(0.5);
    std::vector<float> i_out(kBlock), q_out(kBlock);
    double energy = 0;
    for (int block = 0; block < 8; ++block) {
      auto st = (*mod)->Modulate(audio, static_cast<std::int64_t>(audio.size()), kRate, i_out, q_out, kBlock);
      ASSERT_TRUE(st) << st.error().message;
      // Silence leaves the sum at 0 and a NaN sample turns it into NaN; both fail the check for
      // more than 0.
      for (int k = 0; k < kBlock; ++k) energy += i_out[k] * i_out[k] + q_out[k] * q_out[k];
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_TRUE((*mod)->Close());
    ++ran;
  }
  EXPECT_EQ(ran, 3u);
}

TEST_F(ExamplesRunTest, AddOnsProcessABlock) {
  ASSERT_EQ(catalog.addOns.size(), 4u);
  for (const auto& def : catalog.addOns) {
    SCOPED_TRACE(def.name);
    auto addon = NewLuaAudioAddOn(catalog.packages, def.packageId, "init.lua", def, Seeded(def.controls), kRate);
    ASSERT_TRUE(addon) << addon.error().message;
    std::vector<float> block = Tone(0.9);
    const std::vector<float> before = block;
    for (int n = 0; n < 4; ++n) {
      // The block is processed in place, so each later pass works on the output of the one before.
      auto st = (*addon)->Process(block);
      ASSERT_TRUE(st) << st.error().message;
    }
    float peak = 0;
    for (float s : block) peak = std::max(peak, std::abs(s));
    EXPECT_LE(peak, 1.0f);
    if (def.name == "AGC") {
      // The ceiling is 10^(-1/20), about 0.8913, with 0.0001 for rounding. The tone peaks at 0.9,
      // so a block passed through unchanged would fail.
      EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20) + 1e-4f);  // the -1 dBFS ceiling
    }
    if (def.name == "CTCSS") {
      EXPECT_NE(block, before);
    }
    EXPECT_TRUE((*addon)->Close());
  }
}

TEST_F(ExamplesRunTest, ActionsRunAgainstTheHost) {
  ASSERT_EQ(catalog.actions.size(), 2u);
  for (const auto& def : catalog.actions) {
    SCOPED_TRACE(def.name);
    std::map<std::string, ScriptValue> applied;
    std::vector<std::string> statuses;
    ActionHost host;
    // The map keeps the last value set for a key, so the size checked below counts different keys,
    // not calls.
    host.set = [&](std::string_view key, const ScriptValue& value) {
      applied[std::string(key)] = value;
      return Status{};
    };
    host.status = [&](std::string_view text) { statuses.emplace_back(text); };
    auto st = RunLuaAction(catalog.packages, def.packageId, "init.lua", def, Seeded(def.controls), host);
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_EQ(statuses.size(), 1u);
    if (def.name == "Quick Tune") {
      EXPECT_EQ(statuses[0], "Quick Tune applied");
      EXPECT_EQ(applied.size(), 3u);
      EXPECT_EQ(std::get<std::string>(applied.at("rf.frequencyHz")), "7100000");
      EXPECT_EQ(std::get<std::string>(applied.at("rf.modulation")), "USB");
    } else {
      EXPECT_EQ(statuses[0], "Multi-type package action ran");
    }
  }
}

}  // namespace
}  // namespace tarvo::services_test
