// tarvo-fake-account-service: the fake account service as a program, for
// trying the station on one machine and for tests that run it beside the
// real station.
//
//   tarvo-fake-account-service --port 8081 --game-server 127.0.0.1:7000 [--script FILE]
//
// The script (JSON) sets the device login's timing and the server list
// and queues answers per path:
//
//   {"pendingPolls": 2, "pollInterval": 1, "expiresIn": 600, "userCode": "WDJB-MJHT",
//    "accessLifetime": 3600,
//    "servers": [{"serverId": "local", "displayName": "...", "host": "127.0.0.1", "port": 7000}],
//    "answers": {"/v1/servers": [{"status": 500, "body": {...}, "delayMs": 0}]}}
//
// Steering, one JSON object per line on stdin:
//   {"cmd": "answer", "path": P, "status": N, "body": B, "delayMs": D}   queue an answer for P
//   {"cmd": "servers", "servers": [...]}                                   replace the list
// Written on stdout, one JSON object per line: "listening" (with the
// environment the station needs), each "request" with the answer given,
// and each command's "steered" outcome.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/service_api.h"
#include "fake_account_service.h"
#include "peers/json_lines.h"

using namespace tarvo;
using namespace tarvo::fake;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tarvo-fake-account-service --port N --game-server HOST:PORT [--script FILE]\n");
  return 2;
}

bool ParsePort(std::string_view text, int& out) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  out = v;
  return true;
}

Result<std::vector<ServerEntry>> ReadServers(const Json& list) {
  if (!list.is_array()) return Fail(codes::kInvalidArgument, "servers: want a list");
  std::vector<ServerEntry> out;
  for (const Json& item : list) {
    auto e = DecodeJson<ServerEntry>(item);
    if (!e) return Fail(e.error().Wrap("servers"));
    out.push_back(std::move(*e));
  }
  return out;
}

// {"status", "body", "delayMs", "contentType"}; a body that is not text
// is sent as its JSON.
Result<ScriptedAnswer> ReadAnswer(const Json& j) {
  ScriptedAnswer a;
  int64_t delay_ms = 0;
  Json body;
  if (auto st = Take(j, "status", a.status); !st) return Fail(st.error());
  if (auto st = Take(j, "delayMs", delay_ms); !st) return Fail(st.error());
  if (auto st = Take(j, "contentType", a.content_type); !st) return Fail(st.error());
  if (auto st = Take(j, "body", body); !st) return Fail(st.error());
  a.body = body.is_string() ? body.get<std::string>() : body.is_null() ? std::string() : DumpJson(body);
  a.delay = std::chrono::milliseconds(delay_ms);
  return a;
}

Status ReadScript(const Json& s, FakeAccountOptions& options,
                  std::vector<std::pair<std::string, ScriptedAnswer>>& answers) {
  if (auto st = Take(s, "pendingPolls", options.pending_polls); !st) return st;
  if (auto st = Take(s, "pollInterval", options.poll_interval_seconds); !st) return st;
  if (auto st = Take(s, "expiresIn", options.login_expires_in_seconds); !st) return st;
  if (auto st = Take(s, "userCode", options.user_code); !st) return st;
  if (auto st = Take(s, "accessLifetime", options.access_lifetime_seconds); !st) return st;
  if (s.contains("servers")) {
    auto servers = ReadServers(s["servers"]);
    if (!servers) return Fail(servers.error());
    options.servers = std::move(*servers);
  }
  if (s.contains("answers")) {
    const Json& by_path = s["answers"];
    if (!by_path.is_object()) return Fail(codes::kInvalidArgument, "answers: want an object of paths");
    for (const auto& [path, list] : by_path.items()) {
      if (!list.is_array()) return Fail(codes::kInvalidArgument, "answers." + path + ": want a list");
      for (const Json& item : list) {
        auto a = ReadAnswer(item);
        if (!a) return Fail(a.error().Wrap("answers." + path));
        answers.emplace_back(path, std::move(*a));
      }
    }
  }
  return {};
}

// A body that is JSON as its value, any other as text.
Json BodyJson(const std::string& body) {
  if (body.empty()) return nullptr;
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json(body) : j;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  FakeAccountOptions options;
  bool have_game = false;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], port)) return Usage();
    } else if (arg == "--game-server" && i + 1 < argc) {
      std::string_view hp = argv[++i];
      auto colon = hp.rfind(':');
      if (colon == std::string_view::npos || colon == 0) return Usage();
      options.game_server_host = std::string(hp.substr(0, colon));
      if (!ParsePort(hp.substr(colon + 1), options.game_server_port)) return Usage();
      have_game = true;
    } else if (arg == "--script" && i + 1 < argc) {
      script_path = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!have_game) return Usage();

  std::vector<std::pair<std::string, ScriptedAnswer>> answers;
  auto script = ReadScriptFile(script_path);
  Status read = script ? ReadScript(*script, options, answers) : Status(Fail(script.error()));
  if (!read) {
    std::fprintf(stderr, "tarvo-fake-account-service: script: %s\n", read.error().message.c_str());
    return 2;
  }
  options.on_answer = [](const RecordedRequest& r, const ScriptedAnswer& a) {
    WriteLine({{"event", "request"},
               {"method", r.method},
               {"path", r.path},
               {"body", BodyJson(r.body)},
               {"status", a.status},
               {"answer", BodyJson(a.body)}});
  };

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  FakeAccountService fake(options);
  for (auto& [path, answer] : answers) fake.Script(path, std::move(answer));
  if (auto s = fake.Start(port); !s) {
    std::fprintf(stderr, "tarvo-fake-account-service: %s\n", s.error().message.c_str());
    return 1;
  }
  WriteLine({{"event", "listening"},
             {"url", fake.BaseUrl()},
             {"port", fake.Port()},
             {"env", {{std::string(api::kPlainHttpVariable), "true"}, {"TARVO_DEV_ACCOUNT_URL", fake.BaseUrl()}}}});
  std::fprintf(stderr, "tarvo-fake-account-service: listening on %s; the station reaches it with %s=true\n",
               fake.BaseUrl().c_str(), api::kPlainHttpVariable);

  CommandReader commands([&fake](const Json& c) -> Status {
    const std::string cmd = c["cmd"].get<std::string>();
    if (cmd == "answer") {
      std::string path;
      if (auto st = Take(c, "path", path); !st) return st;
      if (path.empty()) return Fail(codes::kInvalidArgument, "answer: a \"path\" is required");
      auto a = ReadAnswer(c);
      if (!a) return Fail(a.error());
      fake.Script(path, std::move(*a));
      return {};
    }
    if (cmd == "servers") {
      auto servers = ReadServers(c.contains("servers") ? c["servers"] : Json());
      if (!servers) return Fail(servers.error());
      fake.SetServers(std::move(*servers));
      return {};
    }
    return Fail(codes::kInvalidArgument, "unknown command \"" + cmd + "\"");
  });

  int sig = 0;
  sigwait(&signals, &sig);
  fake.Stop();
  return 0;
}
