// Benchmarks of the transmit engine.
//
// Against the fake game server (plain TCP on loopback, in this process):
//   BM_FilePacing        a 48 kHz file run (60 s; TARVO_BENCH_PACING_SECONDS
//                        shortens it): arrival of each block at the server
//                        against the ideal 21.333 ms schedule, total drift,
//                        and process CPU per second of audio (engine, link
//                        and the fake server's decoding together).
//   BM_Sessions/N        N engines streaming 48 kHz files at once; over a
//                        10 s window each session must deliver 480,000
//                        samples. Counters: the slowest session's share of
//                        real time and how many fell below 99.5 %.
//   BM_StationCpu        CPU of this process (engine and session link only)
//                        for a 20 s paced file run against a fake server in
//                        another process: TARVO_BENCH_SERVER_PORT names its
//                        plain-TCP port on 127.0.0.1 (tarvo-fake-game-server
//                        --port N); skipped without it.
// Without a server:
//   BM_EngineCpuPerAudioSecond  a file run on a link that discards and a
//                        clock that never waits: the engine's own CPU.
//   BM_LinearResampler, BM_SampleClock, BM_PumpResampling: the converters.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_file.h"
#include "engine/linear_resampler.h"
#include "engine/modulation_pump.h"
#include "engine/sample_clock.h"
#include "engine/transmit_engine.h"
#include "peers/game_server/fake_game_server.h"
#include "protocol/dial.h"
#include "reference/knobs.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// CLOCK_PROCESS_CPUTIME_ID adds up the CPU time of all threads in the process, so a difference of
// two readings covers whatever else ran here in between, an in-process fake server included, and
// can exceed the wall time.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both validation results are dereferenced without a check, so these constants must stay within
// what the validators accept. A changed value that one of them refuses would leave nothing to
// dereference.
TransmitterConfig BenchConfig() {
  auto antenna = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 0.5f, 20, "");
  return *ValidateTransmitterConfig({.name = "N0CALL",
                                     .location = GeoLocation{51.5, -0.1, 30},
                                     .antenna = *antenna,
                                     .mode = EmissionMode::USB,
                                     .frequency_hz = 7'100'000,
                                     .power_watts = 100,
                                     .source = SourceKind::AUDIO_STREAM,
                                     .sample_rate = 48000,
                                     .gain = 1.0f,
                                     .bandwidth_hz = 2700,
                                     .low_cut_hz = 300,
                                     .tone_hz = 0,
                                     .fraction = 0.5f,
                                     .knobs = DefaultKnobValues()});
}

// The path and channel choice are ignored. The samples are computed when the loader is called, not
// when it is made, so a CPU reading that spans the call includes the cost of building the tone. At
// 48 kHz a step of 0.06 radians per sample is a tone of about 458 Hz.
AudioFileLoader ToneLoader(int rate, std::size_t samples) {
  return [rate, samples](const std::string&, ChannelChoice) -> Result<std::unique_ptr<AudioSource>> {
    std::vector<float> v(samples);
    for (std::size_t i = 0; i < samples; ++i) v[i] = 0.5f * std::sin(static_cast<float>(i) * 0.06f);
    return std::make_unique<MemoryAudioSource>(rate, std::move(v));
  };
}

LogSink QuietLog() {
  return [](LogLevel, std::string_view, std::span<const LogAttr>) {};
}

// Returns null when the server cannot start, which the callers turn into a skipped benchmark.
std::unique_ptr<fake::FakeGameServer> PlainServer(bool keep_frames) {
  ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  auto s = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
  if (!s) return nullptr;
  fake::FakeScript script;
  // BM_FilePacing needs the per-frame records for its arrival times. BM_Sessions reads nothing but
  // the running sample count and passes false.
  script.session.keep_frames = keep_frames;
  (*s)->SetScript(script);
  return std::move(*s);
}

void BM_FilePacing(benchmark::State& state) {
  const char* env = std::getenv("TARVO_BENCH_PACING_SECONDS");
  // Text that is not a number makes atoi return 0, which max raises to a run of one second.
  const int seconds = env ? std::max(1, std::atoi(env)) : 60;
  auto server = PlainServer(true);
  if (!server) return state.SkipWithError("fake server did not start");
  for (auto _ : state) {
    TransmitEngine engine(QuietLog(), {.load_audio_file = ToneLoader(48000, 48000u * static_cast<unsigned>(seconds))});
    const double cpu0 = ProcessCpuSeconds();
    if (!engine.StartAudio(fake::FakeGameServer::kHost, server->Port(), BenchConfig(), "tone", {}))
      return state.SkipWithError("start failed");
    while (engine.IsRunning()) std::this_thread::sleep_for(50ms);
    // Read before Stop, so closing the session is not charged to the run.
    const double cpu = ProcessCpuSeconds() - cpu0;
    engine.Stop();  // the run left its session open; every frame has arrived once it ends
    auto conn = server->WaitForConnection(0);
    // The snapshot must wait for the end of the connection, or frames still on their way would be
    // missing from it and the last one would be wrong.
    conn->WaitFor([](const fake::FakeRecord& r) { return r.peer_ended || r.ended_by; });
    const fake::FakeRecord rec = conn->Snapshot();
    // The arithmetic below uses frames[1] as origin and subtracts 2 from an unsigned size, so it
    // cannot run on one frame or none.
    if (rec.frames.size() < 3) return state.SkipWithError("too few frames");
    // The schedule starts before admission, so the first two blocks may
    // leave together; the ideal schedule is anchored at the second.
    const double d = 1024.0 / 48000.0;
    const auto origin = rec.frames[1].at;
    double sum = 0, worst = 0;
    std::size_t n = 0;
    for (std::size_t k = 1; k < rec.frames.size(); ++k) {
      if (rec.frames[k].count != 1024) continue;  // the last, short block
      const double actual = std::chrono::duration<double>(rec.frames[k].at - origin).count();
      // Frame k is due (k - 1) * d after the origin: frame 3 is due at 42.667 ms, and an arrival
      // at 42.9 ms is a deviation of about 233 us. Early arrivals give a negative value, hence the
      // fabs in both statistics.
      const double dev = actual - static_cast<double>(k - 1) * d;
      sum += std::fabs(dev);
      worst = std::max(worst, std::fabs(dev));
      ++n;
    }
    const double last = std::chrono::duration<double>(rec.frames.back().at - origin).count();
    // A 60 s run has 2,880,000 samples, which is 2812.5 blocks and so 2813 frames. The last is due
    // 2811 * d = 59.968 s after the origin. The short block counts here although the loop above
    // leaves it out, because it too has a start time on the schedule.
    const double ideal_last = static_cast<double>(rec.frames.size() - 2) * d;
    state.counters["blocks"] = static_cast<double>(rec.frames.size());
    state.counters["mean_dev_us"] = sum / static_cast<double>(n) * 1e6;
    state.counters["worst_dev_us"] = worst * 1e6;
    state.counters["drift_us"] = (last - ideal_last) * 1e6;
    state.counters["first_gap_us"] = std::chrono::duration<double>(rec.frames[1].at - rec.frames[0].at).count() * 1e6;
    state.counters["cpu_ms_per_audio_s"] = cpu / seconds * 1e3;
  }
}
// The server outlives the loop and the body always asks for connection 0, so a second iteration
// would look at the first run's connection again.
BENCHMARK(BM_FilePacing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Sessions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto server = PlainServer(false);
  if (!server) return state.SkipWithError("fake server did not start");
  for (auto _ : state) {
    std::vector<std::unique_ptr<TransmitEngine>> engines;
    for (int i = 0; i < n; ++i) {
      // The 30 s of tone must outlast the start of all engines, the settling time and the 10 s
      // window, since a file that ends inside the window would make its session look slow. Each
      // loader call builds its own 1,440,000 floats, about 5.8 MB.
      engines.push_back(
          std::make_unique<TransmitEngine>(QuietLog(), EngineDeps{.load_audio_file = ToneLoader(48000, 48000u * 30)}));
      if (!engines.back()->StartAudio(fake::FakeGameServer::kHost, server->Port(), BenchConfig(), "tone", {}))
        return state.SkipWithError("start failed");
    }
    std::vector<std::shared_ptr<fake::FakeConnection>> conns;
    for (int i = 0; i < n; ++i) {
      // Nothing ties connection i to engines[i], and nothing needs to: the figures are taken over
      // the whole set. Waiting for the first samples keeps a session that is still connecting out
      // of the window.
      auto c = server->WaitForConnection(static_cast<std::size_t>(i), 30s);
      if (!c || !c->WaitFor([](const fake::FakeRecord& r) { return r.samples > 0; }, 30s)) {
        return state.SkipWithError("a session did not connect and stream");
      }
      conns.push_back(std::move(c));
    }
    std::this_thread::sleep_for(2s);  // all admitted and steady
    std::vector<uint64_t> start;
    for (auto& c : conns) start.push_back(c->Snapshot().samples);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(10s);
    // The window is measured because sleep_for may overrun. Dividing by a fixed 10 s would then
    // credit the sessions with too high a rate.
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    double slowest = 1e9;
    int behind = 0;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      const double got = static_cast<double>(conns[i]->Snapshot().samples - start[i]);
      const double ratio = got / (48000.0 * window);
      slowest = std::min(slowest, ratio);
      // Samples arrive in blocks of 1024, about 0.21 % of the 480,000 due in 10 s. The 0.5 %
      // allowance is 2400 samples, so a session may be two blocks short at the edges of the window
      // without counting as behind.
      behind += ratio < 0.995 ? 1 : 0;
    }
    state.counters["slowest_realtime"] = slowest;
    state.counters["behind"] = behind;
    // Average number of cores in use: 25 CPU seconds over a 10 s window reads 2.5. The fake
    // server's share is included, as it runs in this process.
    state.counters["cpu_cores"] = cpu / window;
    for (auto& e : engines) e->Stop();
  }
}
BENCHMARK(BM_Sessions)
    ->Arg(16)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_StationCpu(benchmark::State& state) {
  const char* port_text = std::getenv("TARVO_BENCH_SERVER_PORT");
  if (!port_text) return state.SkipWithError("TARVO_BENCH_SERVER_PORT is not set");
  ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  const int seconds = 20;
  for (auto _ : state) {
    TransmitEngine engine(QuietLog(), {.load_audio_file = ToneLoader(48000, 48000u * seconds)});
    const double cpu0 = ProcessCpuSeconds();
    if (!engine.StartAudio("127.0.0.1", std::atoi(port_text), BenchConfig(), "tone", {}))
      return state.SkipWithError("start failed");
    while (engine.IsRunning()) std::this_thread::sleep_for(50ms);
    // The server's decoding is outside this process and so outside this figure, unlike the counter
    // of the same name in BM_FilePacing. Half a CPU second over the 20 s run reads 25.
    state.counters["cpu_ms_per_audio_s"] = (ProcessCpuSeconds() - cpu0) / seconds * 1e3;
  }
}
BENCHMARK(BM_StationCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A link that takes everything and sends nothing.
class NullLink final : public RunLink {
 public:
  // Succeeds at once and keeps none of its arguments, so no telemetry or session event ever comes
  // back to the engine.
  Status Connect(ConnectionRole, TransmitterConfig, TelemetryCallback, std::shared_ptr<SessionEventListener>,
                 std::stop_token) override {
    alive_ = true;
    return {};
  }
  void PushSamples(std::span<const float> samples) override {
    // Summing makes the link read each sample it is given. The sum is a plain float, unlike
    // alive_, so samples must come from one thread at a time.
    for (float x : samples) sink_ += x;
  }
  void SendIQBlock(std::span<const float> i, std::span<const float>, std::size_t offset, std::size_t count) override {
    sink_ += i[offset] * static_cast<float>(count);
  }
  Status Flush() override { return {}; }
  Status UpdateParams(std::vector<LiveEditField>) override { return {}; }
  bool IsSessionAlive() const override { return alive_; }
  Status Close() override {
    alive_ = false;
    return {};
  }

 private:
  std::atomic<bool> alive_{false};
  float sink_ = 0;
};

// Time that advances only by the waits it is asked for.
class InstantClock final : public EngineClock {
 public:
  TimePoint Now() override { return TimePoint{} + std::chrono::nanoseconds(now_.load()); }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    // Jumps straight to the deadline, and max keeps time from running backwards when the deadline
    // has already passed. From 1 s, a wait until 1.021333 s returns at once and Now() then reads
    // 1.021333 s.
    now_ = std::max<int64_t>(now_.load(), deadline.time_since_epoch().count());
    return !stop.stop_requested();
  }

 private:
  std::atomic<int64_t> now_{1'000'000'000};
};

void BM_EngineCpuPerAudioSecond(benchmark::State& state) {
  const int seconds = 600;
  // Declared outside the loop so that it outlives each engine holding its address. Its time
  // carries on from one iteration to the next.
  InstantClock clock;
  for (auto _ : state) {
    TransmitEngine engine(QuietLog(), {.new_link = [](const std::string&, int,
                                                      const std::string&) { return std::make_shared<NullLink>(); },
                                       .load_audio_file = ToneLoader(48000, 48000u * seconds),
                                       .clock = &clock});
    const double cpu0 = ProcessCpuSeconds();
    if (!engine.StartAudio("null", 0, BenchConfig(), "tone", {})) return state.SkipWithError("start failed");
    while (engine.IsRunning()) std::this_thread::sleep_for(1ms);
    // Each iteration overwrites the counter, so the value reported is that of the last one. 0.06
    // CPU seconds over 600 s of audio reads 100.
    state.counters["cpu_us_per_audio_s"] = (ProcessCpuSeconds() - cpu0) / seconds * 1e6;
  }
}
BENCHMARK(BM_EngineCpuPerAudioSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearResampler(benchmark::State& state) {
  // The same step as in the reference loop below, so the two figures can be set side by side.
  LinearResampler r{.step = 44100.0 / 48000.0};
  std::vector<float> in(4096, 0.25f), out(8192);
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Resample(in, 4096, out));
    benchmark::ClobberMemory();
  }
  // Items are input samples, not the larger number of output samples.
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_LinearResampler);

// Reference: a plain scalar linear interpolation over the same block, into
// a preallocated output, the position carried from call to call.
void BM_LinearResamplerReference(benchmark::State& state) {
  const double step = 44100.0 / 48000.0;
  std::vector<float> in(4096, 0.25f), out(8192);
  double position = 0;
  for (auto _ : state) {
    std::size_t k = 0;
    // Stops before 4095 because the interpolation reads in[i + 1]: the largest i is 4094, which
    // reaches the last element, 4095.
    for (; position < 4095.0; position += step, ++k) {
      const auto i = static_cast<std::size_t>(position);
      // The second output of the first block is at position 0.91875, so i is 0 and the weight of
      // in[1] is 0.91875. The third is at 1.8375, between in[1] and in[2].
      out[k] = in[i] + (in[i + 1] - in[i]) * static_cast<float>(position - static_cast<double>(i));
    }
    // The first block ends after 4458 outputs at position 4095.7875, and the next starts at
    // 0.7875. Keeping the fraction avoids a jump in phase at each block edge.
    position -= 4095.0;
    benchmark::DoNotOptimize(k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_LinearResamplerReference);

void BM_SampleClock(benchmark::State& state) {
  SampleClock clock{44100, 48000};
  for (auto _ : state) benchmark::DoNotOptimize(clock.OutputSamples(1024));
  // An item here is one call, not one sample, so the rate does not compare with the resampler
  // figures.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleClock);

// Does next to no work of its own, so that the pump's cost dominates what BM_PumpResampling
// measures.
class PassModulator final : public Modulator {
 public:
  Status Modulate(std::span<const float> in, int64_t inCount, int64_t, std::span<float> outI, std::span<float> outQ,
                  int64_t outCount) override {
    for (int64_t k = 0; k < outCount; ++k) {
      // When more output is asked for than there is input, the rest is filled with zeros. Input
      // beyond outCount is dropped.
      outI[k] = k < inCount ? in[k] : 0.0f;
      outQ[k] = 0.0f;
    }
    return {};
  }
  void Close() override {}
  bool Finished() const override { return false; }
};

// Endless silence at a fixed rate.
class SilenceSource final : public AudioSource {
 public:
  explicit SilenceSource(int rate) : rate_(rate) {}
  Status Close() override { return {}; }
  // Always fills the whole span and never reports an end, so the pump can be stepped for as many
  // iterations as the library chooses.
  Result<std::size_t> Read(std::span<float> dst) override {
    std::fill(dst.begin(), dst.end(), 0.0f);
    return dst.size();
  }
  int SampleRate() const override { return rate_; }

 private:
  int rate_;
};

void BM_PumpResampling(benchmark::State& state) {
  SilenceSource src(44100);
  PassModulator mod;
  // The pump is given the source's address, so src must be declared before it and outlive it. The
  // argument 1 selects the resampling path and 0 the clock path.
  ModulationPump pump(&src, state.range(0) != 0, 48000, 1024, nullptr);
  int64_t produced = 0;
  for (auto _ : state) {
    auto n = pump.Step(mod);
    // A failed step adds nothing and the loop goes on, so failures show up as a lower item rate.
    produced += n ? *n : 0;
  }
  state.SetItemsProcessed(produced);
  state.SetLabel(state.range(0) ? "resampling path" : "clock path");
}
BENCHMARK(BM_PumpResampling)->Arg(1)->Arg(0);

}  // namespace
}  // namespace tarvo
