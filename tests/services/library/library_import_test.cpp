// File import for the interface: one bounded file, the scripts of picked
// folders, and the compile-only script check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

// These tests drive the library's import calls against real files in a temporary folder that
// stands for what the user picked. Put writes a file below that folder, making parents as needed,
// and returns its full path for ReadFile or for a pick handed to ReadDirFiles. The rows that come
// back are compared through Paths, which keeps their order and any repeats. The limits are tested
// on both sides of the boundary, and the last test covers ValidateLua, which needs no files.
struct ImportTest : LibraryFixture {
  testing_support::TempDir picked{"tarvo-picked"};
  std::string Put(const std::string& relative, const std::string& bytes) {
    const fs::path path = picked.Path() / relative;
    fs::create_directories(path.parent_path());
    WriteAll(path.string(), bytes);
    return path.string();
  }
  std::vector<std::string> Paths(const std::vector<FileContent>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.path);
    return out;
  }
};

TEST_F(ImportTest, ReadFileTakesUpTo262144BytesOfARegularFile) {
  // The bound is inclusive: 262144 bytes are returned whole, and one byte more is an error rather
  // than a cut-off text.
  const std::string exact = Put("deck.nec", std::string(262144, 'x'));
  EXPECT_EQ(library.ReadFile(exact)->size(), 262144u);
  const std::string over = Put("big.nec", std::string(262145, 'x'));
  EXPECT_EQ(library.ReadFile(over).error().code, kLibraryFileTooLarge);
  // The carriage return and the lone 0xff byte, which is not valid UTF-8, must come back
  // unchanged, so ReadFile neither converts line ends nor decodes.
  const std::string crlf = Put("crlf.nec", "GW 1\r\n\xff");
  EXPECT_EQ(library.ReadFile(crlf), Result<std::string>("GW 1\r\n\xff"));

  EXPECT_EQ(library.ReadFile(picked.File("missing")).error().code, codes::kNotFound);
  EXPECT_FALSE(library.ReadFile(picked.Path().string()));  // a folder
  EXPECT_FALSE(library.ReadFile("/dev/zero"));             // refused, not read forever
  // A plain blocking open of a FIFO for reading waits for a writer, so a regression here shows up
  // as a hanging test.
  const std::string fifo = picked.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(library.ReadFile(fifo));  // no writer: must not hang
}

TEST_F(ImportTest, FolderWalkTakesScriptsAndTheTopManifest) {
  Put("init.lua", "a");
  Put("lib/Util.LUA", "b");
  Put("README.md", "c");
  Put("lib/notes.txt", "d");
  Put("extension.properties", "id=x");
  // The same file name one level down is left out; a manifest counts at the top of the picked
  // folder and nowhere else.
  Put("lib/extension.properties", "nested");
  auto rows = library.ReadDirFiles({picked.Path().string()});
  ASSERT_TRUE(rows) << rows.error().message;
  // Rows are relative to the picked folder and sorted by path, and the .LUA suffix matches while
  // the file name keeps its case.
  EXPECT_EQ(Paths(*rows), (std::vector<std::string>{"extension.properties", "init.lua", "lib/Util.LUA"}));
  EXPECT_EQ((*rows)[2].content, "b");
}

TEST_F(ImportTest, PickedFilesAndFoldersAreNotMerged) {
  Put("one/init.lua", "1");
  Put("two/init.lua", "2");
  const std::string beacon = Put("elsewhere/beacon.lua", "beacon");
  // Both folders hold an init.lua. The two rows stay separate and in pick order, and a file picked
  // directly is listed by its bare name.
  auto rows = library.ReadDirFiles({picked.File("one"), picked.File("two"), beacon});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(Paths(*rows), (std::vector<std::string>{"init.lua", "init.lua", "beacon.lua"}));
  EXPECT_EQ((*rows)[1].content, "2");
}

TEST_F(ImportTest, SixtyFourFilesAtMostCountedBeforeTheFilter) {
  for (int i = 0; i < 64; ++i) Put("s" + std::to_string(100 + i) + ".lua", "x");
  auto rows = library.ReadDirFiles({picked.Path().string()});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 64u);
  // 64 scripts plus this text file make 65 files. The text file would never become a row, yet it
  // still uses up the limit.
  Put("zz.txt", "not a script, still one too many");
  auto over = library.ReadDirFiles({picked.Path().string()});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, kLibraryTooManyFiles);
  fs::remove(picked.File("zz.txt"));
  Put("zz.lua", "x");
  EXPECT_EQ(library.ReadDirFiles({picked.Path().string()}).error().code, kLibraryTooManyFiles);
}

TEST_F(ImportTest, SixtyThousandCharactersNotBytes) {
  std::string text;
  // The euro sign takes three bytes in UTF-8, so the text is far over 60000 bytes but still under
  // the 262144-byte bound, which leaves the character count to decide.
  for (int i = 0; i < 60000; ++i) text += "\u20ac";  // 180000 bytes
  Put("ok/wide.lua", text);
  Put("over/lib/wide.lua", text + "x");
  auto ok = library.ReadDirFiles({picked.File("ok")});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)[0].content, text);
  auto over = library.ReadDirFiles({picked.File("over")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, kLibraryTextTooLong);
  // The message ends with the path relative to the picked folder, so the user can tell which of
  // many files was too long.
  EXPECT_TRUE(over.error().message.ends_with("lib/wide.lua")) << over.error().message;
  // An oversized script in a folder reports the text-length code, not the kLibraryFileTooLarge
  // that ReadFile gives.
  Put("huge/big.lua", std::string(300000, 'a'));  // over the byte bound: refused without decoding
  EXPECT_EQ(library.ReadDirFiles({picked.File("huge")}).error().code, kLibraryTextTooLong);
}

TEST_F(ImportTest, TheWalkFollowsNoFolderSymlinkAndFailsAsAWhole) {
  Put("pkg/init.lua", "x");
  // The link points back at its own parent; a walk that followed it would meet init.lua again
  // under loop/.
  fs::create_directory_symlink(picked.Path() / "pkg", picked.Path() / "pkg" / "loop");
  auto rows = library.ReadDirFiles({picked.File("pkg")});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(Paths(*rows), std::vector<std::string>{"init.lua"});

  // The first pick is readable, but one missing pick fails the call and no partial list is
  // returned.
  EXPECT_EQ(library.ReadDirFiles({picked.File("pkg"), picked.File("missing")}).error().code, codes::kNotFound);
  // The .lua name gets the pipe past the suffix filter, so it is its file type that must make the
  // call fail.
  const std::string fifo = picked.File("pkg/pipe.lua");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(library.ReadDirFiles({picked.File("pkg")}));
}

TEST_F(ImportTest, ValidateLuaCompilesWithoutRunning) {
  EXPECT_TRUE(library.ValidateLua("return 42"));
  // Running this chunk would never return, so a passing test shows that it was compiled and not
  // executed.
  EXPECT_TRUE(library.ValidateLua("while true do end"));
  auto bad = library.ValidateLua("local y = 1\nlocal x == 1");
  ASSERT_FALSE(bad);
  // What the package editor shows after "Lua syntax error: ".
  EXPECT_EQ(bad.error().message, "load: [string \"syntax\"]:2: unexpected symbol near '=='");
}

}  // namespace
}  // namespace tarvo::services_test
