// The preset text format byte for byte: writing, reading and the keys
// that would not read back.
#include "packages/preset_format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct EscapeCase {
  const char* what;
  PresetValues values;
  std::string text;
};

TEST(PresetFormatTest, WritesEscapedSortedLinesAndReadsThemBack) {
  const std::vector<EscapeCase> cases = {
      {"empty map", {}, ""},
      {"sorted by bytes, split at the first =", {{"b", "2"}, {"a", "x=y"}}, "a=x=y\nb=2\n"},
      {"line ends, tab, backslash", {{"k", "1\n2\r3\t4\\5"}}, "k=1\\n2\\r3\\t4\\\\5\n"},
      {"other controls and DEL", {{"k", std::string("\x01") + "\x1f\x7f"}}, "k=\\u0001\\u001f\\u007f\n"},
      {"NUL", {{"k", std::string("a\0b", 3)}}, "k=a\\u0000b\n"},
      {"= and : unchanged", {{"k", "a:b=c"}}, "k=a:b=c\n"},
      {"edge spaces of a value", {{"station.callsign", "  DL1ABC "}}, "station.callsign=\\u0020\\u0020DL1ABC\\u0020\n"},
      {"inner spaces kept", {{"k", "a b"}}, "k=a b\n"},
      {"multi-byte text unchanged", {{"k", "\u00e4\u20ac\U0001F4E1"}}, "k=\u00e4\u20ac\U0001F4E1\n"},
      {"empty value", {{"k", ""}}, "k=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WritePresetText(c.values), c.text);
    EXPECT_EQ(ReadPresetText(c.text), c.values);
  }
}

TEST(PresetFormatTest, InvalidBytesAreWrittenAsReplacementCharacters) {
  EXPECT_EQ(WritePresetText({{"k", "a\xff"}}), "k=a\xef\xbf\xbd\n");
}

TEST(PresetFormatTest, EscapedKeysStayEscapedOnReading) {
  EXPECT_EQ(WritePresetText({{"a\tb", "v"}}), "a\\tb=v\n");
  EXPECT_EQ(ReadPresetText("a\\tb=v\n"), (PresetValues{{"a\\tb", "v"}}));
}

struct ReadCase {
  const char* what;
  std::string text;
  PresetValues values;
};

TEST(PresetFormatTest, ReaderRules) {
  const std::vector<ReadCase> cases = {
      {"colon without =", "a:b\n", {{"a", "b"}}},
      {"= before colon wins", "a:b=c\n", {{"a:b", "c"}}},
      {"comments", "# x=1\n! y=2\nz=3\n", {{"z", "3"}}},
      {"neither separator", "lonely\n", {{"lonely", ""}}},
      {"CR LF like LF", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"trimmed lines and halves", "  a  =  1  \n\n   \n", {{"a", "1"}}},
      {"later key wins", "a=1\na=2\n", {{"a", "2"}}},
      {"no final line feed", "a=1", {{"a", "1"}}},
      {"unicode escape, either case", "a=\\u00E4\\u00e4\n", {{"a", "\u00e4\u00e4"}}},
      {"u without four hex digits", "a=\\u12x4\nb=\\u12\n", {{"a", "u12x4"}, {"b", "u12"}}},
      {"other escapes stand for themselves", "a=\\=\\:\\\\\\q\n", {{"a", "=:\\q"}}},
      {"a lone backslash at the end is dropped", "a=x\\\n", {{"a", "x"}}},
      {"unescaped edge spaces are lost", "a= x \n", {{"a", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadPresetText(c.text), c.values);
  }
}

TEST(PresetFormatTest, KeysThatWouldNotReadBackAreRefused) {
  for (std::string key : {"a=b", "#a", "!a", " a", "a ", "a\nb", "a\\b", "a\x7f", "a\xff"}) {
    SCOPED_TRACE(key);
    auto st = CheckPresetKey(key);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kPresetKeyUnreadable);
  }
  for (std::string key : {"station.callsign", "rf.frequencyHz", "a:b", "", "a#b", "\u00e4"})
    EXPECT_TRUE(CheckPresetKey(key)) << key;
}

}  // namespace
}  // namespace tarvo
