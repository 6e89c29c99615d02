// Folder listings for the in-page chooser.
#include "kit/fs_list.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarvo::kit {
namespace {

namespace fs = std::filesystem;

// Builds a small real folder tree for each test and removes it afterwards. It holds a plain
// folder, a link to that folder, files with different endings and two dot names, so one listing
// can show order, filtering and hiding together.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; the removal clears
    // whatever an earlier run left under the same name.
    dir_ = fs::temp_directory_path() / ("kit-list-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "decks");
    fs::create_directories(dir_ / ".hidden-dir");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // any listing.
    for (const char* f : {"tone.WAV", "voice.mp3", "notes.txt", ".secret.wav"}) std::ofstream(dir_ / f) << "x";
    fs::create_directory_symlink(dir_ / "decks", dir_ / "link-to-decks");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Flattens a listing to names in the order returned, with "/" after folders. A failed listing
  // marks the test as failed and gives an empty list.
  std::vector<std::string> Names(const FolderRequest& request) {
    auto r = ListFolder(request);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    std::vector<std::string> out;
    if (r) {
      for (const auto& e : r->entries) out.push_back(e.name + (e.dir ? "/" : ""));
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(Folder, ListsFoldersFirstThenMatchingFilesAndHidesDotNames) {
  using V = std::vector<std::string>;
  // With no filters every file shows except dot names, and a link to a folder counts as a folder.
  EXPECT_EQ(Names({dir_.string(), {}, false}), (V{"decks/", "link-to-decks/", "notes.txt", "tone.WAV", "voice.mp3"}));
  EXPECT_EQ(Names({dir_.string(), {{"Audio", "*.wav;*.mp3"}}, false}),
            (V{"decks/", "link-to-decks/", "tone.WAV", "voice.mp3"}));
  // Several filters add up: a file shows if any of them matches. Blanks around a pattern are
  // ignored.
  EXPECT_EQ(Names({dir_.string(), {{"Audio", "*.wav"}, {"Text", " *.txt "}}, false}),
            (V{"decks/", "link-to-decks/", "notes.txt", "tone.WAV"}));
  // The last flag asks for folders only, so tone.WAV is left out although it matches.
  EXPECT_EQ(Names({dir_.string(), {{"Audio", "*.wav"}}, true}), (V{"decks/", "link-to-decks/"}));
}

TEST_F(Folder, ResolvesThePathAndNamesItsParent) {
  // The ".." and the link are both resolved, so the path comes out as decks itself. The expected
  // values are canonical too, since the temporary folder may lie behind a link.
  auto r = ListFolder({(dir_ / "decks" / ".." / "link-to-decks").string(), {}, false});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, fs::canonical(dir_ / "decks").string());
  EXPECT_EQ(r->parent, fs::canonical(dir_).string());
  auto root = ListFolder({"/", {}, true});
  ASSERT_TRUE(root);
  // The root has no parent, which is told by an empty string.
  EXPECT_EQ(root->parent, "");
}

TEST_F(Folder, RefusesPathsThatAreNotFolders) {
  // The explicit length of 6 keeps the zero byte inside the string; cut off there, it would read
  // as "/tmp".
  for (const std::string& path : {std::string("relative/path"), (dir_ / "missing").string(),
                                  (dir_ / "notes.txt").string(), std::string("/tmp\0x", 6)}) {
    auto r = ListFolder({path, {}, false});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().code, kErrFsPath) << path;
  }
}

TEST(Patterns, MatchIgnoringCase) {
  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  };
  // The whole name has to match, so "a.wav.bak" fails "*.wav". An empty pattern text, or one of
  // separators only, matches nothing, unlike an empty filter list, which shows every file.
  for (const Case& c : std::initializer_list<Case>{{"a.WAV", "*.wav", true},
                                                   {"a.aif", "*.wav;*.mp3;*.aiff;*.aif;*.au", true},
                                                   {"deck.nec", "*.nec;*.ez;*.txt", true},
                                                   {"a.wav.bak", "*.wav", false},
                                                   {"a.wav", "", false},
                                                   {"a.wav", ";;", false}}) {
    EXPECT_EQ(MatchesPatterns(c.name, c.patterns), c.match) << c.name << " / " << c.patterns;
  }
}

}  // namespace
}  // namespace tarvo::kit
