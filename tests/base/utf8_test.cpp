/*
 * Checks decoding from either end of a string, counting, validation and encoding. They share one
 * rule: a byte that starts no valid sequence counts as a single replacement character of size one,
 * so a scan always moves forward.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::size_t runes;
  bool valid;
};

TEST(Utf8, RuneCountAndValidity) {
  // Invalid input counts per byte, not per broken sequence: E2 82 without its third byte is 2
  // runes, and with an "a" after it 3.
  const Case cases[] = {
      {"ascii", "abc", 3, true},
      {"two-byte", "\xC3\xA9", 1, true},
      {"four-byte", "\xF0\x9F\x98\x80", 1, true},
      {"encoded U+FFFD is valid", "\xEF\xBF\xBD", 1, true},
      {"lone 0xFF",
       "a\xFF"
       "b",
       3, false},
      {"stray continuation", "\x80\x80", 2, false},
      {"overlong slash", "\xC0\xAF", 2, false},
      {"overlong three-byte", "\xE0\x80\xAF", 3, false},
      {"surrogate", "\xED\xA0\x80", 3, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, false},
      {"truncated three-byte", "\xE2\x82", 2, false},
      {"truncated then ascii",
       "\xE2\x82"
       "a",
       3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuneCount(c.text), c.runes) << c.name;
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
  }
}

TEST(Utf8, InvalidByteReadsAsReplacementOfSizeOne) {
  DecodedRune r = DecodeRune(
      "\xE2\x82"
      "a");
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.rune, kReplacementChar);
  EXPECT_EQ(r.size, 1u);
}

TEST(Utf8, DecodeLastRune) {
  EXPECT_EQ(DecodeLastRune("a\xC2\xA0").rune, U'\u00A0');
  EXPECT_EQ(DecodeLastRune("a\xC2\xA0").size, 2u);
  DecodedRune bad = DecodeLastRune("a\xA0");
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.size, 1u);
  // A valid sequence followed by a stray continuation byte.
  EXPECT_EQ(DecodeLastRune("\xC2\xA0\x80").size, 1u);
}

TEST(Utf8, AppendRuneRoundTrips) {
  // The values cover every encoded length: one, two, three and four bytes, then the highest code
  // point.
  for (char32_t r : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendRune(s, r);
    DecodedRune d = DecodeRune(s);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  std::string s;
  // 0xD800 is a surrogate, which UTF-8 cannot encode, so U+FFFD is written in its place.
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarvo
