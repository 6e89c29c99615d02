#include "protocol/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/loopback_server.h"
#include "protocol/wire_bytes.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// A plain connection and the server's end of it, both over loopback.
struct Pair {
  testing_support::Listener listener;
  GameConnection conn;
  UniqueFd peer;

  Pair() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(listener.port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    conn = GameConnection::AdoptPlain(fd);
    peer = listener.Accept();
  }
};

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(GameConnection, EmptyConnectionFailsClosed) {
  GameConnection none;
  EXPECT_FALSE(none.Valid());
  uint8_t b[1];
  EXPECT_EQ(none.Read(b).error().code, kConnectionClosed);
  EXPECT_EQ(none.Write(AsBytes("x")).error().code, kConnectionClosed);
  EXPECT_TRUE(none.Close());
}

TEST(GameConnection, ReadDeadlinePasses) {
  Pair p;
  ASSERT_TRUE(p.peer.Valid());
  p.conn.SetReadDeadline(Clock::now() + std::chrono::milliseconds(200));
  uint8_t b[4];
  auto start = Clock::now();
  auto got = p.conn.Read(b);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, codes::kTimeout);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST(GameConnection, ShutdownWakesABlockedReader) {
  Pair p;
  ASSERT_TRUE(p.peer.Valid());
  std::thread reader([&] {
    uint8_t b[4];
    auto got = p.conn.Read(b);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, kConnectionClosed);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.conn.Shutdown();
  reader.join();
  EXPECT_TRUE(p.conn.Close());
  EXPECT_TRUE(p.conn.Close());  // idempotent
}

// A watchdog's Shutdown may meet the owner's Close: the descriptor must
// not be freed (and reused) between Shutdown's test and its system call.
TEST(GameConnection, ShutdownRacingCloseNeverTouchesAFreedSocket) {
  for (int i = 0; i < 50; ++i) {
    Pair p;
    ASSERT_TRUE(p.peer.Valid());
    std::thread watchdog([&] { p.conn.Shutdown(); });
    EXPECT_TRUE(p.conn.Close());
    watchdog.join();
    p.conn.Shutdown();  // after Close: a no-op
  }
}

TEST(GameConnection, PeerEndIsEndOfInputAndBuffersWorkBothWays) {
  Pair p;
  ASSERT_TRUE(p.peer.Valid());
  ConnectionWriter out(p.conn);
  StreamWriter w(out);
  w.WriteInt32(7);
  w.WriteUTF("hi");
  EXPECT_EQ(out.Pending(), 8u);
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(out.Pending(), 0u);
  uint8_t got[8];
  ASSERT_EQ(::recv(p.peer.Get(), got, 8, MSG_WAITALL), 8);
  EXPECT_EQ(Bytes(got, got + 8), testing_support::Hex("00000007 0002 6869"));

  ASSERT_EQ(::send(p.peer.Get(), "\x00\x00\x01\x02", 4, 0), 4);
  p.peer.Reset();
  ConnectionReader in(p.conn);
  StreamReader r(in);
  EXPECT_EQ(*r.ReadInt32(), 0x102);
  EXPECT_EQ(r.ReadUint8().error().code, kEndOfInput);
}

TEST(ConnectionReader, LendsOnlyWhatHasArrived) {
  Pair p;
  ASSERT_TRUE(p.peer.Valid());
  ASSERT_EQ(::send(p.peer.Get(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8, 0), 8);
  ConnectionReader in(p.conn);
  StreamReader r(in);
  EXPECT_EQ(*r.ReadUint8(), 1);  // takes in all eight bytes
  ASSERT_EQ(in.Buffered(), 7u);
  EXPECT_TRUE(r.Borrow(8).empty());  // more than has arrived: nothing lent, nothing used
  auto view = r.Borrow(3);
  EXPECT_EQ(Bytes(view.begin(), view.end()), testing_support::Hex("020304"));
  EXPECT_EQ(*r.ReadInt32(), 0x05060708);
  // Nothing is buffered now and the peer sends nothing more: it declines
  // at once rather than wait on the connection.
  EXPECT_TRUE(r.Borrow(1).empty());
  p.peer.Reset();
  EXPECT_EQ(r.ReadUint8().error().code, kEndOfInput);
}

}  // namespace
}  // namespace tarvo
