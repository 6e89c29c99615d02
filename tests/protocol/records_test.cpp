#include "protocol/records.h"

#include <gtest/gtest.h>

#include "protocol/sample_records.h"
#include "protocol/wire_bytes.h"

namespace tarvo {
namespace {

using testing_support::DecodeWith;
using testing_support::Wire;
using testing_support::Written;

Wire AntennaWire(std::string_view kind, std::string_view deck, int32_t deck_len) {
  Wire w;
  w.text(kind).f32(10.5f).f32(45.0f).f32(1.25f).f32(20.0f).i32(deck_len).raw(deck);
  return w;
}

TEST(GeoLocationCodec, TwentyFourBytesLatLonAlt) {
  Bytes want = Wire().f64(51.5).f64(-0.125).f64(35.25).bytes();
  EXPECT_EQ(Written([](StreamWriter& w) { WriteGeoLocation(w, testing_support::SampleLocation()); }), want);
  auto back = DecodeWith(want, ReadGeoLocation);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, testing_support::SampleLocation());
}

TEST(GeoLocationCodec, ReadsAllBytesThenValidates) {
  Bytes b = Wire().f64(90.5).f64(0).f64(0).u8(0x77).bytes();
  std::size_t left = 0;
  auto got = DecodeWith(b, ReadGeoLocation, &left);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, kGeoLatitude);  // the validator's code survives the wrap
  EXPECT_EQ(got.error().message.rfind("location", 0), 0u) << got.error().message;
  EXPECT_EQ(left, 1u);
}

TEST(AntennaCodec, HandWrittenLayout) {
  std::string deck = "CM test\nEN\n";
  Bytes want = AntennaWire("DIPOLE", deck, int32_t(deck.size())).bytes();
  EXPECT_EQ(Written([&](StreamWriter& w) { WriteAntennaSpec(w, testing_support::SampleAntenna(deck)); }), want);
  auto back = DecodeWith(want, ReadAntennaSpec);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, testing_support::SampleAntenna(deck));
}

TEST(AntennaCodec, DeckIsRawUtf8NotModified) {
  std::string deck("\xC3\xA9", 2);  // U+00E9 as UTF-8
  auto back = DecodeWith(AntennaWire("DIPOLE", deck, 2).bytes(), ReadAntennaSpec);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->NecDeck, deck);
}

TEST(AntennaCodec, Limits) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;  // empty: accepted
    std::size_t left;       // bytes left unread
  };
  std::string big(262'144, 'x');
  Case cases[] = {
      {"deck of 262144 bytes", AntennaWire("DIPOLE", big, 262'144).bytes(), {}, 0},
      {"deck of 262145 bytes", AntennaWire("DIPOLE", big + "x", 262'145).bytes(), kDeckTooLong, 262'145},
      {"negative deck count", AntennaWire("DIPOLE", "abc", -1).bytes(), kDeckTooLong, 3},
      {"lower-case kind", AntennaWire("dipole", "", 0).bytes(), kUnknownAntennaKind, 20},
      {"deck not UTF-8", AntennaWire("DIPOLE", "\xFF", 1).bytes(), kDeckNotUtf8, 0},
      {"deck cut short", AntennaWire("DIPOLE", "ab", 3).bytes(), kUnexpectedEnd, 0},
      {"negative height", Wire().text("DIPOLE").f32(-1).f32(0).f32(0).f32(0).i32(0).bytes(), kAntennaHeight, 0},
  };
  for (const auto& c : cases) {
    std::size_t left = 0;
    auto got = DecodeWith(c.bytes, ReadAntennaSpec, &left);
    EXPECT_EQ(testing_support::ErrCode(got), c.code.empty() ? "(ok)" : std::string(c.code)) << c.name;
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(AntennaCodec, UnknownKindIsNamed) {
  auto got = DecodeWith(AntennaWire("dipole", "", 0).bytes(), ReadAntennaSpec);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("dipole"), std::string::npos);
}

TEST(StationRecordCodec, HandWrittenLayout) {
  std::string deck = "CM test\nEN\n";
  Wire want;
  want.text("Alpha").f64(51.5).f64(-0.125).f64(35.25);
  want.raw(AntennaWire("DIPOLE", deck, int32_t(deck.size())).bytes());
  want.f32(1.5f).f32(2.5f).f32(3.5f).i32(7).i32(9).text("note");
  EXPECT_EQ(Written([](StreamWriter& w) { WriteStationRecord(w, testing_support::SampleStation()); }), want.bytes());
  auto back = DecodeWith(want.bytes(), ReadStationRecord);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, testing_support::SampleStation());
}

TEST(StationRecordCodec, ValidationErrorIsWrapped) {
  Wire w;
  w.text("Alpha").f64(0).f64(0).f64(0).raw(AntennaWire("DIPOLE", "", 0).bytes());
  w.f32(1).f32(1).f32(1).i32(0).i32(1).text("");  // first count must be above 0
  auto got = DecodeWith(w.bytes(), ReadStationRecord);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("station", 0), 0u) << got.error().message;
}

TEST(ComponentFormatCodec, LayoutAndLowByteOfTheEncoding) {
  ComponentFormat f;
  f.FirstCount = 2;
  f.Scale = 1.0f;
  f.SecondCount = 3;
  f.Encoding = 256;  // only the low 8 bits go out
  EXPECT_EQ(Written([&](StreamWriter& w) { WriteComponentFormat(w, f); }),
            Wire().i32(2).f32(1.0f).i32(3).u8(0).bytes());
  auto back = DecodeWith(Wire().i32(2).f32(1.0f).i32(3).u8(1).bytes(), ReadComponentFormat);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->Encoding, 1);
  EXPECT_EQ(back->ComponentBytes(), 2);
  auto bad = DecodeWith(Wire().i32(2).f32(1.0f).i32(3).u8(2).bytes(), ReadComponentFormat);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("component format", 0), 0u) << bad.error().message;
}

TEST(TelemetryCodec, EightyOneBytesInRecordOrder) {
  Wire want;
  want.i64(0x0102030405060708).i64(-2);
  for (int i = 0; i < 16; ++i) want.f32(float(i + 1) * 1.5f);
  want.u8(1);
  ASSERT_EQ(want.size(), 81u);
  EXPECT_EQ(Written([](StreamWriter& w) { WriteTelemetry(w, testing_support::SampleTelemetry()); }), want.bytes());
  auto back = DecodeWith(want.bytes(), ReadTelemetry);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, testing_support::SampleTelemetry());
  EXPECT_FLOAT_EQ(back->ForwardPowerWatts, 1.5f);
  EXPECT_FLOAT_EQ(back->ValueJ, 24.0f);
}

TEST(TelemetryCodec, AnyNonZeroFlagIsTrueAndShortInputFails) {
  Bytes b(81, 0);
  b[80] = 0x02;
  auto back = DecodeWith(b, ReadTelemetry);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->FlagA);
  b.pop_back();
  EXPECT_EQ(testing_support::ErrCode(DecodeWith(b, ReadTelemetry)), std::string(kEndOfInput));
}

}  // namespace
}  // namespace tarvo
