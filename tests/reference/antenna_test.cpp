/*
 * Pins the antenna type table to figures typed in here and checks which specs ValidateAntennaSpec
 * accepts and which code it gives otherwise. An AntennaType can be built from any text: an unknown
 * one yields zeros and is refused only when a spec is validated. The last test follows the deck
 * text through validation and through WithNecDeck, which returns a new spec and leaves its source
 * alone.
 */
#include "reference/antenna.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AntennaType, TableFigures) {
  struct Row {
    std::string name;
    float gain;
    bool directional;
    float takeoff;
  };
  const Row rows[] = {
      {"DIPOLE", 5.5f, false, 30},   {"VERTICAL", 1.76f, false, 18},  {"YAGI_3EL", 7.5f, true, 14},
      {"YAGI_5EL", 10.2f, true, 10}, {"LOOP", 1.5f, false, 55},       {"BEVERAGE", 8.0f, true, 8},
      {"LONGWIRE", 4.0f, true, 20},  {"INVERTED_V", 1.8f, false, 40}, {"EFHW_32M_49_1", 2.1f, false, 28},
  };
  // Equal sizes mean that a type added to the table fails here until it gets a row of its own.
  ASSERT_EQ(AntennaTypeTable().size(), 9u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AntennaType t(r.name);
    // Needed because the accessors report no error: an unknown name would just give zeros.
    ASSERT_NE(FindAntennaTypeInfo(r.name), nullptr);
    EXPECT_EQ(t.TypicalGainDbi(), r.gain);
    EXPECT_EQ(t.IsDirectional(), r.directional);
    EXPECT_EQ(t.TypicalTakeoffAngleDeg(), r.takeoff);
  }
  EXPECT_EQ(AntennaType::YAGI_5EL.TypicalGainDbi(), 10.2f);
  EXPECT_TRUE(AntennaType::BEVERAGE.IsDirectional());
  // Lookup does not fold case, so the lower-case name counts as unknown.
  AntennaType unknown("dipole");
  EXPECT_EQ(unknown.TypicalGainDbi(), 0);
  EXPECT_FALSE(unknown.IsDirectional());
  EXPECT_EQ(unknown.TypicalTakeoffAngleDeg(), 0);
}

TEST(AntennaSpec, ValidateTable) {
  struct Case {
    std::string kind;
    float height, azimuth, loss, length;
    std::string_view code;  // empty: accepted
  };
  const Case cases[] = {
      {"DIPOLE", 0, -725.5f, 0, 0, ""},
      {"YAGI_5EL", 20, 370, 1.5f, 12, ""},
      {"DIPOLE", -0.0f, -0.0f, -0.0f, -0.0f, ""},
      {"dipole", 10, 0, 0, 0, kAntennaKind},
      {"", 10, 0, 0, 0, kAntennaKind},
      {" DIPOLE", 10, 0, 0, 0, kAntennaKind},
      {"HELICAL", -1, kNaN, -1, -1, kAntennaKind},  // kind is tested first
      {"DIPOLE", -0.1f, 0, 0, 0, kAntennaHeight},
      {"DIPOLE", kNaN, 0, 0, 0, kAntennaHeight},
      {"DIPOLE", kInf, 0, 0, 0, kAntennaHeight},
      {"DIPOLE", 1, kInf, 0, 0, kAntennaAzimuth},
      {"DIPOLE", 1, -kInf, 0, 0, kAntennaAzimuth},
      {"DIPOLE", 1, kNaN, -1, 0, kAntennaAzimuth},
      {"DIPOLE", 1, 0, -1, 0, kAntennaFeedline},
      {"DIPOLE", 1, 0, kNaN, 0, kAntennaFeedline},
      {"DIPOLE", 1, 0, 0, kInf, kAntennaWireLength},
      {"DIPOLE", 1, 0, 0, -0.5f, kAntennaWireLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.kind << "' " << c.height << " " << c.azimuth << " " << c.loss << " "
                                    << c.length);
    // Height, loss and length must be finite and not negative, and -0.0 passes as zero. Azimuth
    // only has to be finite, so -725.5 and 370 are kept. With a NaN azimuth and a loss of -1 the
    // azimuth code is expected, so azimuth is tested before loss.
    auto spec = ValidateAntennaSpec(AntennaType(c.kind), c.height, c.azimuth, c.loss, c.length, "");
    if (c.code.empty()) {
      ASSERT_TRUE(spec.has_value()) << spec.error().message;
      EXPECT_EQ(spec->Type.Text(), c.kind);
      EXPECT_EQ(spec->HeightMeters, c.height);
      EXPECT_EQ(spec->AzimuthDeg, c.azimuth);  // never wrapped
      EXPECT_EQ(spec->FeedlineLossDb, c.loss);
      EXPECT_EQ(spec->WireLengthMeters, c.length);
    } else {
      ASSERT_FALSE(spec.has_value());
      EXPECT_EQ(spec.error().code, c.code);
    }
  }
}

TEST(AntennaSpec, DeckIsOpaqueAndBlankMeansNone) {
  auto spaces = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 0, 0, 0, "   ");
  ASSERT_TRUE(spaces);
  // Validation keeps the blanks as they came; only HasNecDeck treats them as no deck.
  EXPECT_EQ(spaces->NecDeck, "   ");
  EXPECT_FALSE(spaces->HasNecDeck());

  // The last entry is U+00A0 and U+3000 in UTF-8, so blank covers Unicode white space and not just
  // ASCII.
  const char* blank[] = {"", " \r\n\t", "\xC2\xA0\xE3\x80\x80"};
  for (const char* deck : blank) EXPECT_FALSE(spaces->WithNecDeck(deck).HasNecDeck()) << deck;

  AntennaSpec with = spaces->WithNecDeck("  GW 1 11 0 0 0 0 0 10 0.001\nEN\n");
  // Leading spaces and the final newline survive, since the deck is stored without trimming.
  EXPECT_EQ(with.NecDeck, "  GW 1 11 0 0 0 0 0 10 0.001\nEN\n");
  EXPECT_TRUE(with.HasNecDeck());
  EXPECT_EQ(spaces->NecDeck, "   ");  // the original is untouched
  EXPECT_EQ(with.Type, spaces->Type);
  EXPECT_EQ(with.HeightMeters, 10);
}

}  // namespace
}  // namespace tarvo
