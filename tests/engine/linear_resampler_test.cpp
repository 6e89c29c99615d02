#include "engine/linear_resampler.h"

#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo {
namespace {

using ::testing::ElementsAreArray;

struct Block {
  std::vector<float> in;
  std::vector<float> out;
  double position_after;
};

struct ResampleCase {
  const char* name;
  double step;
  std::vector<Block> blocks;
};

class LinearResamplerTable : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(LinearResamplerTable, EmitsExactValuesAcrossBlocks) {
  const auto& c = GetParam();
  LinearResampler r{.step = c.step};
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    const auto& blk = c.blocks[b];
    std::vector<float> out(64, -99.0f);
    const int64_t k = r.Resample(blk.in, static_cast<int64_t>(blk.in.size()), out);
    out.resize(static_cast<std::size_t>(k));
    EXPECT_THAT(out, ElementsAreArray(blk.out)) << c.name << " block " << b;
    EXPECT_DOUBLE_EQ(r.position, blk.position_after) << c.name << " block " << b;
    EXPECT_TRUE(r.hasLast);
    EXPECT_EQ(r.last, blk.in.back());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, LinearResamplerTable,
    ::testing::Values(
        // Halfway between the kept 1 and the new 3.
        ResampleCase{"up2", 0.5, {{{0, 1}, {0, 0.5f, 1}, -0.5}, {{3}, {2, 3}, -0.5}}},
        // The last index is emitted exactly; the next block starts at its first.
        ResampleCase{"unity", 1.0, {{{1, 2, 3}, {1, 2, 3}, 0.0}, {{4, 5}, {4, 5}, 0.0}}},
        ResampleCase{"down2", 2.0, {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 2, 4, 6, 8}, 0.0}, {{10, 11}, {10}, 0.0}}},
        ResampleCase{"down1_5", 1.5, {{{0, 1, 2, 3}, {0, 1.5f, 3}, 0.5}, {{4, 5, 6}, {4.5f, 6}, 0.5}}},
        // Position inside the gap after the previous block's last sample.
        ResampleCase{"gap", 0.75, {{{0, 4}, {0, 3}, -0.5}, {{8, 12}, {6, 9, 12}, -0.25}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LinearResampler, EmptyBlockChangesNothing) {
  LinearResampler r{.step = 0.5, .position = -0.5, .last = 7, .hasLast = true};
  std::vector<float> in{1}, out(4);
  EXPECT_EQ(r.Resample(in, 0, out), 0);
  EXPECT_EQ(r.Resample(in, -3, out), 0);
  EXPECT_EQ(r.position, -0.5);
  EXPECT_EQ(r.last, 7);
}

TEST(LinearResampler, TheVeryFirstBlockStartsAtItsFirstSample) {
  LinearResampler r{.step = 1.0, .position = -0.4};
  std::vector<float> in{5, 6}, out(4);
  ASSERT_EQ(r.Resample(in, 2, out), 2);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
}

TEST(LinearResampler, ANanPositionStops) {
  LinearResampler r{.step = 1.0, .position = std::nan("")};
  std::vector<float> in{1, 2}, out(4);
  EXPECT_EQ(r.Resample(in, 2, out), 0);
}

// Fed MaxInputFor-sized blocks of a ramp, the resampler never fills its
// buffer, so the output is the ramp sampled every `step` with nothing
// skipped, however many blocks it spans.
class LinearResamplerNoLoss : public ::testing::TestWithParam<double> {};

TEST_P(LinearResamplerNoLoss, BlocksSizedByMaxInputLoseNothing) {
  const double step = GetParam();
  const int64_t capacity = 4096;
  LinearResampler r{.step = step};
  std::vector<float> out(static_cast<std::size_t>(capacity));
  std::vector<float> in;
  int64_t fed = 0;
  int64_t emitted = 0;
  for (int block = 0; block < 300; ++block) {
    int64_t n = r.MaxInputFor(capacity);
    ASSERT_GT(n, 0);
    n -= block % 7;  // vary the block length a little
    in.resize(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = static_cast<float>((fed + i) % 1000);
    const int64_t k = r.Resample(in, n, out);
    ASSERT_LT(k, capacity);
    for (int64_t j = 0; j < k; ++j) {
      const double t = static_cast<double>(emitted + j) * step;
      if (std::fmod(t, 1000.0) > 999.0) continue;  // the ramp wraps here
      ASSERT_NEAR(out[static_cast<std::size_t>(j)], std::fmod(t, 1000.0), 2e-2) << "output " << emitted + j;
    }
    fed += n;
    emitted += k;
  }
  EXPECT_NEAR(static_cast<double>(emitted), static_cast<double>(fed) / step, 1.0 / step + 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, LinearResamplerNoLoss,
                         ::testing::Values(0.5, 0.3, 44100.0 / 48000.0, 48000.0 / 44100.0, 1.0, 2.0,
                                           8000.0 / 192000.0));

}  // namespace
}  // namespace tarvo
