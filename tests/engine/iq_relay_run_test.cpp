// The IQ relay run (scripted IQ port and the real loopback one) and the
// generated-signal run.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using ::testing::ElementsAre;

struct RelayTest : EngineFixture {
  std::shared_ptr<ScriptedIqInput> iq;
  std::vector<std::pair<int, int>> starts;

  void MakeWithIq(std::chrono::nanoseconds read_takes) {
    iq = std::make_shared<ScriptedIqInput>(&clock, read_takes);
    Make({.start_iq_input = [this](int port, int rate) -> Result<std::unique_ptr<IqInput>> {
      starts.push_back({port, rate});
      return std::unique_ptr<IqInput>(new SharedIq(iq));
    }});
  }

  class SharedIq final : public IqInput {
   public:
    explicit SharedIq(std::shared_ptr<ScriptedIqInput> s) : s_(std::move(s)) {}
    IqRead ReadIQ(std::span<float> i, std::span<float> q, int count) override { return s_->ReadIQ(i, q, count); }
    IqRead DiscardBufferedSamples() override { return s_->DiscardBufferedSamples(); }
    int LocalPort() const override { return s_->LocalPort(); }
    void SetLogger(LogSink l) override { s_->SetLogger(std::move(l)); }
    Status Close() override { return s_->Close(); }

   private:
    std::shared_ptr<ScriptedIqInput> s_;
  };
};

TEST_F(RelayTest, RelaysEachReadAsOneFlushedCompactStream) {
  MakeWithIq(std::chrono::milliseconds(5));
  iq->Script({3840, 100, 0, 3840}, /*block_when_empty=*/true);
  iq->SetDiscard(0);
  auto cfg = TestConfig("IQ", 192000, "AUDIO_STREAM");
  ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, cfg, 5555, {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 3; }));
  std::vector<std::size_t> sizes;
  for (auto& f : link->Flushes()) sizes.push_back(f.samples);
  EXPECT_THAT(sizes, ElementsAre(7680, 200, 7680));  // chunk 3840 pairs at 192 kHz
  auto pushed = link->Pushed();
  EXPECT_EQ(pushed[2], 1.0f);   // I of pair 1
  EXPECT_EQ(pushed[3], -1.0f);  // Q of pair 1
  TransmitterConfig sent = link->Config();
  EXPECT_EQ(sent.Source, SourceKind::GNU_RADIO_IQ);
  EXPECT_EQ(sent.ToneHz, 0);
  EXPECT_EQ(sent.SampleRate, 192000);
  EXPECT_THAT(starts, ElementsAre(std::pair{5555, 192000}));
  EXPECT_TRUE(log.Find(LogLevel::Info, "dropped").empty());  // nothing was queued
  engine->Stop();
  EXPECT_EQ(iq->Closes(), 1);  // Stop closes the port
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());  // the closed port is no failure
}

TEST_F(RelayTest, PairsQueuedDuringAdmissionAreDroppedAndCountedOnce) {
  MakeWithIq(std::chrono::milliseconds(5));
  iq->SetDiscard(777);
  iq->Script({}, true);
  ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, TestConfig(), 5555, {}));
  ASSERT_TRUE(Eventually([&] { return iq->Reads() >= 1; }));
  auto dropped = log.Find(LogLevel::Info, "dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].attrs["samples"], "777");
  engine->Stop();
}

// Reads that return nothing take 2.5 s each. Exactly 10 s of silence
// gives no warning; just over gives one, and only one until data flows.
TEST_F(RelayTest, StallWarningAfterMoreThanTenSilentSecondsOncePerSilence) {
  MakeWithIq(std::chrono::milliseconds(2500));
  iq->Script({0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0}, true);
  ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, TestConfig(), 6000, {}));
  ASSERT_TRUE(Eventually([&] { return iq->Reads() >= 19; }));
  auto w = log.Find(LogLevel::Warn, "no IQ samples");
  ASSERT_EQ(w.size(), 2u);  // once in the 17.5 s silence, once in the 12.5 s one
  EXPECT_EQ(w[0].attrs["listen"], "5555");
  engine->Stop();
}

TEST_F(RelayTest, StatisticsEveryFifteenSeconds) {
  MakeWithIq(std::chrono::seconds(1));
  std::deque<std::size_t> reads(31, 1024);
  iq->Script(reads, true);
  ASSERT_TRUE(engine->StartGnuRadioIQ("10.1.1.1", 7002, TestConfig(), 5555, {}));
  ASSERT_TRUE(Eventually([&] { return iq->Reads() >= 32; }));
  engine->Stop();
  auto stats = log.Find(LogLevel::Info, "statistics");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].attrs["blocks"], "15");
  EXPECT_EQ(stats[0].attrs["samples"], "15360");
  EXPECT_EQ(stats[0].attrs["pairsPerSec"], "1024");
  EXPECT_EQ(stats[0].attrs["host"], "10.1.1.1");
}

TEST_F(RelayTest, TheIqPortOutlivesARunThatEnded) {
  MakeWithIq(std::chrono::milliseconds(1));
  links.SetScript({.die_after_flushes = 1});
  std::deque<std::size_t> reads(10, 1024);
  iq->Script(reads, false);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, TestConfig(), 5555, {}));
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  }
  EXPECT_EQ(starts.size(), 1u);  // reused
  EXPECT_EQ(iq->Closes(), 0);
  EXPECT_EQ(log.Find(LogLevel::Warn, "link is gone").size(), 2u);
  // Each run leaves its link to the engine: the second run's replaces the
  // first's, and Stop closes the last.
  auto all = links.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->Closes(), 1);
  EXPECT_EQ(all[1]->Closes(), 0);
  engine->Stop();
  EXPECT_EQ(all[1]->Closes(), 1);
}

TEST_F(RelayTest, APortThatCannotBeOpenedEndsTheRunBeforeConnecting) {
  Make({.start_iq_input = [](int, int) -> Result<std::unique_ptr<IqInput>> {
    return Fail(kIqListenFailed, "address already in use");
  }});
  expect_errors = true;
  ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, TestConfig(), 5555, {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto e = log.Find(LogLevel::Error, "IQ port");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].attrs["iqPort"], "5555");
  EXPECT_TRUE(links.All().empty());
}

// The real loopback IQ port: what a flow graph sent while the session
// waited in the queue is dropped; what comes after is relayed exactly.
TEST_F(RelayTest, RealPortDropsTheBacklogAndRelaysWhatFollows) {
  Make({.start_iq_input = [](int port, int rate) {
    return StartIqInput(
        port, rate, IqTimings{.acceptWait = std::chrono::milliseconds(50), .readWait = std::chrono::milliseconds(50)});
  }});
  links.SetScript({.hold_connect = true});
  ASSERT_TRUE(engine->StartGnuRadioIQ("127.0.0.1", 7000, TestConfig(), 0, {}));
  ASSERT_TRUE(Eventually([&] { return engine->IqServerPort() > 0; }));
  auto link = links.WaitForLink(0);
  IqClient client(engine->IqServerPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.SendPairs(500, [](int k) { return static_cast<float>(k); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // on the port before admission
  link->ReleaseConnect();
  ASSERT_TRUE(Eventually([&] { return !log.Find(LogLevel::Info, "dropped").empty(); }));
  EXPECT_EQ(log.Find(LogLevel::Info, "dropped")[0].attrs["samples"], "500");
  ASSERT_TRUE(client.SendPairs(300, [](int k) { return 1000.0f + static_cast<float>(k); }));
  ASSERT_TRUE(Eventually([&] { return link->Pushed().size() >= 600; }));
  auto pushed = link->Pushed();
  ASSERT_EQ(pushed.size(), 600u);
  EXPECT_EQ(pushed[0], 1000.0f);
  EXPECT_EQ(pushed[1], -1000.0f);
  EXPECT_EQ(pushed[598], 1299.0f);
  engine->Stop();
  EXPECT_EQ(engine->IqServerPort(), 0);
}

using GeneratedTest = EngineFixture;

TEST_F(GeneratedTest, ConnectsAsAGeneratedSessionAndSendsNothing) {
  auto cfg = TestConfig("USB", 48000, "WHITE_NOISE");  // with a tone of 440 Hz
  ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, cfg, {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.ConnectedLocked(); }));
  ASSERT_TRUE(Eventually([&] { return clock.Sleeps().size() >= 5; }));  // ticking, 1 s apart
  auto sleeps = clock.Sleeps();
  EXPECT_EQ(sleeps[1] - sleeps[0], std::chrono::seconds(1));
  EXPECT_EQ(link->Role(), ConnectionRole::Generated);
  EXPECT_EQ(link->Config(), cfg);  // unchanged, tone included
  link->Kill();                    // a kick: the run ends at the next tick
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_TRUE(link->Pushed().empty());
  EXPECT_TRUE(link->Flushes().empty());
  EXPECT_EQ(link->EmptyFlushes(), 0);                  // not even an empty flush
  EXPECT_EQ(link->Closes(), 0);                        // the server ended it; the engine lets go on Stop
  EXPECT_EQ(log.Find(LogLevel::Warn, "").size(), 0u);  // no record at the end
}

TEST_F(GeneratedTest, StopDuringTheWaitEndsTheRunAtOnce) {
  clock.HoldSleeps();
  ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, TestConfig(), {}));
  ASSERT_TRUE(Eventually([&] { return clock.Sleeps().size() == 1; }));
  engine->Stop();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_FALSE(links.WaitForLink(0)->IsSessionAlive());
}

}  // namespace
}  // namespace tarvo
