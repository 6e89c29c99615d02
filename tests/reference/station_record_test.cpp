/*
 * Runs ValidateStationRecord on a table of names, values and counts, then checks what a built
 * record holds. The checks go name first, then the three values in turn, then the counts, and the
 * first failure gives the code. Location, antenna and text are stored without being tested.
 */
#include "reference/station_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StationRecord, Table) {
  struct Case {
    std::string name;
    float a, b, c;
    int64_t count_a, count_b;
    std::string_view code;  // empty: accepted
  };
  // The first two values may be zero but the third must be above it, so -0.0f passes for a and b
  // yet fails for c. The row with -1, 0, 0 breaks both a and c and must report a.
  const Case cases[] = {
      {"  Alpha  ", 0, 0, 1, 1, 1, ""},
      {"Bravo", -0.0f, -0.0f, 0.5f, 3, 7, ""},
      {"   ", kNaN, kNaN, 0, 0, 0, kDisplayNameEmpty},
      {std::string(65, 'x'), 0, 0, 1, 1, 1, kDisplayNameTooLong},
      {"Al\x01pha", 0, 0, 1, 1, 1, kDisplayNameControl},
      {"Alpha", kNaN, 0, 1, 1, 1, kStationValueA},
      {"Alpha", kInf, 0, 1, 1, 1, kStationValueA},
      {"Alpha", -0.5f, 0, 1, 1, 1, kStationValueA},
      {"Alpha", -1, 0, 0, 1, 1, kStationValueA},
      {"Alpha", 0, kNaN, 1, 1, 1, kStationValueB},
      {"Alpha", 0, -kInf, 1, 1, 1, kStationValueB},
      {"Alpha", 0, -2, 1, 1, 1, kStationValueB},
      {"Alpha", 0, 0, 0, 1, 1, kStationValueC},
      {"Alpha", 0, 0, -0.0f, 1, 1, kStationValueC},
      {"Alpha", 0, 0, kNaN, 1, 1, kStationValueC},
      {"Alpha", 0, 0, kInf, 1, 1, kStationValueC},
      {"Alpha", 0, 0, -1, 0, 0, kStationValueC},
      {"Alpha", 0, 0, 1, 0, 5, kStationCounts},
      {"Alpha", 0, 0, 1, 3, -1, kStationCounts},
      {"Alpha", 0, 0, 1, -7, 0, kStationCounts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.name << "' " << c.a << " " << c.b << " " << c.c << " " << c.count_a
                                    << " " << c.count_b);
    auto rec = ValidateStationRecord(c.name, {}, {}, c.a, c.b, c.c, c.count_a, c.count_b, "");
    if (c.code.empty()) {
      ASSERT_TRUE(rec.has_value()) << rec.error().message;
      EXPECT_EQ(rec->ValueA, c.a);
      EXPECT_EQ(rec->ValueB, c.b);
      EXPECT_EQ(rec->ValueC, c.c);
      EXPECT_EQ(rec->CountA, c.count_a);
      EXPECT_EQ(rec->CountB, c.count_b);
    } else {
      ASSERT_FALSE(rec.has_value());
      EXPECT_EQ(rec.error().code, c.code);
    }
  }
}

TEST(StationRecord, StoresNameTrimmedAndTheRestAsPassed) {
  GeoLocation far{200, 0, 0};  // tested by the protocol reader, not here
  AntennaSpec odd{AntennaType("HELICAL"), -1, 0, 0, 0, "  deck\n"};
  // Only the name loses its outer spaces. The text keeps its tab, trailing space and control byte,
  // though the same \x01 byte inside a name is refused.
  auto rec = ValidateStationRecord(" Alpha ", far, odd, 1, 2, 3, 4, 5, "\t free\x01text ");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->Name, "Alpha");
  EXPECT_EQ(rec->Location, far);
  EXPECT_EQ(rec->Antenna, odd);
  EXPECT_EQ(rec->Text, "\t free\x01text ");
  // A default record is blank, not valid: its empty name and its ValueC of 0 would each be
  // refused.
  EXPECT_EQ(StationRecord{}, (StationRecord{"", {}, {}, 0, 0, 0, 0, 0, ""}));
}

}  // namespace
}  // namespace tarvo
