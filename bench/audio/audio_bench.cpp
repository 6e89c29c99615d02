// Audio source benchmarks. The fixtures are written at start-up into a
// temporary folder: a 60-second 44.1 kHz stereo tone as 16-bit WAV and as
// MP3 (libsndfile encodes it).
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio_file.h"
#include "audio/audio_fixtures.h"
#include "audio/capture_device.h"
#include "audio/iq_tcp_server.h"

namespace tarvo {
namespace {

constexpr double kSeconds = 60.0;
constexpr int kFileRate = 44100;

// The fixture files, made once for the whole run.
struct Files {
  testing_support::TempDir dir;
  std::string wav = dir.File("tone.wav");
  std::string mp3 = dir.File("tone.mp3");
  bool ok = false;
  Files() {
    const auto pcm = testing_support::StereoSine(kFileRate, kSeconds, 440.0, 0.5);
    ok = testing_support::WriteWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kFileRate, pcm) &&
         testing_support::WriteWithSndfile(mp3, testing_support::kMp3Format, 2, kFileRate, pcm);
  }
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void DecodeFile(benchmark::State& state, const std::string& path) {
  if (!TheFiles().ok) {
    state.SkipWithError("cannot write the fixture files");
    return;
  }
  std::size_t samples = 0;
  for (auto _ : state) {
    auto src = LoadAudioFile(path, ChannelChoice::Mix);
    if (!src) {
      state.SkipWithError(src.error().message.c_str());
      return;
    }
    samples = src->Samples().size();
    benchmark::DoNotOptimize(src->Samples().data());
  }
  // Seconds of audio decoded per second of wall-clock time.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples) / kFileRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeWav60s(benchmark::State& state) { DecodeFile(state, TheFiles().wav); }
void BM_DecodeMp360s(benchmark::State& state) { DecodeFile(state, TheFiles().mp3); }
BENCHMARK(BM_DecodeWav60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp360s)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loopback client that streams pairs as fast as the receiver takes them.
class Streamer {
 public:
  explicit Streamer(int port) {
    fd_ = testing_support::ConnectLoopback(port);
    if (!fd_.Valid()) return;
    thread_ = std::thread([this] {
      std::vector<float> pairs(2 * 65536);
      for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k] = static_cast<float>(k % 977) / 977.0f;
      const auto* bytes = reinterpret_cast<const char*>(pairs.data());
      const std::size_t size = pairs.size() * sizeof(float);
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::send(fd_.Get(), bytes, size, MSG_NOSIGNAL) <= 0) break;
      }
    });
  }
  ~Streamer() {
    stop_ = true;
    ::shutdown(fd_.Get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

 private:
  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ReadIQLoopback(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  auto server = StartIqTcpServer(0, 2000000);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  Streamer client((*server)->LocalPort());
  std::vector<float> i(static_cast<std::size_t>(block)), q(static_cast<std::size_t>(block));
  (void)(*server)->ReadIQ(i, q, block);  // attaches the client
  std::size_t pairs = 0;
  for (auto _ : state) {
    IqRead r = (*server)->ReadIQ(i, q, block);
    if (r.error) {
      state.SkipWithError(r.error->message.c_str());
      break;
    }
    pairs += r.pairs;
  }
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(pairs * 8));
  IgnoreError((*server)->Close(), "measured already");
}
BENCHMARK(BM_ReadIQLoopback)->Arg(1024)->Arg(32768)->UseRealTime();

// A device layer that only hands the handler over, so periods can be fed
// straight into a capture source.
class DirectBackend final : public CaptureBackend {
 public:
  class Stream final : public CaptureStream {
   public:
    Status Start() override { return {}; }
    int SampleRate() const override { return 48000; }
    int Channels() const override { return 2; }
  };
  Result<std::vector<CaptureDeviceId>> Enumerate() override { return std::vector<CaptureDeviceId>{}; }
  Result<std::unique_ptr<CaptureStream>> Open(const std::optional<CaptureDeviceId>&, int,
                                              CaptureHandler h) override {
    handler = std::move(h);
    return std::make_unique<Stream>();
  }
  CaptureHandler handler;
};

// One 10 ms stereo period into a queue that is already full (30 s at
// 48 kHz), so every period drops as many old samples as it adds.
void BM_CapturePeriodFullQueue(benchmark::State& state) {
  DirectBackend backend;
  auto mic = OpenMicrophone({"Default", std::nullopt, true}, 48000, ChannelChoice::Mix, backend);
  if (!mic) {
    state.SkipWithError(mic.error().message.c_str());
    return;
  }
  std::vector<float> period(2 * 480);
  for (std::size_t k = 0; k < period.size(); ++k) period[k] = static_cast<float>(k % 200) / 200.0f - 0.5f;
  for (int k = 0; k < 30 * 100 + 10; ++k) backend.handler(period, 480);
  for (auto _ : state) backend.handler(period, 480);
  state.counters["frames_per_s"] =
      benchmark::Counter(480.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CapturePeriodFullQueue);

}  // namespace
}  // namespace tarvo
