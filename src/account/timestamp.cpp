// Time-stamp text forms and the numeric reading of epoch seconds.
#include "account/timestamp.h"

#include "account/json_read.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace tarvo {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Years 1..9999, the range of the four-digit year of the text form.
constexpr int64_t kLastUnixSecond = 253402300799;  // 9999-12-31T23:59:59Z

// A cursor over a date-time text; each reader consumes exactly what it
// matches or reports failure.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Digits(std::size_t n, unsigned& out) {
    if (s_.size() - pos_ < n) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + unsigned(c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  bool Literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Done() const { return pos_ == s_.size(); }
  // One to nine fraction digits after the full stop, as nanoseconds.
  bool Fraction(int32_t& nanos) {
    std::size_t n = 0;
    int32_t v = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (n == 9) return false;
      v = v * 10 + (s_[pos_] - '0');
      ++n;
      ++pos_;
    }
    if (n == 0) return false;
    for (std::size_t i = n; i < 9; ++i) v *= 10;
    nanos = v;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

enum class Fraction { Required, None };
enum class Zone { Required, None };

// "YYYY-MM-DDTHH:MM:SS" followed by the parts the layout names.
bool ParseLayout(std::string_view text, Fraction fraction, Zone zone, UtcInstant& out) {
  Scanner sc(text);
  unsigned year, month, day, hour, minute, second;
  if (!sc.Digits(4, year) || !sc.Literal('-') || !sc.Digits(2, month) || !sc.Literal('-') || !sc.Digits(2, day) ||
      !sc.Literal('T') || !sc.Digits(2, hour) || !sc.Literal(':') || !sc.Digits(2, minute) || !sc.Literal(':') ||
      !sc.Digits(2, second)) {
    return false;
  }
  int32_t nanos = 0;
  if (fraction == Fraction::Required && !(sc.Literal('.') && sc.Fraction(nanos))) return false;
  int64_t offset_seconds = 0;
  if (zone == Zone::Required) {
    if (sc.Literal('Z')) {
      offset_seconds = 0;
    } else {
      int sign = sc.Literal('+') ? 1 : (sc.Literal('-') ? -1 : 0);
      unsigned oh, om;
      if (sign == 0 || !sc.Digits(2, oh) || !sc.Literal(':') || !sc.Digits(2, om) || oh > 23 || om > 59) {
        return false;
      }
      offset_seconds = sign * int64_t(oh * 3600 + om * 60);
    }
  }
  if (!sc.Done()) return false;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  out = UtcInstant{secs - offset_seconds, nanos};
  return true;
}

// Error texts quote the offending text, shortened so that a huge answer
// value cannot make a huge message.
std::string Quote(std::string_view text) {
  constexpr std::size_t kMax = 64;
  if (text.size() <= kMax) return fmt::format("\"{}\"", text);
  return fmt::format("\"{}...\"", text.substr(0, kMax));
}

std::string_view TrimJsonSpace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

Status CheckYearRange(UtcInstant t, std::string_view text) {
  if (t.unix_seconds < kYearOneUnixSeconds || t.unix_seconds > kLastUnixSecond) {
    return Fail(kTimestampYearRangeInvalid, "time stamp lies outside the years 1 to 9999: " + Quote(text));
  }
  return {};
}

// Epoch seconds, refused outside the years of the text form.
Result<UtcInstant> ParseUnixSecondsInRange(std::string_view text) {
  auto r = ParseUnixSeconds(text);
  if (!r) return r;
  if (auto range = CheckYearRange(*r, text); !range) return Fail(std::move(range.error()));
  return r;
}

}  // namespace

ApiTimestamp ApiTimestamp::FromUnix(int64_t unix_seconds, int32_t nanos, int32_t offset_minutes) {
  ApiTimestamp t;
  t.instant_ = UtcInstant{unix_seconds, nanos};
  t.offset_minutes_ = offset_minutes;
  return t;
}

std::string ApiTimestamp::Format() const {
  const int64_t days = FloorDiv(instant_.unix_seconds, 86400);
  const int64_t rest = instant_.unix_seconds - days * 86400;
  const Civil c = CivilFromDays(days);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}Z", c.year, c.month, c.day, rest / 3600,
                     rest / 60 % 60, rest % 60, instant_.nanos);
}

std::string ApiTimestamp::MarshalJSON() const { return fmt::format("\"{}\"", Format()); }

Status ApiTimestamp::UnmarshalJSON(std::string_view raw) {
  std::string_view text = TrimJsonSpace(raw);
  if (text == "null") return {};
  UtcInstant parsed;
  if (!text.empty() && text.front() == '"') {
    auto decoded = ParseJson(text);
    if (!decoded || !decoded->is_string()) {
      return Fail(kJsonSyntax, "time stamp is not a valid JSON string" +
                                   (decoded ? std::string() : " (" + decoded.error().message + ")"));
    }
    auto r = ParseDateTimeText(decoded->get_ref<const std::string&>());
    if (!r) return Fail(std::move(r.error()));
    parsed = *r;
  } else {
    auto r = ParseUnixSecondsInRange(text);
    if (!r) return Fail(std::move(r.error()));
    parsed = *r;
  }
  instant_ = parsed;
  offset_minutes_ = 0;
  return {};
}

Result<ApiTimestamp> ApiTimestamp::FromJson(const Json& v) {
  ApiTimestamp t;
  if (auto s = t.UnmarshalValue(v); !s) return Fail(std::move(s.error()));
  return t;
}

Status ApiTimestamp::UnmarshalValue(const Json& v) {
  if (v.is_null()) return {};
  Result<UtcInstant> r =
      v.is_string() ? ParseDateTimeText(v.get_ref<const std::string&>()) : ParseUnixSecondsInRange(ScalarJsonText(v));
  if (!r) return Fail(std::move(r.error()));
  instant_ = *r;
  offset_minutes_ = 0;
  return {};
}

Result<UtcInstant> ParseDateTimeText(std::string_view text) {
  UtcInstant t;
  if (ParseLayout(text, Fraction::Required, Zone::Required, t) ||
      ParseLayout(text, Fraction::None, Zone::Required, t) || ParseLayout(text, Fraction::None, Zone::None, t)) {
    if (auto range = CheckYearRange(t, text); !range) return Fail(std::move(range.error()));
    return t;
  }
  return Fail(kTimestampLayoutInvalid, "time stamp matches no date-time layout: " + Quote(text));
}

Result<UtcInstant> ParseUnixSeconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  std::string_view whole = text, fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  if (whole.empty()) whole = "0";
  for (char c : whole) {
    if (c < '0' || c > '9') return Fail(kTimestampWholePartInvalid, "seconds are not a decimal number: " + Quote(text));
  }
  // Every fraction character is checked, also past the ninth: "1.5e3"
  // written with an exponent must not read as 1.5 seconds.
  for (char c : fraction) {
    if (c < '0' || c > '9') {
      return Fail(kTimestampFractionInvalid, "fraction of the seconds is not decimal digits: " + Quote(text));
    }
  }
  uint64_t seconds = 0;
  for (char c : whole) {
    const uint64_t digit = uint64_t(c - '0');
    if (seconds > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10) {
      return Fail(kTimestampOverflow, "seconds exceed the largest 64-bit count: " + Quote(text));
    }
    seconds = seconds * 10 + digit;
  }
  int32_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  auto s = static_cast<int64_t>(seconds);
  if (negative) {
    if (nanos != 0) {
      s = -s - 1;
      nanos = 1'000'000'000 - nanos;
    } else {
      s = -s;
    }
  }
  return UtcInstant{s, nanos};
}

}  // namespace tarvo
