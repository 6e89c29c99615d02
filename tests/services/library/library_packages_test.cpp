// Manifest forms, the entry-script templates and the local package
// folders of the library service; every created package must load in the
// extension host without a diagnostic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extensions/host/script_call.h"
#include "library_fixture.h"
#include "packages/package_path.h"
#include "packages/package_template.h"
#include "services/library/library_paths.h"
#include "services/library/package_form.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

// These tests follow a package from the interface's form to a folder on disk and on to the
// extension host. ManifestFromForm turns the form into a checked manifest, RenderPackageTemplate
// and ModuleStub produce the Lua text for it, and CreatePackage writes the result below the
// extensions folder. The first groups test those steps in memory, while the LocalPackagesTest
// cases go through the library and read the files back. Form supplies valid defaults, so a test
// spells out just the id, types and exports it is about.
PackageManifest Form(std::string id, std::vector<std::string> types, std::vector<std::string> exports = {}) {
  PackageManifest form;
  form.id = std::move(id);
  form.name = "Test Package";
  form.version = "1.0.0";  // the interface's new-package form
  form.api = 1;
  form.entry = "init.lua";
  form.types = std::move(types);
  form.exports = std::move(exports);
  return form;
}

TEST(ManifestFromFormTest, TypesAreTrimmedAndUpperCased) {
  auto m = ManifestFromForm(Form("my.pkg", {" action ", "Theme"}));
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->Types.size(), 2u);
  EXPECT_EQ(m->Types[0], ExtensionKind::ACTION);
  EXPECT_EQ(m->Types[1], ExtensionKind::THEME);

  // Upper-casing gives AUDIO-ADDON, whose hyphen does not match the kind AUDIO_ADDON. The message
  // quotes the text as it was typed, so the user can find it in the form.
  auto token = ManifestFromForm(Form("my.pkg", {"audio-addon"}));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code, kFormUnknownType);
  EXPECT_NE(token.error().message.find("\"audio-addon\""), std::string::npos);
}

TEST(ManifestFromFormTest, EmptyDependenciesAreDroppedAndPaddedOnesTrimmed) {
  PackageManifest form = Form("my.pkg", {"ACTION"});
  // The empty entry and the one made of spaces disappear, while the padded one loses its outer
  // spaces: three entries in, one dependency out.
  form.dependencies = {"", "  example.shared-math@^1.0.0  ", "   "};
  auto m = ManifestFromForm(form);
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->Dependencies.size(), 1u);
  EXPECT_EQ(m->Dependencies[0].String(), "example.shared-math@^1.0.0");

  form.dependencies = {"no-at-sign"};
  auto bad = ManifestFromForm(form);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kDependencyNoAt);
  EXPECT_NE(bad.error().message.find("\"no-at-sign\""), std::string::npos);
}

TEST(ManifestFromFormTest, ValidationFaultsComeFromValidateManifest) {
  auto bad_id = ManifestFromForm(Form("Not An Id!", {"ACTION"}));
  ASSERT_FALSE(bad_id);
  PackageManifest injected = Form("my.pkg", {"ACTION"});
  // A manifest is a file of key=value lines, so this name would add a second id line if its line
  // feed were written out.
  injected.name = "x\nid=evil.pkg";
  auto control = ManifestFromForm(injected);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().code, kManifestLineBreak);
  // PRESET is a known kind, so it gets past the type lookup and is refused by the validation, with
  // another code than an unknown type.
  EXPECT_EQ(ManifestFromForm(Form("my.pkg", {"PRESET"})).error().code, kManifestPresetTypeInvalid);
}

TEST(ManifestFromFormTest, RoundTripsThroughTheForm) {
  // The types are already upper case and the dependency has no padding. The form can therefore
  // come back equal, since there is nothing for the conversion to tidy.
  PackageManifest form = Form("my.lib", {"LIBRARY", "ACTION"}, {"util.math"});
  form.dependencies = {"example.shared-math@^1.0.0"};
  form.description = "d";
  auto m = ManifestFromForm(form);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(ToPackageManifest(*m), form);
}

// Builds a manifest without ValidateManifest, so that lists a real package could not have, such as
// PRESET or none at all, still reach the template.
ExtensionManifest Kinds(std::vector<std::string> types, std::string name = "Test Package") {
  ExtensionManifest m;
  m.Name = std::move(name);
  for (auto& t : types) m.Types.emplace_back(t);
  return m;
}

TEST(PackageTemplateTest, SectionsInFixedOrderAtMostOnce) {
  // With no kinds, only the opening text is rendered. It is the baseline for the comparisons
  // below, and PRESET adds nothing to it.
  const std::string opening = RenderPackageTemplate(Kinds({}));
  EXPECT_EQ(RenderPackageTemplate(Kinds({"PRESET"})), opening);

  // The kinds are given as ACTION, THEME, MODULATION, but the sections come out as modulation,
  // theme, action: the template's order counts, not the manifest's.
  const std::string three = RenderPackageTemplate(Kinds({"ACTION", "THEME", "MODULATION"}));
  const auto mod = three.find("tarvo.modulation{"), theme = three.find("tarvo.theme{"),
             action = three.find("tarvo.action{");
  ASSERT_NE(mod, std::string::npos);
  EXPECT_EQ(three.compare(0, opening.size(), opening), 0);
  EXPECT_LT(mod, theme);
  EXPECT_LT(theme, action);
  EXPECT_TRUE(three.ends_with("}\n\n"));
  EXPECT_EQ(three.find('\r'), std::string::npos);

  const std::string themes = RenderPackageTemplate(Kinds({"THEME", "THEME"}));
  // The first and the last match are at the same place, so naming the kind twice does not repeat
  // its section.
  EXPECT_EQ(themes.find("tarvo.theme{"), themes.rfind("tarvo.theme{"));

  const std::string library = RenderPackageTemplate(Kinds({"LIBRARY"}));
  // A package that is just a library gets some extra text after the opening, but that text must
  // not mention any tarvo. call, since there is nothing to register.
  EXPECT_GT(library.size(), opening.size());
  EXPECT_EQ(library.find("tarvo."), std::string::npos);
  // Next to another kind, LIBRARY leaves no trace in the script. The extra text appears when
  // LIBRARY is the one and only entry, which is why the doubled list below renders the plain
  // opening.
  EXPECT_EQ(RenderPackageTemplate(Kinds({"LIBRARY", "ACTION"})), RenderPackageTemplate(Kinds({"ACTION"})));
  EXPECT_EQ(RenderPackageTemplate(Kinds({"LIBRARY", "LIBRARY"})), opening);
}

TEST(PackageTemplateTest, NameQuoting) {
  EXPECT_EQ(QuoteLuaName("a\"b"), "a\\\"b");
  // The backslash and the quote are escaped separately: the four characters a\"b become the six
  // characters a\\\"b. If the backslash were left alone, it would pair with the added one and the
  // quote would end the Lua string.
  EXPECT_EQ(QuoteLuaName("a\\\"b"), "a\\\\\\\"b");
  // Letters outside ASCII and markup characters pass through unchanged; this is quoting for Lua,
  // not for HTML.
  EXPECT_EQ(QuoteLuaName("R\u00e4dio & <co>"), "R\u00e4dio & <co>");
  const std::string action = RenderPackageTemplate(Kinds({"ACTION"}, "Q\"x"));
  std::size_t count = 0;
  // Searching on from at + 1 counts each occurrence. The action section uses the name twice, and
  // both places must carry the escaped form.
  for (std::size_t at = action.find("Q\\\"x"); at != std::string::npos; at = action.find("Q\\\"x", at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  const std::string theme = RenderPackageTemplate(Kinds({"THEME"}, "Q\"x"));
  EXPECT_EQ(theme.find("Q\\\"x"), theme.rfind("Q\\\"x"));
}

TEST(PackageTemplateTest, ModuleStubs) {
  // The local is named after the last part of the module path, so util.math gives math. The 21
  // characters compared reach just into the first comment of the stub.
  EXPECT_EQ(ModuleStub("util.math").substr(0, 21), "local math = {}\n\n-- A");
  EXPECT_TRUE(ModuleStub("util.math").ends_with("return math\n"));
  // A hyphen is not allowed in a Lua name, so it becomes an underscore, and the name is put in
  // lower case.
  EXPECT_TRUE(ModuleStub("Wave-Shapes").starts_with("local wave_shapes = {}\n"));
  // The last part, end, is a reserved word in Lua; the underscore after it makes it usable as a
  // local name.
  EXPECT_TRUE(ModuleStub("lib.end").starts_with("local end_ = {}\n"));
  for (const char* e : {"util.math", "Wave-Shapes", "lib.end", "x"}) EXPECT_TRUE(CheckLuaSyntax(ModuleStub(e))) << e;
}

// Every mix of the five declarable kinds, as a package the host loads.
TEST(PackageTemplateTest, EveryMixOfKindsLoadsWithoutDiagnostics) {
  const std::vector<std::string> all = {"MODULATION", "AUDIO_ADDON", "THEME", "ACTION", "LIBRARY"};
  // Bit k of the mask selects all[k], and starting at 1 leaves out the empty mix. Mask 19, for
  // example, is 16 + 2 + 1 and stands for LIBRARY, AUDIO_ADDON and MODULATION.
  for (unsigned mask = 1; mask < 32; ++mask) {
    std::vector<ExtensionKind> kinds;
    for (unsigned k = 0; k < all.size(); ++k)
      if (mask & (1u << k)) kinds.emplace_back(all[k]);
    // LIBRARY is at index 4, hence bit 16. The export and its stub file are added for these mixes
    // alone.
    const bool library = mask & 16u;
    const std::vector<std::string> exports =
        library ? std::vector<std::string>{"util.math"} : std::vector<std::string>{};
    // The quotes and the backslash have to survive the Lua quoting; the theme check at the end of
    // the loop compares the loaded name with this one.
    const std::string name = "Mix \"" + std::to_string(mask) + "\" \\ test";
    auto manifest =
        ValidateManifest("mix.p" + std::to_string(mask), name, "1.0.0", 1, "init.lua", kinds, "", {}, exports);
    ASSERT_TRUE(manifest) << manifest.error().message;
    const std::string script = RenderPackageTemplate(*manifest);
    ASSERT_TRUE(CheckLuaSyntax(script)) << script;
    auto files = std::make_shared<PackageFiles>(PackageFiles{{"init.lua", script}});
    // The dots of an export become folders, so the module util.math is looked up as util/math.lua.
    if (library) (*files)["util/math.lua"] = ModuleStub("util.math");

    // A package source in memory that hands the loader one package, which keeps the 31 rounds off
    // the disk.
    struct OneSource final : PackageSource {
      InstalledPackage package;
      Result<std::vector<InstalledPackage>> Packages() override { return std::vector<InstalledPackage>{package}; }
    } source;
    source.package = InstalledPackage{"mix", *manifest, files};
    CatalogLoader loader(source);
    auto catalog = loader.Load();
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->diagnostics.empty()) << mask << ": " << Diagnostics(*catalog) << script;
    // A library registers nothing in the catalog, so its bit is masked out before counting. Mask
    // 19 leaves 19 & 15 = 3, which has two bits set and so expects two entries.
    EXPECT_EQ(catalog->modulations.size() + catalog->addOns.size() + catalog->themes.size() + catalog->actions.size(),
              static_cast<std::size_t>(__builtin_popcount(mask & 15u)));
    for (const auto& t : catalog->themes) EXPECT_EQ(t.name, name);
  }
}

using LocalPackagesTest = LibraryFixture;

TEST_F(LocalPackagesTest, CreateWritesManifestTemplateAndStubsThatLoad) {
  auto path = library.CreatePackage(Form("my.pkg_x", {"LIBRARY", "ACTION"}, {"util.math"}));
  ASSERT_TRUE(path) << path.error().message;
  // The folder is named my-pkg-x, while the manifest read back further down still holds the id as
  // my.pkg_x.
  EXPECT_EQ(*path, ExtDir() + "/my-pkg-x");
  EXPECT_EQ(ModeOf(*path), 0700u);
  EXPECT_EQ(ModeOf(*path + "/util"), 0700u);
  // The manifest, the entry script and one stub for the single export, each readable by its owner
  // alone.
  for (const char* f : {"extension.properties", "init.lua", "util/math.lua"})
    EXPECT_EQ(ModeOf(*path + "/" + f), 0600u) << f;
  auto manifest = ParseManifest(ReadAll(*path + "/extension.properties"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->ID, "my.pkg_x");
  EXPECT_TRUE(ReadAll(*path + "/util/math.lua").starts_with("local math = {}\n"));
  // Nothing but the package is left in the extensions folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(ExtDir()), fs::directory_iterator()), 1);

  // Loading the whole extensions folder also proves that the written script and stub agree with
  // the manifest.
  const Catalog catalog = LoadFolder(ExtDir());
  EXPECT_TRUE(catalog.diagnostics.empty()) << Diagnostics(catalog);
  EXPECT_EQ(catalog.actions.size(), 1u);
}

TEST_F(LocalPackagesTest, CreateNeverWritesOverAFolder) {
  ASSERT_TRUE(library.CreatePackage(Form("a.b", {"ACTION"})));
  const std::string before = ReadAll(ExtDir() + "/a-b/extension.properties");
  // Same id, different type: the folder exists, and creating has no overwrite option.
  auto again = library.CreatePackage(Form("a.b", {"THEME"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kPackageExists);
  // a_b maps to the folder a-b as well, but the id inside differs, so the error is
  // kPackageFolderTaken rather than kPackageExists.
  auto other = library.CreatePackage(Form("a_b", {"ACTION"}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, kPackageFolderTaken);
  EXPECT_NE(other.error().message.find("\"a.b\""), std::string::npos);
  EXPECT_NE(other.error().message.find("\"a_b\""), std::string::npos);
  EXPECT_EQ(ReadAll(ExtDir() + "/a-b/extension.properties"), before);

  auto bad_entry = Form("c.d", {"ACTION"});
  // Collapsed, this path would be plain init.lua, yet it is refused for its .. segment, and no
  // folder is left behind.
  bad_entry.entry = "lib/../init.lua";
  EXPECT_FALSE(library.CreatePackage(bad_entry));
  EXPECT_FALSE(fs::exists(ExtDir() + "/c-d"));
}

TEST_F(LocalPackagesTest, ListLeavesOutBrokenFoldersAndCountsFiles) {
  ASSERT_TRUE(library.CreatePackage(Form("my.lib", {"LIBRARY"}, {"a"})));
  fs::create_directories(ExtDir() + "/no-manifest");
  fs::create_directories(ExtDir() + "/broken");
  // The manifest is there but has an empty id, so this folder fails in the parser, unlike
  // no-manifest, which has nothing to parse.
  WriteAll(ExtDir() + "/broken/extension.properties", "id=\n");
  fs::create_directories(ExtDir() + "/.tarvo-abc");
  // The manifest is a copy of a valid one, so a missing or broken manifest cannot be what keeps
  // this folder off the list.
  WriteAll(ExtDir() + "/.tarvo-abc/extension.properties", ReadAll(ExtDir() + "/my-lib/extension.properties"));
  WriteAll(ExtDir() + "/plain-file", "x");
  fs::create_directories(ExtDir() + "/my-lib/lib");
  // Added by hand and not exported, but counted all the same: the number covers the files in
  // subfolders, not the modules named in the manifest.
  WriteAll(ExtDir() + "/my-lib/lib/b.lua", "return 1");
  WriteAll(ExtDir() + "/my-lib/.catalog-install", "entryId=12\nrevision=4\n");

  auto rows = library.ListPackages();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].folder, "my-lib");
  EXPECT_EQ((*rows)[0].files, 4);  // manifest, init.lua, a.lua, lib/b.lua; not the record
  EXPECT_EQ((*rows)[0].revision, 4);
  EXPECT_EQ((*rows)[0].manifest.types, std::vector<std::string>{"LIBRARY"});
  // Reading one package gives the same form as its row in the list.
  EXPECT_EQ(library.ReadPackage("my-lib"), Result<PackageManifest>((*rows)[0].manifest));
  EXPECT_FALSE(library.ReadPackage("broken"));
}

TEST_F(LocalPackagesTest, SaveReplacesOnlyTheManifest) {
  ASSERT_TRUE(library.CreatePackage(Form("my.pkg", {"ACTION"})));
  const std::string dir = ExtDir() + "/my-pkg";
  const std::string script = ReadAll(dir + "/init.lua");

  // The id decides the folder name, so saving under another id would leave the two out of step; it
  // is refused.
  PackageManifest changed = Form("other.pkg", {"ACTION"});
  EXPECT_EQ(library.SavePackage("my-pkg", changed).error().code, kPackageIdChanged);
  // The manifest would promise util.math, but there is no util/math.lua in the folder. Saving does
  // not write stubs as creating does.
  PackageManifest with_export = Form("my.pkg", {"LIBRARY", "ACTION"}, {"util.math"});
  EXPECT_EQ(library.SavePackage("my-pkg", with_export).error().code, kPackageModuleMissing);
  const std::string before = ReadAll(dir + "/extension.properties");

  PackageManifest renamed = Form("my.pkg", {"ACTION"});
  renamed.name = "Renamed";
  ASSERT_TRUE(library.SavePackage("my-pkg", renamed));
  EXPECT_NE(ReadAll(dir + "/extension.properties"), before);
  EXPECT_EQ(library.ReadPackage("my-pkg")->name, "Renamed");
  EXPECT_EQ(ReadAll(dir + "/init.lua"), script);
  // The two entries are the manifest and init.lua, so any helper file used while saving is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary left
}

TEST_F(LocalPackagesTest, PackageFilesReadAndWrite) {
  ASSERT_TRUE(library.CreatePackage(Form("my.pkg", {"ACTION"})));
  const std::string dir = ExtDir() + "/my-pkg";
  WriteAll(dir + "/big.lua", std::string(262144, 'a'));
  // Reading is bounded in bytes, with 262144 still allowed, while writing further down is bounded
  // in characters.
  EXPECT_EQ(library.ReadPackageFile("my-pkg", "big.lua")->size(), 262144u);
  WriteAll(dir + "/big.lua", std::string(262145, 'a'));
  EXPECT_EQ(library.ReadPackageFile("my-pkg", "big.lua").error().code, kLibraryFileTooLarge);
  EXPECT_EQ(library.ReadPackageFile("my-pkg", "../x").error().code, kPackagePathSegmentInvalid);

  std::string text;
  // 60000 two-byte characters, 120000 bytes, are accepted; the single x added later makes 60001
  // characters and is refused.
  for (int i = 0; i < 60000; ++i) text += "\u00e4";
  EXPECT_TRUE(library.WritePackageFile("my-pkg", "init.lua", text));
  EXPECT_EQ(ReadAll(dir + "/init.lua"), text);
  EXPECT_EQ(library.WritePackageFile("my-pkg", "init.lua", text + "x").error().code, kLibraryTextTooLong);
  // The manifest cannot be changed this way; SavePackage is the call that checks a manifest before
  // writing it.
  EXPECT_EQ(library.WritePackageFile("my-pkg", "extension.properties", "x").error().code, kPackageNotScript);
  // Writing replaces a script that is already there and does not create one, so a mistyped name
  // leaves no stray file.
  EXPECT_EQ(library.WritePackageFile("my-pkg", "missing.lua", "x").error().code, kPackageFileMissing);
  EXPECT_FALSE(fs::exists(dir + "/missing.lua"));
}

TEST_F(LocalPackagesTest, PathsThroughSymlinksStayInside) {
  ASSERT_TRUE(library.CreatePackage(Form("my.pkg", {"ACTION"})));
  const std::string dir = ExtDir() + "/my-pkg";
  fs::create_directories(config.Path() / "outside");
  WriteAll(config.File("outside/secret.lua"), "secret");
  // The path lib/secret.lua has no climbing segment, so a check of the text alone would accept it.
  // The refusal has to come from where the link really leads.
  fs::create_directory_symlink(config.Path() / "outside", dir + "/lib");
  EXPECT_EQ(library.ReadPackageFile("my-pkg", "lib/secret.lua").error().code, kPackagePathOutside);
  EXPECT_EQ(library.WritePackageFile("my-pkg", "lib/secret.lua", "x").error().code, kPackagePathOutside);
  // The write must be refused before the target is opened for writing, or the file outside would
  // already have lost its content.
  EXPECT_EQ(ReadAll(config.File("outside/secret.lua")), "secret");
}

TEST_F(LocalPackagesTest, RemoveOnlyNamesPackageFolders) {
  ASSERT_TRUE(library.CreatePackage(Form("my.pkg", {"ACTION"})));
  // Each of these would lead to the extensions folder itself or above it, and removal deletes
  // whole trees. They are refused as names, before any lookup.
  for (const char* bad : {"..", "my-pkg/../..", "."})
    EXPECT_EQ(library.RemovePackage(bad).error().code, kPackageFolderNameInvalid) << bad;
  // A well-formed name without a folder gets a different code, so a caller can tell a bad name
  // from a package that is already gone.
  EXPECT_EQ(library.RemovePackage("missing").error().code, kPackageFolderNotFound);
  EXPECT_TRUE(fs::exists(ExtDir() + "/my-pkg"));
  ASSERT_TRUE(library.RemovePackage("my-pkg"));
  EXPECT_FALSE(fs::exists(ExtDir() + "/my-pkg"));
}

}  // namespace
}  // namespace tarvo::services_test
