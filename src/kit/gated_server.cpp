// Watching connections for their request heads, and serving complete ones.
#include "kit/gated_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvo::kit {

struct GatedHttpServer::Connection {
  explicit Connection(int sock) : fd(sock) {}

  UniqueFd fd;
  // Received and not yet read by a request: a head on its way, or what a
  // client sent after its last request.
  std::string unread;
  // The watch thread's own.
  Clock::time_point deadline{};
};

namespace {

// The accept thread only hands each new connection to the watch, so the
// library's task queue runs that at once.
class RunAtOnce final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// A head ends at its first empty line. cpp-httplib skips a header line
// that ends in a bare LF, so it is the first "\r\n" line after any line
// end. `from`: where new bytes start; the two before it are looked at
// again.
bool HasWholeHead(std::string_view bytes, std::size_t from = 0) {
  return bytes.find("\n\r\n", from < 2 ? 0 : from - 2) != std::string_view::npos;
}

// A page that makes several calls sends the next one on a kept
// connection as soon as the last answer is in, so a request thread waits
// this long for it before passing the connection back to the watch: two
// thread hand-offs saved on each call of a burst, at a cost to the thread
// that any head-sending client could impose anyway.
constexpr std::chrono::milliseconds kNextHeadWait{2};

enum class NextHead { kWhole, kNotYet, kGone };

// Reads what arrives within kNextHeadWait onto `unread`.
NextHead AwaitNextHead(int fd, std::string& unread) {
  const auto until = std::chrono::steady_clock::now() + kNextHeadWait;
  while (unread.size() <= GatedHttpServer::kMaxHeadBytes) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return NextHead::kNotYet;
    std::array<char, 8192> buf;  // only what recv fills is read
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return NextHead::kGone;
    const std::size_t from = unread.size();
    unread.append(buf.data(), static_cast<std::size_t>(n));
    if (HasWholeHead(unread, from)) return NextHead::kWhole;
  }
  return NextHead::kNotYet;
}

constexpr std::string_view kTimedOut = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

struct Timeout {
  time_t sec = 0;
  time_t usec = 0;
  int Ms() const { return static_cast<int>(sec * 1000 + usec / 1000); }
};

bool WaitFor(int fd, short events, Timeout timeout) {
  pollfd p{fd, events, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, timeout.Ms());
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// As cpp-httplib asks before each write: gone once it has closed or reset.
bool PeerStillThere(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  char c = 0;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

template <typename F>
ssize_t Retrying(F io) {
  ssize_t n = 0;
  do {
    n = io();
  } while (n < 0 && errno == EINTR);
  return n;
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  if (::getnameinfo(sa, len, host.data(), host.size(), serv.data(), serv.size(), NI_NUMERICHOST | NI_NUMERICSERV) ==
      0) {
    ip = host.data();
    port = std::atoi(serv.data());
  }
}

// A request's side of its connection: the bytes the watch already took,
// then the socket.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string unread, Timeout read, Timeout write)
      : fd_(fd), unread_(std::move(unread)), read_(read), write_(write) {}

  using httplib::Stream::write;

  bool is_readable() const override { return pos_ < unread_.size() || WaitFor(fd_, POLLIN, read_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, write_) && PeerStillThere(fd_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (pos_ < unread_.size()) {
      std::size_t n = std::min(size, unread_.size() - pos_);
      std::memcpy(ptr, unread_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(fd_, POLLIN, read_)) return -1;
    return Retrying([&] { return ::recv(fd_, ptr, size, 0); });
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return Retrying([&] { return ::send(fd_, ptr, size, MSG_NOSIGNAL); });
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

  // What the client sent after the request just read.
  std::string TakeUnread() { return unread_.substr(pos_); }

 private:
  int fd_;
  std::string unread_;
  std::size_t pos_ = 0;
  Timeout read_, write_;
};

}  // namespace

GatedHttpServer::GatedHttpServer(GatedServerOptions options)
    : options_(options),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      requests_(std::make_unique<httplib::ThreadPool>(std::max<std::size_t>(1, options.request_threads))) {
  new_task_queue = [] { return new RunAtOnce; };
  // The Keep-Alive header tells clients how long an idle connection is kept.
  auto idle = std::chrono::ceil<std::chrono::seconds>(options_.head_timeout).count();
  set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(idle)));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_.Get();
  if (!epoll_.Valid() || !wake_.Valid() || ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &ev) != 0) {
    broken_ = std::strerror(errno);
    return;
  }
  watch_ = std::jthread([this](std::stop_token stop) { WatchLoop(stop); });
}

GatedHttpServer::~GatedHttpServer() {
  {
    MutexLock lock(mu_);
    closed_ = true;
    incoming_.clear();
  }
  watch_.request_stop();
  Wake();
  if (watch_.joinable()) watch_.join();
  // A request that ends from now on finds the watch closed and closes its
  // connection.
  requests_->shutdown();
}

Status GatedHttpServer::Ready() const {
  if (broken_.empty()) return {};
  return Fail(codes::kUnavailable, "watch the connections: " + broken_);
}

bool GatedHttpServer::process_and_close_socket(socket_t sock) {
  Watch(std::make_shared<Connection>(sock));
  return true;
}

void GatedHttpServer::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void GatedHttpServer::Watch(std::shared_ptr<Connection> c) {
  {
    MutexLock lock(mu_);
    if (closed_) return;  // the connection closes with its last owner
    incoming_.push_back(std::move(c));
  }
  Wake();
}

void GatedHttpServer::WatchLoop(std::stop_token stop) {
  std::array<epoll_event, 64> events{};
  while (!stop.stop_requested()) {
    int n = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()), NextWaitMs(Clock::now()));
    for (int i = 0; i < n; ++i) {
      int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd != wake_.Get()) {
        ReadHead(fd);
        continue;
      }
      std::uint64_t count = 0;
      while (::read(wake_.Get(), &count, sizeof count) > 0) {
      }
      TakeIncoming();
    }
    DropExpired(Clock::now());
  }
  waiting_.clear();
  by_deadline_.clear();
}

void GatedHttpServer::TakeIncoming() {
  std::vector<std::shared_ptr<Connection>> taken;
  {
    MutexLock lock(mu_);
    taken.swap(incoming_);
  }
  const Clock::time_point deadline = Clock::now() + options_.head_timeout;
  // None holds a whole head: a new connection has read nothing yet, and a
  // served one comes back only when its next head has not arrived.
  for (auto& c : taken) {
    const int fd = c->fd.Get();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closes it
    c->deadline = deadline;
    by_deadline_.push_back({deadline, c});
    waiting_[fd] = std::move(c);
  }
}

void GatedHttpServer::ReadHead(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  Connection& c = *it->second;
  std::array<char, 8192> buf;  // only what recv fills is read
  ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return Drop(fd, {});  // closed or reset before its head was whole
  const std::size_t from = c.unread.size();
  c.unread.append(buf.data(), static_cast<std::size_t>(n));
  if (HasWholeHead(c.unread, from)) {
    std::shared_ptr<Connection> whole = std::move(it->second);
    waiting_.erase(it);
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
    Dispatch(std::move(whole));
  } else if (c.unread.size() > kMaxHeadBytes) {
    Drop(fd, kHeadTooLarge);
  }
}

void GatedHttpServer::Dispatch(std::shared_ptr<Connection> c) {
  requests_->enqueue([this, c] { Serve(c); });
}

void GatedHttpServer::Drop(int fd, std::string_view answer) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  if (!answer.empty()) {
    [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(it);
}

void GatedHttpServer::DropExpired(Clock::time_point now) {
  while (!by_deadline_.empty() && by_deadline_.front().deadline <= now) {
    std::shared_ptr<Connection> c = by_deadline_.front().connection.lock();
    by_deadline_.pop_front();
    // One being served is its request thread's; one watched again since
    // (after an answer) has a later entry. A live connection owns its fd,
    // so no other entry waits under that number.
    if (c && waiting_.contains(c->fd.Get()) && c->deadline <= now) {
      Drop(c->fd.Get(), c->unread.empty() ? "" : kTimedOut);
    }
  }
}

int GatedHttpServer::NextWaitMs(Clock::time_point now) const {
  if (by_deadline_.empty()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(by_deadline_.front().deadline - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
}

void GatedHttpServer::Serve(const std::shared_ptr<Connection>& c) {
  const int fd = c->fd.Get();
  for (;;) {
    ConnectionStream stream(fd, std::move(c->unread), {read_timeout_sec_, read_timeout_usec_},
                            {write_timeout_sec_, write_timeout_usec_});
    c->unread.clear();
    const bool stopping = svr_sock_ == INVALID_SOCKET;
    bool connection_closed = false;
    const bool answered = process_request(stream, stopping, connection_closed, nullptr);
    if (!answered || connection_closed || stopping || svr_sock_ == INVALID_SOCKET) break;
    c->unread = stream.TakeUnread();
    const NextHead next = HasWholeHead(c->unread) ? NextHead::kWhole : AwaitNextHead(fd, c->unread);
    if (next == NextHead::kGone) break;
    if (next == NextHead::kNotYet) return Watch(c);
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tarvo::kit
