// The IQ receiver over POSIX sockets. Every wait is a poll() on the socket
// and on an eventfd that Close signals, so Close from another thread ends
// a wait at once; sockets that a waiting caller may still use are shut
// down by Close and closed only after that caller has left.
#include "audio/iq_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "audio/wait_readable.h"
#include "base/thread_annotations.h"

namespace tarvo {
namespace {

constexpr std::size_t kPairBytes = 8;
constexpr std::size_t kDiscardReadBytes = 8192;

Error TimeoutError(std::string_view what) { return Error(codes::kTimeout, fmt::format("{}: timed out", what)); }
bool IsTimeout(const std::optional<Error>& e) { return e && e->code == codes::kTimeout; }
Error ClosedError() { return Error(kIqClosed, "IQ receiver closed"); }

std::string RemoteText(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "unknown";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(addr.sin_port));
}

}  // namespace

int IqReceiveBufferBytes(int sample_rate) {
  const int64_t bytes = int64_t{sample_rate} * 8 * 250 / 1000;
  return static_cast<int>(std::clamp<int64_t>(bytes, 16384, 1048576));
}

void DeinterleaveIq(const uint8_t* bytes, std::size_t pairs, float* i, float* q) {
  auto take = [](const uint8_t* p) {
    uint32_t bits = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return std::bit_cast<float>(bits);
  };
  for (std::size_t k = 0; k < pairs; ++k) {
    i[k] = take(bytes + kPairBytes * k);
    q[k] = take(bytes + kPairBytes * k + 4);
  }
}

struct IqTcpServer::Busy {
  IqTcpServer* server;
  ~Busy() {
    MutexLock lock(server->mutex_);
    if (--server->busy_ == 0) server->closeLater_.clear();
  }
};

Result<std::unique_ptr<IqTcpServer>> StartIqTcpServer(int port, int sample_rate, IqTimings timings) {
  if (port < 0 || port > 65535) {
    return Fail(kIqPortOutOfRange, fmt::format("IQ port {} out of range 0..65535", port));
  }
  // Non-blocking, so an accept after a ready poll cannot hang when the
  // pending connection was reset in between.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int fd = listener.Get();
  if (fd < 0) return Fail(kIqListenFailed, fmt::format("listen on 127.0.0.1:{}: {}", port, std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    return Fail(kIqListenFailed, fmt::format("listen on 127.0.0.1:{}: {}", port, std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) {
    return Fail(kIqListenFailed, fmt::format("IQ receiver wake event: {}", std::strerror(errno)));
  }
  return std::unique_ptr<IqTcpServer>(
      new IqTcpServer(std::move(listener), std::move(wake), ntohs(addr.sin_port), sample_rate, timings));
}

IqTcpServer::IqTcpServer(UniqueFd listener, UniqueFd wake, int port, int sample_rate, IqTimings timings)
    : listenFd_(listener.Get()),
      listener_(std::move(listener)),
      wakeFd_(std::move(wake)),
      port_(port),
      sampleRate_(sample_rate),
      timings_(timings) {}

IqTcpServer::~IqTcpServer() {
  IgnoreError(Close(), "closing on the way out; nobody is left to tell");
  MutexLock lock(mutex_);
  closeLater_.clear();
}

void IqTcpServer::SetLogger(LogSink logger) {
  MutexLock lock(mutex_);
  logger_ = std::move(logger);
}

void IqTcpServer::LogLocked(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) {
  if (logger_) logger_(level, msg, attrs);
}

bool IqTcpServer::IsClosed() const {
  MutexLock lock(mutex_);
  return closed_;
}

void IqTcpServer::CloseLater(UniqueFd fd) {
  if (busy_ > 0) closeLater_.push_back(std::move(fd));
}

std::optional<Error> IqTcpServer::WaitForClient() {
  {
    MutexLock lock(mutex_);
    if (closed_) return ClosedError();
    if (client_.Valid()) return std::nullopt;
    ++busy_;
  }
  UniqueFd fd;
  {
    Busy busy{this};
    switch (WaitReadable(listenFd_, wakeFd_.Get(), timings_.acceptWait)) {
      case Wait::Timeout:
        return TimeoutError("accept IQ client");
      case Wait::Woken:
        return ClosedError();
      case Wait::Failed:
        return Error(codes::kIo, fmt::format("accept IQ client: {}", std::strerror(errno)));
      case Wait::Ready:
        break;
    }
    fd.Reset(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.Valid()) {
      if (IsClosed()) return ClosedError();
      if (errno == EAGAIN || errno == EWOULDBLOCK) return TimeoutError("accept IQ client");
      return Error(codes::kIo, fmt::format("accept IQ client: {}", std::strerror(errno)));
    }
  }
  AttachClient(std::move(fd));
  return std::nullopt;
}

void IqTcpServer::AttachClient(UniqueFd fd) {
  const int rcvbuf = IqReceiveBufferBytes(sampleRate_);
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  MutexLock lock(mutex_);
  if (closed_ || client_.Valid()) return;  // refused (and closed): closed, or a client raced in first
  client_ = std::move(fd);
  const LogAttr attrs[] = {{"remote", RemoteText(client_.Get())}};
  LogLocked(LogLevel::Info, "IQ client connected", attrs);
}

IqTcpServer::Got IqTcpServer::ReadAvailable(uint8_t* space, std::size_t size) {
  int fd = -1;
  {
    MutexLock lock(mutex_);
    fd = client_.Get();
  }
  if (fd < 0) {
    std::optional<Error> err = WaitForClient();
    if (IsTimeout(err)) return {0, true, std::nullopt};
    if (err) return {0, false, std::move(err)};
  }
  Got got;
  {
    MutexLock lock(mutex_);
    fd = client_.Get();
    if (fd < 0) return {0, true, std::nullopt};
    if (closed_) return {0, false, ClosedError()};
    ++busy_;
  }
  {
    Busy busy{this};
    switch (WaitReadable(fd, wakeFd_.Get(), timings_.readWait)) {
      case Wait::Timeout:
        got.error = TimeoutError("read IQ client");
        break;
      case Wait::Woken:
        got.error = ClosedError();
        break;
      case Wait::Failed:
        got.error = Error(codes::kIo, fmt::format("read IQ client: {}", std::strerror(errno)));
        break;
      case Wait::Ready: {
        ssize_t n = ::recv(fd, space, size, MSG_DONTWAIT);
        if (n > 0) {
          got.bytes = static_cast<std::size_t>(n);
        } else if (n == 0) {
          got.error = Error(codes::kUnavailable, "IQ client closed the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          got.error = TimeoutError("read IQ client");
        } else {
          got.error = Error(codes::kIo, fmt::format("read IQ client: {}", std::strerror(errno)));
        }
        break;
      }
    }
  }
  if (got.bytes == 0 && IsTimeout(got.error) && TakeOverWaitingClient()) return {0, false, std::nullopt};
  return got;
}

bool IqTcpServer::TakeOverWaitingClient() {
  {
    MutexLock lock(mutex_);
    if (!client_.Valid() || closed_) return false;
    ++busy_;
  }
  UniqueFd accepted;
  {
    Busy busy{this};
    if (WaitReadable(listenFd_, wakeFd_.Get(), timings_.takeoverWait) != Wait::Ready) return false;
    accepted.Reset(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.Valid()) return false;
  }
  const int fd = accepted.Get();
  UniqueFd old;
  {
    MutexLock lock(mutex_);
    old = std::move(client_);
    partialLength_ = 0;
    replacedDuringRead_ = true;
  }
  AttachClient(std::move(accepted));
  old.Reset();
  MutexLock lock(mutex_);
  if (client_.Get() == fd) {
    const LogAttr attrs[] = {{"remote", RemoteText(fd)}};
    LogLocked(LogLevel::Info, "IQ client replaced by a waiting connection", attrs);
  }
  return true;
}

void IqTcpServer::DropClient() {
  MutexLock lock(mutex_);
  if (client_.Valid()) {
    CloseLater(std::move(client_));
    LogLocked(LogLevel::Info, "IQ client dropped", {});
  }
  partialLength_ = 0;
}

IqRead IqTcpServer::ReadIQ(std::span<float> i, std::span<float> q, int count) {
  if (count <= 0) return {};
  const auto want = static_cast<std::size_t>(count);
  if (i.size() < want || q.size() < want) {
    return {0, Error(kIqArraysTooShort, fmt::format("IQ arrays too short: {} pairs asked, room for {} I and {} Q",
                                                    count, i.size(), q.size()))};
  }
  const std::size_t need = kPairBytes * want;
  std::size_t filled = 0;
  {
    MutexLock lock(mutex_);
    if (closed_) return {0, ClosedError()};
    if (readBuffer_.size() < need) readBuffer_.assign(need, 0);
    std::copy_n(partialPair_.data(), partialLength_, readBuffer_.data());
    filled = partialLength_;
    partialLength_ = 0;
    replacedDuringRead_ = false;
  }
  std::optional<Error> error;
  while (filled < need) {
    Got got = ReadAvailable(readBuffer_.data() + filled, need - filled);
    filled += got.bytes;
    if (got.error) {
      error = std::move(got.error);
      break;
    }
    if (got.noClient || got.bytes == 0) break;
  }
  return FinishRead(filled, std::move(error), i, q);
}

IqRead IqTcpServer::FinishRead(std::size_t filled, std::optional<Error> error, std::span<float> i, std::span<float> q) {
  const std::size_t pairs = filled / kPairBytes;
  const std::size_t rest = filled - kPairBytes * pairs;
  bool closed = false;
  {
    MutexLock lock(mutex_);
    if (rest > 0 && !replacedDuringRead_) {
      std::copy_n(readBuffer_.data() + kPairBytes * pairs, rest, partialPair_.data());
      partialLength_ = rest;
    }
    closed = closed_;
  }
  DeinterleaveIq(readBuffer_.data(), pairs, i.data(), q.data());
  if (!error || IsTimeout(error)) return {pairs, std::nullopt};
  DropClient();
  if (closed || IsClosed()) return {pairs, ClosedError()};
  return {pairs, std::nullopt};
}

IqRead IqTcpServer::DiscardBufferedSamples() {
  const auto deadline = std::chrono::steady_clock::now() + timings_.discardBudget;
  std::vector<uint8_t> pending;
  {
    MutexLock lock(mutex_);
    pending.assign(partialPair_.begin(), partialPair_.begin() + static_cast<std::ptrdiff_t>(partialLength_));
    partialLength_ = 0;
  }
  std::size_t dropped = 0;
  std::array<uint8_t, kDiscardReadBytes> chunk;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = -1;
    {
      MutexLock lock(mutex_);
      fd = client_.Get();
    }
    if (fd < 0) {
      std::optional<Error> err = WaitForClient();
      if (!err) continue;
      if (IsTimeout(err)) break;
      return {dropped, std::move(err)};
    }
    ssize_t n = -1;
    bool timed_out = false;
    {
      MutexLock lock(mutex_);
      if (closed_ || client_.Get() != fd) continue;
      ++busy_;
    }
    {
      Busy busy{this};
      Wait w = WaitReadable(fd, wakeFd_.Get(), timings_.discardReadWait);
      if (w == Wait::Timeout) {
        timed_out = true;
      } else if (w == Wait::Ready) {
        n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out = true;
      }
    }
    if (timed_out) break;
    if (n <= 0) {  // closed by the peer, broken, or woken by Close
      DropClient();
      pending.clear();
      continue;
    }
    pending.insert(pending.end(), chunk.data(), chunk.data() + n);
    const std::size_t whole = pending.size() - pending.size() % kPairBytes;
    dropped += whole / kPairBytes;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  MutexLock lock(mutex_);
  std::copy(pending.begin(), pending.end(), partialPair_.begin());
  partialLength_ = pending.size();
  return {dropped, std::nullopt};
}

Status IqTcpServer::Close() {
  MutexLock lock(mutex_);
  closed_ = true;
  const uint64_t one = 1;
  (void)!::write(wakeFd_.Get(), &one, sizeof one);
  if (client_.Valid()) {
    ::shutdown(client_.Get(), SHUT_RDWR);
    CloseLater(std::move(client_));
  }
  partialLength_ = 0;
  if (listenerClosed_) return Fail(kIqAlreadyClosed, "IQ listener already closed");
  listenerClosed_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (busy_ > 0) {
    closeLater_.push_back(std::move(listener_));
    return {};
  }
  if (auto st = listener_.Close(); !st) return Fail(st.error().Wrap("close IQ listener"));
  return {};
}

}  // namespace tarvo
