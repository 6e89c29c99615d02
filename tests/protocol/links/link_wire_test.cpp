#include "protocol/links/link_wire.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/loopback_server.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

// A game server that sends the first `cut` bytes of `frame` and ends the
// connection in order: only a cut before the kind byte is a clean end,
// wherever else it falls (a field or a 4096-byte piece of a sample block).
TEST(ReadDownlinkFrame, APeerThatEndsInsideAFrameCutsIt) {
  MonitorFrameMsg monitor{"ab", 48'000, std::vector<float>(2048, 0.5f)};
  Bytes frame;
  VectorSink sink(frame);
  ASSERT_TRUE(DownlinkRegistry().Write(sink, WireMessage(monitor)));
  const std::size_t block_at = 1 + 4 + 4 + 4;  // kind, "ab", rate, count
  ASSERT_EQ(frame.size(), block_at + 4 * 2048);
  struct Case {
    const char* name;
    std::size_t cut;
    std::string_view code;  // empty: the frame reads whole
    std::string message_has;
  } cases[] = {
      {"nothing sent", 0, kEndOfInput, "ended the connection"},
      {"the kind byte alone", 1, kUnexpectedEnd, "kind 10 frame cut off"},
      {"after the station text", 5, kUnexpectedEnd, "kind 10 frame cut off"},
      {"before the sample block", block_at, kUnexpectedEnd, "kind 10 frame cut off"},
      {"at a piece of the sample block", block_at + 4096, kUnexpectedEnd, "after 4096 of 8192 bytes"},
      {"one float short", frame.size() - 4, kUnexpectedEnd, "after 8188 of 8192 bytes"},
      {"whole", frame.size(), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::Listener listener;
    ASSERT_TRUE(listener.ok());
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(listener.port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    LinkWire wire(GameConnection::AdoptPlain(fd), 64 * 1024, 0);
    UniqueFd peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    if (c.cut > 0) {
      ASSERT_EQ(::send(peer.Get(), frame.data(), c.cut, MSG_NOSIGNAL), ssize_t(c.cut));
    }
    peer.Reset();

    auto got = ReadDownlinkFrame(wire);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      const auto* m = got->As<MonitorFrameMsg>();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(*m, monitor);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code) << got.error().message;
    EXPECT_NE(got.error().message.find(c.message_has), std::string::npos) << got.error().message;
  }
}

}  // namespace
}  // namespace tarvo
