// Our wire model against the field's own NEC-2 engine: nec2c reads the
// same decks and reports its wires, segment centres and feed segment,
// which must be ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nec/deck_parser.h"

// POSIX leaves this declaration to the program. It has to stay outside the namespaces, or it would
// name a different variable that nothing defines.
extern char** environ;

namespace tarvo::nec {
namespace {

namespace fs = std::filesystem;

// The rows keep the printed columns in order, so index 0 is the running number, 1 to 3 of a wire
// are its first end, and 1 to 3 of a segment its centre.
struct Nec2cReport {
  std::vector<std::vector<double>> wires;     // No X1 Y1 Z1 X2 Y2 Z2 RADIUS SEGS FIRST LAST TAG
  std::vector<std::vector<double>> segments;  // No X Y Z LENGTH ALPHA BETA RADIUS I- I I+ TAG
  // The product of all GS factors reported; 1 when the deck has none.
  double scale = 1;
  // Segments count from 1, so 0 means that no feed row was found.
  int feed_segment = 0;  // absolute, from the antenna input parameters
};

// Tells a table row from headings and prose: every token must be a number to its last character,
// and a blank line does not count. When it returns false, out may still hold the numbers ahead of
// the bad token, so the caller must drop the row.
bool Numbers(const std::string& line, std::vector<double>& out) {
  out.clear();
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) {
    char* end = nullptr;
    double v = std::strtod(tok.c_str(), &end);
    if (end == tok.c_str() || *end != '\0') return false;
    out.push_back(v);
  }
  return !out.empty();
}

// Walks the report once, remembering which table it is in. Headings switch the section and are
// then dropped by Numbers, as they hold words. A file that cannot be opened gives an empty report,
// which the test catches at its wire count.
Nec2cReport ReadReport(const fs::path& path) {
  Nec2cReport r;
  std::ifstream in(path);
  std::string line;
  enum { None, Wires, Segments, Input } section = None;
  std::vector<double> row;
  while (std::getline(in, line)) {
    if (line.find("STRUCTURE SPECIFICATION") != std::string::npos) section = Wires;
    if (line.find("SEGMENTATION DATA") != std::string::npos) section = Segments;
    if (line.find("ANTENNA INPUT PARAMETERS") != std::string::npos) section = Input;
    // The echoed cards follow the tables, and their numbers must not be taken for rows.
    if (line.find("DATA CARD") != std::string::npos) section = None;
    if (auto at = line.find("SCALED BY FACTOR:"); at != std::string::npos) {
      // 17 is the length of "SCALED BY FACTOR:"; strtod skips the blanks that follow.
      r.scale *= std::strtod(line.c_str() + at + 17, nullptr);
      continue;
    }
    if (!Numbers(line, row)) continue;
    // Both tables print 12 columns, so the width drops other numeric lines in the section.
    if (section == Wires && row.size() == 12) r.wires.push_back(row);
    if (section == Segments && row.size() == 12) r.segments.push_back(row);
    // Only the first row counts; column 1 is the absolute segment number.
    if (section == Input && row.size() >= 2 && r.feed_segment == 0) r.feed_segment = static_cast<int>(row[1]);
  }
  return r;
}

class Nec2cTest : public testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tarvo-nec2c-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs nec2c on the deck and reads its report. The checks are EXPECT ones because gtest's ASSERT
  // macros return without a value, which a function with a result cannot do.
  Nec2cReport RunNec2c(const std::string& deck) {
    fs::path in = dir_ / "deck.nec";
    fs::path out = dir_ / "deck.out";
    // The unnamed stream is destroyed at the end of this statement, so the deck is flushed and
    // closed before nec2c opens it.
    std::ofstream(in) << deck;
    std::string in_arg = "-i" + in.string();
    std::string out_arg = "-o" + out.string();
    // argv wants writable pointers, so the arguments point into the two strings above, which must
    // outlive the spawn.
    char* argv[] = {const_cast<char*>("nec2c"), in_arg.data(), out_arg.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps nec2c's standard output out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "nec2c", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "nec2c could not be started (scripts/install-deps installs it)";
    int status = 0;
    // The report is complete only once the child has ended. If the start failed, status stays 0
    // and the check on rc alone reports it.
    if (rc == 0) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadReport(out);
  }

  fs::path dir_;
};

constexpr double kTol = 1e-4;  // nec2c prints four or five decimals

// Both sides list wires and segments in deck order, so they are compared by position. The counts
// are asserted before any indexing.
TEST_P(Nec2cTest, ReportsOurWiresSegmentsAndFeed) {
  const std::string deck = GetParam().second;
  auto ours = ParseNecDeck(deck, "deck");
  ASSERT_TRUE(ours) << ours.error().message;
  Nec2cReport theirs = RunNec2c(deck);

  const auto& wires = ours->model.wires;
  ASSERT_EQ(theirs.wires.size(), wires.size());
  // Runs on across wires, giving the zero-based index of the absolute segment.
  int64_t total = 0;
  for (std::size_t i = 0; i < wires.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "wire " << i + 1);
    const auto& w = theirs.wires[i];
    // One factor for all wires holds only while the GS cards of a deck come after its last GW. The
    // segment table is already scaled and is compared as printed: a height of 33 feet appears
    // there as 33 * 0.3048 = 10.0584.
    const double k = theirs.scale;  // nec2c lists the wires as read, before GS
    EXPECT_NEAR(wires[i].end1.x, w[1] * k, kTol);
    EXPECT_NEAR(wires[i].end1.y, w[2] * k, kTol);
    EXPECT_NEAR(wires[i].end1.z, w[3] * k, kTol);
    EXPECT_NEAR(wires[i].end2.x, w[4] * k, kTol);
    EXPECT_NEAR(wires[i].end2.y, w[5] * k, kTol);
    EXPECT_NEAR(wires[i].end2.z, w[6] * k, kTol);
    EXPECT_NEAR(wires[i].radius, w[7] * k, kTol);
    EXPECT_EQ(wires[i].segments, static_cast<int64_t>(w[8]));
    for (int64_t m = 1; m <= wires[i].segments; ++m) {
      ASSERT_LT(static_cast<std::size_t>(total), theirs.segments.size());
      const auto& s = theirs.segments[static_cast<std::size_t>(total++)];
      Vec3 mid = wires[i].SegmentMidpoint(m);
      EXPECT_NEAR(mid.x, s[1], kTol);
      EXPECT_NEAR(mid.y, s[2], kTol);
      EXPECT_NEAR(mid.z, s[3], kTol);
    }
  }
  // Catches segments that nec2c lists beyond those of our wires.
  EXPECT_EQ(static_cast<std::size_t>(total), theirs.segments.size());

  ASSERT_GT(theirs.feed_segment, 0);
  const auto& feed = theirs.segments[static_cast<std::size_t>(theirs.feed_segment - 1)];
  EXPECT_NEAR(ours->model.feedPoint.x, feed[1], kTol);
  EXPECT_NEAR(ours->model.feedPoint.y, feed[2], kTol);
  EXPECT_NEAR(ours->model.feedPoint.z, feed[3], kTol);
}

// Each deck needs an EX and an XQ card, or nec2c would not solve it and print the feed segment.
// The feeds differ in kind: InvertedV names segment 1 of wire 2, which is absolute segment 9 + 1 =
// 10, and FeetScaledByGS gives absolute segment 8 with tag 0. The first string becomes the test's
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Decks, Nec2cTest,
                         testing::Values(std::pair{"Dipole",
                                                   "CM 20 m dipole\nCE\nGW 1 21 0 -5.3 10 0 5.3 10 0.001\nGE 1\nGN 1\n"
                                                   "EX 0 1 11 0 1 0\nFR 0 1 0 0 14.2\nXQ\nEN\n"},
                                         std::pair{"InvertedV",
                                                   "CM inverted V fed at the apex\nCE\nGW 1 9 0 0 10 0 3.6 7.2 0.001\n"
                                                   "GW 2 9 0 0 10 0 -3.6 7.2 0.001\nGE 1\nGN 0 0 0 0 13 0.005\n"
                                                   "EX 0 2 1 0 1 0\nFR 0 1 0 0 14.2\nXQ\nEN\n"},
                                         std::pair{
                                             "Yagi3",
                                             "CM three-element yagi\nCE\nGW 1 11 -1.6 -5.4 12 -1.6 5.4 12 0.006\n"
                                             "GW 2 11 0 -5.1 12 0 5.1 12 0.006\nGW 3 11 1.6 -4.8 12 1.6 4.8 12 0.006\n"
                                             "GE 0\nEX 0 2 6 0 1 0\nFR 0 1 0 0 14.1\nXQ\nEN\n"},
                                         std::pair{"FeetScaledByGS",
                                                   "CM dipole drawn in feet\nCE\nGW 1 15 0 -16.4 33 0 16.4 33 0.04\n"
                                                   "GW 2 5 0 16.4 33 0 16.4 23 0.04\nGS 0 0 .3048\nGE 1\n"
                                                   "EX 0 0 8 0 1 0\nFR 0 1 0 0 14.2\nXQ\nEN\n"}),
                         [](const auto& p) { return std::string(p.param.first); });

}  // namespace
}  // namespace tarvo::nec
