// The five preset operations, the library folders and the catalog cache
// and requests of the library service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "packages/preset_format.h"
#include "services/library/library_paths.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

using LibraryFoldersTest = LibraryFixture;

// These tests cover the library folders, the preset files and the cached catalog data, using a
// configuration folder of their own. The folder calls create what they return, so a test can
// remove the tree and ask again. Preset operations check the name before they touch the disk, then
// work on one .preset file, and the tests compare its bytes and mode. The last tests set and read
// the cache and send requests while no server is connected.
TEST_F(LibraryFoldersTest, FoldersAreMadeWithMode0700AndRemadeWhenDeleted) {
  auto ext = ExtensionsDir();
  ASSERT_TRUE(ext) << ext.error().message;
  EXPECT_EQ(*ext, ExtDir());
  EXPECT_EQ(ModeOf(AppDir()), 0700u);
  EXPECT_EQ(ModeOf(ExtDir()), 0700u);
  fs::remove_all(AppDir());
  auto presets = PresetsDir();
  ASSERT_TRUE(presets);
  EXPECT_EQ(*presets, PresetDir());
  EXPECT_EQ(ModeOf(PresetDir()), 0700u);
}

TEST_F(LibraryFoldersTest, ResolvePackageFolder) {
  ASSERT_TRUE(ExtensionsDir());
  fs::create_directory(ExtDir() + "/example-am");
  WriteAll(ExtDir() + "/plain-file", "x");
  EXPECT_EQ(ResolvePackageFolder("example-am"), Result<std::string>(ExtDir() + "/example-am"));
  // The length of 3 keeps the NUL inside the string; without it the name would be a plain and
  // valid a.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)}) {
    auto r = ResolvePackageFolder(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, kPackageFolderNameInvalid);
  }
  // A regular file is reported like a missing folder, because a package has to be a directory.
  for (std::string name : {"plain-file", "missing"}) {
    auto r = ResolvePackageFolder(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, kPackageFolderNotFound);
  }
}

TEST_F(LibraryFoldersTest, NameChecksComeBeforeTheDisk) {
  // Nothing is created for a refused name: not even the application folder.
  fs::remove_all(AppDir());
  // Both calls would need the library folders for a valid name; with a bad one they must return
  // before creating them.
  EXPECT_FALSE(ResolvePackageFolder("a/b"));
  EXPECT_FALSE(library.LoadPreset(".."));
  EXPECT_FALSE(fs::exists(AppDir()));
}

using PresetStoreTest = LibraryFixture;

TEST_F(PresetStoreTest, SaveListLoadDelete) {
  auto empty = library.LocalPresets();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  // The leading space and the line feed are the hard cases for a file of key=value lines: both
  // must be the same after saving and loading.
  const PresetValues values{
      {"station.callsign", " DL1ABC"}, {"rf.frequencyHz", "7100000"}, {"antenna.necDeck", "CM a\nEN"}};
  auto path = library.SavePreset("Field day", values);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, PresetDir() + "/Field day.preset");
  EXPECT_EQ(ModeOf(*path), 0600u);
  ASSERT_TRUE(library.SavePreset("Alpha", {}));
  // Neither of these may be listed: the text file has the wrong suffix, and the folder has the
  // right one but is not a file.
  WriteAll(PresetDir() + "/notes.txt", "x");
  fs::create_directory(PresetDir() + "/folder.preset");

  // Names come back with their suffix and in sorted order, although Field day was saved before
  // Alpha.
  EXPECT_EQ(library.LocalPresets(),
            (Result<std::vector<std::string>>(std::vector<std::string>{"Alpha.preset", "Field day.preset"})));
  EXPECT_EQ(library.LoadPreset("Field day.preset"), Result<PresetValues>(values));

  // Saving takes the name without the suffix and replaces the whole file. The three old values are
  // gone, not merged with the new one.
  ASSERT_TRUE(library.SavePreset("Field day", {{"a", "1"}}));  // replaced
  EXPECT_EQ(ReadAll(*path), "a=1\n");

  ASSERT_TRUE(library.DeletePreset("Field day.preset"));
  // A second delete is an error rather than a silent success.
  auto again = library.DeletePreset("Field day.preset");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, codes::kNotFound);
  EXPECT_FALSE(library.LoadPreset("Field day.preset"));
}

TEST_F(PresetStoreTest, RefusedNamesAndKeysTouchNothing) {
  ASSERT_TRUE(library.SavePreset("keep", {{"a", "1"}}));
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\x01"}) {
    SCOPED_TRACE(name);
    // The three calls share one name check. SavePreset gets no values here, so the name is the one
    // thing that it can refuse.
    for (auto code : {library.LoadPreset(name).error().code, library.SavePreset(name, {}).error().code,
                      library.DeletePreset(name).error().code})
      EXPECT_EQ(code, kPresetNameInvalid);
  }
  // Written out, this would be the line a=b=1, which no longer shows where the key ends.
  auto bad_key = library.SavePreset("keep", {{"a=b", "1"}});
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().code, kPresetKeyUnreadable);
  // The refused save used the name of an existing preset, so its old content shows that the key
  // check came before the write.
  EXPECT_EQ(ReadAll(PresetDir() + "/keep.preset"), "a=1\n");
  EXPECT_EQ(library.LocalPresets()->size(), 1u);
}

TEST_F(PresetStoreTest, LoadReadsOnlyRegularFiles) {
  ASSERT_TRUE(PresetsDir());
  // The suffix makes the pipe look like a preset. Opening it in the usual blocking way would wait
  // for a writer.
  ASSERT_EQ(::mkfifo((PresetDir() + "/pipe.preset").c_str(), 0600), 0);
  EXPECT_FALSE(library.LoadPreset("pipe.preset"));  // refused at once, no hang
}

TEST_F(PresetStoreTest, APresetFileThatIsALinkIsNeitherReadNorWritten) {
  // A link to a file outside the library, which must stay as it is.
  testing_support::TempDir outside{"tarvo-outside"};
  const std::string secret = outside.File("secret.properties");
  WriteAll(secret, "token=abc\n");
  ASSERT_TRUE(PresetsDir());
  // The link has a valid preset name and lives in the right folder, so the name check cannot catch
  // it.
  ASSERT_EQ(::symlink(secret.c_str(), (PresetDir() + "/link.preset").c_str()), 0);

  CatalogEntryMsg entry;
  entry.found = true;
  entry.Kind = "preset";
  entry.Name = "link";
  entry.Files = {PackageFile{"preset.properties", "x=1\n"}};
  // The three calls return different result types, so a generic lambda reduces each to its error.
  // A call that succeeded becomes an error with an empty code, which then fails the comparison
  // with a readable message.
  const auto error_of = [](const auto& result) {
    return result ? Error("", "it went through the link") : result.error();
  };
  // All three calls have run by the time the loop starts, so the checks after it see their
  // combined effect on the link and its target.
  const std::vector<std::pair<const char*, Error>> refused = {
      {"LoadPreset", error_of(library.LoadPreset("link.preset"))},
      {"SavePreset", error_of(library.SavePreset("link", {{"x", "1"}}))},
      {"InstallPreset", error_of(library.InstallPreset(entry, true))},
  };
  for (const auto& [what, error] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(error.code, kPresetLink);
    EXPECT_NE(error.message.find("\"link.preset\" is a symbolic link"), std::string::npos) << error.message;
  }
  EXPECT_EQ(ReadAll(secret), "token=abc\n");
  // The link itself must also survive: replacing it with a regular file would spare the target but
  // still change what the user had set up.
  EXPECT_TRUE(fs::is_symlink(PresetDir() + "/link.preset"));
  // The listing leaves the link out, in line with the refusal to load it.
  EXPECT_EQ(library.LocalPresets(), Result<std::vector<std::string>>(std::vector<std::string>{}));
}

// Builds a preset entry with a second file, which lets the tests show that the content of the
// first file alone is installed.
CatalogEntryMsg PresetEntry(std::string name, std::string content, bool found = true) {
  CatalogEntryMsg e;
  e.EntryID = 9;
  e.found = found;
  e.Kind = "preset";
  e.Name = std::move(name);
  e.Revision = 1;
  e.Files = {PackageFile{"preset.properties", std::move(content)}, PackageFile{"other", "ignored"}};
  return e;
}

TEST_F(PresetStoreTest, InstallPresetNamesAndOverwrite) {
  // Outer spaces are trimmed and each separator becomes an underscore, so the name ends up as
  // a_b_c and cannot leave the preset folder.
  auto path = library.InstallPreset(PresetEntry("  a/b\\c  ", "rf.frequencyHz=7100000\n"), true);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, PresetDir() + "/a_b_c.preset");
  EXPECT_EQ(ReadAll(*path), "rf.frequencyHz=7100000\n");
  EXPECT_EQ(ModeOf(*path), 0600u);

  // Nothing is left of this name after trimming, so the file gets the fallback name preset.
  EXPECT_EQ(library.InstallPreset(PresetEntry("   ", "x"), true), Result<std::string>(PresetDir() + "/preset.preset"));
  // The five bytes are a, NUL, b, 0x01 and d, and both control characters become underscores. The
  // literal is split because a hex escape takes in all hex digits that follow, and the d is one.
  EXPECT_EQ(library.InstallPreset(PresetEntry(std::string("a\0b\x01"
                                                          "d",
                                                          5),
                                              "x"),
                                  true),
            Result<std::string>(PresetDir() + "/a_b_d.preset"));

  // Without the padding, the name still maps to a_b_c.preset, so the clash is found on the final
  // file name and not on the catalog name.
  auto kept = library.InstallPreset(PresetEntry("a/b\\c", "new"), false);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().code, kPresetExists);
  EXPECT_EQ(ReadAll(*path), "rf.frequencyHz=7100000\n");
  ASSERT_TRUE(library.InstallPreset(PresetEntry("a/b\\c", "new"), true));
  // The text new is not a key=value line, yet it is stored as it is: installing copies the content
  // without parsing it.
  EXPECT_EQ(ReadAll(*path), "new");

  CatalogEntryMsg no_files = PresetEntry("empty", "");
  // An entry without files installs as an empty preset instead of failing.
  no_files.Files.clear();
  ASSERT_TRUE(library.InstallPreset(no_files, true));
  EXPECT_EQ(ReadAll(PresetDir() + "/empty.preset"), "");
}

TEST_F(PresetStoreTest, InstallPresetRefusesAnEntryNotFound) {
  ASSERT_TRUE(library.SavePreset("mine", {{"a", "1"}}));
  // Overwrite is on and the content is empty, so a check made too late would wipe the user's own
  // preset of that name.
  auto r = library.InstallPreset(PresetEntry("mine", "", false), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kCatalogEntryNotFound);
  EXPECT_NE(r.error().message.find("9"), std::string::npos);
  EXPECT_EQ(ReadAll(PresetDir() + "/mine.preset"), "a=1\n");
}

using CatalogCacheTest = LibraryFixture;

TEST_F(CatalogCacheTest, CopiesInAndOut) {
  EXPECT_TRUE(library.Entries().empty());
  EXPECT_FALSE(library.LastEntry().has_value());
  CatalogListing listing;
  listing.ID = 3;
  listing.Name = "Beacon";
  std::vector<CatalogListing> list{listing};
  library.SetEntries(list);
  // Changing the caller's list after SetEntries must not reach the cache, which therefore has to
  // hold its own copy.
  list[0].Name = "changed";
  ASSERT_EQ(library.Entries().size(), 1u);
  EXPECT_EQ(library.Entries()[0].Name, "Beacon");
  CatalogEntryMsg entry = PresetEntry("x", "y");
  library.SetLastEntry(entry);
  EXPECT_EQ(library.LastEntry(), std::optional<CatalogEntryMsg>(entry));
}

TEST_F(CatalogCacheTest, RequestsWhileDisconnectedGetTheLinkError) {
  // None of the requests is queued for later; each one fails at once with the link error.
  for (Status st :
       {library.Refresh(), library.Fetch(1), library.Upload("extension", "n", "d", {"a"}, {}), library.Delete(1)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kServerNotConnected);
  }
  // Thirteen tags are one too many, and that error wins although there is no connection, so the
  // tags are checked first. With twelve, the same call gets as far as the link error.
  std::vector<std::string> tags(13, "t");
  auto st = library.Upload("extension", "n", "d", tags, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kLibraryTooManyTags);
  tags.pop_back();
  EXPECT_EQ(library.Upload("extension", "n", "d", tags, {}).error().code, kServerNotConnected);
}

}  // namespace
}  // namespace tarvo::services_test
