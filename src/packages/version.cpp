// Version parsing, ordering and constraints.
#include "packages/version.h"

#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace tarvo {

namespace {

// Turns version and constraint text into numbers that can be ordered and tested. ParseVersion cuts
// the text apart and hands each number to ParsePart; ParseVersionRange strips the operator, has
// the rest parsed the same way, and stores the result as bounds or as one exact version. Accepts
// then decides through Compare, on which both the bounds and the exact match rest. Malformed text
// comes back as an error result.
constexpr int64_t kMaxPart = std::numeric_limits<int64_t>::max();

// Reads one of the three numeric parts; `text` is the whole version, for
// the messages.
Result<int64_t> ParsePart(std::string_view part, std::string_view what, std::string_view text) {
  if (part.empty()) return Fail(kVersionPartEmpty, fmt::format("version \"{}\": {} is empty", text, what));
  for (const char c : part)
    if (c < '0' || c > '9')
      return Fail(kVersionPartDigit, fmt::format("version \"{}\": {} must be decimal digits", text, what));
  if (part.size() > 1 && part.front() == '0')
    return Fail(kVersionLeadingZero, fmt::format("version \"{}\": {} has a leading zero", text, what));
  int64_t value = 0;
  for (const char c : part) {
    const int digit = c - '0';
    // Tests before multiplying, because signed overflow is undefined. With value
    // 922337203685477580, a next digit 7 gives the limit 922337203685477580 and passes, ending
    // exactly at kMaxPart; digit 8 gives 922337203685477579 and fails.
    if (value > (kMaxPart - digit) / 10)
      return Fail(kVersionOutOfRange, fmt::format("version \"{}\": {} is larger than {}", text, what, kMaxPart));
    value = value * 10 + digit;
  }
  return value;
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<SemanticVersion> ParseVersion(std::string_view text) {
  // The build part goes first, so a dash inside it is not taken for a prerelease: "1.0.0+a-b" has
  // none. Without a "+", find returns npos and substr keeps everything.
  std::string_view core = text.substr(0, text.find('+'));
  SemanticVersion v;
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    if (dash + 1 == core.size())
      return Fail(kVersionPrereleaseEmpty, fmt::format("version \"{}\": the prerelease after \"-\" is empty", text));
    v.Prerelease = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  std::string_view parts[3];
  std::size_t count = 0;  // no limit on the number of dots
  for (std::size_t start = 0;;) {
    const std::size_t dot = core.find('.', start);
    if (count < 3) parts[count] = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3)
    return Fail(kVersionPartCount, fmt::format("version \"{}\" must have three numbers, as in 1.2.3", text));
  int64_t* fields[3] = {&v.Major, &v.Minor, &v.Patch};
  static constexpr std::string_view kNames[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto n = ParsePart(parts[i], kNames[i], text);
    if (!n) return Fail(std::move(n).error());
    *fields[i] = *n;
  }
  return v;
}

int SemanticVersion::Compare(const SemanticVersion& other) const {
  if (int c = Sign(Major, other.Major)) return c;
  if (int c = Sign(Minor, other.Minor)) return c;
  if (int c = Sign(Patch, other.Patch)) return c;
  if (Prerelease == other.Prerelease) return 0;
  if (Prerelease.empty()) return 1;
  if (other.Prerelease.empty()) return -1;
  // Both are non-empty and different here, so c is never 0; compare may return any magnitude,
  // hence the reduction to -1 or 1.
  const int c = Prerelease.compare(other.Prerelease);
  return c < 0 ? -1 : 1;
}

namespace {

// The version after an operator, trimmed, without its prerelease.
Result<SemanticVersion> ParseBound(std::string_view rest) {
  auto v = ParseVersion(TrimSpace(rest));
  if (!v) return v;
  // ">=1.0.0-rc.1" thus starts at 1.0.0 and refuses 1.0.0-rc.2.
  v->Prerelease.clear();
  return v;
}

std::unexpected<Error> FailRaise(std::string_view text, std::string_view what) {
  return Fail(kVersionOutOfRange, fmt::format("version range \"{}\": the {} number is too large to raise", text, what));
}

}  // namespace

Result<VersionRange> ParseVersionRange(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  VersionRange r;
  r.Text = std::string(text);
  if (t.empty() || t == "*") return r;
  if (t.starts_with('^')) {
    auto v = ParseBound(t.substr(1));
    if (!v) return Fail(std::move(v).error());
    // Raises the leftmost non-zero number while the others in Upper stay 0: "^1.4.2" ends before
    // 2.0.0, "^0.3.1" before 0.4.0 and "^0.0.5" before 0.0.6.
    if (v->Major != 0) {
      if (v->Major == kMaxPart) return FailRaise(text, "major");
      r.Upper.Major = v->Major + 1;
    } else if (v->Minor != 0) {
      if (v->Minor == kMaxPart) return FailRaise(text, "minor");
      r.Upper.Minor = v->Minor + 1;
    } else {
      if (v->Patch == kMaxPart) return FailRaise(text, "patch");
      r.Upper.Patch = v->Patch + 1;
    }
    r.Lower = std::move(*v);
    r.HasUpper = true;
  } else if (t.starts_with('~')) {
    auto v = ParseBound(t.substr(1));
    if (!v) return Fail(std::move(v).error());
    // Always raises the minor number, so "~0.0.5" reaches up to 0.1.0, where "^0.0.5" stops at
    // 0.0.6.
    if (v->Minor == kMaxPart) return FailRaise(text, "minor");
    r.Upper.Major = v->Major;
    r.Upper.Minor = v->Minor + 1;
    r.Lower = std::move(*v);
    r.HasUpper = true;
  } else if (t.starts_with(">=")) {
    auto v = ParseBound(t.substr(2));
    if (!v) return Fail(std::move(v).error());
    r.Lower = std::move(*v);
  } else {
    // ParseVersion rather than ParseBound: an exact constraint keeps its prerelease.
    auto v = ParseVersion(t);
    if (!v) return Fail(std::move(v).error());
    r.Exact = std::move(*v);
    r.IsExact = true;
  }
  return r;
}

bool VersionRange::Accepts(const SemanticVersion& version) const {
  if (IsExact) return version.Compare(Exact) == 0;
  // ">=0.0.0" and blank text leave the same bounds as "*", so only Text tells them apart; those go
  // on to the Lower test, which 0.0.0-rc.1 fails.
  if (!HasUpper && Lower == SemanticVersion{} && Text == "*") return true;
  if (version.Compare(Lower) < 0) return false;
  if (!HasUpper) return true;
  return version.Compare(Upper) < 0;
}

}  // namespace tarvo
