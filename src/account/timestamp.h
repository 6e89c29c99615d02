// ApiTimestamp: the instant type of the account service's records.
//
// Written as an RFC 3339 text in UTC with nine fraction digits
// ("2027-01-05T10:30:00.000000000Z"). Read from one of three date-time
// layouts, or from a JSON number of seconds since the Unix epoch with at
// most nine fraction digits (more are cut, never rounded). A number in
// exponent form is refused rather than read as a different instant.
//
//   ApiTimestamp t;
//   Status s = t.UnmarshalJSON("1735689600.5");
//   std::string text = t.MarshalJSON();  // "\"2025-01-01T00:00:00.500000000Z\""
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

inline constexpr std::string_view kTimestampLayoutInvalid = "account.timestamp.layout";
inline constexpr std::string_view kTimestampWholePartInvalid = "account.timestamp.whole_part";
inline constexpr std::string_view kTimestampFractionInvalid = "account.timestamp.fraction";
inline constexpr std::string_view kTimestampOverflow = "account.timestamp.overflow";
// An instant outside the years 1 to 9999, which the text form cannot hold.
inline constexpr std::string_view kTimestampYearRangeInvalid = "account.timestamp.year_range";

// Seconds since 1970-01-01T00:00:00Z (negative before it) and nanoseconds.
struct UtcInstant {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;  // 0..999'999'999
  bool operator==(const UtcInstant&) const = default;
  auto operator<=>(const UtcInstant&) const = default;
};

// 0001-01-01T00:00:00Z, the instant of an empty record field.
inline constexpr int64_t kYearOneUnixSeconds = -62135596800;

class ApiTimestamp {
 public:
  ApiTimestamp() = default;  // the zero instant of year 1, UTC
  // An instant shown in a zone `offset_minutes` east of UTC.
  static ApiTimestamp FromUnix(int64_t unix_seconds, int32_t nanos, int32_t offset_minutes = 0);

  // The instant in UTC; the zone is dropped.
  UtcInstant ToTime() const { return instant_; }
  int32_t OffsetMinutes() const { return offset_minutes_; }
  bool IsZero() const { return instant_ == UtcInstant{kYearOneUnixSeconds, 0}; }

  // JSON string of the UTC form. Never fails.
  std::string MarshalJSON() const;
  // Reads the raw JSON text of one value. null leaves the value as it
  // was; on failure the value is unchanged too.
  Status UnmarshalJSON(std::string_view raw);

  // The same for one value of a DOM made by ParseAnswerJson.
  Status UnmarshalValue(const Json& v);

  // The UTC text alone, without JSON quotes.
  std::string Format() const;

  // The record codec's hooks (base/record_codec.h): the UTC text, and a
  // value read as UnmarshalValue reads it.
  Json ToJson() const { return Json(Format()); }
  static Result<ApiTimestamp> FromJson(const Json& v);

  // Equal instants compare equal whatever zone they were given in.
  bool operator==(const ApiTimestamp& o) const { return instant_ == o.instant_; }

 private:
  UtcInstant instant_{kYearOneUnixSeconds, 0};
  int32_t offset_minutes_ = 0;
};

// The numeric branch of UnmarshalJSON: an optional sign, decimal digits,
// optionally a full stop and decimal digits. Returns seconds and
// nanoseconds with the nanoseconds always in 0..999'999'999.
Result<UtcInstant> ParseUnixSeconds(std::string_view text);

// Parses a date-time text with the three read layouts in turn: RFC 3339
// with a fraction, RFC 3339 without one, and "YYYY-MM-DDTHH:MM:SS" taken
// as UTC. The whole text must match; it is not trimmed.
Result<UtcInstant> ParseDateTimeText(std::string_view text);

}  // namespace tarvo
