// Session link throughput and cost over loopback, against the fake game
// server (which decodes every frame it receives), plain TCP and TLS:
//
//   BM_Frames/<transport>/<form>   data frames per second and payload MB/s
//                                  with the link sending as fast as it can
//   BM_PacedCpu/<transport>/<form> CPU of the sending thread while it
//                                  streams at a real rate for two seconds:
//                                  48 kHz mono audio in 1024-sample blocks,
//                                  or 2 MS/s compact IQ in 32768-pair chunks
//   BM_DispatcherPost              cost of one telemetry hand-off
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/game_server/fake_game_server.h"
#include "protocol/links/event_dispatcher.h"
#include "protocol/links/session_link.h"

namespace tarvo {
namespace {

using fake::FakeTransport;

// kAudioBatch: the audio block pushed as one span (PushSamples).
enum Form { kAudio = 0, kCompactIq = 1, kAudioBatch = 2 };

const fake::TestCa& Ca() {
  static auto ca = fake::TestCa::Make();
  return *ca;
}

TransmitterConfig Config(Form form) {
  auto loc = ValidateGeoLocation(51.5, -0.12, 20);
  auto antenna = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 1, 20, "");
  auto cfg =
      ValidateTransmitterConfig({.name = "N0CALL",
                                 .location = *loc,
                                 .antenna = *antenna,
                                 .mode = EmissionMode::USB,
                                 .frequency_hz = 7'100'000,
                                 .power_watts = 100,
                                 .source = form != kCompactIq ? SourceKind::AUDIO_STREAM : SourceKind::GNU_RADIO_IQ,
                                 .sample_rate = form != kCompactIq ? 48'000 : 2'000'000,
                                 .gain = 0.9f,
                                 .bandwidth_hz = 2700,
                                 .low_cut_hz = 300,
                                 .tone_hz = 0,
                                 .fraction = 0.5f,
                                 .knobs = DefaultKnobValues()});
  return *cfg;
}

// A fake server and an admitted link to it.
struct Setup {
  std::unique_ptr<fake::FakeGameServer> server;
  std::unique_ptr<SessionLink> link;
  std::string error;

  Setup(FakeTransport t, Form form) {
    fake::UseTransportInThisProcess(t, Ca());
    auto s = fake::FakeGameServer::Start({.transport = t, .ca = &Ca()});
    if (!s) {
      error = s.error().message;
      return;
    }
    server = std::move(*s);
    fake::FakeScript script;
    script.session.keep_frames = false;
    server->SetScript(script);
    link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), "bench");
    auto st = link->Connect(ConnectionRole::Transmitter, Config(form), nullptr, nullptr);
    if (!st) error = st.error().message;
  }
  ~Setup() {
    if (link) IgnoreError(link->Close(), "measured already");
    if (server) server->Stop();
  }
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One block: 1024 audio samples, or 32768 IQ pairs.
struct Block {
  explicit Block(Form form) : form_(form) {
    std::size_t n = form != kCompactIq ? 1024 : 32'768;
    i.resize(n);
    q.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      i[k] = float(0.5 * std::sin(double(k) * 0.01));
      q[k] = float(0.5 * std::cos(double(k) * 0.01));
    }
  }
  // Floats sent.
  std::size_t Send(SessionLink& link) const {
    if (form_ == kAudio) {
      for (float x : i) link.PushSample(x);
      return i.size();
    }
    if (form_ == kAudioBatch) {
      link.PushSamples(i);
      return i.size();
    }
    link.SendIQBlock(i, q, 0, i.size());
    return 2 * i.size();
  }
  Form form_;
  std::vector<float> i, q;
};

void BM_Frames(benchmark::State& state) {
  auto transport = FakeTransport(state.range(0));
  auto form = Form(state.range(1));
  Setup setup(transport, form);
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  Block block(form);
  std::size_t floats = 0, frames = 0;
  for (auto _ : state) {
    floats += block.Send(*setup.link);
    if (auto st = setup.link->Flush(); !st) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
    ++frames;
  }
  const std::size_t bytes_per_float = form != kCompactIq ? 4 : 2;
  state.SetItemsProcessed(int64_t(frames));
  state.SetBytesProcessed(int64_t(floats * bytes_per_float));
  state.counters["samples/s"] = benchmark::Counter(double(floats), benchmark::Counter::kIsRate);
}

// Streams at the real rate for two seconds and reports the sending
// thread's CPU as a share of one core.
void BM_PacedCpu(benchmark::State& state) {
  auto transport = FakeTransport(state.range(0));
  auto form = Form(state.range(1));
  Setup setup(transport, form);
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  Block block(form);
  const double block_seconds = form != kCompactIq ? 1024.0 / 48'000 : 32'768.0 / 2'000'000;
  const auto period = std::chrono::nanoseconds(int64_t(block_seconds * 1e9));
  const int blocks = int(2.0 / block_seconds);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu0 = ThreadCpuSeconds();
    auto next = start;
    for (int b = 0; b < blocks; ++b) {
      block.Send(*setup.link);
      if (auto st = setup.link->Flush(); !st) {
        state.SkipWithError(st.error().message.c_str());
        return;
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
    cpu += ThreadCpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_%"] = 100.0 * cpu / wall;
  state.counters["cpu_us/block"] = 1e6 * cpu / (double(blocks) * double(state.iterations()));
}

void BM_DispatcherPost(benchmark::State& state) {
  EventDispatcher<SessionTelemetry> d([](SessionTelemetry t) { benchmark::DoNotOptimize(t); });
  SessionTelemetry t;
  for (auto _ : state) {
    t.CounterA++;
    d.Post(t);
  }
  d.CloseAndWait();
}

void Transports(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tls", "form"});
  for (int t : {0, 1})
    for (int f : {kAudio, kCompactIq, kAudioBatch}) b->Args({t, f});
}

BENCHMARK(BM_Frames)->Apply(Transports)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PacedCpu)->Apply(Transports)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatcherPost);

}  // namespace
}  // namespace tarvo
