#include "engine/sample_clock.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct ClockCase {
  int64_t in_rate;
  int64_t out_rate;
  std::vector<int64_t> inputs;
  std::vector<int64_t> dues;
};

class SampleClockTable : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SampleClockTable, GivesTheCumulativelyRoundedDue) {
  const auto& c = GetParam();
  SampleClock clock{c.in_rate, c.out_rate};
  std::vector<int64_t> got;
  for (int64_t n : c.inputs) got.push_back(clock.OutputSamples(n));
  EXPECT_EQ(got, c.dues);
}

INSTANTIATE_TEST_SUITE_P(Values, SampleClockTable,
                         ::testing::Values(
                             // 1114.55 rounds up, then 2229.11 - 1115.
                             ClockCase{44100, 48000, {1024, 1024}, {1115, 1114}},
                             // Negative counts count as 0 and give 0 while nothing is pending.
                             ClockCase{44100, 48000, {-5, 0}, {0, 0}},
                             // Halves round away from zero (0.5 -> 1, 1.5 -> 2), not to even.
                             ClockCase{2, 1, {1, 1, 1, 1}, {1, 0, 1, 0}},
                             ClockCase{2, 5, {1, 1}, {3, 2}},  // 2.5 -> 3, then 5 - 3
                             ClockCase{48000, 48000, {4096, 1, 0}, {4096, 1, 0}},
                             ClockCase{48000, 8000, {5, 1, 1}, {1, 0, 0}},  // 0.83 -> 1, 1.0 -> 1, 1.17 -> 1
                             ClockCase{8000, 2'000'000, {1, 3}, {250, 750}}),
                         [](const auto& p) {
                           return std::to_string(p.param.in_rate) + "_to_" + std::to_string(p.param.out_rate) + "_" +
                                  std::to_string(p.index);
                         });

TEST(SampleClock, DoesNotDriftOverALongStream) {
  SampleClock clock{44100, 48000};
  int64_t total = 0;
  const int64_t blocks = 1'000'000;
  for (int64_t i = 0; i < blocks; ++i) total += clock.OutputSamples(1024);
  const auto expected = static_cast<int64_t>(std::llround(1024.0 * blocks * 48000.0 / 44100.0));
  EXPECT_EQ(total, expected);
  EXPECT_EQ(clock.emitted, expected);
  EXPECT_EQ(clock.totalInput, 1024 * blocks);
}

struct CapacityCase {
  int64_t in_rate;
  int64_t out_rate;
  int64_t capacity;
};

class SampleClockCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(SampleClockCapacity, MaxInputIsTheLargestCountThatFits) {
  const auto& c = GetParam();
  SampleClock clock{c.in_rate, c.out_rate};
  for (int step = 0; step < 200; ++step) {
    const int64_t m = clock.MaxInputFor(c.capacity);
    SampleClock over = clock;
    if (m > 0) {
      EXPECT_GT(over.OutputSamples(m + 1), c.capacity);
    }
    const int64_t due = clock.OutputSamples(m);
    EXPECT_LE(due, c.capacity);
    EXPECT_GE(due, c.capacity - (c.out_rate + c.in_rate - 1) / c.in_rate);  // within one input's worth
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleClockCapacity,
                         ::testing::Values(CapacityCase{44100, 48000, 4096}, CapacityCase{48000, 44100, 4096},
                                           CapacityCase{48000, 48000, 4096}, CapacityCase{8000, 192000, 15360},
                                           CapacityCase{11025, 2'000'000, 131072}),
                         [](const auto& p) {
                           return std::to_string(p.param.in_rate) + "_to_" + std::to_string(p.param.out_rate);
                         });

TEST(SampleClock, MaxInputOfAFreshClock) {
  EXPECT_EQ((SampleClock{44100, 48000}.MaxInputFor(4096)), 3763);  // round(3764 * 1.0884) = 4097
  EXPECT_EQ((SampleClock{48000, 48000}.MaxInputFor(4096)), 4096);
  EXPECT_EQ((SampleClock{1, 10000}.MaxInputFor(4096)), 0);  // one input is worth 10000
}

}  // namespace
}  // namespace tarvo
