// What a server event costs from the callback to the page's stream: the
// service's payload building, the emitter and the kit's framing.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/event_emitter.h"
#include "kit/event_hub.h"
#include "services/account/server_events.h"
#include "services/account/server_service.h"

namespace tarvo {
namespace {

struct NoTickets final : SessionAccountPort {
  Result<std::string> GameTicket(std::string, std::string) override { return std::string(); }
};

std::vector<float> MonitorIq() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> iq(2048);
  for (float& v : iq) v = d(rng);
  return iq;
}

// A hub with one open page; the page's queue is emptied now and then so
// that each Emit also pays for the frame's storage.
struct Page {
  kit::EventHub hub{{.queue_limit = 64}};
  std::shared_ptr<kit::EventStream> stream;
  std::string taken;
  Page() {
    IgnoreError(hub.Register(kMonitorEvent), "two fixed names, registered once, cannot clash");
    IgnoreError(hub.Register(kStationsEvent), "two fixed names, registered once, cannot clash");
    stream = hub.Open();
  }
  std::size_t Drain() {
    stream->Take(taken, std::chrono::milliseconds(0));
    return taken.size();
  }
};

void BM_MonitorBlockThroughService(benchmark::State& state) {
  Page page;
  EventEmitter emitter;
  emitter.SetEmit([&](std::string_view name, const Json& data) {
    IgnoreError(page.hub.Emit(name, data), "only registered names are sent");
  });
  NoTickets tickets;
  ServerService server(emitter, tickets);
  std::vector<float> iq = MonitorIq();
  std::string station = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
  for (auto _ : state) server.OnMonitorBlock(station, 48000, iq);
  state.counters["bytes_per_block"] =
      static_cast<double>(kit::SseFrame(kMonitorEvent, MonitorBlockJson(station, 48000, iq)).size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorBlockThroughService);

// The kit's Emit of the finished payload: the floor the service adds to.
void BM_MonitorBlockBareEmit(benchmark::State& state) {
  Page page;
  std::vector<float> iq = MonitorIq();
  Json payload = MonitorBlockJson("6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f", 48000, iq);
  for (auto _ : state) benchmark::DoNotOptimize(page.hub.Emit(kMonitorEvent, payload));
  state.counters["bytes_per_block"] = static_cast<double>(kit::SseFrame(kMonitorEvent, payload).size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorBlockBareEmit);

std::vector<StationInfo> TenThousandStations() {
  std::vector<StationInfo> stations(10'000);
  for (std::size_t i = 0; i < stations.size(); ++i) {
    StationInfo& s = stations[i];
    s.StationUUID = "6f1c2d3e-4a5b-4c6d-8e7f-" + std::to_string(100000000000 + i);
    s.Callsign = "QQ" + std::to_string(i);
    s.Transmitter = i % 3 == 0;
    s.FrequencyHz = 7.1e6f + static_cast<float>(i);
    s.Modulation = "USB";
    s.PowerWatts = 100;
    s.LatDeg = -60 + static_cast<double>(i % 120);
    s.LonDeg = -170 + static_cast<double>(i % 340);
  }
  return stations;
}

void BM_TenThousandStations(benchmark::State& state) {
  Page page;
  EventEmitter emitter;
  emitter.SetEmit([&](std::string_view name, const Json& data) {
    IgnoreError(page.hub.Emit(name, data), "only registered names are sent");
  });
  NoTickets tickets;
  ServerService server(emitter, tickets);
  std::vector<StationInfo> stations = TenThousandStations();
  std::size_t bytes = 0;
  for (auto _ : state) {
    server.OnStations(stations);
    bytes = page.Drain();
  }
  state.counters["bytes_per_event"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TenThousandStations)->Unit(benchmark::kMillisecond);

// The service's share of it: the stored copy and the payload, with an
// emit function that drops the event.
void BM_TenThousandStationsPayloadOnly(benchmark::State& state) {
  EventEmitter emitter;
  emitter.SetEmit([](std::string_view, const Json& data) { benchmark::DoNotOptimize(data.size()); });
  NoTickets tickets;
  ServerService server(emitter, tickets);
  std::vector<StationInfo> stations = TenThousandStations();
  for (auto _ : state) server.OnStations(stations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TenThousandStationsPayloadOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
