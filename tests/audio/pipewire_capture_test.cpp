// System-audio capture against fake recorder and probe programs: small
// shell scripts written by each test, so the byte timeline is exact.
#include "audio/pipewire_capture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_fixtures.h"
#include "support/env_scope.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kHelpWithRaw = "pw-cat [options] [<file>|-]\n      --raw   RAW mode\n";
constexpr const char* kHelpWithoutRaw = "pw-cat [options] [<file>|-]\n  -h, --help   Show this help\n";

class PipewireCaptureTest : public ::testing::Test {
 protected:
  // Writes an executable sh script; `body` runs with the recorder's argv.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.File(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A probe that prints `help`, and a recorder that notes its arguments
  // one a line in args.txt and then runs `body`.
  RecorderOptions Fakes(const std::string& body, const std::string& help = kHelpWithoutRaw) {
    RecorderOptions o;
    o.probe = Script("probe", "printf '%s' '" + help + "'");
    o.recorder = Script("recorder", "printf '%s\\n' \"$@\" > '" + dir.File("args.txt") + "'\n" + body);
    return o;
  }

  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> out;
    std::ifstream in(dir.File("args.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::unique_ptr<PipewireSource> Start(const RecorderOptions& o, int channels = 1, int rate = 48000) {
    auto s = StartPipewireCapture(channels, rate, o);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }

  testing_support::TempDir dir;
};

TEST_F(PipewireCaptureTest, BadRequestsFailBeforeAnythingStarts) {
  RecorderOptions o = Fakes("touch '" + dir.File("started") + "'");
  o.probe = Script("probe", "touch '" + dir.File("started") + "'; echo --raw");
  struct Case {
    int channels, rate;
    std::string_view code;
  };
  for (Case c :
       {Case{3, 48000, kRecorderBadChannels}, Case{0, 48000, kRecorderBadChannels}, Case{1, 0, kRecorderBadRate},
        Case{2, 7999, kRecorderBadRate}, Case{1, 384001, kRecorderBadRate}, Case{1, -48000, kRecorderBadRate}}) {
    auto s = StartPipewireCapture(c.channels, c.rate, o);
    ASSERT_FALSE(s) << c.channels << " " << c.rate;
    EXPECT_EQ(s.error().code, c.code);
    EXPECT_THAT(s.error().message, HasSubstr(std::to_string(c.code == kRecorderBadRate ? c.rate : c.channels)));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("started")));
}

TEST_F(PipewireCaptureTest, ArgumentListFollowsTheProbe) {
  struct Case {
    const char* help;
    int channels, rate;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {kHelpWithoutRaw,
       1,
       8000,
       {"--quality", "0", "--media-category", "Capture", "--rate", "8000", "--channels", "1", "--format", "s16", "-"}},
      {kHelpWithRaw,
       2,
       384000,
       {"--quality", "0", "--media-category", "Capture", "--rate", "384000", "--channels", "2", "--format", "s16",
        "--raw", "-"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRecorderArguments(c.channels, c.args.size() == 12, c.rate), c.args);
    auto src = Start(Fakes("exit 0", c.help), c.channels, c.rate);
    ASSERT_TRUE(src);
    std::array<float, 4> block;
    auto n = src->Read(block);  // the recorder has ended
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().code, kRecorderEnded);
    EXPECT_EQ(RecordedArgs(), c.args);
    EXPECT_EQ(src->SampleRate(), c.rate);
    EXPECT_EQ(src->Channels(), c.channels);
  }
}

TEST_F(PipewireCaptureTest, DefaultProgramsAreFoundOnThePath) {
  Script("pw-cat", std::string("printf '%s' '") + kHelpWithRaw + "'");
  Script("pw-record", "printf '%s\\n' \"$@\" > '" + dir.File("args.txt") + "'; printf '\\377\\177'");
  testing_support::EnvScope path("PATH", dir.Path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  auto src = StartPipewireCapture(1, 44100);
  ASSERT_TRUE(src) << src.error().message;
  std::array<float, 1> one;
  auto n = (*src)->Read(one);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(one[0], 0.999969482421875f);
  ASSERT_EQ(RecordedArgs().size(), 12u);
  EXPECT_EQ(RecordedArgs()[10], "--raw");
}

// A probe that cannot tell is answered "no --raw": the probe itself
// reports why, and the capture starts without the option.
TEST_F(PipewireCaptureTest, ProbeThatFailsOrStallsStartsWithoutRaw) {
  struct Case {
    const char* name;
    std::string probe_body;  // empty: no probe program at all
  };
  const std::vector<Case> cases = {
      {"missing", ""},
      {"silent", "exit 0"},
      {"slow", "sleep 30; echo --raw"},
      {"slow_after_output", "echo --raw; exec sleep 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("args.txt"));
    RecorderOptions o = Fakes("printf '\\377\\177'");
    o.probe = c.probe_body.empty() ? dir.File("no-such-probe") : Script(std::string("probe-") + c.name, c.probe_body);
    o.probeTimeout = 300ms;
    auto probed = ProbeRecorderRawOption(o);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().code, kRecorderProbeFailed);
    EXPECT_THAT(probed.error().message, HasSubstr(o.probe));

    const auto start = std::chrono::steady_clock::now();
    auto src = Start(o);
    ASSERT_TRUE(src);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::array<float, 1> one;
    auto n = src->Read(one);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(one[0], 0.999969482421875f);
    EXPECT_EQ(RecordedArgs(), BuildRecorderArguments(1, false, 48000));
  }
}

TEST_F(PipewireCaptureTest, ProbeExitStatusDoesNotMatterWhenItPrintsHelp) {
  RecorderOptions o = Fakes("exit 0");
  o.probe = Script("probe", "echo '  --raw  RAW mode' >&1; echo oops >&2; exit 1");
  auto raw = ProbeRecorderRawOption(o);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_TRUE(*raw);
}

TEST_F(PipewireCaptureTest, MissingRecorderFailsWithTheReason) {
  RecorderOptions o = Fakes("");
  o.recorder = dir.File("no-such-recorder");
  auto s = StartPipewireCapture(1, 48000, o);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, kRecorderStartFailed);
  EXPECT_THAT(s.error().message, HasSubstr("No such file"));
}

TEST_F(PipewireCaptureTest, SamplesConvertExactly) {
  // -32768, 32767, -1 as little-endian bytes.
  auto src = Start(Fakes("printf '\\000\\200\\377\\177\\377\\377'"));
  ASSERT_TRUE(src);
  std::array<float, 8> block;
  auto n = src->Read(block);
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(*n, 3u);
  EXPECT_EQ(block[0], -1.0f);
  EXPECT_EQ(block[1], 0.999969482421875f);
  EXPECT_EQ(block[2], -3.0517578125e-05f);
}

TEST_F(PipewireCaptureTest, StereoFramesAsMonoAndAsLeftRight) {
  // Two frames of (16384, -16384).
  const std::string frames = "printf '\\000\\100\\000\\300\\000\\100\\000\\300'";
  {
    auto src = Start(Fakes(frames), 2);
    ASSERT_TRUE(src);
    std::array<float, 2> mono;
    ASSERT_EQ(src->Read(mono).value_or(99), 2u);
    EXPECT_THAT(mono, ElementsAre(0.0f, 0.0f));
  }
  {
    auto src = Start(Fakes(frames), 2);
    ASSERT_TRUE(src);
    std::array<float, 2> left, right;
    ASSERT_EQ(src->ReadStereo(left, right).value_or(99), 2u);
    EXPECT_THAT(left, ElementsAre(0.5f, 0.5f));
    EXPECT_THAT(right, ElementsAre(-0.5f, -0.5f));
  }
  {
    // A mono stream read as stereo: both sides alike; the shorter side
    // bounds the frames.
    auto src = Start(Fakes(frames), 1);
    ASSERT_TRUE(src);
    std::array<float, 4> left;
    std::array<float, 3> right;
    ASSERT_EQ(src->ReadStereo(left, right).value_or(99), 3u);
    EXPECT_THAT(std::span(left).first(3), ElementsAre(0.5f, -0.5f, 0.5f));
    EXPECT_THAT(right, ElementsAre(0.5f, -0.5f, 0.5f));
  }
}

TEST_F(PipewireCaptureTest, EmptyDestinationsAreErrors) {
  auto src = Start(Fakes("exec sleep 30"));
  ASSERT_TRUE(src);
  std::array<float, 2> some;
  auto a = src->Read(std::span<float>());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code, kRecorderEmptyDestination);
  auto b = src->ReadStereo(some, std::span<float>());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code, kRecorderEmptyDestination);
  EXPECT_NE(a.error().message, b.error().message);
}

TEST_F(PipewireCaptureTest, FramesSplitAcrossWritesComeOutWhole) {
  // 3 bytes, a pause, 1 byte: two samples 0x2211 and 0x4433.
  auto src = Start(Fakes("printf '\\021\\042\\063'; sleep 0.3; printf '\\104'; exec sleep 30"));
  ASSERT_TRUE(src);
  std::array<float, 2> block;
  auto n = src->Read(block);
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(*n, 2u);
  EXPECT_EQ(block[0], 0x2211 / 32768.0f);
  EXPECT_EQ(block[1], 0x4433 / 32768.0f);
}

TEST_F(PipewireCaptureTest, RecorderThatExitsEarlyGivesWhatItWroteThenTheEnd) {
  // 600 samples of 0x0101, then one odd byte, then the recorder exits 3.
  auto src = Start(Fakes("head -c 1201 /dev/zero | tr '\\000' '\\001'; exit 3"));
  ASSERT_TRUE(src);
  std::vector<float> block(1024);
  auto n = src->Read(block);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 600u);
  EXPECT_EQ(block[599], 257 / 32768.0f);
  auto end = src->Read(block);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, kRecorderEnded);
  // After Close the end names how the recorder ended.
  ASSERT_TRUE(src->Close());
  end = src->Read(block);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, kRecorderEnded);
  EXPECT_THAT(end.error().message, HasSubstr("exit status 3"));
}

// A read waits through the recorder's pauses for its whole block, or for
// the end of the stream, which gives what came before it.
TEST_F(PipewireCaptureTest, ReadWaitsThroughAPauseForTheWholeBlockOrTheEnd) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<float> first;  // what one read of 4 gives
  };
  const std::vector<Case> cases = {
      {"more after the pause",
       "printf '\\001\\000'; sleep 0.6; printf '\\002\\000\\003\\000\\004\\000'; exec sleep 30",
       {1 / 32768.0f, 2 / 32768.0f, 3 / 32768.0f, 4 / 32768.0f}},
      {"the end after the pause", "printf '\\001\\000\\002\\000'; sleep 0.6; exit 0", {1 / 32768.0f, 2 / 32768.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = Start(Fakes(c.body));
    ASSERT_TRUE(src);
    std::array<float, 4> block{};
    const auto start = std::chrono::steady_clock::now();
    auto n = src->Read(block);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);  // through the pause, in one read
    EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n)), c.first);
  }
}

// Close from another thread ends a read that waits on a silent recorder:
// one that Close's kill ends, and one that leaves a process of its own
// behind holding both pipes open, so the kill brings no end of the stream
// and only Close's wake-up can end the wait.
TEST_F(PipewireCaptureTest, CloseFromAnotherThreadEndsASilentRecorder) {
  const std::string stray = dir.File("stray.pid");
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"recorder_alone", "printf '\\001'; exec sleep 60"},
      {"pipes_held_by_another_process", "sleep 60 & echo $! > '" + stray + "'; printf '\\001'; wait"},
  };
  for (const Case& c : cases) {
    RecorderOptions o = Fakes(c.body);
    auto src = Start(o);
    ASSERT_TRUE(src) << c.name;
    std::vector<float> block(1024);
    Result<std::size_t> n = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] { n = src->Read(block); });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(src->Close()) << c.name;
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
    ASSERT_FALSE(n) << c.name;  // the half frame is dropped with the stream
    EXPECT_EQ(n.error().code, kRecorderEnded) << c.name;
    EXPECT_THAT(n.error().message, HasSubstr("signal 9")) << c.name;
    EXPECT_TRUE(src->Close()) << c.name;  // a second Close changes nothing
  }
  std::ifstream in(stray);
  pid_t pid = 0;
  if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
}

TEST_F(PipewireCaptureTest, ErrorOutputFloodNeverStallsTheRecorder) {
  // 4 MiB on the error output before the first sample: far more than a
  // pipe holds, so an undrained pipe would block the recorder forever.
  auto src = Start(Fakes("head -c 4194304 /dev/zero >&2; printf '\\000\\100'; echo 'last words' >&2; exit 0"));
  ASSERT_TRUE(src);
  std::array<float, 4> block;
  auto n = src->Read(block);
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(block[0], 0.5f);
  // Once it has ended and been closed, the end quotes its last words.
  ASSERT_TRUE(src->Close());
  auto end = src->Read(block);
  ASSERT_FALSE(end);
  EXPECT_THAT(end.error().message, HasSubstr("exit status 0"));
  EXPECT_THAT(end.error().message, HasSubstr("last words"));
}

}  // namespace
}  // namespace tarvo
