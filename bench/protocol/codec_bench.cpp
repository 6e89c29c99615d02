// Throughput of the protocol codec on its hot and its biggest messages.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "protocol/health_downlink.h"
#include "protocol/registry.h"
#include "protocol/session_uplink.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

std::vector<float> Samples(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.9f * std::sin(float(i) * 0.013f);
  return s;
}

// A sink that keeps its buffer between iterations, like a connection's
// buffered writer between flushes.
struct ReusedSink final : ByteSink {
  Bytes out;
  Status Write(std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }
};

void BM_EncodePlainFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    StreamWriter w(sink);
    WritePlainIqBody(w, samples);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodePlainFrame)->Arg(1024)->Arg(65536);

void BM_EncodeCompactFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    StreamWriter w(sink);
    WriteCompactIqBody(w, samples, 0.9f);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeCompactFrame)->Arg(1024)->Arg(65536);

// A frame through the registry: encoded whole into the scratch buffer,
// then handed to the sink.
void BM_RegistryWritePlainFrame(benchmark::State& state) {
  WireMessage msg(IqBlockMsg{Samples(65536)});
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    benchmark::DoNotOptimize(UplinkRegistry().Write(sink, msg));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
}
BENCHMARK(BM_RegistryWritePlainFrame);

template <bool kCompact>
void BM_DecodeFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes body;
  VectorSink sink(body);
  StreamWriter w(sink);
  if (kCompact) WriteCompactIqBody(w, samples, 0.9f);
  else WritePlainIqBody(w, samples);
  for (auto _ : state) {
    MemorySource src(body);
    StreamReader r(src);
    auto m = IqBlockMsg::Read(r);
    benchmark::DoNotOptimize(m->samples.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeFrame<false>)->Name("BM_DecodePlainFrame")->Arg(1024)->Arg(65536);
BENCHMARK(BM_DecodeFrame<true>)->Name("BM_DecodeCompactFrame")->Arg(1024)->Arg(65536);

StationListMsg BigStationList() {
  StationListMsg list;
  list.stations.reserve(100'000);
  for (int i = 0; i < 100'000; ++i)
    list.stations.push_back(StationInfo{fmt::format("5f0c6a8e-2d1b-4c3a-9e7f-{:012}", i), fmt::format("W{}", i),
                                        i % 3 == 0, 7.1e6f + float(i), "USB", 100, 40.0 + i * 1e-4, -70.0 - i * 1e-4,
                                        "", 0.0f});
  return list;
}

void BM_EncodeStationList(benchmark::State& state) {
  WireMessage msg(BigStationList());
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    benchmark::DoNotOptimize(DownlinkRegistry().Write(sink, msg));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 100'000);
}
BENCHMARK(BM_EncodeStationList)->Unit(benchmark::kMillisecond);

void BM_DecodeStationList(benchmark::State& state) {
  Bytes frame;
  VectorSink sink(frame);
  if (!DownlinkRegistry().Write(sink, WireMessage(BigStationList()))) return state.SkipWithError("encode failed");
  for (auto _ : state) {
    MemorySource src(frame);
    StreamReader r(src);
    auto kind = r.ReadUint8();
    auto m = DownlinkRegistry().ReadBody(r, *kind);
    benchmark::DoNotOptimize(m->As<StationListMsg>());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 100'000);
}
BENCHMARK(BM_DecodeStationList)->Unit(benchmark::kMillisecond);

void BM_DecodeHealthReport(benchmark::State& state) {
  HealthReportMsg h;
  h.Status = "running";
  h.Transmitters.resize(4096);
  h.Receivers.resize(4096);
  for (auto& t : h.Transmitters) t.Callsign = "W1AW";
  for (auto& r : h.Receivers) r.Callsign = "RX";
  Bytes body;
  VectorSink sink(body);
  StreamWriter w(sink);
  h.Write(w);
  for (auto _ : state) {
    MemorySource src(body);
    StreamReader r(src);
    auto m = HealthReportMsg::Read(r);
    benchmark::DoNotOptimize(m->Receivers.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 8192);
}
BENCHMARK(BM_DecodeHealthReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
