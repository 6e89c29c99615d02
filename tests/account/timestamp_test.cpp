/*
 * Reads timestamps from JSON text, either a bare number of seconds or a quoted date and time, and
 * writes them back as UTC with nine fraction digits. An instant is held as whole seconds since the
 * epoch plus nanoseconds that count forward, also before the epoch. The tests compare that pair
 * after reading, check that a failed read leaves the old value in place, and send written values
 * through the reader again.
 */
#include "account/timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "support/deep_json.h"

namespace tarvo {
namespace {

struct Case {
  std::string raw;
  std::string_view code;  // empty: accepted
  int64_t seconds = 0;
  int32_t nanos = 0;
};

TEST(ApiTimestamp, UnmarshalTable) {
  // -1.25 becomes second -2 plus 750,000,000 nanoseconds, as the fraction counts forward. A bare
  // number may have blanks around it and more than nine fraction digits, the rest being checked
  // and then cut; a quoted time allows neither. 02:30 at +02:30 and 19:00 the evening before at
  // -05:00 are the same midnight in UTC. The last two rows lie one second after year 9999 and one
  // second before year one.
  const Case cases[] = {
      {"0", "", 0, 0},
      {"0.5", "", 0, 500'000'000},
      {"1735689600", "", 1735689600, 0},
      {"  42  ", "", 42, 0},
      {"-1.25", "", -2, 750'000'000},
      {"-0", "", 0, 0},
      {"0.1234567891", "", 0, 123'456'789},  // cut, not rounded
      {"0.9999999999", "", 0, 999'999'999},
      {"+7.", "", 7, 0},
      {".25", "", 0, 250'000'000},
      {"1e9", kTimestampWholePartInvalid},
      {"1.5e3", kTimestampFractionInvalid},
      {"1.123456789e3", kTimestampFractionInvalid},  // an exponent is never dropped unread
      {"1.1234567890x", kTimestampFractionInvalid},
      {"9223372036854775808", kTimestampOverflow},
      {"true", kTimestampWholePartInvalid},
      {"{}", kTimestampWholePartInvalid},
      {"[]", kTimestampWholePartInvalid},
      {"--1", kTimestampWholePartInvalid},
      {"\"\"", kTimestampLayoutInvalid},
      {"\" 2025-01-01T00:00:00Z\"", kTimestampLayoutInvalid},
      {"\"2025-01-01T00:00:00Z\"", "", 1735689600, 0},
      {"\"2025-01-01T00:00:00.5Z\"", "", 1735689600, 500'000'000},
      {"\"2025-01-01T02:30:00.000000001+02:30\"", "", 1735689600, 1},
      {"\"2024-12-31T19:00:00-05:00\"", "", 1735689600, 0},
      {"\"2025-01-01T00:00:00\"", "", 1735689600, 0},  // no zone: UTC
      {"\"2024-02-29T00:00:00Z\"", "", 1709164800, 0},
      {"\"2023-02-29T00:00:00Z\"", kTimestampLayoutInvalid},
      {"\"2025-01-01T24:00:00Z\"", kTimestampLayoutInvalid},
      {"\"2025-01-01 00:00:00Z\"", kTimestampLayoutInvalid},
      {"\"2025-01-01T00:00:00.1234567891Z\"", kTimestampLayoutInvalid},
      {"\"0001-01-01T00:00:00Z\"", "", kYearOneUnixSeconds, 0},
      {"\"2025-01-01T00:00:00\\u005a\"", "", 1735689600, 0},  // escapes are resolved
      {"253402300800", kTimestampYearRangeInvalid},
      {"-62135596801", kTimestampYearRangeInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // A start value that differs from the default and from every row, so a failed read that
    // cleared or half wrote it would show.
    ApiTimestamp t = ApiTimestamp::FromUnix(99, 9);
    Status s = t.UnmarshalJSON(c.raw);
    if (c.code.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().message;
      EXPECT_EQ(t.ToTime(), (UtcInstant{c.seconds, c.nanos}));
      // The zone is used up in the conversion: an input with +02:30 also ends with offset 0.
      EXPECT_EQ(t.OffsetMinutes(), 0);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().code, c.code);
      EXPECT_EQ(t.ToTime(), (UtcInstant{99, 9}));  // unchanged on failure
    }
  }
}

TEST(ApiTimestamp, DeepTextIsRefusedWithItsReason) {
  for (const auto& d : testing_support::DeepJsonDocuments()) {
    // The deep text stands alone, after a complete valid time, and behind an opening quote, so a
    // good beginning does not get the rest accepted.
    for (const std::string& raw : {d.text, "\"2025-01-01T00:00:00Z\" " + d.text, "\"" + d.text}) {
      ApiTimestamp t = ApiTimestamp::FromUnix(99, 9);
      Status s = t.UnmarshalJSON(raw);
      ASSERT_FALSE(s) << d.name << ", starting " << raw.substr(0, 30);
      EXPECT_FALSE(s.error().message.empty()) << d.name;
      EXPECT_EQ(t.ToTime(), (UtcInstant{99, 9})) << d.name;
    }
  }
}

TEST(ApiTimestamp, NullLeavesValueAndFreshIsYearOne) {
  ApiTimestamp fresh;
  // Null counts as success and changes nothing, so a fresh value stays at year one, and the 5 set
  // below survives.
  ASSERT_TRUE(fresh.UnmarshalJSON(" null "));
  EXPECT_TRUE(fresh.IsZero());
  EXPECT_EQ(fresh.MarshalJSON(), "\"0001-01-01T00:00:00.000000000Z\"");
  ApiTimestamp set = ApiTimestamp::FromUnix(5, 0);
  ASSERT_TRUE(set.UnmarshalValue(Json(nullptr)));
  EXPECT_EQ(set.ToTime().unix_seconds, 5);
}

TEST(ApiTimestamp, WritesUtcWhateverTheZone) {
  // A value given with a +02:00 zone is written as its UTC instant.
  ApiTimestamp t = ApiTimestamp::FromUnix(1735689600 + 8 * 3600, 250'000'000, 120);
  // Eight hours past midnight UTC. The offset of 120 minutes does not move the written time to
  // 10:00.
  EXPECT_EQ(t.MarshalJSON(), "\"2025-01-01T08:00:00.250000000Z\"");
  ApiTimestamp read;
  ASSERT_TRUE(read.UnmarshalJSON("\"2025-01-01T10:00:00+02:00\""));
  EXPECT_EQ(read.MarshalJSON(), "\"2025-01-01T08:00:00.000000000Z\"");
  // Two seconds before the epoch plus 0.75 is 1.25 seconds before it, hence 58.75.
  ApiTimestamp before_epoch = ApiTimestamp::FromUnix(-2, 750'000'000);
  EXPECT_EQ(before_epoch.Format(), "1969-12-31T23:59:58.750000000Z");
}

TEST(ApiTimestamp, WrittenFormReadsBack) {
  // The first and last second of the accepted range, both sides of the epoch, and 29 February
  // 2000.
  for (int64_t s : {kYearOneUnixSeconds, int64_t(-1), int64_t(0), int64_t(951782400), int64_t(253402300799)}) {
    ApiTimestamp t = ApiTimestamp::FromUnix(s, 123'456'789);
    ApiTimestamp back;
    ASSERT_TRUE(back.UnmarshalJSON(t.MarshalJSON())) << s;
    EXPECT_EQ(back, t) << s;
  }
}

}  // namespace
}  // namespace tarvo
