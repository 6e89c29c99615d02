/*
 * Checks the text form of Uuid, its split into two 64-bit halves, parsing, random creation and
 * JSON. Parsing drops hyphens wherever they stand, then wants exactly 32 characters, then hex
 * digits of either case. The text written back is lower case with hyphens in the usual places.
 */
#include "reference/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"

namespace tarvo {
namespace {

Uuid A0ToAF() {
  std::array<uint8_t, 16> b{};
  // Sixteen different bytes, each with a letter in its text, so swapped bytes and wrong letter
  // case both show.
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(0xA0 + i);
  return Uuid(b);
}

TEST(Uuid, TextAndHalves) {
  Uuid id = A0ToAF();
  EXPECT_EQ(id.String(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  EXPECT_EQ(id.MarshalText(), id.String());
  auto [hi, lo] = id.Parts();
  EXPECT_EQ(hi, 0xA0A1A2A3A4A5A6A7u);
  EXPECT_EQ(lo, 0xA8A9AAABACADAEAFu);
  EXPECT_EQ(UuidFromParts(hi, lo), id);
  EXPECT_EQ(UuidFromParts(1, 2).String(), "00000000-0000-0001-0000-000000000002");
  EXPECT_EQ(Uuid().String(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ParseForms) {
  struct Case {
    std::string text;
    std::string_view code;  // empty: parses to A0..AF
  };
  // Length is tested before digits: a leading space makes 33 characters and gives the length code,
  // while a space in place of a digit keeps 32 and gives the digit code. The two bytes C3 A9 count
  // as two characters, and that literal is split because \xA9 would otherwise swallow the hex
  // digits after it.
  const Case cases[] = {
      {"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", ""},
      {"A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF", ""},
      {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", ""},
      {"a0-a1a2a3a4a5a6a7a8a9aaabacadae--af", ""},
      {"--a0a1a2a3--a4a5-a6a7-a8a9-aaabacadaeaf-", ""},
      {" a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", kUuidLength},
      {"{a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf}", kUuidLength},
      {"urn:uuid:a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", kUuidLength},
      {"a0a1a2a3a4a5a6a7a8a9aaabacadaea", kUuidLength},    // 31 digits
      {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0", kUuidLength},  // 33 digits
      {"", kUuidLength},
      {"g0a1a2a3a4a5a6a7a8a9aaabacadaeaf", kUuidDigit},
      {"a0a1a2a3a4a5a6a7a8a9aaabacadaeag", kUuidDigit},
      {"a0a1a2a3a4a5a6a7 8a9aaabacadaeaf", kUuidDigit},
      {"a0a1a2a3a4a5a6a7\xC3\xA9"
       "a9aaabacadaeaf",
       kUuidDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = ParseUuid(c.text);
    if (c.code.empty()) {
      ASSERT_TRUE(id.has_value()) << id.error().message;
      EXPECT_EQ(*id, A0ToAF());
      EXPECT_EQ(id->String(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().code, c.code);
    }
  }
  auto zero = ParseUuid(std::string(32, '0'));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Uuid());
}

TEST(Uuid, UnmarshalKeepsValueOnFailure) {
  Uuid id = A0ToAF();
  // Seven characters remain without the hyphens, so the length code comes back although n is no
  // hex digit either.
  Status bad = id.UnmarshalText("not-an-id");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kUuidLength);
  EXPECT_EQ(id, A0ToAF());
  ASSERT_TRUE(id.UnmarshalText("00000000-0000-0000-0000-0000000000ff"));
  EXPECT_EQ(id, UuidFromParts(0, 0xFF));
}

TEST(Uuid, NewIsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text = NewUuid().String();
    ASSERT_EQ(text.size(), 36u);
    // Character 14 is the version digit. Character 19 carries the variant, whose top two bits are
    // 10, which leaves 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, JsonIsTheTextForm) {
  Json j = {{"accountId", A0ToAF()}};
  EXPECT_EQ(DumpJson(j), R"({"accountId":"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf"})");
}

}  // namespace
}  // namespace tarvo
