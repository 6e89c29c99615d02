/*
 * Checks the health report codec against bytes assembled by hand, so a swapped or missing field
 * shows even if reader and writer agree with each other. The helpers build the fixed scalars and
 * the rows with numbers derived from wire position. The tests then decode those bytes, compare
 * fields and encode again. Each complete report has the scalars, a transmitter count with its
 * rows, then a receiver count with its rows, in that order.
 */
#include "protocol/health_downlink.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::Wire;

// The 37 scalars in wire order, each integer its own position number.
Wire Scalars(std::string_view status) {
  Wire w;
  w.i64(1).text(status).i64(3).i32(4).f32(0.25f).f32(0.5f).f64(7.5);
  // The loops continue the numbering, so a field that decodes to 17 was read from position 17.
  // Runs of i64 and i32 alternate, and a wrong width shifts everything after it.
  for (int i = 8; i <= 16; ++i) w.i64(i);
  for (int i = 17; i <= 22; ++i) w.i32(i);
  // Position 23 is a flag byte and cannot carry its number, so it is simply set.
  w.u8(1);
  for (int i = 24; i <= 27; ++i) w.i64(i);
  for (int i = 28; i <= 33; ++i) w.i32(i);
  for (int i = 34; i <= 35; ++i) w.i64(i);
  for (int i = 36; i <= 37; ++i) w.i32(i);
  return w;
}

// Numbers the i32 fields from base and the i64 fields from base + 10, which keeps the two groups
// apart. With base 100 the last i32 is 102 and the last i64 is 121.
void TransmitterRow(Wire& w, int base) {
  w.text("CALL").text("USB").text("t3").text("t4").f32(7.1e6f).text("t5");
  for (int i = 0; i < 3; ++i) w.i32(base + i);
  for (int i = 0; i < 12; ++i) w.i64(base + 10 + i);
}

// The four i32 values after the flag continue at base + 2, so with base 200 they run from 202 to
// 205. The fifteen i64 values run from 210 to 224.
void ReceiverRow(Wire& w, int base) {
  w.text("RX").text("r2").text("r3").f32(14.2e6f).i32(base).i32(base + 1).u8(0);
  for (int i = 0; i < 4; ++i) w.i32(base + 2 + i);
  for (int i = 0; i < 15; ++i) w.i64(base + 10 + i);
}

TEST(HealthReport, HandWrittenReportMapsEveryPosition) {
  Wire w = Scalars("running");
  w.i32(1);
  TransmitterRow(w, 100);
  w.i32(1);
  ReceiverRow(w, 200);
  auto got = Decode<HealthReportMsg>(w.bytes());
  ASSERT_TRUE(got) << got.error().message;
  const HealthReportMsg& m = *got;
  EXPECT_EQ(m.A1, 1);
  EXPECT_EQ(m.Status, "running");
  EXPECT_EQ(m.UptimeMillis, 3);
  EXPECT_EQ(m.ConnectedClients, 4);
  EXPECT_EQ(m.ProcessCpuLoad, 0.25f);
  EXPECT_EQ(m.SystemCpuLoad, 0.5f);
  EXPECT_EQ(m.D1, 7.5);
  EXPECT_EQ(m.HeapUsedBytes, 8);
  EXPECT_EQ(m.HeapMaxBytes, 9);
  EXPECT_EQ(m.A11, 16);
  EXPECT_EQ(m.ConnectedStations, 17);
  EXPECT_EQ(m.ActiveTransmitters, 18);
  EXPECT_EQ(m.ReceiverGroups, 19);
  EXPECT_EQ(m.B7, 22);
  EXPECT_TRUE(m.G1);
  EXPECT_EQ(m.SimulationTimeEpochMillis, 24);
  EXPECT_EQ(m.A15, 27);
  EXPECT_EQ(m.B8, 28);
  EXPECT_EQ(m.B13, 33);
  EXPECT_EQ(m.A16, 34);
  EXPECT_EQ(m.A17, 35);
  EXPECT_EQ(m.B14, 36);
  EXPECT_EQ(m.B15, 37);
  ASSERT_EQ(m.Transmitters.size(), 1u);
  const auto& t = m.Transmitters[0];
  EXPECT_EQ(t.Callsign, "CALL");
  EXPECT_EQ(t.Modulation, "USB");
  EXPECT_EQ(t.FrequencyHz, 7.1e6f);
  EXPECT_EQ(t.T5, "t5");
  EXPECT_EQ(t.C3, 102);
  EXPECT_EQ(t.BufferRetainedSamples, 110);
  EXPECT_EQ(t.BufferCapacitySamples, 111);
  EXPECT_EQ(t.LastProgressAgeNanos, 112);
  EXPECT_EQ(t.L12, 121);
  ASSERT_EQ(m.Receivers.size(), 1u);
  const auto& r = m.Receivers[0];
  EXPECT_EQ(r.Callsign, "RX");
  EXPECT_EQ(r.CenterFrequencyHz, 14.2e6f);
  EXPECT_EQ(r.QueuedFrames, 200);
  EXPECT_EQ(r.QueueCapacity, 201);
  EXPECT_FALSE(r.G1);
  EXPECT_EQ(r.C6, 205);
  EXPECT_EQ(r.FramesDropped, 210);
  EXPECT_EQ(r.L15, 224);
  // Writing gives the same bytes back.
  EXPECT_EQ(Encode(m), w.bytes());
}

// Decoding keeps the padding and encoding drops it, so a report with a padded status does not
// encode back to the bytes it came from.
TEST(HealthReport, StatusIsTrimmedOnlyWhenWritten) {
  Wire w = Scalars("  busy ");
  w.i32(0).i32(0);
  auto got = Decode<HealthReportMsg>(w.bytes());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "  busy ");
  EXPECT_TRUE(got->Transmitters.empty());
  EXPECT_TRUE(got->Receivers.empty());
  Wire trimmed = Scalars("busy");
  trimmed.i32(0).i32(0);
  EXPECT_EQ(Encode(*got), trimmed.bytes());
}

TEST(HealthReport, RowLimits) {
  Wire full = Scalars("ok");
  full.i32(4096);
  // Exactly at the limit, with all rows present, so the count is accepted and each row is really
  // read.
  for (int i = 0; i < 4096; ++i) TransmitterRow(full, i);
  full.i32(0);
  auto ok = Decode<HealthReportMsg>(full.bytes());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Transmitters.size(), 4096u);

  for (bool receivers : {false, true}) {
    Wire w = Scalars("ok");
    // The receiver count comes after the transmitter list, so an empty transmitter list must be
    // written to reach it.
    if (receivers) w.i32(0);
    w.i32(4097);  // no row follows: the limit is checked first
    auto got = Decode<HealthReportMsg>(w.bytes());
    ASSERT_FALSE(got);
    // This code, and not the end-of-input one, proves that the count is refused before a row is
    // read.
    EXPECT_EQ(got.error().code, kCountOverLimit);
    EXPECT_NE(got.error().message.find("4097"), std::string::npos);
  }
  // Ends after the scalars, where the transmitter count should start; a missing count is an error
  // and not an empty list.
  Wire cut = Scalars("ok");
  EXPECT_EQ(testing_support::ErrCode(Decode<HealthReportMsg>(cut.bytes())), std::string(kEndOfInput));
}

}  // namespace
}  // namespace tarvo
