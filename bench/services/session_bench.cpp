// The transmit session service against the loopback fake game server:
//
// * Start to "RUNNING" through the service (configuration, ticket, task,
//   engine, link, admission, relay, event) beside a bare engine's start to
//   its admission callback;
// * CPU per second of audio with 64 paced file sessions, the engine
//   pushing each block to its link at once (PushSamples) or one sample at a
//   time (a link wrapper that splits every block: a lock and a virtual call
//   per sample). The fake server runs in this process, so its cost is in
//   both figures alike;
// * 100 random starts and stops: threads, descriptors and admitted server
//   sessions left afterwards (counters; all three must be 0);
// * the station's CPU per second of audio beside a minimal sender, both
//   against the fake game server run as a program of its own
//   (tarvo-fake-game-server, so its CPU is not counted), 64 sessions of one
//   48 kHz WAV: BM_PacedSenderReference is 64 threads, each decoding the
//   file once (/0; /1: one copy decoded for all), dialling, joining and
//   then sending 1024-sample plain frames of it, paced by
//   clock_nanosleep(TIMER_ABSTIME); BM_StationSessions is
//   the same 64 files through the session service (engine, source, add-on
//   chain, pacing, link, supervision, telemetry). Counters: user+system
//   CPU of this process per second of audio sent, context switches per
//   block, and (station) its ratio to each reference's last run before it
//   (ratio_own: senders with a copy of the samples each, ratio_shared: one
//   copy for all);
// * resident memory after cycles of sessions started and stopped
//   (BM_ResidentAfterSessionCycles/cycles/sessions, a 30 s WAV): after
//   the first cycle and after the last, which should differ by a few per
//   cent at most.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "audio/audio_file.h"
#include "base/record_codec.h"
#include "engine/run_link.h"
#include "engine/transmit_engine.h"
#include "peers/game_server/fake_game_server.h"
#include "protocol/dial.h"
#include "protocol/links/link_wire.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "services/session/session_service.h"
#include "services/session/tx_config.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

const fake::TestCa& Ca() {
  static auto ca = fake::TestCa::Make();
  return *ca;
}

void Quiet(LogLevel, std::string_view, std::span<const LogAttr>) {}

class Tickets final : public SessionAccountPort {
 public:
  Result<std::string> GameTicket(std::string, std::string) override { return "bench-ticket"; }
};

class Servers final : public SessionServerPort {
 public:
  explicit Servers(int port) : info_{"bench", "Bench", fake::FakeGameServer::kHost, port, ""} {}
  std::optional<ServerInfo> Selected() const override { return info_; }
  bool IsConnected() const override { return true; }

 private:
  ServerInfo info_;
};

// Counts sessions whose rows reached a state, from the tarvo:session events.
class StateWatch {
 public:
  void Attach(EventEmitter& e) {
    e.SetEmit([this](std::string_view name, const Json& data) {
      if (name != kEventSession) return;
      std::lock_guard lock(mu_);
      for (auto& row : data) states_[row["id"].get<int64_t>()] = row["state"].get<std::string>();
      cv_.notify_all();
    });
  }
  bool Wait(int64_t id, std::string_view state, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return states_[id] == state; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, std::string> states_;
};

struct Rig {
  Rig() {
    fake::UseTransportInThisProcess(fake::FakeTransport::Plain, Ca());
    game = std::move(*fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain}));
    fake::FakeScript s;
    s.session.keep_frames = false;
    game->SetScript(s);
    servers = std::make_unique<Servers>(game->Port());
  }
  std::unique_ptr<SessionService> Service(EngineDeps deps = {}) {
    return std::make_unique<SessionService>(
        emitter, tickets, *servers,
        SessionServiceOptions{.engine = deps, .log = Quiet, .poll_period = 10ms, .reconnect_delay = 50ms});
  }
  std::unique_ptr<fake::FakeGameServer> game;
  Tickets tickets;
  std::unique_ptr<Servers> servers;
  EventEmitter emitter;
  StateWatch watch;
};

TxRequest Request(std::string_view patch) {
  Json j = Json::parse(R"({"callsign":"N0CALL","lat":48.1,"lon":11.5,"frequencyHz":14200000,
                           "modulation":"USB","sourceType":"WHITE_NOISE"})");
  j.merge_patch(Json::parse(patch));
  return *DecodeJson<TxRequest>(j);
}

void BM_StartToRunning(benchmark::State& state) {
  Rig rig;
  rig.watch.Attach(rig.emitter);
  auto service = rig.Service();
  for (auto _ : state) {
    auto id = service->Start(Request("{}"));
    if (!id || !rig.watch.Wait(*id, kStateRunning)) state.SkipWithError("no admission");
    state.PauseTiming();
    IgnoreError(service->Stop(*id), "the session was just started; the bench waits for its end");
    rig.watch.Wait(*id, kStateStopped);
    service->ClearFinished();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

class Admitted final : public SessionEventListener {
 public:
  void OnAccepted() override {
    std::lock_guard lock(mu);
    accepted = true;
    cv.notify_all();
  }
  void OnKicked(const std::string&) override {}
  void OnQueueUpdate(int64_t, int64_t) override {}
  void OnUpdateAck(const std::vector<LiveEditResult>&) override {}
  std::mutex mu;
  std::condition_variable cv;
  bool accepted = false;
};

void BM_BareEngineToAdmission(benchmark::State& state) {
  Rig rig;
  TransmitterConfig config =
      *ValidateTransmitterConfig({.name = "N0CALL",
                                  .location = {48.1, 11.5, 0},
                                  .antenna = *ValidateAntennaSpec(AntennaType::DIPOLE, 10, 0, 1, 20, ""),
                                  .mode = EmissionMode::USB,
                                  .frequency_hz = 14.2e6f,
                                  .power_watts = 100,
                                  .source = SourceKind::WHITE_NOISE,
                                  .sample_rate = 48000,
                                  .gain = 0.9f,
                                  .bandwidth_hz = 2700,
                                  .low_cut_hz = 350,
                                  .tone_hz = 0,
                                  .fraction = 0.5f,
                                  .knobs = DefaultKnobValues()});
  for (auto _ : state) {
    TransmitEngine engine(Quiet);
    auto listener = std::make_shared<Admitted>();
    engine.SetGameTicket("bench-ticket");
    engine.SetSessionEventListener(listener);
    if (!engine.StartGenerated(fake::FakeGameServer::kHost, rig.game->Port(), config, {})) state.SkipWithError("start");
    std::unique_lock lock(listener->mu);
    if (!listener->cv.wait_for(lock, 10s, [&] { return listener->accepted; })) state.SkipWithError("no admission");
    lock.unlock();
    state.PauseTiming();
    engine.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareEngineToAdmission)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// Hands every block to the real link one sample at a time.
class PerSampleLink final : public RunLink {
 public:
  explicit PerSampleLink(std::shared_ptr<RunLink> inner) : inner_(std::move(inner)) {}
  Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                 std::shared_ptr<SessionEventListener> listener, std::stop_token stop) override {
    return inner_->Connect(role, std::move(config), std::move(on_telemetry), std::move(listener), stop);
  }
  void PushSamples(std::span<const float> samples) override {
    for (std::size_t k = 0; k < samples.size(); ++k) inner_->PushSamples(samples.subspan(k, 1));
  }
  void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset, std::size_t count) override {
    inner_->SendIQBlock(i, q, offset, count);
  }
  Status Flush() override { return inner_->Flush(); }
  Status UpdateParams(std::vector<LiveEditField> edits) override { return inner_->UpdateParams(std::move(edits)); }
  bool IsSessionAlive() const override { return inner_->IsSessionAlive(); }
  Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<RunLink> inner_;
};

std::string WriteWav(int rate, std::size_t n) {
  auto path = std::filesystem::temp_directory_path() / ("tarvo-bench-session-" + std::to_string(::getpid()) + ".wav");
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<uint32_t>(n * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(data);
  for (std::size_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>((i % 200) * 100)));
  return path.string();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 64 sessions of a looped 48 kHz file for a few wall seconds; CPU seconds
// per second of audio sent.
void PacedSessions(benchmark::State& state, bool per_sample) {
  Rig rig;
  rig.watch.Attach(rig.emitter);
  EngineDeps deps;
  if (per_sample) {
    auto real = SessionRunLinkFactory();
    deps.new_link = [real](const std::string& host, int port, const std::string& ticket) {
      return std::shared_ptr<RunLink>(std::make_shared<PerSampleLink>(real(host, port, ticket)));
    };
  }
  auto service = rig.Service(deps);
  const std::string wav = WriteWav(48000, 48000 * 2);
  Json patch = {{"sourceType", "AUDIO_STREAM"}, {"fileUrl", wav}, {"repeat", true}};
  const int sessions = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> ids;
    for (int i = 0; i < sessions; ++i) ids.push_back(*service->Start(Request(patch.dump())));
    for (int64_t id : ids) rig.watch.Wait(id, kStateRunning);
    const auto before = rig.game->ConnectionCount();
    uint64_t samples0 = 0;
    for (std::size_t c = 0; c < before; ++c) samples0 += rig.game->WaitForConnection(c)->Snapshot().samples;
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(3s);
    const double cpu = CpuSeconds() - cpu0;
    uint64_t samples = 0;
    for (std::size_t c = 0; c < rig.game->ConnectionCount(); ++c)
      samples += rig.game->WaitForConnection(c)->Snapshot().samples;
    const double audio_seconds = static_cast<double>(samples - samples0) / 48000.0;
    state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / audio_seconds;
    state.counters["audio_s_per_wall_s"] = audio_seconds / 3.0;
    service->StopAll();
    service->ClearFinished();
  }
  std::filesystem::remove(wav);
}

void BM_PacedSessionsBatchPush(benchmark::State& state) { PacedSessions(state, false); }
void BM_PacedSessionsPerSamplePush(benchmark::State& state) { PacedSessions(state, true); }
BENCHMARK(BM_PacedSessionsBatchPush)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PacedSessionsPerSamplePush)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

void BM_RandomStartsAndStops(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t fds = CountEntries("/proc/self/fd");
    double open_sessions = 0;
    {
      Rig rig;
      fake::FakeScript s;
      s.session.queue = {{0, 1}};
      s.session.queue_interval = 2ms;
      s.session.keep_frames = false;
      rig.game->SetScript(s);
      auto service = rig.Service();
      std::mt19937 random(19);
      std::vector<int64_t> ids;
      for (int i = 0; i < 100; ++i) {
        ids.push_back(*service->Start(Request("{}")));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        if (random() % 3 != 0) IgnoreError(service->Stop(ids[random() % ids.size()]), "a stopped session is stopped");
      }
      service->StopAll();
      while (service->LiveTasksForTesting() > 0) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(100ms);
      for (std::size_t c = 0; c < rig.game->ConnectionCount(); ++c) {
        auto r = rig.game->WaitForConnection(c)->Snapshot();
        if (r.admitted && !r.ended_at) ++open_sessions;
      }
    }
    std::this_thread::sleep_for(100ms);
    state.counters["threads_left"] =
        static_cast<double>(CountEntries("/proc/self/task")) - static_cast<double>(threads);
    state.counters["fds_left"] = static_cast<double>(CountEntries("/proc/self/fd")) - static_cast<double>(fds);
    state.counters["server_sessions_left"] = open_sessions;
  }
}
BENCHMARK(BM_RandomStartsAndStops)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the station's CPU beside a one-thread paced sender ------------------

constexpr int kCpuSessions = 64;
constexpr int kCpuRate = 48000;
constexpr std::size_t kCpuBlock = 1024;
// Long enough that no session reaches the end of the file (a looped file
// reconnects at each pass) before the window closes.
constexpr int kCpuFileSeconds = 20;
constexpr auto kCpuSettle = 1s;
constexpr auto kCpuWindow = 8s;

// tarvo-fake-game-server as a child process, its stdout in a file (read
// for its port), stdin empty; stopped with SIGTERM.
class FakeServerProcess {
 public:
  FakeServerProcess() {
    const char* bin = std::getenv("TARVO_FAKE_GAME_SERVER");
    const std::string program = bin ? bin : TARVO_FAKE_GAME_SERVER;
    out_ = std::filesystem::temp_directory_path() / ("tarvo-bench-server-" + std::to_string(::getpid()) + ".jsonl");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string port_flag = "--port", zero = "0";
    char* argv[] = {const_cast<char*>(program.c_str()), port_flag.data(), zero.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ > 0 && i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream f(out_);
      std::string line;
      if (!std::getline(f, line) || f.eof()) continue;  // not yet a whole line
      auto j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == "listening") port_ = j["port"].get<int>();
    }
  }
  ~FakeServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_, ec);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path out_;
};

const TxRequest& CpuRequest(const std::string& wav) {
  static const TxRequest request =
      Request(Json{{"sourceType", "AUDIO_STREAM"}, {"fileUrl", wav}, {"repeat", false}}.dump());
  return request;
}

// The plain frame of one block as the link writes it: kind, count and the
// floats big-endian.
void EncodePlainFrame(std::span<const float> samples, uint8_t* out) {
  out[0] = kIqBlockKind;
  const auto n = static_cast<uint32_t>(samples.size());
  const uint32_t count = __builtin_bswap32(n);
  std::memcpy(out + 1, &count, 4);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const uint32_t v = __builtin_bswap32(std::bit_cast<uint32_t>(samples[k]));
    std::memcpy(out + 5 + 4 * k, &v, 4);
  }
}

// One reference session: the WAV decoded once into its own samples (as
// each station session loads its file), or one copy shared by all; dial, hello, join and admission on
// the project's wire helpers, then frames written straight to the socket
// and the block schedule kept by clock_nanosleep on absolute deadlines.
// Nothing is read after admission (the server's telemetry waits in the
// socket).
struct PacedSender {
  std::atomic<uint64_t> samples{0};
  std::atomic<int> state{0};  // 1 streaming, -1 failed
  std::jthread thread;
};

void SendPaced(std::stop_token stop, int port, const TransmitterConfig& config, const std::string& wav,
               std::span<const float> shared, PacedSender& me) {
  std::optional<MemoryAudioSource> own;
  if (shared.empty()) {
    auto decoded = LoadAudioFile(wav, ChannelChoice::Mix);
    if (!decoded) return me.state.store(-1);
    own.emplace(std::move(*decoded));
  }
  const std::span<const float> audio = own ? own->Samples() : shared;
  auto dialed = DialGameServer(fake::FakeGameServer::kHost, port, 5000);
  if (!dialed) return me.state.store(-1);
  LinkWire wire(std::move(*dialed), 65536, 65536);
  auto fail = [&] {
    IgnoreError(wire.conn.Close(), "the reference session has failed already");
    me.state.store(-1);
  };
  if (!SendHello(wire, ConnectionRole::Transmitter, "bench-ticket")) return fail();
  auto answer = ReadDownlinkFrame(wire);
  if (!answer || !answer->Is<SessionAnswerMsg>()) return fail();
  {
    VectorSink sink(wire.out);
    if (!UplinkRegistry().Write(sink, WireMessage(TransmitterConfigMsg{config}))) return fail();
  }
  if (!SendBuffered(wire)) return fail();
  for (;;) {
    auto msg = ReadDownlinkFrame(wire);
    if (!msg) return fail();
    if (msg->Is<AcceptedMsg>()) break;
    if (!msg->Is<QueuePositionMsg>()) return fail();
  }
  me.state.store(1);
  std::vector<uint8_t> frame(5 + 4 * kCpuBlock);
  // The engine's block duration: 1024 samples at 48 kHz, truncated to ns.
  const long step = static_cast<long>(static_cast<double>(kCpuBlock) / kCpuRate * 1e9);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::size_t pos = 0;
  while (!stop.stop_requested()) {
    if (pos + kCpuBlock > audio.size()) pos = 0;
    EncodePlainFrame(audio.subspan(pos, kCpuBlock), frame.data());
    if (!wire.conn.Write(frame)) break;
    me.samples.fetch_add(kCpuBlock, std::memory_order_relaxed);
    pos += kCpuBlock;
    next.tv_nsec += step;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  IgnoreError(wire.conn.Close(), "the reference session ends here");
}

// The CPU of the reference loop's last run, for the station's ratio.
// [0]: each sender its own copy of the samples, [1]: one shared copy.
double g_reference_cpu_ms_per_audio_s[2] = {0, 0};

// CPU seconds of this process, its context switches (each wake-up of a
// thread that slept is one) and audio seconds sent during the window.
struct CpuWindow {
  double cpu_s = 0, audio_s = 0, wall_s = 0, switches = 0;
};

double ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

template <typename SamplesSent>
CpuWindow MeasureWindow(SamplesSent samples_sent) {
  std::this_thread::sleep_for(kCpuSettle);
  const uint64_t s0 = samples_sent();
  const double cpu0 = CpuSeconds(), switches0 = ContextSwitches();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kCpuWindow);
  const double cpu = CpuSeconds() - cpu0, switches = ContextSwitches() - switches0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {cpu, static_cast<double>(samples_sent() - s0) / kCpuRate, wall, switches};
}

void ReportWindow(benchmark::State& state, const CpuWindow& w) {
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * w.cpu_s / w.audio_s;
  state.counters["cpu_cores"] = w.cpu_s / w.wall_s;
  // 1 when every session kept real time over the window.
  state.counters["realtime"] = w.audio_s / (w.wall_s * kCpuSessions);
  state.counters["switches_per_block"] = w.switches / (w.audio_s * kCpuRate / kCpuBlock);
}

std::string CpuWav() {
  static const std::string wav = WriteWav(kCpuRate, static_cast<std::size_t>(kCpuRate) * kCpuFileSeconds);
  return wav;
}

void BM_PacedSenderReference(benchmark::State& state) {
  ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  const std::string wav = CpuWav();
  auto setup = buildTransmitterConfig(CpuRequest(wav), nullptr);
  if (!setup) return state.SkipWithError("the configuration failed");
  const bool share = state.range(0) != 0;
  std::optional<MemoryAudioSource> shared;
  if (share) {
    auto decoded = LoadAudioFile(wav, ChannelChoice::Mix);
    if (!decoded) return state.SkipWithError("the WAV failed");
    shared.emplace(std::move(*decoded));
  }
  const std::span<const float> shared_samples = shared ? shared->Samples() : std::span<const float>();
  state.SetLabel(share ? "one decoded copy shared by all senders" : "each sender decodes its own copy");
  for (auto _ : state) {
    FakeServerProcess server;
    if (server.Port() == 0) return state.SkipWithError("tarvo-fake-game-server did not start");
    std::vector<std::unique_ptr<PacedSender>> senders;
    for (int i = 0; i < kCpuSessions; ++i) {
      auto s = std::make_unique<PacedSender>();
      s->thread =
          std::jthread([port = server.Port(), &setup, &wav, shared_samples, me = s.get()](std::stop_token stop) {
            SendPaced(stop, port, setup->config, wav, shared_samples, *me);
          });
      senders.push_back(std::move(s));
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::ranges::any_of(senders, [](auto& s) { return s->state.load() == 0; }) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (std::ranges::any_of(senders, [](auto& s) { return s->state.load() != 1; }))
      return state.SkipWithError("a reference session was not admitted");
    const CpuWindow w = MeasureWindow([&] {
      uint64_t n = 0;
      for (auto& s : senders) n += s->samples.load(std::memory_order_relaxed);
      return n;
    });
    senders.clear();  // each jthread is stopped and joined
    ReportWindow(state, w);
    g_reference_cpu_ms_per_audio_s[share ? 1 : 0] = 1000.0 * w.cpu_s / w.audio_s;
  }
}
BENCHMARK(BM_PacedSenderReference)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Counts the samples the engine hands to the real link (one relaxed add
// per block), so the station's audio seconds are what it sent.
class CountingLink final : public RunLink {
 public:
  CountingLink(std::shared_ptr<RunLink> inner, std::atomic<uint64_t>& sent) : inner_(std::move(inner)), sent_(sent) {}
  Status Connect(ConnectionRole role, TransmitterConfig config, TelemetryCallback on_telemetry,
                 std::shared_ptr<SessionEventListener> listener, std::stop_token stop) override {
    return inner_->Connect(role, std::move(config), std::move(on_telemetry), std::move(listener), stop);
  }
  void PushSamples(std::span<const float> samples) override {
    sent_.fetch_add(samples.size(), std::memory_order_relaxed);
    inner_->PushSamples(samples);
  }
  void SendIQBlock(std::span<const float> i, std::span<const float> q, std::size_t offset, std::size_t count) override {
    inner_->SendIQBlock(i, q, offset, count);
  }
  Status Flush() override { return inner_->Flush(); }
  Status SendSamples(std::span<const float> samples) override {
    sent_.fetch_add(samples.size(), std::memory_order_relaxed);
    return inner_->SendSamples(samples);
  }
  Status UpdateParams(std::vector<LiveEditField> edits) override { return inner_->UpdateParams(std::move(edits)); }
  bool IsSessionAlive() const override { return inner_->IsSessionAlive(); }
  Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<RunLink> inner_;
  std::atomic<uint64_t>& sent_;
};

void BM_StationSessions(benchmark::State& state) {
  ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  const std::string wav = CpuWav();
  for (auto _ : state) {
    FakeServerProcess server;
    if (server.Port() == 0) return state.SkipWithError("tarvo-fake-game-server did not start");
    std::atomic<uint64_t> sent{0};
    EngineDeps deps;
    deps.new_link = [real = SessionRunLinkFactory(), &sent](const std::string& host, int port,
                                                            const std::string& ticket) {
      return std::shared_ptr<RunLink>(std::make_shared<CountingLink>(real(host, port, ticket), sent));
    };
    EventEmitter emitter;
    StateWatch watch;
    watch.Attach(emitter);
    Tickets tickets;
    Servers servers(server.Port());
    // The service as the program runs it: its default periods.
    SessionService service(emitter, tickets, servers, SessionServiceOptions{.engine = deps, .log = Quiet});
    std::vector<int64_t> ids;
    for (int i = 0; i < kCpuSessions; ++i) ids.push_back(*service.Start(CpuRequest(wav)));
    for (int64_t id : ids) {
      if (!watch.Wait(id, kStateRunning, 30s)) return state.SkipWithError("a station session was not admitted");
    }
    const CpuWindow w = MeasureWindow([&] { return sent.load(std::memory_order_relaxed); });
    service.StopAll();
    service.ClearFinished();
    ReportWindow(state, w);
    const double cpu_ms = 1000.0 * w.cpu_s / w.audio_s;
    if (g_reference_cpu_ms_per_audio_s[0] > 0) state.counters["ratio_own"] = cpu_ms / g_reference_cpu_ms_per_audio_s[0];
    if (g_reference_cpu_ms_per_audio_s[1] > 0)
      state.counters["ratio_shared"] = cpu_ms / g_reference_cpu_ms_per_audio_s[1];
  }
}
BENCHMARK(BM_StationSessions)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- memory given back after sessions end --------------------------------

// Resident memory of this process, in MiB.
double ResidentMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Cycles x sessions of one 30 s 48 kHz WAV through the session service,
// against tarvo-fake-game-server run as a program of its own (its memory
// is not counted): each cycle starts the sessions, waits until all are on
// air, stops them and waits for every task to end; each start loads the
// file into a buffer of its own. Counters: resident MiB before the first
// cycle, after the first and after the last, and the growth from the
// first to the last in percent.
void BM_ResidentAfterSessionCycles(benchmark::State& state) {
  ::setenv(std::string(kPlainLoopbackServerVar).c_str(), "1", 1);
  const int cycles = static_cast<int>(state.range(0));
  const int sessions = static_cast<int>(state.range(1));
  const std::string wav = WriteWav(48000, 48000 * 30);
  const TxRequest request = Request(Json{{"sourceType", "AUDIO_STREAM"}, {"fileUrl", wav}, {"repeat", false}}.dump());
  for (auto _ : state) {
    FakeServerProcess server;
    if (server.Port() == 0) return state.SkipWithError("tarvo-fake-game-server did not start");
    EventEmitter emitter;
    StateWatch watch;
    watch.Attach(emitter);
    Tickets tickets;
    Servers servers(server.Port());
    SessionService service(emitter, tickets, servers, SessionServiceOptions{.log = Quiet});
    const double before = ResidentMiB();
    double first = 0, last = 0;
    for (int c = 0; c < cycles; ++c) {
      std::vector<int64_t> ids;
      for (int i = 0; i < sessions; ++i) {
        auto id = service.Start(request);
        if (!id) return state.SkipWithError(id.error().message.c_str());
        ids.push_back(*id);
      }
      for (int64_t id : ids) {
        if (!watch.Wait(id, kStateRunning, 30s)) return state.SkipWithError("a session was not admitted");
      }
      service.StopAll();
      while (service.LiveTasksForTesting() > 0) std::this_thread::sleep_for(5ms);
      service.ClearFinished();
      last = ResidentMiB();
      if (c == 0) first = last;
    }
    state.counters["rss_mib_before"] = before;
    state.counters["rss_mib_first"] = first;
    state.counters["rss_mib_last"] = last;
    state.counters["growth_pct"] = 100.0 * (last - first) / first;
  }
  std::filesystem::remove(wav);
}
BENCHMARK(BM_ResidentAfterSessionCycles)
    ->Args({10, 16})
    ->Args({10, 64})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarvo
