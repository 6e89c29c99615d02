// GameConnection over a non-blocking socket: every wait is a poll with the
// deadline in force, so a reader and a writer never block each other and
// Shutdown wakes both.
#include "protocol/connection.h"

#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "protocol/dial.h"
#include "protocol/tls_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tarvo {
namespace {

// Carries bytes over a plain or TLS socket with deadlines, and lets one thread end a connection
// that others are using. Read and Write register with Enter, try the socket first and go to Wait
// only when it is not ready; Shutdown makes them fail, and Close waits for the last one to leave
// before it frees anything. The buffered reader and writer sit on top of GameConnection. At the
// bottom, a custom OpenSSL BIO does the socket calls for TLS.
constexpr int64_t kNoDeadline = 0;
// Longest single poll while a deadline is in force, so that a changed
// deadline is noticed soon after.
constexpr auto kPollSlice = std::chrono::milliseconds(200);
// Longest single poll without one. Data, the peer's end and Shutdown wake
// the poll at once; only a deadline set while such a wait is in progress
// (nothing in this program does that) waits for the slice to end. A
// session's reader idles here between the server's messages, so a short
// slice would wake every session's reader several times a second for
// nothing.
constexpr auto kIdlePollSlice = std::chrono::seconds(10);

// Packs an optional time into one integer, so that a deadline can be swapped atomically without a
// lock. Zero is taken for "none", so a time exactly at the clock's epoch is moved to 1 and remains
// a deadline.
int64_t ToNanos(std::optional<SteadyTime> at) {
  if (!at) return kNoDeadline;
  int64_t ns = at->time_since_epoch().count();
  return ns == kNoDeadline ? 1 : ns;
}

std::string ErrnoText(int e) { return std::strerror(e); }

// Asked once, on adoption, and kept as text, because getpeername fails once the socket is no
// longer connected. Ports arrive in network byte order, hence ntohs.
std::string PeerOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return JoinHostPort(host, ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  return JoinHostPort(host, ntohs(a->sin6_port));
}

}  // namespace

// The state behind one connection, shared by its reader, its writer and whoever closes it. ssl_mu
// is held for one SSL call at a time and life_mu for short bookkeeping; neither is held during a
// poll, so a waiting reader does not hold up a writer or Shutdown.
struct GameConnection::Impl {
  UniqueFd fd;
  SSL* ssl = nullptr;
  std::string peer;

  Mutex ssl_mu;  // every SSL_* call on `ssl`
  std::atomic<int64_t> read_deadline{kNoDeadline};
  std::atomic<int64_t> write_deadline{kNoDeadline};
  // Set once and never cleared. After a failed call it tells an end caused on this side from one
  // caused by the peer.
  std::atomic<bool> shut{false};

  Mutex life_mu;
  CondVar life_cv;
  // Calls now between Enter and Leave. It shares a lock with `closed`, so once Close has set that
  // flag the count can only fall.
  int active GUARDED_BY(life_mu) = 0;
  bool closed GUARDED_BY(life_mu) = false;

  // Close sets ssl to null after freeing it, so this does not free it twice.
  ~Impl() {
    if (ssl) SSL_free(ssl);
  }

  // Registers a read or write in progress; false once Close has begun.
  bool Enter() {
    MutexLock lock(life_mu);
    if (closed) return false;
    ++active;
    return true;
  }
  void Leave() {
    MutexLock lock(life_mu);
    if (--active == 0) life_cv.notify_all();
  }

  Error ClosedError() const { return Error(kConnectionClosed, "connection closed"); }

  // Waits until the socket is ready for `events`, the deadline passes or
  // the connection is shut down.
  Status Wait(short events, const std::atomic<int64_t>& deadline) {
    for (;;) {
      if (shut.load()) return Fail(ClosedError());
      std::chrono::milliseconds slice = kIdlePollSlice;
      // Loaded anew on each turn, so a deadline moved during the wait takes effect at the next
      // slice.
      if (int64_t d = deadline.load(); d != kNoDeadline) {
        auto left = SteadyTime(SteadyTime::duration(d)) - std::chrono::steady_clock::now();
        if (left <= SteadyTime::duration::zero())
          return Fail(codes::kTimeout, fmt::format("i/o deadline passed ({})", peer));
        // Rounded up, since 0.4 ms left would otherwise become a poll of 0 ms and the loop would
        // spin until the deadline. With 350 ms left the polls last 200 ms and then about 150 ms.
        slice = std::min<std::chrono::milliseconds>(kPollSlice, std::chrono::ceil<std::chrono::milliseconds>(left));
      }
      pollfd p{fd.Get(), events, 0};
      int r = ::poll(&p, 1, int(slice.count()));
      if (r < 0 && errno != EINTR) return Fail(kConnectionIo, "poll: " + ErrnoText(errno));
      // Checked again because Shutdown itself makes the socket ready. A result of 0 or EINTR falls
      // through to another turn, which tests the deadline.
      if (shut.load()) return Fail(ClosedError());
      if (r > 0) return {};  // ready, or an error the next call reports
    }
  }

  // Receives before waiting, so bytes that have already arrived are returned even when the
  // deadline has passed; the deadline limits only the waiting.
  Result<std::size_t> ReadPlain(std::span<uint8_t> out) {
    for (;;) {
      ssize_t n = ::recv(fd.Get(), out.data(), out.size(), 0);
      if (n > 0) return std::size_t(n);
      if (n == 0) {
        // recv also returns 0 after a local shutdown, which must not be reported as the peer's
        // end.
        if (shut.load()) return Fail(ClosedError());
        return Fail(kEndOfInput, fmt::format("{} ended the connection", peer));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return Fail(shut.load() ? ClosedError()
                                : Error(kConnectionIo, fmt::format("read {}: {}", peer, ErrnoText(errno))));
      if (auto st = Wait(POLLIN, read_deadline); !st) return Fail(std::move(st.error()));
    }
  }

  // Sends until all bytes are taken: if 6 of 10 go out, the next send starts at offset 6 with 4
  // left. After a failure a prefix may already have been sent, and the Status does not say how
  // much.
  Status WritePlain(std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += std::size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return Fail(shut.load() ? ClosedError()
                                : Error(kConnectionIo, fmt::format("write {}: {}", peer, ErrnoText(errno))));
      if (auto st = Wait(POLLOUT, write_deadline); !st) return st;
    }
    return {};
  }

  // One SSL call under the lock; tells the caller what to wait for.
  enum class Next { Done, WantRead, WantWrite, Eof, Failed };
  template <typename Call>
  Next SslStep(Call call, std::string& why) {
    MutexLock lock(ssl_mu);
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would turn a plain "try again" into a failure. It must also follow the call directly, on the
    // same thread, hence under the same lock.
    ERR_clear_error();
    int r = call();
    if (r > 0) return Next::Done;
    int e = SSL_get_error(ssl, r);
    switch (e) {
      case SSL_ERROR_WANT_READ:
        return Next::WantRead;
      case SSL_ERROR_WANT_WRITE:
        return Next::WantWrite;
      // The peer sent close_notify, the orderly end of a TLS stream.
      case SSL_ERROR_ZERO_RETURN:
        return Next::Eof;
      case SSL_ERROR_SYSCALL:
        why = errno != 0 ? ErrnoText(errno) : "connection reset";
        return Next::Failed;
      default:
        why = OpenSslErrorText();
        if (why.empty()) why = fmt::format("TLS error {}", e);
        return Next::Failed;
    }
  }

  // Repeats single SSL steps and gives up the lock between them, which lets a writer use the same
  // SSL object while this thread polls. Data already decrypted is returned before the shut flag is
  // looked at.
  Result<std::size_t> ReadTls(std::span<uint8_t> out) {
    for (;;) {
      std::size_t got = 0;
      std::string why;
      Next next = SslStep([&] { return SSL_read_ex(ssl, out.data(), out.size(), &got); }, why);
      if (next == Next::Done) return got;
      if (shut.load()) return Fail(ClosedError());
      if (next == Next::Eof) return Fail(kEndOfInput, fmt::format("{} ended the connection", peer));
      if (next == Next::Failed) return Fail(kConnectionIo, fmt::format("read {}: {}", peer, why));
      // A TLS read may need to send and a write may need to receive, for example for a key change,
      // so the direction comes from OpenSSL and not from the operation. The deadline stays that of
      // the operation.
      short ev = next == Next::WantRead ? POLLIN : POLLOUT;
      if (auto st = Wait(ev, read_deadline); !st) return Fail(std::move(st.error()));
    }
  }

  Status WriteTls(std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t n = 0;
      std::string why;
      // After a want result the loop comes back with the same pointer and length, as OpenSSL
      // requires for a repeated write; `done` moves only on success.
      Next next = SslStep([&] { return SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n); }, why);
      if (next == Next::Done) {
        done += n;
        continue;
      }
      // Shutdown breaks the stream under a running call, so the flag is tested before the TLS
      // error, which would hide the real cause.
      if (shut.load()) return Fail(ClosedError());
      if (next == Next::Eof || next == Next::Failed)
        return Fail(kConnectionIo, fmt::format("write {}: {}", peer, why.empty() ? "closed" : why));
      short ev = next == Next::WantRead ? POLLIN : POLLOUT;
      if (auto st = Wait(ev, write_deadline); !st) return st;
    }
    return {};
  }

  Status SetOpt(int level, int name, const void* value, socklen_t len, std::string_view what) {
    if (::setsockopt(fd.Get(), level, name, value, len) != 0)
      return Fail(kConnectionIo, fmt::format("set {}: {}", what, ErrnoText(errno)));
    return {};
  }
};

GameConnection::GameConnection() = default;
GameConnection::GameConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The source is left with a null impl_, which the methods treat as a closed connection.
GameConnection::GameConnection(GameConnection&&) noexcept = default;
GameConnection& GameConnection::operator=(GameConnection&& other) noexcept {
  // Without this test a self-assignment would close the live connection. Otherwise the old
  // connection is closed in full before its Impl is replaced.
  if (this != &other) {
    IgnoreError(Close(), "closing on the way out; the descriptor is released either way");
    impl_ = std::move(other.impl_);
  }
  return *this;
}
GameConnection::~GameConnection() {
  IgnoreError(Close(), "closing on the way out; the descriptor is released either way");
}

// Takes ownership of fd. Non-blocking mode is what makes the deadlines work: recv and send must
// return EAGAIN, not sleep in the kernel, for control to reach Wait.
GameConnection GameConnection::AdoptPlain(int fd) {
  auto impl = std::make_unique<Impl>();
  impl->fd.Reset(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  impl->peer = PeerOf(fd);
  return GameConnection(std::move(impl));
}

// Takes ownership of both arguments; Close frees ssl and closes fd.
GameConnection GameConnection::AdoptTls(int fd, ssl_st* ssl) {
  GameConnection c = AdoptPlain(fd);
  c.impl_->ssl = ssl;
  // Whatever BIO the caller used, writes on the connection never raise SIGPIPE.
  (void)AttachSocketBio(ssl, fd);
  return c;
}

Transport GameConnection::Kind() const { return impl_ && impl_->ssl ? Transport::Tls : Transport::Plain; }

Result<std::size_t> GameConnection::Read(std::span<uint8_t> out) {
  if (!impl_ || !impl_->Enter()) return Fail(kConnectionClosed, "connection closed");
  // An empty request is answered here, because a recv of 0 bytes returns 0 and would look like the
  // end of the stream.
  Result<std::size_t> r = out.empty()  ? Result<std::size_t>(0)
                          : impl_->ssl ? impl_->ReadTls(out)
                                       : impl_->ReadPlain(out);
  impl_->Leave();
  return r;
}

Status GameConnection::Write(std::span<const uint8_t> bytes) {
  if (!impl_ || !impl_->Enter()) return Fail(kConnectionClosed, "connection closed");
  Status st = impl_->ssl ? impl_->WriteTls(bytes) : impl_->WritePlain(bytes);
  impl_->Leave();
  return st;
}

// The time is absolute and stays in force for later reads until it is replaced; nullopt removes
// it.
void GameConnection::SetReadDeadline(std::optional<SteadyTime> at) {
  if (impl_) impl_->read_deadline = ToNanos(at);
}
void GameConnection::SetWriteDeadline(std::optional<SteadyTime> at) {
  if (impl_) impl_->write_deadline = ToNanos(at);
}

Status GameConnection::SetNoDelay(bool on) {
  if (!impl_) return Fail(kConnectionClosed, "connection closed");
  int v = on ? 1 : 0;
  return impl_->SetOpt(IPPROTO_TCP, TCP_NODELAY, &v, sizeof v, "no-delay");
}

// With idle 60 s and interval 10 s, a silent peer is given up after about 60 + 10 *
// kKeepAliveProbes seconds. The options are set one by one, so those before a failing one stay in
// force.
Status GameConnection::SetKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval) {
  if (!impl_) return Fail(kConnectionClosed, "connection closed");
  int on = 1, idle_s = int(idle.count()), intvl_s = int(interval.count()), cnt = kKeepAliveProbes;
  if (auto st = impl_->SetOpt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on, "keep-alive"); !st) return st;
  if (auto st = impl_->SetOpt(IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s, "keep-alive idle"); !st) return st;
  if (auto st = impl_->SetOpt(IPPROTO_TCP, TCP_KEEPINTVL, &intvl_s, sizeof intvl_s, "keep-alive interval"); !st)
    return st;
  return impl_->SetOpt(IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt, "keep-alive probes");
}

// With 0 seconds, closing discards unsent data and resets the connection instead of ending it in
// the normal way.
Status GameConnection::SetLinger(std::chrono::seconds linger) {
  if (!impl_) return Fail(kConnectionClosed, "connection closed");
  ::linger l{1, int(linger.count())};
  return impl_->SetOpt(SOL_SOCKET, SO_LINGER, &l, sizeof l, "linger");
}

// The size is a request: Linux doubles it for its own bookkeeping and caps it at a system limit.
Status GameConnection::SetBufferBytes(int bytes) {
  if (!impl_) return Fail(kConnectionClosed, "connection closed");
  if (auto st = impl_->SetOpt(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes, "receive buffer"); !st) return st;
  return impl_->SetOpt(SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes, "send buffer");
}

void GameConnection::Shutdown() {
  if (!impl_) return;
  // Under the life lock, so that a Close on another thread cannot free
  // (and the system reuse) the descriptor between the test and the call.
  MutexLock lock(impl_->life_mu);
  // The flag is raised before the system call, so a thread woken by it already sees the reason.
  // The exchange lets only the first caller through, and the descriptor stays open until Close.
  if (!impl_->shut.exchange(true) && impl_->fd.Valid()) ::shutdown(impl_->fd.Get(), SHUT_RDWR);
}

Status GameConnection::Close() {
  if (!impl_) return {};
  Impl& im = *impl_;
  {
    MutexLock lock(im.life_mu);
    // A second Close returns success at once, even while the first is still waiting for calls to
    // leave.
    if (im.closed) return {};
    im.closed = true;
  }
  // A polite end first: close_notify when the stream is still whole and
  // the record fits the socket buffer at once (no waiting here).
  if (im.ssl && !im.shut.load()) {
    // A read or write may still be inside an SSL call, since `closed` keeps out only new ones.
    MutexLock lock(im.ssl_mu);
    ERR_clear_error();
    (void)SSL_shutdown(im.ssl);
  }
  // Comes after close_notify, which could not be sent any more afterwards, and before the wait
  // below, which might otherwise last as long as an idle read. It takes life_mu itself, so the
  // lock is not held here.
  Shutdown();
  UniqueFd fd;
  {
    MutexLock lock(im.life_mu);
    im.life_cv.wait(lock, [&]() REQUIRES(im.life_mu) { return im.active == 0; });
    // Moved out under the lock that Shutdown holds while it tests and uses the descriptor; the
    // close itself then runs without the lock.
    fd = std::move(im.fd);
  }
  if (im.ssl) {
    SSL_free(im.ssl);
    im.ssl = nullptr;
  }
  if (auto st = fd.Close(); !st) return Fail(kConnectionIo, fmt::format("close {}: {}", im.peer, st.error().message));
  return {};
}

std::string GameConnection::PeerText() const { return impl_ ? impl_->peer : std::string(); }

// ---- buffered adapters ------------------------------------------------------

ConnectionReader::ConnectionReader(GameConnection& conn, std::size_t buffer_bytes)
    : conn_(conn), buf_(std::max<std::size_t>(buffer_bytes, 1)) {}

// Makes at most one read on the connection and may return less than asked: with 10 bytes buffered,
// a request for 100 gets 10. The connection is read only when the buffer is empty, which keeps the
// bytes in order.
Result<std::size_t> ConnectionReader::Read(std::span<uint8_t> out) {
  if (pos_ == end_) {
    // Large reads skip the buffer.
    if (out.size() >= buf_.size()) return conn_.Read(out);
    auto n = conn_.Read(buf_);
    if (!n) return n;
    pos_ = 0;
    end_ = *n;
  }
  std::size_t n = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

// Hands out buffered bytes without copying and counts them as consumed. The view holds only until
// a later Read refills the buffer. If fewer than n bytes are buffered, the result is empty and
// nothing is consumed or read.
std::span<const uint8_t> ConnectionReader::Borrow(std::size_t n) {
  if (n > end_ - pos_) return {};
  std::span<const uint8_t> view(buf_.data() + pos_, n);
  pos_ += n;
  return view;
}

// Only collects bytes; nothing reaches the connection before Flush.
Status ConnectionWriter::Write(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return {};
}

Status ConnectionWriter::Flush() {
  if (pending_.empty()) return {};
  Status st = conn_.Write(pending_);
  // Cleared after a failure too: part of the data may have been sent, and a second Flush would
  // repeat it.
  pending_.clear();
  return st;
}

}  // namespace tarvo

namespace tarvo {

// Takes the entries off this thread's OpenSSL queue, oldest first, and joins them. An empty queue
// gives an empty string, for which SslStep puts in the error number.
std::string OpenSslErrorText() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// ---- a socket BIO without SIGPIPE -------------------------------------------

namespace {

struct SocketBioState {
  int fd = -1;
  bool eof = false;
};

SocketBioState* StateOf(BIO* b) { return static_cast<SocketBioState*>(BIO_get_data(b)); }

bool Retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// Clears the retry flags first, so one left from an earlier call cannot make a hard error look
// temporary. OpenSSL turns the flag set here into SSL_ERROR_WANT_WRITE, which SslStep hands on as
// a wait.
int SocketBioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(StateOf(b)->fd, data, std::size_t(len), MSG_NOSIGNAL);
  if (n < 0 && Retryable(errno)) BIO_set_retry_write(b);
  return int(n);
}

int SocketBioRead(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  if (out == nullptr) return 0;
  ssize_t n = ::recv(StateOf(b)->fd, out, std::size_t(len), 0);
  if (n < 0 && Retryable(errno)) BIO_set_retry_read(b);
  // Remembered for BIO_CTRL_EOF, through which OpenSSL tells a closed socket from a failed read.
  if (n == 0) StateOf(b)->eof = true;
  return int(n);
}

int SocketBioPuts(BIO* b, const char* s) { return SocketBioWrite(b, s, int(std::strlen(s))); }

long SocketBioCtrl(BIO* b, int cmd, long, void* ptr) {
  SocketBioState* st = StateOf(b);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, but OpenSSL takes 0 from a flush as a failure, so the default
      // answer would break handshakes.
      return 1;
    case BIO_CTRL_EOF:
      return st->eof ? 1 : 0;
    case BIO_C_GET_FD:
      if (ptr) *static_cast<int*>(ptr) = st->fd;
      return st->fd;
    default:
      return 0;  // no pending data, no KTLS, nothing else to say
  }
}

int SocketBioCreate(BIO* b) {
  BIO_set_data(b, new SocketBioState);
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

// The socket belongs to the connection, which closes it.
int SocketBioDestroy(BIO* b) {
  delete StateOf(b);
  BIO_set_data(b, nullptr);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  // Built once, on first use and under the language's guard for static locals, then kept for the
  // life of the process. A null result is kept too.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "tarvo socket");
    if (!m) return m;
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_puts(m, SocketBioPuts);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, SocketBioCreate);
    BIO_meth_set_destroy(m, SocketBioDestroy);
    return m;
  }();
  return method;
}

}  // namespace

// Replaces the BIOs of ssl, which frees the old ones and takes over the new one. On false, ssl is
// left as it was. The BIO borrows fd without owning it, so fd must stay open while ssl is in use.
bool AttachSocketBio(ssl_st* ssl, int fd) {
  const BIO_METHOD* method = SocketBioMethod();
  if (!method) return false;
  BIO* bio = BIO_new(method);
  if (!bio) return false;
  StateOf(bio)->fd = fd;
  SSL_set_bio(ssl, bio, bio);  // one reference, for both directions
  return true;
}

}  // namespace tarvo
