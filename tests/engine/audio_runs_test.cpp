// File runs paced to the clock (block sizes, deadlines, no catch-up,
// looping) and capture runs, over fake links and a fake clock.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;

std::vector<std::size_t> Sizes(const std::vector<FlushRecord>& flushes) {
  std::vector<std::size_t> out;
  for (auto& f : flushes) out.push_back(f.samples);
  return out;
}

std::vector<int64_t> OffsetsNs(const std::vector<FlushRecord>& flushes, EngineClock::TimePoint t0) {
  std::vector<int64_t> out;
  for (auto& f : flushes) out.push_back(std::chrono::duration_cast<nanoseconds>(f.at - t0).count());
  return out;
}

using AudioRunTest = EngineFixture;

TEST_F(AudioRunTest, FileRunSendsFullBlocksThenTheRestOnTheWallClockSchedule) {
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  const auto t0 = clock.Start();
  EXPECT_THAT(Sizes(link->Flushes()), ElementsAre(1024, 1024, 1024, 1024, 904));
  // Each block leaves when the previous one's time is up: 21,333,333 ns
  // per full block at 48 kHz, exactly, with no drift.
  EXPECT_THAT(OffsetsNs(link->Flushes(), t0), ElementsAre(0, 21'333'333, 42'666'666, 63'999'999, 85'333'332));
  std::vector<int64_t> sleeps;
  for (auto s : clock.Sleeps()) sleeps.push_back(std::chrono::duration_cast<nanoseconds>(s - t0).count());
  EXPECT_THAT(sleeps, ElementsAre(21'333'333, 42'666'666, 63'999'999, 85'333'332, 104'166'665));
  EXPECT_THAT(link->Pushed(), ::testing::Each(0.25f));
}

TEST_F(AudioRunTest, AfterASlowAdmissionTheScheduleRestartsWithoutABurst) {
  links.SetScript({.connect_takes = std::chrono::seconds(1)});
  file_samples = 10 * 1024;
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  const auto admitted = link->ConnectedAt();
  auto offsets = OffsetsNs(link->Flushes(), admitted);
  ASSERT_EQ(offsets.size(), 10u);
  // The first block's deadline had passed during the wait: the schedule
  // starts again from the present instead of sending the 46 blocks
  // "owed" for that second. From then on one block per 21.33 ms.
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 0);
  for (std::size_t i = 2; i < offsets.size(); ++i) {
    EXPECT_EQ(offsets[i] - offsets[i - 1], 21'333'333) << i;
  }
}

TEST_F(AudioRunTest, AConfigurationCopyAnnouncesTheFileAsAnAudioStreamAtItsOwnRate) {
  file_rate = 44100;
  auto cfg = TestConfig("USB", 48000, "MICROPHONE");
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, cfg, "take.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  EXPECT_EQ(link->Role(), ConnectionRole::Transmitter);
  TransmitterConfig sent = link->Config();
  EXPECT_EQ(sent.Source, SourceKind::AUDIO_STREAM);
  EXPECT_EQ(sent.SampleRate, 44100);
  EXPECT_EQ(sent.ToneHz, 0);
  sent.Source = cfg.Source;
  sent.SampleRate = cfg.SampleRate;
  sent.ToneHz = cfg.ToneHz;
  EXPECT_EQ(sent, cfg);  // nothing else changed
}

TEST_F(AudioRunTest, LoopingMakesANewSessionPerPassAndClosesTheOldOne) {
  file_samples = 1500;
  engine->SetLoopAudio(true);
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
  auto third = links.WaitForLink(2);
  ASSERT_TRUE(third);
  engine->SetLoopAudio(false);  // the pass in progress finishes, then the run ends
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto all = links.All();
  ASSERT_GE(all.size(), 3u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->ConnectCalls(), 1) << i;
    EXPECT_THAT(Sizes(all[i]->Flushes()), ElementsAre(1024, 476)) << i;
    // Every pass's session but the last is closed; the last is left for
    // the server to end.
    EXPECT_EQ(all[i]->Closes(), i + 1 < all.size() ? 1 : 0) << i;
  }
  // Each pass's link was closed before the next pass connected.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1]->Flushes().back().at, all[i]->ConnectedAt());
  }
  EXPECT_EQ(loads.load(), static_cast<int>(all.size()));  // loaded again from disk each pass
  engine->Stop();
  EXPECT_EQ(all.back()->Closes(), 1);
}

// A file whose reads fail after its first block, as a disk that went away.
class FailingFile final : public AudioSource {
 public:
  Status Close() override { return {}; }
  Result<std::size_t> Read(std::span<float> dst) override {
    if (reads_++ > 0) return Fail(codes::kIo, "input/output error");
    std::fill(dst.begin(), dst.end(), 0.25f);
    return dst.size();
  }
  int SampleRate() const override { return 48000; }

 private:
  int reads_ = 0;
};

// Only a pass that reached the end of the file is followed by another: a
// session the server kicked or lost (seen as a failed flush, or gone by
// the time the file ends), a file that cannot be read or one with no
// samples at all ends a looped run, so a station the server took off the
// air stays off and an empty file is not loaded again and again.
TEST_F(AudioRunTest, APassThatDidNotReachTheEndOfTheFileEndsALoopedRun) {
  struct Case {
    const char* name;
    LinkScript link = {};
    bool read_fails = false;
    std::size_t samples = 5000;
    std::vector<std::size_t> sent;
    std::string_view code;
    std::size_t flush_errors;
  };
  const Case cases[] = {
      {.name = "flush fails", .link = {.fail_flush_at = 1}, .sent = {1024}, .code = codes::kIo, .flush_errors = 1},
      {.name = "kicked mid-file",
       .link = {.die_after_flushes = 2},
       .sent = {1024, 1024},
       .code = "session_link.not_connected",
       .flush_errors = 1},
      {.name = "kicked at the end",
       .link = {.die_after_flushes = 5},
       .sent = {1024, 1024, 1024, 1024, 904},
       .code = kRunLinkLost,
       .flush_errors = 0},
      {.name = "read fails", .read_fails = true, .sent = {1024}, .code = codes::kIo, .flush_errors = 0},
      {.name = "no samples", .samples = 0, .sent = {}, .code = kAudioFileEmpty, .flush_errors = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog local;
    std::atomic<int> passes{0};
    // Declared after what it reaches, so a failed check leaves nothing
    // running on them.
    auto looped = std::make_unique<TransmitEngine>(
        local.Sink(),
        EngineDeps{.new_link = links.Factory(),
                   .load_audio_file = [&](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
                     ++passes;
                     if (c.read_fails) return std::unique_ptr<AudioSource>(new FailingFile());
                     return std::make_unique<MemoryAudioSource>(48000, std::vector<float>(c.samples, 0.25f));
                   },
                   .clock = &clock});
    links.Queue(c.link);
    const std::size_t before = links.All().size();
    looped->SetLoopAudio(true);
    ASSERT_TRUE(looped->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
    ASSERT_TRUE(Eventually([&] { return !looped->IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time for a pass that should not come
    EXPECT_EQ(passes.load(), 1);
    ASSERT_EQ(links.All().size(), before + 1);
    EXPECT_THAT(Sizes(links.All()[before]->Flushes()), ::testing::ElementsAreArray(c.sent));
    auto err = looped->LastRunError();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, c.code) << err->message;
    EXPECT_EQ(local.Find(LogLevel::Error, "flush").size(), c.flush_errors);
  }
}

// What the server accepted of a live edit is announced by the next pass of
// a looped file, so a retune holds; a refused field, a field each run sets
// itself and a value no configuration holds change nothing.
TEST_F(AudioRunTest, AcceptedLiveEditsAreAnnouncedByTheNextPass) {
  file_samples = 1500;
  clock.HoldSleeps();  // the first pass waits after its first block
  engine->SetLoopAudio(true);
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
  auto first = links.WaitForLink(0);
  ASSERT_TRUE(first->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() == 1; }));
  engine->ApplyAcceptedEdits({{5, true, 7.2e6f},    // taken
                              {6, false, 5.0f},     // refused by the server
                              {8, true, 96000.0f},  // the run's own rate
                              {12, true, 880.0f},   // the run's own tone
                              {10, true, -3.0f},    // no bandwidth
                              {22, true, 90.0f}});  // mainsHumDb, taken
  clock.ReleaseSleeps();
  auto second = links.WaitForLink(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 1; }));  // connected
  engine->SetLoopAudio(false);
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  TransmitterConfig want = first->Config();
  EXPECT_EQ(want.FrequencyHz, TestConfig().FrequencyHz);
  want.FrequencyHz = 7.2e6f;
  want.MainsHumDb = 90.0f;
  for (const auto& l : links.All()) {
    if (l != first) {
      EXPECT_EQ(l->Config(), want);
    }
  }
  auto warnings = log.Find(LogLevel::Warn, "accepted live edit");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].attrs["field"], "8");
  EXPECT_EQ(warnings[2].attrs["field"], "10");
}

TEST_F(AudioRunTest, ConnectFailureIsLoggedAndEndsTheRunWithoutRetrying) {
  engine->SetLoopAudio(true);
  links.SetScript({.connect_result = Fail("session_link.rejected", "rejected: the frequency is taken")});
  expect_errors = true;
  ASSERT_TRUE(engine->StartAudio("game.example", 7001, TestConfig(), "take.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_EQ(links.All().size(), 1u);
  auto errors = log.Find(LogLevel::Error, "cannot be connected");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs["host"], "game.example");
  EXPECT_EQ(errors[0].attrs["port"], "7001");
  EXPECT_EQ(errors[0].attrs["err"], "rejected: the frequency is taken");
}

TEST_F(AudioRunTest, AFileThatCannotBeLoadedIsLoggedAndNoSessionIsMade) {
  Make({.load_audio_file = [](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
    return Fail(kAudioOpenFailed, "no such file");
  }});
  expect_errors = true;
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "/nope.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_TRUE(links.All().empty());
  auto errors = log.Find(LogLevel::Error, "cannot be loaded");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs["file"], "/nope.wav");
  EXPECT_EQ(errors[0].attrs["err"], "no such file");
}

TEST_F(AudioRunTest, WfmFilesLoadTheFirstChannelOnlyAndKeepTheirAddOns) {
  std::vector<ChannelChoice> seen;
  channels_seen = &seen;
  Journal j;
  engine->SetAudioAddOns({std::make_shared<FakeFactory>("eq", 0.0f, &j)});
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig("WFM"), "a.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig("USB"), "a.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_THAT(seen, ElementsAre(ChannelChoice::FirstOnly, ChannelChoice::Mix));
  auto entries = j.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "eq.new@48000"), 2);
}

TEST_F(AudioRunTest, StopDuringThePacingWaitEndsTheRunAtOnce) {
  clock.HoldSleeps();
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() == 1; }));
  ASSERT_TRUE(Eventually([&] { return clock.Sleeps().size() == 1; }));
  engine->Stop();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_FALSE(link->IsSessionAlive());
  EXPECT_EQ(link->Flushes().size(), 1u);
}

TEST_F(AudioRunTest, CaptureRunConnectsFirstAndStreamsAsTheDeviceDelivers) {
  auto source = std::make_shared<BlockingSource>(44100);
  BlockingSource* src = source.get();
  std::atomic<int> started{0};
  std::pair<int, int> args{};
  Make({.start_pipewire = [&](int channels, int rate) -> Result<std::unique_ptr<AudioSource>> {
    ++started;
    args = {channels, rate};
    return std::unique_ptr<AudioSource>(new ForwardingSource(source));
  }});
  Journal j;
  engine->SetAudioAddOns({std::make_shared<FakeFactory>("plus", 1.0f, &j)});
  ASSERT_TRUE(engine->StartPipewire("127.0.0.1", 7000, TestConfig("USB", 48000), {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.ConnectedLocked(); }));
  EXPECT_TRUE(link->Flushes().empty());  // connected before the first sample
  src->Push(1500, 0.5f);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 2; }));
  EXPECT_THAT(Sizes(link->Flushes()), ElementsAre(1024, 476));
  EXPECT_THAT(link->Pushed(), ::testing::Each(1.5f));
  EXPECT_EQ(link->Config().Source, SourceKind::PIPEWIRE);
  EXPECT_EQ(link->Config().SampleRate, 44100);  // the device's actual rate
  EXPECT_EQ(args, (std::pair{1, 48000}));
  EXPECT_EQ(j.Entries()[0], "plus.new@44100");
  // Stop while the device is silent: the blocked read is ended.
  engine->Stop();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_GE(src->Closes(), 1);
  EXPECT_EQ(link->Closes(), 1);  // Stop's: the run leaves it to the engine
}

TEST_F(AudioRunTest, WfmCaptureRunsWithoutAddOns) {
  auto source = std::make_shared<BlockingSource>(48000);
  Make({.start_pipewire = [&](int, int) -> Result<std::unique_ptr<AudioSource>> {
    return std::unique_ptr<AudioSource>(new ForwardingSource(source));
  }});
  Journal j;
  engine->SetAudioAddOns({std::make_shared<FakeFactory>("plus", 1.0f, &j)});
  ASSERT_TRUE(engine->StartPipewire("127.0.0.1", 7000, TestConfig("WFM"), {}));
  auto link = links.WaitForLink(0);
  source->Push(1024, 0.5f);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 1; }));
  EXPECT_THAT(link->Pushed(), ::testing::Each(0.5f));
  EXPECT_TRUE(j.Entries().empty());
  source->End();  // the device fails: the run ends silently
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());
}

TEST_F(AudioRunTest, MicrophoneRunOpensTheDeviceAtTheConfiguredRate) {
  struct Opened {
    std::string device;
    int rate;
    ChannelChoice channels;
  };
  std::vector<Opened> opened;
  auto source = std::make_shared<BlockingSource>(44100);
  Make({.open_microphone = [&](const CaptureDeviceEntry& d, int rate,
                               ChannelChoice ch) -> Result<std::unique_ptr<AudioSource>> {
    opened.push_back({d.name, rate, ch});
    if (d.name == "broken") return Fail("capture.open_failed", "device busy");
    return std::unique_ptr<AudioSource>(new ForwardingSource(source));
  }});
  expect_errors = true;
  const CaptureDeviceEntry usb{.name = "USB mic", .deviceId = std::nullopt, .isDefault = false};
  ASSERT_TRUE(engine->StartMicrophone("127.0.0.1", 7000, TestConfig("WFM", 96000), usb, {}));
  auto link = links.WaitForLink(0);
  source->Push(2048, 0.1f);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 2; }));
  EXPECT_EQ(link->Config().Source, SourceKind::MICROPHONE);
  EXPECT_EQ(link->Config().SampleRate, 44100);
  engine->Stop();
  EXPECT_EQ(log.Find(LogLevel::Info, "starting")[0].attrs["device"], "USB mic");

  const CaptureDeviceEntry broken{.name = "broken", .deviceId = std::nullopt, .isDefault = false};
  ASSERT_TRUE(engine->StartMicrophone("127.0.0.1", 7000, TestConfig("USB", 48000), broken, {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto errors = log.Find(LogLevel::Error, "capture device");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs["device"], "broken");
  EXPECT_EQ(errors[0].attrs["err"], "device busy");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].rate, 96000);
  EXPECT_EQ(opened[0].channels, ChannelChoice::FirstOnly);  // WFM
  EXPECT_EQ(opened[1].channels, ChannelChoice::Mix);
  EXPECT_EQ(links.All().size(), 1u);
}

TEST_F(AudioRunTest, ACaptureThatCannotStartIsLogged) {
  Make({.start_pipewire = [&](int, int) -> Result<std::unique_ptr<AudioSource>> {
    return Fail("recorder.start_failed", "pw-record not found");
  }});
  expect_errors = true;
  ASSERT_TRUE(engine->StartPipewire("127.0.0.1", 7000, TestConfig(), {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto errors = log.Find(LogLevel::Error, "capture");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs["err"], "pw-record not found");
  EXPECT_TRUE(links.All().empty());
}

}  // namespace
}  // namespace tarvo
