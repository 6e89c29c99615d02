// The fake game server's script as a program reads it (--script FILE,
// JSON), and the world it keeps while it runs: the stations it lists,
// the answers of the control connection, banners for new control links.
//
//   {"answer": "admit" | "refuse" | "silence", "refuseStatus": 3, "message": "...",
//    "session": {"queue": [[ahead, total], ...], "queueIntervalMs": 0,
//                "end": "accept" | "reject" | "silence", "rejectReason": "...",
//                "telemetryPeriodMs": 1000, "telemetry": {"ForwardPowerWatts": 50, ...},
//                "answerLiveEdits": true},
//    "stations": [{"StationUUID": "...", "Callsign": "...", "Transmitter": true,
//                  "FrequencyHz": 7.1e6, "Modulation": "USB", "PowerWatts": 100,
//                  "LatDeg": 51.5, "LonDeg": -0.1}],
//    "listSessions": true,          // admitted sessions follow the stations above
//    "coverage": {"Available": true, "Width": 4, "Height": 2, "ReceivedPowerDbm": [...]},
//    "health": {"Status": "running", "UptimeMillis": 1, ..., "Transmitters": [...], "Receivers": [...]},
//    "catalog": [{"ID": 41, "Kind": "preset", "Name": "...", ...}],
//    "entries": [{"EntryID": 41, "Name": "...", "Kind": "preset", "Revision": 2,
//                 "Files": [{"Path": "...", "Content": "..."}]}],
//    "banners": [{"level": 2, "text": "...", "expiresAt": 1900000000000}],
//    "monitorBurst": 10,
//    "monitorRates": [48000, 96000]}  // a burst of one 1024-pair tone block per rate
//
// Record fields carry the protocol records' own names. Whatever the
// script leaves out keeps the canned default (ControlAnswers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "peers/game_server/fake_game_server.h"
#include "protocol/catalog_downlink.h"
#include "protocol/health_downlink.h"
#include "protocol/world_downlink.h"

namespace tarvo::fake {

struct GameWorld {
  std::vector<StationInfo> stations;
  bool list_sessions = true;
  std::optional<CoverageMsg> coverage;  // RequestID echoes the request's
  std::optional<HealthReportMsg> health;
  std::optional<std::vector<CatalogListing>> catalog;
  std::map<int64_t, CatalogEntryMsg> entries;  // fetch of any other id: canned
  std::vector<BannerMsg> banners;
  int monitor_burst = 10;
  std::vector<int64_t> monitor_rates;  // empty: the canned burst
};

struct GameScript {
  FakeScript connection;  // for every connection; `control` is left empty
  GameWorld world;
};

// Fails naming the first member that does not read.
Result<GameScript> ReadGameScript(const Json& script);

// Pieces also used by steering commands.
Result<std::vector<StationInfo>> ReadStations(const Json& list);
Result<SessionTelemetry> ReadTelemetry(const Json& j, SessionTelemetry base = {});
Result<BannerMsg> ReadBanner(const Json& j);
Result<std::vector<CatalogListing>> ReadCatalog(const Json& list);
Result<CoverageMsg> ReadCoverage(const Json& j);
Result<HealthReportMsg> ReadHealth(const Json& j);

// The station an admitted session shows as in the list: its announced
// name, frequency, mode, power and place; `uuid` names it.
StationInfo StationOfSession(const TransmitterConfig& config, std::string uuid);

// The control connection's answer to one request in `world`; `sessions`
// are the stations of the admitted sessions.
std::vector<WireMessage> WorldAnswers(const GameWorld& world, const std::vector<StationInfo>& sessions,
                                      const WireMessage& request);

}  // namespace tarvo::fake
