#include "reference/display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace tarvo {
namespace {

std::string Repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(DisplayName, Table) {
  struct Case {
    std::string in;
    std::string_view code;  // empty: accepted
    std::string out;
  };
  const std::string two_byte = "\xC3\xA9";           // é
  const std::string four_byte = "\xF0\x9F\x93\xBB";  // radio emoji
  const Case cases[] = {
      {"  Alpha  ", "", "Alpha"},
      {"Alpha Bravo", "", "Alpha Bravo"},
      {"\xC2\xA0"
       "Alpha\xC2\xA0"
       "Bravo\xE2\x80\x83",
       "",
       "Alpha\xC2\xA0"
       "Bravo"},
      {"\t\nAlpha\r\n", "", "Alpha"},
      {"\xC2\x85"
       "Alpha",
       "", "Alpha"},  // U+0085 at an end is white space
      {"", kDisplayNameEmpty, ""},
      {"    ", kDisplayNameEmpty, ""},
      {"\t\n\t\n", kDisplayNameEmpty, ""},
      {"\xE3\x80\x80\xE2\x80\xA8", kDisplayNameEmpty, ""},
      {Repeat(two_byte, 64), "", Repeat(two_byte, 64)},
      {Repeat(two_byte, 65), kDisplayNameTooLong, ""},
      {Repeat("a", 65), kDisplayNameTooLong, ""},
      {Repeat(four_byte, 64), "", Repeat(four_byte, 64)},  // 256 bytes pass
      {" " + Repeat("a", 64) + " ", "", Repeat("a", 64)},  // trimmed before counting
      {Repeat("a", 35) + "\t" + Repeat("a", 34), kDisplayNameTooLong, ""},
      {Repeat("\xFF", 65), kDisplayNameTooLong, ""},  // an invalid byte counts as one
      {"Al\tpha", kDisplayNameControl, ""},
      {"Al\npha", kDisplayNameControl, ""},
      {"Al\x7Fpha", kDisplayNameControl, ""},
      {"Al\xC2\x85pha", kDisplayNameControl, ""},
      {"Al\xC2\x9Fpha", kDisplayNameControl, ""},
      {"Alpha\x7F", kDisplayNameControl, ""},  // not white space, so not trimmed
      {std::string("Al\0pha", 6), kDisplayNameControl, ""},
      {"Al\xFFpha", "", "Al\xFFpha"},  // kept, counts as one code point
      {"\xFF"
       "Alpha ",
       "",
       "\xFF"
       "Alpha"},
      {" Alpha \xFF", "", "Alpha \xFF"},  // an invalid byte stops the trimming
      {"\xA0"
       "Alpha\xA0",
       "",
       "\xA0"
       "Alpha\xA0"},  // a lone tail byte of U+00A0 is not white space
      {"Alpha\xC2", "", "Alpha\xC2"},
      {"Al\xE2\x80\x8Bpha\xEF\xBB\xBF", "", "Al\xE2\x80\x8Bpha\xEF\xBB\xBF"},  // U+200B, U+FEFF
      {"\xEE\x80\x80\xEF\xBF\xBD", "", "\xEE\x80\x80\xEF\xBF\xBD"},            // private use, U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto name = ValidateDisplayName(c.in);
    if (c.code.empty()) {
      ASSERT_TRUE(name.has_value()) << name.error().message;
      EXPECT_EQ(*name, c.out);
    } else {
      ASSERT_FALSE(name.has_value());
      EXPECT_EQ(name.error().code, c.code);
    }
  }
}

// A kept invalid byte must never break a JSON writer downstream.
TEST(DisplayName, KeptInvalidByteIsSafeInJson) {
  auto name = ValidateDisplayName("Al\xFFpha");
  ASSERT_TRUE(name);
  Json j = {{"callsign", *name}};
  EXPECT_EQ(DumpJson(j), "{\"callsign\":\"Al\xEF\xBF\xBDpha\"}");
}

}  // namespace
}  // namespace tarvo
