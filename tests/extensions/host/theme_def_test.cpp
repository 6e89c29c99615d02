// Theme declarations and colour values.
#include "extensions/host/theme_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/declaration_errors.h"
#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using test::JsonOrCode;
using ::testing::HasSubstr;

TEST(CheckColorValue, NormalisesNamesAndHexForms) {
  struct Case {
    const char* value;
    const char* expected;  // the colour, or "" for a failure
  };
  // Spaces round the value are dropped, including U+00A0 and U+2003, and letter case is ignored.
  // One '#' is optional. Three digits are doubled, so ABC becomes #aabbcc, while six or eight are
  // kept as they are; four or five are refused. Inner spaces, a second '#' and digits outside
  // ASCII fail as well, and 'crimson' shows that only the known names are accepted.
  const Case cases[] = {
      {"Red", "#ff0000"},
      {" GREY ", "#808080"},
      {"gray", "#808080"},
      {" #ABC ", "#aabbcc"},
      {"abc", "#aabbcc"},
      {"12ab34", "#12ab34"},
      {"#12AB34CC", "#12ab34cc"},
      {"\u00A0#000000\u2003", "#000000"},
      {"#1234", ""},
      {"#12345", ""},
      {"#ggg", ""},
      {"", ""},
      {"#", ""},
      {"##abc", ""},
      {"#12 34 56", ""},
      {"crimson", ""},
      {"#\u0661\u0662\u0663", ""},
  };
  for (const Case& c : cases) {
    auto color = CheckColorValue(c.value, "accent");
    // An empty expectation can mark failure because an accepted colour has at least its '#'.
    if (*c.expected == '\0') {
      ASSERT_FALSE(color) << c.value;
      EXPECT_EQ(color.error().code, kDeclColor);
      // The second argument of CheckColorValue names the field, and the message must repeat it so
      // that the author of the theme can find the value.
      EXPECT_THAT(color.error().message, HasSubstr("'accent'"));
    } else {
      // Compares the whole result with the text, so a refused value also fails here instead of
      // being read.
      EXPECT_EQ(color, c.expected) << c.value;
    }
  }
}

TEST(ParseTheme, ReadsDeclarationsAndRefusesFaults) {
  struct Case {
    const char* declaration;
    const char* expected;  // JSON, or "error <code>"
  };
  // colors must be present but may be empty. Description and font family keep their outer spaces.
  // A font size loses its fraction before it is judged: 13.7 gives 13, and -0.5 becomes 0, which
  // like 0 itself leaves fontSize out, while -1 and NaN are errors. A plain string as font is the
  // family. A wrong key or type in colors or ui gives declaration.colors, a text that is no colour
  // gives declaration.color.
  const Case cases[] = {
      {"{name = 'Midnight', colors = {background = '#10161F'}}",
       R"({"colors":{"background":"#10161f"},"description":"","name":"Midnight"})"},
      {"{name = 'Empty', colors = {}}", R"({"colors":{},"description":"","name":"Empty"})"},
      {"{name = 'M', description = ' d ', colors = {accent = 'blue', surface_alt = 'fff'}, font = {family = ' Sans ', "
       "size = 13.7},"
       " ui = {['Table.gridColor'] = '#ABC', ['ToolTip.background'] = 'black'}}",
       R"({"colors":{"accent":"#0000ff","surface_alt":"#ffffff"},"description":" d ","fontFamily":" Sans ",)"
       R"("fontSize":13,"name":"M","ui":{"Table.gridColor":"#aabbcc","ToolTip.background":"#000000"}})"},
      {"{name = 'M', colors = {}, font = 'SansSerif'}",
       R"({"colors":{},"description":"","fontFamily":"SansSerif","name":"M"})"},
      {"{name = 'M', colors = {}, font = {size = 0}}", R"({"colors":{},"description":"","name":"M"})"},
      {"{name = 'M', colors = {}, font = {size = 12}}", R"({"colors":{},"description":"","fontSize":12,"name":"M"})"},
      {"{name = 'M', colors = {}, font = {size = -0.5}}", R"({"colors":{},"description":"","name":"M"})"},
      {"{name = 'M', colors = {}, ui = {}}", R"({"colors":{},"description":"","name":"M"})"},
      {"{name = 'M'}", "error declaration.colors"},
      {"{name = 'M', colors = 'dark'}", "error declaration.colors"},
      {"{name = 'M', colors = {Background = 'red'}}", "error declaration.colors"},
      {"{name = 'M', colors = {['surface-alt'] = 'red'}}", "error declaration.colors"},
      {"{name = 'M', colors = {'red'}}", "error declaration.colors"},
      {"{name = 'M', colors = {background = true}}", "error declaration.colors"},
      {"{name = 'M', colors = {[true] = 'red'}}", "error declaration.colors"},
      {"{name = 'M', colors = {background = '#1234'}}", "error declaration.color"},
      {"{name = 'M', colors = {}, font = true}", "error declaration.font"},
      {"{name = 'M', colors = {}, font = {size = -1}}", "error declaration.font"},
      {"{name = 'M', colors = {}, font = {size = 0/0}}", "error declaration.font"},
      {"{name = 'M', colors = {}, font = {size = 'big'}}", "error declaration.field_type"},
      {"{name = 'M', colors = {}, font = {weight = 700}}", "error declaration.unknown_key"},
      {"{name = 'M', colors = {}, ui = 5}", "error declaration.colors"},
      {"{name = 'M', colors = {}, ui = {x = {}}}", "error declaration.colors"},
      {"{name = 'M', colors = {}, ui = {x = 'nope'}}", "error declaration.color"},
      {"{name = 'M', colors = {}, colours = {}}", "error declaration.unknown_key"},
      {"{colors = {}}", "error declaration.missing_name"},
      // In the order of the steps: colours before the font, the font before ui.
      {"{name = 'M', font = true}", "error declaration.colors"},
      {"{name = 'M', colors = {background = 'x'}, font = true}", "error declaration.color"},
      {"{name = 'M', colors = {}, font = true, ui = 5}", "error declaration.font"},
  };
  // One box parses all the declarations in turn, so a refused one must not disturb those after it.
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(JsonOrCode(box.Parse(c.declaration, ParseTheme)), c.expected) << c.declaration;
}

TEST(ParseTheme, MessagesNameWhatFailed) {
  struct Case {
    const char* declaration;
    // Only this part of the message is pinned, which leaves the rest of the wording free to
    // change.
    const char* part;
  };
  // The 'Accent' declaration appears twice because its message must name both the bad key and the
  // theme. A key of 1 in ui has no name of its own to show, so there the theme's name is what is
  // checked. The last row also lacks colors, yet the unknown key 'Colors' is what gets reported:
  // the check for unknown keys comes first and points at the misspelling.
  const Case cases[] = {
      {"{name = 'Slate'}", "'Slate'"},
      {"{name = 'Slate', colors = 5}", "'Slate'"},
      {"{name = 'Slate', colors = {Accent = 'red'}}", "'Accent'"},
      {"{name = 'Slate', colors = {Accent = 'red'}}", "'Slate'"},
      {"{name = 'Slate', colors = {accent = 5}}", "'accent'"},
      {"{name = 'Slate', colors = {}, ui = {['ScrollBar.thumb'] = 'x'}}", "'ScrollBar.thumb'"},
      {"{name = 'Slate', colors = {}, ui = {[1] = {}}}", "'Slate'"},
      {"{name = 'Slate', colors = {}, font = {weight = 1}}", "unknown key 'weight' in font table"},
      {"{name = 'Slate', Colors = {}}", "unknown key 'Colors' in theme"},
  };
  DeclarationBox box;
  for (const Case& c : cases) {
    auto theme = box.Parse(c.declaration, ParseTheme);
    // Stops the test if a declaration is accepted, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(theme) << c.declaration;
    EXPECT_THAT(theme.error().message, HasSubstr(c.part)) << c.declaration;
  }
}

TEST(ThemeTables, KeysAndNames) {
  // The number of keys and both ends of the list are pinned, so adding, removing or moving a key
  // there means changing this test too.
  EXPECT_EQ(ThemeColorKeys().size(), 12u);
  EXPECT_EQ(ThemeColorKeys().front(), "background");
  EXPECT_EQ(ThemeColorKeys().back(), "meter");
  EXPECT_EQ(ColorNames().size(), 9u);
}

}  // namespace
}  // namespace tarvo
