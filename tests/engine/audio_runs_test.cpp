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
using ::testing::ElementsAre;
using std::chrono::nanoseconds;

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
  EXPECT_THAT(OffsetsNs(link->Flushes(), t0),
              ElementsAre(0, 21'333'333, 42'666'666, 63'999'999, 85'333'332));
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
  for (auto& l : all) {
    EXPECT_EQ(l->ConnectCalls(), 1);
    EXPECT_EQ(l->Closes(), 1);
    EXPECT_THAT(Sizes(l->Flushes()), ElementsAre(1024, 476));
  }
  // Each pass's link was closed before the next pass connected.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1]->Flushes().back().at, all[i]->ConnectedAt());
  }
  EXPECT_EQ(loads.load(), static_cast<int>(all.size()));  // loaded again from disk each pass
}

// A failed flush ends the pass like the end of the file does: its session
// is closed, and a looped file starts again with a new one; without the
// loop flag the run ends there.
TEST_F(AudioRunTest, AFailedFlushEndsThePassAndALoopStartsANewSession) {
  for (bool loop : {true, false}) {
    Make();
    links.Queue({.fail_flush_at = 1});
    expect_errors = true;
    engine->SetLoopAudio(loop);
    const std::size_t before = links.All().size();
    ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "take.wav", {}));
    if (loop) {
      auto next = links.WaitForLink(before + 1);
      ASSERT_TRUE(next);
      ASSERT_TRUE(next->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 5; }));
      engine->SetLoopAudio(false);
    }
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); })) << loop;
    auto all = links.All();
    auto failed = all[before];
    EXPECT_EQ(failed->Closes(), 1) << loop;
    EXPECT_THAT(Sizes(failed->Flushes()), ElementsAre(1024)) << loop;
    if (loop) {
      ASSERT_GE(all.size(), before + 2);
      EXPECT_EQ(all[before + 1]->ConnectCalls(), 1);
      EXPECT_THAT(Sizes(all[before + 1]->Flushes()), ElementsAre(1024, 1024, 1024, 1024, 904));
      EXPECT_LE(failed->Flushes().back().at, all[before + 1]->ConnectedAt());
    } else {
      EXPECT_EQ(all.size(), before + 1);
    }
    EXPECT_EQ(log.Find(LogLevel::Error, "flush").size(), loop ? 1u : 2u);  // the log is shared
  }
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
  EXPECT_EQ(link->Closes(), 2);  // Stop's and the run's own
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
