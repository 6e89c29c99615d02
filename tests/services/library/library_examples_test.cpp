// Unpacking the example packages: the shipped tree byte for byte, the
// marker, folders in the way, a broken tree, the index rules, and the
// examples loading in the extension host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "services/library/example_unpack.h"
#include "services/library/library_paths.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

// Runs the library's unpacking of examples against a map of files that a test can alter, and
// checks the folders, the marker and the returned names. A package is built from the files the
// index lists for it, and the marker ends the work for later runs. Tests therefore remove the
// marker, or keep it from being written, when they want a second run to act. The list here is in
// the order of the shipped index, which is also the order in which one run reports its packages.
const std::vector<std::string> kShipped = {
    "example-am",         "example-nfm",   "example-cw-beacon", "example-media-raster", "example-midnight-theme",
    "example-quick-tune", "example-ctcss", "example-agc",       "example-shared-math",  "example-library-consumer",
    "example-multi-type"};

using Names = Result<std::vector<std::string>>;

struct ExamplesTest : LibraryFixture {
  void SetUp() override { *examples = *ShippedExamples(); }
  std::string Marker() const { return ExtDir() + "/" + std::string(kExamplesMarkerName); }
  // Looks only at the top level of the packages folder, which must exist, or the iterator throws.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ExtDir()))
      if (e.path().filename().string().starts_with(".tarvo-")) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(ExamplesTest, FirstRunUnpacksAllElevenByteForByte) {
  EXPECT_EQ(library.UnpackExamples(), Names(kShipped));
  for (const auto& [path, bytes] : *examples) {
    if (path == std::string(kExampleIndexPath)) continue;
    // The map's prefix is cut off: "examples/example-am/init.lua" is expected at
    // "example-am/init.lua" in the packages folder.
    const std::string file = ExtDir() + "/" + path.substr(std::string("examples/").size());
    EXPECT_EQ(ReadAll(file), bytes) << path;
    EXPECT_EQ(ModeOf(file), 0600u) << path;
  }
  EXPECT_EQ(ModeOf(ExtDir() + "/example-shared-math/internal"), 0700u);
  // These files have Windows line ends; a copy made in text form or tidied on the way would lose
  // them.
  EXPECT_NE(ReadAll(ExtDir() + "/example-am/init.lua").find("\r\n"), std::string::npos);
  EXPECT_EQ(ReadAll(ExtDir() + "/example-shared-math/init.lua"), "\r\n");
  EXPECT_TRUE(fs::exists(Marker()));
  EXPECT_TRUE(Leftovers().empty());

  // With the marker there, a second run reports no package and leaves the user's edit in place.
  WriteAll(ExtDir() + "/example-am/init.lua", "edited");
  EXPECT_EQ(library.UnpackExamples(), Names(std::vector<std::string>{}));
  EXPECT_EQ(ReadAll(ExtDir() + "/example-am/init.lua"), "edited");
}

TEST_F(ExamplesTest, EveryExampleLoadsWithoutDiagnostics) {
  ASSERT_TRUE(library.UnpackExamples());
  const Catalog catalog = LoadFolder(ExtDir());
  EXPECT_TRUE(catalog.diagnostics.empty()) << Diagnostics(catalog);
  EXPECT_EQ(catalog.modulations.size(), 4u);
  EXPECT_EQ(catalog.addOns.size(), 4u);  // CTCSS, AGC, the library consumer, the soft clip
  EXPECT_EQ(catalog.actions.size(), 2u);
  EXPECT_EQ(catalog.themes.size(), 2u);
  std::vector<std::string> addons;
  for (const auto& a : catalog.addOns) addons.push_back(a.name);
  EXPECT_NE(std::find(addons.begin(), addons.end(), "Library Gain Example"), addons.end());
  for (const auto& t : catalog.themes)
    if (t.name == "Midnight") {
      EXPECT_EQ(t.colors.size(), 12u);
      EXPECT_EQ(t.ui.size(), 5u);
    }
  for (const auto& a : catalog.addOns)
    if (a.name == "CTCSS") {
      // The counts are asserted, not just expected, because the lines after them index into the
      // lists.
      ASSERT_EQ(a.controls.size(), 2u);
      ASSERT_EQ(a.controls[0].options.size(), 50u);
      EXPECT_EQ(a.controls[0].options.front().value, "67.0");
      EXPECT_EQ(a.controls[0].options.back().value, "254.1");
    }
}

TEST_F(ExamplesTest, MarkerRemovedUnpacksOnlyMissingFolders) {
  ASSERT_TRUE(library.UnpackExamples());
  // Without the marker the run looks at the folders again: the ten still there are neither
  // rewritten nor reported, and only the deleted one comes back.
  fs::remove(Marker());
  fs::remove_all(ExtDir() + "/example-am");
  EXPECT_EQ(library.UnpackExamples(), Names(std::vector<std::string>{"example-am"}));
}

TEST_F(ExamplesTest, AFileInTheWayIsLeftAlone) {
  // WriteAll makes no folders and reports no failure, so the packages folder has to exist before
  // the file is put there.
  ASSERT_TRUE(ExtensionsDir());
  WriteAll(ExtDir() + "/example-nfm", "mine");
  auto names = library.UnpackExamples();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 10u);
  EXPECT_EQ(std::find(names->begin(), names->end(), "example-nfm"), names->end());
  EXPECT_EQ(ReadAll(ExtDir() + "/example-nfm"), "mine");
  // A name already taken counts as dealt with, so the marker is written although only ten packages
  // were. A package that could not be read, as in the next test, keeps it away.
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(ExamplesTest, AMissingEmbeddedFileDropsThatPackageAndKeepsTheMarkerAway) {
  // The index still lists this file, so the reader fails in the middle of the package. The whole
  // package must then be absent, not present with one file short.
  examples->erase("examples/example-shared-math/internal/clamp.lua");
  auto names = library.UnpackExamples();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 10u);
  EXPECT_FALSE(fs::exists(ExtDir() + "/example-shared-math"));
  EXPECT_TRUE(Leftovers().empty());
  // Not reported as done: once the tree is whole again, the next run adds it.
  EXPECT_FALSE(fs::exists(Marker()));
  *examples = *ShippedExamples();
  EXPECT_EQ(library.UnpackExamples(), Names(std::vector<std::string>{"example-shared-math"}));
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(ExamplesTest, OverlappingRunsCreateEachFolderOnce) {
  Names first, second;
  {
    // Both threads are joined at the end of this block, so the results are read only after both
    // runs are over.
    std::jthread a([&] { first = library.UnpackExamples(); });
    std::jthread b([&] { second = library.UnpackExamples(); });
  }
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  std::vector<std::string> all = *first;
  all.insert(all.end(), second->begin(), second->end());
  // How the packages divide between the runs depends on timing, say 11 and 0 or 6 and 5, so both
  // lists are sorted. A package reported twice would make the joined list longer than eleven.
  std::sort(all.begin(), all.end());
  std::vector<std::string> shipped = kShipped;
  std::sort(shipped.begin(), shipped.end());
  EXPECT_EQ(all, shipped);  // each package reported by exactly one run
  EXPECT_TRUE(Leftovers().empty());
  for (const auto& folder : kShipped) EXPECT_TRUE(fs::exists(ExtDir() + "/" + folder + "/init.lua")) << folder;
}

TEST_F(ExamplesTest, AnUnreadableIndexFails) {
  // One lost file costs one package, but without the index there is nothing to go by: the run
  // fails with the reader's own code.
  examples->erase(std::string(kExampleIndexPath));
  auto names = library.UnpackExamples();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().code, codes::kNotFound);
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST(ExampleIndexTest, BadLinesAreIgnored) {
  const ExampleIndex index = ParseExampleIndex(
      "# comment\n"
      "   \n"
      "no-slash\n"
      " pkg / a.lua \r\n"
      "pkg/lib/b.lua\n"
      "pkg/a.lua\n"
      "../up/x.lua\n"
      "p..q/x.lua\n"
      "pkg/../x.lua\n"
      "pkg/lib/..x.lua\n"
      "pkg//abs.lua\n"
      "/x.lua\n"
      "pkg/\n"
      "other/init.lua");
  // Folders stand in order of first appearance, each once, though "pkg" has several lines; sorted
  // by name, "other" would come first.
  EXPECT_EQ(index.folders, (std::vector<std::string>{"pkg", "other"}));
  // The first slash splits folder from path, and blanks and the carriage return around both parts
  // are trimmed, so " pkg / a.lua " gives "a.lua". The repeated line is kept as a second "a.lua".
  // Two dots anywhere drop a line, even inside a name such as "..x.lua", and so does an empty
  // folder, an empty path or a path that starts with a slash.
  EXPECT_EQ(index.files.at("pkg"), (std::vector<std::string>{"a.lua", "lib/b.lua", "a.lua"}));
  EXPECT_EQ(index.files.at("other"), std::vector<std::string>{"init.lua"});
}

TEST(ExampleIndexTest, TheShippedIndexNamesElevenPackagesInOrder) {
  auto files = ShippedExamples();
  const std::string text = files->at(std::string(kExampleIndexPath));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  const ExampleIndex index = ParseExampleIndex(text);
  EXPECT_EQ(index.folders, kShipped);
  for (const auto& folder : index.folders)
    for (const auto& path : index.files.at(folder))
      EXPECT_TRUE(files->contains("examples/" + folder + "/" + path)) << path;
}

}  // namespace
}  // namespace tarvo::services_test
