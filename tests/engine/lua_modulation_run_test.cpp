// Lua modulation runs over a fake modulator and fake links: the IQ and
// audio loops, the end conditions, the configuration copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_fixture.h"
#include "engine/modulation_pump.h"

namespace tarvo {
namespace {

using namespace test;
using ::testing::ElementsAre;

struct LuaRunTest : EngineFixture {
  std::shared_ptr<FakeModulator> modulator;

  LuaModulationRequest Request(ModulationDefView def, FakeModulator::Script script = {}) {
    modulator = std::make_shared<FakeModulator>(script);
    return {.definition = std::move(def), .start = StartShared(modulator)};
  }

  std::vector<std::size_t> FlushSizes(const FakeLink& l) {
    std::vector<std::size_t> out;
    for (auto& f : l.Flushes()) out.push_back(f.samples);
    return out;
  }
};

TEST_F(LuaRunTest, IqOutputSendsChunksOfPairsUntilTheScriptIsFinished) {
  auto cfg = TestConfig("USB", 8000, "MICROPHONE");
  ASSERT_TRUE(engine->StartLuaModulation(
      "127.0.0.1", 7000, cfg, nullptr,
      Request({.name = "fsk", .sampleRate = 192000, .outputType = "IQ"}, {.finish_after = 3}), {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  // 3840 pairs per block; the finishing block is still sent and flushed.
  EXPECT_THAT(FlushSizes(*link), ElementsAre(7680, 7680, 7680));
  auto pushed = link->Pushed();
  EXPECT_EQ(pushed[0], 0.0f);  // I of call 0
  EXPECT_EQ(pushed[3], 1.0f);  // Q of pair 1
  EXPECT_EQ(modulator->Closes(), 1);
  EXPECT_EQ(link->Closes(), 0);  // the session is the server's to end
  EXPECT_TRUE(link->IsSessionAlive());
  ASSERT_EQ(log.Find(LogLevel::Info, "finished").size(), 1u);
  EXPECT_EQ(log.Find(LogLevel::Info, "finished")[0].attrs["modulation"], "fsk");
  TransmitterConfig sent = link->Config();
  EXPECT_EQ(sent.SampleRate, 192000);
  EXPECT_EQ(sent.ToneHz, 0);
  EXPECT_EQ(sent.Source, SourceKind::MICROPHONE);  // kept as given
  auto start = log.Find(LogLevel::Info, "starting");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].attrs["kind"], "lua-iq");
  EXPECT_EQ(start[0].attrs["rate"], "192000");
  EXPECT_EQ(start[0].attrs["output"], "IQ");
}

TEST_F(LuaRunTest, OnlyExactAudioSelectsTheAudioLoop) {
  struct Case {
    const char* output;
    std::size_t floats_per_block;
    const char* kind;
  } cases[] = {{"AUDIO", 1024, "lua-audio"}, {"audio", 2048, "lua-iq"}, {"", 2048, "lua-iq"}};
  for (const auto& c : cases) {
    Make();
    ASSERT_TRUE(engine->StartLuaModulation("127.0.0.1", 7000, TestConfig("USB", 12000), nullptr,
                                           Request({.name = "tone", .outputType = c.output}, {.finish_after = 1}), {}));
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
    auto link = links.All().back();
    EXPECT_THAT(FlushSizes(*link), ElementsAre(c.floats_per_block)) << c.output;
    EXPECT_EQ(link->Config().SampleRate, 12000) << "the configuration's rate when the definition has none";
    EXPECT_EQ(log.Find(LogLevel::Info, "starting").back().attrs["kind"], c.kind);
  }
}

// An audio-output modulation on the clock path with a file source at the
// modulation rate: every step carries 4 x 1024 samples, all of which are
// pushed (a 1024-sample send buffer would be overrun here).
TEST_F(LuaRunTest, AudioOutputPushesWholeStepsAndReportsTheEndOfInput) {
  auto source = std::make_shared<MemoryAudioSource>(48000, std::vector<float>(10000, 0.5f));
  expect_errors = true;
  ASSERT_TRUE(engine->StartLuaModulation("127.0.0.1", 7000, TestConfig("USB", 48000), source,
                                         Request({.name = "am", .outputType = "AUDIO"}, {.copy_input = true}), {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  EXPECT_THAT(FlushSizes(*link), ElementsAre(4096, 4096, 1808));
  EXPECT_THAT(link->Pushed(), ::testing::Each(0.5f));
  auto errors = log.Find(LogLevel::Error, "modulation failed");
  ASSERT_EQ(errors.size(), 1u);  // the end of input is reported as the error
  EXPECT_EQ(errors[0].attrs["modulation"], "am");
  EXPECT_EQ(modulator->Closes(), 1);
  EXPECT_EQ(link->Closes(), 0);
}

TEST_F(LuaRunTest, EndConditions) {
  struct Case {
    const char* name;
    LinkScript link;
    FakeModulator::Script script;
    bool starts;
    LogLevel level;
    const char* record;
    std::size_t flushes;
    int closes_by_run = 0;  // a session never admitted is closed at once
  } cases[] = {
      {"modulate fails", {}, {.fail_at = 2}, true, LogLevel::Error, "modulation failed", 2},
      {"link lost", {.die_after_flushes = 2}, {}, true, LogLevel::Warn, "link is gone", 2},
      {"flush fails", {.fail_flush_at = 1}, {}, true, LogLevel::Error, "flush", 1},
      {"connect fails",
       {.connect_result = Fail("timeout", "admission timed out")},
       {},
       true,
       LogLevel::Error,
       "cannot be connected",
       0,
       1},
      {"start fails", {}, {}, false, LogLevel::Error, "cannot be started", 0},
  };
  for (const auto& c : cases) {
    Make();
    links.SetScript(c.link);
    LuaModulationRequest req = Request({.name = "psk31", .outputType = "IQ"}, c.script);
    if (!c.starts) {
      req.start = [] { return Result<std::unique_ptr<Modulator>>(Fail("lua.syntax", "bad script")); };
    }
    RecordingLog local;
    engine = std::make_unique<TransmitEngine>(local.Sink(), EngineDeps{.new_link = links.Factory(), .clock = &clock});
    ASSERT_TRUE(engine->StartLuaModulation("127.0.0.1", 7000, TestConfig(), nullptr, req, {}));
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); })) << c.name;
    auto records = local.Find(c.level, c.record);
    EXPECT_EQ(records.size(), 1u) << c.name;
    if (!records.empty() && c.level == LogLevel::Error && std::string(c.record) != "flush" &&
        std::string(c.record) != "cannot be connected") {
      EXPECT_EQ(records[0].attrs["modulation"], "psk31") << c.name;
    }
    if (c.starts) {
      auto link = links.All().back();
      EXPECT_EQ(link->Flushes().size(), c.flushes) << c.name;
      EXPECT_EQ(link->Closes(), c.closes_by_run) << c.name;
      EXPECT_EQ(modulator->Closes(), 1) << c.name;
    } else {
      EXPECT_EQ(modulator->Closes(), 0);
    }
    engine.reset();  // before the log it writes to goes
    if (c.starts) {
      EXPECT_EQ(links.All().back()->Closes(), 1) << c.name << ": closed by the engine's Close";
    }
  }
}

TEST_F(LuaRunTest, StatisticsEveryFifteenSecondsOfIqOutput) {
  links.SetScript({.flush_takes = std::chrono::seconds(1)});
  ASSERT_TRUE(engine->StartLuaModulation(
      "127.0.0.1", 7000, TestConfig(), nullptr,
      Request({.name = "fsk", .sampleRate = 48000, .outputType = "IQ"}, {.finish_after = 31}), {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto stats = log.Find(LogLevel::Info, "statistics");
  ASSERT_EQ(stats.size(), 2u);  // after blocks 15 and 30
  EXPECT_EQ(stats[0].attrs["blocks"], "15");
  EXPECT_EQ(stats[0].attrs["samples"], "15360");
  EXPECT_EQ(stats[0].attrs["pairsPerSec"], "1024");
  EXPECT_EQ(stats[1].attrs["blocks"], "15");
}

TEST_F(LuaRunTest, AFailingAddOnIsDroppedAndLoggedOnceWhileTheRunGoesOn) {
  Journal j;
  engine->SetAudioAddOns({std::make_shared<FakeFactory>("bad", 1.0f, &j, FakeFactory::Make::Ok, 2)});
  auto source = std::make_shared<MemoryAudioSource>(24000, std::vector<float>(6000, 0.5f));
  expect_errors = true;  // the end of input
  ASSERT_TRUE(engine->StartLuaModulation(
      "127.0.0.1", 7000, TestConfig(), source,
      Request({.name = "am", .sampleRate = 48000, .resampleAudio = true, .outputType = "AUDIO"}, {.copy_input = true}),
      {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto w = log.Find(LogLevel::Warn, "add-on");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].attrs["addon"], "bad");
  EXPECT_EQ(j.Entries()[0], "bad.new@48000");  // the chain runs at the modulation rate
  std::size_t total = 0;
  for (auto& f : links.WaitForLink(0)->Flushes()) total += f.samples;
  EXPECT_EQ(total, 2 * 6000u - 1);  // every resampled sample was sent
}

TEST_F(LuaRunTest, StopEndsARunWhoseSourceIsSilent) {
  auto source = std::make_shared<BlockingSource>(48000);
  ASSERT_TRUE(engine->StartLuaModulation("127.0.0.1", 7000, TestConfig(), source,
                                         Request({.name = "am", .outputType = "IQ"}), {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.ConnectedLocked(); }));
  engine->Stop();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_GE(source->Closes(), 1);
  EXPECT_EQ(modulator->Closes(), 1);
  EXPECT_FALSE(link->IsSessionAlive());
}

}  // namespace
}  // namespace tarvo
