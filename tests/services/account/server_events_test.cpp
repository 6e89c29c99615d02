// The payload of every server event, as the interface receives it:
// callbacks called directly, each event compared with JSON written out by
// hand from the keys the interface reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/record_codec.h"
#include "services/account/server_events.h"
#include "services/account/server_service.h"
#include "services/services_fixture.h"

namespace tarvo::services_test {
namespace {

struct NoTickets final : SessionAccountPort {
  Result<std::string> GameTicket(std::string, std::string) override {
    return Fail(codes::kUnavailable, "no tickets here");
  }
};

struct ServerEventsTest : ::testing::Test {
  EventEmitter emitter;
  EventRecorder events{emitter};
  NoTickets tickets;
  ServerService server{emitter, tickets};

  Json Only(std::string_view name) const {
    auto all = events.All();
    EXPECT_EQ(all.size(), 1u);
    if (all.size() != 1) return nullptr;
    EXPECT_EQ(all[0].name, name);
    return all[0].data;
  }
};

TEST_F(ServerEventsTest, BannerNotices) {
  struct Case {
    uint8_t level;
    int64_t expiry;
    bool info, permanent;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, true, true}, {3, 1735689600000, false, false}, {0, -5, true, true}, {255, 1, false, false}}) {
    events.Clear();
    server.OnBanner(c.level, "be nice", c.expiry);
    Json want = {
        {"level", c.level}, {"text", "be nice"}, {"expiresAt", c.expiry}, {"info", c.info}, {"permanent", c.permanent}};
    EXPECT_EQ(Only(kBannerEvent), want) << int(c.level) << " " << c.expiry;
  }
}

StationInfo Station(std::string uuid, std::string call) {
  StationInfo s;
  s.StationUUID = std::move(uuid);
  s.Callsign = std::move(call);
  s.Transmitter = true;
  s.FrequencyHz = 7.1e6f;
  s.Modulation = "USB";
  s.PowerWatts = 2.8f;
  s.LatDeg = 52.3676;
  s.LonDeg = 4.9041;
  s.ExtraText = "note";
  s.ExtraValue = 0.5f;
  return s;
}

TEST_F(ServerEventsTest, StationsAreEmittedAndKeptAsACopy) {
  std::vector<StationInfo> list{Station("u-1", "QQ0QQ")};
  server.OnStations(list);
  EXPECT_EQ(Only(kStationsEvent), Json::parse(R"([{"StationUUID":"u-1","Callsign":"QQ0QQ","Transmitter":true,
      "FrequencyHz":7100000,"Modulation":"USB","PowerWatts":2.8,"LatDeg":52.3676,"LonDeg":4.9041,
      "Note":"note","Extra":0.5}])"));
  list[0].Callsign = "CHANGED";
  ASSERT_EQ(server.Stations().size(), 1u);
  EXPECT_EQ(server.Stations()[0].Callsign, "QQ0QQ");

  events.Clear();
  server.OnStations({});
  EXPECT_EQ(Only(kStationsEvent), Json::array());
  EXPECT_TRUE(server.Stations().empty());
}

TEST_F(ServerEventsTest, CatalogResultsDifferOnlyInKind) {
  server.OnCatalogUploadResult(true, "stored", 42);
  server.OnCatalogDeleteResult(true, "stored", 42);
  auto done = events.Named(kCatalogDoneEvent);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], Json::parse(R"({"kind":"upload","ok":true,"message":"stored","entryId":42})"));
  EXPECT_EQ(done[1], Json::parse(R"({"kind":"delete","ok":true,"message":"stored","entryId":42})"));
}

TEST_F(ServerEventsTest, CatalogEntryNotFoundIsEmittedAsReceived) {
  CatalogEntryMsg e;
  e.EntryID = 9;
  e.found = false;
  e.Name = "Beacon";
  e.Kind = "extension";
  e.Revision = 3;
  e.Files = {PackageFile{"init.lua", "-- hi"}};
  server.OnCatalogEntry(e);
  EXPECT_EQ(Only(kCatalogEntryEvent), Json::parse(R"({"EntryID":9,"Found":false,"Kind":"extension","Name":"Beacon",
      "Revision":3,"Files":[{"Path":"init.lua","Content":"-- hi"}]})"));
}

TEST_F(ServerEventsTest, CoverageMap) {
  CoverageMsg c;
  c.RequestID = 1735689600000;
  c.Available = true;
  c.Note = "ok";
  c.Stamp = 17;
  c.Width = 2;
  c.Height = 1;
  c.ReceivedPowerDbm = {-120.5f, -60};
  server.OnCoverageMap(c);
  Json got = Only(kCoverageEvent);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(FloatListValues(got["ReceivedPowerDbm"]), (std::vector<float>{-120.5f, -60}));
  got.erase("ReceivedPowerDbm");
  EXPECT_EQ(got, Json::parse(R"({"Serial":1735689600000,"Available":true,"Message":"ok","GeneratedAt":17,
      "Width":2,"Height":1})"));
}

TEST_F(ServerEventsTest, MonitorBlockAndEnd) {
  server.OnMonitorBlock("u-1", 48000, {0.25f, -1e-05f});
  server.OnMonitorEnd("u-1", "stopped");
  auto all = events.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, kMonitorEvent);
  EXPECT_EQ(all[0].data["Station"], "u-1");
  EXPECT_EQ(all[0].data["SampleRate"], 48000);
  EXPECT_EQ(FloatListValues(all[0].data["IQ"]), (std::vector<float>{0.25f, -1e-05f}));
  EXPECT_EQ(all[1].name, kMonitorEndEvent);
  EXPECT_EQ(all[1].data, Json::parse(R"({"stationUuid":"u-1","reason":"stopped"})"));
}

TEST_F(ServerEventsTest, HealthReportCarriesTheKeysTheInterfaceReads) {
  HealthReportMsg h;
  h.Status = "OK";
  h.UptimeMillis = 3'600'000;
  h.ConnectedClients = 4;
  h.ProcessCpuLoad = 0.25f;
  h.SystemCpuLoad = 0.5f;
  h.HeapUsedBytes = 1 << 20;
  h.HeapMaxBytes = 1 << 30;
  h.ConnectedStations = 3;
  h.ActiveTransmitters = 2;
  h.ReceiverGroups = 1;
  h.SimulationTimeEpochMillis = 1735689600000;
  TransmitterHealthRow t;
  t.Callsign = "QQ0QQ";
  t.FrequencyHz = 7.1e6f;
  t.Modulation = "USB";
  t.BufferRetainedSamples = 100;
  t.BufferCapacitySamples = 200;
  t.LastProgressAgeNanos = 5;
  h.Transmitters = {t};
  ReceiverHealthRow r;
  r.Callsign = "RX1";
  r.CenterFrequencyHz = 14.2e6f;
  r.QueuedFrames = 7;
  r.QueueCapacity = 8;
  r.FramesDropped = 9;
  h.Receivers = {r};
  server.OnServerHealth(h);
  Json got = Only(kHealthEvent);
  Json want = Json::parse(R"({"Status":"OK","UptimeMillis":3600000,"ConnectedClients":4,"ProcessCpuLoad":0.25,
      "SystemCpuLoad":0.5,"HeapUsedBytes":1048576,"HeapMaxBytes":1073741824,"ConnectedStations":3,
      "ActiveTransmitters":2,"ReceiverGroups":1,"SimulationTimeEpochMillis":1735689600000})");
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got[key], value) << key;
  EXPECT_EQ(got.size(), 39u);  // 37 scalars and the two row lists
  Json tx = Json::parse(R"({"Callsign":"QQ0QQ","FrequencyHz":7100000,"Modulation":"USB",
      "BufferRetainedSamples":100,"BufferCapacitySamples":200,"LastProgressAgeNanos":5})");
  ASSERT_EQ(got["Transmitters"].size(), 1u);
  EXPECT_EQ(got["Transmitters"][0].size(), 21u);
  for (const auto& [key, value] : tx.items()) EXPECT_EQ(got["Transmitters"][0][key], value) << key;
  Json rx = Json::parse(R"({"Callsign":"RX1","CenterFrequencyHz":14200000,"QueuedFrames":7,"QueueCapacity":8,
      "FramesDropped":9})");
  ASSERT_EQ(got["Receivers"].size(), 1u);
  EXPECT_EQ(got["Receivers"][0].size(), 26u);
  for (const auto& [key, value] : rx.items()) EXPECT_EQ(got["Receivers"][0][key], value) << key;
}

TEST_F(ServerEventsTest, CatalogListingCarriesTheKeysTheInterfaceReads) {
  CatalogListing l;
  l.ID = 5;
  l.Kind = "preset";
  l.Name = "Night";
  l.Description = "dark";
  l.Author = "qq";
  l.FileCount = 2;
  l.SizeBytes = 300;
  l.NumberA = 1;
  l.UploadedAtEpochMillis = 1735689600000;
  server.OnCatalogList({l});
  Json got = Only(kCatalogEvent);
  ASSERT_EQ(got.size(), 1u);
  Json want = Json::parse(R"({"ID":5,"Kind":"preset","Name":"Night","Description":"dark","Author":"qq",
      "FileCount":2,"SizeBytes":300,"UploadedAtEpochMillis":1735689600000})");
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got[0][key], value) << key;
  EXPECT_EQ(got[0].size(), 14u);
}

// The field lists give the record order the interface's peers expect.
TEST(ServerEventRecords, GoOutInFieldOrder) {
  EXPECT_EQ(EncodeJsonText(std::vector<StationInfo>{Station("u-1", "QQ0QQ")}),
            R"([{"StationUUID":"u-1","Callsign":"QQ0QQ","Transmitter":true,"FrequencyHz":7100000.0,)"
            R"("Modulation":"USB","PowerWatts":2.8,"LatDeg":52.3676,"LonDeg":4.9041,"Note":"note","Extra":0.5}])");
  EXPECT_EQ(EncodeJsonText(MakeBanNotice(0, "hi", 0)),
            R"({"level":0,"text":"hi","expiresAt":0,"info":true,"permanent":true})");
  CatalogEntryMsg e;
  e.EntryID = 1;
  e.Name = "n";
  e.Kind = "k";
  e.Files = {PackageFile{"a.lua", "x"}};
  EXPECT_EQ(
      EncodeJsonText(e),
      R"({"EntryID":1,"Found":false,"Kind":"k","Name":"n","Revision":0,"Files":[{"Path":"a.lua","Content":"x"}]})");
  CoverageMsg c;
  c.ReceivedPowerDbm = {-1.5f};
  EXPECT_EQ(
      EncodeJsonText(c),
      R"({"Serial":0,"Available":false,"Message":"","GeneratedAt":0,"Width":0,"Height":0,"ReceivedPowerDbm":[-1.5]})");
  EXPECT_EQ(EncodeJsonText(ServerInfo{.serverId = "a", .displayName = "A", .host = "h", .port = 7, .description = "d"}),
            R"({"serverId":"a","displayName":"A","host":"h","port":7,"description":"d"})");
}

TEST_F(ServerEventsTest, ConnectionEventLeavesOutWhatIsAbsent) {
  EXPECT_EQ(ConnectionEvent{}.ToJson(), Json::parse(R"({"connected":false})"));
  ServerInfo s{.serverId = "a", .displayName = "A", .host = "h", .port = 1, .description = ""};
  EXPECT_EQ((ConnectionEvent{.connected = true, .server = s, .message = "hi"}.ToJson()),
            Json::parse(R"({"connected":true,"server":{"serverId":"a","displayName":"A","host":"h","port":1,
                "description":""},"message":"hi"})"));
}

}  // namespace
}  // namespace tarvo::services_test
