// Package identifiers, entry paths and export names.
#include "packages/identifier.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// A row feeds ExpectCodes, which hands the text to the rule under test and compares the outcome
// with the code. Both members are views, so they must refer to storage that outlives the loop, as
// string literals do.
struct CodeCase {
  std::string_view text;
  std::string_view code;  // empty: valid
};

// Each text passes, or fails with its code and a message that quotes it.
template <std::size_t N>
void ExpectCodes(const CodeCase (&cases)[N], Status (*rule)(std::string_view)) {
  for (const CodeCase& c : cases) {
    auto r = rule(c.text);
    if (c.code.empty()) {
      // gtest evaluates the streamed part only when the check fails, so r.error() is not touched
      // on a success.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().code, c.code) << c.text << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(std::string(c.text)), std::string::npos) << r.error().message;
  }
}

TEST(ValidateExtensionIdTest, AppliesTheRulesInOrder) {
  // Several texts break two rules, which pins the order. "ab" has no dot but reports its length;
  // "ab." ends in a separator but reports its segments; U+0130 is outside a-z but reports its
  // case. The row with a NUL passes an explicit size of 5, because a view built from the bare
  // literal would stop at "ab".
  const CodeCase cases[] = {
      {"a.b", ""},
      {"a-b_c.d", ""},
      {"example.agc", ""},
      {"example.cw-beacon", ""},
      {"example.shared-math", ""},
      {"x1.2y", ""},
      {"", kExtensionIdLength},
      {"ab", kExtensionIdLength},
      {"a.", kExtensionIdLength},
      {".a", kExtensionIdLength},
      {"abc", kExtensionIdSegment},
      {"agc", kExtensionIdSegment},
      {"ab.", kExtensionIdSegment},
      {"agc.", kExtensionIdSegment},
      {".ab", kExtensionIdSeparator},
      {".agc", kExtensionIdSeparator},
      {"ab..c", kExtensionIdSeparator},
      {"a.-b", kExtensionIdSeparator},
      {"Ab.c", kExtensionIdCase},
      {"Example.agc", kExtensionIdCase},
      {"ab.\xFF", kExtensionIdCase},          // invalid UTF-8 reads as U+FFFD
      {"\xC4\xB0x.ab", kExtensionIdCase},     // U+0130 lowers to "i"
      {"\xE2\x84\xAA.ab", kExtensionIdCase},  // KELVIN SIGN lowers to "k"
      {"\xC3\xA9.ab", kExtensionIdChar},      // already lower case, but not a-z
      {"a b.c", kExtensionIdChar},
      {"a/b.c", kExtensionIdChar},
      {"a@b.c", kExtensionIdChar},
      {"ab.c\n", kExtensionIdChar},
      {std::string_view("ab\0.c", 5), kExtensionIdChar},
  };
  ExpectCodes(cases, ValidateExtensionId);
}

TEST(ValidateEntryPathTest, AppliesTheRulesInOrder) {
  // "/" also lacks the suffix but reports the relative rule, and "lib/" also ends in an empty
  // segment but reports the suffix. A bare ".lua" passes: nothing need stand before the suffix.
  const CodeCase cases[] = {
      {"init.lua", ""},
      {"src/main.lua", ""},
      {".lua", ""},
      {"lib/.lua", ""},
      {"a/b/c.lua", ""},
      {"/init.lua", kEntryPathRelative},
      {"src\\main.lua", kEntryPathRelative},
      {"\\", kEntryPathRelative},
      {"/", kEntryPathRelative},
      {"", kEntryPathSuffix},
      {"init", kEntryPathSuffix},
      {"init.LUA", kEntryPathSuffix},
      {"lib/", kEntryPathSuffix},
      {"lua", kEntryPathSuffix},
      {"./init.lua", kEntryPathSegment},
      {"../init.lua", kEntryPathSegment},
      {"src/../init.lua", kEntryPathSegment},
      {"src//main.lua", kEntryPathSegment},
  };
  ExpectCodes(cases, ValidateEntryPath);
}

TEST(IsValidExportNameTest, AcceptsDottedAsciiNames) {
  const std::string_view valid[] = {"level", "dsp.filters", "Utils_2", "_private", "gain-stage",
                                    "a.b",   "A.B",         "a.b-1",   "_._"};
  for (std::string_view name : valid) EXPECT_TRUE(IsValidExportName(name)) << name;
  // Each segment is judged alone: "a.1b" fails because its second segment begins with a digit,
  // while "a.b-1" passes because digits and hyphens may follow the first character.
  const std::string_view invalid[] = {"",    "2fast",    "-x",   "a..b", ".a",  "a.",
                                      "a b", "\xC3\xA9", "a.1b", "a.-b", "a/b", "."};
  for (std::string_view name : invalid) EXPECT_FALSE(IsValidExportName(name)) << name;
}

}  // namespace
}  // namespace tarvo
