// The run machinery: start refusal, Stop at each stage, the generation
// fence, links left to the server when runs end, live updates, flush timing, the IQ
// server kept between runs.
#include "engine/transmit_engine.h"

#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_file.h"
#include "engine/engine_fixture.h"

namespace tarvo {
namespace {

using namespace test;
using ::testing::ElementsAre;

TEST_F(EngineFixture, SecondStartIsRefusedAndTheFirstRunGoesOn) {
  links.SetScript({.hold_connect = true});
  ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, TestConfig(), {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
  auto second = engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kAlreadyRunning);
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_EQ(link->Closes(), 0);
  EXPECT_EQ(links.All().size(), 1u);
  link->ReleaseConnect();
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return !l.InConnectLocked(); }));
  engine->Stop();
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_GE(link->Closes(), 1);
}

TEST_F(EngineFixture, StopOnAnIdleEngineOnlyLogs) {
  engine->Stop();
  engine->Stop();
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_EQ(log.Find(LogLevel::Info, "stopping").size(), 2u);
  EXPECT_TRUE(links.All().empty());
}

// Stop before the run reaches Connect: the run ends without connecting.
TEST_F(EngineFixture, StopBeforeConnectNeverConnects) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> loading;
  Make({.load_audio_file = [&, gate](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
    loading.set_value();
    gate.wait();
    return std::make_unique<MemoryAudioSource>(48000, std::vector<float>(5000));
  }});
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  loading.get_future().wait();
  std::thread stopper([&] { engine->Stop(); });
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  release.set_value();
  stopper.join();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  for (auto& l : links.All()) EXPECT_EQ(l->ConnectCalls(), 0);
}

TEST_F(EngineFixture, StopDuringConnectClosesTheLinkBeingConnected) {
  links.SetScript({.hold_connect = true});
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
  engine->Stop();  // returns only once the run thread has ended
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_GE(link->Closes(), 1);
  EXPECT_FALSE(link->IsSessionAlive());
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());  // a stop is not a failure
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7e6f}}));
}

// A Connect that a Close would not end (the real link while it dials):
// Stop reaches it through the run's stop token and it ends at once,
// instead of running through a whole admission.
TEST_F(EngineFixture, StopCancelsAConnectThatACloseWouldNotEnd) {
  links.SetScript({.hold_connect = true, .connect_ignores_close = true});
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
  engine->Stop();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_TRUE(link->CancelledInConnect());
  EXPECT_GE(link->Closes(), 1);  // the run's own, on its way out
  EXPECT_FALSE(link->IsSessionAlive());
}

// The race Stop cannot win: the server admits the session although the
// link was closed while it connected. The stale run must not keep it.
TEST_F(EngineFixture, ASessionAdmittedAfterStopIsClosedAtOnce) {
  links.SetScript({.hold_connect = true, .connect_ignores_close = true, .connect_ignores_stop = true});
  ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, TestConfig(), {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
  std::thread stopper([&] { engine->Stop(); });
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  link->ReleaseConnect();  // admitted now, after the Stop
  stopper.join();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_FALSE(link->CancelledInConnect());
  EXPECT_GE(link->Closes(), 1);  // by the stale run, as soon as it was admitted
  EXPECT_FALSE(link->IsSessionAlive());
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7e6f}}));
}

// Stop closes the link under a flush in progress: the flush fails, and
// that is the Stop, not a failure to report.
TEST_F(EngineFixture, AFlushThatStopCutsShortIsNoFailure) {
  const std::function<Status(TransmitEngine&)> starts[] = {
      [](TransmitEngine& e) { return e.StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}); },
      [](TransmitEngine& e) {
        LuaModulationRequest req{.definition = {.name = "fsk", .outputType = "IQ"},
                                 .start = StartShared(std::make_shared<FakeModulator>())};
        return e.StartLuaModulation("127.0.0.1", 7000, TestConfig(), nullptr, req, {});
      },
  };
  for (const auto& start : starts) {
    links.SetScript({.hold_flush_at = 1});
    const std::size_t index = links.All().size();
    ASSERT_TRUE(start(*engine));
    auto link = links.WaitForLink(index);
    ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.InFlushLocked(); }));
    engine->Stop();
    EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
    EXPECT_FALSE(link->IsSessionAlive());
    EXPECT_EQ(link->Flushes().size(), 1u);
  }
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());
}

TEST_F(EngineFixture, AttachLinkAndFinishRunAreFencedByTheGeneration) {
  std::promise<RunHandle> got;
  std::promise<void> leave;
  auto leave_f = leave.get_future().share();
  ASSERT_TRUE(Runs().BeginRun({}, [&, leave_f](const RunHandle& h) -> Status {
    got.set_value(h);
    leave_f.wait();
    return Fail("test.failed", "a stale run's failure");
  }));
  RunHandle h = got.get_future().get();
  EXPECT_TRUE(Runs().IsCurrentRun(h.generation));
  auto link = std::make_shared<FakeLink>("h", 1, "", LinkScript{}, &clock);
  std::thread stopper([&] { engine->Stop(); });
  // Stop fences the generation first and requests the thread's stop after.
  ASSERT_TRUE(Eventually([&] { return !Runs().IsCurrentRun(h.generation) && h.Cancelled(); }));
  EXPECT_FALSE(Runs().AttachLink(h.generation, link));
  Runs().FinishRun(h.generation, Fail("test.failed", "stale"));  // changes nothing
  leave.set_value();
  stopper.join();
  EXPECT_FALSE(engine->LastRunError());
  // A new run after the stale one's FinishRun is unaffected by it.
  ASSERT_TRUE(Runs().BeginRun({}, [](const RunHandle&) { return Status{}; }));
  ASSERT_TRUE(Eventually([&] { return engine->LiveRunThreadsForTesting() == 0; }));
}

// Two Stops at once (say the interface's and a kick handler's): neither
// returns while the run thread is still unwinding.
TEST_F(EngineFixture, EveryConcurrentStopWaitsForTheRunThread) {
  std::promise<void> entered;
  std::promise<void> leave;
  auto leave_f = leave.get_future().share();
  ASSERT_TRUE(Runs().BeginRun({}, [&, leave_f](const RunHandle&) {
    entered.set_value();
    leave_f.wait();  // a run slow to notice the stop
    return Status{};
  }));
  entered.get_future().wait();
  std::atomic<int> returned{0};
  std::thread first([&] {
    engine->Stop();
    ++returned;
  });
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  std::thread second([&] {
    engine->Stop();
    ++returned;
  });
  ASSERT_TRUE(Eventually([&] { return log.Find(LogLevel::Info, "stopping").size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), 0);
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 1);
  leave.set_value();
  first.join();
  second.join();
  EXPECT_EQ(returned.load(), 2);
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
}

// OnQueueUpdate and OnAccepted run on the run thread; a Stop made from
// them returns instead of waiting for its own thread, and the run ends.
TEST_F(EngineFixture, AStopFromTheRunThreadItselfDoesNotWaitForIt) {
  std::promise<bool> stopped;
  ASSERT_TRUE(Runs().BeginRun({}, [&](const RunHandle& run) {
    engine->Stop();
    stopped.set_value(run.Cancelled() && !Runs().IsCurrentRun(run.generation));
    return Status{};
  }));
  auto done = stopped.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  ASSERT_TRUE(Eventually([&] { return engine->LiveRunThreadsForTesting() == 0; }));
  EXPECT_FALSE(engine->IsRunning());
  ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, TestConfig(), {}));  // and the engine starts again
  engine->Stop();
}

// The session service follows a run by waiting, not polling: the wait
// ends when the run ends by itself, when Stop ends it, and when the
// waiter's own stop is requested (the run going on).
TEST_F(EngineFixture, WaitWhileRunningEndsWithTheRunOrTheWaitersStop) {
  EXPECT_TRUE(engine->WaitWhileRunning({})) << "idle: at once";
  // A run that goes on until `end` is set or it is stopped.
  auto until = [](std::shared_future<void> end) {
    return [end](const RunHandle& run) {
      while (end.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && !run.Cancelled()) {
      }
      return Status{};
    };
  };
  std::promise<void> finish;
  ASSERT_TRUE(Runs().BeginRun({}, until(finish.get_future().share())));
  std::stop_source waiter;
  auto cancelled = std::async(std::launch::async, [&] { return engine->WaitWhileRunning(waiter.get_token()); });
  EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "waits while running";
  waiter.request_stop();
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(cancelled.get());
  EXPECT_TRUE(engine->IsRunning());

  auto ended = std::async(std::launch::async, [&] { return engine->WaitWhileRunning({}); });
  finish.set_value();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(engine->IsRunning());

  ASSERT_TRUE(Eventually([&] { return engine->LiveRunThreadsForTesting() == 0; }));
  std::promise<void> never;
  ASSERT_TRUE(Runs().BeginRun({}, until(never.get_future().share())));
  auto stopped = std::async(std::launch::async, [&] { return engine->WaitWhileRunning({}); });
  engine->Stop();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
}

// A run that ends by itself leaves its session for the server to end (it
// may still be playing out what it holds). The engine keeps the link: the
// next run's admission replaces it, and Stop or Close closes it when the
// server never ends it.
TEST_F(EngineFixture, ARunThatEndsByItselfLeavesItsLinkOpenForTheServerToEnd) {
  auto capture = std::make_shared<BlockingSource>(48000);
  Make({.start_pipewire = [&](int, int) -> Result<std::unique_ptr<AudioSource>> {
    return std::unique_ptr<AudioSource>(new ForwardingSource(capture));
  }});
  struct Case {
    const char* name;
    std::function<Status()> start;
  };
  const Case cases[] = {
      {"a file at its end", [&] { return engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}); }},
      {"a capture that ended",
       [&] {
         capture->Push(1500, 0.5f);
         capture->End();
         return engine->StartPipewire("127.0.0.1", 7000, TestConfig(), {});
       }},
      {"a modulation that finished",
       [&] {
         LuaModulationRequest req{
             .definition = {.name = "fsk", .outputType = "IQ"},
             .start = StartShared(std::make_shared<FakeModulator>(FakeModulator::Script{.finish_after = 2}))};
         return engine->StartLuaModulation("127.0.0.1", 7000, TestConfig(), nullptr, req, {});
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(cases[i].start());
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
    auto link = links.WaitForLink(i);
    EXPECT_FALSE(link->Flushes().empty());
    EXPECT_EQ(link->Closes(), 0);
    EXPECT_TRUE(link->IsSessionAlive());
    EXPECT_EQ(link->EmptyFlushes(), 0);  // no closing flush either
    EXPECT_FALSE(engine->UpdateLiveParams({{5, 7e6f}}));
    EXPECT_TRUE(link->Updates().empty());
    EXPECT_FALSE(engine->LastRunError());
    if (i > 0) {
      EXPECT_EQ(links.All()[i - 1]->Closes(), 1) << "replaced by this run's session";
    }
  }
  EXPECT_EQ(links.WaitForLink(0)->PushCalls(), 5);  // the file a block at a time
  auto last = links.All().back();
  engine->Close();
  EXPECT_EQ(last->Closes(), 1);
  EXPECT_FALSE(last->IsSessionAlive());
  engine->Stop();
  EXPECT_EQ(last->Closes(), 1);  // let go of by the first
}

// Why the last run ended, for the session service to tell a rejection
// (final) from a lost link (worth a new session): the code survives the
// context the run adds; a Stop or a clean end leaves nothing.
TEST_F(EngineFixture, LastRunErrorKeepsTheFailureTheRunEndedWith) {
  struct Case {
    const char* name;
    LinkScript script = {};
    bool file_fails = false;
    int file_rate = 48000;
    bool kill_link = false;  // the server ends the session of a generated run
    bool stop = false;
    std::string_view code = {};  // empty: no error
    const char* message_has = "";
  };
  const Case cases[] = {
      {.name = "rejected",
       .script = {.connect_result = Fail(kSessionRejected, "game server rejected the session: band closed")},
       .code = kSessionRejected,
       .message_has = "connect session link: game server rejected the session: band closed"},
      {.name = "file", .file_fails = true, .code = "audio.open", .message_has = "load audio file: no such file"},
      {.name = "flush", .script = {.fail_flush_at = 1}, .code = codes::kIo, .message_has = "flush"},
      // The session's configuration is built again with the file's rate.
      {.name = "rate 0", .file_rate = 0, .code = kTxConfigSampleRateInvalid, .message_has = "session configuration"},
      {.name = "link lost", .kill_link = true, .code = kRunLinkLost},
      {.name = "stopped", .script = {.hold_connect = true}, .stop = true},
      {.name = "clean end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    links.SetScript(c.script);
    Make({.load_audio_file = [&c](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
      if (c.file_fails) return Fail("audio.open", "no such file");
      return std::make_unique<MemoryAudioSource>(c.file_rate, std::vector<float>(5000, 0.25f));
    }});
    // A failed run first: the start under test must clear its error.
    ASSERT_TRUE(Runs().BeginRun({}, [](const RunHandle&) { return Status(Fail("test.earlier", "earlier")); }));
    ASSERT_TRUE(Eventually([&] { return engine->LastRunError().has_value(); }));
    const std::size_t index = links.All().size();
    if (c.kill_link) {
      ASSERT_TRUE(engine->StartGenerated("127.0.0.1", 7000, TestConfig(), {}));
      auto link = links.WaitForLink(index);
      ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.ConnectedLocked(); }));
      link->Kill();
    } else {
      ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
      if (c.stop) {
        ASSERT_TRUE(links.WaitForLink(index)->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
        EXPECT_FALSE(engine->LastRunError()) << "cleared by the start";
        engine->Stop();
      }
    }
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
    auto err = engine->LastRunError();
    if (c.code.empty()) {
      EXPECT_FALSE(err) << err->message;
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, c.code);
    EXPECT_NE(err->message.find(c.message_has), std::string::npos) << err->message;
  }
  expect_errors = true;  // the failures are logged too
}

TEST_F(EngineFixture, LiveUpdatesGoToTheConnectedLinkOnly) {
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7e6f}}));  // nothing running
  clock.HoldSleeps();                                   // keep the file run streaming
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  auto link = links.WaitForLink(0);
  ASSERT_TRUE(link->WaitFor([](const FakeLink& l) { return l.FlushCountLocked() >= 1; }));
  EXPECT_TRUE(engine->UpdateLiveParams({{5, 7.2e6f}, {10, 3000.0f}}));
  ASSERT_EQ(link->Updates().size(), 1u);
  EXPECT_THAT(link->Updates()[0], ElementsAre(LiveEditField{5, 7.2e6f}, LiveEditField{10, 3000.0f}));
  link->Kill();  // the link now refuses
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7.3e6f}}));
  auto warnings = log.Find(LogLevel::Warn, "live parameter update");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].attrs["err"], "not connected");
  engine->Stop();
}

// The session an earlier run left open for the server to end is not the
// one a live edit is for: while the next run connects, there is none.
TEST_F(EngineFixture, LiveUpdatesNeverReachAnEarlierRunsSession) {
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto earlier = links.WaitForLink(0);
  ASSERT_TRUE(earlier->IsSessionAlive());
  links.Queue({.hold_connect = true});
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  auto next = links.WaitForLink(1);
  ASSERT_TRUE(next->WaitFor([](const FakeLink& l) { return l.InConnectLocked(); }));
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7.2e6f}}));
  EXPECT_TRUE(earlier->Updates().empty());
  next->ReleaseConnect();
  engine->Stop();
}

TEST_F(EngineFixture, FlushWithStatsWarnsAboveTwoSecondsAndReportsFailures) {
  struct Case {
    std::chrono::milliseconds takes;
    int fail_at;
    std::size_t warnings;
    std::size_t errors;
    const char* flush_ms;
  } cases[] = {{2500ms, -1, 1, 0, "2500"}, {2000ms, -1, 0, 0, ""}, {2001ms, 0, 1, 1, "2001"}, {10ms, 0, 0, 1, ""}};
  for (const auto& c : cases) {
    RecordingLog local;
    RunMachinery runs(local.Sink(), {.new_link = links.Factory(), .clock = &clock});
    FakeLink link("h", 1, "", LinkScript{.flush_takes = c.takes, .fail_flush_at = c.fail_at}, &clock);
    ASSERT_TRUE(link.Connect(ConnectionRole::Transmitter, TestConfig(), {}, nullptr, {}));
    std::promise<Status> flushed;
    ASSERT_TRUE(runs.BeginRun({.host = "game.example", .port = 7000}, [&](const RunHandle& run) {
      flushed.set_value(runs.FlushWithStats(link, run));
      return Status{};
    }));
    auto st = flushed.get_future().get();
    runs.Stop();
    EXPECT_EQ(st.has_value(), c.fail_at != 0);
    auto w = local.Find(LogLevel::Warn, "slow flush");
    auto err = local.Find(LogLevel::Error, "flush");
    ASSERT_EQ(w.size(), c.warnings) << c.takes.count();
    EXPECT_EQ(err.size(), c.errors) << c.takes.count();
    if (!w.empty()) {
      EXPECT_EQ(w[0].attrs["flushMs"], c.flush_ms);
      EXPECT_EQ(w[0].attrs["host"], "game.example");
      EXPECT_EQ(w[0].attrs["port"], "7000");
    }
    if (!err.empty()) {
      EXPECT_EQ(err[0].attrs["err"], "broken pipe");
    }
  }
}

TEST_F(EngineFixture, TicketListenerAndTelemetryReachTheLink) {
  auto listener = std::make_shared<NullSessionEventListener>();
  engine->SetGameTicket("ticket-1");
  engine->SetSessionEventListener(listener);
  EXPECT_EQ(Runs().CurrentListener(), listener);
  std::atomic<int> records{0};
  ASSERT_TRUE(engine->StartAudio("10.0.0.1", 7001, TestConfig(), "x.wav", [&](SessionTelemetry) { ++records; }));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto link = links.WaitForLink(0);
  EXPECT_EQ(link->Ticket(), "ticket-1");
  EXPECT_EQ(link->Host(), "10.0.0.1");
  EXPECT_EQ(link->Port(), 7001);
  EXPECT_EQ(link->Listener(), listener);
  ASSERT_TRUE(link->HasTelemetry());
  link->Telemetry()(SessionTelemetry{});
  EXPECT_EQ(records.load(), 1);

  ASSERT_TRUE(engine->StartAudio("10.0.0.1", 7001, TestConfig(), "x.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_FALSE(links.WaitForLink(1)->HasTelemetry());  // none stays none
}

TEST_F(EngineFixture, StartRecordNamesTheRunAndTheAntenna) {
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "/music/take.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto starts = log.Find(LogLevel::Info, "starting transmit run");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].attrs["kind"], "audio");
  EXPECT_EQ(starts[0].attrs["file"], "/music/take.wav");
  EXPECT_EQ(starts[0].attrs["freqHz"], "7100000");
  EXPECT_EQ(starts[0].attrs["name"], "N0CALL");
  EXPECT_EQ(starts[0].attrs["antenna"], "DIPOLE height=10m wire=20m azimuth=90deg feedline=0.5dB");
}

TEST_F(EngineFixture, AddOnsAreBuiltPerRunAndAFailingOneIsLoggedOnce) {
  Journal j;
  engine->SetAudioAddOns({std::make_shared<FakeFactory>("gain", 0.0f, &j),
                          std::make_shared<FakeFactory>("bad", 0.0f, &j, FakeFactory::Make::Ok, 2)});
  file_rate = 44100;
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto w = log.Find(LogLevel::Warn, "add-on");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].attrs["addon"], "bad");
  EXPECT_EQ(links.WaitForLink(0)->Flushes().size(), 5u);  // the run went on
  auto entries = j.Entries();
  EXPECT_EQ(entries[0], "gain.new@44100");  // at the file's own rate

  engine->SetAudioAddOns({});
  j.Clear();
  ASSERT_TRUE(engine->StartAudio("127.0.0.1", 7000, TestConfig(), "x.wav", {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_TRUE(j.Entries().empty());
}

TEST_F(EngineFixture, TheIqServerIsKeptForTheSamePortAndRate) {
  std::vector<std::pair<int, int>> args;
  Make({.start_iq_input = [&](int port, int rate) -> Result<std::unique_ptr<IqInput>> {
    args.push_back({port, rate});
    if (port == 1) return Fail(kIqListenFailed, "address in use");
    return std::make_unique<ScriptedIqInput>(&clock, 0ns, port);
  }});
  auto closes = [](const Result<std::shared_ptr<IqInput>>& r) { return dynamic_cast<ScriptedIqInput&>(**r).Closes(); };
  auto a = Runs().EnsureIqServer(5555, 48000);
  auto b = Runs().EnsureIqServer(5555, 48000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(engine->IqServerPort(), 5555);
  auto c = Runs().EnsureIqServer(5555, 96000);
  ASSERT_TRUE(c);
  EXPECT_NE(c->get(), a->get());
  EXPECT_EQ(closes(a), 1);
  auto d = Runs().EnsureIqServer(1, 48000);
  ASSERT_FALSE(d);
  EXPECT_EQ(closes(c), 1);
  EXPECT_EQ(engine->IqServerPort(), 0);  // no server after a failed start
  EXPECT_THAT(args, ElementsAre(std::pair{5555, 48000}, std::pair{5555, 96000}, std::pair{1, 48000}));
  auto e = Runs().EnsureIqServer(6000, 48000);
  ASSERT_TRUE(e);
  engine->Stop();
  EXPECT_EQ(closes(e), 1);
  EXPECT_EQ(engine->IqServerPort(), 0);
}

// A run that reaches its IQ port only after a Stop must not open it: no
// listening port may outlive the Stop.
TEST_F(EngineFixture, NoIqPortIsOpenedForARunThatWasStopped) {
  int started = 0;
  Make({.start_iq_input = [&](int port, int) -> Result<std::unique_ptr<IqInput>> {
    ++started;
    return std::make_unique<ScriptedIqInput>(&clock, 0ns, port);
  }});
  std::promise<void> entered;
  std::promise<void> go_on;
  auto go_on_f = go_on.get_future().share();
  std::promise<Status> opened;
  ASSERT_TRUE(Runs().BeginRun({}, [&, go_on_f](const RunHandle& run) {
    entered.set_value();
    go_on_f.wait();
    auto server = Runs().EnsureIqServer(5555, 48000, &run);
    opened.set_value(server ? Status{} : Status(Fail(server.error())));
    return Status{};
  }));
  entered.get_future().wait();
  std::thread stopper([&] { engine->Stop(); });
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  go_on.set_value();
  stopper.join();
  auto st = opened.get_future().get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kRunStopped);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(engine->IqServerPort(), 0);
  // A current run opens it as before.
  std::promise<int> port;
  ASSERT_TRUE(Runs().BeginRun({}, [&](const RunHandle& run) {
    auto server = Runs().EnsureIqServer(5555, 48000, &run);
    port.set_value(server ? (*server)->LocalPort() : -1);
    return Status{};
  }));
  EXPECT_EQ(port.get_future().get(), 5555);
  engine->Stop();
  EXPECT_EQ(engine->IqServerPort(), 0);
}

}  // namespace
}  // namespace tarvo
