/*
 * Fills a SessionTelemetry by hand, turns it into JSON and checks the values and the dumped text,
 * then compares copies. Floats that are not finite come out as null, the others as short decimals.
 */
#include "reference/session_telemetry.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

TEST(SessionTelemetry, JsonCarriesEveryFieldUnderItsName) {
  SessionTelemetry t;
  t.CounterA = -7;
  t.CounterB = int64_t(1) << 40;
  t.ForwardPowerWatts = 98.6f;
  t.ReflectedPowerWatts = -1.5f;  // carried as read, never clamped
  t.VSWR = 1.3f;
  t.AlcDb = std::numeric_limits<float>::quiet_NaN();
  t.FinalsTemperatureC = 41.2f;
  t.BufferSeconds = 0.25f;
  t.ValueJ = std::numeric_limits<float>::infinity();
  t.FlagA = true;
  Json j = t;
  EXPECT_EQ(j.size(), 19u);
  EXPECT_EQ(j["CounterA"], -7);
  EXPECT_EQ(j["CounterB"], int64_t(1) << 40);
  EXPECT_TRUE(j["AlcDb"].is_null());
  EXPECT_TRUE(j["ValueJ"].is_null());
  EXPECT_EQ(j["FlagA"], true);
  std::string text = DumpJson(j);
  // 98.6f widened to double is about 98.5999985, so finding 98.6 with a comma right after it shows
  // that the float's own short form was written.
  EXPECT_NE(text.find("\"ForwardPowerWatts\":98.6,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ReflectedPowerWatts\":-1.5,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"VSWR\":1.3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"FinalsTemperatureC\":41.2,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"BufferSeconds\":0.25,"), std::string::npos) << text;
}

TEST(SessionTelemetry, CopiesCompareEqualEvenWithNaN) {
  SessionTelemetry t;
  t.VSWR = std::numeric_limits<float>::quiet_NaN();
  SessionTelemetry copy = t;
  // NaN differs from itself under the built-in ==, so a plain member comparison would call these
  // copies unequal.
  EXPECT_EQ(copy, t);
  copy.ValueE = 1;
  EXPECT_NE(copy, t);
}

}  // namespace
}  // namespace tarvo
