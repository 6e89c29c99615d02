#include "base/text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Text, WhiteSpaceSetHasExactly25CodePoints) {
  int count = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) count += IsWhiteSpace(r);
  EXPECT_EQ(count, 25);
  EXPECT_FALSE(IsWhiteSpace(0x200B));  // zero width space is not White_Space
  EXPECT_FALSE(IsWhiteSpace(0xFEFF));
  EXPECT_FALSE(IsWhiteSpace(0x180E));
}

TEST(Text, Trim) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Alpha  ", "Alpha"},
      {"Alpha Bravo", "Alpha Bravo"},
      {"\t\n\v\f\r", ""},
      {"\xC2\xA0x\xC2\xA0", "x"},          // U+00A0
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},  // U+3000, U+202F
      {"\xC2\x85x", "x"},                  // U+0085
      {"\xFF x \xFF", "\xFF x \xFF"},      // invalid bytes stop trimming
      {" \x7F ", "\x7F"},                  // U+007F is not white space
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(Text, LowerSimpleIsUnicodeNotAscii) {
  EXPECT_EQ(LowerSimple("ABC"), "abc");
  EXPECT_EQ(LowerSimple("\xC4\xB0"), "i");      // U+0130 -> i (simple mapping)
  EXPECT_EQ(LowerSimple("\xE2\x84\xAA"), "k");  // KELVIN SIGN -> k
  EXPECT_EQ(LowerSimple("\xC3\x84"
                        "X"),
            "\xC3\xA4"
            "x");                                  // Ä -> ä
  EXPECT_EQ(LowerSimple("\xCE\xA3"), "\xCF\x83");  // Σ -> σ, never final sigma
  EXPECT_EQ(LowerSimple("A\xFF"), "a\xFF");
  EXPECT_EQ(LowerSimple("A\xFF", InvalidBytes::Replace), "a\xEF\xBF\xBD");
}

TEST(Text, ControlChars) {
  EXPECT_TRUE(HasControlChar("a\nb"));
  EXPECT_TRUE(HasControlChar("a\x7F"));
  EXPECT_TRUE(HasControlChar("a\xC2\x85"));
  EXPECT_FALSE(HasControlChar("a\xC2\xA0\xFF"));
}

}  // namespace
}  // namespace tarvo
