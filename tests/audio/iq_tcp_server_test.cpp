// The IQ receiver against scripted loopback clients.
#include "audio/iq_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_fixtures.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Short waits keep the suite quick; the discard gets a roomy budget so a
// loaded machine still drains everything that is already buffered.
IqTimings TestTimings() {
  IqTimings t;
  t.acceptWait = 150ms;
  t.readWait = 150ms;
  t.takeoverWait = 20ms;
  t.discardBudget = 2000ms;
  t.discardReadWait = 150ms;
  return t;
}

std::vector<uint8_t> PairBytes(float i, float q) {
  std::vector<uint8_t> out;
  for (float v : {i, q}) {
    const auto bits = std::bit_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  }
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A blocking loopback client.
class Client {
 public:
  explicit Client(int port) : fd_(testing_support::ConnectLoopback(port)), connected_(fd_.Valid()) {}
  ~Client() { Disconnect(); }
  bool Connected() const { return connected_; }
  void Send(const std::vector<uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the peer into an error return; otherwise SIGPIPE would end the whole test
      // program.
      ssize_t n = ::send(fd_.Get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += static_cast<std::size_t>(n);
    }
  }
  void Send(std::span<const uint8_t> bytes) { Send(std::vector<uint8_t>(bytes.begin(), bytes.end())); }
  // True when the server has closed its side (recv sees the end).
  bool ClosedByServer() {
    // Limits the wait to five seconds. On a timeout recv returns -1, so a server that never closes
    // gives false instead of hanging the suite. A received byte also gives false.
    timeval tv{5, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    return ::recv(fd_.Get(), &c, 1, 0) == 0;
  }
  void Disconnect() { fd_.Reset(); }

 private:
  // Must stay declared before connected_, whose initialiser reads it.
  UniqueFd fd_;
  bool connected_ = false;
};

// Owns copies of the text, because the logger is handed views that need not outlive the call.
struct LogRecord {
  LogLevel level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;
};

class IqTcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests can run side by side; clients ask
    // LocalPort for it.
    auto s = StartIqTcpServer(0, 48000, TestTimings());
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    server->SetLogger([this](LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) {
      // Logs() takes the same mutex and returns a copy, so a test can walk the records without
      // holding the lock.
      std::lock_guard lock(logMutex);
      LogRecord r{level, std::string(msg), {}};
      for (const auto& a : attrs) r.attrs.emplace_back(std::string(a.key), a.value);
      logs.push_back(std::move(r));
    });
  }

  IqRead Read(int count) {
    // The filler makes slots that were not written stand out from real samples, which the tests
    // never send as -99.
    i.assign(static_cast<std::size_t>(count), -99.0f);
    q.assign(static_cast<std::size_t>(count), -99.0f);
    return server->ReadIQ(i, q, count);
  }

  // Reads until `count` pairs have come in or a few seconds have passed.
  std::size_t ReadAll(int count) {
    std::vector<float> all_i, all_q;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (static_cast<int>(all_i.size()) < count && std::chrono::steady_clock::now() < until) {
      // Asks only for what is still missing, because a read may return fewer pairs than asked.
      // Pairs beyond `count` are left for the next read.
      IqRead r = Read(count - static_cast<int>(all_i.size()));
      EXPECT_FALSE(r.error);
      all_i.insert(all_i.end(), i.begin(), i.begin() + static_cast<std::ptrdiff_t>(r.pairs));
      all_q.insert(all_q.end(), q.begin(), q.begin() + static_cast<std::ptrdiff_t>(r.pairs));
    }
    // Each Read overwrites i and q, so the collected pairs go back in at the end for the test to
    // check.
    i = all_i;
    q = all_q;
    return all_i.size();
  }

  std::vector<LogRecord> Logs() {
    std::lock_guard lock(logMutex);
    return logs;
  }

  std::unique_ptr<IqTcpServer> server;
  std::vector<float> i, q;
  std::mutex logMutex;
  std::vector<LogRecord> logs;
};

TEST(IqTcpServerStart, PortRangeAndBinding) {
  // The values just outside the valid range 0 to 65535.
  for (int bad : {-1, 65536}) {
    auto s = StartIqTcpServer(bad, 48000);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().code, kIqPortOutOfRange);
    EXPECT_THAT(s.error().message, ::testing::HasSubstr(std::to_string(bad)));
  }
  auto any = StartIqTcpServer(0, 48000);
  ASSERT_TRUE(any) << any.error().message;
  EXPECT_GT((*any)->LocalPort(), 0);

  // A second receiver on a port in use gets the listen error.
  auto taken = StartIqTcpServer((*any)->LocalPort(), 48000);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, kIqListenFailed);
  EXPECT_THAT(taken.error().message, ::testing::HasSubstr("127.0.0.1"));
}

TEST(IqTcpServerStart, HighestPortBindsWhenFree) {
  auto s = StartIqTcpServer(65535, 48000);
  // Another program may hold this fixed port, which says nothing about the receiver, so the test
  // skips instead of failing.
  if (!s) GTEST_SKIP() << "port 65535 is in use here: " << s.error().message;
  EXPECT_EQ((*s)->LocalPort(), 65535);
}

TEST(IqTcpServerStart, ListensOnLoopbackAddressOnly) {
  auto s = StartIqTcpServer(0, 48000);
  ASSERT_TRUE(s);
  // Had the receiver bound the wildcard address, another loopback address
  // at the same port would be taken too.
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>((*s)->LocalPort()));
  addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
}

TEST(IqReceiveBuffer, QuarterSecondClamped) {
  struct Case {
    int rate;
    int bytes;
  };
  // A quarter second at 8 bytes per pair: 48000 * 8 / 4 = 96000. 4000 would give 8000 and is
  // raised to 16384; 1000000 would give 2000000 and is cut to 1048576. At 2000000000 the product
  // no longer fits in 32 bits, so that case also catches an overflow.
  for (Case c :
       {Case{48000, 96000}, Case{4000, 16384}, Case{1000000, 1048576}, Case{0, 16384}, Case{2000000000, 1048576}}) {
    EXPECT_EQ(IqReceiveBufferBytes(c.rate), c.bytes) << c.rate;
  }
}

TEST(DeinterleaveIq, LittleEndianBitForBit) {
  // Low byte first, these are 0x3F800000 and 0xBF000000, that is 1.0 and -0.5.
  const uint8_t one_half[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF};
  float i = 0, q = 0;
  DeinterleaveIq(one_half, 1, &i, &q);
  EXPECT_EQ(i, 1.0f);
  EXPECT_EQ(q, -0.5f);
}

TEST_F(IqTcpServerTest, WrongCallsAndNoClient) {
  std::vector<float> short_i(3), full_q(4);
  IqRead r = server->ReadIQ(short_i, full_q, 4);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kIqArraysTooShort);

  // No client connects: nothing, and no error, after the accept wait.
  r = Read(16);
  EXPECT_EQ(r.pairs, 0u);
  EXPECT_FALSE(r.error);

  // Count 0 is answered at once, even after Close.
  ASSERT_TRUE(server->Close());
  // The zero count is checked before the closed state; the next call, with a count of 4, gets the
  // closed error.
  r = server->ReadIQ(short_i, full_q, 0);
  EXPECT_EQ(r.pairs, 0u);
  EXPECT_FALSE(r.error);
  r = Read(4);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kIqClosed);
}

TEST_F(IqTcpServerTest, SteadyStreamReturnsWholeBlocksInOrder) {
  Client c(server->LocalPort());
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 3000; ++k) {
    auto p = PairBytes(static_cast<float>(k), static_cast<float>(-k));
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  // All 24000 bytes are sent before the server's first read, while the connection may still sit in
  // the listen queue; the system's socket buffers hold them.
  c.Send(bytes);
  ASSERT_EQ(ReadAll(3000), 3000u);
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(i[static_cast<std::size_t>(k)], static_cast<float>(k));
    ASSERT_EQ(q[static_cast<std::size_t>(k)], static_cast<float>(-k));
  }
  auto logs_now = Logs();
  ASSERT_FALSE(logs_now.empty());
  EXPECT_EQ(logs_now[0].level, LogLevel::Info);
  ASSERT_EQ(logs_now[0].attrs.size(), 1u);
  EXPECT_EQ(logs_now[0].attrs[0].first, "remote");
  EXPECT_THAT(logs_now[0].attrs[0].second, ::testing::StartsWith("127.0.0.1:"));
}

TEST_F(IqTcpServerTest, PairSplitAcrossWritesIsCompletedByTheNextRead) {
  Client c(server->LocalPort());
  auto bytes = Concat({PairBytes(1.0f, -0.5f), PairBytes(0.25f, 2.0f)});
  c.Send(std::span<const uint8_t>(bytes).first(12));
  // Asks for two pairs but gets one once the read wait runs out; the four spare bytes stay with
  // the server.
  IqRead r = Read(2);
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.pairs, 1u);
  EXPECT_EQ(i[0], 1.0f);
  EXPECT_EQ(q[0], -0.5f);

  c.Send(std::span<const uint8_t>(bytes).subspan(12));
  // The four held bytes and the four new ones form the second pair. Had the held bytes been lost,
  // 2.0 would be taken for the start of a pair.
  r = Read(2);
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.pairs, 1u);
  EXPECT_EQ(i[0], 0.25f);
  EXPECT_EQ(q[0], 2.0f);
}

TEST_F(IqTcpServerTest, DisconnectMidPairDropsTheRestAndTheNextClientStartsClean) {
  {
    Client a(server->LocalPort());
    auto bytes = Concat({PairBytes(1.0f, 2.0f), {0xAA, 0xBB, 0xCC}});
    a.Send(bytes);
    a.Disconnect();
    // Whole pairs first; the broken pair never comes out.
    ASSERT_EQ(ReadAll(1), 1u);
    EXPECT_EQ(i[0], 1.0f);
    EXPECT_EQ(q[0], 2.0f);
    // The end of the connection shows up as zero pairs without an error, so a reader can simply
    // call again and wait for the next client.
    IqRead r = Read(1);
    EXPECT_EQ(r.pairs, 0u);
    EXPECT_FALSE(r.error);
  }
  Client b(server->LocalPort());
  // If the three leftover bytes of the first client survived, this pair would be decoded three
  // bytes out of step.
  b.Send(PairBytes(-1.0f, 0.5f));
  ASSERT_EQ(ReadAll(1), 1u);
  EXPECT_EQ(i[0], -1.0f);
  EXPECT_EQ(q[0], 0.5f);

  std::vector<std::string> messages;
  for (const auto& l : Logs()) messages.push_back(l.message);
  EXPECT_EQ(messages.size(), 3u);  // connected, dropped, connected
  // The record of the drop carries no attributes, unlike the connection records, which name the
  // remote.
  EXPECT_EQ(Logs()[1].attrs.size(), 0u);
}

TEST_F(IqTcpServerTest, WaitingClientTakesOverAfterSilence) {
  Client a(server->LocalPort());
  a.Send(PairBytes(1.0f, 1.0f));
  ASSERT_EQ(ReadAll(1), 1u);  // a is attached now

  // a leaves half a pair and goes silent; b waits in the listen queue.
  a.Send({0x01, 0x02, 0x03});
  Client b(server->LocalPort());
  b.Send(Concat({PairBytes(7.0f, -7.0f), PairBytes(8.0f, -8.0f)}));

  IqRead r = Read(2);  // silence from a, then b replaces it
  EXPECT_FALSE(r.error);
  // The switch uses up this read: b's pairs come only with the next one, and a's three stray bytes
  // must not be put in front of them.
  EXPECT_EQ(r.pairs, 0u);
  EXPECT_TRUE(a.ClosedByServer());

  ASSERT_EQ(ReadAll(2), 2u);
  EXPECT_THAT(i, ElementsAre(7.0f, 8.0f));
  EXPECT_THAT(q, ElementsAre(-7.0f, -8.0f));

  // a connected; b connected; b replaced a. Both records about b name it.
  auto logs_now = Logs();
  ASSERT_EQ(logs_now.size(), 3u);
  EXPECT_NE(logs_now[2].message, logs_now[1].message);
  ASSERT_EQ(logs_now[2].attrs.size(), 1u);
  EXPECT_EQ(logs_now[2].attrs[0].first, "remote");
  // The same remote in both records shows that the replacement names the new client, not the one
  // that was dropped.
  EXPECT_EQ(logs_now[2].attrs[0].second, logs_now[1].attrs[0].second);
}

TEST_F(IqTcpServerTest, DiscardDropsWholePairsIncludingTheHeldPartial) {
  Client c(server->LocalPort());
  c.Send({1, 2, 3, 4, 5});
  IqRead r = Read(1);  // holds 5 bytes of a pair
  EXPECT_EQ(r.pairs, 0u);
  // Together with the 5 held bytes this makes 8200, exactly 1025 pairs. If the held bytes were not
  // counted, only 1024 whole pairs would come out and 3 bytes would be left over.
  c.Send(std::vector<uint8_t>(8195, 0x11));
  r = server->DiscardBufferedSamples();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.pairs, 1025u);

  // Nothing of the old bytes is left: the next pair is read exactly.
  c.Send(PairBytes(3.0f, -3.0f));
  ASSERT_EQ(ReadAll(1), 1u);
  EXPECT_EQ(i[0], 3.0f);
  EXPECT_EQ(q[0], -3.0f);
}

TEST_F(IqTcpServerTest, DiscardKeepsTheTrailingPartialForTheNextRead) {
  Client c(server->LocalPort());
  auto pair = PairBytes(5.0f, 6.0f);
  // Eight bytes of a whole pair, then the first three of the next.
  c.Send(Concat({PairBytes(0, 0), std::vector<uint8_t>(pair.begin(), pair.begin() + 3)}));
  // No read came before, so the discard itself has to take the waiting client. It drops one pair
  // and keeps the three bytes; dropping them too would put the stream out of step for good.
  IqRead r = server->DiscardBufferedSamples();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.pairs, 1u);
  c.Send(std::vector<uint8_t>(pair.begin() + 3, pair.end()));
  ASSERT_EQ(ReadAll(1), 1u);
  EXPECT_EQ(i[0], 5.0f);
  EXPECT_EQ(q[0], 6.0f);
}

TEST_F(IqTcpServerTest, DiscardWithoutClientReturnsNothing) {
  IqRead r = server->DiscardBufferedSamples();
  EXPECT_EQ(r.pairs, 0u);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(server->Close());
  // As with reading, having no client is a normal empty result, while a closed server is an error.
  r = server->DiscardBufferedSamples();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kIqClosed);
}

// What the client sends is what the reader gets, bit for bit: a
// denormal, NaNs of either sign and payload, both infinities and values
// far outside -1..1, with nothing logged for them.
TEST_F(IqTcpServerTest, ValuesAreRelayedAsTheyArrive) {
  const float values[] = {std::numeric_limits<float>::denorm_min(),
                          std::nanf(""),
                          -std::nanf("0x123"),
                          std::bit_cast<float>(uint32_t{0x7FA00001}),  // a signalling NaN
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          3.4e38f,
                          -1e6f};
  Client c(server->LocalPort());
  std::vector<uint8_t> bytes;
  for (std::size_t k = 0; k < std::size(values); k += 2) {
    auto pair = PairBytes(values[k], values[k + 1]);
    bytes.insert(bytes.end(), pair.begin(), pair.end());
  }
  c.Send(bytes);
  constexpr std::size_t kPairs = std::size(values) / 2;
  ASSERT_EQ(ReadAll(static_cast<int>(kPairs)), kPairs);
  for (std::size_t k = 0; k < kPairs; ++k) {
    SCOPED_TRACE(k);
    // Compared as bits, because a NaN is not equal even to itself and a changed payload would
    // otherwise go unnoticed.
    EXPECT_EQ(std::bit_cast<uint32_t>(i[k]), std::bit_cast<uint32_t>(values[2 * k]));
    EXPECT_EQ(std::bit_cast<uint32_t>(q[k]), std::bit_cast<uint32_t>(values[2 * k + 1]));
  }
  c.Disconnect();
  EXPECT_FALSE(Read(1).error);  // sees the end and drops the client
  for (const auto& l : Logs()) EXPECT_NE(l.level, LogLevel::Warn) << l.message;
}

// Close from another thread ends a wait in progress, both while waiting
// for a client and while reading a silent one.
class IqCloseWhileWaiting : public ::testing::TestWithParam<bool> {};

TEST_P(IqCloseWhileWaiting, EndsTheWaitWithTheClosedError) {
  const bool with_client = GetParam();
  IqTimings long_waits;
  // Far longer than the 20 s limit checked below, so a read that ends within it was ended by Close
  // and not by its own timeout.
  long_waits.acceptWait = 30s;
  long_waits.readWait = 30s;
  auto s = StartIqTcpServer(0, 48000, long_waits);
  ASSERT_TRUE(s);
  auto& server = **s;
  std::optional<Client> client;
  std::vector<float> i(4), q(4);
  if (with_client) {
    client.emplace(server.LocalPort());
    client->Send(PairBytes(1, 1));
    // Attaches the client and uses up its only pair, so the next read waits for data and not for a
    // connection.
    IqRead first = server.ReadIQ(i, q, 1);
    ASSERT_EQ(first.pairs, 1u);
  }
  // Written by the reader thread and looked at only after join.
  IqRead r;
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] { r = server.ReadIQ(i, q, 4); });
  // Gives the reader time to start waiting. On a slow machine Close may come first, and the read
  // then still reports the closed error.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.Close());
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kIqClosed);

  // A second Close is an error here, whereas the microphone source accepts one.
  auto again = server.Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kIqAlreadyClosed);
  if (with_client) {
    // Close must also end the attached client's connection, not only stop listening.
    EXPECT_TRUE(client->ClosedByServer());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IqCloseWhileWaiting, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "reading_client" : "waiting_for_client"; });

}  // namespace
}  // namespace tarvo
