/*
 * Checks downlink session messages against bytes written out by hand, so that a mistake made alike
 * in encoder and decoder is still caught. Encode and Decode handle bare bodies without a kind
 * byte; the registry comes in where two frames follow each other on one stream. Input that is cut
 * off is checked for failing and, for queue positions, for the error it gives.
 */
#include "protocol/session_downlink.h"

#include <gtest/gtest.h>

#include "protocol/registry.h"
#include "protocol/sample_records.h"
#include "protocol/wire_bytes.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::Hex;
using testing_support::Wire;

TEST(SessionDownlink, HandWrittenBodies) {
  EXPECT_EQ(Encode(QueuePositionMsg{3, 10}), Hex("00000003 0000000A"));
  auto q = Decode<QueuePositionMsg>(Hex("FFFFFFFF 00000002"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ahead, -1);  // delivered as received
  EXPECT_EQ(q->total, 2);

  EXPECT_EQ(Encode(RejectedMsg{"full"}), Wire().text("full").bytes());
  EXPECT_EQ(Decode<KickMsg>(Wire().text("").bytes())->reason, "");
  EXPECT_EQ(Decode<RejectedMsg>(Wire().text("queue full").bytes())->reason, "queue full");

  auto t = Decode<TelemetryMsg>(Encode(TelemetryMsg{testing_support::SampleTelemetry()}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->telemetry, testing_support::SampleTelemetry());
}

TEST(SessionDownlink, AcceptedConsumesNoBytes) {
  Bytes b = Hex("03 04 00000001 00000002");  // kind 3, then a queue message
  MemorySource src(b);
  StreamReader r(src);
  ASSERT_EQ(*r.ReadUint8(), 3);
  auto accepted = DownlinkRegistry().ReadBody(r, 3);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->Is<AcceptedMsg>());
  // Had the acceptance taken a byte, this would read 00, the first byte of the queue position, in
  // place of 4.
  ASSERT_EQ(*r.ReadUint8(), 4);
  auto queue = DownlinkRegistry().ReadBody(r, 4);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->As<QueuePositionMsg>()->total, 2);
}

TEST(SessionDownlink, TruncatedQueuePositionFails) {
  auto got = Decode<QueuePositionMsg>(Hex("00000001"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, kEndOfInput);
  // Here the second number has begun, with two of its four bytes present; above, the input stops
  // between the numbers.
  EXPECT_EQ(Decode<QueuePositionMsg>(Hex("00000001 0000")).error().code, kUnexpectedEnd);
}

TEST(LiveEditAck, CountsAndFlags) {
  EXPECT_TRUE(Decode<LiveEditAckMsg>(Hex("00"))->results.empty());
  Wire w;
  // 255 is the most that the one-byte count can hold.
  w.u8(255);
  for (int i = 0; i < 255; ++i) w.u8(uint8_t(i)).u8(i == 0 ? 2 : 0).f32(float(i));
  auto got = Decode<LiveEditAckMsg>(w.bytes());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->results.size(), 255u);
  EXPECT_TRUE(got->results[0].Accepted);  // any non-zero byte
  EXPECT_FALSE(got->results[1].Accepted);
  EXPECT_EQ(got->results[254].FieldID, 254);
  EXPECT_EQ(got->results[254].Value, 254.0f);

  LiveEditAckMsg m{{{5, true, 7.1e6f}, {6, false, 10.0f}}};
  EXPECT_EQ(Encode(m), Wire().u8(2).u8(5).u8(1).f32(7.1e6f).u8(6).u8(0).f32(10.0f).bytes());
  // The count promises two results; the first is whole in six bytes and the second stops after its
  // ID.
  EXPECT_FALSE(Decode<LiveEditAckMsg>(Hex("02 05 01 3F800000 06")).has_value());
}

}  // namespace
}  // namespace tarvo
