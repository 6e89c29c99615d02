// Reading the fake game server's script, and answering from its world.
#include "peers/game_server/game_script.h"

#include <cmath>

#include <fmt/format.h>

#include "peers/json_lines.h"
#include "protocol/control_requests.h"

namespace tarvo::fake {
namespace {

// Reads each named member into its field; the first failure wins.
template <typename R, typename... F>
Status TakeAll(const Json& j, R& record, std::pair<const char*, F R::*>... fields) {
  Status st;
  ((st = st ? Take(j, fields.first, record.*(fields.second)) : st), ...);
  return st;
}

template <typename T, typename Read>
Result<std::vector<T>> ReadList(const Json& list, std::string_view what, Read read) {
  if (!list.is_array()) return Fail(codes::kInvalidArgument, fmt::format("{}: want a list", what));
  std::vector<T> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto item = read(list[i]);
    if (!item) return Fail(item.error().Wrap(fmt::format("{}[{}]", what, i)));
    out.push_back(std::move(*item));
  }
  return out;
}

Result<StationInfo> ReadStation(const Json& j) {
  StationInfo s;
  using S = StationInfo;
  if (auto st = TakeAll(j, s, std::pair{"StationUUID", &S::StationUUID}, std::pair{"Callsign", &S::Callsign},
                        std::pair{"Transmitter", &S::Transmitter}, std::pair{"FrequencyHz", &S::FrequencyHz},
                        std::pair{"Modulation", &S::Modulation}, std::pair{"PowerWatts", &S::PowerWatts},
                        std::pair{"LatDeg", &S::LatDeg}, std::pair{"LonDeg", &S::LonDeg},
                        std::pair{"ExtraText", &S::ExtraText}, std::pair{"ExtraValue", &S::ExtraValue});
      !st)
    return Fail(st.error());
  return s;
}

Result<CatalogListing> ReadListing(const Json& j) {
  int64_t id = 0, files = 0, bytes = 0, number = 1, uploaded = 0;
  std::string kind, name, description, author, a, b;
  std::vector<std::string> categories, type_names;
  Status st;
  for (auto [key, field] : {std::pair{"ID", &id}, std::pair{"FileCount", &files}, std::pair{"SizeBytes", &bytes},
                            std::pair{"NumberA", &number}, std::pair{"UploadedAtEpochMillis", &uploaded}})
    if (st) st = Take(j, key, *field);
  for (auto [key, field] : {std::pair{"Kind", &kind}, std::pair{"Name", &name}, std::pair{"Description", &description},
                            std::pair{"Author", &author}, std::pair{"TextA", &a}, std::pair{"TextB", &b}})
    if (st) st = Take(j, key, *field);
  if (st) st = Take(j, "Categories", categories);
  if (st) st = Take(j, "Types", type_names);
  if (!st) return Fail(st.error());
  std::vector<ExtensionKind> types;
  for (const auto& t : type_names) {
    auto k = ParseExtensionKind(t);
    if (!k) return Fail(k.error().Wrap("Types"));
    types.push_back(*k);
  }
  return ValidateCatalogListing(id, kind, name, description, author, files, bytes, std::move(types),
                                std::move(categories), a, b, {}, number, uploaded);
}

Result<CatalogEntryMsg> ReadEntry(const Json& j) {
  CatalogEntryMsg e;
  e.found = true;
  using E = CatalogEntryMsg;
  if (auto st = TakeAll(j, e, std::pair{"EntryID", &E::EntryID}, std::pair{"found", &E::found},
                        std::pair{"Name", &E::Name}, std::pair{"Kind", &E::Kind}, std::pair{"Revision", &E::Revision});
      !st)
    return Fail(st.error());
  if (j.contains("Files")) {
    auto files = ReadList<PackageFile>(j["Files"], "Files", [](const Json& f) -> Result<PackageFile> {
      PackageFile p;
      if (auto st = TakeAll(f, p, std::pair{"Path", &PackageFile::Path}, std::pair{"Content", &PackageFile::Content});
          !st)
        return Fail(st.error());
      return p;
    });
    if (!files) return Fail(files.error());
    e.Files = std::move(*files);
  }
  return e;
}

Result<std::pair<int64_t, int64_t>> ReadQueueStep(const Json& j) {
  std::vector<int64_t> pair;
  if (auto st = DecodeJsonInto(j, pair); !st || pair.size() != 2)
    return Fail(codes::kInvalidArgument, "want [ahead, total]");
  return std::pair{pair[0], pair[1]};
}

Status ReadSession(const Json& j, SessionScript& s) {
  if (j.contains("queue")) {
    auto steps = ReadList<std::pair<int64_t, int64_t>>(j["queue"], "queue", ReadQueueStep);
    if (!steps) return Fail(steps.error());
    s.queue.clear();
    for (auto [ahead, total] : *steps) {
      QueuePositionMsg q;
      q.ahead = ahead;
      q.total = total;
      s.queue.push_back(q);
    }
  }
  int64_t interval = s.queue_interval.count(), period = s.telemetry_period.count();
  std::string end;
  Status st = Take(j, "queueIntervalMs", interval);
  if (st) st = Take(j, "telemetryPeriodMs", period);
  if (st) st = Take(j, "end", end);
  if (st) st = Take(j, "rejectReason", s.reject_reason);
  if (st) st = Take(j, "answerLiveEdits", s.answer_live_edits);
  if (!st) return st;
  s.queue_interval = std::chrono::milliseconds(interval);
  s.telemetry_period = std::chrono::milliseconds(period);
  if (end == "accept")
    s.end = AdmissionEnd::Accept;
  else if (end == "reject")
    s.end = AdmissionEnd::Reject;
  else if (end == "silence")
    s.end = AdmissionEnd::Silence;
  else if (!end.empty())
    return Fail(codes::kInvalidArgument, fmt::format("end: \"{}\" is not accept, reject or silence", end));
  if (j.contains("telemetry")) {
    auto t = ReadTelemetry(j["telemetry"], s.telemetry);
    if (!t) return Fail(t.error().Wrap("telemetry"));
    s.telemetry = *t;
  }
  return {};
}

}  // namespace

Result<std::vector<StationInfo>> ReadStations(const Json& list) {
  return ReadList<StationInfo>(list, "stations", ReadStation);
}

Result<std::vector<CatalogListing>> ReadCatalog(const Json& list) {
  return ReadList<CatalogListing>(list, "catalog", ReadListing);
}

Result<SessionTelemetry> ReadTelemetry(const Json& j, SessionTelemetry t) {
  using T = SessionTelemetry;
  if (auto st = TakeAll(j, t, std::pair{"CounterA", &T::CounterA}, std::pair{"CounterB", &T::CounterB},
                        std::pair{"FlagA", &T::FlagA});
      !st)
    return Fail(st.error());
  if (auto st =
          TakeAll(j, t, std::pair{"ForwardPowerWatts", &T::ForwardPowerWatts},
                  std::pair{"ReflectedPowerWatts", &T::ReflectedPowerWatts}, std::pair{"VSWR", &T::VSWR},
                  std::pair{"AlcDb", &T::AlcDb}, std::pair{"FinalsTemperatureC", &T::FinalsTemperatureC},
                  std::pair{"BufferSeconds", &T::BufferSeconds}, std::pair{"ValueA", &T::ValueA},
                  std::pair{"ValueB", &T::ValueB}, std::pair{"ValueC", &T::ValueC}, std::pair{"ValueD", &T::ValueD},
                  std::pair{"ValueE", &T::ValueE}, std::pair{"ValueF", &T::ValueF}, std::pair{"ValueG", &T::ValueG},
                  std::pair{"ValueH", &T::ValueH}, std::pair{"ValueI", &T::ValueI}, std::pair{"ValueJ", &T::ValueJ});
      !st)
    return Fail(st.error());
  return t;
}

Result<BannerMsg> ReadBanner(const Json& j) {
  BannerMsg b;
  int64_t level = 0;
  Status st = Take(j, "level", level);
  if (st) st = Take(j, "text", b.text);
  if (st) st = Take(j, "expiresAt", b.expiresAt);
  if (!st) return Fail(st.error());
  if (level < 0 || level > 255) return Fail(codes::kInvalidArgument, "level: want 0..255");
  b.level = uint8_t(level);
  return b;
}

Result<CoverageMsg> ReadCoverage(const Json& j) {
  CoverageMsg c;
  c.Available = true;
  using C = CoverageMsg;
  if (auto st = TakeAll(j, c, std::pair{"Available", &C::Available}, std::pair{"Note", &C::Note},
                        std::pair{"Width", &C::Width}, std::pair{"Height", &C::Height},
                        std::pair{"ReceivedPowerDbm", &C::ReceivedPowerDbm});
      !st)
    return Fail(st.error());
  if (c.Available && std::size_t(c.Width * c.Height) != c.ReceivedPowerDbm.size())
    return Fail(codes::kInvalidArgument, "coverage: ReceivedPowerDbm must hold Width x Height values");
  return c;
}

Result<HealthReportMsg> ReadHealth(const Json& j) {
  HealthReportMsg h;
  using H = HealthReportMsg;
  if (auto st = TakeAll(j, h, std::pair{"Status", &H::Status}); !st) return Fail(st.error());
  if (auto st = TakeAll(
          j, h, std::pair{"UptimeMillis", &H::UptimeMillis}, std::pair{"ConnectedClients", &H::ConnectedClients},
          std::pair{"HeapUsedBytes", &H::HeapUsedBytes}, std::pair{"HeapMaxBytes", &H::HeapMaxBytes},
          std::pair{"ConnectedStations", &H::ConnectedStations},
          std::pair{"ActiveTransmitters", &H::ActiveTransmitters}, std::pair{"ReceiverGroups", &H::ReceiverGroups},
          std::pair{"SimulationTimeEpochMillis", &H::SimulationTimeEpochMillis});
      !st)
    return Fail(st.error());
  if (auto st =
          TakeAll(j, h, std::pair{"ProcessCpuLoad", &H::ProcessCpuLoad}, std::pair{"SystemCpuLoad", &H::SystemCpuLoad});
      !st)
    return Fail(st.error());
  if (j.contains("Transmitters")) {
    auto rows = ReadList<
        TransmitterHealthRow>(j["Transmitters"], "Transmitters", [](const Json& r) -> Result<TransmitterHealthRow> {
      TransmitterHealthRow t;
      using T = TransmitterHealthRow;
      if (auto st = TakeAll(r, t, std::pair{"Callsign", &T::Callsign}, std::pair{"Modulation", &T::Modulation}); !st)
        return Fail(st.error());
      if (auto st = Take(r, "FrequencyHz", t.FrequencyHz); !st) return Fail(st.error());
      return t;
    });
    if (!rows) return Fail(rows.error());
    h.Transmitters = std::move(*rows);
  }
  if (j.contains("Receivers")) {
    auto rows =
        ReadList<ReceiverHealthRow>(j["Receivers"], "Receivers", [](const Json& r) -> Result<ReceiverHealthRow> {
          ReceiverHealthRow rx;
          Status st = Take(r, "Callsign", rx.Callsign);
          if (st) st = Take(r, "CenterFrequencyHz", rx.CenterFrequencyHz);
          if (!st) return Fail(st.error());
          return rx;
        });
    if (!rows) return Fail(rows.error());
    h.Receivers = std::move(*rows);
  }
  return h;
}

Result<GameScript> ReadGameScript(const Json& j) {
  if (!j.is_object()) return Fail(codes::kInvalidArgument, "the script must be a JSON object");
  GameScript s;
  FakeScript& c = s.connection;
  c.session.telemetry_period = std::chrono::seconds(1);
  c.session.keep_frames = false;
  std::string answer;
  int64_t refuse = c.refuse_status;
  Status st = Take(j, "answer", answer);
  if (st) st = Take(j, "refuseStatus", refuse);
  if (st) st = Take(j, "message", c.answer.message);
  if (st) st = Take(j, "listSessions", s.world.list_sessions);
  if (st) st = Take(j, "monitorBurst", s.world.monitor_burst);
  if (st && j.contains("monitorRates")) st = DecodeJsonInto(j["monitorRates"], s.world.monitor_rates);
  if (!s.world.monitor_rates.empty()) c.monitor_spacing = std::chrono::milliseconds(50);
  if (!st) return Fail(st.error());
  if (answer == "admit" || answer.empty())
    c.answer_script = AnswerScript::Admit;
  else if (answer == "refuse")
    c.answer_script = AnswerScript::Refuse;
  else if (answer == "silence")
    c.answer_script = AnswerScript::Silence;
  else
    return Fail(codes::kInvalidArgument, fmt::format("answer: \"{}\" is not admit, refuse or silence", answer));
  if (refuse < 1 || refuse > 7) return Fail(codes::kInvalidArgument, "refuseStatus: want 1..7");
  c.refuse_status = uint8_t(refuse);
  if (j.contains("session")) {
    if (auto st2 = ReadSession(j["session"], c.session); !st2) return Fail(st2.error().Wrap("session"));
  }
  if (j.contains("stations")) {
    auto v = ReadStations(j["stations"]);
    if (!v) return Fail(v.error());
    s.world.stations = std::move(*v);
  }
  if (j.contains("coverage")) {
    auto v = ReadCoverage(j["coverage"]);
    if (!v) return Fail(v.error());
    s.world.coverage = std::move(*v);
  }
  if (j.contains("health")) {
    auto v = ReadHealth(j["health"]);
    if (!v) return Fail(v.error().Wrap("health"));
    s.world.health = std::move(*v);
  }
  if (j.contains("catalog")) {
    auto v = ReadCatalog(j["catalog"]);
    if (!v) return Fail(v.error());
    s.world.catalog = std::move(*v);
  }
  if (j.contains("entries")) {
    auto v = ReadList<CatalogEntryMsg>(j["entries"], "entries", ReadEntry);
    if (!v) return Fail(v.error());
    for (auto& e : *v) s.world.entries[e.EntryID] = std::move(e);
  }
  if (j.contains("banners")) {
    auto v = ReadList<BannerMsg>(j["banners"], "banners", ReadBanner);
    if (!v) return Fail(v.error());
    s.world.banners = std::move(*v);
  }
  return s;
}

StationInfo StationOfSession(const TransmitterConfig& config, std::string uuid) {
  StationInfo s;
  s.StationUUID = std::move(uuid);
  s.Callsign = config.Name;
  s.Transmitter = true;
  s.FrequencyHz = config.FrequencyHz;
  s.Modulation = config.Mode.Text();
  s.PowerWatts = config.PowerWatts;
  s.LatDeg = config.Location.LatDeg;
  s.LonDeg = config.Location.LonDeg;
  return s;
}

std::vector<WireMessage> WorldAnswers(const GameWorld& world, const std::vector<StationInfo>& sessions,
                                      const WireMessage& request) {
  if (request.Is<StationListRequestMsg>()) {
    StationListMsg list;
    list.stations = world.stations;
    if (world.list_sessions) list.stations.insert(list.stations.end(), sessions.begin(), sessions.end());
    std::vector<WireMessage> out;
    out.emplace_back(std::move(list));
    return out;
  }
  if (const auto* cov = request.As<CoverageMapRequestMsg>(); cov && world.coverage) {
    CoverageMsg m = *world.coverage;
    m.RequestID = cov->requestId;
    std::vector<WireMessage> out;
    out.emplace_back(std::move(m));
    return out;
  }
  if (request.Is<HealthRequestMsg>() && world.health) {
    std::vector<WireMessage> out;
    out.emplace_back(*world.health);
    return out;
  }
  if (request.Is<CatalogListRequestMsg>() && world.catalog) {
    std::vector<WireMessage> out;
    out.emplace_back(CatalogListMsg{*world.catalog});
    return out;
  }
  if (const auto* fetch = request.As<CatalogFetchMsg>()) {
    if (auto it = world.entries.find(fetch->entryId); it != world.entries.end()) {
      std::vector<WireMessage> out;
      out.emplace_back(it->second);
      return out;
    }
  }
  if (const auto* start = request.As<MonitorStartMsg>(); start && !world.monitor_rates.empty()) {
    // One block per rate: a 1 kHz tone in I, its negation in Q.
    std::vector<WireMessage> out;
    for (int64_t rate : world.monitor_rates) {
      MonitorFrameMsg f;
      f.StationUUID = start->stationUuid;
      f.SampleRate = rate;
      for (int k = 0; k < 1024; ++k) {
        const float v = 0.5f * float(std::sin(2 * 3.14159265358979 * 1000.0 * k / double(rate)));
        f.IQ.push_back(v);
        f.IQ.push_back(-v);
      }
      out.emplace_back(std::move(f));
    }
    return out;
  }
  return ControlAnswers(request, world.monitor_burst);
}

}  // namespace tarvo::fake
