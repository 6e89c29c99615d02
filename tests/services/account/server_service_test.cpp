// The server service against the fake game server and account service:
// connecting, losing and re-dialling the link, disconnecting, the nine
// requests and the events their answers become.
#include "services/account/server_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/records.h"
#include "account/service_api.h"
#include "base/record_codec.h"
#include "services/account/server_events.h"
#include "services/services_fixture.h"

namespace tarvo::services_test {
namespace {

using fake::AnswerScript;
using fake::FakeRecord;
using fake::FakeScript;
using testing_support::Eventually;

constexpr auto kInterval = 300ms;

ServerServiceOptions FastOptions() {
  ServerServiceOptions o;
  o.supervise_interval = kInterval;
  o.link.answer_deadline = 2s;
  return o;
}

struct ServerServiceTest : ::testing::Test {
  ConnectedWorld world;
  std::unique_ptr<ServerService> server;

  void SetUp() override { StartWith({}); }
  void StartWith(FakeScript script) {
    world.Start(std::move(script));
    ASSERT_NO_FATAL_FAILURE();
    server = std::make_unique<ServerService>(world.emitter, *world.account, FastOptions());
  }
  void TearDown() override { server.reset(); }

  std::vector<Json> Connections() const { return world.events.Named(kConnectionEvent); }
  std::string TicketOf(std::size_t index) const {
    auto conn = world.game->WaitForConnection(index);
    if (!conn) return {};
    conn->WaitFor([](const FakeRecord& r) { return r.preamble.has_value(); });
    auto rec = conn->Snapshot();
    return rec.preamble ? rec.preamble->ticket : std::string();
  }
};

Json ConnectedJson(const ServerInfo& s, std::string_view message = {}) {
  Json j = ConnectionEvent{.connected = true, .server = s, .message = std::string(message)}.ToJson();
  return j;
}

TEST_F(ServerServiceTest, ConnectSendsOneEventAndKeepsTheServer) {
  ASSERT_TRUE(server->Connect(world.Server()));
  EXPECT_TRUE(server->IsConnected());
  EXPECT_EQ(server->Selected(), world.Server());
  auto events = Connections();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::parse(R"({"connected":true,"server":{"serverId":"local","displayName":"Local test server",
      "host":"127.0.0.1","port":)" +
                                   std::to_string(world.game->Port()) +
                                   R"(,"description":"The fake game server on this machine"}})"));
  EXPECT_EQ(world.Tickets(), 1u);
  EXPECT_TRUE(TicketOf(0).starts_with("gt-"));
  // The link is up past the supervisor's look: nothing more happens.
  std::this_thread::sleep_for(2 * kInterval);
  EXPECT_EQ(Connections().size(), 1u);
  EXPECT_EQ(world.game->ConnectionCount(), 1u);
}

TEST_F(ServerServiceTest, BannerInPlaceOfTheAnswerFailsTheConnect) {
  FakeScript banner;
  banner.answer_script = AnswerScript::BannerFirst;
  world.game->SetScript(banner);
  auto st = server->Connect(world.Server());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kControlBanner);
  EXPECT_FALSE(server->IsConnected());
  EXPECT_FALSE(server->Selected());
  auto banners = world.events.Named(kBannerEvent);
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0]["text"], "maintenance at noon");
  EXPECT_TRUE(Connections().empty());
}

TEST_F(ServerServiceTest, TicketFailureIsReturnedAndNothingDialled) {
  fake::ScriptedAnswer closed;
  closed.status = 403;
  closed.body = R"({"code":"server_closed","message":"the server is closed"})";
  world.accounts->Script(api::kGameTicketPath, closed);
  auto st = server->Connect(world.Server());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "server_closed");
  EXPECT_EQ(world.game->ConnectionCount(), 0u);
  EXPECT_TRUE(Connections().empty());
}

TEST_F(ServerServiceTest, ServerWithoutAUsablePortIsRefusedBeforeAnyTicket) {
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{1} << 40}) {
    ServerInfo s = world.Server();
    s.port = port;
    auto st = server->Connect(s);
    ASSERT_FALSE(st) << port;
    EXPECT_EQ(st.error().code, kServerBadPort) << port;
  }
  EXPECT_EQ(world.Tickets(), 0u);
  EXPECT_TRUE(Connections().empty());
}

TEST_F(ServerServiceTest, SecondConnectWhileOneRunsIsBusy) {
  FakeScript silent;
  silent.answer_script = AnswerScript::Silence;
  world.game->QueueScript(silent);  // the first Connect waits for its answer
  auto first = std::async(std::launch::async, [&] { return server->Connect(world.Server()); });
  ASSERT_TRUE(world.game->WaitForConnection(0));
  auto second = server->Connect(world.Server());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kServerConnectBusy);
  EXPECT_EQ(second.error().message.size(), 32u);
  auto st = first.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, codes::kTimeout);
  // Busy is over once the first returned.
  ASSERT_TRUE(server->Connect(world.Server()));
}

TEST_F(ServerServiceTest, LinkLostEarlyIsRedialledWithAFreshTicketEachTime) {
  ASSERT_TRUE(server->Connect(world.Server()));
  FakeScript wrong;
  wrong.answer_script = AnswerScript::WrongKind;
  world.game->QueueScript(wrong);  // the first re-dial gets no answer it can open with, the next is admitted
  world.game->WaitForConnection(0)->Close();

  ASSERT_TRUE(world.events.WaitFor(kConnectionEvent, 2));
  auto lost = Connections()[1];
  EXPECT_EQ(lost,
            (ConnectionEvent{.connected = false, .server = world.Server(), .message = std::string(kLinkLostMessage)}
                 .ToJson()));
  EXPECT_FALSE(server->IsConnected());
  EXPECT_EQ(server->Selected(), world.Server());

  ASSERT_TRUE(world.events.WaitFor(kConnectionEvent, 3));
  EXPECT_EQ(Connections()[2], ConnectedJson(world.Server(), kReconnectedMessage));
  EXPECT_TRUE(server->IsConnected());
  EXPECT_EQ(world.game->ConnectionCount(), 3u);
  EXPECT_EQ(world.Tickets(), 3u);
  std::set<std::string> tickets{TicketOf(0), TicketOf(1), TicketOf(2)};
  EXPECT_EQ(tickets.size(), 3u);
  // The requests work over the new link.
  EXPECT_TRUE(server->RequestStations());
  EXPECT_TRUE(world.events.WaitFor(kStationsEvent, 1));
}

TEST_F(ServerServiceTest, LinkLostAfterTheSupervisorsLookStaysLost) {
  ASSERT_TRUE(server->Connect(world.Server()));
  ASSERT_TRUE(server->RequestStations());
  ASSERT_TRUE(world.events.WaitFor(kStationsEvent, 1));
  ASSERT_TRUE(server->StartMonitor("station-a"));
  std::this_thread::sleep_for(2 * kInterval);
  world.game->WaitForConnection(0)->Close();
  ASSERT_TRUE(world.events.WaitFor(kConnectionEvent, 2));
  std::this_thread::sleep_for(3 * kInterval);
  EXPECT_EQ(world.game->ConnectionCount(), 1u);
  EXPECT_EQ(Connections().size(), 2u);
  EXPECT_FALSE(server->IsConnected());
  EXPECT_EQ(server->Selected(), world.Server());
  // What the link brought survives its loss, until Disconnect.
  EXPECT_EQ(server->Stations().size(), 2u);
  EXPECT_EQ(server->MonitorUUID(), "station-a");
  auto st = server->RequestHealth();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kServerNotConnected);
  server->Disconnect();
  EXPECT_TRUE(server->Stations().empty());
  EXPECT_EQ(server->MonitorUUID(), "");
  EXPECT_FALSE(server->Selected());
}

TEST_F(ServerServiceTest, DisconnectWhileTheSupervisorWaitsEndsIt) {
  ASSERT_TRUE(server->Connect(world.Server()));
  world.game->WaitForConnection(0)->Close();
  ASSERT_TRUE(world.events.WaitFor(kConnectionEvent, 2));
  server->Disconnect();
  std::this_thread::sleep_for(3 * kInterval);
  EXPECT_EQ(world.game->ConnectionCount(), 1u);
  EXPECT_EQ(world.Tickets(), 1u);
  auto events = Connections();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], Json::parse(R"({"connected":false,"message":"Disconnected from the game server"})"));
}

TEST_F(ServerServiceTest, DisconnectDuringConnectWins) {
  // The ticket answer is slow, so Disconnect lands between ticket and link.
  fake::ScriptedAnswer slow;
  slow.body = EncodeJsonText(GameTicketResponse{"gt-slow", {}});
  slow.delay = 500ms;
  world.accounts->Script(api::kGameTicketPath, slow);
  auto connect = std::async(std::launch::async, [&] { return server->Connect(world.Server()); });
  ASSERT_TRUE(Eventually([&] { return world.Tickets() == 1; }));
  server->Disconnect();
  auto st = connect.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, codes::kCancelled);
  EXPECT_FALSE(server->IsConnected());
  EXPECT_FALSE(server->Selected());
  auto events = Connections();
  ASSERT_EQ(events.size(), 1u);  // the disconnect's only
  EXPECT_EQ(events[0]["connected"], false);
  // The link it made was closed.
  auto conn = world.game->WaitForConnection(0);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
  std::this_thread::sleep_for(2 * kInterval);
  EXPECT_EQ(world.game->ConnectionCount(), 1u);
}

TEST_F(ServerServiceTest, ConnectWhileConnectedReplacesTheLinkQuietly) {
  ASSERT_TRUE(server->Connect(world.Server()));
  ASSERT_TRUE(server->Connect(world.Server()));
  auto first = world.game->WaitForConnection(0);
  EXPECT_TRUE(first->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
  std::this_thread::sleep_for(2 * kInterval);
  auto events = Connections();
  ASSERT_EQ(events.size(), 2u);  // one per Connect, no loss reported
  EXPECT_EQ(events[1], ConnectedJson(world.Server()));
  EXPECT_TRUE(server->IsConnected());
  EXPECT_EQ(world.game->ConnectionCount(), 2u);
}

TEST_F(ServerServiceTest, DisconnectWithNothingConnectedStillTells) {
  server->Disconnect();
  auto events = Connections();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::parse(R"({"connected":false,"message":"Disconnected from the game server"})"));
  EXPECT_FALSE(events[0].contains("server"));
}

TEST_F(ServerServiceTest, DisconnectClosesWithoutALossEvent) {
  ASSERT_TRUE(server->Connect(world.Server()));
  server->Disconnect();
  auto conn = world.game->WaitForConnection(0);
  EXPECT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.peer_ended || r.ended_by.has_value(); }));
  std::this_thread::sleep_for(2 * kInterval);
  auto events = Connections();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["connected"], false);
  EXPECT_EQ(events[1]["message"], kDisconnectedMessage);
}

// The nine requests, what each puts on the wire and the event its answer
// becomes.
struct RequestCase {
  std::string name;
  std::function<Status(ServerService&)> call;
  std::function<bool(const WireMessage&)> sent;
  std::string_view answer_event;
};

CoverageRequest SampleCoverage() {
  return CoverageRequest{.RequestID = 1735689600000,
                         .Location = {.LatDeg = 51.5, .LonDeg = -0.12, .AltMeters = 20},
                         .Antenna = {.Type = "DIPOLE",
                                     .HeightMeters = 10,
                                     .AzimuthDeg = 90,
                                     .FeedlineLossDb = 1,
                                     .WireLengthMeters = 20,
                                     .NecDeck = ""},
                         .Modulation = "USB",
                         .FrequencyHz = 7.1e6f,
                         .PowerWatts = 100,
                         .BandwidthHz = 2700,
                         .Width = 24,
                         .Height = 12};
}

std::vector<RequestCase> Requests() {
  return {
      {"RequestStations", [](ServerService& s) { return s.RequestStations(); },
       [](const WireMessage& m) { return m.Is<StationListRequestMsg>(); }, kStationsEvent},
      {"RequestHealth", [](ServerService& s) { return s.RequestHealth(); },
       [](const WireMessage& m) { return m.Is<HealthRequestMsg>(); }, kHealthEvent},
      {"RequestCoverage", [](ServerService& s) { return s.RequestCoverage(SampleCoverage()); },
       [](const WireMessage& m) {
         const auto* c = m.As<CoverageMapRequestMsg>();
         return c && c->requestId == 1735689600000 && c->location.LatDeg == 51.5 &&
                c->antenna.Type == AntennaType::DIPOLE && c->mode == EmissionMode::USB && c->frequencyHz == 7.1e6f &&
                c->valueB == 100 && c->valueC == 2700 && c->width == 24 && c->height == 12;
       },
       kCoverageEvent},
      {"StartMonitor", [](ServerService& s) { return s.StartMonitor("station-a"); },
       [](const WireMessage& m) {
         const auto* a = m.As<MonitorStartMsg>();
         return a && a->stationUuid == "station-a";
       },
       kMonitorEvent},
      {"StopMonitor", [](ServerService& s) { return s.StopMonitor("station-b"); },
       [](const WireMessage& m) {
         const auto* a = m.As<MonitorStopMsg>();
         return a && a->stationUuid == "station-b";
       },
       kMonitorEndEvent},
      {"CatalogList", [](ServerService& s) { return s.CatalogList(); },
       [](const WireMessage& m) { return m.Is<CatalogListRequestMsg>(); }, kCatalogEvent},
      {"CatalogFetch", [](ServerService& s) { return s.CatalogFetch(12); },
       [](const WireMessage& m) {
         const auto* f = m.As<CatalogFetchMsg>();
         return f && f->entryId == 12;
       },
       kCatalogEntryEvent},
      {"CatalogUpload",
       [](ServerService& s) {
         return s.CatalogUpload("extension", "Beacon", "a beacon", {"cw", "beacon"},
                                {PackageFile{"init.lua", "-- beacon"}});
       },
       [](const WireMessage& m) {
         const auto* u = m.As<CatalogUploadMsg>();
         return u && u->kind == "extension" && u->name == "Beacon" && u->description == "a beacon" &&
                u->categories.size() == 2 && u->files.size() == 1 && u->files[0].Path == "init.lua";
       },
       kCatalogDoneEvent},
      {"CatalogDelete", [](ServerService& s) { return s.CatalogDelete(77); },
       [](const WireMessage& m) {
         const auto* d = m.As<CatalogDeleteMsg>();
         return d && d->entryId == 77;
       },
       kCatalogDoneEvent},
  };
}

TEST_F(ServerServiceTest, RequestsWhileDisconnectedSendNothing) {
  for (const auto& c : Requests()) {
    auto st = c.call(*server);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code, kServerNotConnected) << c.name;
  }
  EXPECT_EQ(world.game->ConnectionCount(), 0u);
  EXPECT_TRUE(world.events.All().empty());
}

TEST_F(ServerServiceTest, EachRequestSendsItsMessageAndItsAnswerBecomesAnEvent) {
  ASSERT_TRUE(server->Connect(world.Server()));
  auto conn = world.game->WaitForConnection(0);
  std::size_t sent = 0;
  for (const auto& c : Requests()) {
    SCOPED_TRACE(c.name);
    std::size_t before = world.events.Named(c.answer_event).size();
    ASSERT_TRUE(c.call(*server));
    ++sent;
    ASSERT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.messages.size() >= sent; }));
    EXPECT_TRUE(c.sent(conn->Snapshot().messages.back()));
    EXPECT_TRUE(world.events.WaitFor(c.answer_event, before + 1));
  }
}

TEST_F(ServerServiceTest, MonitorStartAndStopFollowTheTap) {
  ASSERT_TRUE(server->Connect(world.Server()));
  ASSERT_TRUE(server->StartMonitor("station-a"));
  ASSERT_TRUE(server->StartMonitor("station-b"));
  EXPECT_EQ(server->MonitorUUID(), "station-b");
  // Stopping another station sends its stop and keeps the tap; its end
  // message (the fake answers every stop with one) keeps it too.
  ASSERT_TRUE(server->StopMonitor("station-a"));
  ASSERT_TRUE(world.events.WaitFor(kMonitorEndEvent, 1));
  EXPECT_EQ(server->MonitorUUID(), "station-b");
  auto conn = world.game->WaitForConnection(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.messages.size() >= 3; }));
  auto messages = conn->Snapshot().messages;
  EXPECT_TRUE(messages[0].Is<MonitorStartMsg>());
  EXPECT_TRUE(messages[1].Is<MonitorStartMsg>());
  EXPECT_TRUE(messages[2].Is<MonitorStopMsg>());
  ASSERT_TRUE(server->StopMonitor("station-b"));
  EXPECT_EQ(server->MonitorUUID(), "");
  // Blocks arrive as events with the samples as one float list.
  ASSERT_TRUE(world.events.WaitFor(kMonitorEvent, 1));
  auto block = world.events.Named(kMonitorEvent)[0];
  EXPECT_TRUE(block["Station"].is_string());
  EXPECT_TRUE(block["SampleRate"].is_number_integer());
  EXPECT_TRUE(IsFloatList(block["IQ"]));
}

TEST_F(ServerServiceTest, PushedMessagesBecomeEventsOnTheReaderThread) {
  ASSERT_TRUE(server->Connect(world.Server()));
  ASSERT_TRUE(server->StartMonitor("station-a"));
  auto conn = world.game->WaitForConnection(0);
  // An end for another station is passed on and keeps the tap.
  ASSERT_TRUE(conn->Send(WireMessage(MonitorEndMsg{"station-b", "gone"})));
  ASSERT_TRUE(world.events.WaitFor(kMonitorEndEvent, 1));
  EXPECT_EQ(server->MonitorUUID(), "station-a");
  ASSERT_TRUE(conn->Send(WireMessage(MonitorEndMsg{"station-a", "off air"})));
  ASSERT_TRUE(world.events.WaitFor(kMonitorEndEvent, 2));
  EXPECT_EQ(server->MonitorUUID(), "");
  EXPECT_EQ(world.events.Named(kMonitorEndEvent)[1], Json::parse(R"({"stationUuid":"station-a","reason":"off air"})"));
  // A notice while connected.
  ASSERT_TRUE(conn->Send(WireMessage(BannerMsg{2, "restart soon", 0})));
  ASSERT_TRUE(world.events.WaitFor(kBannerEvent, 1));
  EXPECT_EQ(world.events.Named(kBannerEvent)[0]["permanent"], true);
  EXPECT_TRUE(server->IsConnected());
}

TEST_F(ServerServiceTest, FailedStartMonitorKeepsTheTap) {
  ASSERT_TRUE(server->Connect(world.Server()));
  ASSERT_TRUE(server->StartMonitor("station-a"));
  server->Disconnect();
  EXPECT_FALSE(server->StartMonitor("station-b"));
  EXPECT_EQ(server->MonitorUUID(), "");  // Disconnect cleared it; the failed start set nothing
}

TEST_F(ServerServiceTest, UploadOverTheTagLimitIsRefusedBeforeSending) {
  ASSERT_TRUE(server->Connect(world.Server()));
  std::vector<std::string> tags;
  for (int i = 0; i < 13; ++i) tags.push_back("tag" + std::to_string(i));
  auto st = server->CatalogUpload("extension", "Beacon", "", tags, {PackageFile{"init.lua", "--"}});
  ASSERT_FALSE(st);
  // An empty file list is sent as it is; it shows the refused one was not.
  ASSERT_TRUE(server->CatalogUpload("extension", "Beacon", "", {}, {}));
  auto conn = world.game->WaitForConnection(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.messages.empty(); }));
  auto messages = conn->Snapshot().messages;
  ASSERT_EQ(messages.size(), 1u);
  const auto* upload = messages[0].As<CatalogUploadMsg>();
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(upload->files.empty());
  EXPECT_TRUE(upload->categories.empty());
}

}  // namespace
}  // namespace tarvo::services_test
