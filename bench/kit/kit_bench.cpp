// Desktop kit benchmarks: the costs on the paths every page call and every
// service event take.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <limits>
#include <random>
#include <thread>

#include "base/number.h"
#include "base/record_codec.h"

#include "kit/bindings.h"
#include "kit/event_hub.h"
#include "kit/slow_crowd.h"
#include "kit/test_service.h"
#include "kit_test/method_ids.h"

namespace tarvo::kit_test {
namespace {

void BM_CallWithRecord(benchmark::State& state) {
  TestService service;
  kit::BindingTable table;
  if (!table.Bind(test_ids::Test::Greet, service, &TestService::Greet)) return state.SkipWithError("bind failed");
  Json args = Json::parse(R"([{"name": "Ana", "times": 2}])");
  for (auto _ : state) benchmark::DoNotOptimize(table.Call(test_ids::Test::Greet.id, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallWithRecord);

void BM_CallRefusedForArity(benchmark::State& state) {
  TestService service;
  kit::BindingTable table;
  if (!table.Bind(test_ids::Test::Add, service, &TestService::Add)) return state.SkipWithError("bind failed");
  Json args = Json::array({1});
  for (auto _ : state) benchmark::DoNotOptimize(table.Call(test_ids::Test::Add.id, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallRefusedForArity);

// A monitor block as the server sends it: 1024 IQ floats.
std::vector<float> AudioBlock() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> iq(1024);
  for (float& v : iq) v = d(rng);
  return iq;
}

void BM_MonitorBlockFrame(benchmark::State& state) {
  std::vector<float> iq = AudioBlock();
  for (auto _ : state) {
    Json payload = {{"SampleRate", 48000}, {"IQ", EncodeJson(iq)}};
    benchmark::DoNotOptimize(kit::SseFrame("tarvo:monitor", payload));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(iq.size() * sizeof(float)));
}
BENCHMARK(BM_MonitorBlockFrame);

// The same block built as a list of one JSON number per sample, as a
// producer that bypasses the codec would: the per-number path.
void BM_MonitorBlockFrameNumberPerSample(benchmark::State& state) {
  std::vector<float> iq = AudioBlock();
  for (auto _ : state) {
    Json list = Json::array();
    for (float v : iq) list.push_back(JsonFloat(v));
    Json payload = {{"SampleRate", 48000}, {"IQ", std::move(list)}};
    benchmark::DoNotOptimize(kit::SseFrame("tarvo:monitor", payload));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorBlockFrameNumberPerSample);

// The float text alone: 1024 samples in shortest form.
void BM_ShortestFloatText(benchmark::State& state) {
  std::vector<float> iq = AudioBlock();
  std::vector<char> buf(iq.size() * 17);
  for (auto _ : state) {
    char* p = buf.data();
    for (float v : iq) p = WriteShortestFloat(p, v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(iq.size()));
}
BENCHMARK(BM_ShortestFloatText);

// One event to N open pages, each with a full queue (the oldest gives way).
void BM_EmitFanOut(benchmark::State& state) {
  kit::EventHub hub({.queue_limit = 1024});
  if (!hub.Register("tarvo:telemetry")) return state.SkipWithError("register failed");
  std::vector<std::shared_ptr<kit::EventStream>> pages;
  for (int i = 0; i < state.range(0); ++i) pages.push_back(hub.Open());
  Json data = {{"sessionId", 7}, {"telemetry", {{"ForwardW", 100.5}, {"Swr", 1.2}}}};
  for (auto _ : state) benchmark::DoNotOptimize(hub.Emit("tarvo:telemetry", data));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitFanOut)->Arg(1)->Arg(4)->Arg(32);

// Page calls over loopback, all on one kept-alive connection or each on a
// new one, while `crowd` slow clients hold connections of their own (a
// request line, then a byte every 2 s; each one the program drops comes
// back at once).
void LoopbackCalls(benchmark::State& state, bool keep_alive, int crowd_size) {
  TestService service;
  kit::AppOptions options = TestAppOptions(service);
  options.announce = nullptr;
  kit::Application app(std::move(options));
  if (!BindTestService(app, service) || !app.Start()) return state.SkipWithError("start failed");
  SlowCrowd crowd(app.Port(), crowd_size, std::chrono::seconds(2));
  if (!crowd.AllConnected()) return state.SkipWithError("the crowd could not connect");
  httplib::Client client("127.0.0.1", app.Port());
  client.set_keep_alive(keep_alive);
  client.set_tcp_nodelay(true);
  httplib::Headers headers = {{"Cookie", SessionCookie(app)}};
  std::string body = DumpJson(Json{{"id", 1}, {"method", test_ids::Test::Add.id}, {"args", {2, 3}}});
  for (auto _ : state) {
    auto r = client.Post("/kit/call", headers, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (crowd_size > 0) state.counters["slow_dropped"] = crowd.Dropped();
  app.Stop();
}

void BM_LoopbackCall(benchmark::State& state) { LoopbackCalls(state, true, 0); }
BENCHMARK(BM_LoopbackCall)->UseRealTime();

// Long enough for the crowd to be dropped and come back a few times.
void BM_CallAmidSlowClients(benchmark::State& state) { LoopbackCalls(state, false, static_cast<int>(state.range(0))); }
BENCHMARK(BM_CallAmidSlowClients)->Arg(0)->Arg(64)->Arg(300)->UseRealTime()->MinTime(3);

// Reference: a bare server on the same library and pool size, with unbounded
// keep-alive, answering the same call body with the station's answer.
void BM_LoopbackCallReference(benchmark::State& state) {
  httplib::Server server;
  const std::size_t threads = kit::AppOptions{}.request_threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server.set_tcp_nodelay(true);
  server.Post("/kit/call", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":1,"result":5})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  std::string body = DumpJson(Json{{"id", 1}, {"method", test_ids::Test::Add.id}, {"args", {2, 3}}});
  for (auto _ : state) {
    auto r = client.Post("/kit/call", body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  server.stop();
  serving.join();
}
BENCHMARK(BM_LoopbackCallReference)->UseRealTime();

}  // namespace
}  // namespace tarvo::kit_test
