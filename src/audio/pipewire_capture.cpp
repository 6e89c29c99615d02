// The recorder child, its byte stream turned into frames, and its error
// output drained on a thread of its own so it can never stall.
#include "audio/pipewire_capture.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "audio/wait_readable.h"
#include "base/thread_annotations.h"

namespace tarvo {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kProbeTextLimit = 1 << 20;  // help texts are a few KiB
constexpr std::size_t kErrorTailBytes = 512;
constexpr float kSampleScale = 3.0517578125e-05f;  // 1 / 32768

Error ProbeError(const RecorderOptions& o, std::string_view why) {
  return Error(kRecorderProbeFailed,
               fmt::format("ask {} whether {} supports raw output: {}", o.probe, o.recorder, why));
}

int16_t SampleAt(const uint8_t* p) { return static_cast<int16_t>(uint16_t{p[0]} | (uint16_t{p[1]} << 8)); }

}  // namespace

Result<bool> ProbeRecorderRawOption(const RecorderOptions& options) {
  auto child = SpawnChild(options.probe, {"--help"});
  if (!child) return std::unexpected(ProbeError(options, child.error().message));
  const auto deadline = std::chrono::steady_clock::now() + options.probeTimeout;
  std::string text;
  bool eof = false;
  char chunk[kReadChunk];
  while (!eof) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitReadable(child->stdout_fd.Get(), -1, left) == Wait::Timeout) break;
    const ssize_t n = ::read(child->stdout_fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
    } else if (text.size() < kProbeTextLimit) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  child->stdout_fd.Reset();
  if (!eof) {
    (void)KillAndReap(child->pid, options.closeWait);
    return std::unexpected(ProbeError(options, fmt::format("no answer within {} ms", options.probeTimeout.count())));
  }
  // Its exit status does not matter, but it must not linger as a zombie.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!ReapWithin(child->pid, std::max(left, std::chrono::milliseconds(0)))) {
    (void)KillAndReap(child->pid, options.closeWait);
  }
  if (text.empty()) return std::unexpected(ProbeError(options, "it printed no help text"));
  return text.find("--raw") != std::string::npos;
}

std::vector<std::string> BuildRecorderArguments(int channels, bool raw_supported, int sample_rate) {
  // The option that takes "0" is the resampler quality (its cheapest
  // setting, used only when the graph runs at another rate than asked).
  // pw-record's other options with a value of 0 would break the capture:
  // "--target 0" leaves the stream unlinked, "--volume 0" records silence.
  std::vector<std::string> args = {"--quality",        "0",
                                   "--media-category", "Capture",
                                   "--rate",           std::to_string(sample_rate),
                                   "--channels",       std::to_string(channels),
                                   "--format",         "s16"};
  if (raw_supported) args.emplace_back("--raw");
  args.emplace_back("-");
  return args;
}

Result<std::unique_ptr<PipewireSource>> StartPipewireCapture(int channels, int sample_rate,
                                                             const RecorderOptions& options) {
  if (channels != 1 && channels != 2) {
    return Fail(kRecorderBadChannels,
                fmt::format("system audio: {} channels asked, only 1 or 2 can be recorded", channels));
  }
  if (sample_rate < 8000 || sample_rate > 384000) {
    return Fail(kRecorderBadRate, fmt::format("system audio: sample rate {} Hz outside 8000..384000 Hz", sample_rate));
  }
  // A probe that cannot tell leaves "--raw" out, as for a recorder that
  // has no such option, so a start is not lost to a slow or missing helper.
  const bool raw_supported = ProbeRecorderRawOption(options).value_or(false);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return Fail(kPipeFailed, fmt::format("create wake event: {}", std::strerror(errno)));
  auto child = SpawnChild(options.recorder, BuildRecorderArguments(channels, raw_supported, sample_rate),
                          {.error_output = ChildOutput::Pipe});
  if (!child) {
    if (child.error().code == kPipeFailed) return std::unexpected(child.error());
    return Fail(kRecorderStartFailed,
                fmt::format("system audio: cannot start the recorder: {}", child.error().message));
  }
  return std::unique_ptr<PipewireSource>(
      new PipewireSource(sample_rate, channels, std::move(*child), std::move(wake), options));
}

PipewireSource::PipewireSource(int sample_rate, int channels, SpawnedChild child, UniqueFd wake_fd,
                               RecorderOptions options)
    : sampleRate_(sample_rate),
      channels_(channels),
      frameBytes_(2 * static_cast<std::size_t>(channels)),
      options_(std::move(options)),
      stdoutFd_(std::move(child.stdout_fd)),
      stderrFd_(std::move(child.stderr_fd)),
      wakeFd_(std::move(wake_fd)),
      pid_(child.pid) {
  drainer_ = std::jthread([this] { DrainErrorOutput(); });
}

PipewireSource::~PipewireSource() { IgnoreError(Close(), "closing on the way out; nobody is left to tell"); }

void PipewireSource::DrainErrorOutput() {
  char chunk[kReadChunk];
  auto keep = [&](ssize_t n) {
    MutexLock lock(mutex_);
    errorTail_.append(chunk, static_cast<std::size_t>(n));
    if (errorTail_.size() > kErrorTailBytes) errorTail_.erase(0, errorTail_.size() - kErrorTailBytes);
  };
  for (;;) {
    const Wait w = WaitReadable(stderrFd_.Get(), wakeFd_.Get(), std::chrono::hours(1));
    if (w == Wait::Timeout) continue;
    if (w == Wait::Woken) break;
    const ssize_t n = ::read(stderrFd_.Get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    keep(n);
  }
  // Closed: the recorder is gone; take what it wrote last, but no more
  // than a bounded amount (a stray child could still be writing).
  for (int k = 0; k < 16 && WaitReadable(stderrFd_.Get(), -1, std::chrono::milliseconds(0)) == Wait::Ready; ++k) {
    const ssize_t n = ::read(stderrFd_.Get(), chunk, sizeof chunk);
    if (n <= 0) return;
    keep(n);
  }
}

Result<std::size_t> PipewireSource::ReadFrames(std::size_t max_frames) {
  const std::size_t want = frameBytes_ * max_frames;
  bool stop = closed_.load() || ended_;
  // A whole block or the end of the stream: a silent recorder is waited
  // for, and only Close (the recorder gone) cuts the wait short.
  while (!stop && bytes_.size() < want) {
    switch (WaitReadable(stdoutFd_.Get(), wakeFd_.Get(), std::chrono::hours(1))) {
      case Wait::Timeout:
        continue;
      case Wait::Woken:  // closed: the recorder is gone
        stop = true;
        continue;
      case Wait::Ready:
      case Wait::Failed:
        break;  // the read reports it
    }
    const std::size_t at = bytes_.size();
    bytes_.resize(at + kReadChunk);
    const ssize_t n = ::read(stdoutFd_.Get(), bytes_.data() + at, kReadChunk);
    bytes_.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // end of the stream or a failed pipe
      ended_ = true;
      stop = true;
    }
  }
  const std::size_t frames = std::min(bytes_.size() / frameBytes_, max_frames);
  if (frames == 0) {  // the stream has ended, or Close ended it
    bytes_.clear();
    return std::unexpected(EndOfStreamError());
  }
  frames_.resize(frames * static_cast<std::size_t>(channels_));
  for (std::size_t k = 0; k < frames_.size(); ++k) {
    frames_[k] = static_cast<float>(SampleAt(bytes_.data() + 2 * k)) * kSampleScale;
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes_));
  return frames;
}

Error PipewireSource::EndOfStreamError() const {
  // A Close in progress (from another thread) is waited for, so the end
  // it causes names the recorder's exit state.
  if (closed_.load()) MutexLock close_lock(closeMutex_);
  MutexLock lock(mutex_);
  std::string tail = errorTail_;
  if (auto end = tail.find_last_not_of(" \t\r\n"); end != std::string::npos) {
    tail.erase(end + 1);
    if (auto nl = tail.find_last_of('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
  } else {
    tail.clear();
  }
  // Quoted, never interpreted: control bytes become spaces.
  for (char& c : tail) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const std::string said = tail.empty() ? std::string() : fmt::format(" (it said: {})", tail);
  if (waitStatus_) {
    return Error(kRecorderEnded,
                 fmt::format("system audio: the recorder has ended, {}{}", DescribeWaitStatus(*waitStatus_), said));
  }
  return Error(kRecorderEnded, fmt::format("system audio: the recorder's output ended{}", said));
}

Result<std::size_t> PipewireSource::Read(std::span<float> dst) {
  if (dst.empty()) {
    return Fail(kRecorderEmptyDestination, "system audio: read into an empty buffer");
  }
  auto frames = ReadFrames(dst.size());
  if (!frames) return std::unexpected(frames.error());
  const std::size_t ch = static_cast<std::size_t>(channels_);
  for (std::size_t i = 0; i < *frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += frames_[i * ch + c];
    dst[i] = sum / static_cast<float>(ch);
  }
  return *frames;
}

Result<std::size_t> PipewireSource::ReadStereo(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) {
    return Fail(kRecorderEmptyDestination, "system audio: stereo read into an empty left or right buffer");
  }
  auto frames = ReadFrames(n);
  if (!frames) return std::unexpected(frames.error());
  const std::size_t ch = static_cast<std::size_t>(channels_);
  for (std::size_t i = 0; i < *frames; ++i) {
    left[i] = frames_[i * ch];
    right[i] = frames_[i * ch + ch - 1];
  }
  return *frames;
}

Status PipewireSource::Close() {
  MutexLock close_lock(closeMutex_);
  closed_.store(true);
  pid_t pid = -1;
  bool reaped = false;
  {
    MutexLock lock(mutex_);
    reaped = reaped_;
    pid = pid_;
  }
  if (!reaped) {
    // Only Close reaps, and Closes take turns, so pid is still ours here.
    std::optional<int> status = KillAndReap(pid, options_.closeWait);
    MutexLock lock(mutex_);
    reaped_ = true;
    waitStatus_ = status;
  }
  // Now that the recorder is gone, wake a waiting reader and let the
  // drainer take the recorder's last words before it ends.
  const uint64_t one = 1;
  (void)!::write(wakeFd_.Get(), &one, sizeof one);
  if (drainer_.joinable()) drainer_.join();
  return {};
}

}  // namespace tarvo
