// Package versions and version constraints.
//
//   auto v = ParseVersion("1.4.2-rc.1+build.7");   // 1, 4, 2, "rc.1"
//   auto r = ParseVersionRange("^1.0.0");          // [1.0.0, 2.0.0)
//   bool ok = r && v && r->Accepts(*v);            // true
//
// The order is this system's own and differs from common semver on
// purpose: prereleases compare as plain byte strings (rc.10 sorts before
// rc.9), and a release sorts after all of its prereleases. Peers and
// stored packages rely on it; do not swap in a semver library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

struct SemanticVersion {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  std::string Prerelease;  // after the first "-", before any "+"; may be empty

  // -1, 0 or +1 as this version sorts before, equal to or after `other`.
  int Compare(const SemanticVersion& other) const;

  bool operator==(const SemanticVersion&) const = default;
};

inline constexpr std::string_view kVersionPrereleaseEmpty = "version.prerelease_empty";
inline constexpr std::string_view kVersionPartCount = "version.part_count";
inline constexpr std::string_view kVersionPartEmpty = "version.part_empty";
inline constexpr std::string_view kVersionPartDigit = "version.part_digit";
inline constexpr std::string_view kVersionLeadingZero = "version.leading_zero";
// A number above the signed 64-bit range, or a "^"/"~" bound that would
// have to be raised past it.
inline constexpr std::string_view kVersionOutOfRange = "version.out_of_range";

// Parses MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] exactly as given (no
// trimming). Build metadata is cut off unread. Each part must be ASCII
// digits without a leading zero and fit a signed 64-bit integer. The
// checks run in the order of the codes above, part by part, and every
// message quotes the whole text.
Result<SemanticVersion> ParseVersion(std::string_view text);

struct VersionRange {
  std::string Text;       // the constraint as passed, white space included
  SemanticVersion Lower;  // inclusive; the zero version when unset
  SemanticVersion Upper;  // exclusive; only when HasUpper
  bool HasUpper = false;
  SemanticVersion Exact;  // only when IsExact
  bool IsExact = false;

  // Whether `version` satisfies the range. Only the literal "*" accepts
  // prereleases of 0.0.0; an empty or blank constraint does not.
  bool Accepts(const SemanticVersion& version) const;

  bool operator==(const VersionRange&) const = default;
};

// Parses a constraint, trimmed of Unicode white space: "" or "*" (any),
// "^V", "~V", ">=V" or an exact version V (operators may be followed by
// white space). Bounds never carry a prerelease. Errors are those of
// ParseVersion on the text after the operator, trimmed; a "^" or "~" whose
// bound would overflow fails with kVersionOutOfRange.
Result<VersionRange> ParseVersionRange(std::string_view text);

}  // namespace tarvo
