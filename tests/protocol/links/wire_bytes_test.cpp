// The bytes a game server receives from the links, written out by hand
// from the protocol's tables: the fake server decodes with the project's
// own codec, so these vectors are what keeps a shared codec fault from
// hiding behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "protocol/links/link_test_support.h"
#include "protocol/links/server_link.h"
#include "protocol/links/session_link.h"

namespace tarvo {
namespace {

using namespace tarvo::testing_support;
using fake::FakeRecord;

class WireBytes : public ::testing::Test {
 protected:
  void SetUp() override { server = StartServer(FakeTransport::Plain, {}); }
  void TearDown() override {
    if (link) IgnoreError(link->Close(), "teardown: the test checks what it needs before");
    server->Stop();
  }
  void Connect(const SourceKind& source, std::string ticket) {
    link = std::make_unique<SessionLink>(fake::FakeGameServer::kHost, server->Port(), std::move(ticket));
    ASSERT_TRUE(link->Connect(ConnectionRole::Transmitter, MakeConfig(source), nullptr, nullptr).has_value());
  }
  // The raw bytes of the next data frame after sending `samples`.
  Bytes FrameOf(std::initializer_list<float> samples) {
    for (float x : samples) link->PushSample(x);
    EXPECT_TRUE(link->Flush().has_value());
    auto conn = server->WaitForConnection(0);
    std::size_t n = ++frames;
    EXPECT_TRUE(conn->WaitFor([&](const FakeRecord& r) { return r.frames.size() >= n; }));
    return conn->Snapshot().frames.at(n - 1).raw;
  }

  std::unique_ptr<fake::FakeGameServer> server;
  std::unique_ptr<SessionLink> link;
  std::size_t frames = 0;
};

TEST_F(WireBytes, SessionPreambleWithTicket) {
  Connect(SourceKind::AUDIO_STREAM, "tk");
  auto rec = server->WaitForConnection(0)->Snapshot();
  // "TARV", version 24, role 2, ticket flag, text of 2 bytes.
  EXPECT_EQ(rec.preamble_raw,
            (Bytes{0x54, 0x41, 0x52, 0x56, 0x00, 0x00, 0x00, 0x18, 0x02, 0x01, 0x00, 0x02, 0x74, 0x6B}));
}

TEST_F(WireBytes, ControlPreambleWithoutTicket) {
  auto handler = std::shared_ptr<ServerEventHandler>();
  ServerLink control(fake::FakeGameServer::kHost, server->Port(), nullptr, handler);
  ASSERT_TRUE(control.Connect().has_value());
  auto rec = server->WaitForConnection(0)->Snapshot();
  EXPECT_EQ(rec.preamble_raw, (Bytes{0x54, 0x41, 0x52, 0x56, 0x00, 0x00, 0x00, 0x18, 0x04, 0x00, 0x00, 0x00}));
  IgnoreError(control.Close(), "the test checks the link's state, not how its close went");
}

TEST_F(WireBytes, PlainDataFrame) {
  Connect(SourceKind::MICROPHONE, "");
  EXPECT_EQ(FrameOf({1.0f, -0.5f, 2.0f}), (Bytes{0x03, 0x00, 0x00, 0x00, 0x03, 0x3F, 0x80, 0x00, 0x00, 0xBF, 0x00, 0x00,
                                                 0x00, 0x40, 0x00, 0x00, 0x00}));
}

TEST_F(WireBytes, CompactDataFrames) {
  Connect(SourceKind::GNU_RADIO_IQ, "");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::initializer_list<float> samples;
    Bytes bytes;
  };
  const Case cases[] = {
      // Peak 0.5 becomes 32767; -0.25 is -16383.5, rounded away from zero.
      {"peak scale", {0.5f, -0.25f}, {0x03, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xC0, 0x00}},
      {"all zero", {0.0f, 0.0f}, {0x03, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // NaN and infinity are left out of the peak and sent as 0.
      {"non-finite",
       {nan, 0.25f, inf, -0.25f},
       {0x03, 0xFF, 0xFF, 0xFF, 0xFC, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameOf(c.samples), c.bytes);
  }
}

TEST_F(WireBytes, LiveUpdate) {
  Connect(SourceKind::AUDIO_STREAM, "");
  ASSERT_TRUE(link->UpdateParams({{5, 7'100'000.0f}}).has_value());
  auto conn = server->WaitForConnection(0);
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return !r.live_edits_raw.empty(); }));
  // Kind 19, one field: tag 5, length 4, 7.1e6 as f32.
  EXPECT_EQ(conn->Snapshot().live_edits_raw.at(0),
            (Bytes{0x13, 0x01, 0x05, 0x00, 0x00, 0x00, 0x04, 0x4A, 0xD8, 0xAC, 0xC0}));
}

}  // namespace
}  // namespace tarvo
