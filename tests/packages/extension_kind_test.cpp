// Package kinds: manifest tokens and display names.
#include "packages/extension_kind.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Letter case is dropped and an underscore counts as a hyphen, so "AUDIO_ADDON" is looked up as
// "audio-addon". "tool" and "audio-add-on" are second spellings of ACTION and AUDIO_ADDON.
TEST(ExtensionKindTest, ReadsTokensAfterNormalising) {
  struct Case {
    std::string_view token;
    // Refers to the class's own constant; ExtensionKind is a class built from text, not an enum.
    const ExtensionKind& want;
  };
  const Case cases[] = {
      {"theme", ExtensionKind::THEME},
      {"THEME", ExtensionKind::THEME},
      {"Theme", ExtensionKind::THEME},
      {"library", ExtensionKind::LIBRARY},
      {"tool", ExtensionKind::ACTION},
      {"TOOL", ExtensionKind::ACTION},
      {"Action", ExtensionKind::ACTION},
      {"aCtIoN", ExtensionKind::ACTION},
      {"audio-addon", ExtensionKind::AUDIO_ADDON},
      {"audio_addon", ExtensionKind::AUDIO_ADDON},
      {"AUDIO_ADDON", ExtensionKind::AUDIO_ADDON},
      {"Audio_AddOn", ExtensionKind::AUDIO_ADDON},
      {"audio-add-on", ExtensionKind::AUDIO_ADDON},
      {"modulation", ExtensionKind::MODULATION},
      {"MODULATION", ExtensionKind::MODULATION},
      // The Unicode simple mapping, not ASCII folding: U+0130 lowers to "i".
      {"L\u0130BRARY", ExtensionKind::LIBRARY},
      {"ACT\u0130ON", ExtensionKind::ACTION},
  };
  for (const Case& c : cases) {
    auto kind = ParseExtensionKind(c.token);
    ASSERT_TRUE(kind.has_value()) << c.token;
    EXPECT_EQ(*kind, c.want) << c.token;
  }
}

// Blanks are not trimmed and repeated hyphens are not merged. "preset" is refused although PRESET
// is a known kind, because a manifest may not declare it.
TEST(ExtensionKindTest, RefusesOtherTokensQuotingThemAsGiven) {
  const std::string_view cases[] = {
      "preset",
      "PRESET",
      "",
      "audio addon",
      " theme",
      "theme ",
      "themes",
      "audio--addon",
      "\xEF\xBB\xBFtheme",  // a byte order mark is not part of any token
  };
  for (std::string_view token : cases) {
    auto kind = ParseExtensionKind(token);
    ASSERT_FALSE(kind.has_value()) << token;
    EXPECT_EQ(kind.error().code, kExtensionKindUnknown) << token;
    // The quotes are part of the search, so "PRESET" must come back in capitals, "theme " with its
    // blank, and the empty token as a bare pair of quotes.
    EXPECT_NE(kind.error().message.find(std::string("\"") + std::string(token) + "\""), std::string::npos)
        << kind.error().message;
  }
}

// Where a kind has several spellings, one is written: ACTION gives "action", never "tool", and
// AUDIO_ADDON gives the hyphenated form.
TEST(ExtensionKindTest, TokenOfEveryDeclarableKindReadsBack) {
  struct Case {
    const ExtensionKind& kind;
    std::string_view token;
  };
  const Case cases[] = {
      {ExtensionKind::MODULATION, "modulation"}, {ExtensionKind::AUDIO_ADDON, "audio-addon"},
      {ExtensionKind::LIBRARY, "library"},       {ExtensionKind::THEME, "theme"},
      {ExtensionKind::ACTION, "action"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionKindToken(c.kind), c.token);
    auto back = ParseExtensionKind(ExtensionKindToken(c.kind));
    ASSERT_TRUE(back.has_value()) << c.token;
    EXPECT_EQ(*back, c.kind);
  }
}

// A value without a manifest token gives its own text in lower case, with underscores kept:
// SOME_KIND becomes "some_kind". Such a token need not read back, as PRESET shows.
TEST(ExtensionKindTest, TokenOfOtherValuesIsPlainLowerCase) {
  EXPECT_EQ(ExtensionKindToken(ExtensionKind::PRESET), "preset");
  EXPECT_FALSE(ParseExtensionKind(ExtensionKindToken(ExtensionKind::PRESET)).has_value());
  EXPECT_EQ(ExtensionKindToken(ExtensionKind("SOME_KIND")), "some_kind");
  // Matching is exact: a lower-case spelling of a kind is an unknown value.
  EXPECT_EQ(ExtensionKindToken(ExtensionKind("audio_addon")), "audio_addon");
}

// Lookup goes by the exact upper-case text; anything else has an empty display name and is not
// known.
TEST(ExtensionKindTest, DisplayNamesAreTheKnownSet) {
  EXPECT_EQ(ExtensionKind::THEME.DisplayName(), "Theme");
  EXPECT_EQ(ExtensionKind::LIBRARY.DisplayName(), "Library");
  EXPECT_EQ(ExtensionKind::PRESET.DisplayName(), "Preset");
  EXPECT_EQ(ExtensionKind("theme").DisplayName(), "");
  EXPECT_EQ(ExtensionKind("").DisplayName(), "");
  EXPECT_FALSE(ExtensionKind("theme").IsKnown());

  const ExtensionKind all[] = {ExtensionKind::THEME,      ExtensionKind::LIBRARY,     ExtensionKind::PRESET,
                               ExtensionKind::MODULATION, ExtensionKind::AUDIO_ADDON, ExtensionKind::ACTION};
  // The size check makes the list complete: a kind added to the display names fails here until it
  // is added above too.
  ASSERT_EQ(ExtensionKindDisplayNames().size(), std::size(all));
  for (const ExtensionKind& k : all) {
    EXPECT_TRUE(k.IsKnown()) << k.Text();
    EXPECT_FALSE(k.DisplayName().empty()) << k.Text();
  }
}

}  // namespace
}  // namespace tarvo
