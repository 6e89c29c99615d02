// Audio source benchmarks. The fixtures are written at start-up into a
// temporary folder: a 60-second 44.1 kHz stereo tone as 16-bit WAV and as
// MP3 (libsndfile encodes it), and the same length of noise as MP3, which
// the decoder cannot take as cheaply as a tone. Each decode has a reference
// loop beside it: the bare library reading into a preallocated mono result.
#include <malloc.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio_file.h"
#include "audio/audio_file_internal.h"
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
  std::string noise = dir.File("noise.mp3");
  bool ok = false;
  Files() {
    const auto pcm = testing_support::StereoSine(kFileRate, kSeconds, 440.0, 0.5);
    std::vector<int16_t> hiss(pcm.size());
    std::mt19937 gen(26);
    std::uniform_int_distribution<int> level(-16000, 16000);
    for (int16_t& v : hiss) v = static_cast<int16_t>(level(gen));
    ok = testing_support::WriteWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kFileRate, pcm) &&
         testing_support::WriteWithSndfile(mp3, testing_support::kMp3Format, 2, kFileRate, pcm) &&
         testing_support::WriteWithSndfile(noise, testing_support::kMp3Format, 2, kFileRate, hiss);
  }
};

// A kB figure from /proc/self/status ("VmHWM", "VmRSS").
double StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// Resets the peak resident size to the present one, so the next VmHWM
// read is the peak of what ran in between.
// Large blocks are mapped and unmapped at once (a fixed threshold, which
// glibc would otherwise raise after the first free), so a freed result
// leaves the resident size and the next load's peak is its own.
void ResetPeak() {
  static const bool fixed = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1 && mallopt(M_TRIM_THRESHOLD, 256 * 1024) == 1;
  benchmark::DoNotOptimize(fixed);
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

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
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / kFileRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The load's own peak resident size beside the size of what it returns.
// Registered last: the fixed mapping threshold stays for the rest of the
// run and would add the result's page faults to every timed load.
template <typename Load>
void PeakOfLoad(benchmark::State& state, const std::string& path, Load load) {
  if (!TheFiles().ok) {
    state.SkipWithError("cannot write the fixture files");
    return;
  }
  std::size_t samples = 0;
  double peak_kib = 0;
  for (auto _ : state) {
    ResetPeak();
    const double before = StatusKiB("VmRSS");
    auto src = load(path);
    if (!src) {
      state.SkipWithError(src.error().message.c_str());
      return;
    }
    samples = src->Samples().size();
    peak_kib = std::max(peak_kib, StatusKiB("VmHWM") - before);
  }
  state.counters["peak_MiB"] = peak_kib / 1024.0;
  state.counters["result_MiB"] = static_cast<double>(samples * sizeof(float)) / (1024.0 * 1024.0);
}

void BM_DecodeWav60s(benchmark::State& state) { DecodeFile(state, TheFiles().wav); }
void BM_DecodeMp360s(benchmark::State& state) { DecodeFile(state, TheFiles().mp3); }
void BM_DecodeMp3Noise60s(benchmark::State& state) { DecodeFile(state, TheFiles().noise); }
BENCHMARK(BM_DecodeWav60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp360s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp3Noise60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the WAV through bare libsndfile, 4096-frame 16-bit reads
// mixed into a mono vector allocated once outside the loop.
void BM_DecodeWav60sReference(benchmark::State& state) {
  std::vector<float> mono(static_cast<std::size_t>(kSeconds * kFileRate) + 1);
  std::vector<int16_t> chunk(2 * 4096);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(TheFiles().wav.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
      state.SkipWithError("sf_open failed");
      return;
    }
    std::size_t at = 0;
    for (sf_count_t n; (n = sf_readf_short(sf, chunk.data(), 4096)) > 0 && at + n <= mono.size();) {
      for (sf_count_t i = 0; i < n; ++i) {
        mono[at + i] = static_cast<float>(chunk[2 * i] + chunk[2 * i + 1]) * (0.5f / 32768.0f);
      }
      at += static_cast<std::size_t>(n);
    }
    sf_close(sf);
    benchmark::DoNotOptimize(mono.data());
  }
}
BENCHMARK(BM_DecodeWav60sReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: bare libmpg123, 64 KiB reads of 16-bit stereo mixed into a
// mono vector allocated once outside the loop.
void Mp3Reference(benchmark::State& state, const std::string& path) {
  mpg123_init();
  std::vector<float> mono(static_cast<std::size_t>(kSeconds * kFileRate) + 8192);
  std::vector<int16_t> chunk(32768);
  for (auto _ : state) {
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
    if (mh == nullptr || mpg123_open(mh, path.c_str()) != MPG123_OK) {
      state.SkipWithError("mpg123_open failed");
      return;
    }
    std::size_t at = 0;
    for (;;) {
      std::size_t done = 0;
      const int rc = mpg123_read(mh, reinterpret_cast<unsigned char*>(chunk.data()), chunk.size() * 2, &done);
      const std::size_t frames = std::min(done / 4, mono.size() - at);
      Stereo16ToMono(std::span<const int16_t>(chunk.data(), frames * 2), ChannelChoice::Mix,
                     std::span<float>(mono.data() + at, frames));
      at += frames;
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    benchmark::DoNotOptimize(mono.data());
  }
}
void BM_DecodeMp360sReference(benchmark::State& state) { Mp3Reference(state, TheFiles().mp3); }
void BM_DecodeMp3Noise60sReference(benchmark::State& state) { Mp3Reference(state, TheFiles().noise); }
BENCHMARK(BM_DecodeMp360sReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMp3Noise60sReference)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  Result<std::unique_ptr<CaptureStream>> Open(const std::optional<CaptureDeviceId>&, int, CaptureHandler h) override {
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
  state.counters["frames_per_s"] = benchmark::Counter(480.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CapturePeriodFullQueue);

Result<MemoryAudioSource> LoadMixed(const std::string& path) { return LoadAudioFile(path, ChannelChoice::Mix); }
// An MP3 file whose length is not known up front, so the result grows.
Result<MemoryAudioSource> LoadMixedUnsized(const std::string& path) {
  return LoadMp3ForTesting(path, ChannelChoice::Mix, std::nullopt);
}

void BM_PeakWav60s(benchmark::State& state) { PeakOfLoad(state, TheFiles().wav, LoadMixed); }
void BM_PeakMp3Noise60s(benchmark::State& state) { PeakOfLoad(state, TheFiles().noise, LoadMixed); }
void BM_PeakMp3Noise60sUnsized(benchmark::State& state) { PeakOfLoad(state, TheFiles().noise, LoadMixedUnsized); }
BENCHMARK(BM_PeakWav60s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMp3Noise60s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMp3Noise60sUnsized)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvo
