// Reading and writing extension.properties.
#include "packages/manifest_file.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/dependency.h"
#include "packages/extension_kind.h"
#include "packages/identifier.h"
#include "packages/version.h"

namespace tarvo {
namespace {

using K = ExtensionKind;

// The keys stand in the order Serialize writes them, and the last line ends in a line feed,
// because one test compares this text byte for byte with the serialized manifest. Reordering the
// lines would still parse but would break that comparison.
constexpr std::string_view kConsumer =
    "id=example.library-consumer\n"
    "name=Cross-extension Gain Example\n"
    "version=1.0.0\n"
    "api=1\n"
    "entry=init.lua\n"
    "types=audio-addon\n"
    "description=An audio add-on that imports a declared public module from another "
    "extension package.\n"
    "dependencies=example.shared-math@^1.0.0\n";

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". A carriage return
// already in the text is kept, which would give two in a row.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A small valid manifest followed by `extra` lines.
std::string With(std::string_view extra) {
  // The extra lines come last, and a repeated key takes its last value, so With("types=library")
  // replaces the modulation kind above it. No line feed is added after `extra`.
  return std::string("id=example.tone\nname=Tone\nversion=1.0.0\ntypes=modulation\n") + std::string(extra);
}

// This returns a value, so it can't use ASSERT_, which needs a void function. A failed parse is
// recorded by EXPECT_TRUE and the caller goes on with a default manifest, so further failures in
// that test may only be echoes of this one.
ExtensionManifest MustParse(std::string_view text) {
  auto m = ParseManifest(text);
  EXPECT_TRUE(m.has_value()) << text << "\n-> " << (m ? "" : m.error().message);
  return m.value_or(ExtensionManifest{});
}

TEST(ParseManifestTest, ReadsTheExampleLayoutAndWritesItBack) {
  const ExtensionManifest m = MustParse(kConsumer);
  EXPECT_EQ(m.ID, "example.library-consumer");
  EXPECT_EQ(m.Name, "Cross-extension Gain Example");
  EXPECT_EQ(m.Version, "1.0.0");
  EXPECT_EQ(m.API, 1);
  EXPECT_EQ(m.Entry, "init.lua");
  EXPECT_EQ(m.Types, std::vector<ExtensionKind>{K::AUDIO_ADDON});
  ASSERT_EQ(m.Dependencies.size(), 1u);
  EXPECT_EQ(m.Dependencies[0], (ExtensionDependency{"example.shared-math", "^1.0.0"}));
  EXPECT_TRUE(m.Exports.empty());
  // The round trip is exact, final line feed included. The empty export list leaves no "exports="
  // line behind.
  EXPECT_EQ(m.Serialize(), kConsumer);

  // Carriage returns before the line feeds change nothing.
  EXPECT_EQ(MustParse(Crlf(kConsumer)), m);
}

TEST(ParseManifestTest, TrimsKeysAndValuesOnly) {
  struct Case {
    std::string_view line;
    // Empty means that the parse must fail with kManifestLineBreak; otherwise this is the exact
    // name expected, "Tone" being the one With supplies.
    std::string_view name;
    std::string_view description;
  };
  // A line is split at its first "=", so "description=a=b" yields "a=b". A "#" makes a comment
  // only as the first non-blank character, so "FM # narrow" stays whole. Blanks inside a value
  // survive, as the two spaces in "My  Package" show.
  const Case cases[] = {
      {"  name  =  My  Package  ", "My  Package", ""},
      {"description=a=b", "Tone", "a=b"},
      {"name=FM # narrow", "FM # narrow", ""},
      {"   # note", "Tone", ""},
      {"name=First\nname=Second", "Second", ""},
      {"\t\n\n  \r\n", "Tone", ""},
      {"name=Tone\rStill one line", "", ""},  // a lone CR is a line break in the name
      {"name=Tab\tTone\ndescription=\x01\x7F\u0085 kept", "Tab\tTone", "\x01\x7F\u0085 kept"},
  };
  for (const Case& c : cases) {
    auto m = ParseManifest(With(c.line));
    if (c.name.empty()) {
      ASSERT_FALSE(m.has_value()) << c.line;
      EXPECT_EQ(m.error().code, kManifestLineBreak);
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.line << ": " << m.error().message;
    EXPECT_EQ(m->Name, c.name) << c.line;
    EXPECT_EQ(m->Description, c.description) << c.line;
  }
}

TEST(ParseManifestTest, RefusesLinesQuotingWhatWasWrong) {
  struct Case {
    std::string_view text;
    std::string_view code;
    std::string_view quoted;
  };
  // Most of these texts also lack required fields, yet the line error is the one reported: lines
  // are judged before the manifest as a whole. The quoted key is the trimmed one, so "  id  " is
  // reported as "id", and "=x" quotes an empty key. With a byte order mark in front, "#" is no
  // longer the first character, so that line is not a comment and fails for having no "=".
  const Case cases[] = {
      {"ID=example.am", kManifestFileUnknownKey, "\"ID\""},
      {"=x", kManifestFileUnknownKey, "\"\""},
      {"  id  ", kManifestFileNoEquals, "\"id\""},
      {"author=me", kManifestFileUnknownKey, "\"author\""},
      {"name=x # ok\nid", kManifestFileNoEquals, "\"id\""},
      // The byte order mark is kept: the first key is then not a key.
      {"\xEF\xBB\xBFid=example.tone\nname=Tone\nversion=1.0.0\ntypes=theme", kManifestFileUnknownKey,
       "\"\xEF\xBB\xBFid\""},
      {"\xEF\xBB\xBF# comment", kManifestFileNoEquals, "\xEF\xBB\xBF# comment"},
  };
  for (const Case& c : cases) {
    auto m = ParseManifest(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().code, c.code) << c.text << ": " << m.error().message;
    EXPECT_NE(m.error().message.find(std::string(c.quoted)), std::string::npos) << m.error().message;
  }
}

TEST(ParseManifestTest, ReadsTheApiInCanonicalDecimalOnly) {
  struct Case {
    std::string_view line;
    bool parses;  // then ValidateManifest judges the value
    // Compared only with 1, which marks a row that must succeed entirely. Any other value just
    // means a refusal, so the rows at the 64-bit limits hold 0 and not the number in their text.
    int64_t api;
  };
  // The limits of int64_t separate the two kinds of refusal: 9223372036854775807 still fits and is
  // refused later as an unsupported value, while 9223372036854775808 overflows and is refused as
  // text. A missing or blank value counts as 1.
  const Case cases[] = {
      {"", true, 1},
      {"api=", true, 1},
      {"api=   ", true, 1},
      {"api=1", true, 1},
      {"api=0", true, 0},
      {"api=-3", true, -3},
      {"api=9223372036854775807", true, 0},
      {"api=-9223372036854775808", true, 0},
      {"api=01", false, 0},
      {"api=+1", false, 0},
      {"api=-0", false, 0},
      {"api=1.0", false, 0},
      {"api=1e3", false, 0},
      {"api=0x1", false, 0},
      {"api=1 2", false, 0},
      {"api=one", false, 0},
      {"api=9223372036854775808", false, 0},
      {"api=-9223372036854775809", false, 0},
  };
  for (const Case& c : cases) {
    auto m = ParseManifest(With(c.line));
    if (c.api == 1) {
      EXPECT_TRUE(m.has_value()) << c.line << ": " << m.error().message;
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.line;
    // Text that is a canonical number gets past the parser and is refused by ValidateManifest;
    // anything else is refused by the parser itself under its own code. For example, "api=0" gives
    // kManifestApiInvalid and "api=01" gives kManifestFileApiInvalid.
    EXPECT_EQ(m.error().code, c.parses ? kManifestApiInvalid : kManifestFileApiInvalid) << c.line;
    if (!c.parses) {
      // Drops the four characters of "api=", leaving "1 2" from "api=1 2". The row with an empty
      // line never gets here, since its api of 1 ends the pass earlier; substr(4) would throw on
      // it.
      const std::string value(c.line.substr(4));
      EXPECT_NE(m.error().message.find("\"" + value + "\""), std::string::npos) << m.error().message;
    }
  }
}

TEST(ParseManifestTest, CutsListsAtCommas) {
  // Kinds are read in either spelling, and "tool" is read as ACTION, which is why ACTION appears
  // twice in the result. Items are trimmed, order and repeats are kept, and empty items vanish
  // from dependencies and exports but not from types, where they are errors. "example.ctcss@" is a
  // dependency with an empty constraint.
  const ExtensionManifest m = MustParse(
      "id=example.multi-type\nname=Multi\nversion=1.0.0\n"
      "types= action , AUDIO_ADDON,theme,tool,library\n"
      "dependencies= , example.agc@^1.0.0 ,, example.ctcss@ \n"
      "exports=level, ,dsp.filters,level,\n");
  EXPECT_EQ(m.Types, (std::vector<ExtensionKind>{K::ACTION, K::AUDIO_ADDON, K::THEME, K::ACTION, K::LIBRARY}));
  EXPECT_EQ(m.Dependencies, (std::vector<ExtensionDependency>{{"example.agc", "^1.0.0"}, {"example.ctcss", ""}}));
  EXPECT_EQ(m.Exports, (std::vector<std::string>{"level", "dsp.filters", "level"}));

  // The kind has to be overridden here, because exports are accepted only from a library and With
  // declares a modulation.
  EXPECT_EQ(MustParse(With("types=library\nexports=level,")).Exports, std::vector<std::string>{"level"});
  EXPECT_EQ(MustParse(With("types=library\nexports= ,level")).Exports, std::vector<std::string>{"level"});
  EXPECT_TRUE(MustParse(With("dependencies=")).Dependencies.empty());
  EXPECT_TRUE(MustParse(With("dependencies=  , ")).Dependencies.empty());
}

TEST(ParseManifestTest, FillsDefaultsBeforeValidating) {
  // The default must be in place before validation, since ValidateManifest refuses a blank entry
  // with kManifestRequired. A missing key and an empty value are treated alike.
  EXPECT_EQ(MustParse(With("")).Entry, kDefaultEntry);
  EXPECT_EQ(MustParse(With("entry=")).Entry, kDefaultEntry);
  EXPECT_EQ(MustParse(With("entry= lib\\main.lua ")).Entry, "lib/main.lua");
  // Nothing at all reaches ValidateManifest with empty texts.
  for (std::string_view text : {"", "# only a comment\n\n", "\n"}) {
    auto m = ParseManifest(text);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().code, kManifestRequired);
  }
}

TEST(ParseManifestTest, ReportsFaultsInOrder) {
  struct Case {
    std::string_view what;
    std::string text;
    std::string_view code;
  };
  // The rows fix the sequence: all lines, then the api, the kinds, the dependencies, and last
  // ValidateManifest. The whole text is scanned before any value is interpreted, so a stray "name"
  // on the last line wins over a bogus kind above it. "types=" alone means no kinds, while
  // "types=theme," holds an empty second item and is an unknown kind. A dependency id is not
  // lowered, unlike the package's own id.
  const Case cases[] = {
      {"a bad line before a bad api", "api=x\nnot a line\n", kManifestFileNoEquals},
      {"a bad line after everything", With("types=bogus\napi=x\nname\n"), kManifestFileNoEquals},
      {"the api before the kinds", With("types=bogus\napi=x"), kManifestFileApiInvalid},
      {"an empty kind item", With("types=theme,"), kExtensionKindUnknown},
      {"an empty kind in the middle", With("types=theme,,action"), kExtensionKindUnknown},
      {"preset cannot be declared", With("types=preset"), kExtensionKindUnknown},
      {"empty types reach validation", With("types="), kManifestNoTypes},
      {"kinds before dependencies", With("types=x\ndependencies=nope"), kExtensionKindUnknown},
      {"dependencies before validation", With("version=bad\ndependencies=nope"), kDependencyNoAt},
      {"a dependency id as written", With("dependencies=Example.AGC@^1.0.0"), kExtensionIdCase},
      {"a dependency constraint", With("dependencies=example.agc@^1.0"), kVersionPartCount},
      {"validation last", With("version=bad"), kManifestVersionInvalid},
  };
  for (const Case& c : cases) {
    auto m = ParseManifest(c.text);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().code, c.code) << c.what << ": " << m.error().message;
  }
}

TEST(SerializeTest, WritesSixToNineLines) {
  // Serialize doesn't validate: an api of -2 and an empty kind list are written as they are. The
  // first six keys are written even when empty; description, dependencies and exports get a line
  // only when they hold something, which makes the nine.
  ExtensionManifest m;
  m.ID = "example.tone";
  m.Name = "Tone";
  m.Version = "1.0.0";
  m.API = -2;
  m.Entry = "init.lua";
  EXPECT_EQ(m.Serialize(), "id=example.tone\nname=Tone\nversion=1.0.0\napi=-2\nentry=init.lua\ntypes=\n");

  m.API = 1;
  // Kinds are written in lower case, but the hyphen in "audio-addon" is no general replacement of
  // underscores, since ODD_KIND becomes "odd_kind". PRESET is written too, although ParseManifest
  // refuses "preset".
  m.Types = {K::LIBRARY, K::AUDIO_ADDON, K::PRESET, K("ODD_KIND")};
  m.Description = "Does things.";
  // The "@" is written even for an empty constraint, as in "example.ctcss@"; without it the item
  // would fail to read back with kDependencyNoAt.
  m.Dependencies = {{"example.agc", "^1.0.0"}, {"example.ctcss", ""}};
  m.Exports = {"level", "dsp.filters"};
  EXPECT_EQ(m.Serialize(),
            "id=example.tone\nname=Tone\nversion=1.0.0\napi=1\nentry=init.lua\n"
            "types=library,audio-addon,preset,odd_kind\n"
            "description=Does things.\n"
            "dependencies=example.agc@^1.0.0,example.ctcss@\n"
            "exports=level,dsp.filters\n");
}

// Every manifest that ValidateManifest accepts reads back unchanged from
// its own text. The pools mix values the format handles (blanks, "=", "#",
// "," where no list is cut, non-ASCII and invalid bytes) with values it
// cannot carry, which validation must refuse.
TEST(SerializeTest, EveryValidManifestReadsBackUnchanged) {
  // Padded, upper-case and KELVIN SIGN ids are accepted in normalised form; "tone" and "a..b" are
  // refused.
  const std::vector<std::string> ids = {"example.tone",     " Example.Tone ", "a.b", "x_y-z.9",
                                        "EXAMPLE.\u212AIT", "tone",           "a..b"};
  const std::vector<std::string> names = {"Tone",
                                          "  My  Package ",
                                          "a=b",
                                          "#hash",
                                          "FM # narrow",
                                          "Caf\u00E9 \u2028 x",
                                          "\uFEFFmark inside",
                                          "n\xFFinvalid",
                                          "x,y",
                                          std::string(80, 'n'),
                                          "\u00A0nbsp\u00A0",
                                          "tab\tname",
                                          "line\nbreak",
                                          "cr\r",
                                          "nel\u0085x",
                                          "del\x7F",
                                          "esc\x1B[0m",
                                          "\x01start"};
  // Left unchecked, "1.0.0-a\nid=evil.pkg" would be written as two lines, and the second would
  // replace the package's id on reading.
  const std::vector<std::string> versions = {"1.0.0",     " 2.3.4-rc.1+build ",   "0.0.0-a-b.c", "1.0.0-x=y,z",
                                             "1.0.0-a b", "1.0.0-a\nid=evil.pkg", "1.0.0+\x01",  "01.0.0"};
  // The entry with embedded line feeds still ends in ".lua", so the suffix rule alone would not
  // stop it.
  const std::vector<std::string> entries = {"init.lua",
                                            "scripts\\main.lua",
                                            " src/a=b.lua ",
                                            "lib/#x.lua",
                                            "x,y.lua",
                                            ".lua",
                                            "x.lua\nid=evil.pkg\nentry=x.lua",
                                            "x.lua\r",
                                            "a\tb.lua",
                                            "\x7F.lua"};
  // Kinds and exports have to agree: three lists without LIBRARY go with the one empty export
  // list, and two with it go with the three filled ones. That is 9 of the 20 pairs, so over half
  // of the draws are refused on this ground alone.
  const std::vector<std::vector<ExtensionKind>> kinds = {{K::MODULATION},
                                                         {K::THEME, K::THEME},
                                                         {K::ACTION, K::AUDIO_ADDON, K::THEME},
                                                         {K::LIBRARY},
                                                         {K::LIBRARY, K::THEME}};
  const std::vector<std::string> descriptions = {"",
                                                 "  d  ",
                                                 "a=b=c",
                                                 "#not a comment",
                                                 "x,y",
                                                 std::string(300, 'd'),
                                                 "\u3000wide\u3000",
                                                 "one\ntypes=library",
                                                 "bell\a",
                                                 "\ttabbed\tcolumns\t",
                                                 "two\rlines"};
  // Depending on "a.b" is also refused whenever the id drawn is "a.b" itself. Blanks before a
  // constraint are kept because they follow the "@", whereas a trailing one would be lost when the
  // item is trimmed.
  const std::vector<std::vector<ExtensionDependency>> deps = {
      {},
      {{"example.agc", "^1.0.0"}},
      {{"a.b", ""}, {"c.d", "*"}},
      {{"a.b", " ~1.2.3"}},
      {{"a.b", ">= 1.0.0-rc.1+b"}},
      {{"a.b", "1.2.3-x.y=z"}},
      {{"a.b", "^1.0.0-a,b"}},
      {{"a.b", "^1.0.0 "}},
      {{"a.b", "^1.0.0\u2028"}},
      {{"a.b", "^1.0.0-a\nid=x.y"}},
      {{"a.b", "1.0.0-a@b"}},
      {{" a.b", "^1.0.0"}},
      {{"a.b\nid=x.y", "^1.0.0"}},
  };
  const std::vector<std::vector<std::string>> exports = {{}, {"level"}, {"dsp.filters", "level", "level"}, {"A.B"}};

  // The fixed seed makes a run repeatable with the same build, so a failure can be reproduced.
  std::mt19937 rng(20261231);
  // Returns a reference into the pool, so nothing is copied for a draw. Both bounds of the
  // distribution are inclusive, hence size() - 1; an empty pool would wrap that around to a huge
  // index.
  auto pick = [&](const auto& pool) -> const auto& {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
  };
  int accepted = 0;
  // This is a sample: the pools allow nearly 29 million combinations.
  for (int i = 0; i < 5000; ++i) {
    // C++ leaves the order in which arguments are evaluated open, so another compiler may hand the
    // same random numbers to different pools. Identify a failing case by its printed text, not by
    // its iteration.
    auto m = ValidateManifest(pick(ids), pick(names), pick(versions), 1, pick(entries), pick(kinds), pick(descriptions),
                              pick(deps), pick(exports));
    if (!m) continue;
    ++accepted;
    const std::string text = m->Serialize();
    auto back = ParseManifest(text);
    ASSERT_TRUE(back.has_value()) << text << "\n-> " << back.error().message;
    // The comparison is with the validated manifest, not the values drawn, because validation has
    // already trimmed and folded them. Writing the copy again must then give the same bytes.
    EXPECT_EQ(*back, *m) << text;
    EXPECT_EQ(back->Serialize(), text);
  }
  // The pools are meant to be mostly valid; make sure the check had work.
  EXPECT_GT(accepted, 200);
}

}  // namespace
}  // namespace tarvo
