// Manifest validation, folder names and the package checks.
#include "packages/manifest.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/identifier.h"

namespace tarvo {
namespace {

using K = ExtensionKind;

// The nine arguments of ValidateManifest, starting from a valid package.
struct Args {
  // The defaults have to pass together, since each test changes a few fields and attributes the
  // result to that change. A modulation suits this, as it needs no exports. Tests for
  // self-dependency rely on the id "example.tone".
  std::string id = "example.tone";
  std::string name = "Tone";
  std::string version = "1.0.0";
  int64_t api = 1;
  std::string entry = "init.lua";
  std::vector<ExtensionKind> types{K::MODULATION};
  std::string description;
  std::vector<ExtensionDependency> dependencies;
  std::vector<std::string> exports;

  // Leaves the arguments untouched, so a test can change one field and run the same object again.
  Result<ExtensionManifest> Run() const {
    return ValidateManifest(id, name, version, api, entry, types, description, dependencies, exports);
  }
};

// A row edits a fresh Args through `change` and states the one error code expected. The callback
// may capture locals of the test, because Check calls it before returning.
struct Mutation {
  std::string_view what;
  std::function<void(Args&)> change;
  std::string_view code;  // empty: valid
};

void Check(const std::vector<Mutation>& cases) {
  for (const Mutation& c : cases) {
    // Built anew for each row, so one row's change can't leak into the next.
    Args a;
    c.change(a);
    auto m = a.Run();
    if (c.code.empty()) {
      EXPECT_TRUE(m.has_value()) << c.what << ": " << m.error().message;
    } else {
      // ASSERT_ returns from Check only: the remaining rows are skipped, but the calling test
      // carries on after it.
      ASSERT_FALSE(m.has_value()) << c.what;
      EXPECT_EQ(m.error().code, c.code) << c.what << ": " << m.error().message;
    }
  }
}

TEST(ValidateManifestTest, NormalisesTheTextFields) {
  Args a;
  // Trimming takes off tabs, line feeds and U+00A0 as well as spaces, but blanks inside the name
  // stay. The id is also lowered and the entry's backslash becomes "/". The lists come back
  // exactly as given, repeated kinds and exports included.
  a.id = "  Example.Shared-Math ";
  a.name = "\t My  Package \u00A0";
  a.version = " 1.2.3-rc.1 ";
  a.entry = "  scripts\\main.lua ";
  a.types = {K::LIBRARY, K::THEME, K::THEME};
  a.description = "  A description.\n";
  a.dependencies = {{"example.agc", "^1.0.0"}};
  a.exports = {"level", "level"};
  auto m = a.Run();
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->ID, "example.shared-math");
  EXPECT_EQ(m->Name, "My  Package");
  EXPECT_EQ(m->Version, "1.2.3-rc.1");
  EXPECT_EQ(m->API, 1);
  EXPECT_EQ(m->Entry, "scripts/main.lua");
  EXPECT_EQ(m->Types, a.types);
  EXPECT_EQ(m->Description, "A description.");
  EXPECT_EQ(m->Dependencies, a.dependencies);
  EXPECT_EQ(m->Exports, a.exports);
  EXPECT_EQ(m->FolderName(), "example-shared-math");

  // The manifest owns its lists.
  a.types.push_back(K::ACTION);
  a.exports[0] = "changed";
  a.dependencies[0].ID = "changed.id";
  // The argument list now holds four kinds, so a count of 3 shows that the manifest has a copy and
  // not a view.
  EXPECT_EQ(m->Types.size(), 3u);
  EXPECT_EQ(m->Exports[0], "level");
  EXPECT_EQ(m->Dependencies[0].ID, "example.agc");
}

TEST(ValidateManifestTest, FoldsTheIdByTheUnicodeSimpleMapping) {
  Args a;
  a.id = "Example.\u212AIT";  // KELVIN SIGN lowers to "k"
  // The id is folded before its characters are checked. Given directly to ValidateExtensionId, a
  // KELVIN SIGN is a case error, but here it has already become "k" and the id passes.
  auto m = a.Run();
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->ID, "example.kit");

  a.id = "\u0130con.set";  // U+0130 lowers to a plain "i"
  m = a.Run();
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->ID, "icon.set");

  // The folded id reads an invalid byte as U+FFFD, which is then refused
  // as a character (given as is, the identifier fails its case test).
  a.id = "ab.\xFF";
  m = a.Run();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code, kExtensionIdChar) << m.error().message;
  EXPECT_NE(m.error().message.find("ab.\uFFFD"), std::string::npos) << m.error().message;
}

TEST(ValidateManifestTest, EachRuleHasItsError) {
  const std::string b80(80, 'n');
  // 27 characters of three bytes make 81 bytes, one over the limit of 80. The row using it
  // therefore shows that the name is measured in bytes, not characters.
  const std::string three_byte_27 = [] {
    std::string s;
    for (int i = 0; i < 27; ++i) s += "\u20AC";  // 81 bytes
    return s;
  }();
  // Limits are tested on both sides: 80 and 81 bytes for the name, 300 and 301 for the
  // description. The description in spaces is 304 bytes as given and passes, so the length is
  // taken after trimming.
  Check({
      {"blank id", [](Args& a) { a.id = " \t "; }, kManifestRequired},
      {"blank name", [](Args& a) { a.name = "  "; }, kManifestRequired},
      {"blank version", [](Args& a) { a.version = "\n"; }, kManifestRequired},
      {"blank entry", [](Args& a) { a.entry = ""; }, kManifestRequired},
      {"bad id", [](Args& a) { a.id = "tone"; }, kExtensionIdSegment},
      {"id with a space", [](Args& a) { a.id = "my tone.x"; }, kExtensionIdChar},
      {"name of 80 bytes", [&](Args& a) { a.name = b80; }, ""},
      {"name of 81 bytes", [&](Args& a) { a.name = b80 + "n"; }, kManifestNameLength},
      {"name of 27 three-byte characters", [&](Args& a) { a.name = three_byte_27; }, kManifestNameLength},
      {"bad version", [](Args& a) { a.version = "1.0"; }, kManifestVersionInvalid},
      {"api 0", [](Args& a) { a.api = 0; }, kManifestApiInvalid},
      {"api -1", [](Args& a) { a.api = -1; }, kManifestApiInvalid},
      {"api 2", [](Args& a) { a.api = 2; }, kManifestApiInvalid},
      {"entry without suffix", [](Args& a) { a.entry = "init"; }, kEntryPathSuffix},
      {"entry with dot-dot", [](Args& a) { a.entry = "..\\init.lua"; }, kEntryPathSegment},
      {"no types", [](Args& a) { a.types.clear(); }, kManifestNoTypes},
      {"only PRESET", [](Args& a) { a.types = {K::PRESET}; }, kManifestPresetTypeInvalid},
      {"lower-case kind", [](Args& a) { a.types = {K("theme")}; }, kManifestUnknownType},
      {"THEME twice",
       [](Args& a) {
         a.types = {K::THEME, K::THEME};
       },
       ""},
      {"description of 300 bytes in spaces", [](Args& a) { a.description = "  " + std::string(300, 'd') + "  "; }, ""},
      {"description of 301 bytes", [](Args& a) { a.description = std::string(301, 'd'); }, kManifestDescriptionLength},
      {"self dependency",
       [](Args& a) {
         a.dependencies = {{"example.tone", "^1.0.0"}};
       },
       kManifestSelfDependency},
      {"repeated dependency",
       [](Args& a) {
         // The constraints differ, yet this is still a repeat: only the id counts.
         a.dependencies = {{"example.agc", "^1.0.0"}, {"example.agc", "~2.0.0"}};
       },
       kManifestDuplicateDependency},
      {"invalid export",
       [](Args& a) {
         // With LIBRARY declared and one good export present, "2fast" is the only thing wrong.
         a.types = {K::LIBRARY};
         a.exports = {"level", "2fast"};
       },
       kManifestExportNameInvalid},
      {"library without exports", [](Args& a) { a.types = {K::LIBRARY}; }, kManifestLibraryNeedsExports},
      {"modulation with an export", [](Args& a) { a.exports = {"level"}; }, kManifestExportsNeedLibrary},
      {"library and theme with exports",
       [](Args& a) {
         // One LIBRARY among the kinds is enough to permit exports.
         a.types = {K::LIBRARY, K::THEME};
         a.exports = {"level"};
       },
       ""},
  });
}

TEST(ValidateManifestTest, ReportsOnlyTheEarliestFault) {
  // Every row breaks two rules, and the expected code shows which is checked first. A change in
  // the order of checks inside ValidateManifest shows up here, even if each rule still works
  // alone.
  Check({
      {"blank name beats a bad id",
       [](Args& a) {
         a.name = "";
         a.id = "x";
       },
       kManifestRequired},
      {"long name beats a bad version",
       [](Args& a) {
         a.name = std::string(81, 'n');
         a.version = "bad";
       },
       kManifestNameLength},
      {"PRESET then unknown",
       [](Args& a) {
         // Taken with the next row, this shows that kinds are judged one at a time in list order:
         // whichever bad kind stands first decides the code.
         a.types = {K::PRESET, K("BOGUS")};
       },
       kManifestPresetTypeInvalid},
      {"unknown then PRESET",
       [](Args& a) {
         a.types = {K("BOGUS"), K::PRESET};
       },
       kManifestUnknownType},
      {"own id twice",
       [](Args& a) {
         // Both entries name the package itself and the second is also a repeat; the first entry
         // is refused before the repeat can be seen.
         a.dependencies = {{"example.tone", "^1.0.0"}, {"example.tone", "^1.0.0"}};
       },
       kManifestSelfDependency},
      {"bad version beats api",
       [](Args& a) {
         a.version = "x";
         a.api = 7;
       },
       kManifestVersionInvalid},
  });
}

TEST(ValidateManifestTest, ErrorsNameTheOffendingValue) {
  Args a;
  // The messages are matched by fragment, so their wording may change as long as the value stays
  // in them.
  a.version = "1.0";
  EXPECT_NE(a.Run().error().message.find("\"1.0\""), std::string::npos);
  // Starting again from defaults removes the bad version, which would otherwise be reported ahead
  // of the kinds.
  a = Args{};
  a.types = {K::THEME, K("SKIN")};
  EXPECT_NE(a.Run().error().message.find("SKIN"), std::string::npos);
  a = Args{};
  a.dependencies = {{"example.agc", "^1.0.0"}, {"example.agc", ""}};
  EXPECT_NE(a.Run().error().message.find("example.agc"), std::string::npos);
  a = Args{};
  a.types = {K::LIBRARY};
  a.exports = {"bad export"};
  EXPECT_NE(a.Run().error().message.find("bad export"), std::string::npos);
}

// A line break in a single-line field would start a line of its own in
// extension.properties and read back as another key; every other
// character, control characters included, stands in the line as it is.
TEST(ValidateManifestTest, RefusesWhatTheFileCouldNotCarry) {
  // The name with a NUL is built with an explicit size of 5, since a plain literal would be cut to
  // "To". The entry with line feeds ends in ".lua" and so meets the suffix rule; the line break is
  // what refuses it. The dependency rows go beyond line breaks, because an item must also survive
  // being cut at commas, trimmed and split at "@".
  Check({
      {"name with LF", [](Args& a) { a.name = "Tone\nid=evil.pkg"; }, kManifestLineBreak},
      {"name with CR", [](Args& a) { a.name = "To\rne"; }, kManifestLineBreak},
      {"name with tab", [](Args& a) { a.name = "To\tne"; }, ""},
      {"name with NEL", [](Args& a) { a.name = "To\u0085ne"; }, ""},
      {"name with DEL", [](Args& a) { a.name = "To\x7Fne"; }, ""},
      {"name with NUL", [](Args& a) { a.name = std::string("To\0ne", 5); }, ""},
      {"name with ESC and U+009F", [](Args& a) { a.name = "To\x1B[1m\u009Fne"; }, ""},
      {"name with LINE SEPARATOR", [](Args& a) { a.name = "To\u2028ne"; }, ""},
      {"description with tab and bell", [](Args& a) { a.description = "col\tcol\a"; }, ""},
      {"description with CR", [](Args& a) { a.description = "fine\rexports=level"; }, kManifestLineBreak},
      {"entry with tab", [](Args& a) { a.entry = "my\tscript.lua"; }, ""},
      {"entry with CR", [](Args& a) { a.entry = "x\r.lua"; }, kManifestLineBreak},
      {"version with CR", [](Args& a) { a.version = "1.0.0-a\rb"; }, kManifestLineBreak},
      {"version prerelease with LF", [](Args& a) { a.version = "1.0.0-a\ntypes=library"; }, kManifestLineBreak},
      {"version build with LF", [](Args& a) { a.version = "1.0.0+a\nb"; }, kManifestLineBreak},
      {"entry with LF", [](Args& a) { a.entry = "x.lua\nid=evil.pkg\nentry=x.lua"; }, kManifestLineBreak},
      {"description with LF", [](Args& a) { a.description = "fine\nexports=level"; }, kManifestLineBreak},
      {"constraint with LF",
       [](Args& a) {
         // A line break is reported under its own code, ahead of the general dependency form
         // error.
         a.dependencies = {{"example.agc", "^1.0.0-a\nid=x.y"}};
       },
       kManifestLineBreak},
      {"constraint with comma",
       [](Args& a) {
         // Written out, this would be cut at the comma into "example.agc@^1.0.0-a" and a second
         // item "b" with no "@".
         a.dependencies = {{"example.agc", "^1.0.0-a,b"}};
       },
       kManifestDependencyFormInvalid},
      {"constraint ending in a blank",
       [](Args& a) {
         // Items are trimmed on reading, so this blank would be lost and the manifest would not
         // read back equal.
         a.dependencies = {{"example.agc", "^1.0.0 "}};
       },
       kManifestDependencyFormInvalid},
      {"constraint beginning with a blank",
       [](Args& a) {
         // This blank stands between "@" and the constraint, out of reach of the trimming at the
         // ends of the item.
         a.dependencies = {{"example.agc", " ^1.0.0"}};
       },
       ""},
      {"constraint holding @",
       [](Args& a) {
         a.dependencies = {{"example.agc", "1.0.0-a@b"}};
       },
       kManifestDependencyFormInvalid},
      {"dependency id not parsed",
       [](Args& a) {
         // Unlike the package's own id, a dependency id is not folded. ParseManifest reports this
         // same id with kExtensionIdCase, because it checks each item before ValidateManifest
         // runs; called directly, validation gives the form error.
         a.dependencies = {{"Example.AGC", "^1.0.0"}};
       },
       kManifestDependencyFormInvalid},
      {"constraint not parsed",
       [](Args& a) {
         a.dependencies = {{"example.agc", "^1.0"}};
       },
       kManifestDependencyFormInvalid},
  });
  Args a;
  // With several single-line fields sharing one code, the message has to say which field held the
  // break.
  a.description = "x\ny";
  EXPECT_NE(a.Run().error().message.find("description"), std::string::npos);
  // A dependency is named by its place, not by an id that may hold the
  // very line break.
  a = Args{};
  // Places count from 1, so the second entry is "dependency 2". Its id would put a line feed into
  // the message if it were quoted.
  a.dependencies = {{"example.agc", "^1.0.0"}, {"ex\nid=x.y", "^1.0.0"}};
  auto m = a.Run();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code, kManifestLineBreak);
  EXPECT_NE(m.error().message.find("dependency 2"), std::string::npos) << m.error().message;
  EXPECT_EQ(m.error().message.find('\n'), std::string::npos) << m.error().message;
}

TEST(FolderNameTest, TurnsSeparatorsIntoHyphens) {
  // Filled by hand and never validated: FolderName works from the id alone, so even "Odd.Case_x"
  // is converted, with its capitals kept.
  ExtensionManifest m;
  // "a.b", "a_b" and "a-b" all give "a-b", so a folder name can't be turned back into an id, and
  // different ids may share one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"example.shared-math", "example-shared-math"},
      {"example.multi-type", "example-multi-type"},
      {"a.b", "a-b"},
      {"a_b", "a-b"},
      {"a-b", "a-b"},
      {"Odd.Case_x", "Odd-Case-x"},  // nothing else changes
  };
  for (auto [id, folder] : cases) {
    m.ID = std::string(id);
    EXPECT_EQ(m.FolderName(), folder) << id;
  }
}

TEST(ValidateTypesTest, ComparesCountAndMembership) {
  ExtensionManifest m;
  m.Types = {K::THEME, K::ACTION};
  struct Case {
    std::vector<ExtensionKind> kinds;
    std::string_view code;
  };
  // The count is compared with the declared kinds first, then each kind is looked up. Order
  // doesn't matter, and neither does covering every declared kind: two THEMEs pass against THEME
  // and ACTION, because there are two and both are declared.
  const Case cases[] = {
      {{K::ACTION, K::THEME}, ""},
      {{K::THEME, K::THEME}, ""},
      {{K::THEME}, kManifestTypeCountInvalid},
      {{K::THEME, K::ACTION, K::THEME}, kManifestTypeCountInvalid},
      {{K::THEME, K::MODULATION}, kManifestTypeNotDeclared},
  };
  for (const Case& c : cases) {
    auto r = m.ValidateTypes(c.kinds);
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(ValidateFilesTest, NeedsTheEntryAndEveryExportModule) {
  ExtensionManifest m;
  m.Entry = "init.lua";
  // The dots of an export name become directories: "dsp.filters" needs "dsp/filters.lua", and a
  // file called "dsp.filters.lua" does not satisfy it.
  m.Exports = {"level", "dsp.filters"};
  const PackageFile init{"init.lua", "return {}"};
  // The contents are empty in most of these files, and the check still passes: it goes by path.
  const PackageFile level{"level.lua", ""};
  const PackageFile filters{"dsp/filters.lua", ""};
  const PackageFile clamp{"internal/clamp.lua", ""};
  struct Case {
    std::string_view what;
    std::vector<PackageFile> files;
    std::string_view code;
    std::string_view named;
  };
  // Extra files and a repeated path are accepted, and paths are compared with case. When the entry
  // and the exports are both missing, the entry is reported.
  const Case cases[] = {
      {"all present, with a private module", {init, level, filters, clamp}, "", ""},
      {"the entry twice", {init, init, level, filters}, "", ""},
      {"no level.lua", {init, filters, clamp}, kManifestExportMissing, "\"level\""},
      {"dsp.filters.lua is not dsp/filters.lua",
       {init, level, {"dsp.filters.lua", ""}},
       kManifestExportMissing,
       "\"dsp.filters\""},
      {"entry differs in case", {{"Init.lua", ""}, level, filters}, kManifestEntryMissing, "\"init.lua\""},
      {"entry and exports missing", {clamp}, kManifestEntryMissing, "\"init.lua\""},
      {"no files", {}, kManifestEntryMissing, "init.lua"},
  };
  for (const Case& c : cases) {
    auto r = m.ValidateFiles(c.files);
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    EXPECT_NE(r.error().message.find(std::string(c.named)), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace tarvo
