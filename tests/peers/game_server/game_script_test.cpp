// The fake game server's script: what a test writes is what the fake
// answers, and a mistake in a script is named instead of ignored.
#include "peers/game_server/game_script.h"

#include <gtest/gtest.h>

#include "protocol/control_requests.h"

namespace tarvo::fake {
namespace {

TEST(GameScript, ReadsWhatTheFakeAnswers) {
  auto s = ReadGameScript(Json::parse(R"({
    "answer": "refuse", "refuseStatus": 5, "message": "full",
    "session": {"queue": [[2, 3], [1, 3]], "end": "reject", "rejectReason": "taken",
                "telemetryPeriodMs": 250, "telemetry": {"ForwardPowerWatts": 42.5, "VSWR": 1.5, "CounterB": 7}},
    "stations": [{"StationUUID": "u1", "Callsign": "K1ABC", "FrequencyHz": 7.2e6, "Modulation": "AM_DSB_FC",
                  "LatDeg": 1.5, "LonDeg": -2}],
    "listSessions": false,
    "catalog": [{"ID": 9, "Kind": "extension", "Name": "Tone", "Types": ["AUDIO_ADDON"], "Categories": ["a"]}],
    "entries": [{"EntryID": 9, "Name": "Tone", "Kind": "extension", "Files": [{"Path": "init.lua", "Content": "x"}]}],
    "banners": [{"level": 2, "text": "noon", "expiresAt": 5}]})"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->connection.answer_script, AnswerScript::Refuse);
  EXPECT_EQ(s->connection.refuse_status, 5);
  EXPECT_EQ(s->connection.answer.message, "full");
  const SessionScript& session = s->connection.session;
  ASSERT_EQ(session.queue.size(), 2u);
  EXPECT_EQ(session.queue[0].ahead, 2);
  EXPECT_EQ(session.end, AdmissionEnd::Reject);
  EXPECT_EQ(session.reject_reason, "taken");
  EXPECT_EQ(session.telemetry_period, std::chrono::milliseconds(250));
  EXPECT_EQ(session.telemetry.ForwardPowerWatts, 42.5f);
  EXPECT_EQ(session.telemetry.CounterB, 7);
  ASSERT_EQ(s->world.banners.size(), 1u);
  EXPECT_EQ(s->world.banners[0].text, "noon");

  // The control connection answers from the world, sessions left out here.
  StationInfo session_station{"session-1", "N0CALL", true, 14e6f, "USB", 5, 0, 0, "", 0};
  auto list = WorldAnswers(s->world, {session_station}, WireMessage(StationListRequestMsg{}));
  ASSERT_EQ(list.size(), 1u);
  const auto* stations = list[0].As<StationListMsg>();
  ASSERT_NE(stations, nullptr);
  ASSERT_EQ(stations->stations.size(), 1u);
  EXPECT_EQ(stations->stations[0].Callsign, "K1ABC");
  EXPECT_EQ(stations->stations[0].LonDeg, -2);

  auto fetched = WorldAnswers(s->world, {}, WireMessage(CatalogFetchMsg{9}));
  ASSERT_EQ(fetched.size(), 1u);
  ASSERT_NE(fetched[0].As<CatalogEntryMsg>(), nullptr);
  EXPECT_EQ(fetched[0].As<CatalogEntryMsg>()->Files.at(0).Path, "init.lua");
  auto catalog = WorldAnswers(s->world, {}, WireMessage(CatalogListRequestMsg{}));
  ASSERT_NE(catalog.at(0).As<CatalogListMsg>(), nullptr);
  EXPECT_EQ(catalog[0].As<CatalogListMsg>()->listings.at(0).Name, "Tone");
}

TEST(GameScript, AdmittedSessionsFollowTheScriptedStations) {
  auto s = ReadGameScript(Json::object());
  ASSERT_TRUE(s);
  auto config = ValidateTransmitterConfig({.name = "W1AW",
                                           .location = {40.5, -74.25, 0},
                                           .antenna = {},
                                           .mode = EmissionMode::USB,
                                           .frequency_hz = 7.05e6f,
                                           .power_watts = 0,
                                           .source = SourceKind::AUDIO_STREAM,
                                           .sample_rate = 48'000,
                                           .gain = 1,
                                           .bandwidth_hz = 2700,
                                           .low_cut_hz = 0,
                                           .tone_hz = 0,
                                           .fraction = 0,
                                           .knobs = DefaultKnobValues()});
  ASSERT_TRUE(config) << config.error().message;
  auto list = WorldAnswers(s->world, {StationOfSession(*config, "session-3")}, WireMessage(StationListRequestMsg{}));
  const auto* stations = list.at(0).As<StationListMsg>();
  ASSERT_NE(stations, nullptr);
  ASSERT_EQ(stations->stations.size(), 1u);
  EXPECT_EQ(stations->stations[0].StationUUID, "session-3");
  EXPECT_EQ(stations->stations[0].Callsign, "W1AW");
  EXPECT_TRUE(stations->stations[0].Transmitter);
  EXPECT_EQ(stations->stations[0].LatDeg, 40.5);
}

TEST(GameScript, AMistakeIsNamed) {
  struct Case {
    const char* script;
    const char* names;
  } cases[] = {
      {R"({"answer": "maybe"})", "answer"},
      {R"({"refuseStatus": 0})", "refuseStatus"},
      {R"({"stations": {}})", "stations"},
      {R"({"stations": [{"Callsign": 5}]})", "Callsign"},
      {R"({"session": {"queue": [[1]]}})", "queue"},
      {R"({"session": {"end": "later"}})", "end"},
      {R"({"session": {"telemetry": {"VSWR": "high"}}})", "VSWR"},
      {R"({"coverage": {"Width": 4, "Height": 2, "ReceivedPowerDbm": [1]}})", "ReceivedPowerDbm"},
      {R"({"banners": [{"level": 300}]})", "level"},
      {R"({"catalog": [{"Name": " "}]})", "catalog"},
  };
  for (const auto& c : cases) {
    auto s = ReadGameScript(Json::parse(c.script));
    ASSERT_FALSE(s) << c.script;
    EXPECT_NE(s.error().message.find(c.names), std::string::npos) << c.script << ": " << s.error().message;
  }
}

}  // namespace
}  // namespace tarvo::fake
