// A page call through the real program against the kit's bare call.
//
// Each iteration makes one Version call to a running tarvo (its own
// process, reached over loopback HTTP on a kept-alive connection) and one
// call of a trivial method to a bare kit application in this process, and
// times each. Meanwhile one thread keeps a Connect to a fake game server
// that never answers waiting inside tarvo, so a long call holds one of the
// program's request threads throughout. Counters: p50 and p99 of each, in
// microseconds, and their ratios.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/station_process.h"
#include "fake_account_service.h"
#include "kit/method_ids.h"
#include "kit/test_service.h"
#include "kit_test/method_ids.h"
#include "peers/game_server/fake_game_server.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the benchmark runs against, made once for all its runs.
struct Rig {
  fake::FakeAccountService account{{.game_server_host = "127.0.0.1", .game_server_port = 0}};
  std::unique_ptr<fake::FakeGameServer> silent;
  std::unique_ptr<app_test::StationProcess> tarvo;
  kit_test::TestService service;
  std::unique_ptr<kit::Application> bare;
  std::string bare_cookie;
  std::atomic<bool> stop{false};
  std::atomic<int> connects_waiting{0};
  std::jthread connector;
  std::string error;

  Rig() {
    auto server = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
    if (!server || !account.Start(0)) {
      error = "fakes did not start";
      return;
    }
    silent = std::move(*server);
    fake::FakeScript quiet;
    quiet.answer_script = fake::AnswerScript::Silence;
    silent->SetScript(quiet);
    tarvo = std::make_unique<app_test::StationProcess>(
        std::initializer_list<std::pair<std::string, std::string>>{{"TARVO_LISTEN", "127.0.0.1:0"},
                                                                   {"TARVO_ACCOUNT_PLAIN_HTTP", "true"},
                                                                   {"TARVO_DEV_PLAIN_LOOPBACK_SERVER", "1"},
                                                                   {"TARVO_DEV_ACCOUNT_URL", account.BaseUrl()}});
    if (!tarvo->WaitServing()) {
      error = "tarvo did not start: " + tarvo->Stderr();
      return;
    }
    // Signed in, so Connect gets as far as the silent server.
    Json login = tarvo->Call(method_ids::AccountService::StartLogin.id, Json::array())["result"];
    for (int i = 0; i < 3 && login.is_object(); ++i)
      tarvo->Call(method_ids::AccountService::PollLogin.id, Json::array({login["deviceCode"]}));
    Json target = {{"serverId", "silent"},
                   {"displayName", "Silent"},
                   {"host", "127.0.0.1"},
                   {"port", silent->Port()},
                   {"description", ""}};
    connector = std::jthread([this, target](std::stop_token st) {
      while (!st.stop_requested()) {
        ++connects_waiting;
        Json r = tarvo->Call(method_ids::ServerService::Connect.id, Json::array({target}));
        --connects_waiting;
        // A build without the server service refuses at once: no waiting call then.
        if (r.value("code", "") == "app.unavailable") return;
      }
    });

    kit::AppOptions options = kit_test::TestAppOptions(service);
    options.announce = nullptr;
    bare = std::make_unique<kit::Application>(std::move(options));
    if (!kit_test::BindTestService(*bare, service) || !bare->Start()) {
      error = "the bare kit did not start";
      return;
    }
    bare_cookie = kit_test::SessionCookie(*bare);
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig();  // lives until the process ends, with tarvo
  return *rig;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

void BM_VersionCall(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  httplib::Client program("127.0.0.1", rig.tarvo->port());
  httplib::Client bare("127.0.0.1", rig.bare->Port());
  for (auto* c : {&program, &bare}) {
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
  }
  const httplib::Headers program_headers = {{"Cookie", rig.tarvo->cookie()}};
  const httplib::Headers bare_headers = {{"Cookie", rig.bare_cookie}};
  const std::string version =
      DumpJson({{"id", 1}, {"method", method_ids::ReferenceDataService::Version.id}, {"args", Json::array()}});
  const std::string add = DumpJson({{"id", 1}, {"method", kit_test::test_ids::Test::Add.id}, {"args", {2, 3}}});
  std::vector<double> program_us, bare_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = program.Post("/kit/call", program_headers, version, "application/json");
    auto t1 = Clock::now();
    auto b = bare.Post("/kit/call", bare_headers, add, "application/json");
    auto t2 = Clock::now();
    if (!a || a->status != 200 || !b || b->status != 200) {
      state.SkipWithError("a call failed");
      break;
    }
    program_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bare_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double p50 = Percentile(program_us, 0.50), p99 = Percentile(program_us, 0.99);
  const double k50 = Percentile(bare_us, 0.50), k99 = Percentile(bare_us, 0.99);
  auto avg = benchmark::Counter::kAvgThreads;
  state.counters["tarvo_p50_us"] = benchmark::Counter(p50, avg);
  state.counters["tarvo_p99_us"] = benchmark::Counter(p99, avg);
  state.counters["kit_p50_us"] = benchmark::Counter(k50, avg);
  state.counters["kit_p99_us"] = benchmark::Counter(k99, avg);
  state.counters["ratio_p50"] = benchmark::Counter(k50 > 0 ? p50 / k50 : 0, avg);
  state.counters["ratio_p99"] = benchmark::Counter(k99 > 0 ? p99 / k99 : 0, avg);
  state.counters["connects_waiting"] = benchmark::Counter(rig.connects_waiting.load(), avg);
}
BENCHMARK(BM_VersionCall)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace tarvo
