// tarvo-fake-game-server: the loopback fake game server as a program, for
// trying the station by hand and for tests that run it beside the real
// station.
//
//   tarvo-fake-game-server --port 7000 [--tls] [--script FILE]
//
// The script (game_script.h) sets how sessions are answered and what the
// control connection lists; without one, every session is admitted at
// once with telemetry every second, and admitted sessions show up in the
// station list after two canned stations.
//
// Steering, one JSON object per line on stdin ("connection" is the index
// of an accepted connection, 0 first; left out: every one that fits):
//   {"cmd": "banner", "level": 2, "text": "...", "expiresAt": ms}      to control links
//   {"cmd": "telemetry", "connection": N, "telemetry": {...}}          one record, now
//   {"cmd": "kick", "connection": N, "reason": "..."}                  admitted sessions
//   {"cmd": "close", "connection": N}
//   {"cmd": "stopReading" | "resumeReading", "connection": N}
//   {"cmd": "stations" | "catalog", "stations" | "catalog": [...]}     replace the list
//   {"cmd": "coverage" | "health", "coverage" | "health": {...}}
//   {"cmd": "script", "script": {...}}                                 for new connections
// Written on stdout, one JSON object per line, "atMs" counted from the
// start: "listening" (with the environment the station needs), and per
// connection "connection" (role, ticket), "session" (the transmitter
// configuration), "admitted", "frames" (the first, then at most one a
// second), "live-edit", "request" (control requests), "end"; and each
// command's "steered" outcome. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "peers/game_server/fake_game_server.h"
#include "peers/game_server/game_script.h"
#include "peers/json_lines.h"
#include "protocol/dial.h"

using namespace tarvo;
using namespace tarvo::fake;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

int64_t AtMs(Clock::time_point t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - g_start).count(); }

int Usage(std::string_view why) {
  std::fprintf(stderr, "tarvo-fake-game-server: %.*s\nusage: tarvo-fake-game-server --port N [--tls] [--script FILE]\n",
               int(why.size()), why.data());
  return 2;
}

std::string RoleName(const FakeRecord& r) {
  if (!r.preamble) return "?";
  auto name = ConnectionRoleName(r.preamble->role);
  return name ? std::string(*name) : "?";
}

Json ConfigJson(const TransmitterConfig& c) {
  return {{"Name", c.Name},
          {"FrequencyHz", c.FrequencyHz},
          {"PowerWatts", c.PowerWatts},
          {"Mode", c.Mode.Text()},
          {"Source", c.Source.Text()},
          {"SampleRate", c.SampleRate},
          {"BandwidthHz", c.BandwidthHz},
          {"LatDeg", c.Location.LatDeg},
          {"LonDeg", c.Location.LonDeg}};
}

// The world the control connections answer from, changed by steering.
class World {
 public:
  World(GameWorld world, FakeGameServer* server) : world_(std::move(world)), server_(server) {}

  template <typename F>
  void Change(F&& f) {
    std::lock_guard lock(mu_);
    f(world_);
  }

  std::vector<WireMessage> Answer(const WireMessage& request) {
    std::vector<StationInfo> sessions;
    for (std::size_t i = 0, n = server_->ConnectionCount(); i < n; ++i) {
      auto conn = server_->WaitForConnection(i, std::chrono::milliseconds(0));
      if (!conn) continue;
      FakeRecord r = conn->Snapshot();
      if (r.admitted && r.config && !r.ended_at)
        sessions.push_back(StationOfSession(*r.config, fmt::format("session-{}", i)));
    }
    std::lock_guard lock(mu_);
    return WorldAnswers(world_, sessions, request);
  }

  std::vector<BannerMsg> Banners() {
    std::lock_guard lock(mu_);
    return world_.banners;
  }

 private:
  std::mutex mu_;
  GameWorld world_;
  FakeGameServer* server_;
};

// What has been reported of one connection so far.
struct Seen {
  bool opened = false, config = false, admitted = false, ended = false, banners = false;
  uint64_t frames = 0;
  Clock::time_point frames_at{};
  std::size_t edits = 0, messages = 0;
};

// Compares each connection's record with what was last reported and
// writes the news; ends are written in the order they happened.
void Report(FakeGameServer& server, World& world, std::vector<Seen>& seen) {
  struct End {
    Clock::time_point at;
    Json line;
  };
  std::vector<End> ends;
  for (std::size_t i = 0, n = server.ConnectionCount(); i < n; ++i) {
    if (seen.size() <= i) seen.resize(i + 1);
    Seen& s = seen[i];
    if (s.ended) continue;
    auto conn = server.WaitForConnection(i, std::chrono::milliseconds(0));
    if (!conn) continue;
    FakeRecord r = conn->Snapshot();
    auto line = [&](std::string_view event) {
      return Json{{"event", event}, {"connection", i}, {"atMs", AtMs(Clock::now())}};
    };
    if (!s.opened && r.preamble) {
      s.opened = true;
      Json j = line("connection");
      j["role"] = RoleName(r);
      j["ticket"] = r.preamble->hasTicket ? Json(r.preamble->ticket) : Json(nullptr);
      WriteLine(j);
      if (r.preamble->role == ConnectionRole::Control && !s.banners) {
        s.banners = true;
        for (const auto& b : world.Banners()) {
          IgnoreError(conn->Send(WireMessage(b)), "a station that hung up misses its notices");
        }
      }
    }
    if (!s.config && r.config) {
      s.config = true;
      Json j = line("session");
      j["config"] = ConfigJson(*r.config);
      WriteLine(j);
    }
    if (!s.admitted && r.admitted) {
      s.admitted = true;
      WriteLine(line("admitted"));
    }
    if (r.frame_count > s.frames && (s.frames == 0 || Clock::now() - s.frames_at >= std::chrono::seconds(1))) {
      s.frames = r.frame_count;
      s.frames_at = Clock::now();
      Json j = line("frames");
      j["frames"] = r.frame_count;
      j["samples"] = r.samples;
      WriteLine(j);
    }
    for (; s.edits < r.live_edits.size(); ++s.edits) {
      Json j = line("live-edit");
      j["edits"] = Json::array();
      for (const auto& e : r.live_edits[s.edits].edits) j["edits"].push_back({{"ID", e.ID}, {"Value", e.Value}});
      WriteLine(j);
    }
    for (; s.messages < r.messages.size(); ++s.messages) {
      Json j = line("request");
      j["kind"] = std::string(r.messages[s.messages].TypeName());
      WriteLine(j);
    }
    if (r.ended_at) {
      s.ended = true;
      Json j = line("end");
      j["atMs"] = AtMs(*r.ended_at);
      j["role"] = RoleName(r);
      j["by"] = r.peer_ended ? "station" : "error";
      if (r.ended_by) j["error"] = r.ended_by->message;
      j["frames"] = r.frame_count;
      ends.push_back({*r.ended_at, std::move(j)});
    }
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.at < b.at; });
  for (const auto& e : ends) WriteLine(e.line);
}

// The connections a command names: the one given, or each that `fits`.
template <typename Fits>
Result<std::vector<std::shared_ptr<FakeConnection>>> Targets(FakeGameServer& server, const Json& c, Fits fits) {
  std::vector<std::shared_ptr<FakeConnection>> out;
  if (c.contains("connection")) {
    std::size_t index = 0;
    if (auto st = Take(c, "connection", index); !st) return Fail(st.error());
    auto conn = server.WaitForConnection(index, std::chrono::milliseconds(0));
    if (!conn) return Fail(codes::kNotFound, fmt::format("no connection {}", index));
    out.push_back(conn);
    return out;
  }
  for (std::size_t i = 0, n = server.ConnectionCount(); i < n; ++i) {
    auto conn = server.WaitForConnection(i, std::chrono::milliseconds(0));
    if (conn && fits(conn->Snapshot())) out.push_back(conn);
  }
  return out;
}

bool OpenControl(const FakeRecord& r) {
  return r.preamble && r.preamble->role == ConnectionRole::Control && !r.ended_at;
}
bool OpenSession(const FakeRecord& r) { return r.admitted && !r.ended_at; }
bool Open(const FakeRecord& r) { return !r.ended_at; }

Status Steer(FakeGameServer& server, World& world, const Json& c) {
  const std::string cmd = c["cmd"].get<std::string>();
  auto each = [&](auto fits, auto act) -> Status {
    auto targets = Targets(server, c, fits);
    if (!targets) return Fail(targets.error());
    for (auto& t : *targets)
      if (auto st = act(*t); !st) return st;
    return {};
  };
  if (cmd == "banner") {
    auto b = ReadBanner(c);
    if (!b) return Fail(b.error());
    return each(OpenControl, [&](FakeConnection& t) { return t.Send(WireMessage(*b)); });
  }
  if (cmd == "telemetry") {
    auto t = ReadTelemetry(c.contains("telemetry") ? c["telemetry"] : Json::object());
    if (!t) return Fail(t.error());
    return each(OpenSession, [&](FakeConnection& conn) { return conn.Send(WireMessage(TelemetryMsg{*t})); });
  }
  if (cmd == "kick") {
    std::string reason = "kicked by the operator";
    if (auto st = Take(c, "reason", reason); !st) return st;
    return each(OpenSession, [&](FakeConnection& t) { return t.Kick(reason); });
  }
  if (cmd == "close") {
    return each(Open, [](FakeConnection& t) -> Status {
      t.Close();
      return {};
    });
  }
  if (cmd == "stopReading" || cmd == "resumeReading") {
    bool stop = cmd == "stopReading";
    return each(Open, [stop](FakeConnection& t) -> Status {
      stop ? t.StopReading() : t.ResumeReading();
      return {};
    });
  }
  if (cmd == "stations") {
    auto v = ReadStations(c.contains("stations") ? c["stations"] : Json());
    if (!v) return Fail(v.error());
    world.Change([&](GameWorld& w) { w.stations = std::move(*v); });
    return {};
  }
  if (cmd == "catalog") {
    auto v = ReadCatalog(c.contains("catalog") ? c["catalog"] : Json());
    if (!v) return Fail(v.error());
    world.Change([&](GameWorld& w) { w.catalog = std::move(*v); });
    return {};
  }
  if (cmd == "coverage") {
    auto v = ReadCoverage(c.contains("coverage") ? c["coverage"] : Json::object());
    if (!v) return Fail(v.error());
    world.Change([&](GameWorld& w) { w.coverage = std::move(*v); });
    return {};
  }
  if (cmd == "health") {
    auto v = ReadHealth(c.contains("health") ? c["health"] : Json::object());
    if (!v) return Fail(v.error());
    world.Change([&](GameWorld& w) { w.health = std::move(*v); });
    return {};
  }
  if (cmd == "script") {
    auto s = ReadGameScript(c.contains("script") ? c["script"] : Json());
    if (!s) return Fail(s.error());
    FakeScript next = s->connection;
    next.control = [&world](const WireMessage& m) { return world.Answer(m); };
    server.SetScript(std::move(next));
    world.Change([&](GameWorld& w) { w = std::move(s->world); });
    return {};
  }
  return Fail(codes::kInvalidArgument, fmt::format("unknown command \"{}\"", cmd));
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  bool tls = false;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tls") {
      tls = true;
    } else if (a == "--script") {
      if (i + 1 >= argc) return Usage("--script needs a file");
      script_path = argv[++i];
    } else if (a == "--port") {
      if (i + 1 >= argc) return Usage("--port needs a number");
      std::string_view v = argv[++i];
      int p = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
      if (ec != std::errc() || end != v.data() + v.size() || p < 0 || p > 65535)
        return Usage(fmt::format("port \"{}\" is not a number from 0 to 65535", v));
      port = p;
    } else {
      return Usage(fmt::format("unknown argument \"{}\"", a));
    }
  }
  if (port < 0) return Usage("--port is required");
  auto json = ReadScriptFile(script_path);
  if (!json) return Usage(json.error().message);
  auto script = ReadGameScript(*json);
  if (!script) return Usage("script: " + script.error().message);

  // Signals are taken by sigtimedwait below, on this thread only.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  std::optional<TestCa> ca;
  if (tls) {
    auto made = TestCa::Make();
    if (!made) {
      std::fprintf(stderr, "tarvo-fake-game-server: %s\n", made.error().message.c_str());
      return 1;
    }
    ca.emplace(std::move(*made));
  }
  auto server = FakeGameServer::Start(
      {.transport = tls ? FakeTransport::Tls : FakeTransport::Plain, .ca = ca ? &*ca : nullptr, .port = port});
  if (!server) {
    std::fprintf(stderr, "tarvo-fake-game-server: %s\n", server.error().message.c_str());
    return 1;
  }
  World world(std::move(script->world), server->get());
  FakeScript first = script->connection;
  first.control = [&world](const WireMessage& m) { return world.Answer(m); };
  (*server)->SetScript(std::move(first));

  Json env = Json::object();
  if (tls) {
    env["SSL_CERT_FILE"] = ca->CaFile();
    std::fprintf(stderr, "tarvo-fake-game-server: TLS on %s:%d; give the station SSL_CERT_FILE=%s\n",
                 FakeGameServer::kHost, (*server)->Port(), ca->CaFile().c_str());
  } else {
    env[std::string(kPlainLoopbackServerVar)] = "1";
    std::fprintf(stderr, "tarvo-fake-game-server: plain TCP on %s:%d; give the station %.*s=1\n", FakeGameServer::kHost,
                 (*server)->Port(), int(kPlainLoopbackServerVar.size()), kPlainLoopbackServerVar.data());
  }
  WriteLine({{"event", "listening"},
             {"host", FakeGameServer::kHost},
             {"port", (*server)->Port()},
             {"transport", tls ? "tls" : "plain"},
             {"env", env}});

  FakeGameServer& fake = **server;
  CommandReader commands([&](const Json& c) { return Steer(fake, world, c); });
  std::vector<Seen> seen;
  for (;;) {
    timespec tick{0, 10'000'000};
    int sig = sigtimedwait(&sigs, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    Report(fake, world, seen);
  }
  fake.Stop();
  return 0;
}
