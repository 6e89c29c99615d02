// Installing catalog entries: every refusal before anything is written,
// the folder and its record, overwrite, the rollback of a failed rename,
// and the installed package loading in the extension host.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "packages/package_path.h"
#include "services/library/library_paths.h"
#include "services/library/library_recovery.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

// These tests install a three-file catalog entry, or a deliberately altered copy of it, and then
// look at the disk. In the entry, Files[0] is the manifest, Files[1] the entry script init.lua and
// Files[2] lib/util.lua, and the tests rely on that order. A refused install must leave the
// extensions folder as it was, while a successful one leaves a single folder holding the files and
// a .catalog-install record. The rename hook makes the last step fail, so that the rollback and
// the later recovery can be observed.
CatalogEntryMsg Entry(const std::string& id = "example.gain_pack", int64_t revision = 3) {
  return GainPackEntry(id, revision);
}

struct InstallTest : LibraryFixture {
  // Counts the direct children of the extensions folder, hidden ones included, so a forgotten
  // staging folder shows up as an extra entry. A folder that was never created counts as 0, since
  // iterating over it would throw.
  std::size_t Entries() {
    if (!fs::exists(ExtDir())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(ExtDir()), fs::directory_iterator()));
  }
};

// One way to spoil a valid entry, with the error code it must produce. The code is a view, so it
// has to refer to text that outlives the case, as the constants do.
struct HostileCase {
  const char* what;
  std::function<void(CatalogEntryMsg&)> spoil;
  std::string_view code;
};

TEST_F(InstallTest, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
  // Each of these characters takes two bytes, so 60001 of them are 120002 bytes; the case is about
  // the character limit.
  std::string long_text;
  for (int i = 0; i < 60001; ++i) long_text += "\u00e4";
  const std::vector<HostileCase> cases = {
      {"not found", [](CatalogEntryMsg& e) { e.found = false; }, kCatalogEntryNotFound},
      {"a preset", [](CatalogEntryMsg& e) { e.Kind = "preset"; }, kInstallKindInvalid},
      {"one file", [](CatalogEntryMsg& e) { e.Files.resize(1); }, kInstallFileCountInvalid},
      {"65 files",
       [](CatalogEntryMsg& e) {
         // The entry already has three files, and 3 + 62 = 65 is one over the limit of 64.
         for (int i = 0; i < 62; ++i) e.Files.push_back({"f" + std::to_string(i) + ".lua", ""});
       },
       kInstallFileCountInvalid},
      {"same path in another case",
       [](CatalogEntryMsg& e) {
         // The entry holds lib/util.lua, and on a file system that ignores case the two paths
         // would be the same file.
         e.Files.push_back({"LIB/Util.lua", ""});
       },
       kInstallDuplicatePath},
      {"absolute path",
       [](CatalogEntryMsg& e) {
         e.Files.push_back({"/etc/passwd", ""});
       },
       kPackagePathSegmentInvalid},
      {"climbing path",
       [](CatalogEntryMsg& e) {
         e.Files.push_back({"lib/../../x.lua", ""});
       },
       kPackagePathSegmentInvalid},
      {"backslash",
       [](CatalogEntryMsg& e) {
         // The backslash has its own error code, so this path is not reported as a climbing one.
         e.Files.push_back({"..\\x.lua", ""});
       },
       kPackagePathBackslash},
      {"NUL that would cut the manifest's name",
       [](CatalogEntryMsg& e) {
         // The explicit length keeps the NUL: 20 characters of file name, the NUL and the x make
         // 22. Passed on as a C string, the path would end after 20 characters and name the
         // manifest.
         e.Files.push_back({std::string("extension.properties\0x", 22), "id=evil"});
       },
       kPackagePathControl},
      {"line feed in a path",
       [](CatalogEntryMsg& e) {
         e.Files.push_back({"a\nb.lua", ""});
       },
       kPackagePathControl},
      {"path of 129 bytes",
       [](CatalogEntryMsg& e) {
         e.Files.push_back({std::string(129, 'a'), ""});
       },
       kPackagePathLengthInvalid},
      {"60001 characters", [&](CatalogEntryMsg& e) { e.Files[2].Content = long_text; }, kLibraryTextTooLong},
      {"no manifest", [](CatalogEntryMsg& e) { e.Files[0].Path = "Extension.properties"; }, kInstallNoManifest},
      {"manifest that does not parse", [](CatalogEntryMsg& e) { e.Files[0].Content = "id=x\nbogus=1\n"; },
       kManifestFileUnknownKey},
      {"entry script missing", [](CatalogEntryMsg& e) { e.Files[1].Path = "main.lua"; }, kManifestEntryMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh copy, so one alteration cannot hide behind an earlier one.
    CatalogEntryMsg entry = Entry();
    c.spoil(entry);
    // Overwrite is on, so the refusal comes from the entry itself and not from a folder that
    // already exists.
    auto r = library.InstallExtension(entry, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    // Checked after each case, so that leftovers are blamed on the case that made them.
    EXPECT_EQ(Entries(), 0u);
  }
}

TEST_F(InstallTest, SixtyThousandCharactersAndSixtyFourFilesPass) {
  CatalogEntryMsg entry = Entry();
  entry.Files[2].Content.clear();
  for (int i = 0; i < 60000; ++i) entry.Files[2].Content += "\u00e4";
  // 3 + 61 = 64 files, exactly the limit. Together with the 60000 characters above, this puts the
  // entry on both boundaries at once.
  for (int i = 0; i < 61; ++i)
    entry.Files.push_back({"data/f" + std::to_string(i) + ".lua", "return " + std::to_string(i)});
  ASSERT_EQ(entry.Files.size(), 64u);
  auto r = library.InstallExtension(entry, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadAll(*r + "/lib/util.lua"), entry.Files[2].Content);
}

TEST_F(InstallTest, InstallsIntoTheIdsFolderWithARecord) {
  auto path = library.InstallExtension(Entry(), false);
  ASSERT_TRUE(path) << path.error().message;
  // The dot and the underscore of example.gain_pack both become hyphens in the folder name.
  EXPECT_EQ(*path, ExtDir() + "/example-gain-pack");
  EXPECT_EQ(Entries(), 1u);  // no staging folder left
  for (const auto& f : Entry().Files) {
    EXPECT_EQ(ReadAll(*path + "/" + f.Path), f.Content) << f.Path;
    // The modes give access to the owner alone, for files and for folders, including the nested
    // lib.
    EXPECT_EQ(ModeOf(*path + "/" + f.Path), 0600u) << f.Path;
  }
  EXPECT_EQ(ModeOf(*path), 0700u);
  EXPECT_EQ(ModeOf(*path + "/lib"), 0700u);
  EXPECT_EQ(ReadAll(*path + "/.catalog-install"), "entryId=41\nrevision=3\n");

  using Installed = Result<std::map<std::string, int64_t>>;
  // The map goes from entry id, kept as text, to the installed revision, both read back from the
  // record.
  EXPECT_EQ(library.InstalledExtensions(), Installed(std::map<std::string, int64_t>{{"41", 3}}));
  auto rows = library.ListPackages();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].revision, 3);
  // The manifest and the two scripts are counted; the .catalog-install record is not.
  EXPECT_EQ((*rows)[0].files, 3);

  // The folder is loaded as the extension host would load it, which shows that the written files
  // work together as a package.
  const Catalog catalog = LoadFolder(ExtDir());
  EXPECT_TRUE(catalog.diagnostics.empty()) << Diagnostics(catalog);
  EXPECT_EQ(catalog.addOns.size(), 1u);
}

TEST_F(InstallTest, OverwriteOffKeepsTheFolderOnReplacesIt) {
  auto first = library.InstallExtension(Entry(), false);
  ASSERT_TRUE(first);
  CatalogEntryMsg newer = Entry("example.gain_pack", 4);
  newer.Files.pop_back();  // lib/util.lua is gone in the new revision
  auto refused = library.InstallExtension(newer, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kPackageExists);
  EXPECT_TRUE(fs::exists(*first + "/lib/util.lua"));

  EXPECT_EQ(library.InstallExtension(newer, true), Result<std::string>(*first));
  // The whole lib folder is gone, not just its file, so nothing of revision 3 remains.
  EXPECT_FALSE(fs::exists(*first + "/lib"));
  EXPECT_EQ(ReadAll(*first + "/.catalog-install"), "entryId=41\nrevision=4\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(InstallTest, AFailedRenamePutsTheOldFolderBack) {
  auto first = library.InstallExtension(Entry(), false);
  ASSERT_TRUE(first);
  // The hook takes the place of the install's rename and moves nothing. It reports an I/O error,
  // as a full or read-only disk might.
  library.SetInstallRenameForTesting([](const std::string&, const std::string& to) {
    return Status(Fail(codes::kIo, "rename to " + to + ": injected"));
  });
  auto r = library.InstallExtension(Entry("example.gain_pack", 9), true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("injected"), std::string::npos);
  // The record still says revision 3, so the new revision 9 left no trace in the folder.
  EXPECT_EQ(ReadAll(*first + "/.catalog-install"), "entryId=41\nrevision=3\n");
  EXPECT_TRUE(fs::exists(*first + "/lib/util.lua"));
  EXPECT_EQ(Entries(), 1u);
}

// When even the way back is blocked, the old version is kept for the
// recovery instead of being removed with its staging folder.
TEST_F(InstallTest, AnOldVersionThatCannotGoBackIsKeptForTheRecovery) {
  auto first = library.InstallExtension(Entry(), false);
  ASSERT_TRUE(first);
  library.SetInstallRenameForTesting([](const std::string&, const std::string& to) {
    // A directory cannot be renamed onto one that is not empty, so this child folder blocks the
    // way back as well.
    fs::create_directories(to + "/blocker");  // the put-back cannot rename onto it
    return Status(Fail(codes::kIo, "rename to " + to + ": injected"));
  });
  ASSERT_FALSE(library.InstallExtension(Entry("example.gain_pack", 9), true));
  // This clears the blocked place. From here on, revision 3 can come only from the copy that the
  // failed install kept.
  fs::remove_all(*first);
  ASSERT_TRUE(ResolveLibraryLeftovers());
  EXPECT_EQ(ReadAll(*first + "/.catalog-install"), "entryId=41\nrevision=3\n");
  EXPECT_TRUE(fs::exists(*first + "/lib/util.lua"));
}

TEST_F(InstallTest, AnotherPackagesFolderIsNeverTaken) {
  // Both a.b and a_b map to the folder a-b, so the second id runs into the first one's package.
  ASSERT_TRUE(library.InstallExtension(Entry("a.b"), false));
  // Overwrite allows a newer copy of the same id to replace the folder, but never a package with
  // another id.
  auto r = library.InstallExtension(Entry("a_b"), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kPackageFolderTaken);
  // The message names both ids, because the shared folder name alone would not explain the clash.
  EXPECT_NE(r.error().message.find("\"a.b\""), std::string::npos);
  EXPECT_NE(r.error().message.find("\"a_b\""), std::string::npos);
  EXPECT_NE(ReadAll(ExtDir() + "/a-b/extension.properties").find("id=a.b\n"), std::string::npos);
}

TEST_F(InstallTest, InstalledExtensionsSkipsFoldersWithoutARecord) {
  ASSERT_TRUE(library.InstallExtension(Entry(), false));
  fs::create_directories(ExtDir() + "/mine");
  fs::create_directories(ExtDir() + "/odd");
  // An empty entry id gives no key for the map, so this folder is skipped like the one without a
  // record.
  WriteAll(ExtDir() + "/odd/.catalog-install", "entryId=\nrevision=5\n");
  fs::create_directories(ExtDir() + "/nan");
  // A revision that is not a number reads as 0 and the entry is kept, which still shows that entry
  // 7 is installed.
  WriteAll(ExtDir() + "/nan/.catalog-install", "entryId=7\nrevision=seven\n");
  using Installed = Result<std::map<std::string, int64_t>>;
  EXPECT_EQ(library.InstalledExtensions(), Installed(std::map<std::string, int64_t>{{"41", 3}, {"7", 0}}));
}

}  // namespace
}  // namespace tarvo::services_test
