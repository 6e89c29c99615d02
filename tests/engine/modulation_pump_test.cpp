#include "engine/modulation_pump.h"

#include <cmath>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_file.h"
#include "support/engine_fakes.h"

namespace tarvo {
namespace {

using test::FakeModulator;

std::vector<float> Ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

TEST(ModulationPump, RatesAndChunks) {
  EXPECT_EQ(ModulationRate(0, 0), 48000);
  EXPECT_EQ(ModulationRate(0, 12000), 12000);
  EXPECT_EQ(ModulationRate(96000, 12000), 96000);
  EXPECT_EQ(ModulationRate(-1, -1), 48000);
  struct {
    int64_t rate, chunk;
  } cases[] = {{48000, 1024}, {192000, 3840}, {2'000'000, 32768}, {10'000'000, 32768},
               {0, 1024},     {-5, 1024},     {51200, 1024},      {51250, 1025}};
  for (auto c : cases) EXPECT_EQ(IqChunkPairs(c.rate), c.chunk) << c.rate;
}

TEST(ModulationPump, WithoutSourceTheModulatorGeneratesAChunkPerStep) {
  FakeModulator mod;
  ModulationPump pump(nullptr, false, 192000, IqChunkPairs(192000), nullptr);
  for (int i = 0; i < 3; ++i) {
    auto n = pump.Step(mod);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3840);
  }
  auto calls = mod.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].inCount, 0);
  EXPECT_EQ(calls[0].inRate, 192000);
  EXPECT_EQ(calls[0].outCount, 3840);
  EXPECT_EQ(pump.OutI()[0], 2.0f);  // the third call's ramp value
  EXPECT_FALSE(pump.Clock());
  EXPECT_FALSE(pump.Resampler());
}

TEST(ModulationPump, ClockPathWithEqualRatesPassesBlocksThroughTheChain) {
  test::Journal j;
  AddOnChain chain;
  chain.Append("plus1", std::make_unique<test::FakeProcessor>("plus1", 1.0f, -1, &j));
  MemoryAudioSource src(48000, Ramp(10000));
  FakeModulator mod({.copy_input = true});
  ModulationPump pump(&src, false, 48000, 1024, &chain);
  std::vector<int64_t> sizes;
  for (;;) {
    auto n = pump.Step(mod);
    if (!n) {
      EXPECT_TRUE(IsEndOfData(n.error()));
      break;
    }
    sizes.push_back(*n);
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{4096, 4096, 1808}));
  auto calls = mod.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].inRate, 48000);
  EXPECT_EQ(calls[0].in[0], 1.0f);  // the chain ran first
  EXPECT_EQ(calls[2].in.back(), 10000.0f);
  ASSERT_TRUE(pump.Clock());
  EXPECT_EQ(pump.Clock()->inputRate, 48000);
}

// A 44.1 kHz source into a 48 kHz modulation: every input sample is worth
// its full share of outputs; nothing is cut to the buffer and squeezed.
TEST(ModulationPump, ClockPathNeverGivesTheModulatorFewerOutputsThanTheInputIsWorth) {
  MemoryAudioSource src(44100, Ramp(44100 * 3));
  FakeModulator mod;
  ModulationPump pump(&src, false, 48000, 1024, nullptr);
  while (pump.Step(mod)) {
  }
  int64_t in_total = 0;
  int64_t out_total = 0;
  for (const auto& c : mod.Calls()) {
    EXPECT_LE(c.outCount, 4 * 1024);
    EXPECT_EQ(c.inRate, 44100);
    in_total += c.inCount;
    out_total += c.outCount;
    const double worth = static_cast<double>(c.inCount) * 48000.0 / 44100.0;
    EXPECT_NEAR(static_cast<double>(c.outCount), worth, 1.0);
  }
  EXPECT_EQ(in_total, 44100 * 3);
  EXPECT_EQ(out_total, 48000 * 3);
}

// Upsampling 24 kHz to 48 kHz: the modulator receives the whole ramp at
// half steps, in chunks, with no gap at any read boundary; the samples
// still pending at the end of input are modulated before the end is
// reported.
TEST(ModulationPump, ResamplingPathDeliversEveryResampledSampleThenTheEnd) {
  const std::size_t n = 10'000;
  MemoryAudioSource src(24000, Ramp(n));
  FakeModulator mod({.copy_input = true});
  ModulationPump pump(&src, true, 48000, 1024, nullptr);
  std::vector<float> got;
  Error end;
  for (;;) {
    auto k = pump.Step(mod);
    if (!k) {
      end = k.error();
      break;
    }
    if (*k == 0) continue;
    auto calls = mod.Calls();
    EXPECT_EQ(calls.back().inRate, 48000);
    EXPECT_EQ(calls.back().outCount, *k);
    got.insert(got.end(), calls.back().in.begin(), calls.back().in.end());
  }
  EXPECT_TRUE(IsEndOfData(end));
  ASSERT_EQ(got.size(), 2 * n - 1);  // 0, 0.5, ..., 9999
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 0.5f * static_cast<float>(i)) << i;
  EXPECT_EQ(pump.PendingSamples(), 0u);
  auto calls = mod.Calls();
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].inCount, 1024);
}

TEST(ModulationPump, ResamplingPathWithEqualRatesPassesSamplesThrough) {
  MemoryAudioSource src(48000, Ramp(3000));
  FakeModulator mod({.copy_input = true});
  ModulationPump pump(&src, true, 48000, 1024, nullptr);
  std::vector<int64_t> sizes;
  while (auto k = pump.Step(mod)) sizes.push_back(*k);
  EXPECT_EQ(sizes, (std::vector<int64_t>{1024, 1024, 952}));
  EXPECT_FALSE(pump.Resampler());
  EXPECT_EQ(mod.Calls()[2].in.back(), 2999.0f);
}

TEST(ModulationPump, ModulatorAndSourceErrorsEndTheStep) {
  MemoryAudioSource src(48000, Ramp(5000));
  FakeModulator mod({.fail_at = 1});
  ModulationPump pump(&src, false, 48000, 1024, nullptr);
  ASSERT_TRUE(pump.Step(mod));
  auto failed = pump.Step(mod);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "script.error");

  test::BlockingSource capture(48000);
  ASSERT_TRUE(capture.Close());
  FakeModulator ok;
  ModulationPump cpump(&capture, true, 48000, 1024, nullptr);
  auto read_failed = cpump.Step(ok);
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error().code, "capture.closed");
  EXPECT_TRUE(ok.Calls().empty());
}

}  // namespace
}  // namespace tarvo
