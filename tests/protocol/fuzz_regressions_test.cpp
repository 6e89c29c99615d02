// Replays the fuzz target's kept inputs, and a deterministic stream of
// mutated frames, through the same checks the fuzzer applies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "protocol/fuzz/fuzz_decode.h"
#include "protocol/hello.h"
#include "protocol/session_downlink.h"
#include "protocol/wire_bytes.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

// FuzzDecode returns nothing and aborts on a broken invariant, so a bad input ends the whole test
// process. The trace with the file name helps only for failures reported through gtest.
TEST(FuzzRegressions, KeptInputsDecodeSafely) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARVO_FUZZ_REGRESSIONS)) {
    if (entry.path().extension() != ".hex") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    Bytes input = testing_support::Hex(text.str());
    SCOPED_TRACE(entry.path().filename().string());
    fuzz::FuzzDecode(input.data(), input.size());
    ++replayed;
  }
  // Without this, a directory holding no .hex files would pass unnoticed.
  EXPECT_GT(replayed, 0);
}

TEST(FuzzRegressions, MutatedFramesNeverBreakTheDecoders) {
  Bytes frames;
  VectorSink sink(frames);
  StationInfo station{"id", "W1AW", true, 14.2e6f, "USB", 100, 41.7, -72.7, "x", 1.5f};
  SessionAnswerMsg answer;
  answer.permissions = {"a"};
  for (const WireMessage& m :
       {WireMessage(answer), WireMessage(StationListMsg{{station}}), WireMessage(MonitorFrameMsg{"id", 8000, {1, 2}}),
        WireMessage(BannerMsg{1, "b", 2}), WireMessage(LiveEditAckMsg{{{5, true, 1}}})})
    ASSERT_TRUE(DownlinkRegistry().Write(sink, m));
  // A fixed seed makes mt19937 repeat the same sequence, so a failing round comes back on each
  // run.
  std::mt19937 rng(20261231);
  for (int round = 0; round < 20'000; ++round) {
    Bytes input(frames.size() + 1);
    input[0] = uint8_t(rng() % 4);
    std::copy(frames.begin(), frames.end(), input.begin() + 1);
    // Overwrites one to four bytes, possibly including the mode byte at index 0.
    for (int flips = 1 + int(rng() % 4); flips > 0; --flips) input[rng() % input.size()] = uint8_t(rng());
    // Cuts to any length from zero to the full size, so truncation is covered too; an empty input
    // returns at once.
    input.resize(rng() % (input.size() + 1));
    fuzz::FuzzDecode(input.data(), input.size());
  }
}

}  // namespace
}  // namespace tarvo
