/*
 * Pins the propagation mode table and the amateur band list to figures typed in here. Modes are
 * looked up by exact text, with zeros for an unknown name. Bands are read through AmateurBands and
 * through the named constants, and the two must agree entry by entry.
 */
#include "reference/propagation.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(Propagation, ModesReturnTheirRows) {
  struct Row {
    std::string name;
    int64_t min_km, max_km;
    float delay_ms;
  };
  const Row rows[] = {
      {"GROUNDWAVE", 0, 300, 1.0f},      {"NVIS", 50, 500, 2.5f},
      {"E_LAYER", 400, 1500, 4.5f},      {"F2_ONE_HOP", 1000, 4000, 10.0f},
      {"F2_TWO_HOP", 2000, 8000, 22.0f}, {"SPORADIC_E", 300, 2200, 5.5f},
      {"SCATTER", 200, 3000, 12.0f},     {"LINE_OF_SIGHT", 0, 300, 0.5f},
      {"TROPOSCATTER", 100, 800, 1.5f},  {"TROPOSPHERIC_DUCTING", 50, 1500, 1.0f},
  };
  ASSERT_EQ(PropagationModeTable().size(), 10u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PropagationMode m(r.name);
    // A minimum of 0 does not mark an unknown mode: GROUNDWAVE and LINE_OF_SIGHT start at 0. The
    // maximum and the description do tell them apart.
    EXPECT_EQ(m.TypicalMinRangeKm(), r.min_km);
    EXPECT_EQ(m.TypicalMaxRangeKm(), r.max_km);
    EXPECT_EQ(m.TypicalDelayMs(), r.delay_ms);
    EXPECT_FALSE(m.Description().empty());
    EXPECT_LT(m.TypicalMinRangeKm(), m.TypicalMaxRangeKm());
  }
  EXPECT_EQ(PropagationMode::TROPOSPHERIC_DUCTING.TypicalMaxRangeKm(), 1500);
}

TEST(Propagation, UnknownModeYieldsEmptyAndZero) {
  // The lower-case spelling misses the table, and the accessors answer with neutral values instead
  // of an error.
  PropagationMode m("groundwave");
  EXPECT_EQ(m.Description(), "");
  EXPECT_EQ(m.TypicalMinRangeKm(), 0);
  EXPECT_EQ(m.TypicalMaxRangeKm(), 0);
  EXPECT_EQ(m.TypicalDelayMs(), 0);
}

TEST(AmateurBands, SortedNonOverlappingWithMidpointCentres) {
  auto bands = AmateurBands();
  ASSERT_EQ(bands.size(), 10u);
  EXPECT_EQ(bands.front().LowerHz(), 1'800'000);
  EXPECT_EQ(bands.back().UpperHz(), 29'700'000);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const FrequencyBand& b = bands[i];
    SCOPED_TRACE(b.Name());
    EXPECT_FALSE(b.Name().empty());
    // Doubling the centre avoids a division that might drop a half. For 40 m, 7'000'000 +
    // 7'300'000 = 14'300'000, twice 7'150'000.
    EXPECT_EQ(b.CenterHz() * 2, b.LowerHz() + b.UpperHz());
    EXPECT_LT(b.LowerHz(), b.UpperHz());
    // The last band has no upper neighbour. The comparison is strict because Contains counts both
    // edges, so a shared edge would belong to two bands.
    if (i + 1 < bands.size()) {
      EXPECT_LT(b.UpperHz(), bands[i + 1].LowerHz());
    }
  }
  EXPECT_EQ(kBand60m.UpperHz() - kBand60m.LowerHz(), 15'000);
  EXPECT_EQ(kBand10m.UpperHz() - kBand10m.LowerHz(), 1'700'000);
}

TEST(AmateurBands, ConstantsEqualTheirListEntries) {
  // Listed from the longest wavelength down, which is the rising frequency order of the list.
  const FrequencyBand constants[] = {kBand160m, kBand80m, kBand60m, kBand40m, kBand30m,
                                     kBand20m,  kBand17m, kBand15m, kBand12m, kBand10m};
  auto bands = AmateurBands();
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(bands[i], constants[i]) << i;
}

TEST(AmateurBands, ContainsCountsBothEdges) {
  // Both limits are inside, and 1 Hz beyond either one is outside.
  EXPECT_TRUE(kBand40m.Contains(7'000'000));
  EXPECT_TRUE(kBand40m.Contains(7'300'000));
  EXPECT_TRUE(kBand40m.Contains(7'074'000));
  EXPECT_FALSE(kBand40m.Contains(6'999'999));
  EXPECT_FALSE(kBand40m.Contains(7'300'001));
}

}  // namespace
}  // namespace tarvo
