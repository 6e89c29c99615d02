#include "reference/weather.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Weather, UnitsAndMembership) {
  struct Case {
    const char* text;
    std::string_view unit;  // empty: unknown
  };
  const Case cases[] = {
      {"DUCT_STRENGTH", "M-units"},
      {"RAIN_RATE", "mm/h"},
      {"CLOUD_WATER", "g/m3"},
      {"SURFACE_TEMPERATURE", "C"},
      {"rain_rate", ""},
      {"WIND", ""},
      {"", ""},
      {" RAIN_RATE", ""},
  };
  for (const Case& c : cases) {
    WeatherQuantity q(c.text);
    EXPECT_EQ(q.Unit(), c.unit) << c.text;
    EXPECT_EQ(q.Known(), !c.unit.empty()) << c.text;
    EXPECT_EQ(IsKnownWeatherQuantity(c.text), !c.unit.empty()) << c.text;
  }
  EXPECT_TRUE(WeatherQuantity::LIGHTNING_RATE.Known());
  EXPECT_FALSE(WeatherQuantity::LIGHTNING_RATE.Unit().empty());
  EXPECT_EQ(WeatherUnitTable().size(), 5u);
}

}  // namespace
}  // namespace tarvo
