/*
 * Exercises the dialing code against real sockets on this machine. Plain tests cover the pure
 * helpers and the dual-stack connect race. Fixture tests dial a local TLS server or bare listener
 * and check which transport results and which error code comes back. Those tests share one
 * certificate set, made before the first of them, and pin the two override variables before
 * dialing, because the variables decide whether plain TCP is allowed. Timing checks pair a lower
 * bound with an error code or an upper bound, so an early return and a missed deadline both show.
 */
#include "protocol/dial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "protocol/dial_internal.h"
#include "protocol/loopback_server.h"
#include "support/env_scope.h"

namespace tarvo {
namespace {

using testing_support::ServerMode;
using testing_support::TlsServer;
using Clock = std::chrono::steady_clock;

// Sets or clears the two override variables for one test and restores
// them afterwards (nullptr: unset).
class OverrideEnv {
 public:
  // Construct this before the call under test, since PlainTransportEnabled looks at the
  // environment anew at each call. An instance must also outlive the dial it is meant to affect.
  OverrideEnv(const char* first, const char* second)
      : first_(std::string(kPlainLoopbackServerVar), Value(first)),
        second_(std::string(kPlainTransportVar), Value(second)) {}

 private:
  // Keeps nullptr and "" apart: nullptr becomes nullopt (variable absent), while "" becomes a
  // present, empty string. The check must come first, because building a std::string from a null
  // pointer is undefined.
  static std::optional<std::string> Value(const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; }
  testing_support::EnvScope first_, second_;
};

// Probes by binding a temporary listener to ::1, so a machine with IPv6 switched off skips the
// tests that need it instead of failing them. The listener is gone again on return.
bool HasIpv6Loopback() {
  testing_support::Listener l("::1");
  return l.ok();
}

// Tests that dial with DialGameServer derive from this so the test CA is trusted before they
// start. The helper tests use plain TEST and run even where certificates cannot be made.
class DialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that it is created and destroyed with the suite, not during static
    // initialization and exit. The delete in TearDownTestSuite is the only release.
    pki_ = new testing_support::TestPki;
    ready_ = pki_->Make();
    if (ready_) pki_->Trust();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies may dereference pki_
    // without checking ready_.
    if (!ready_) GTEST_SKIP() << "the openssl command could not make the test certificates";
  }
  // Writes `text` and reads it back through an echoing server.
  static void Echo(GameConnection& conn, std::string_view text) {
    // An ASSERT here returns from Echo only. The calling test carries on, though it is already
    // marked as failed.
    ASSERT_TRUE(conn.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    conn.SetReadDeadline(Clock::now() + std::chrono::seconds(10));
    std::string got;
    // A read may deliver just part of the text, so the pieces are collected until the full length
    // is there. The deadline set above ends the wait if the server stops echoing.
    while (got.size() < text.size()) {
      uint8_t buf[64];
      auto n = conn.Read(buf);
      ASSERT_TRUE(n) << n.error().message;
      got.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(got, text);
  }

  static inline testing_support::TestPki* pki_ = nullptr;
  static inline bool ready_ = false;
};

TEST(DialNames, OverrideVariablesHaveTheirLengths) {
  EXPECT_EQ(kPlainLoopbackServerVar.size(), 31u);
  EXPECT_EQ(kPlainTransportVar.size(), 25u);
}

TEST(DialNames, LoopbackLiterals) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"localhost", false},
      {"128.0.0.1", false},
      {"10.0.0.5", false},
      {"::2", false},
      {"fe80::1%1", false},
      {"::1%lo", false},
      {"::ffff:10.0.0.1", false},
      {"127.1", false},
      {"", false},
      {"127.0.0.1 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackLiteral(c.host), c.loopback) << c.host;
}

// A host containing colons gets brackets, so the port stays separable; a zone suffix stays inside
// them.
TEST(DialNames, JoinHostPort) {
  EXPECT_EQ(JoinHostPort("example.net", 7000), "example.net:7000");
  EXPECT_EQ(JoinHostPort("::1", 7000), "[::1]:7000");
  EXPECT_EQ(JoinHostPort("fe80::1%1", 80), "[fe80::1%1]:80");
}

// One non-empty variable is enough, and its text is not interpreted: "0" enables plain transport
// just as "1" does. Empty counts the same as unset.
TEST(DialNames, PlainTransportEnabledReadsBothVariablesEachTime) {
  struct Case {
    const char* first;
    const char* second;
    bool enabled;
  } cases[] = {
      {nullptr, nullptr, false}, {"", "", false}, {"1", nullptr, true}, {"", "yes", true}, {nullptr, "0", true},
  };
  for (const auto& c : cases) {
    OverrideEnv env(c.first, c.second);
    EXPECT_EQ(PlainTransportEnabled(), c.enabled)
        << (c.first ? c.first : "unset") << " / " << (c.second ? c.second : "unset");
  }
}

// The result is rate * bytes / 2, held between 65'536 and 8'388'608. So 48'000 * 4 / 2 gives
// 96'000 unchanged, 8'000 * 4 / 2 = 16'000 is raised to the floor, and 5'000'000 * 4 / 2 =
// 10'000'000 is lowered to the ceiling.
TEST(StreamBuffer, HalfASecondWithinItsBounds) {
  struct Case {
    int64_t rate, bytes, want;
  } cases[] = {
      {48'000, 4, 96'000},
      {8'000, 4, 65'536},
      {96'000, 4, 192'000},
      {5'000'000, 4, 8'388'608},
      {3, 1, 65'536},
      {4'194'304, 4, 8'388'608},                            // exactly the ceiling
      {std::numeric_limits<int64_t>::max(), 4, 8'388'608},  // saturates, never overflows
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 8'388'608},
  };
  for (const auto& c : cases) EXPECT_EQ(*StreamBufferBytes(c.rate, c.bytes), c.want) << c.rate << " x " << c.bytes;
  // A zero rate or a negative argument is an error, not a value clamped up to the floor.
  for (auto [rate, bytes] : {std::pair<int64_t, int64_t>{0, 4}, {48'000, -1}, {-1, 4}}) {
    auto got = StreamBufferBytes(rate, bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, kStreamBufferArgument);
  }
}

// Reads the family from the socket's own local address, which tells which attempt won the race. If
// getsockname fails, the zeroed struct yields AF_UNSPEC and the comparison in the test fails.
int FamilyOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss.ss_family;
}

// Runs both orders, so the head start is shown to follow the order of the address list and not to
// favour one family.
TEST(DualStack, TheOtherFamilyStartsAfterTheHeadStart) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  struct Case {
    const char* silent;
    const char* answering;
    int family;
  } cases[] = {{"::1", "127.0.0.1", AF_INET}, {"127.0.0.1", "::1", AF_INET6}};
  for (const auto& c : cases) {
    testing_support::Listener server(c.answering);
    ASSERT_TRUE(server.ok());
    // The listener picks the port and the silent side must then take the same one, because
    // ConnectFirstAnswering tries a single port on all addresses.
    testing_support::Blackhole hole(c.silent, server.port());
    if (!hole.ok()) GTEST_SKIP() << "port " << server.port() << " is taken on " << c.silent;
    auto start = Clock::now();
    auto fd = ConnectFirstAnswering({c.silent, c.answering}, server.port(), start + std::chrono::seconds(10));
    auto took = Clock::now() - start;
    ASSERT_TRUE(fd) << fd.error().message;
    EXPECT_EQ(FamilyOf(fd->Get()), c.family);
    EXPECT_GE(took, std::chrono::milliseconds(290)) << c.silent;  // the first family had its head start
    // Well under the 10-second deadline, so the second address was tried while the first was still
    // pending, not after it had timed out.
    EXPECT_LT(took, std::chrono::seconds(5)) << c.silent;
  }
}

TEST(DualStack, NoAnswerAtAllEndsAtTheDeadline) {
  testing_support::Listener probe;  // a free port for the silent listener
  int port = probe.port();
  // Must close before the silent listener binds, or the port would still be in use. Another
  // process can take it in between, which is why that case skips.
  probe.Close();
  testing_support::Blackhole silent("127.0.0.1", port);
  if (!silent.ok()) GTEST_SKIP() << "port " << port << " was taken again";
  auto start = Clock::now();
  auto fd = ConnectFirstAnswering({"127.0.0.1"}, port, start + std::chrono::milliseconds(600));
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().code, codes::kTimeout);
  // Guards against giving up early; 50 ms of slack below the 600 ms deadline allows for timer
  // rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(550));
}

TEST_F(DialTest, LoopbackLiteralStillUsesVerifiedTlsWithoutTheOverride) {
  OverrideEnv env(nullptr, nullptr);
  TlsServer server(*pki_, "good", ServerMode::Echo);
  ASSERT_TRUE(server.ok());
  auto conn = DialGameServer("127.0.0.1", server.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(conn->IsTls());
  Echo(*conn, "hello over TLS");
  EXPECT_TRUE(conn->Close());
}

TEST_F(DialTest, TlsReaderAndWriterRunAtTheSameTime) {
  OverrideEnv env(nullptr, nullptr);
  TlsServer server(*pki_, "good", ServerMode::Echo);
  ASSERT_TRUE(server.ok());
  auto conn = DialGameServer("127.0.0.1", server.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  constexpr std::size_t kTotal = 4 << 20;
  Bytes sent(kTotal);
  // i * 7 alone repeats every 256 bytes, so a block moved by that much would go unnoticed. Adding
  // i >> 11 shifts the pattern every 2048 bytes: index 0 holds 0, while index 2048 holds 14336 +
  // 1, which is 1 as a byte.
  for (std::size_t i = 0; i < kTotal; ++i) sent[i] = uint8_t(i * 7 + (i >> 11));
  Bytes got;
  got.reserve(kTotal);
  conn->SetReadDeadline(Clock::now() + std::chrono::seconds(60));
  // Only this thread touches `got` until the join, so it needs no lock. From here to the join
  // nothing may return early: destroying a joinable std::thread terminates the process.
  std::thread reader([&] {
    uint8_t buf[8192];
    while (got.size() < kTotal) {
      auto n = conn->Read(buf);
      // A read error just ends the loop; `got` then stays short and the final comparison reports
      // it.
      if (!n) return;
      got.insert(got.end(), buf, buf + *n);
    }
  });
  Status st;
  // 3000 does not divide 4 MiB, so the last write carries the remaining 304 bytes. The loop stops
  // at the first failed write.
  for (std::size_t off = 0; off < kTotal && st; off += 3000)
    st = conn->Write(std::span<const uint8_t>(sent.data() + off, std::min<std::size_t>(3000, kTotal - off)));
  if (!st) conn->Shutdown();  // so the reader ends too
  // Comes before the ASSERT below, which could otherwise leave the test with the thread still
  // running.
  reader.join();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(got == sent);
}

TEST_F(DialTest, Ipv6LiteralIsVerifiedAgainstTheCertificateAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  OverrideEnv env(nullptr, nullptr);
  TlsServer server(*pki_, "good", ServerMode::Echo, "::1");
  ASSERT_TRUE(server.ok());
  auto conn = DialGameServer("::1", server.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(conn->IsTls());
  Echo(*conn, "v6");
}

// Both overrides are set, yet TLS must result. The "good" certificate therefore has to cover the
// name localhost as well as the two loopback addresses dialed elsewhere.
TEST_F(DialTest, HostNameIsVerifiedAndNeverTakesThePlainPath) {
  OverrideEnv env("1", "1");  // a name is not a loopback literal
  TlsServer server(*pki_, "good", ServerMode::Echo);
  ASSERT_TRUE(server.ok());
  // "localhost" may resolve to ::1 first, where nothing listens: the
  // IPv4 attempt then starts at once and succeeds.
  auto conn = DialGameServer("localhost", server.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(conn->IsTls());
  Echo(*conn, "by name");
}

TEST_F(DialTest, CertificatesThatDoNotVerifyAreRefused) {
  OverrideEnv env(nullptr, nullptr);
  struct Case {
    const char* leaf;
    const char* host;
  } cases[] = {
      {"untrusted", "127.0.0.1"},  // chain not from a trusted root
      {"other", "127.0.0.1"},      // signed by the CA, but for another name
      {"other", "localhost"},
  };
  for (const auto& c : cases) {
    TlsServer server(*pki_, c.leaf, ServerMode::Echo);
    ASSERT_TRUE(server.ok());
    auto conn = DialGameServer(c.host, server.port(), 5000);
    ASSERT_FALSE(conn) << c.leaf << " @ " << c.host;
    EXPECT_EQ(conn.error().code, kDialCertificate) << conn.error().message;
    EXPECT_NE(conn.error().message.find("dial "), std::string::npos) << conn.error().message;
  }
}

TEST_F(DialTest, OverrideGivesPlainTcpOnlyTowardALoopbackLiteral) {
  OverrideEnv env("", "1");  // the first empty, the second set
  testing_support::Listener listener;
  ASSERT_TRUE(listener.ok());
  // The dial completes before Accept is called because the kernel finishes the TCP connect for a
  // listening socket. A TLS handshake would stall here, as nobody answers it.
  auto conn = DialGameServer("127.0.0.1", listener.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(conn->Kind(), Transport::Plain);
  UniqueFd peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(conn->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abc"), 3)));
  char buf[3];
  // MSG_WAITALL waits for all three bytes, so a split delivery cannot fail the check.
  EXPECT_EQ(::recv(peer.Get(), buf, 3, MSG_WAITALL), 3);
}

TEST_F(DialTest, OverrideGivesPlainTcpTowardIpv6Loopback) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  OverrideEnv env("1", nullptr);
  testing_support::Listener listener("::1");
  ASSERT_TRUE(listener.ok());
  auto conn = DialGameServer("::1", listener.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(conn->Kind(), Transport::Plain);
  EXPECT_EQ(conn->PeerText(), "[::1]:" + std::to_string(listener.port()));
}

// The TCP connect succeeds here, so this shows that the 700 ms budget also covers the handshake
// and not just the connect.
TEST_F(DialTest, HandshakeThatNeverComesTimesOutAtTheDeadline) {
  OverrideEnv env(nullptr, nullptr);
  TlsServer server(*pki_, "good", ServerMode::NeverSpeakTls);
  ASSERT_TRUE(server.ok());
  auto start = Clock::now();
  auto conn = DialGameServer("127.0.0.1", server.port(), 700);
  auto took = Clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, codes::kTimeout) << conn.error().message;
  EXPECT_GE(took, std::chrono::milliseconds(650));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(DialTest, RefusedConnectionIsAnError) {
  OverrideEnv env(nullptr, nullptr);
  int port = 0;
  {
    testing_support::Listener l;
    port = l.port();
  }  // closed again: nothing listens there now
  auto conn = DialGameServer("127.0.0.1", port, 5000);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, kDialConnect);
  // rfind with position 0 can match only at the start, so this is a prefix test: the message must
  // open with the dialed address.
  EXPECT_EQ(conn.error().message.rfind("dial 127.0.0.1:" + std::to_string(port), 0), 0u) << conn.error().message;
  EXPECT_EQ(DialGameServer("127.0.0.1", 0, 5000).error().code, kDialConnect);
  EXPECT_EQ(DialGameServer("", 7000, 5000).error().code, kDialResolve);
}

TEST_F(DialTest, WritingToAPeerThatLeftFailsWithoutSigpipe) {
  OverrideEnv env(nullptr, nullptr);
  TlsServer server(*pki_, "good", ServerMode::CloseAtOnce);
  ASSERT_TRUE(server.ok());
  auto conn = DialGameServer("127.0.0.1", server.port(), 5000);
  ASSERT_TRUE(conn) << conn.error().message;
  Bytes block(16 * 1024, 0x55);
  Status st;
  // The first writes may still succeed, since the peer's close takes time to surface. Hence the
  // loop repeats until one fails or ten seconds pass.
  auto until = Clock::now() + std::chrono::seconds(10);
  while (st && Clock::now() < until) st = conn->Write(block);
  // Still alive: the write failed as a value, not as a signal.
  EXPECT_FALSE(st);
  // A write after our own shutdown meets EPIPE on the socket every time.
  auto again = DialGameServer("127.0.0.1", server.port(), 5000);
  ASSERT_TRUE(again) << again.error().message;
  again->Shutdown();
  auto late = again->Write(block);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, kConnectionClosed);
}

}  // namespace
}  // namespace tarvo
