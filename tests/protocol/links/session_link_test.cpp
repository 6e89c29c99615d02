/*
 * The tests here drive a SessionLink against a fake server that plays a script of answers, queue
 * updates, telemetry and kicks, and records what it receives. Most go through a fixture that runs
 * each test once per transport: it starts the server, connects the link, and then the test
 * compares the returned status, the listener's calls and the server's record. Callbacks and the
 * server's record come from other threads, so the tests poll or wait on a condition rather than
 * read once. The listener, the telemetry callback and the script must be set before the connect,
 * which hands them over. The last group uses links without a server, to pin what happens to
 * pending samples and errors when nothing can be sent.
 */
#include "protocol/links/session_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "protocol/links/link_test_support.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

using namespace tarvo::testing_support;
using fake::AdmissionEnd;
using fake::AnswerScript;
using fake::FakeRecord;
using fake::FakeScript;

// Records every listener call, in order, with its thread.
class RecordingListener final : public SessionEventListener {
 public:
  void OnAccepted() override {
    Add("accepted");
    // Thrown after the call is recorded, so a test still finds "accepted" in Calls() and can tell
    // a swallowed exception from a call that was never made.
    if (throw_on_accept) throw std::runtime_error("consumer failed");
  }
  void OnKicked(const std::string& reason) override {
    Add("kicked:" + reason);
    // Add has released `mu` by now, so the hook may call back into the link, or into this
    // listener, without holding the lock.
    if (on_kick) on_kick();
  }
  void OnQueueUpdate(int64_t ahead, int64_t total) override {
    Add("queue:" + std::to_string(ahead) + "/" + std::to_string(total));
    if (throw_on_queue) throw std::runtime_error("consumer failed");
  }
  void OnUpdateAck(const std::vector<LiveEditResult>& results) override {
    // Locks by hand instead of calling Add: both lists must change under one lock, and Add would
    // lock the same non-recursive mutex again.
    std::lock_guard lock(mu);
    acks.push_back(results);
    calls.push_back("ack");
  }

  std::vector<std::string> Calls() {
    // Hands back a copy made under the lock, since the link may add calls from its own thread
    // while the test compares.
    std::lock_guard lock(mu);
    return calls;
  }
  std::vector<std::vector<LiveEditResult>> Acks() {
    std::lock_guard lock(mu);
    return acks;
  }

  // These three hooks have no lock. Set them before Connect, as the callbacks that read them may
  // run during it or on another thread afterwards.
  bool throw_on_accept = false;
  bool throw_on_queue = false;
  std::function<void()> on_kick;

 private:
  void Add(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::vector<LiveEditResult>> acks;
};

// Short enough for quick tests, long enough that a loaded machine never
// trips them by accident.
SessionLinkTiming FastTiming() {
  SessionLinkTiming t;
  // The admission table leans on this value: queue updates 600 ms apart stay below it, while three
  // of them together (1.8 s) go beyond it.
  t.admission_silence = 1000ms;
  t.watchdog_tick = 20ms;
  // Tests about stalls replace this, with 300 ms to see the watchdog act or with 120 s to keep it
  // out of the way.
  t.stall_limit = 5s;
  return t;
}

// Holds one server and one link at a time; a loop over cases replaces them. Members are destroyed
// in reverse order, so `link` goes before the `server` it talks to, and before the listener and
// callback declared above it.
class SessionLinkTest : public ::testing::TestWithParam<FakeTransport> {
 protected:
  // Starts the fake with `script` and connects a link to it.
  Status ConnectWith(FakeScript script, const SourceKind& source = SourceKind::AUDIO_STREAM,
                     SessionLinkTiming timing = FastTiming(), int receive_buffer = 0) {
    // `receive_buffer` stays 0 except in the stall tests, which pass 4096 so that a server that
    // stops reading blocks the sender sooner.
    server = StartServer(GetParam(), std::move(script), receive_buffer);
    // Reported as a failed Status, so the ASSERT around ConnectWith ends the test instead of a
    // null server being used on the next line.
    if (!server) return Fail("test", "no server");
    link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "tk-secret", timing);
    // `listener` and `on_telemetry` are read here, so a test that changes them later has no effect
    // on this session. The status is that of Connect itself, which lets tests check its error
    // code.
    return link->Connect(ConnectionRole::Transmitter, MakeConfig(source), on_telemetry, listener);
  }
  // Index 0 is the first connection the current server took. After a second Connect to the same
  // server this still gives the first one.
  std::shared_ptr<fake::FakeConnection> Conn() { return server->WaitForConnection(0); }

  // Loops call this by hand between cases and gtest calls it again at the end, so it must cope
  // with null pointers and with a link that is already closed. The link is closed first, while the
  // server is still there to see the end.
  void TearDown() override {
    if (link) IgnoreError(link->Close(), "teardown: the test checks what it needs before");
    if (server) server->Stop();
  }

  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  TelemetryCallback on_telemetry;
  std::unique_ptr<fake::FakeGameServer> server;
  std::unique_ptr<SessionLink> link;
};

INSTANTIATE_TEST_SUITE_P(Transports, SessionLinkTest, ::testing::Values(FakeTransport::Plain, FakeTransport::Tls),
                         TransportName);

// ---- admission ------------------------------------------------------------

struct AdmissionCase {
  const char* name = "";
  AnswerScript answer = AnswerScript::Admit;
  // Pairs of ahead and total: {2, 5} must reach the listener as "queue:2/5".
  std::vector<QueuePositionMsg> queue = {};
  std::chrono::milliseconds queue_interval{0};
  AdmissionEnd end = AdmissionEnd::Accept;
  std::string_view code = {};  // empty: Connect succeeds
  const char* message_has = "";
  // The complete list in order. It is compared whole, so a case that leaves it empty demands that
  // the listener is not called at all.
  std::vector<std::string> calls = {};
  // Whether the link gets as far as sending its config. It must not when the server's first answer
  // is a refusal, unusable or absent.
  bool join_sent = true;
};

// Each case is checked from three sides: the status Connect returns, the calls the listener saw,
// and what the server recorded. A new case needs only a table row, unless its error code differs
// between transports, as for the truncated answer.
TEST_P(SessionLinkTest, AdmissionTable) {
  const AdmissionCase cases[] = {
      {.name = "queue twice, then accepted",
       .queue = {{2, 5}, {1, 5}},
       .calls = {"queue:2/5", "queue:1/5", "accepted"}},
      {.name = "accepted at once", .calls = {"accepted"}},
      // Each queue update re-arms the 1 s silence limit, so a live queue
      // of 1.8 s still ends in admission.
      {.name = "live queue outlasts the silence limit",
       .queue = {{2, 3}, {1, 3}, {0, 3}},
       .queue_interval = 600ms,
       .calls = {"queue:2/3", "queue:1/3", "queue:0/3", "accepted"}},
      {.name = "rejected after a queue update",
       .queue = {{1, 2}},
       .end = AdmissionEnd::Reject,
       .code = kSessionRejected,
       .message_has = ": the frequency is taken",
       .calls = {"queue:1/2"}},
      {.name = "telemetry before acceptance",
       .end = AdmissionEnd::TelemetryFirst,
       .code = kSessionUnexpected,
       .message_has = "TelemetryMsg (kind 7)"},
      {.name = "silent queue",
       .queue = {{1, 2}},
       .end = AdmissionEnd::Silence,
       .code = codes::kTimeout,
       .calls = {"queue:1/2"}},
      {.name = "refused answer carries the server's message",
       .answer = AnswerScript::Refuse,
       .code = kSessionRefused,
       .message_has = "status 3): not on this server",
       .join_sent = false},
      {.name = "banner instead of the answer",
       .answer = AnswerScript::BannerFirst,
       .code = kSessionUnexpected,
       .message_has = "BannerMsg (kind 17)",
       .join_sent = false},
      {.name = "wrong first message",
       .answer = AnswerScript::WrongKind,
       .code = kSessionUnexpected,
       .message_has = "AcceptedMsg (kind 3)",
       .join_sent = false},
      {.name = "unknown kind", .answer = AnswerScript::UnknownKind, .code = kUnknownKind, .join_sent = false},
      {.name = "truncated answer", .answer = AnswerScript::TruncatedBody, .code = "", .join_sent = false},
      {.name = "silent server", .answer = AnswerScript::Silence, .code = codes::kTimeout, .join_sent = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh listener per case, because Calls() is compared as a whole and would otherwise still
    // hold the previous case's calls.
    listener = std::make_shared<RecordingListener>();
    FakeScript script;
    script.answer_script = c.answer;
    script.answer.message = "not on this server";
    script.session.queue = c.queue;
    script.session.queue_interval = c.queue_interval;
    script.session.end = c.end;
    Status st = ConnectWith(script);
    // Tested before the expected code is looked at, because this case pins only the stage that
    // failed, named in the message.
    if (c.answer == AnswerScript::TruncatedBody) {
      ASSERT_FALSE(st.has_value());  // any read error; the code depends on the transport
      EXPECT_NE(st.error().message.find("read session answer"), std::string::npos) << st.error().message;
    } else if (c.code.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().message;
      EXPECT_TRUE(link->IsSessionAlive());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().code, c.code) << st.error().message;
      EXPECT_NE(st.error().message.find(c.message_has), std::string::npos) << st.error().message;
      EXPECT_FALSE(link->IsSessionAlive());
    }
    EXPECT_EQ(listener->Calls(), c.calls);
    auto conn = Conn();
    ASSERT_TRUE(conn);
    FakeRecord rec = conn->Snapshot();
    // Checked in every case, also the refused and silent ones: the role and the ticket must reach
    // the server whatever it answers.
    ASSERT_TRUE(rec.preamble);
    EXPECT_EQ(rec.preamble->role, ConnectionRole::Transmitter);
    EXPECT_EQ(rec.preamble->ticket, "tk-secret");
    if (c.join_sent) {
      // Waits instead of using `rec`: Connect can return before the server's thread has recorded
      // the config, so the snapshot may be too early.
      EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.config.has_value(); }));
    } else {
      EXPECT_FALSE(rec.config.has_value());
    }
    // Ends the case completely before the next one starts: close the link, stop the server, then
    // drop both. TearDown alone would leave the old objects in place, and the null pointers make
    // gtest's own call to it harmless.
    TearDown();
    link.reset();
    server.reset();
  }
}

// A session whose signal the server makes: the same admission with role
// 3, and no frame ever goes out.
TEST_P(SessionLinkTest, GeneratedSignalSession) {
  server = StartServer(GetParam(), {});
  link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "tk", FastTiming());
  ASSERT_TRUE(
      link->Connect(ConnectionRole::Generated, MakeConfig(SourceKind::WHITE_NOISE), nullptr, listener).has_value());
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.config.has_value(); }));
  EXPECT_EQ(conn->Snapshot().preamble->role, ConnectionRole::Generated);
  EXPECT_EQ(conn->Snapshot().config->Source, SourceKind::WHITE_NOISE);
  // Nothing was pushed, so this must succeed without writing; the frame count of 0 below confirms
  // it.
  ASSERT_TRUE(link->Flush().has_value());
  ASSERT_TRUE(conn->Kick("slot over").has_value());
  ASSERT_TRUE(Eventually([&] { return !link->IsSessionAlive(); }));
  EXPECT_EQ(conn->Snapshot().frame_count, 0u);
  // Compared without waiting, so this also requires that OnKicked was called by the time
  // IsSessionAlive turned false. A link that cleared the flag first would make this test fail now
  // and then.
  EXPECT_EQ(listener->Calls(), (std::vector<std::string>{"accepted", "kicked:slot over"}));
}

// Both callbacks throw during Connect. The link has to swallow the exceptions and carry on, so the
// queue update is followed by the acceptance and Connect succeeds.
TEST_P(SessionLinkTest, ThrowingListenerDoesNotStopAdmission) {
  listener->throw_on_accept = true;
  listener->throw_on_queue = true;
  FakeScript script;
  script.session.queue = {{1, 1}};
  ASSERT_TRUE(ConnectWith(script).has_value());
  EXPECT_EQ(listener->Calls(), (std::vector<std::string>{"queue:1/1", "accepted"}));
}

// The queue entry makes the link pass both places where it would call a listener during admission,
// each time with none to call.
TEST_P(SessionLinkTest, NoListenerStillAdmits) {
  listener = nullptr;
  FakeScript script;
  script.session.queue = {{1, 1}};
  ASSERT_TRUE(ConnectWith(script).has_value());
  EXPECT_TRUE(link->IsSessionAlive());
}

// The flag follows the source of the latest Connect. The second Connect comes without a Close
// before it and must replace the first session's setting; Close then puts it back to false.
TEST_P(SessionLinkTest, CompactFramesOnlyForIqRelay) {
  ASSERT_TRUE(ConnectWith({}, SourceKind::GNU_RADIO_IQ).has_value());
  EXPECT_TRUE(link->CompactFrames());
  ASSERT_TRUE(
      link->Connect(ConnectionRole::Transmitter, MakeConfig(SourceKind::MICROPHONE), nullptr, nullptr).has_value());
  EXPECT_FALSE(link->CompactFrames());
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  EXPECT_FALSE(link->CompactFrames());
}

// A Connect waiting for admission ends at once, as cancelled, on a Close
// and on its stop token alike.
TEST_P(SessionLinkTest, CloseOrTheStopTokenEndsAConnectWaitingForAdmission) {
  enum class By { Close, StopToken };
  for (By by : {By::Close, By::StopToken}) {
    SCOPED_TRACE(by == By::Close ? "close" : "stop token");
    FakeScript script;
    script.session.end = AdmissionEnd::Silence;
    server = StartServer(GetParam(), script);
    SessionLinkTiming timing;  // a 5 s silence limit: the Connect must not wait for it
    link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "tk", timing);
    std::stop_source stop;
    Status st;
    // Connect blocks until admission ends, so it gets its own thread. `st` is written there and
    // may be read only after the join.
    std::thread t(
        [&] { st = link->Connect(ConnectionRole::Transmitter, MakeConfig(), nullptr, nullptr, stop.get_token()); });
    auto conn = Conn();
    ASSERT_TRUE(conn);
    // Once the server has the config, the link has passed the first answer and is waiting for
    // admission, which is the wait this test wants to interrupt. Ending it earlier would test a
    // different stage.
    ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.config.has_value(); }));
    auto begun = std::chrono::steady_clock::now();
    if (by == By::Close)
      IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
    else
      stop.request_stop();
    t.join();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().code, kSessionCancelled) << st.error().message;
    // 4 s is less than the default 5 s silence limit, so a Connect that simply timed out would
    // fail here as well as on the error code.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
    EXPECT_FALSE(link->IsSessionAlive());
    // Either mark will do: the server may see an orderly end of the stream or an error, and the
    // test only cares that the connection is over.
    EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
    server->Stop();
  }
}

// A stop requested before Connect is called: nothing is dialled.
TEST_P(SessionLinkTest, AConnectWhoseStopWasRequestedNeverDials) {
  server = StartServer(GetParam(), {});
  link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "tk", FastTiming());
  std::stop_source stop;
  stop.request_stop();
  auto st = link->Connect(ConnectionRole::Transmitter, MakeConfig(), nullptr, nullptr, stop.get_token());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kSessionCancelled);
  // Gives a connection made by mistake time to show up at the server before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->ConnectionCount(), 0u);
  // The link itself is not spoiled: a Connect without the stop goes through.
  ASSERT_TRUE(link->Connect(ConnectionRole::Transmitter, MakeConfig(), nullptr, nullptr).has_value());
}

// ---- streaming ------------------------------------------------------------

TEST_P(SessionLinkTest, SamplesArriveAsPlainFrames) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  const int kBlocks = 20;
  for (int b = 0; b < kBlocks; ++b) {
    for (int k = 0; k < 1024; ++k) link->PushSample(float(b * 1024 + k));
    ASSERT_TRUE(link->Flush().has_value());
  }
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.samples >= kBlocks * 1024; }));
  FakeRecord rec = conn->Snapshot();
  ASSERT_EQ(rec.frames.size(), std::size_t(kBlocks));
  for (int b = 0; b < kBlocks; ++b) {
    ASSERT_FALSE(rec.frames[b].compact);
    ASSERT_EQ(rec.frames[b].samples.size(), 1024u);
    EXPECT_EQ(rec.frames[b].samples.front(), float(b * 1024));
    EXPECT_EQ(rec.frames[b].samples.back(), float(b * 1024 + 1023));
  }
}

TEST_P(SessionLinkTest, IqPairsArriveAsCompactFrames) {
  ASSERT_TRUE(ConnectWith({}, SourceKind::GNU_RADIO_IQ).has_value());
  std::vector<float> i(2048), q(2048);
  for (int k = 0; k < 2048; ++k) {
    i[k] = float(std::sin(k * 0.01));
    q[k] = float(std::cos(k * 0.01));
  }
  link->SendIQBlock(i, q, 0, i.size());
  ASSERT_TRUE(link->Flush().has_value());
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.samples >= 4096; }));
  FakeRecord rec = conn->Snapshot();
  ASSERT_EQ(rec.frames.size(), 1u);
  ASSERT_TRUE(rec.frames[0].compact);
  ASSERT_EQ(rec.frames[0].samples.size(), 4096u);
  for (int k = 0; k < 2048; ++k) {
    // Compact frames lose precision, so the values are compared within a tolerance, where the
    // plain frames above must match exactly.
    EXPECT_NEAR(rec.frames[0].samples[2 * k], i[k], 1.0 / 32767);
    EXPECT_NEAR(rec.frames[0].samples[2 * k + 1], q[k], 1.0 / 32767);
  }
}

// A full block of 65,536 floats leaves as soon as it is full; the rest
// waits for the next flush.
TEST_P(SessionLinkTest, LargeIqBlockSendsOneFullFrame) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  std::vector<float> i(40'000, 0.25f), q(40'000, -0.25f);
  link->SendIQBlock(i, q, 0, i.size());
  // 40,000 pairs are 80,000 floats. The first 65,536 of them (32,768 pairs) have left as a full
  // frame, so 7,232 pairs, or 14,464 floats, are still waiting. This also shows that IQ blocks
  // work with a source that does not use compact frames.
  EXPECT_EQ(link->PendingSamples(), 2u * 7'232);
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 1; }));
  EXPECT_EQ(conn->Snapshot().frames.at(0).count, 65'536u);
  ASSERT_TRUE(link->Flush().has_value());
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.frame_count >= 2; }));
  EXPECT_EQ(conn->Snapshot().frames.at(1).count, 2u * 7'232);
}

// PushSamples sends what PushSample would, byte for byte: spans of every
// size, across the full-block frames and the flushes, plain and compact.
TEST_P(SessionLinkTest, PushSamplesSendsTheFramesOfPushingOneByOne) {
  std::vector<float> signal(150'000);
  for (std::size_t k = 0; k < signal.size(); ++k) signal[k] = float(std::sin(double(k) * 0.003)) * 0.8f;
  // Lies in the second span. Both ways of pushing must encode a value that is not a number alike,
  // which only a comparison of the raw bytes can show, since NaN never equals itself.
  signal[777] = std::numeric_limits<float>::quiet_NaN();
  // Span lengths of one push each, a flush after each span marked true.
  const std::vector<std::pair<std::size_t, bool>> spans = {{1, false},     {1023, true}, {70'000, false},
                                                           {65'536, true}, {0, false},   {13'440, true}};
  for (const SourceKind* source : {&SourceKind::AUDIO_STREAM, &SourceKind::GNU_RADIO_IQ}) {
    SCOPED_TRACE(source->Text());
    std::vector<FakeRecord> records;
    // Order matters: records[0] becomes the one-by-one run and records[1] the batched run. Each
    // run gets a new server, so each record starts at its own first frame.
    for (bool batch : {false, true}) {
      ASSERT_TRUE(ConnectWith({}, *source).has_value());
      std::size_t at = 0;
      for (auto [n, flush] : spans) {
        std::span<const float> part(signal.data() + at, n);
        if (batch) {
          link->PushSamples(part);
        } else {
          for (float x : part) link->PushSample(x);
        }
        at += n;
        if (flush) {
          ASSERT_TRUE(link->Flush().has_value());
        }
      }
      // Guards the span table: if its lengths did not add up to the signal, the wait below would
      // count the wrong number of samples.
      ASSERT_EQ(at, signal.size());
      auto conn = Conn();
      ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.samples >= signal.size(); }));
      // Close and wait for the end before the snapshot, so that a surplus frame cannot slip in
      // after the record was taken.
      IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
      records.push_back(conn->Snapshot());
      server->Stop();
    }
    const auto& one = records[0].frames;
    const auto& batched = records[1].frames;
    // Traced: 1 + 1,023 are flushed as 1,024. Of the 70,000 one block leaves and 4,464 stay; the
    // next 65,536 fill it with 61,072, a second block leaves, and 4,464 are flushed. The empty
    // span adds nothing, and 13,440 go last.
    ASSERT_EQ(one.size(), 5u);  // 1,024; two full blocks of 65,536; 4,464; 13,440
    ASSERT_EQ(batched.size(), one.size());
    for (std::size_t f = 0; f < one.size(); ++f) {
      EXPECT_EQ(batched[f].count, one[f].count) << f;
      // EXPECT_TRUE on the comparison rather than EXPECT_EQ, so a mismatch prints the frame's
      // number and not its whole contents.
      EXPECT_TRUE(batched[f].raw == one[f].raw) << "frame " << f << " differs";
    }
  }
}

// SendSamples is PushSamples then Flush, byte for byte, whether the frame
// goes out straight from the span (nothing pending) or through the
// pending block (samples pushed before it), plain and compact.
TEST_P(SessionLinkTest, SendSamplesSendsTheFramesOfPushAndFlush) {
  std::vector<float> signal(90'000);
  for (std::size_t k = 0; k < signal.size(); ++k) signal[k] = float(std::cos(double(k) * 0.007)) * 0.6f;
  // Index 1500 lies in the second span, which goes out with nothing pending, so the direct path
  // has to encode an infinity just as the pending block does.
  signal[1500] = std::numeric_limits<float>::infinity();
  // Span lengths, each pushed (false) or sent (true).
  const std::vector<std::pair<std::size_t, bool>> spans = {{1024, true},   {1024, true}, {10, false},   {1000, true},
                                                           {65'536, true}, {2, true},    {21'404, true}};
  for (const SourceKind* source : {&SourceKind::AUDIO_STREAM, &SourceKind::GNU_RADIO_IQ}) {
    SCOPED_TRACE(source->Text());
    std::vector<FakeRecord> records;
    // records[0] is the push-and-flush run, records[1] the SendSamples run. Spans marked false are
    // pushed in both, so the 1,000 sent after the 10 must join them in one frame.
    for (bool send : {false, true}) {
      ASSERT_TRUE(ConnectWith({}, *source).has_value());
      std::size_t at = 0;
      for (auto [n, flush] : spans) {
        std::span<const float> part(signal.data() + at, n);
        at += n;
        if (!flush) {
          link->PushSamples(part);
        } else if (send) {
          ASSERT_TRUE(link->SendSamples(part).has_value());
        } else {
          link->PushSamples(part);
          ASSERT_TRUE(link->Flush().has_value());
        }
        // Holds only because the one span that is not sent, the 10 samples, starts from an empty
        // block. Two such spans in a row would leave their sum pending, not `n`.
        EXPECT_EQ(link->PendingSamples(), flush ? 0u : n);
      }
      ASSERT_EQ(at, signal.size());
      auto conn = Conn();
      ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.samples >= signal.size(); }));
      IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
      ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
      records.push_back(conn->Snapshot());
      server->Stop();
    }
    const auto& pushed = records[0].frames;
    const auto& sent = records[1].frames;
    // Seven spans give six frames because 10 and 1,000 share one. The 65,536 leave as a full block
    // inside PushSamples, and the Flush after it must not add an empty frame.
    ASSERT_EQ(pushed.size(), 6u);  // 1,024; 1,024; 1,010; 65,536; 2; 21,404
    ASSERT_EQ(sent.size(), pushed.size());
    for (std::size_t f = 0; f < pushed.size(); ++f) {
      EXPECT_EQ(sent[f].count, pushed[f].count) << f;
      EXPECT_TRUE(sent[f].raw == pushed[f].raw) << "frame " << f << " differs";
    }
  }
}

TEST_P(SessionLinkTest, FlushWithNothingPendingSendsNoFrame) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  ASSERT_TRUE(link->Flush().has_value());
  // Serves as a marker: it is sent after the Flush on the same connection, so once the server has
  // it, a frame from that Flush would have been counted too.
  ASSERT_TRUE(link->UpdateParams({{6, 50}}).has_value());  // something to wait for
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.live_edits.empty(); }));
  EXPECT_EQ(conn->Snapshot().frame_count, 0u);
}

TEST_P(SessionLinkTest, LiveUpdateIsSentAndAnswered) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  ASSERT_TRUE(link->UpdateParams({{5, 7'100'000.0f}, {10, 2400}}).has_value());
  // The answer comes in on the link's reader thread, some time after UpdateParams has returned,
  // hence the polling.
  ASSERT_TRUE(Eventually([&] { return listener->Acks().size() == 1; }));
  auto ack = listener->Acks().at(0);
  EXPECT_EQ(ack, (std::vector<LiveEditResult>{{5, true, 7'100'000.0f}, {10, true, 2400}}));
  auto rec = Conn()->Snapshot();
  ASSERT_EQ(rec.live_edits.size(), 1u);
  EXPECT_EQ(rec.live_edits[0].edits, (std::vector<LiveEditField>{{5, 7'100'000.0f}, {10, 2400}}));

  // An empty answer is still an answer.
  ASSERT_TRUE(Conn()->Send(WireMessage(LiveEditAckMsg{})).has_value());
  ASSERT_TRUE(Eventually([&] { return listener->Acks().size() == 2; }));
  EXPECT_TRUE(listener->Acks().at(1).empty());
}

TEST_P(SessionLinkTest, LiveUpdateCheckFailsBeforeSending) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  auto empty = link->UpdateParams({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code, kLiveEditEmpty);
  auto many = link->UpdateParams(std::vector<LiveEditField>(65, {5, 1}));
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().code, kLiveEditTooMany);
  ASSERT_TRUE(link->UpdateParams({{6, 10}}).has_value());
  auto conn = Conn();
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.live_edits.empty(); }));
  // The two refused updates were tried first on the same connection, so finding just the third one
  // shows that neither put anything on the wire.
  EXPECT_EQ(conn->Snapshot().live_edits.size(), 1u);
}

TEST_P(SessionLinkTest, TelemetryReachesCallbackOnAnotherThread) {
  // The callback's own: Close does not wait for a call in progress.
  struct Seen {
    std::mutex mu;
    std::vector<int64_t> counters;
    std::vector<std::thread::id> threads;
    std::size_t Count() {
      std::lock_guard lock(mu);
      return counters.size();
    }
  };
  // Shared with the callback, which holds its own reference, so a call still running after Close
  // has valid memory to write to.
  auto seen = std::make_shared<Seen>();
  on_telemetry = [seen](SessionTelemetry t) {
    std::lock_guard lock(seen->mu);
    seen->counters.push_back(t.CounterA);
    seen->threads.push_back(std::this_thread::get_id());
  };
  FakeScript script;
  script.session.telemetry_period = 5ms;
  script.session.telemetry.VSWR = 1.5f;
  ASSERT_TRUE(ConnectWith(script).has_value());
  ASSERT_TRUE(Eventually([&] { return seen->Count() >= 5; }));
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  // A call that was under way when Close returned has ended by now; none
  // starts afterwards, though the server sent records until the close.
  std::this_thread::sleep_for(30ms);
  // Counted in two steps: the 30 ms before let a call in progress finish, and the 50 ms after are
  // ten telemetry periods in which a late call would raise the count.
  const std::size_t after_close = seen->Count();
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(seen->mu);
  // Reads the vector directly because this thread already holds the lock, which Count() would try
  // to take again.
  EXPECT_EQ(seen->counters.size(), after_close);
  // Strictly rising counters mean that no record was delivered twice or out of order; gaps are
  // allowed.
  for (std::size_t k = 1; k < seen->counters.size(); ++k) EXPECT_LT(seen->counters[k - 1], seen->counters[k]);
  for (auto id : seen->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_P(SessionLinkTest, SlowTelemetryConsumerSeesTheNewestRecord) {
  std::mutex mu;
  std::vector<int64_t> counters;
  on_telemetry = [&](SessionTelemetry t) {
    {
      // The lock covers only the push and is dropped before the sleep, so the test's polling is
      // not held up by the slow consumer.
      std::lock_guard lock(mu);
      counters.push_back(t.CounterA);
    }
    std::this_thread::sleep_for(50ms);
  };
  ASSERT_TRUE(ConnectWith({}).has_value());
  auto conn = Conn();
  // Sent back to back, while the consumer needs 50 ms for each. A queue would deliver all 20 in
  // about a second; keeping only the newest must lose some and still end on 20.
  for (int64_t k = 1; k <= 20; ++k) {
    SessionTelemetry t;
    t.CounterA = k;
    ASSERT_TRUE(conn->Send(WireMessage(TelemetryMsg{t})).has_value());
  }
  // The last record always arrives; the ones in between are skipped
  // rather than queued behind the slow consumer.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !counters.empty() && counters.back() == 20;
  }));
  std::lock_guard lock(mu);
  EXPECT_LT(counters.size(), 20u);
}

// ---- the reader: kick, unexpected messages ---------------------------------

TEST_P(SessionLinkTest, KickEndsTheSession) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  for (int k = 0; k < 1024; ++k) link->PushSample(0.1f);
  ASSERT_TRUE(link->Flush().has_value());
  ASSERT_TRUE(Conn()->Kick("operator ended the session").has_value());
  ASSERT_TRUE(Eventually([&] { return !link->IsSessionAlive(); }));
  EXPECT_EQ(listener->Calls(), (std::vector<std::string>{"accepted", "kicked:operator ended the session"}));
  // Pushing after the kick is still allowed and reports nothing; the Flush is where the caller
  // learns that the session is gone.
  for (int k = 0; k < 16; ++k) link->PushSample(0.1f);
  auto st = link->Flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kSessionNotConnected);
}

TEST_P(SessionLinkTest, CloseFromTheKickCallback) {
  std::atomic<bool> closed{false};
  // Runs on the reader thread, so this Close must not wait for that thread to finish, or it would
  // wait for itself. `closed` is set only after Close returned, which makes the wait below fail on
  // a deadlock.
  listener->on_kick = [&] {
    IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
    closed = true;
  };
  ASSERT_TRUE(ConnectWith({}).has_value());
  ASSERT_TRUE(Conn()->Kick("bye").has_value());
  ASSERT_TRUE(Eventually([&] { return closed.load(); }));
  EXPECT_FALSE(link->IsSessionAlive());
  link.reset();  // the reader, still on its way out, must not touch the link
  // Keeps the test alive long enough for the reader to finish, so that an access to the destroyed
  // link would happen here and not in a later test.
  std::this_thread::sleep_for(50ms);
}

// The owner may close or destroy the link from inside any of its
// callbacks, on whichever thread that callback runs: nothing deadlocks,
// the session ends, and no thread touches the link afterwards.
TEST_P(SessionLinkTest, CloseOrDestroyFromEveryCallback) {
  enum class From { Queue, Accepted, UpdateAck, Telemetry };
  struct Case {
    const char* name;
    From from;
    bool destroy;
  };
  // The two admission callbacks are tried with close only: Connect is still running on the link
  // when they are called, and the test uses the link after it returns.
  const Case cases[] = {
      {"close from OnQueueUpdate", From::Queue, false},
      {"close from OnAccepted", From::Accepted, false},
      {"close from OnUpdateAck", From::UpdateAck, false},
      {"destroy from OnUpdateAck", From::UpdateAck, true},
      {"close from the telemetry callback", From::Telemetry, false},
      {"destroy from the telemetry callback", From::Telemetry, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Listener final : public SessionEventListener {
      std::function<void()> end;
      From from{};
      void OnAccepted() override {
        if (from == From::Accepted) end();
      }
      void OnKicked(const std::string&) override {}
      void OnQueueUpdate(int64_t, int64_t) override {
        if (from == From::Queue) end();
      }
      void OnUpdateAck(const std::vector<LiveEditResult>&) override {
        if (from == From::UpdateAck) end();
      }
    };
    FakeScript script;
    // Needed for the OnQueueUpdate case; in the others the callback sees that it is not its turn
    // and does nothing.
    script.session.queue = {{1, 2}};
    if (c.from == From::Telemetry) script.session.telemetry_period = 5ms;
    server = StartServer(GetParam(), script);
    ASSERT_TRUE(server);
    // Handed to the callback; the test thread leaves it alone from the
    // moment the callback may run.
    auto* owned = new SessionLink(fake::FakeGameServer::kHost, server->Port(), "tk", FastTiming());
    std::atomic<int> ended{0};
    std::atomic<bool> finished{false};  // the callback's Close or delete returned
    // Orders the test thread's last call into the link before the
    // callback ends it (the sanitizer cannot see the order the socket
    // gives).
    std::atomic<bool> go{c.from != From::UpdateAck};
    auto end = [&, owned] {
      while (!go.load()) std::this_thread::yield();
      // Keeps a second call, such as a further telemetry record, from closing or deleting again.
      // The count still goes up, so the final check for exactly 1 also proves that no such
      // callback came after the link was ended.
      if (ended++ > 0) return;
      if (c.destroy)
        delete owned;
      else
        IgnoreError(owned->Close(), "the test checks the link's state, not how its close went");
      finished = true;
    };
    auto l = std::make_shared<Listener>();
    l->end = end;
    l->from = c.from;
    TelemetryCallback telemetry;
    // Left empty in the other cases, so that only the callback under test can end the link.
    if (c.from == From::Telemetry) telemetry = [end](SessionTelemetry) { end(); };
    Status st = owned->Connect(ConnectionRole::Transmitter, MakeConfig(), telemetry, l);
    // Here the callback closed the link in the middle of admission, so Connect itself must return
    // as cancelled, with the callback already finished. In the other cases Connect succeeds and
    // the link ends later on another thread.
    if (c.from == From::Queue || c.from == From::Accepted) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().code, kSessionCancelled) << st.error().message;
      EXPECT_FALSE(owned->IsSessionAlive());
      EXPECT_EQ(ended.load(), 1);
      delete owned;
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().message;
      if (c.from == From::UpdateAck) {
        // The order of these lines matters. Once `go` is true the callback may delete the link, so
        // the status is taken before and `owned` is not used after. The ASSERT comes last because
        // returning before `go` is set would leave the callback spinning.
        Status sent = owned->UpdateParams({{6, 10}});
        go = true;
        ASSERT_TRUE(sent.has_value()) << sent.error().message;
      }
      ASSERT_TRUE(Eventually([&] { return finished.load(); }));
      auto conn = Conn();
      EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
      if (!c.destroy) {
        // Closed by the callback: the link is still ours to look at and free.
        EXPECT_FALSE(owned->IsSessionAlive());
        delete owned;
      }
    }
    std::this_thread::sleep_for(50ms);  // a thread still on its way out would touch freed memory here
    EXPECT_EQ(ended.load(), 1);
    server->Stop();
    server.reset();
  }
}

// Close is bounded whatever a callback does. A telemetry call (never
// waited for) or a listener call on the reader (waited for close_wait)
// that goes on past the bound is left running, and the link is destroyed
// under it; what it runs on afterwards is its own, so nothing is freed
// under it (ASan) or raced (TSan). The test waits for it at its end.
TEST_P(SessionLinkTest, CloseIsBoundedWhileACallbackRunsOn) {
  enum class In { Telemetry, UpdateAck, Kick };
  struct Case {
    const char* name;
    In in;
  };
  const Case cases[] = {
      {"telemetry callback", In::Telemetry},
      {"OnUpdateAck", In::UpdateAck},
      {"OnKicked", In::Kick},
  };
  // A callback that holds on until the test lets it go.
  struct Straggler {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false, left = false;
    // Signals that it has entered, then blocks until `released` is set. `left` tells the test
    // whether the callback was still inside when Close returned. The 20 s limit lets the thread
    // end even if a failed check means that nobody releases it.
    void Run() {
      std::unique_lock lock(mu);
      if (entered) return;  // later telemetry records pass straight through
      entered = true;
      cv.notify_all();
      cv.wait_for(lock, 20s, [&] { return released; });
      left = true;
    }
  };
  struct Listener final : public SessionEventListener {
    std::shared_ptr<Straggler> straggler;
    In in{};
    void OnAccepted() override {}
    void OnQueueUpdate(int64_t, int64_t) override {}
    void OnKicked(const std::string&) override {
      if (in == In::Kick) straggler->Run();
    }
    void OnUpdateAck(const std::vector<LiveEditResult>&) override {
      if (in == In::UpdateAck) straggler->Run();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto straggler = std::make_shared<Straggler>();
    // Expires when the last owner of the straggler lets go. The test gives up its own reference
    // near the end, so what remains is held by the callbacks, and expiry shows that the link's
    // threads have dropped them.
    const std::weak_ptr<Straggler> watch = straggler;
    auto l = std::make_shared<Listener>();
    l->straggler = straggler;
    l->in = c.in;
    TelemetryCallback telemetry;
    if (c.in == In::Telemetry) telemetry = [straggler](SessionTelemetry) { straggler->Run(); };
    FakeScript script;
    if (c.in == In::Telemetry) script.session.telemetry_period = 5ms;
    server = StartServer(GetParam(), script);
    ASSERT_TRUE(server);
    SessionLinkTiming timing = FastTiming();
    // The bound under test for the two listener cases, far shorter than the 20 s the straggler
    // would hold on.
    timing.close_wait = 200ms;
    link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "tk", timing);
    // The callback and listener are moved in, not copied. A copy kept by the test would own the
    // straggler too, and the weak pointer would not expire while the case runs.
    ASSERT_TRUE(link->Connect(ConnectionRole::Transmitter, MakeConfig(), std::move(telemetry), std::move(l)));
    if (c.in == In::UpdateAck) {
      ASSERT_TRUE(link->UpdateParams({{6, 10}}).has_value());
    } else if (c.in == In::Kick) {
      ASSERT_TRUE(Conn()->Kick("bye").has_value());
    }
    {
      // Close must come while the callback is really inside; if it came earlier, the callback
      // might not run at all and the case would prove nothing.
      std::unique_lock lock(straggler->mu);
      ASSERT_TRUE(straggler->cv.wait_for(lock, 10s, [&] { return straggler->entered; }));
    }

    IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
    {
      // Nobody has released the straggler yet, so `left` can still be false only if Close returned
      // without it.
      std::lock_guard lock(straggler->mu);
      EXPECT_FALSE(straggler->left) << "Close waited for the callback";
    }
    EXPECT_FALSE(link->IsSessionAlive());
    EXPECT_TRUE(Conn()->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
    link.reset();  // under the callback, which then runs on

    {
      // Set under the lock, so the straggler cannot miss it between testing its condition and
      // going to sleep.
      std::lock_guard lock(straggler->mu);
      straggler->released = true;
    }
    straggler->cv.notify_all();
    straggler.reset();
    // The callback's thread has ended once it let go of what it held.
    EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
    server->Stop();
    server.reset();
  }
}

// These are valid messages that have no place in an admitted session. Each must end it, and the
// listener must hear nothing: no queue update, no second acceptance and no kick.
TEST_P(SessionLinkTest, UnexpectedMessagesEndTheSessionSilently) {
  struct Case {
    const char* name;
    WireMessage msg;
  };
  const Case cases[] = {
      {"queue position after admission", WireMessage(QueuePositionMsg{1, 2})},
      {"second accepted", WireMessage(AcceptedMsg{})},
      {"world message", WireMessage(DownlinkKind13Msg{5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener = std::make_shared<RecordingListener>();
    ASSERT_TRUE(ConnectWith({}).has_value());
    ASSERT_TRUE(Conn()->Send(c.msg).has_value());
    ASSERT_TRUE(Eventually([&] { return !link->IsSessionAlive(); }));
    EXPECT_EQ(listener->Calls(), (std::vector<std::string>{"accepted"}));
    TearDown();
    link.reset();
    server.reset();
  }
}

// Unlike the messages of the test above, these bytes do not decode to a known kind. The outcome is
// the same: the session ends and the listener is not told of a kick.
TEST_P(SessionLinkTest, UnknownKindEndsTheSession) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  const uint8_t unknown[] = {200, 1, 2, 3};
  ASSERT_TRUE(Conn()->SendRaw(unknown).has_value());
  ASSERT_TRUE(Eventually([&] { return !link->IsSessionAlive(); }));
  EXPECT_EQ(listener->Calls(), (std::vector<std::string>{"accepted"}));
}

TEST_P(SessionLinkTest, ServerSeesTheEndOfStreamOnClose) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  // Here the status counts: with a healthy connection and nothing pending, Close has to report
  // success.
  ASSERT_TRUE(link->Close().has_value());
  EXPECT_TRUE(Conn()->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
  EXPECT_FALSE(link->IsSessionAlive());
  EXPECT_TRUE(link->Close().has_value());  // a second Close finds nothing
}

// ---- a server that stops reading ------------------------------------------

// Streams until a Flush fails, on its own thread; notes when each send
// began so the test can tell that a send is stuck.
struct Streamer {
  // The thread starts in the constructor's body, when every member it uses is already initialised.
  // It runs until a Flush fails, so something must end the link's session or the thread goes on.
  explicit Streamer(SessionLink& l) : link(l) {
    thread = std::thread([this] {
      std::vector<float> block(4096, 0.5f);
      for (;;) {
        for (float x : block) link.PushSample(x);
        // Counted before the Flush, so the number stands still while that send blocks. A block of
        // 4,096 is far below a full frame, so the sending happens in Flush and not in PushSample.
        sends++;
        Status st = link.Flush();
        if (!st) {
          std::lock_guard lock(mu);
          error = st.error();
          return;
        }
      }
    });
  }
  // Joins, and so blocks until a Flush has failed. Each test must have closed the link or let the
  // watchdog end it before its Streamer goes out of scope.
  ~Streamer() {
    if (thread.joinable()) thread.join();
  }
  // True once `sends` stays put for half a second: the current send
  // blocks (a merely slow machine moves on well within that).
  bool Stuck() {
    return Eventually(
        [&] {
          int before = sends.load();
          std::this_thread::sleep_for(500ms);
          return sends.load() == before;
        },
        30s);
  }
  std::optional<Error> Failure() {
    std::lock_guard lock(mu);
    return error;
  }
  SessionLink& link;
  std::atomic<int> sends{0};
  std::mutex mu;
  std::optional<Error> error;
  std::thread thread;
};

TEST_P(SessionLinkTest, WatchdogEndsAStalledSend) {
  SessionLinkTiming timing = FastTiming();
  timing.stall_limit = 300ms;
  // The small receive buffer leaves less room for data nobody reads, so the sends block soon after
  // StopReading.
  ASSERT_TRUE(ConnectWith({}, SourceKind::AUDIO_STREAM, timing, 4096).has_value());
  Conn()->StopReading();
  Streamer s(*link);
  ASSERT_TRUE(Eventually([&] { return s.Failure().has_value(); }, 30s));
  // Joined before the link's state is checked, so no streaming call is still in progress. The
  // destructor then finds nothing left to join.
  s.thread.join();
  EXPECT_TRUE(Eventually([&] { return !link->IsSessionAlive(); }));
  // That code is what a Flush gets when the session is already gone. Seeing another one proves
  // that the blocked write was broken off, not that a later Flush found a dead link.
  EXPECT_NE(s.Failure()->code, kSessionNotConnected) << "the stuck send itself fails";
}

// The watchdog sleeps long between checks, yet a send that stalls wakes
// it at the stall limit, not at the end of its sleep.
TEST_P(SessionLinkTest, WatchdogSeesAStallAtTheLimitThoughItSleepsLonger) {
  SessionLinkTiming timing = FastTiming();
  // With this tick the next regular check would come far too late, so only a wake-up timed to the
  // 300 ms limit can meet the 20 s bound below.
  timing.watchdog_tick = 120s;
  timing.stall_limit = 300ms;
  ASSERT_TRUE(ConnectWith({}, SourceKind::AUDIO_STREAM, timing, 4096).has_value());
  Conn()->StopReading();
  const auto begun = std::chrono::steady_clock::now();
  Streamer s(*link);
  ASSERT_TRUE(Eventually([&] { return s.Failure().has_value(); }, 30s));
  s.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s) << "seen at the limit, not after the 120 s sleep";
  EXPECT_NE(s.Failure()->code, kSessionNotConnected) << "the stuck send itself fails";
}

TEST_P(SessionLinkTest, CloseDoesNotWaitForABlockedSend) {
  SessionLinkTiming timing = FastTiming();
  timing.stall_limit = 120s;  // the watchdog stays out of it
  ASSERT_TRUE(ConnectWith({}, SourceKind::AUDIO_STREAM, timing, 4096).has_value());
  Conn()->StopReading();
  Streamer s(*link);
  // The rest of the test means something only while a send is blocked: that send is what makes
  // UpdateParams report busy and what Close has to break off.
  ASSERT_TRUE(s.Stuck());

  // A control message gives up after about 100 ms instead of waiting.
  auto busy = link->UpdateParams({{6, 10}});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code, kSessionBusy);

  auto begun = std::chrono::steady_clock::now();
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  // Well below the 120 s stall limit, so Close itself must have freed the blocked send, not the
  // watchdog.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  s.thread.join();
  ASSERT_TRUE(s.Failure().has_value());
  EXPECT_FALSE(link->IsSessionAlive());
}

// ---- the pending block without a connection --------------------------------

TEST(SessionLinkPending, FullUnsendableBlockDropsSamples) {
  std::vector<float> samples(70'000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = float(k);
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "PushSamples" : "PushSample");
    SessionLink link("127.0.0.1", 1, "");
    EXPECT_FALSE(link.IsSessionAlive());
    if (batch) {
      link.PushSamples(samples);  // must return, not spin
    } else {
      for (float x : samples) link.PushSample(x);
    }
    // The block holds 65,536 floats and cannot be sent, so the last 4,464 of the 70,000 are not
    // taken in. The caller gets no error for them from either push method.
    EXPECT_EQ(link.PendingSamples(), 65'536u);
    auto st = link.Flush();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().code, kSessionNotConnected);
    EXPECT_EQ(link.PendingSamples(), 65'536u) << "a frame that could not be written is kept";
    // Closing a link that was never connected succeeds, and it is what finally empties the pending
    // block that the failed Flush had kept.
    EXPECT_TRUE(link.Close().has_value());
    EXPECT_EQ(link.PendingSamples(), 0u);
  }
}

// Nothing is pending at first, which is the case where a connected link sends straight from the
// caller's span. Without a connection the samples must end up in the pending block instead of
// being lost.
TEST(SessionLinkPending, SendSamplesWithoutAConnectionKeepsThemPending) {
  SessionLink link("127.0.0.1", 1, "");
  std::vector<float> block(1024, 0.5f);
  auto st = link.SendSamples(block);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kSessionNotConnected);
  EXPECT_EQ(link.PendingSamples(), 1024u) << "as PushSamples then Flush leave them";
}

TEST(SessionLinkPending, IqBlockReturnsWhenTheFrameCannotGo) {
  SessionLink link("127.0.0.1", 1, "");
  std::vector<float> i(100'000, 1), q(100'000, 2);
  // 100,000 pairs are 200,000 floats, three times the size of a block. With no way to send the
  // first one, the call has to give up once the block is full.
  link.SendIQBlock(i, q, 0, i.size());  // must return, not spin
  EXPECT_EQ(link.PendingSamples(), 65'536u);
  auto st = link.UpdateParams({{6, 10}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kSessionNotConnected);
}

TEST(SessionLinkPending, DialFailureIsReturnedUnchanged) {
  // This test has no transport parameter, so it picks one itself before the server and the link
  // use it.
  UseTransport(FakeTransport::Plain);
  // A port nobody listens on: bind one and close it again.
  auto s = fake::FakeGameServer::Start({});
  ASSERT_TRUE(s.has_value());
  // Read before the server is stopped and destroyed; the number is all that is needed afterwards.
  int port = (*s)->Port();
  (*s)->Stop();
  s->reset();
  SessionLink link("127.0.0.1", port, "");
  auto st = link.Connect(ConnectionRole::Transmitter, MakeConfig(), nullptr, nullptr);
  ASSERT_FALSE(st.has_value());
  // The caller gets the dialling step's own code, so it can tell a server it could not reach from
  // a session that was refused or cancelled.
  EXPECT_EQ(st.error().code, kDialConnect) << st.error().message;
}

}  // namespace
}  // namespace tarvo
