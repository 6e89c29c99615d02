/*
 * Pins the emission mode table, the parser and the canonical list to values typed in here. An
 * EmissionMode holds any text, and its accessors give empty, zero or false when the table has no
 * such row. ParseEmissionMode adds a flag to the mode, which tells an unknown name from a known
 * one.
 */
#include "reference/emission_mode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"
#include "base/number.h"

namespace tarvo {
namespace {

// The rows below are filled by position, so swapping two neighbouring floats, such as low and
// high, would still compile.
struct ModeFigures {
  std::string name;
  float typical, minimum;
  bool digital;
  float low, high;
  bool suppressed;
};

TEST(EmissionMode, EveryModeReturnsItsRow) {
  const ModeFigures rows[] = {
      {"WFM", 180000, 50000, false, 30, 15000, false},
      {"AM_DSB_FC", 10000, 160, false, 80, 4500, false},
      {"AM_DSB_SC", 6000, 160, false, 100, 2800, false},
      {"USB", 2700, 300, false, 350, 2700, true},
      {"LSB", 2700, 300, false, 350, 2700, true},
      {"CW", 150, 50, false, 300, 1000, false},
      {"NFM", 12500, 2500, false, 200, 3000, false},
      {"IQ", 48000, 100, false, 0, 24000, false},
      {"WSPR", 6, 6, true, 0.5f, 3, false},
      {"FT8", 50, 50, true, 20, 80, false},
  };
  ASSERT_EQ(EmissionModeTable().size(), 10u);
  // Collects the common names to prove them distinct: ten inserts leave ten entries only if no two
  // modes share one. The set holds views beyond each loop pass, so CommonName must return text
  // that outlives the local mode.
  std::set<std::string_view> common_names;
  for (const ModeFigures& r : rows) {
    SCOPED_TRACE(r.name);
    auto [mode, found] = ParseEmissionMode(r.name);
    ASSERT_TRUE(found);
    EXPECT_EQ(mode.Text(), r.name);
    EXPECT_EQ(mode.TypicalBandwidthHz(), r.typical);
    EXPECT_EQ(mode.MinimumBandwidthHz(), r.minimum);
    EXPECT_EQ(mode.IsDigital(), r.digital);
    EXPECT_EQ(mode.TypicalAudioLowCutHz(), r.low);
    EXPECT_EQ(mode.TypicalAudioHighCutHz(), r.high);
    // True in the USB and LSB rows and false in the other eight, AM_DSB_SC included.
    EXPECT_EQ(mode.IsSuppressedCarrier(), r.suppressed);
    EXPECT_FALSE(mode.CommonName().empty());
    common_names.insert(mode.CommonName());
  }
  EXPECT_EQ(common_names.size(), 10u);
  EXPECT_EQ(EmissionMode::WFM.CommonName(), "Wide FM");
}

TEST(EmissionMode, ConstantsHoldTheirOwnNames) {
  EXPECT_EQ(EmissionMode::USB.Text(), "USB");
  EXPECT_EQ(EmissionMode::AM_DSB_SC.Text(), "AM_DSB_SC");
  EXPECT_EQ(EmissionMode::FT8, EmissionMode("FT8"));
  EXPECT_NE(EmissionMode::USB, EmissionMode::LSB);
}

TEST(EmissionMode, ParseIsExact) {
  // The parser neither trims nor folds case, and it refuses the empty string.
  const char* not_found[] = {"usb", " USB", "USB ", "", "lua:voice", "Usb"};
  for (const char* text : not_found) {
    auto [mode, found] = ParseEmissionMode(text);
    EXPECT_FALSE(found) << "'" << text << "'";
    EXPECT_EQ(mode.Text(), text);  // the text comes back as it was
  }
  // The explicit length 4 keeps the trailing NUL in the string. A comparison that stopped at the
  // NUL would wrongly find USB.
  EXPECT_FALSE(ParseEmissionMode(std::string("USB\0", 4)).second);
}

TEST(EmissionMode, UnknownModeYieldsEmptyAndZero) {
  EmissionMode lua("lua:example.voice");
  EXPECT_EQ(lua.CommonName(), "");
  EXPECT_EQ(lua.TypicalBandwidthHz(), 0);
  EXPECT_EQ(lua.MinimumBandwidthHz(), 0);
  EXPECT_FALSE(lua.IsDigital());
  EXPECT_EQ(lua.TypicalAudioLowCutHz(), 0);
  EXPECT_EQ(lua.TypicalAudioHighCutHz(), 0);
  EXPECT_FALSE(lua.IsSuppressedCarrier());
  EXPECT_EQ(FindEmissionModeInfo("usb"), nullptr);
}

TEST(EmissionMode, CanonicalOrder) {
  // This order is part of the contract and differs from the rows above, where WFM comes first;
  // here it is seventh.
  const std::string expected[] = {"AM_DSB_FC", "AM_DSB_SC", "USB", "LSB", "CW", "NFM", "WFM", "IQ", "WSPR", "FT8"};
  auto all = AllEmissionModes();
  ASSERT_EQ(all.size(), 10u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Text(), expected[i]) << i;
  // Every listed mode is in the table and every table row is listed.
  for (const EmissionMode& m : all) EXPECT_TRUE(ParseEmissionMode(m.Text()).second);
}

TEST(EmissionMode, FiguresWriteAsShortDecimals) {
  Json j = {{"low", JsonFloat(EmissionMode::WSPR.TypicalAudioLowCutHz())},
            {"bw", JsonFloat(EmissionMode::USB.TypicalBandwidthHz())}};
  // Keys come out sorted, "bw" before "low", although "low" was added first. A whole float keeps
  // its ".0", so 2700 is written as 2700.0.
  EXPECT_EQ(DumpJson(j), R"({"bw":2700.0,"low":0.5})");
}

}  // namespace
}  // namespace tarvo
