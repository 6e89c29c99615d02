// Catalog loading from tiny in-memory packages.
#include "extensions/host/catalog_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace tarvo {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Loads catalogs from packages built in memory and checks which definitions survive and which
// packages are reported. Make turns a short PackageSpec into an installed package, FakeSource
// hands the packages to a CatalogLoader, and LoadAll returns the finished catalog. Most tests then
// compare the definitions, the package map and the diagnostics, while the CatalogChecks tests call
// the checking functions directly to see their error codes. A failing source fails the whole load;
// a failing package costs itself one diagnostic and leaves the others loaded.
class FakeSource : public PackageSource {
 public:
  std::vector<InstalledPackage> packages;
  // When set, this error is returned in place of the packages.
  std::optional<Error> failure;

  Result<std::vector<InstalledPackage>> Packages() override {
    if (failure) return Fail(*failure);
    return packages;
  }
};

// The tests fill this by position, so the order of the fields matters. A package that needs
// exports must also write out its version and dependencies, as in "1.0.0", {}, {"level"}.
struct PackageSpec {
  std::string folder;
  std::string id;
  std::vector<std::string> types;  // ExtensionKind texts
  PackageFiles files;              // the entry is init.lua
  std::string version = "1.0.0";
  std::vector<std::string> dependencies = {};  // "id@constraint"
  std::vector<std::string> exports = {};
};

// The specification is taken by value so that its files can be moved into the shared, read-only
// map at the end.
InstalledPackage Make(PackageSpec spec) {
  InstalledPackage p;
  p.folder = spec.folder;
  p.manifest.ID = spec.id;
  // The display name repeats the identifier, since no test here depends on it.
  p.manifest.Name = spec.id;
  p.manifest.Version = spec.version;
  p.manifest.API = 1;
  p.manifest.Entry = "init.lua";
  for (const std::string& type : spec.types) p.manifest.Types.emplace_back(type);
  for (const std::string& dependency : spec.dependencies) {
    // The text before the first '@' is the identifier and the rest is the constraint:
    // "example.lib@^1.0.0" gives "example.lib" and "^1.0.0". The '@' has to be present; without
    // it, at + 1 wraps to 0 and both parts become the whole string.
    const auto at = dependency.find('@');
    p.manifest.Dependencies.push_back(ExtensionDependency{dependency.substr(0, at), dependency.substr(at + 1)});
  }
  p.manifest.Exports = spec.exports;
  p.files = std::make_shared<const PackageFiles>(std::move(spec.files));
  return p;
}

// A complete entry script for a package that declares AUDIO_ADDON. It is also appended to other
// scripts, so that they would register properly if they ran to their end.
constexpr const char* kAddOn = "tarvo.addon{name = 'Gain', process = function(audio) end}";

// The diagnostics as "origin: message" lines.
std::vector<std::string> Diagnostics(const Catalog& catalog) {
  std::vector<std::string> out;
  for (const Diagnostic& d : catalog.diagnostics) out.push_back(d.origin + ": " + d.message);
  return out;
}

// Expects the load as a whole to succeed; package faults still come back as diagnostics. The
// source and the loader end with this function, so the catalog the tests read has to stand without
// them.
Catalog LoadAll(std::vector<InstalledPackage> packages) {
  FakeSource source;
  source.packages = std::move(packages);
  CatalogLoader loader(source);
  auto catalog = loader.Load();
  EXPECT_TRUE(catalog) << catalog.error().message;
  // After a failed load an empty catalog is returned, so the calling test goes on with empty lists
  // instead of reading an absent value.
  return catalog ? *std::move(catalog) : Catalog{};
}

TEST(CatalogLoader, EmptySourceAndFailingSource) {
  Catalog empty = LoadAll({});
  EXPECT_EQ(DumpJson(empty.ToJson()), R"({"actions":[],"addOns":[],"diagnostics":[],"modulations":[],"themes":[]})");
  // The package map exists even when nothing was installed, so it can be used without a null check
  // once loading has succeeded.
  ASSERT_TRUE(empty.packages);
  EXPECT_TRUE(empty.packages->empty());

  // An unreadable source is different from a bad package: Load returns the source's own error and
  // there is no catalog to carry a diagnostic.
  FakeSource source;
  source.failure = Error("io", "library folder unreadable");
  CatalogLoader loader(source);
  auto failed = loader.Load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "io");
}

TEST(CatalogLoader, LoadsInFolderOrderAndStampsDefinitions) {
  // The source lists b-theme before a-multi. One entry script may register several kinds, and each
  // definition must carry the folder and identifier of the package it came from.
  Catalog catalog = LoadAll({
      Make({"b-theme", "example.theme", {"THEME"}, {{"init.lua", "tarvo.theme{name = 'Slate', colors = {}}"}}}),
      Make({"a-multi",
            "example.multi",
            {"ACTION", "AUDIO_ADDON", "MODULATION"},
            {{"init.lua", "tarvo.action{name = 'Status', run = print}\n" + std::string(kAddOn) +
                              "\ntarvo.modulation{name = 'Beacon', input = 'none', process = print}"}}}),
  });
  EXPECT_THAT(Diagnostics(catalog), IsEmpty());
  ASSERT_EQ(catalog.addOns.size(), 1u);
  EXPECT_EQ(catalog.addOns[0].packageFolder, "a-multi");
  EXPECT_EQ(catalog.addOns[0].packageId, "example.multi");
  ASSERT_EQ(catalog.themes.size(), 1u);
  EXPECT_EQ(catalog.themes[0].packageFolder, "b-theme");
  ASSERT_EQ(catalog.modulations.size(), 1u);
  EXPECT_EQ(catalog.actions.size(), 1u);
  ASSERT_TRUE(catalog.packages);
  EXPECT_EQ(catalog.packages->size(), 2u);
  // The folder and identifier stamped on a definition do not appear in its JSON.
  EXPECT_EQ(DumpJson(catalog.ToJson()["themes"]), R"([{"colors":{},"description":"","name":"Slate"}])");
}

// Each case is a set of packages and the complete list of diagnostics it must produce; a package
// that should load adds no line.
struct LoaderCase {
  const char* what;
  std::vector<InstalledPackage> packages;
  std::vector<std::string> diagnostics;  // substrings, one per diagnostic in order
};

TEST(CatalogLoader, OneDiagnosticPerFailedPackage) {
  // This library's entry registers nothing, which is allowed because the package declares LIBRARY.
  const PackageFiles lib = {{"init.lua", "\n"}, {"level.lua", "return 1"}};
  const PackageFiles addon = {{"init.lua", kAddOn}};
  // Packages are taken in folder order, so 'a' wins the shared identifier although 'b' is listed
  // first. Identifiers and names are compared without case: Example.Self is example.self, and
  // Beacon repeats beacon. File names are not, so Init.lua does not serve as init.lua. The version
  // "1.0" is refused even under '*', and the report goes to the dependent package. LIBRARY is left
  // out of the kind comparison, so LIBRARY with THEME passes when just a theme is registered.
  // Kinds are listed in alphabetical order in messages, whatever the manifest's order.
  LoaderCase cases[] = {
      {"duplicate id: the first folder wins",
       {Make({"b", "example.same", {"AUDIO_ADDON"}, addon}), Make({"a", "example.same", {"AUDIO_ADDON"}, addon})},
       {"b: the identifier 'example.same' is already loaded from an earlier folder"}},
      {"self-dependency",
       {Make({"a", "example.self", {"AUDIO_ADDON"}, addon, "1.0.0", {"Example.Self@*"}})},
       {"a: package 'example.self' depends on itself"}},
      {"missing dependency",
       {Make({"a", "example.user", {"AUDIO_ADDON"}, addon, "1.0.0", {"example.gone@^1.0.0"}})},
       {"a: package 'example.user' depends on 'example.gone', which is not installed"}},
      {"bad constraint",
       {Make({"a", "example.user", {"AUDIO_ADDON"}, addon, "1.0.0", {"example.lib@^1.x"}}),
        Make({"b", "example.lib", {"LIBRARY"}, lib, "1.0.0", {}, {"level"}})},
       {"a: package 'example.user': the constraint '^1.x' on 'example.lib' does not parse"}},
      {"bad dependency version",
       {Make({"a", "example.user", {"AUDIO_ADDON"}, addon, "1.0.0", {"example.lib@*"}}),
        Make({"b", "example.lib", {"LIBRARY"}, lib, "1.0", {}, {"level"}})},
       {"a: dependency 'example.lib' has the version '1.0', which does not parse"}},
      {"^1.0.0 against 2.0.0",
       {Make({"a", "example.user", {"AUDIO_ADDON"}, addon, "1.0.0", {"example.lib@^1.0.0"}}),
        Make({"b", "example.lib", {"LIBRARY"}, lib, "2.0.0", {}, {"level"}})},
       {"a: package 'example.user' needs 'example.lib' ^1.0.0, but version 2.0.0 is installed"}},
      {"^1.0.0 against 1.4.2, and a dependency whose own entry fails still counts",
       {Make({"a", "example.user", {"AUDIO_ADDON"}, addon, "1.0.0", {"example.lib@^1.0.0"}}),
        Make({"b", "example.lib", {"LIBRARY"}, {{"init.lua", "error('lib broke')"}}, "1.4.2", {}, {"level"}})},
       {"b: entry: example.lib/init.lua:1: lib broke"}},
      {"entry under another case",
       {Make({"a", "example.case", {"AUDIO_ADDON"}, {{"Init.lua", kAddOn}}})},
       {"a: the entry script 'init.lua' is missing"}},
      {"nothing registered, with and without LIBRARY",
       {Make({"a", "example.empty", {"THEME"}, {{"init.lua", "local x = 1"}}}),
        Make({"b", "example.lib", {"LIBRARY"}, lib, "1.0.0", {}, {"level"}}),
        Make({"c",
              "example.libtheme",
              {"LIBRARY", "THEME"},
              {{"init.lua", "tarvo.theme{name = 'T', colors = {}}"}},
              "1.0.0",
              {},
              {"level"}})},
       {"a: the package registered nothing"}},
      {"a name twice in one kind",
       {Make({"a",
              "example.twice",
              {"MODULATION"},
              {{"init.lua",
                "tarvo.modulation{name = 'Beacon', process = print}\n"
                "tarvo.modulator{name = 'beacon', process = print}"}}})},
       {"a: the modulation name 'beacon' is registered twice"}},
      {"kinds: sizes differ",
       {Make({"a",
              "example.kinds",
              {"MODULATION"},
              {{"init.lua", "tarvo.modulation{name = 'M', process = print} tarvo.tool{name = 'T', run = print}"}}})},
       {"a: the package registers [ACTION, MODULATION] but declares [MODULATION]"}},
      {"kinds: a declared kind missing",
       {Make({"a",
              "example.kinds",
              {"MODULATION", "ACTION"},
              {{"init.lua", "tarvo.modulation{name = 'M', process = print} tarvo.theme{name = 'T', colors = {}}"}}})},
       {"a: a declared kind is not registered: registers [MODULATION, THEME], declares [ACTION, MODULATION]"}},
      {"a bad declaration ends the entry, its message byte for byte",
       {Make({"a",
              "example.bad",
              {"AUDIO_ADDON"},
              {{"init.lua", "\ntarvo.addon{name = '100% \xC3\xBC {}', process = 1}"}}})},
       {"a: entry: example.bad/init.lua:2: add-on '100% \xC3\xBC {}' needs a process function"}},
      {"a syntax error",
       {Make({"a", "example.syntax", {"AUDIO_ADDON"}, {{"init.lua", "tarvo.addon{"}}})},
       {"a: entry: syntax error"}},
  };
  for (LoaderCase& c : cases) {
    // The packages are moved out of the case, which is why the table is not const and each case
    // can run once.
    Catalog catalog = LoadAll(std::move(c.packages));
    std::vector<std::string> got = Diagnostics(catalog);
    // The count must match before the texts are compared. It catches an extra report as well as a
    // missing one, and it keeps the index below within both lists.
    ASSERT_EQ(got.size(), c.diagnostics.size()) << c.what << ": " << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(c.diagnostics[i])) << c.what;
  }
}

TEST(CatalogLoader, DuplicateIdsUseTheFirstFoldersFiles) {
  Catalog catalog = LoadAll({
      Make({"b", "example.same", {"AUDIO_ADDON"}, {{"init.lua", "tarvo.addon{name = 'Second', process = print}"}}}),
      Make({"a", "example.same", {"AUDIO_ADDON"}, {{"init.lua", "tarvo.addon{name = 'First', process = print}"}}}),
  });
  ASSERT_EQ(catalog.addOns.size(), 1u);
  EXPECT_EQ(catalog.addOns[0].name, "First");
  // The package map must hold the winner's files too. If the later folder replaced them, the
  // definitions and the stored scripts would come from different packages.
  EXPECT_EQ(*catalog.packages->at("example.same").File("init.lua"), "tarvo.addon{name = 'First', process = print}");
}

TEST(CatalogLoader, SameNameInTwoPackagesKeepsTheFirstSilently) {
  // The two names differ in case alone and still clash. Across packages the earlier folder keeps
  // the name without a diagnostic, whereas the same clash inside one package fails that package.
  Catalog catalog = LoadAll({
      Make({"b", "example.two", {"MODULATION"}, {{"init.lua", "tarvo.modulation{name = 'beacon', process = print}"}}}),
      Make({"a", "example.one", {"MODULATION"}, {{"init.lua", "tarvo.modulation{name = 'Beacon', process = print}"}}}),
  });
  EXPECT_THAT(Diagnostics(catalog), IsEmpty());
  ASSERT_EQ(catalog.modulations.size(), 1u);
  EXPECT_EQ(catalog.modulations[0].name, "Beacon");
  // Losing a name does not remove the package: both remain in the map, though just one definition
  // is listed.
  EXPECT_EQ(catalog.packages->size(), 2u);
}

TEST(CatalogLoader, RequireAcrossPackages) {
  // level.lua is the module exported by this package. It loads internal.clamp from its own files,
  // where the dot stands for a folder, and that inner module needs no export.
  const PackageFiles shared_math = {
      {"init.lua", "\n"},
      {"level.lua",
       "local clamp = require('internal.clamp')\n"
       "return {fromDb = function(db) return 10 ^ (db / 20) end,\n"
       "        apply = function(s, g) return clamp(s * g, -1, 1) end}"},
      {"internal/clamp.lua", "return function(x, lo, hi) return math.min(hi, math.max(lo, x)) end"}};
  // A module of another package is named as identifier, colon, module. The assertion proves that
  // the module really ran: fromDb(0) is 10^0 = 1, and apply(2, 1) clamps 2 to 1.
  const std::string consumer =
      "local level = require('example.shared-math:level')\n"
      "assert(level.apply(2, level.fromDb(0)) == 1)\n"
      "tarvo.addon{name = 'Library Gain Example', process = function(audio) end}";
  // The same script is installed twice, once with the dependency declared and once without. Having
  // the library installed is not enough; the second package must fail at its require call.
  Catalog catalog = LoadAll({
      Make({"example-shared-math", "example.shared-math", {"LIBRARY"}, shared_math, "1.0.0", {}, {"level"}}),
      Make({"example-library-consumer",
            "example.library-consumer",
            {"AUDIO_ADDON"},
            {{"init.lua", consumer}},
            "1.0.0",
            {"example.shared-math@^1.0.0"}}),
      Make({"example-no-dependency", "example.no-dependency", {"AUDIO_ADDON"}, {{"init.lua", consumer}}}),
  });
  EXPECT_THAT(Diagnostics(catalog),
              ::testing::ElementsAre(AllOf(HasSubstr("example-no-dependency: entry: "),
                                           HasSubstr("does not depend on 'example.shared-math'"))));
  ASSERT_EQ(catalog.addOns.size(), 1u);
  EXPECT_EQ(catalog.addOns[0].packageFolder, "example-library-consumer");
  // The library and its consumer remain, and the package whose entry failed is not in the map.
  EXPECT_EQ(catalog.packages->size(), 2u);
  EXPECT_EQ(catalog.packages->at("example.library-consumer").dependencies.count("example.shared-math"), 1u);
}

TEST(CatalogLoader, HostileEntriesAndModulesFailOnlyTheirPackage) {
  // Each snippet has to end its package's load with an error: endless loops, one of them wrapped
  // in pcall so that a caught limit must not let the script go on, very large tables and strings,
  // precompiled code, a pattern that backtracks heavily, and a finalizer that never returns. The
  // sandbox also has no file or system libraries, which the assert line relies on before it raises
  // its own error.
  const char* snippets[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "local t = {} for i = 1, 1e9 do t[i] = i end",
      "local s = string.rep('x', 2^30)",
      "load(string.dump(function() end))()",
      "assert(loadfile == nil and dofile == nil and io == nil and os == nil) error('sandboxed')",
      "local x = ('a'):rep(5000):find(('a*'):rep(40) .. 'b')",
      "setmetatable({}, {__gc = function() while true do end end})",
  };
  std::vector<InstalledPackage> packages;
  int n = 0;
  for (const char* snippet : snippets) {
    // The folder reads n before the identifier's n++ advances it, so both carry the same number.
    const std::string folder = "hostile-" + std::to_string(n);
    const std::string id = "example.hostile" + std::to_string(n++);
    // Each snippet runs once as the entry script itself and once as a module loaded by require.
    // The limits have to hold inside a module as well.
    packages.push_back(Make(
        {folder + "-entry", id + "-entry", {"AUDIO_ADDON"}, {{"init.lua", std::string(snippet) + "\n" + kAddOn}}}));
    packages.push_back(Make({folder + "-module",
                             id + "-module",
                             {"AUDIO_ADDON"},
                             {{"init.lua", std::string("require('evil')\n") + kAddOn}, {"evil.lua", snippet}}}));
  }
  // This folder sorts last, so it loads after the failing packages and shows that they left
  // nothing behind that stops a later one.
  packages.push_back(Make({"zz-good", "example.good", {"AUDIO_ADDON"}, {{"init.lua", kAddOn}}}));
  Catalog catalog = LoadAll(std::move(packages));
  // Eight snippets in two forms give 16 diagnostics. A fault inside a module is reported as an
  // entry fault too, because the module runs as part of the entry.
  EXPECT_EQ(catalog.diagnostics.size(), 2 * std::size(snippets)) << ::testing::PrintToString(Diagnostics(catalog));
  for (const Diagnostic& d : catalog.diagnostics) EXPECT_THAT(d.message, HasSubstr("entry: ")) << d.origin;
  ASSERT_EQ(catalog.addOns.size(), 1u);
  EXPECT_EQ(catalog.addOns[0].packageFolder, "zz-good");
}

TEST(CatalogChecks, DeclaredKindsCarryTheManifestCodes) {
  RegistrationCollector collector;
  // An empty definition is enough here, as the check looks at which kinds were registered and not
  // at their contents.
  collector.modulations.emplace_back();
  ExtensionManifest manifest;
  manifest.Types = {ExtensionKind("MODULATION")};
  EXPECT_TRUE(CheckDeclaredKinds(collector, manifest));
  collector.actions.emplace_back();
  // Two kinds registered against one declared: the differing counts are reported before any single
  // kind is compared.
  EXPECT_EQ(CheckDeclaredKinds(collector, manifest).error().code, kManifestTypeCountInvalid);
  manifest.Types = {ExtensionKind("MODULATION"), ExtensionKind("THEME")};
  // Now both sides have two kinds, but THEME was never registered, so the other code is returned.
  EXPECT_EQ(CheckDeclaredKinds(collector, manifest).error().code, kManifestTypeNotDeclared);
  manifest.Types = {ExtensionKind("LIBRARY")};
  // A pure library passes with an empty collector.
  EXPECT_TRUE(CheckDeclaredKinds(RegistrationCollector{}, manifest));
}

TEST(CatalogChecks, PackageSetCodes) {
  const InstalledPackage lib = Make({"b", "example.lib", {"LIBRARY"}, {}, "1.4.2"});
  // The map holds a pointer to lib, so lib must outlive it.
  const InstalledById by_id = {{"example.lib", &lib}};
  struct Case {
    const char* dependency;
    std::string_view code;  // empty: passes
  };
  // Installed is 1.4.2, so ^1.0.0, ~1.4.0 and >=1.4.2 accept it while a plain 1.4.3 does not. The
  // last case names the package itself, which is not in the map either; it still yields the
  // self-dependency code, so that check comes before the lookup.
  const Case cases[] = {
      {"example.lib@^1.0.0", ""},
      {"example.lib@*", ""},
      {"example.lib@>=1.4.2", ""},
      {"example.lib@~1.4.0", ""},
      {"example.lib@^2.0.0", kCatalogVersionRefused},
      {"example.lib@1.4.3", kCatalogVersionRefused},
      {"example.lib@^one", kCatalogConstraint},
      {"example.other@*", kCatalogMissingDependency},
      {"example.user@*", kCatalogSelfDependency},
  };
  for (const Case& c : cases) {
    const InstalledPackage user = Make({"a", "example.user", {"AUDIO_ADDON"}, {}, "1.0.0", {c.dependency}});
    Status s = CheckPackageSet(by_id, user);
    // The view points into s, which lives until the end of this pass. A passing check is compared
    // as an empty code.
    EXPECT_EQ(s ? std::string_view() : std::string_view(s.error().code), c.code) << c.dependency;
  }
}

TEST(Diagnostic, JsonForm) {
  Catalog catalog;
  catalog.diagnostics.push_back(Diagnostic{"example-x", "entry: boom"});
  EXPECT_EQ(DumpJson(catalog.ToJson()["diagnostics"]), R"([{"message":"entry: boom","origin":"example-x"}])");
}

}  // namespace
}  // namespace tarvo
