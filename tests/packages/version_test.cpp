// Versions, their order and version constraints.
#include "packages/version.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

SemanticVersion V(std::string_view text) {
  auto v = ParseVersion(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v.value_or(SemanticVersion{});
}

TEST(ParseVersionTest, ReadsValidVersions) {
  struct Case {
    std::string_view text;
    SemanticVersion want;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, ""}},
      {"0.0.0", {0, 0, 0, ""}},
      {"1.0.3", {1, 0, 3, ""}},
      {"1.2.3-rc.1+build.5", {1, 2, 3, "rc.1"}},
      {"1.2.3-rc-1", {1, 2, 3, "rc-1"}},
      {"1.2.3+build-7", {1, 2, 3, ""}},
      {"1.2.3+", {1, 2, 3, ""}},
      {"1.2.3+01.x..y", {1, 2, 3, ""}},  // build metadata is not examined
      {"1.2.3- odd prerelease!", {1, 2, 3, " odd prerelease!"}},
      {"9223372036854775807.0.0", {INT64_MAX, 0, 0, ""}},
  };
  for (const Case& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(ParseVersionTest, RefusesInOrderQuotingTheWholeText) {
  struct Case {
    std::string_view text;
    std::string_view code;
  };
  const Case cases[] = {
      {"1.2.3-", kVersionPrereleaseEmpty},
      {"1.2.3-+build", kVersionPrereleaseEmpty},
      {"1.2-", kVersionPrereleaseEmpty},  // the prerelease is tested before the parts
      {"1.2", kVersionPartCount},
      {"1.2.3.4", kVersionPartCount},
      {"", kVersionPartCount},
      {"-1.2.3", kVersionPartCount},
      {"1..3", kVersionPartEmpty},
      {"1.2.", kVersionPartEmpty},
      {"v1.2.3", kVersionPartDigit},
      {" 1.2.3", kVersionPartDigit},
      {"1.2.3 ", kVersionPartDigit},
      {"+1.2.3", kVersionPartCount},  // all of it is build metadata
      {"1.x.3", kVersionPartDigit},
      {"1.\xD9\xA3.3", kVersionPartDigit},  // ARABIC-INDIC DIGIT THREE
      {"01.2.3", kVersionLeadingZero},
      {"1.2.03", kVersionLeadingZero},
      {"01.x.3", kVersionLeadingZero},  // major is finished before minor is looked at
      {"1.x.03", kVersionPartDigit},
      {"9223372036854775808.0.0", kVersionOutOfRange},
      {"1.99999999999999999999999.0", kVersionOutOfRange},
      {"1.2.18446744073709551617", kVersionOutOfRange},
  };
  for (const Case& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().code, c.code) << c.text << ": " << v.error().message;
    EXPECT_NE(v.error().message.find(std::string(c.text)), std::string::npos) << v.error().message;
  }
}

TEST(CompareVersionTest, SortsInThisSystemsOrder) {
  // Prereleases compare as byte strings: rc.10 before rc.9, alpha before
  // alpha.1; a release after all of its prereleases.
  const std::vector<std::string_view> ordered = {
      "0.0.0-a",     "0.0.0",      "0.0.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-beta", "1.0.0-rc.1",
      "1.0.0-rc.10", "1.0.0-rc.9", "1.0.0", "1.2.3",       "1.10.0",        "2.0.0",      "10.0.0",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(V(ordered[i]).Compare(V(ordered[j])), want) << ordered[i] << " vs " << ordered[j];
    }
  }
  EXPECT_EQ(V("1.2.3+a").Compare(V("1.2.3+b")), 0);
  // Bytes above 0x7F sort after ASCII.
  EXPECT_EQ(V("1.0.0-\xC3\xA9").Compare(V("1.0.0-z")), 1);
}

struct RangeCase {
  std::string_view range;
  std::string_view version;
  bool accepted;
};

TEST(VersionRangeTest, AcceptsWhatEachFormAllows) {
  const RangeCase cases[] = {
      {"^1.2.3", "1.2.3", true},
      {"^1.2.3", "1.9.9", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},
      {"^1.0.0", "2.0.0-alpha", true},
      {"^1.0.0", "1.0.0-rc", false},
      {"^1.2.3-beta", "1.2.3-beta", false},
      {"^1.2.3-beta", "1.2.3", true},
      {"^0.2.3", "0.2.3", true},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4-rc", true},
      {"^0.0.3", "0.0.3-rc", false},
      {"^0.0.3", "0.0.4", false},
      {"^0.0.0", "0.0.0", true},
      {"^0.0.0", "0.0.1-a", true},
      {"^0.0.0", "0.0.1", false},
      {"~1.2.3", "1.2.3", true},
      {"~1.2.3", "1.2.99", true},
      {"~1.2.3", "1.3.0", false},
      {"~0.0.5", "0.0.5", true},
      {"~0.0.5", "0.0.99", true},
      {"~0.0.5", "0.1.0", false},
      {">=1.2.3", "1.2.3", true},
      {">=1.2.3", "99.0.0", true},
      {">=1.2.3", "1.2.2", false},
      {">=  1.2.3", "1.2.3", true},
      {"  ^ 1.2.3\t", "1.5.0", true},
      {"  ^ 1.2.3\t", "2.0.0", false},
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "1.2.3-rc", false},
      {"1.2.3", "1.2.4", false},
      {"1.2.3-rc.1", "1.2.3-rc.1", true},
      {"1.2.3-rc.1", "1.2.3", false},
      {" 1.2.3 ", "1.2.3", true},
      {"*", "0.0.0-a", true},
      {"*", "5.0.0", true},
      {"", "0.0.0-a", false},
      {"", "0.0.0", true},
      {"", "5.0.0-rc", true},
      {" * ", "0.0.0-a", false},
      {" * ", "3.1.4", true},
      {"\u3000", "0.0.0-a", false},
  };
  for (const RangeCase& c : cases) {
    auto r = ParseVersionRange(c.range);
    ASSERT_TRUE(r.has_value()) << "'" << c.range << "': " << r.error().message;
    EXPECT_EQ(r->Accepts(V(c.version)), c.accepted) << "'" << c.range << "' " << c.version;
  }
}

TEST(VersionRangeTest, KeepsTextAndSetsBounds) {
  auto r = ParseVersionRange("  ^ 1.2.3-beta+x ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Text, "  ^ 1.2.3-beta+x ");
  EXPECT_EQ(r->Lower, (SemanticVersion{1, 2, 3, ""}));
  EXPECT_EQ(r->Upper, (SemanticVersion{2, 0, 0, ""}));
  EXPECT_TRUE(r->HasUpper);
  EXPECT_FALSE(r->IsExact);

  auto tilde = ParseVersionRange("~3.4.5");
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(tilde->Upper, (SemanticVersion{3, 5, 0, ""}));

  auto exact = ParseVersionRange("1.2.3-rc");
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(exact->IsExact);
  EXPECT_EQ(exact->Exact, (SemanticVersion{1, 2, 3, "rc"}));
  EXPECT_FALSE(exact->HasUpper);
}

TEST(VersionRangeTest, RefusesOtherFormsWithTheVersionError) {
  struct Case {
    std::string_view range;
    std::string_view code;
    std::string_view quoted;  // the version text the error names
  };
  const Case cases[] = {
      {"^", kVersionPartCount, ""},
      {"~ ", kVersionPartCount, ""},
      {">=", kVersionPartCount, ""},
      {"^1.2", kVersionPartCount, "1.2"},
      {"=1.2.3", kVersionPartDigit, "=1.2.3"},
      {">1.2.3", kVersionPartDigit, ">1.2.3"},
      {"<1.2.3", kVersionPartDigit, "<1.2.3"},
      {"<=1.2.3", kVersionPartDigit, "<=1.2.3"},
      {"1.x.0", kVersionPartDigit, "1.x.0"},
      {"1.*.0", kVersionPartDigit, "1.*.0"},
      {">=1.0.0 <2.0.0", kVersionPartCount, "\"1.0.0 <2.0.0\""},
      {"1.0.0 - 2.0.0", kVersionPartDigit, "\"1.0.0 - 2.0.0\""},
      {" ^ 01.0.0 ", kVersionLeadingZero, "\"01.0.0\""},
  };
  for (const Case& c : cases) {
    auto r = ParseVersionRange(c.range);
    ASSERT_FALSE(r.has_value()) << c.range;
    EXPECT_EQ(r.error().code, c.code) << c.range << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(std::string(c.quoted)), std::string::npos) << r.error().message;
  }
}

TEST(VersionRangeTest, RefusesBoundsBeyondTheLargestNumber) {
  const std::string_view cases[] = {
      "^9223372036854775807.0.0",
      "^0.9223372036854775807.0",
      "^0.0.9223372036854775807",
      "~5.9223372036854775807.0",
  };
  for (std::string_view c : cases) {
    auto r = ParseVersionRange(c);
    ASSERT_FALSE(r.has_value()) << c;
    EXPECT_EQ(r.error().code, kVersionOutOfRange) << c;
    EXPECT_NE(r.error().message.find(std::string(c)), std::string::npos) << r.error().message;
  }
  // Only the part that is raised matters.
  EXPECT_TRUE(ParseVersionRange("^1.9223372036854775807.9223372036854775807").has_value());
  EXPECT_TRUE(ParseVersionRange("~9223372036854775807.0.9223372036854775807").has_value());
  EXPECT_TRUE(ParseVersionRange(">=9223372036854775807.9223372036854775807.9223372036854775807").has_value());
}

}  // namespace
}  // namespace tarvo
