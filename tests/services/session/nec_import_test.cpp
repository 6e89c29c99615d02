/*
 * Checks the import of an NEC antenna deck from a file into a short summary: wire count, frequency
 * and ground name. The fixture writes each deck into a temporary folder and passes its path to the
 * importer. Failures fall into two groups: kIo when the path cannot be read as a file, and
 * kNecInvalid when the content is refused, by the parser or for its size.
 */
#include "services/session/nec_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nec/deck_parser.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class NecImportTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tarvo-nec-import-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of its statement,
  // so the deck is complete on disk before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(NecImportTest, Summaries) {
  struct Case {
    const char* deck;
    NecSummary want;
  };
  // Without an FR card the frequency is 0. The ground comes from GN if there is one; GE 1 alone
  // gives "AVERAGE", and neither card gives free space. The decks also show that EN and GE may be
  // missing and that CRLF line ends are accepted.
  const Case cases[] = {
      {"GW 1 21 0 -5 10 0 5 10 0.001\nGE 1\n", {1, 0, "AVERAGE"}},
      {"CM\nGW 1 21 0 -5 10 0 5 10 0.001\nGW 2 5 0 5 10 0 5 5 0.001\nGN 1\nFR 0 1 0 0 14.2\nEN\n",
       {2, 14.2, "PERFECT"}},
      {"GW 1 21 0 -5 10 0 5 10 0.001\r\nGN 0 0 0 0 13 0.005\r\n", {1, 0, "FINITE:3f747ae147ae147b:402a000000000000"}},
      {"GW 1 21 0 -5 10 0 5 10 0.001\n", {1, 0, std::string(nec::kFreeSpaceGroundName)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    auto s = ImportNecDeck(Write("deck.nec", c.deck));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, c.want);
  }
}

TEST_F(NecImportTest, Failures) {
  auto missing = ImportNecDeck((dir_ / "none.nec").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::kIo);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;

  auto folder = ImportNecDeck(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, codes::kIo);

  auto bad = ImportNecDeck(Write("bad.nec", "GW 1 21 0 -5 10 0 5 10 0.001\nSP 1\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, nec::kNecInvalid);
  EXPECT_NE(bad.error().message.find("geom: "), std::string::npos) << bad.error().message;
}

TEST_F(NecImportTest, SizeLimit) {
  // A valid deck padded with a comment to exactly the limit, and one byte more.
  std::string deck = "GW 1 21 0 -5 10 0 5 10 0.001\nGE 1\nCM ";
  // The resize fills the open CM line with x, so only the length changes and the deck stays valid
  // with its one wire.
  deck.resize(nec::kMaxNecDeckBytes, 'x');
  auto at_limit = ImportNecDeck(Write("limit.nec", deck));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->wires, 1);
  auto over = ImportNecDeck(Write("over.nec", deck + "x"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, nec::kNecInvalid);
  EXPECT_NE(over.error().message.find("262144"), std::string::npos) << over.error().message;

  // A file that is not regular is cut at the limit while it is read.
  auto endless = ImportNecDeck("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message.find("262144"), std::string::npos) << endless.error().message;
}

}  // namespace
}  // namespace tarvo
