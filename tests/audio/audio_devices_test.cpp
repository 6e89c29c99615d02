// The real libraries and programs: PortAudio on this machine's devices, and
// real audio end to end through a private PipeWire with a null sink. A
// sine played into the sink reaches a capture device opened through
// PortAudio (ALSA's PipeWire plugin) and the system-audio recorder.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_fixtures.h"
#include "audio/capture_device.h"
#include "audio/pipewire_capture.h"
#include "audio/private_pipewire.h"
#include "base/child_process.h"

// Under ThreadSanitizer: the sound libraries that PortAudio loads are not
// instrumented and report their own locks and memory (tsan.supp says
// more). Unused in other builds.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1:suppressions=" TARVO_AUDIO_TEST_SOURCE_DIR "/tsan.supp";
}

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int kRate = 48000;
constexpr double kToneHz = 1000.0;

// What a capture delivered once the tone arrived.
struct Capture {
  std::size_t samples = 0;  // counted over `seconds` of wall-clock time
  double seconds = 0;
  double toneHz = 0;  // from the zero crossings
  double rms = 0;
  std::string error;  // a read error, if any
};

// Reads the source until the tone shows (at most `wait_for_sound`), then
// counts what arrives over `measure` of wall-clock time.
Capture Measure(AudioSource& src, std::chrono::milliseconds wait_for_sound, std::chrono::milliseconds measure) {
  Capture c;
  std::vector<float> block(1024);
  const auto give_up = std::chrono::steady_clock::now() + wait_for_sound;
  auto read = [&]() -> std::size_t {
    auto n = src.Read(block);
    if (!n) {
      c.error = n.error().message;
      return 0;
    }
    return *n;
  };
  for (;;) {
    const std::size_t n = read();
    if (!c.error.empty()) return c;
    double energy = 0;
    for (std::size_t k = 0; k < n; ++k) energy += block[k] * block[k];
    if (n > 0 && std::sqrt(energy / static_cast<double>(n)) > 0.05) break;
    if (std::chrono::steady_clock::now() > give_up) {
      c.error = "no sound arrived";
      return c;
    }
  }
  std::size_t crossings = 0;
  double energy = 0;
  float last = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < measure) {
    const std::size_t n = read();
    if (!c.error.empty()) return c;
    for (std::size_t k = 0; k < n; ++k) {
      if ((last < 0) != (block[k] < 0)) ++crossings;
      last = block[k];
      energy += block[k] * block[k];
    }
    c.samples += n;
  }
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (c.samples > 0) {
    c.rms = std::sqrt(energy / static_cast<double>(c.samples));
    c.toneHz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(c.samples) / kRate);
  }
  return c;
}

void ExpectTheTone(const Capture& c) {
  ASSERT_TRUE(c.error.empty()) << c.error;
  ASSERT_GT(c.samples, 0u);
  EXPECT_NEAR(c.toneHz, kToneHz, 50.0);
  EXPECT_GT(c.rms, 0.05);
  // Paced by the sound server's clock: never much faster than real time
  // (an unpaced device would hand out samples as fast as they are read).
  // The lower bound only guards against a stalled stream.
  const double pace = static_cast<double>(c.samples) / c.seconds / kRate;
  std::printf("[ capture  ] %zu samples in %.3f s (%.3f x real time), tone %.1f Hz, rms %.3f\n", c.samples, c.seconds,
              pace, c.toneHz, c.rms);
  EXPECT_LT(pace, 1.5) << c.samples << " samples in " << c.seconds << " s";
  EXPECT_GT(pace, 0.25) << c.samples << " samples in " << c.seconds << " s";
}

class RealAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::PrivatePipeWire();
    skipReason_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << "private PipeWire could not start: " << skipReason_;
    // A 1 kHz stereo tone, played into the default sink for the test.
    const std::string wav = server_->Dir().File("tone.wav");
    ASSERT_TRUE(testing_support::WriteWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate,
                                                  testing_support::StereoSine(kRate, 60.0, kToneHz, 0.3)));
    auto player = SpawnChild("pw-play", {wav}, {.standard_output = ChildOutput::Discard});
    ASSERT_TRUE(player) << player.error().message;
    player_ = player->pid;
  }

  void TearDown() override {
    if (player_ > 0) (void)KillAndReap(player_, 5000ms);
  }

  static testing_support::PrivatePipeWire* server_;
  static std::string skipReason_;
  pid_t player_ = -1;
};

testing_support::PrivatePipeWire* RealAudio::server_ = nullptr;
std::string RealAudio::skipReason_;

TEST_F(RealAudio, RecorderDeliversThePlayedToneAtTheSinksPace) {
  auto raw = ProbeRecorderRawOption();
  ASSERT_TRUE(raw) << raw.error().message;
  auto src = StartPipewireCapture(1, kRate);
  ASSERT_TRUE(src) << src.error().message;
  ExpectTheTone(Measure(**src, 15s, 2s));
  ASSERT_TRUE((*src)->Close());
}

TEST_F(RealAudio, RecorderInStereoGivesTheToneOnBothSides) {
  auto src = StartPipewireCapture(2, kRate);
  ASSERT_TRUE(src) << src.error().message;
  std::vector<float> left(4800), right(4800);
  double l_energy = 0, r_energy = 0;
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while ((l_energy < 1 || r_energy < 1) && std::chrono::steady_clock::now() < give_up) {
    auto n = (*src)->ReadStereo(left, right);
    ASSERT_TRUE(n) << n.error().message;
    for (std::size_t k = 0; k < *n; ++k) {
      l_energy += left[k] * left[k];
      r_energy += right[k] * right[k];
    }
  }
  EXPECT_GE(l_energy, 1);
  EXPECT_GE(r_energy, 1);
}

TEST_F(RealAudio, DefaultCaptureDeviceDeliversThePlayedToneAtTheSinksPace) {
  auto list = ListCaptureDevices();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_GT(list->size(), 1u) << "PortAudio sees no capture device through PipeWire";
  auto mic = OpenMicrophone(list->front(), kRate, ChannelChoice::Mix);
  ASSERT_TRUE(mic) << mic.error().message;
  EXPECT_EQ((*mic)->SampleRate(), kRate);
  ExpectTheTone(Measure(**mic, 15s, 2s));
  ASSERT_TRUE((*mic)->Close());
}

TEST_F(RealAudio, NamedCaptureDeviceOpensByItsListedIdentity) {
  auto list = ListCaptureDevices();
  ASSERT_TRUE(list) << list.error().message;
  const CaptureDeviceEntry* pipewire = nullptr;
  for (const auto& e : *list) {
    if (e.name == "pipewire") pipewire = &e;
  }
  ASSERT_NE(pipewire, nullptr) << "no \"pipewire\" capture device listed";
  auto mic = OpenMicrophone(*pipewire, 44100, ChannelChoice::FirstOnly);
  ASSERT_TRUE(mic) << mic.error().message;
  // The PipeWire plugin converts, so the device runs at the asked rate.
  EXPECT_EQ((*mic)->SampleRate(), 44100);
  std::vector<float> block(4410);
  auto n = (*mic)->Read(block);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, block.size());
  ASSERT_TRUE((*mic)->Close());
}

// PortAudio on this machine as it is (no private server): what is listed
// exists, and a device that is not there fails to open with an error that
// names it.
TEST(PortAudioCapture, ListsWhatExistsAndRefusesWhatDoesNot) {
  auto list = ListCaptureDevices();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_FALSE(list->empty());
  EXPECT_TRUE(list->front().isDefault);
  for (std::size_t k = 1; k < list->size(); ++k) {
    EXPECT_FALSE((*list)[k].name.empty());
    EXPECT_TRUE((*list)[k].deviceId);
  }
  if (list->size() == 1) {
    // No device at all: even the default entry has nothing to open.
    auto def = OpenMicrophone(list->front(), 48000, ChannelChoice::Mix);
    ASSERT_FALSE(def);
    EXPECT_EQ(def.error().code, kCaptureDeviceNotFound);
    EXPECT_FALSE(def.error().message.empty());
  }
  const CaptureDeviceEntry ghost{"Ghost", CaptureDeviceId{"ALSA", "no such capture device", 0}, false};
  auto mic = OpenMicrophone(ghost, 48000, ChannelChoice::Mix);
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error().code, kCaptureDeviceNotFound);
  EXPECT_THAT(mic.error().message, HasSubstr("no such capture device"));
}

}  // namespace
}  // namespace tarvo
