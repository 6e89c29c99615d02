// The engine against the loopback fake game server, over the real session
// link: block sizes and spacing of a file run, no burst after a slow
// admission, looping, a session left for the server to end, Stop at every
// stage, live updates and retunes across passes, the IQ relay's backlog,
// the generated-signal run, a kick.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/transmit_engine.h"
#include "peers/game_server/fake_game_server.h"
#include "support/engine_fakes.h"
#include "support/temp_dir.h"

namespace tarvo {
namespace {

using namespace test;
using fake::AdmissionEnd;
using fake::AnswerScript;
using fake::FakeConnection;
using fake::FakeGameServer;
using fake::FakeRecord;
using fake::FakeScript;
using fake::FakeTransport;
using std::chrono::milliseconds;

// A 16-bit mono PCM WAV file of `n` samples of a ramp, at `rate`.
void WriteWav(const std::filesystem::path& path, int rate, std::size_t n) {
  std::ofstream f(path, std::ios::binary);
  // Integers go out as they lie in memory, which gives the little-endian order that RIFF requires
  // on a little-endian host.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes a sample: 5000 samples make a data chunk of 10000 bytes and a RIFF size of 10036,
  // which counts everything after the first 8 bytes of the file.
  const auto data = static_cast<uint32_t>(n * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(data);
  // The ramp starts again every 200 samples and peaks at 199 * 100 = 19900, so it fits 16 bits. A
  // sample's value tells its place within the ramp, which lets a test check where a block begins.
  for (std::size_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>((i % 200) * 100)));
}

// Records what the engine reports. The counters are atomic and the kick reasons are behind a
// mutex, so a test can poll them while callbacks arrive on another thread.
class Listener final : public SessionEventListener {
 public:
  void OnAccepted() override { ++accepted; }
  void OnKicked(const std::string& reason) override {
    std::lock_guard l(mu);
    kicked.push_back(reason);
  }
  void OnQueueUpdate(int64_t, int64_t) override { ++queue_updates; }
  // Counts answered fields, not messages: one answer to an edit of two fields adds 2.
  void OnUpdateAck(const std::vector<LiveEditResult>& r) override { acks += static_cast<int>(r.size()); }
  std::vector<std::string> Kicked() {
    std::lock_guard l(mu);
    return kicked;
  }
  std::atomic<int> accepted{0}, queue_updates{0}, acks{0};
  std::mutex mu;
  std::vector<std::string> kicked;
};

bool StationEnded(const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }

// Made on the first call and then kept for the whole process, so the client side and each test's
// server work with the same authority.
const fake::TestCa& Ca() {
  static auto ca = fake::TestCa::Make();
  return *ca;
}

// Gives each test its own server, engine, log and listener, and runs it once per transport. Tests
// that need a substitute source replace the engine, and the replacement has neither the ticket nor
// the listener set here.
class EngineServerTest : public ::testing::TestWithParam<FakeTransport> {
 protected:
  void SetUp() override {
    // The setting holds for the whole process, so each test makes it anew instead of inheriting
    // the transport of the test before.
    fake::UseTransportInThisProcess(GetParam(), Ca());
    auto s = FakeGameServer::Start({.transport = GetParam(), .ca = &Ca()});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    engine = std::make_unique<TransmitEngine>(log.Sink());
    engine->SetGameTicket("engine-ticket");
    engine->SetSessionEventListener(listener);
  }
  void TearDown() override {
    // SetUp may have given up before it made the engine, and TearDown runs even then.
    if (engine) {
      engine->Stop();
      // Stop must have joined the run threads by the time it returns, so the count is read at
      // once, without polling.
      EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
    }
    engine.reset();
    server.reset();
  }
  std::string Wav(int rate, std::size_t n) {
    // Rate and length are in the name, so files of different shapes can lie side by side in one
    // test.
    auto p = dir.Path() / ("f" + std::to_string(rate) + "-" + std::to_string(n) + ".wav");
    WriteWav(p, rate, n);
    return p.string();
  }
  FakeScript Script() {
    FakeScript s;
    // The tests look at the times and samples of single frames, not just at their counts.
    s.session.keep_frames = true;
    return s;
  }
  // Indexes start at 0 with each test's new server, so Conn(2) waits for the third connection of
  // that test.
  std::shared_ptr<FakeConnection> Conn(std::size_t i) { return server->WaitForConnection(i); }
  std::string Host() const { return FakeGameServer::kHost; }

  // Declared before the engine, which writes to its sink, so the log is destroyed after it.
  RecordingLog log;
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
  std::unique_ptr<FakeGameServer> server;
  std::unique_ptr<TransmitEngine> engine;
  testing_support::TempDir dir{"tarvo-engine"};
};

// 5000 samples split into 4 * 1024 = 4096 and a rest of 904, which must go out as a short block
// and not be padded or lost.
TEST_P(EngineServerTest, FileRunStreamsFourFullBlocksThenTheRestAboutTwentyOneMsApart) {
  server->SetScript(Script());
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 5000), {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto conn = Conn(0);
  // The run can be over before the server has read the last frame, so the snapshot has to wait for
  // all five.
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count == 5; }));
  FakeRecord rec = conn->Snapshot();
  ASSERT_TRUE(rec.preamble);
  EXPECT_EQ(rec.preamble->role, ConnectionRole::Transmitter);
  EXPECT_EQ(rec.preamble->ticket, "engine-ticket");
  ASSERT_TRUE(rec.config);
  EXPECT_EQ(rec.config->Source, SourceKind::AUDIO_STREAM);
  EXPECT_EQ(rec.config->SampleRate, 48000);
  EXPECT_EQ(rec.config->ToneHz, 0);
  std::vector<std::size_t> counts;
  for (auto& f : rec.frames) counts.push_back(f.count);
  EXPECT_THAT(counts, ::testing::ElementsAre(1024, 1024, 1024, 1024, 904));
  for (auto& f : rec.frames) EXPECT_FALSE(f.compact);
  // Loose bounds only: the schedule is checked exactly with a fake clock.
  // The schedule starts before connecting, so the first gap may shrink by
  // the time admission took; the last three are whole blocks.
  const auto span = rec.frames.back().at - rec.frames.front().at;
  // A block lasts 1024 / 48000 s, about 21.3 ms, so the three whole gaps alone come to 64 ms.
  EXPECT_GE(span, milliseconds(60));
  EXPECT_LT(span, milliseconds(2000));
  // Index 1 is used because sample 0 of the ramp is zero and would prove nothing. Sample 1025 is
  // at 1025 % 200 = 25 in the ramp, hence 2500.
  EXPECT_NEAR(rec.frames[0].samples[1], 100.0f / 32768.0f, 1e-6);
  EXPECT_NEAR(rec.frames[1].samples[1], 2500.0f / 32768.0f, 1e-6);  // sample 1025
  EXPECT_EQ(listener->accepted.load(), 1);
}

TEST_P(EngineServerTest, NoBurstAfterASlowAdmission) {
  FakeScript s = Script();
  s.session.queue = {{1, 2}, {0, 2}};
  // Two queue messages, half a second apart, hold the admission back while the file's schedule
  // would already be running.
  s.session.queue_interval = milliseconds(500);
  server->SetScript(s);
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 48000), {}));
  auto conn = Conn(0);
  // Twelve blocks span about 235 ms, well past the 100 ms window counted below. The file has 47,
  // so the run is still sending when Stop comes.
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 12; }));
  FakeRecord rec = conn->Snapshot();
  // A second in the queue is worth 47 blocks; none of them is sent at once.
  const auto first = rec.frames.front().at;
  int early = 0;
  for (auto& f : rec.frames) early += (f.at - first) < milliseconds(100) ? 1 : 0;
  // Paced blocks fall at about 0, 21, 43, 64 and 85 ms, which makes five in the window. Two more
  // are allowed for jitter.
  EXPECT_LE(early, 7);
  EXPECT_EQ(listener->queue_updates.load(), 2);
  engine->Stop();
  EXPECT_TRUE(conn->WaitFor(StationEnded));
}

TEST_P(EngineServerTest, LoopingMakesANewSessionPerPassAndClosesTheOldOne) {
  server->SetScript(Script());
  engine->SetLoopAudio(true);
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 1500), {}));
  // A third connection proves that two passes have ended and been followed by another.
  auto third = Conn(2);
  ASSERT_TRUE(third);
  engine->SetLoopAudio(false);
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  // More passes may begin before the run sees that looping is off, so the count is read after the
  // run has ended and only its minimum is fixed.
  const std::size_t n = server->ConnectionCount();
  ASSERT_GE(n, 3u);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = Conn(i);
    // Each pass's session is ended by the station; the last pass's is left
    // open, for the server to end.
    if (i + 1 < n) {
      EXPECT_TRUE(c->WaitFor(StationEnded)) << i;
    }
    EXPECT_TRUE(c->WaitFor([](const FakeRecord& r) { return r.samples == 1500; })) << i;
    EXPECT_TRUE(c->Snapshot().admitted) << i;
  }
  // Checked after the last pass's samples have all arrived, so an open session here is not just
  // one that is still sending.
  EXPECT_FALSE(StationEnded(Conn(n - 1)->Snapshot()));
  EXPECT_EQ(listener->accepted.load(), static_cast<int>(n));
}

// A run that ends by itself leaves its session open: the server may still
// be playing out what it holds, and ends the session when it is done. One
// the server never ends is closed by the engine's Stop.
TEST_P(EngineServerTest, ARunThatEndsByItselfLeavesItsSessionForTheServerToEnd) {
  for (bool server_ends : {true, false}) {
    SCOPED_TRACE(server_ends ? "the server ends it" : "Stop ends it");
    server->SetScript(Script());
    // Both turns use the same server, so the second turn's connection comes after those already
    // counted.
    const std::size_t index = server->ConnectionCount();
    ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 3000), {}));
    auto conn = Conn(index);
    ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count == 3; }));
    ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
    std::this_thread::sleep_for(milliseconds(200));  // ten times what the closing used to take
    EXPECT_FALSE(StationEnded(conn->Snapshot()));
    if (server_ends) {
      conn->Close();
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.ended_at.has_value(); }));
      engine->Stop();  // finds the session ended: nothing left to close
    } else {
      engine->Stop();
      ASSERT_TRUE(conn->WaitFor(StationEnded));
      // Asks for the station's own ending in particular, since the server did not close this one.
      EXPECT_TRUE(conn->Snapshot().peer_ended);
    }
  }
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());
}

// One point at which Stop is called. The answer and the admission's end script how far the server
// lets the station get, and streaming selects what the test waits for.
struct StopStage {
  const char* name;
  AnswerScript answer;
  AdmissionEnd end;
  bool streaming;
};

TEST_P(EngineServerTest, StopAtEveryStageLeavesNoThreadAndNoOpenSession) {
  const StopStage stages[] = {
      {"handshake", AnswerScript::Silence, AdmissionEnd::Accept, false},
      {"queued", AnswerScript::Admit, AdmissionEnd::Silence, false},
      {"streaming", AnswerScript::Admit, AdmissionEnd::Accept, true},
  };
  // Counts connections over all stages, as they share one server. Each stage may add exactly one.
  std::size_t index = 0;
  for (const auto& st : stages) {
    FakeScript s = Script();
    s.answer_script = st.answer;
    s.session.end = st.end;
    s.session.queue = {{3, 4}};
    server->SetScript(s);
    // With looping on, a Stop that ended only the current pass would show up as a further
    // connection.
    engine->SetLoopAudio(true);
    ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 48000), {}));
    auto conn = Conn(index++);
    ASSERT_TRUE(conn) << st.name;
    // Each branch waits for proof that its stage was reached: frames when streaming, the
    // configuration when queued, the preamble when the handshake stays unanswered. Without it,
    // Stop could come too early and test another stage.
    if (st.streaming) {
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 2; })) << st.name;
    } else if (st.end == AdmissionEnd::Silence) {
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.config.has_value(); })) << st.name;
    } else {
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.preamble.has_value(); })) << st.name;
    }
    engine->Stop();
    EXPECT_FALSE(engine->IsRunning()) << st.name;
    EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0) << st.name;
    EXPECT_TRUE(conn->WaitFor(StationEnded)) << st.name;
    EXPECT_EQ(server->ConnectionCount(), index) << st.name << ": no reconnection";
  }
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());
}

TEST_P(EngineServerTest, LiveUpdatesReachTheServerAndItsAnswerTheListener) {
  server->SetScript(Script());
  engine->SetLoopAudio(true);
  // No run has started, so there is no session to carry the edit and the call must say so.
  EXPECT_FALSE(engine->UpdateLiveParams({{5, 7.2e6f}}));
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 48000), {}));
  auto conn = Conn(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  // The first frame at the server does not promise that the engine takes edits yet, so the call is
  // repeated until it returns true and then not made again.
  ASSERT_TRUE(Eventually([&] { return engine->UpdateLiveParams({{5, 7.2e6f}, {10, 3000.0f}}); }));
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.live_edits.empty(); }));
  // Both fields travel in one message, in the order they were given.
  EXPECT_EQ(conn->Snapshot().live_edits[0].edits, (std::vector<LiveEditField>{{5, 7.2e6f}, {10, 3000.0f}}));
  EXPECT_TRUE(Eventually([&] { return listener->acks.load() == 2; }));
}

// A kick takes the station off the air for good: the pass's next flush
// fails and a looped file ends there, with no new session.
TEST_P(EngineServerTest, AKickEndsALoopedRunWithoutANewSession) {
  server->SetScript(Script());
  engine->SetLoopAudio(true);
  // 4800 samples last 100 ms, sent as four full blocks and one of 704, so the kick after the first
  // frame falls early in the looped run.
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), TestConfig(), Wav(48000, 4800), {}));
  auto conn = Conn(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  ASSERT_TRUE(conn->Kick("operator ended the session"));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  std::this_thread::sleep_for(milliseconds(300));  // three times the file's length
  EXPECT_EQ(server->ConnectionCount(), 1u);
  EXPECT_THAT(listener->Kicked(), ::testing::ElementsAre("operator ended the session"));
  // Exactly one record: the failed flush is reported once and not tried again by another pass.
  EXPECT_EQ(log.Find(LogLevel::Error, "flush").size(), 1u);
}

// What the server accepted of a live edit holds across the passes of a
// looped file: the next pass announces it, the refused field keeps its
// value. The service feeds the answers to the engine the same way.
TEST_P(EngineServerTest, ARetuneTheServerAcceptsIsAnnouncedByTheNextPass) {
  FakeScript s = Script();
  s.session.answer_live_edits = false;  // answered by hand below
  server->SetScript(s);
  // Hands the server's answers back to the engine. Its count goes up by one per message, unlike
  // the Listener's, and only after the edits are applied, so a test that reads 1 knows the engine
  // has them.
  class Retune final : public SessionEventListener {
   public:
    explicit Retune(TransmitEngine& e) : engine_(e) {}
    void OnAccepted() override {}
    void OnKicked(const std::string&) override {}
    void OnQueueUpdate(int64_t, int64_t) override {}
    void OnUpdateAck(const std::vector<LiveEditResult>& r) override {
      engine_.ApplyAcceptedEdits(r);
      ++acks;
    }
    std::atomic<int> acks{0};

   private:
    TransmitEngine& engine_;
  };
  auto retune = std::make_shared<Retune>(*engine);
  engine->SetSessionEventListener(retune);
  engine->SetLoopAudio(true);
  const TransmitterConfig start = TestConfig();
  // Half a second of audio leaves room for the edit and its answer within the first pass, before
  // the second one announces its configuration.
  ASSERT_TRUE(engine->StartAudio(Host(), server->Port(), start, Wav(48000, 24000), {}));
  auto first = Conn(0);
  ASSERT_TRUE(first->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  ASSERT_TRUE(Eventually([&] { return engine->UpdateLiveParams({{5, 7.074e6f}, {6, 5.0f}}); }));
  ASSERT_TRUE(first->WaitFor([](const FakeRecord& r) { return !r.live_edits.empty(); }));
  // Field 5 is accepted with the value asked for. Field 6 is refused and comes back with 100
  // instead of the 5 requested, so the next pass must not announce 5.
  ASSERT_TRUE(first->Send(WireMessage(LiveEditAckMsg{{{5, true, 7.074e6f}, {6, false, 100.0f}}})));
  ASSERT_TRUE(Eventually([&] { return retune->acks.load() == 1; }));
  auto second = Conn(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->WaitFor([](const FakeRecord& r) { return r.config.has_value(); }));
  engine->SetLoopAudio(false);
  EXPECT_EQ(first->Snapshot().config->FrequencyHz, start.FrequencyHz);
  TransmitterConfig announced = *second->Snapshot().config;
  EXPECT_EQ(announced.FrequencyHz, 7.074e6f);
  EXPECT_EQ(announced.PowerWatts, start.PowerWatts);
  // With the one expected difference undone, comparing the whole configurations catches a change
  // in any other field.
  announced.FrequencyHz = start.FrequencyHz;
  EXPECT_EQ(announced, *first->Snapshot().config);  // nothing else changed
}

// Stop while the run is still opening its source: no connection is made.
TEST_P(EngineServerTest, StopBeforeConnectingNeverReachesTheServer) {
  server->SetScript(Script());
  std::promise<void> opening;
  std::promise<void> release;
  // A shared future can be copied into the callback's capture, which a plain future cannot.
  auto gate = release.get_future().share();
  engine = std::make_unique<TransmitEngine>(
      log.Sink(), EngineDeps{.start_pipewire = [&, gate](int, int) -> Result<std::unique_ptr<AudioSource>> {
        opening.set_value();
        gate.wait();
        return std::unique_ptr<AudioSource>(new BlockingSource(48000));
      }});
  ASSERT_TRUE(engine->StartPipewire(Host(), server->Port(), TestConfig(), {}));
  // From here on the run is known to be inside the opening of its source, held there by the gate.
  opening.get_future().wait();
  // Stop has to wait for the run thread, which waits for the gate, so calling it on this thread
  // before the release would deadlock. IsRunning must turn false even while the opening is still
  // held.
  std::thread stopper([&] { engine->Stop(); });
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  release.set_value();
  stopper.join();
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  // Leaves time for a late connection attempt to show itself.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(server->ConnectionCount(), 0u);
  EXPECT_TRUE(log.Find(LogLevel::Error, "").empty());
}

// This run sends no frames, so no failing flush can tell it of the kick: it has to notice the
// session's end by other means.
TEST_P(EngineServerTest, GeneratedRunKeepsTheSessionAliveWithoutSendingAndEndsOnAKick) {
  server->SetScript(Script());
  auto cfg = TestConfig("USB", 48000, "WHITE_NOISE");
  ASSERT_TRUE(engine->StartGenerated(Host(), server->Port(), cfg, {}));
  auto conn = Conn(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.admitted; }));
  std::this_thread::sleep_for(milliseconds(1500));  // more than one tick
  EXPECT_TRUE(engine->IsRunning());
  FakeRecord rec = conn->Snapshot();
  EXPECT_EQ(rec.preamble->role, ConnectionRole::Generated);
  EXPECT_EQ(*rec.config, cfg);
  EXPECT_EQ(rec.frame_count, 0u);
  EXPECT_FALSE(StationEnded(rec));
  ASSERT_TRUE(conn->Kick("band closed"));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  EXPECT_EQ(conn->Snapshot().frame_count, 0u);
}

TEST_P(EngineServerTest, IqRelayDropsWhatArrivedBeforeAdmission) {
  FakeScript s = Script();
  s.session.queue = {{1, 1}};
  // Keeps the station queued long enough for the client to connect and send its first pairs.
  s.session.queue_interval = milliseconds(400);
  server->SetScript(s);
  auto cfg = TestConfig("IQ", 48000, "AUDIO_STREAM");
  ASSERT_TRUE(engine->StartGnuRadioIQ(Host(), server->Port(), cfg, 0, {}));
  ASSERT_TRUE(Eventually([&] { return engine->IqServerPort() > 0; }));
  IqClient client(engine->IqServerPort());
  ASSERT_TRUE(client.Connected());
  auto conn = Conn(0);
  ASSERT_TRUE(client.SendPairs(2000, [](int) { return 0.9f; }));  // while queued
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.admitted; }));
  // Waits until the backlog has been thrown away. Pairs sent any sooner could be dropped along
  // with it and the count below would come out short.
  ASSERT_TRUE(Eventually([&] { return !log.Find(LogLevel::Info, "dropped").empty(); }));
  ASSERT_TRUE(client.SendPairs(1000, [](int) { return 0.25f; }));
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.samples >= 2000; }));
  std::this_thread::sleep_for(milliseconds(100));
  FakeRecord rec = conn->Snapshot();
  EXPECT_EQ(rec.samples, 2000u);  // only the 1000 pairs sent after admission
  // The configuration passed in said AUDIO_STREAM; the relay run announces its own source kind.
  EXPECT_EQ(rec.config->Source, SourceKind::GNU_RADIO_IQ);
  for (auto& f : rec.frames) {
    EXPECT_TRUE(f.compact);
    // The backlog was sent as 0.9, so one leftover pair would fail here even if the count were
    // right.
    for (float x : f.samples) EXPECT_NEAR(std::fabs(x), 0.25f, 1e-4);
  }
  // This count is in pairs: the 2000 sent while queued, not the 4000 floats they hold.
  EXPECT_EQ(log.Find(LogLevel::Info, "dropped")[0].attrs["samples"], "2000");
}

TEST_P(EngineServerTest, LuaIqOutputArrivesAsPlainFramesOfWholeChunks) {
  server->SetScript(Script());
  // The modulator finishes after four chunks, which ends the run without a Stop.
  auto mod = std::make_shared<FakeModulator>(FakeModulator::Script{.finish_after = 4});
  LuaModulationRequest req{.definition = {.name = "fsk", .sampleRate = 192000, .outputType = "IQ"},
                           .start = StartShared(mod)};
  ASSERT_TRUE(engine->StartLuaModulation(Host(), server->Port(), TestConfig(), nullptr, req, {}));
  ASSERT_TRUE(Eventually([&] { return !engine->IsRunning(); }));
  auto conn = Conn(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count == 4; }));
  EXPECT_FALSE(StationEnded(conn->Snapshot()));  // the server's to end
  FakeRecord rec = conn->Snapshot();
  // The announced rate is the one in the modulation's definition. At 192000 a chunk of 3840 pairs
  // lasts 20 ms.
  EXPECT_EQ(rec.config->SampleRate, 192000);
  ASSERT_EQ(rec.frames.size(), 4u);
  for (std::size_t k = 0; k < rec.frames.size(); ++k) {
    EXPECT_FALSE(rec.frames[k].compact);
    EXPECT_EQ(rec.frames[k].count, 7680u);                       // 3840 pairs
    EXPECT_EQ(rec.frames[k].samples[0], static_cast<float>(k));  // I: the call number
    EXPECT_EQ(rec.frames[k].samples[3], 1.0f);                   // Q of pair 1
  }
  // The run must close its modulator once, neither leaking it nor closing it twice.
  EXPECT_EQ(mod->Closes(), 1);
}

TEST_P(EngineServerTest, CaptureRunIsAdmittedBeforeTheFirstSampleAndPacedByTheDevice) {
  server->SetScript(Script());
  // The test keeps a share of the source so that it can push samples later, while the engine owns
  // only a wrapper that forwards to it.
  auto source = std::make_shared<BlockingSource>(32000);
  engine = std::make_unique<TransmitEngine>(
      log.Sink(), EngineDeps{.start_pipewire = [source](int, int) -> Result<std::unique_ptr<AudioSource>> {
        return std::unique_ptr<AudioSource>(new ForwardingSource(source));
      }});
  ASSERT_TRUE(engine->StartPipewire(Host(), server->Port(), TestConfig(), {}));
  auto conn = Conn(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.admitted; }));
  // Nothing has been pushed yet, so the station was admitted without waiting for a sample from the
  // device.
  EXPECT_EQ(conn->Snapshot().frame_count, 0u);
  // The rate comes from the opened source.
  EXPECT_EQ(conn->Snapshot().config->SampleRate, 32000);
  EXPECT_EQ(conn->Snapshot().config->Source, SourceKind::PIPEWIRE);
  source->Push(3000, 0.5f);
  // 3000 is not a multiple of 1024, so a short rest must be sent as well, although the source
  // stays open and silent.
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.samples == 3000; }));
  engine->Stop();  // the device is silent now: Stop must not wait for it
  EXPECT_EQ(engine->LiveRunThreadsForTesting(), 0);
  EXPECT_TRUE(conn->WaitFor(StationEnded));
}

// Runs every test above once in plain and once over TLS. The name function gives the two instances
// readable and distinct suffixes, as the framework demands unique names.
INSTANTIATE_TEST_SUITE_P(Transports, EngineServerTest, ::testing::Values(FakeTransport::Plain, FakeTransport::Tls),
                         [](const auto& p) { return p.param == FakeTransport::Tls ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tarvo
