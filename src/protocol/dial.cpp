// Dialing a game server: resolution under a deadline, dual-stack connect,
// then TLS with full verification (or plain TCP under the loopback
// override).
#include "protocol/dial.h"

#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "protocol/dial_internal.h"
#include "protocol/tls_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Turns a host and port into a tuned GameConnection. DialGameServer fixes one deadline and hands
// it through Resolve, ConnectAny and Handshake, so time spent in one stage is missing from the
// next: with 5000 ms, a lookup of 1200 ms leaves 3800 ms for the rest. ConnectAny races the two
// address families on the calling thread with non-blocking sockets and poll. A socket belongs to a
// UniqueFd until the GameConnection adopts it, so an early return closes it.
constexpr milliseconds kFallbackDelay{300};
// Used both as the idle time and as the probe interval. With the connection's 4 probes, a silent
// peer is given up after about 15 + 4 * 15 = 75 seconds.
constexpr std::chrono::seconds kKeepAlive{15};
constexpr std::chrono::seconds kLinger{1};

// Rounds up, so 0 means the deadline has been reached. Rounding down would turn a remaining 0.4 ms
// into 0 and make a caller time out early or poll without waiting. The clamp keeps a far deadline
// within int.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
}

Error Timeout(std::string_view what) { return Error(codes::kTimeout, fmt::format("{} timed out", what)); }

struct Address {
  sockaddr_storage sa{};
  socklen_t len = 0;
  int family = 0;
};

bool IsNumericHost(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Copies what is needed so that the caller can free the getaddrinfo list at once. Order is kept,
// because ConnectAny takes its preference from it.
std::vector<Address> CopyAddresses(const addrinfo* res) {
  std::vector<Address> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    // This filter also guards the memcpy below: sockaddr_storage has room for the addresses of
    // both families.
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Address a;
    std::memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    a.family = ai->ai_family;
    out.push_back(a);
  }
  return out;
}

// getaddrinfo cannot be given a deadline, so a name is resolved on a
// thread of its own that the dial stops waiting for at the deadline (its
// late answer is dropped).
Result<std::vector<Address>> Resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (IsNumericHost(host)) {
    // With both flags set, getaddrinfo only parses and does no lookup, so this branch runs on the
    // calling thread and does not look at the deadline.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
      return Fail(kDialResolve, fmt::format("resolve: {}", gai_strerror(rc)));
    auto out = CopyAddresses(res);
    freeaddrinfo(res);
    return out;
  }
  struct State {
    Mutex mu;
    CondVar cv;
    bool done GUARDED_BY(mu) = false;
    bool abandoned GUARDED_BY(mu) = false;
    int rc GUARDED_BY(mu) = 0;
    std::vector<Address> addrs GUARDED_BY(mu);
  };
  // Shared ownership lets the state outlive whichever side leaves first. The thread captures
  // copies of everything else, since the caller's strings may be gone when a late lookup returns.
  auto st = std::make_shared<State>();
  hints.ai_flags = AI_NUMERICSERV;
  std::thread([st, host, port, hints] {
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::vector<Address> addrs;
    if (rc == 0) {
      addrs = CopyAddresses(res);
      freeaddrinfo(res);
    }
    MutexLock lock(st->mu);
    if (st->abandoned) return;
    st->rc = rc;
    st->addrs = std::move(addrs);
    // Set under the same lock as the results, so a waiter that sees done also sees rc and addrs
    // complete.
    st->done = true;
    st->cv.notify_all();
  }).detach();
  MutexLock lock(st->mu);
  if (!st->cv.wait_until(lock, deadline, [&]() REQUIRES(st->mu) { return st->done; })) {
    // Set while the lock is still held, so the thread either finished before this point or finds
    // the flag and stores nothing.
    st->abandoned = true;
    return Fail(Timeout("resolve"));
  }
  if (st->rc != 0) return Fail(kDialResolve, fmt::format("resolve: {}", gai_strerror(st->rc)));
  if (st->addrs.empty()) return Fail(kDialResolve, "resolve: no address");
  return std::move(st->addrs);
}

// One family's addresses, tried one after the other.
struct Lane {
  std::vector<Address> addrs;
  std::size_t next = 0;
  UniqueFd fd;  // the connect in progress
  Clock::time_point start;

  // next counts the addresses taken so far. An empty lane is never started yet is exhausted from
  // the beginning, which is why ConnectAny tests both for the first lane.
  bool Started() const { return next > 0; }
  bool Exhausted() const { return !fd.Valid() && next >= addrs.size(); }
};

// Starts connecting the lane's next address; returns a connected socket
// when the connect completes at once.
UniqueFd StartNext(Lane& lane, std::string& last_error) {
  while (lane.next < lane.addrs.size()) {
    const Address& a = lane.addrs[lane.next++];
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.Valid()) {
      last_error = std::strerror(errno);
      continue;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.sa), a.len) == 0) return fd;
    if (errno == EINPROGRESS) {
      lane.fd = std::move(fd);
      return {};
    }
    last_error = std::strerror(errno);
  }
  return {};
}

// Needs at least one address, since it reads front(). The first address's family gets lane 0 and
// the other lane 1, each in its given order: v6a, v4a, v6b becomes v6a, v6b and v4a.
Result<UniqueFd> ConnectAny(std::vector<Address> addrs, Clock::time_point deadline) {
  std::array<Lane, 2> lanes;
  const int first_family = addrs.front().family;
  for (const Address& a : addrs) (a.family == first_family ? lanes[0] : lanes[1]).addrs.push_back(a);
  auto t0 = Clock::now();
  lanes[0].start = t0;
  // Gives the preferred family a head start of 300 ms; after that both lanes run side by side and
  // the first to connect wins.
  lanes[1].start = t0 + kFallbackDelay;
  std::string last_error = "no address";
  auto drop_all = [&] {
    for (Lane& l : lanes) l.fd.Reset();
  };
  for (;;) {
    auto now = Clock::now();
    // The other family starts at its time, or at once when the first is used up.
    for (int i = 0; i < 2; ++i) {
      Lane& l = lanes[i];
      bool due = now >= l.start || (i == 1 && lanes[0].Started() && lanes[0].Exhausted());
      // One connect at a time per lane: a slow address holds back the rest of its own family, but
      // not the other lane.
      if (!due || l.fd.Valid() || l.next >= l.addrs.size()) continue;
      if (UniqueFd fd = StartNext(l, last_error); fd.Valid()) {
        drop_all();
        return fd;
      }
    }
    // Tested before the deadline, so when every address has failed the caller gets the last
    // connect error and not a timeout.
    if (lanes[0].Started() && lanes[0].Exhausted() && lanes[1].Exhausted())
      return Fail(kDialConnect, fmt::format("connect: {}", last_error));
    // Comes after the starts above, so even a deadline already passed allows one attempt, which
    // succeeds if the connect completes at once.
    if (now >= deadline) {
      drop_all();
      return Fail(Timeout("connect"));
    }
    std::array<pollfd, 2> pfds{};
    std::array<int, 2> lane_of{};
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i)
      if (lanes[i].fd.Valid()) {
        pfds[n] = {lanes[i].fd.Get(), POLLOUT, 0};
        // The poll array is packed, so its index is not the lane number; if only lane 1 is
        // connecting, it sits at index 0.
        lane_of[n++] = i;
      }
    int wait = MillisLeft(deadline);
    // Wakes poll for the second lane's start. 100 ms into a 5000 ms dial the wait is min(4900,
    // 200) = 200 ms. Rounding up avoids waking just short of the start and looping.
    if (!lanes[1].Started() && !lanes[1].addrs.empty())
      wait = std::min(wait, std::max(0, int(std::chrono::ceil<milliseconds>(lanes[1].start - now).count())));
    int r = ::poll(pfds.data(), n, wait);
    // An interrupted poll is no failure: r is -1, the loop below is skipped, and the next round
    // works out a new wait.
    if (r < 0 && errno != EINTR) {
      drop_all();
      return Fail(kDialConnect, fmt::format("connect: poll: {}", std::strerror(errno)));
    }
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
      // Any event counts, errors included, since poll reports a failed connect as well as a
      // finished one. SO_ERROR then tells them apart, 0 meaning connected.
      if (pfds[k].revents == 0) continue;
      Lane& l = lanes[lane_of[k]];
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(l.fd.Get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr == 0) {
        // Moved out before drop_all, which would otherwise close the winning socket along with the
        // other lane's.
        UniqueFd fd = std::move(l.fd);
        drop_all();
        return fd;
      }
      last_error = std::strerror(soerr);
      // Without this reset, a lane whose last address failed would keep its dead socket and never
      // count as exhausted.
      l.fd.Reset();
      if (UniqueFd fd = StartNext(l, last_error); fd.Valid()) {
        drop_all();
        return fd;
      }
    }
  }
}

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// A context per dial: the trusted roots are read as the environment says
// now, and nothing (sessions, tickets) carries over between connections.
Result<std::unique_ptr<SSL_CTX, SslCtxFree>> NewClientContext() {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail(kDialTls, "TLS context: " + OpenSslErrorText());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // 0 sets no upper limit: the newest version the library supports may be used.
  SSL_CTX_set_max_proto_version(ctx.get(), 0);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return Fail(kDialTls, "trusted roots: " + OpenSslErrorText());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  // Renegotiation is refused, and a peer that closes the socket without close_notify is treated as
  // having ended the stream normally.
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may finish after part of the data, and a retried write may pass the same bytes at
  // another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

// On success the caller owns the returned SSL. The context is released on return, but SSL_new took
// its own reference, so the session stays usable. The socket remains the caller's throughout.
Result<SSL*> Handshake(int fd, const std::string& host, Clock::time_point deadline) {
  auto ctx = NewClientContext();
  if (!ctx) return Fail(std::move(ctx.error()));
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx->get()));
  if (!ssl || !AttachSocketBio(ssl.get(), fd)) return Fail(kDialTls, "TLS session: " + OpenSslErrorText());
  // Refuses patterns such as "f*.example.net"; a whole label, as in "*.example.net", still
  // matches.
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsNumericHost(host)) {
    // An IP literal: no SNI, and the certificate must name the address.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
      return Fail(kDialTls, fmt::format("TLS: cannot check the address {}", host));
  } else {
    // Two separate jobs: the first tells the server which name is wanted, the second makes
    // verification compare the certificate with it. Without the second, a valid certificate for
    // some other name would be accepted.
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 || SSL_set1_host(ssl.get(), host.c_str()) != 1)
      return Fail(kDialTls, fmt::format("TLS: cannot check the name {}", host));
  }
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so a leftover entry could make a
    // plain "want read" look like a failure.
    ERR_clear_error();
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int e = SSL_get_error(ssl.get(), r);
    short ev = 0;
    if (e == SSL_ERROR_WANT_READ)
      ev = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      ev = POLLOUT;
    if (ev == 0) {
      // Asked first because a rejected certificate otherwise shows up only as a general handshake
      // error; this way it gets its own code.
      long vr = SSL_get_verify_result(ssl.get());
      if (vr != X509_V_OK)
        return Fail(kDialCertificate,
                    fmt::format("TLS handshake: certificate rejected: {}", X509_verify_cert_error_string(vr)));
      std::string why = OpenSslErrorText();
      if (why.empty()) why = e == SSL_ERROR_SYSCALL && errno != 0 ? std::strerror(errno) : "connection closed";
      return Fail(kDialTls, fmt::format("TLS handshake: {}", why));
    }
    int left = MillisLeft(deadline);
    if (left == 0) return Fail(Timeout("TLS handshake"));
    pollfd p{fd, ev, 0};
    int pr = ::poll(&p, 1, left);
    // After EINTR the loop simply calls SSL_connect again, which carries on where it stopped.
    if (pr < 0 && errno != EINTR) return Fail(kDialTls, fmt::format("TLS handshake: poll: {}", std::strerror(errno)));
    if (pr == 0) return Fail(Timeout("TLS handshake"));
  }
  return ssl.release();
}

// Reports option failures under kDialOption, keeping only the message of the connection's own
// error.
Status Tune(GameConnection& conn) {
  if (auto st = conn.SetNoDelay(true); !st) return Fail(Error(kDialOption, st.error().message));
  if (auto st = conn.SetKeepAlive(kKeepAlive, kKeepAlive); !st) return Fail(Error(kDialOption, st.error().message));
  return {};
}

}  // namespace

// Literals only, so no lookup can use up the deadline. One bad literal fails the call before any
// connect, and the first literal's family gets the head start.
Result<UniqueFd> ConnectFirstAnswering(const std::vector<std::string>& literals, int port, Clock::time_point deadline) {
  std::vector<Address> addrs;
  for (const std::string& literal : literals) {
    if (!IsNumericHost(literal)) return Fail(kDialResolve, fmt::format("{} is not an IP literal", literal));
    auto one = Resolve(literal, std::to_string(port), deadline);
    if (!one) return Fail(std::move(one.error()));
    addrs.insert(addrs.end(), one->begin(), one->end());
  }
  // An empty list has to stop here, because ConnectAny reads the first element.
  if (addrs.empty()) return Fail(kDialResolve, "no address");
  return ConnectAny(std::move(addrs), deadline);
}

std::string JoinHostPort(std::string_view host, int port) {
  // A colon marks an IPv6 literal, which needs brackets to set off the port: "::1" and 7000 give
  // "[::1]:7000".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool IsLoopbackLiteral(std::string_view host) {
  std::string h(host);
  in_addr a4;
  // s_addr is in network order, so its first byte in memory is the first octet on any machine. The
  // whole 127.x.x.x range counts, while the name "localhost" does not.
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (reinterpret_cast<const uint8_t*>(&a4.s_addr)[0]) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;  // a zone ("%eth0") is no literal
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

bool PlainTransportEnabled() {
  for (std::string_view name : {kPlainLoopbackServerVar, kPlainTransportVar}) {
    const char* v = std::getenv(std::string(name).c_str());
    // Any non-empty value switches it on, "0" included; a variable set to nothing counts as unset.
    if (v && *v) return true;
  }
  return false;
}

Result<GameConnection> DialGameServer(std::string_view host_in, int port, int timeout_ms) {
  const std::string host(host_in);
  const std::string where = JoinHostPort(host, port);
  // Puts the target in front of each error, as in "dial [::1]:7000".
  auto fail = [&](Error e) { return Fail(std::move(e).Wrap(fmt::format("dial {}", where))); };
  if (host.empty()) return fail(Error(kDialResolve, "no host"));
  if (port < 1 || port > 65535) return fail(Error(kDialConnect, fmt::format("port {} out of range", port)));
  // The environment is consulted only for a loopback literal.
  const bool plain = IsLoopbackLiteral(host) && PlainTransportEnabled();
  // A negative timeout is treated as 0.
  const auto deadline = Clock::now() + milliseconds(std::max(timeout_ms, 0));

  auto addrs = Resolve(host, std::to_string(port), deadline);
  if (!addrs) return fail(std::move(addrs.error()));
  auto fd = ConnectAny(std::move(*addrs), deadline);
  if (!fd) return fail(std::move(fd.error()));

  if (plain) {
    GameConnection conn = GameConnection::AdoptPlain(fd->Release());
    if (auto st = Tune(conn); !st) return fail(std::move(st.error()));
    if (auto st = conn.SetLinger(kLinger); !st) return fail(Error(kDialOption, st.error().message));
    return conn;
  }
  // The socket is only lent here, so a failed handshake leaves it with fd, which closes it on
  // return.
  auto ssl = Handshake(fd->Get(), host, deadline);
  if (!ssl) return fail(std::move(ssl.error()));
  // From here the connection owns socket and session, and a failing Tune frees both through its
  // destructor.
  GameConnection conn = GameConnection::AdoptTls(fd->Release(), *ssl);
  if (auto st = Tune(conn); !st) return fail(std::move(st.error()));
  return conn;
}

Result<int64_t> StreamBufferBytes(int64_t frames_per_second, int64_t bytes_per_frame) {
  if (frames_per_second <= 0 || bytes_per_frame <= 0)
    return Fail(kStreamBufferArgument, fmt::format("stream buffer needs positive rate and frame size, got {} and {}",
                                                   frames_per_second, bytes_per_frame));
  // Anything at or above the ceiling is the ceiling; this also keeps the
  // product from overflowing.
  constexpr int64_t kLimit = kMaxStreamBufferBytes * 2;  // before halving
  // True exactly when rate times frame size exceeds kLimit, tested by division so that nothing can
  // overflow.
  if (frames_per_second > kLimit / bytes_per_frame) return kMaxStreamBufferBytes;
  // Half a second of data: 48000 frames of 4 bytes make 192000 bytes a second, so 96000 before
  // clamping. Multiplying first keeps the fraction until the final division.
  int64_t size = frames_per_second * bytes_per_frame * 500 / 1000;
  return std::clamp(size, kMinStreamBufferBytes, kMaxStreamBufferBytes);
}

}  // namespace tarvo
