/*
 * Drives a ServerLink against a fake game server over plain TCP and TLS, checking how it opens,
 * answers requests, reports a loss, and closes or dies under concurrent use. The fixture starts
 * the server, builds the link and counts onClose calls. A request goes out through the link, the
 * server's answer comes back as a callback on another thread, and the handler turns it into a text
 * line the test polls for. Handler hooks let a test block, throw or end the link from inside a
 * callback. A loss must raise the onClose count by one; a Close must leave it unchanged.
 */
#include "protocol/links/server_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "protocol/links/link_test_support.h"
#include "protocol/session_downlink.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using namespace tarvo::testing_support;
using fake::AnswerScript;
using fake::FakeRecord;
using fake::FakeScript;

// Names every callback it receives, in order, with a short summary of its
// arguments.
class RecordingHandler final : public ServerEventHandler {
 public:
  // The third argument is left out of the summary, so a test can match a banner without knowing
  // its value.
  void OnBanner(uint8_t level, const std::string& text, int64_t) override {
    Add(fmt::format("banner:{}:{}", level, text));
  }
  void OnCatalogDeleteResult(bool ok, const std::string& message, int64_t id) override {
    Add(fmt::format("delete:{}:{}:{}", ok, message, id));
  }
  void OnCatalogEntry(const CatalogEntryMsg& e) override {
    Add(fmt::format("entry:{}:{}:{}", e.EntryID, e.Name, e.Files.size()));
  }
  // The empty check keeps l[0] from being read on an empty list, which is recorded as
  // "catalog:0:".
  void OnCatalogList(const std::vector<CatalogListing>& l) override {
    Add(fmt::format("catalog:{}:{}", l.size(), l.empty() ? "" : l[0].Name));
  }
  void OnCatalogUploadResult(bool ok, const std::string& message, int64_t id) override {
    Add(fmt::format("upload:{}:{}:{}", ok, message, id));
  }
  void OnCoverageMap(const CoverageMsg& c) override {
    Add(fmt::format("coverage:{}:{}x{}", c.RequestID, c.Width, c.Height));
  }
  // The inner scope drops `mu` before the sleep and before Add, which locks the same non-recursive
  // mutex. Holding it through the sleep would also stall the test thread's polling.
  void OnMonitorBlock(const std::string& station, int64_t rate, const std::vector<float>& iq) override {
    {
      std::lock_guard lock(mu);
      monitor_threads.push_back(std::this_thread::get_id());
      // The first sample serves as a frame number: a block starting with 9.0 is stored as 9. An
      // empty block is stored as -1, which keeps iq[0] from being read out of range.
      monitor_frames.push_back(iq.empty() ? -1 : int(iq[0]));
    }
    if (slow_monitor) std::this_thread::sleep_for(30ms);
    Add(fmt::format("monitor:{}:{}", station, rate));
    // Runs last and without `mu`, so the hook may block or destroy the link while the call is
    // already on record.
    if (on_monitor) on_monitor();
  }
  void OnMonitorEnd(const std::string& station, const std::string& reason) override {
    Add(fmt::format("monitor-end:{}:{}", station, reason));
  }
  void OnServerHealth(const HealthReportMsg& h) override {
    Add(fmt::format("health:{}:{}:{}", h.Status, h.Transmitters.size(), h.Receivers.size()));
  }
  // The call is recorded before the hook and the throw, so a test can still see it when either
  // cuts the callback short.
  void OnStations(const std::vector<StationInfo>& s) override {
    Add(fmt::format("stations:{}", s.size()));
    if (on_stations) on_stations();
    if (throw_on_stations) throw std::runtime_error("consumer failed");
  }

  // Returns a copy taken under the lock, so the caller can walk it while callbacks keep adding
  // lines.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  bool Has(const std::string& prefix) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "health:" finds
    // "health:running:1:1", while "running" does not.
    for (const auto& c : Calls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool WaitFor(const std::string& prefix) {
    return Eventually([&] { return Has(prefix); });
  }

  // The flags and hooks are read on callback threads without a lock, so a test sets them before
  // the event that reads them can arrive.
  bool slow_monitor = false;
  bool throw_on_stations = false;
  std::function<void()> on_stations;
  std::function<void()> on_monitor;
  // Guards the three vectors below. It is public so that a test can hold it across several reads
  // of the monitor data.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::thread::id> monitor_threads;
  std::vector<int> monitor_frames;

 private:
  // Takes `mu` itself: a caller that already holds it would deadlock.
  void Add(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
};

// Short deadlines keep the tests of a silent or stalled server quick: Connect gives up on an
// answer after 1.5 s and a blocked write after 1 s.
ServerLinkTiming FastTiming() {
  ServerLinkTiming t;
  t.answer_deadline = 1500ms;
  t.write_deadline = 1000ms;
  return t;
}

class ServerLinkTest : public ::testing::TestWithParam<FakeTransport> {
 protected:
  // The server comes first because starting it sets the dialer's environment and yields the port.
  // The ticket is set before Connect since it travels in the connection's preamble. The returned
  // status is that of Connect, so a test can expect failure as well as success.
  Status ConnectWith(FakeScript script, int receive_buffer = 0) {
    server = StartServer(GetParam(), std::move(script), receive_buffer);
    if (!server) return Fail("test", "no server");
    link = std::make_unique<ServerLink>(
        fake::FakeGameServer::kHost, server->Port(), [this] { ++closes; }, handler, FastTiming());
    link->GameTicket("control-ticket");
    return link->Connect();
  }
  // Waits for the server's i-th connection, counted from 0, so a link's reconnect to the same
  // server is number 1.
  std::shared_ptr<fake::FakeConnection> Conn(std::size_t i = 0) { return server->WaitForConnection(i); }
  // The link closes before the server stops; the other order would look like a lost connection and
  // raise `closes`. Looping tests also call this by hand and then reset both pointers, and the
  // null checks let the later automatic call pass over them.
  void TearDown() override {
    if (link) IgnoreError(link->Close(), "teardown: the test checks what it needs before");
    if (server) server->Stop();
  }

  // Members are destroyed in reverse order, so the link goes first, while the server, the counter
  // its onClose increments and the handler still exist.
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::atomic<int> closes{0};
  std::unique_ptr<fake::FakeGameServer> server;
  std::unique_ptr<ServerLink> link;
};

// Runs every TEST_P below once per transport, with TransportName giving the suffix, as in
// EveryRequestIsAnswered/Tls.
INSTANTIATE_TEST_SUITE_P(Transports, ServerLinkTest, ::testing::Values(FakeTransport::Plain, FakeTransport::Tls),
                         TransportName);

// Builds equal values on each call, so a test can send one and compare what the server decoded
// with a fresh one. The id and size come back in the answer as "coverage:4242:4x2".
CoverageMapRequestMsg CoverageRequest() {
  CoverageMapRequestMsg m;
  m.requestId = 4242;
  m.location = *ValidateGeoLocation(51.5, -0.1, 10);
  m.antenna = *ValidateAntennaSpec(AntennaType::DIPOLE, 10, 0, 1, 20, "");
  m.mode = EmissionMode::USB;
  m.frequencyHz = 7.1e6f;
  m.valueB = 1000;
  m.valueC = 2400;
  m.width = 4;
  m.height = 2;
  return m;
}

TEST_P(ServerLinkTest, EveryRequestIsAnswered) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  EXPECT_TRUE(link->IsConnected());
  auto hello = Conn()->Snapshot().preamble;
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->role, ConnectionRole::Control);
  EXPECT_EQ(hello->ticket, "control-ticket");

  // `answer` is a prefix of the line the handler records, not necessarily the whole line.
  struct Case {
    const char* name;
    std::function<Status()> send;
    const char* answer;
  };
  CatalogUploadMsg upload{"preset", "Warm SSB", "a preset", {"voice"}, {{"preset.json", "{}"}}};
  const Case cases[] = {
      {"stations", [&] { return link->RequestStations(); }, "stations:2"},
      {"coverage", [&] { return link->RequestCoverageMap(CoverageRequest()); }, "coverage:4242:4x2"},
      {"health", [&] { return link->RequestServerHealth(); }, "health:running:1:1"},
      {"monitor start", [&] { return link->StartMonitor("st-1"); }, "monitor:st-1:48000"},
      {"monitor stop", [&] { return link->StopMonitor("st-1"); }, "monitor-end:st-1:stopped"},
      {"catalog", [&] { return link->RequestCatalog(); }, "catalog:1:Warm SSB"},
      {"fetch", [&] { return link->FetchCatalogEntry(41); }, "entry:41:Warm SSB:1"},
      {"upload", [&] { return link->UploadCatalogItem(upload); }, "upload:true:uploaded:77"},
      {"delete", [&] { return link->DeleteCatalogItem(41); }, "delete:true:deleted:41"},
  };
  // Waiting for one answer before sending the next request fixes the order in which the server
  // records them, which the index checks below rely on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.send().has_value());
    EXPECT_TRUE(handler->WaitFor(c.answer)) << ::testing::PrintToString(handler->Calls());
  }
  // What the server decoded, in order.
  auto rec = Conn()->Snapshot();
  // Nine requests give nine messages, as the preamble is kept apart from them. Indices follow the
  // case table: 0 is stations, 1 coverage, 7 upload.
  ASSERT_EQ(rec.messages.size(), 9u);
  EXPECT_TRUE(rec.messages[0].Is<StationListRequestMsg>());
  ASSERT_TRUE(rec.messages[1].Is<CoverageMapRequestMsg>());
  EXPECT_EQ(*rec.messages[1].As<CoverageMapRequestMsg>(), CoverageRequest());
  ASSERT_TRUE(rec.messages[7].Is<CatalogUploadMsg>());
  EXPECT_EQ(*rec.messages[7].As<CatalogUploadMsg>(), upload);
  EXPECT_EQ(closes.load(), 0);
}

// An empty `message_has` accepts any text, since find("") returns 0 rather than npos.
// `banner_call` tells whether the failed Connect must still pass a banner to the handler.
struct OpenCase {
  const char* name;
  AnswerScript answer;
  std::string_view code;
  const char* message_has;
  bool banner_call;
};

// Connect must fail with a code that tells the cause, and must leave the link unconnected. The
// silent server case ends through the 1.5 s answer deadline of FastTiming.
TEST_P(ServerLinkTest, ConnectFailures) {
  const OpenCase cases[] = {
      {"banner first", AnswerScript::BannerFirst, kControlBanner, ": maintenance at noon", true},
      {"wrong first message", AnswerScript::WrongKind, kControlUnexpected, "AcceptedMsg (kind 3)", false},
      {"unknown kind", AnswerScript::UnknownKind, kUnknownKind, "", false},
      {"silent server", AnswerScript::Silence, codes::kTimeout, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler = std::make_shared<RecordingHandler>();
    FakeScript script;
    script.answer_script = c.answer;
    script.answer.message = "not for you";
    Status st = ConnectWith(script);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().code, c.code) << st.error().message;
    EXPECT_NE(st.error().message.find(c.message_has), std::string::npos) << st.error().message;
    EXPECT_FALSE(link->IsConnected());
    // Compares the full list, so an extra callback during the failed Connect would fail the case
    // too.
    EXPECT_EQ(handler->Calls(),
              c.banner_call ? std::vector<std::string>{"banner:2:maintenance at noon"} : std::vector<std::string>{});
    auto req = link->RequestStations();
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().code, kControlNotConnected);
    // Called before the counter check so that it also covers the link's close and the server's
    // stop: a link that never opened has no loss to report.
    TearDown();
    EXPECT_EQ(closes.load(), 0);
    link.reset();
    server.reset();
  }
}

// The session answer opens the control link whatever its status and
// message say: those are for session links.
TEST_P(ServerLinkTest, AnAnswerOfAnyStatusOpensTheLink) {
  // Status 0 goes through the Admit script, 3 and 7 through Refuse. A station request then shows
  // that the link works, beyond what Connect returned.
  for (uint8_t status : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
    SCOPED_TRACE(int(status));
    handler = std::make_shared<RecordingHandler>();
    FakeScript script;
    script.answer_script = status == 0 ? AnswerScript::Admit : AnswerScript::Refuse;
    script.refuse_status = status;
    script.answer.message = "not for you";
    Status st = ConnectWith(script);
    ASSERT_TRUE(st.has_value()) << st.error().message;
    EXPECT_TRUE(link->IsConnected());
    ASSERT_TRUE(link->RequestStations().has_value());
    EXPECT_TRUE(handler->WaitFor("stations:2")) << ::testing::PrintToString(handler->Calls());
    TearDown();
    EXPECT_EQ(closes.load(), 0);
    link.reset();
    server.reset();
  }
}

// Thirteen strings in the upload's list exceed a limit, and the link must find this before
// writing. Bytes of a half-written upload would corrupt the stream for the next request, so the
// station request doubles as a check that the stream is intact.
TEST_P(ServerLinkTest, UploadOverTheServersLimitsSendsNothing) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  CatalogUploadMsg upload{"preset", "Many", "", std::vector<std::string>(13, "c"), {}};
  auto st = link->UploadCatalogItem(upload);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kCountOverLimit) << st.error().message;
  ASSERT_TRUE(link->RequestStations().has_value());
  ASSERT_TRUE(handler->WaitFor("stations:2"));
  // The station answer has arrived by now, so anything sent ahead of that request would already be
  // in the server's record.
  EXPECT_EQ(Conn()->Snapshot().messages.size(), 1u) << "only the station request went out";
  EXPECT_TRUE(link->IsConnected());
}

TEST_P(ServerLinkTest, CloseEndsAConnectWaitingForTheAnswer) {
  FakeScript script;
  script.answer_script = AnswerScript::Silence;
  server = StartServer(GetParam(), script);
  // Uses the default timing rather than FastTiming, whose 1.5 s answer deadline could end the
  // Connect before Close does.
  link = std::make_unique<ServerLink>(fake::FakeGameServer::kHost, server->Port(), nullptr, handler);
  Status st;
  std::thread t([&] { st = link->Connect(); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  // Once the preamble has reached the server, Connect is past dialing, so the Close below hits it
  // while it waits for the answer.
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.preamble.has_value(); }));
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  // `st` is a plain variable written by the thread, so it may be read only after the join.
  t.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, kControlCancelled) << st.error().message;
  EXPECT_FALSE(link->IsConnected());
}

TEST_P(ServerLinkTest, SecondConnectLeavesTheOpenLinkAlone) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  auto again = link->Connect();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, kControlAlreadyConnected);
  ASSERT_TRUE(link->RequestStations().has_value());
  EXPECT_TRUE(handler->WaitFor("stations:2"));
  // One connection in total shows that the refused Connect did not dial the server at all.
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

// The same error covers a link that was never opened and one that was closed, and a repeated Close
// succeeds.
TEST_P(ServerLinkTest, RequestsBeforeConnectAndAfterClose) {
  server = StartServer(GetParam(), {});
  link = std::make_unique<ServerLink>(fake::FakeGameServer::kHost, server->Port(), nullptr, handler);
  EXPECT_EQ(link->RequestServerHealth().error().code, kControlNotConnected);
  ASSERT_TRUE(link->Connect().has_value());
  ASSERT_TRUE(link->Close().has_value());
  EXPECT_FALSE(link->IsConnected());
  EXPECT_EQ(link->RequestServerHealth().error().code, kControlNotConnected);
  EXPECT_TRUE(link->Close().has_value());  // the second finds nothing
}

TEST_P(ServerLinkTest, LostConnectionCallsOnCloseOnceAndCanReconnect) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  Conn()->Close();
  ASSERT_TRUE(Eventually([&] { return closes.load() == 1; }));
  EXPECT_FALSE(link->IsConnected());
  // The count was already 1, so this pause gives a wrong second onClose time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closes.load(), 1);

  // The same link object connects again to the same server, and its requests must be answered as
  // before.
  ASSERT_TRUE(link->Connect().has_value());
  ASSERT_TRUE(link->RequestStations().has_value());
  EXPECT_TRUE(handler->WaitFor("stations:2"));
  ASSERT_TRUE(link->Close().has_value());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closes.load(), 1) << "Close itself never calls onClose";
}

// Bytes that cannot be decoded count as a loss: the link ends itself and calls onClose. In the
// second case the count follows kind 9, high byte first: 0x000186A1 = 65,536 + 34,465 = 100,001.
TEST_P(ServerLinkTest, MalformedDownlinkEndsTheLinkWithOneOnClose) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"unregistered kind", {200, 0, 0}},
      // A station list claiming 100,001 rows.
      {"count over its limit", {9, 0x00, 0x01, 0x86, 0xA1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture and outlives an iteration; without the reset the second
    // case would start at 1 and its wait would end before any loss.
    closes = 0;
    ASSERT_TRUE(ConnectWith({}).has_value());
    ASSERT_TRUE(Conn()->SendRaw(c.bytes).has_value());
    ASSERT_TRUE(Eventually([&] { return closes.load() == 1; }));
    EXPECT_FALSE(link->IsConnected());
    IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
    // Closing a link that has already reported its loss must not report it again.
    EXPECT_EQ(closes.load(), 1);
    TearDown();
    link.reset();
    server.reset();
  }
}

TEST_P(ServerLinkTest, SessionAndOtherKindsAreIgnored) {
  ASSERT_TRUE(ConnectWith({}).has_value());
  auto conn = Conn();
  const WireMessage ignored[] = {
      WireMessage(AcceptedMsg{}),      WireMessage(QueuePositionMsg{1, 2}),
      WireMessage(RejectedMsg{"x"}),   WireMessage(KickMsg{"x"}),
      WireMessage(TelemetryMsg{}),     WireMessage(LiveEditAckMsg{}),
      WireMessage(SessionAnswerMsg{}), WireMessage(DownlinkKind31Msg{{1, 2}, {1, 2, 3}}),
      WireMessage(DownlinkKind8Msg{}), WireMessage(DownlinkKind13Msg{7}),
  };
  for (const auto& m : ignored) ASSERT_TRUE(conn->Send(m).has_value()) << m.TypeName();
  // The banner is a marker. Messages arrive in order, so once it is recorded the reader has gone
  // through the ignored ones before it, and the exact comparison below shows that none caused a
  // callback.
  ASSERT_TRUE(conn->Send(WireMessage(BannerMsg{1, "hello", 0})).has_value());
  ASSERT_TRUE(handler->WaitFor("banner:1:hello"));
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"banner:1:hello"}));
  EXPECT_TRUE(link->IsConnected());
  EXPECT_EQ(closes.load(), 0);
}

// The station answer comes first and its callback throws. The health answer can be delivered only
// if the reader survived that.
TEST_P(ServerLinkTest, ThrowingCallbackDoesNotStopTheReader) {
  handler->throw_on_stations = true;
  ASSERT_TRUE(ConnectWith({}).has_value());
  ASSERT_TRUE(link->RequestStations().has_value());
  ASSERT_TRUE(link->RequestServerHealth().has_value());
  EXPECT_TRUE(handler->WaitFor("health:"));
  EXPECT_TRUE(link->IsConnected());
}

// Each block holds the handler for 30 ms while the burst keeps arriving, so newer frames replace
// the one still pending. The first and last values might be seen as 0, 9 with gaps between, but
// never out of order.
TEST_P(ServerLinkTest, MonitorBurstIsCoalescedOffTheReader) {
  handler->slow_monitor = true;
  ASSERT_TRUE(ConnectWith({}).has_value());
  ASSERT_TRUE(link->StartMonitor("st-2").has_value());
  // The burst's last frame (the tenth, value 9) is always delivered.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(handler->mu);
    return !handler->monitor_frames.empty() && handler->monitor_frames.back() == 9;
  }));
  std::lock_guard lock(handler->mu);
  EXPECT_LT(handler->monitor_frames.size(), 10u) << "a slow consumer sees fewer frames, not a backlog";
  // Strictly rising numbers rule out a repeated frame as well as a reordered one.
  for (std::size_t k = 1; k < handler->monitor_frames.size(); ++k)
    EXPECT_LT(handler->monitor_frames[k - 1], handler->monitor_frames[k]);
  for (auto id : handler->monitor_threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A connection lost while OnMonitorBlock runs: the dispatcher is closed
// without waiting (the reader must not wait for it), yet Close still
// returns only after that call has ended.
TEST_P(ServerLinkTest, NoMonitorCallbackOutlivesCloseAfterALoss) {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false, finished = false;
  // Only the monitor callback does anything. `on_monitor` is called without a check, and an empty
  // std::function throws, so it is set before the link connects.
  struct Handler final : public ServerEventHandler {
    std::function<void()> on_monitor;
    void OnBanner(uint8_t, const std::string&, int64_t) override {}
    void OnCatalogDeleteResult(bool, const std::string&, int64_t) override {}
    void OnCatalogEntry(const CatalogEntryMsg&) override {}
    void OnCatalogList(const std::vector<CatalogListing>&) override {}
    void OnCatalogUploadResult(bool, const std::string&, int64_t) override {}
    void OnCoverageMap(const CoverageMsg&) override {}
    void OnMonitorBlock(const std::string&, int64_t, const std::vector<float>&) override { on_monitor(); }
    void OnMonitorEnd(const std::string&, const std::string&) override {}
    void OnServerHealth(const HealthReportMsg&) override {}
    void OnStations(const std::vector<StationInfo>&) override {}
  };
  auto blocking = std::make_shared<Handler>();
  blocking->on_monitor = [&] {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    // The wait gives up `mu` while it blocks, which lets the test thread see `inside` and the
    // releaser set `release`.
    cv.wait(lock, [&] { return release; });
    finished = true;
  };
  server = StartServer(GetParam(), {});
  link = std::make_unique<ServerLink>(
      fake::FakeGameServer::kHost, server->Port(), [this] { ++closes; }, blocking, FastTiming());
  ASSERT_TRUE(link->Connect().has_value());
  MonitorFrameMsg frame;
  frame.StationUUID = "st-1";
  frame.SampleRate = 48'000;
  frame.IQ = {0.5f, -0.5f};
  ASSERT_TRUE(Conn()->Send(WireMessage(frame)).has_value());
  {
    std::unique_lock lock(mu);
    // The connection must not be dropped before the callback is running, or the loss would not
    // overlap it.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside; }));
  }
  Conn()->Close();
  // `release` is still false here, so the callback is still blocked: onClose arriving now proves
  // that the reader did not wait for it.
  ASSERT_TRUE(Eventually([&] { return closes.load() == 1; }));

  // Close blocks this thread until the callback ends, so the release has to come from another one.
  // The 200 ms delay makes it likely that Close is already waiting by then.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  });
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(finished) << "Close returned while OnMonitorBlock still ran";
  }
  releaser.join();
}

// A server that stops reading: a large request runs into the write
// deadline, fails, and the link reports the loss; nothing hangs.
TEST_P(ServerLinkTest, StalledRequestHitsTheWriteDeadline) {
  // The small receive buffer makes the stalled connection fill up sooner.
  ASSERT_TRUE(ConnectWith({}, 4096).has_value());
  Conn()->StopReading();
  CatalogUploadMsg big{"preset", "Big", "", {}, {}};
  // 64 files of 20,000 bytes make about 1.28 MB per upload.
  for (int k = 0; k < 64; ++k) big.files.push_back({fmt::format("f{}.txt", k), std::string(20'000, 'x')});
  Status st;
  // The first uploads may succeed because the system's socket buffers take them in. Up to 50 are
  // sent, about 64 MB, and the loop stops at the first failure.
  for (int k = 0; k < 50 && st.has_value(); ++k) st = link->UploadCatalogItem(big);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, codes::kTimeout) << st.error().message;
  // Close has not been called yet, so this onClose comes from the failed write itself.
  ASSERT_TRUE(Eventually([&] { return closes.load() == 1; }));
  EXPECT_FALSE(link->IsConnected());
  auto begun = std::chrono::steady_clock::now();
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

// A request stuck in its write must fail promptly when another thread closes the link, and that
// failure must not be reported as a loss.
TEST_P(ServerLinkTest, CloseWakesABlockedRequest) {
  server = StartServer(GetParam(), {}, 4096);
  ServerLinkTiming timing;  // a 15 s write deadline: Close must not wait for it
  link = std::make_unique<ServerLink>(
      fake::FakeGameServer::kHost, server->Port(), [this] { ++closes; }, handler, timing);
  ASSERT_TRUE(link->Connect().has_value());
  Conn()->StopReading();
  CatalogUploadMsg big{"preset", "Big", "", {}, {}};
  for (int k = 0; k < 64; ++k) big.files.push_back({fmt::format("f{}.txt", k), std::string(20'000, 'x')});
  std::atomic<bool> done{false};
  Status st;
  std::thread sender([&] {
    for (int k = 0; k < 50 && st.has_value(); ++k) st = link->UploadCatalogItem(big);
    done = true;
  });
  // Gives the sender time to fill the buffers and block in a write before Close is called.
  std::this_thread::sleep_for(300ms);
  auto begun = std::chrono::steady_clock::now();
  IgnoreError(link->Close(), "the test checks the link's state, not how its close went");
  // The 5 s bound is well under the 15 s write deadline, so passing it means that Close woke the
  // write rather than waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  // After the join the sender no longer writes `st`, so reading it here is no race.
  sender.join();
  EXPECT_FALSE(st.has_value());
  EXPECT_EQ(closes.load(), 0);
}

// The owner may end the link from inside its callbacks; the reader then
// leaves without touching it.
TEST_P(ServerLinkTest, LinkMayBeDestroyedFromItsCallbacks) {
  // `started` orders this thread's last use of the link before the
  // callback's destruction of it (the sanitizer does not see the order
  // that the socket gives).
  std::atomic<bool> started{false}, gone{false};
  // Destroys the link on the thread that runs the callback, so the destructor cannot wait for that
  // thread to finish. It spins until `started` is set, because the test thread may still be inside
  // the link's Connect.
  auto end_link = [&] {
    while (!started.load()) std::this_thread::yield();
    link.reset();
    gone = true;
  };
  handler->on_stations = end_link;
  ASSERT_TRUE(ConnectWith({}).has_value());
  started = true;
  // The server sends this unasked. Using RequestStations instead would have the test thread inside
  // the link while the callback destroys it.
  ASSERT_TRUE(Conn()->Send(WireMessage(StationListMsg{})).has_value());
  ASSERT_TRUE(Eventually([&] { return gone.load(); }));
  // Leaves the reader time to finish after the link is gone, so that a late touch of freed memory
  // can show up within the test.
  std::this_thread::sleep_for(50ms);

  // `started` must be false again before the new link exists, or its callback could destroy it
  // while Connect is still running.
  started = gone = false;
  handler->on_stations = nullptr;
  // The second half ends the link from onClose instead of OnStations, so the loss below is what
  // triggers the destruction.
  link = std::make_unique<ServerLink>(fake::FakeGameServer::kHost, server->Port(), end_link, handler, FastTiming());
  ASSERT_TRUE(link->Connect().has_value());
  started = true;
  // The server has been kept, so the new link's connection is its second, index 1.
  Conn(1)->Close();
  ASSERT_TRUE(Eventually([&] { return gone.load(); }));
  std::this_thread::sleep_for(50ms);
}

// Close or destruction from the monitor dispatcher's worker and from a
// callback on the reader thread: neither deadlocks, and the link is left
// alone afterwards.
TEST_P(ServerLinkTest, CloseOrDestroyFromMonitorAndReaderCallbacks) {
  struct Case {
    const char* name;
    bool monitor;  // else from OnStations, on the reader thread
    bool destroy;
  };
  const Case cases[] = {
      {"close from OnMonitorBlock", true, false},
      {"destroy from OnMonitorBlock", true, true},
      {"close from OnStations", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler = std::make_shared<RecordingHandler>();
    closes = 0;
    ASSERT_TRUE(ConnectWith({}).has_value());
    // The test thread leaves the link alone from here on.
    ServerLink* raw = link.release();
    std::atomic<int> ended{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> call_returned{false};
    auto end = [&, raw] {
      // More than one monitor block may arrive, and a second run would close or delete the link
      // again. The counter also lets the test check that no callback came after the first.
      if (ended++ > 0) return;
      // The block can arrive while StartMonitor is still unlocking inside the link; deleting it
      // then would pull the link from under its own caller.
      if (c.destroy) {
        EXPECT_TRUE(Eventually([&] { return call_returned.load(); }));
        delete raw;
      } else {
        IgnoreError(raw->Close(), "the test checks the link's state, not how its close went");
      }
      finished = true;
    };
    // Setting the hook after Connect is early enough, as the server sends neither kind of event
    // until the request below.
    if (c.monitor)
      handler->on_monitor = end;
    else
      handler->on_stations = end;
    ASSERT_TRUE((c.monitor ? raw->StartMonitor("st-1") : raw->RequestStations()).has_value());
    call_returned = true;
    ASSERT_TRUE(Eventually([&] { return finished.load(); }));
    // The server must see the connection end, which shows that the socket was really closed and
    // not just marked so.
    EXPECT_TRUE(Conn()->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
    if (!c.destroy) {
      EXPECT_FALSE(raw->IsConnected());
      delete raw;
    }
    std::this_thread::sleep_for(50ms);  // a thread still on its way out would touch freed memory here
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(closes.load(), 0) << "a Close is not a lost connection";
    server->Stop();
    server.reset();
  }
}

// A supervisor reconnects while onClose, on the reader thread, does the
// same: whichever comes second finds the link open, and neither waits
// for the other for ever.
TEST_P(ServerLinkTest, ReconnectFromOnCloseAndAnotherThreadAtOnce) {
  server = StartServer(GetParam(), {});
  std::atomic<bool> lost{false};
  std::atomic<int> from_close_done{0};
  Status from_close;
  link = std::make_unique<ServerLink>(
      fake::FakeGameServer::kHost, server->Port(),
      [&] {
        lost = true;
        std::this_thread::sleep_for(200ms);  // the other thread's Connect is under way by now
        // The status is stored before the atomic flag, so the test thread can read `from_close`
        // once it has seen the flag set.
        from_close = link->Connect();
        from_close_done = 1;
      },
      handler, FastTiming());
  ASSERT_TRUE(link->Connect().has_value());
  Conn(0)->Close();
  // Starts the supervisor only once onClose is running, so that its Connect overlaps the one made
  // from the callback.
  ASSERT_TRUE(Eventually([&] { return lost.load(); }));
  std::atomic<bool> other_done{false};
  Status other;
  std::thread supervisor([&] {
    other = link->Connect();
    other_done = true;
  });
  bool finished = Eventually([&] { return other_done.load() && from_close_done.load() == 1; }, 20s);
  if (!finished) {
    // Deadlocked: nothing sensible is left to do in this process.
    ADD_FAILURE() << "the two Connects wait for each other";
    // Joining the supervisor or destroying the link could hang here, so the process exits at once
    // without running destructors.
    std::_Exit(1);
  }
  supervisor.join();
  // The two results must differ: two successes would mean a second connection was opened over the
  // first, two failures that the link stayed down.
  EXPECT_NE(from_close.has_value(), other.has_value()) << "exactly one of them connects";
  const Status& loser = from_close.has_value() ? other : from_close;
  if (!loser.has_value()) {
    EXPECT_EQ(loser.error().code, kControlAlreadyConnected) << loser.error().message;
  }
  EXPECT_TRUE(link->IsConnected());
  ASSERT_TRUE(link->RequestStations().has_value());
  EXPECT_TRUE(handler->WaitFor("stations:2"));
}

// The ticket may be set from one thread while another connects.
TEST_P(ServerLinkTest, TicketSetWhileConnecting) {
  server = StartServer(GetParam(), {});
  link = std::make_unique<ServerLink>(fake::FakeGameServer::kHost, server->Port(), nullptr, handler);
  link->GameTicket("ticket-a");
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // Keeps replacing the ticket until Connect returns, starting with "ticket-b" at k = 0, so the
    // change can fall at any point of the connect.
    for (int k = 0; !stop; ++k) link->GameTicket(k % 2 ? "ticket-a" : "ticket-b");
  });
  ASSERT_TRUE(link->Connect().has_value());
  stop = true;
  setter.join();
  auto ticket = Conn()->Snapshot().preamble->ticket;
  // Either value is right, depending on timing. A mixed or empty text would mean that the ticket
  // was read while it was being replaced.
  EXPECT_TRUE(ticket == "ticket-a" || ticket == "ticket-b") << ticket;
}

}  // namespace
}  // namespace tarvo
