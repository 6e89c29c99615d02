/*
 * Checks that ValidateGeoLocation either refuses a position with the code of the first bad
 * coordinate or returns the numbers untouched. The other tests cover equality, the zero value and
 * the JSON form of GeoLocation.
 */
#include "reference/geo_location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace tarvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GeoLocation, Table) {
  struct Case {
    double lat, lon, alt;
    std::string_view code;  // empty: accepted
  };
  const Case cases[] = {
      {90, 180, 0, ""},
      {-90, -180, -430.5, ""},
      {-0.0, 0, 0, ""},
      {0, 0, 1.0e300, ""},
      {45.5, -122.25, 12, ""},
      {90.000001, 0, 0, kGeoLatitude},
      {-90.000001, 0, 0, kGeoLatitude},
      {std::nextafter(90.0, 100.0), 0, 0, kGeoLatitude},
      {kNaN, kNaN, kNaN, kGeoLatitude},
      {kInf, 0, 0, kGeoLatitude},
      {-kInf, 0, 0, kGeoLatitude},
      {0, -180.000001, 0, kGeoLongitude},
      {0, 180.000001, 0, kGeoLongitude},
      {0, 360, 0, kGeoLongitude},
      {0, kNaN, 0, kGeoLongitude},
      {0, -kInf, kNaN, kGeoLongitude},
      {0, 0, kInf, kGeoAltitude},
      {0, 0, -kInf, kGeoAltitude},
      {0, 0, kNaN, kGeoAltitude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon << "," << c.alt);
    // The edges 90 and 180 are included with no tolerance: the next double above 90 already fails.
    // Altitude only has to be finite. Three NaNs give the latitude code, and an infinite longitude
    // with a NaN altitude gives the longitude code, so the tests run in argument order.
    auto loc = ValidateGeoLocation(c.lat, c.lon, c.alt);
    if (c.code.empty()) {
      ASSERT_TRUE(loc.has_value()) << loc.error().message;
      // Exactly as passed: no rounding, no wrapping, sign of zero kept.
      EXPECT_EQ(loc->LatDeg, c.lat);
      // The sign needs its own check because -0.0 == 0.0 is true.
      EXPECT_EQ(std::signbit(loc->LatDeg), std::signbit(c.lat));
      EXPECT_EQ(loc->LonDeg, c.lon);
      EXPECT_EQ(loc->AltMeters, c.alt);
    } else {
      ASSERT_FALSE(loc.has_value());
      EXPECT_EQ(loc.error().code, c.code);
      EXPECT_FALSE(loc.error().message.empty());
    }
  }
}

TEST(GeoLocation, EdgesStayDistinct) {
  auto east = ValidateGeoLocation(0, 180, 0);
  auto west = ValidateGeoLocation(0, -180, 0);
  ASSERT_TRUE(east && west);
  // Both longitudes name the same meridian, but neither is normalised to the other, so the
  // locations compare unequal.
  EXPECT_NE(*east, *west);
}

TEST(GeoLocation, ZeroValueAndJson) {
  EXPECT_EQ(GeoLocation{}, (GeoLocation{0, 0, 0}));
  Json j = GeoLocation{51.5, -0.125, 0};
  // Keys are sorted, so altitude comes first. The inputs are exact in binary and print as short
  // decimals.
  EXPECT_EQ(DumpJson(j), R"({"AltMeters":0.0,"LatDeg":51.5,"LonDeg":-0.125})");
}

}  // namespace
}  // namespace tarvo
