/*
 * Checks how the downlink messages decode and encode, using byte strings that a Wire builder
 * writes field by field, so the expected layout comes from the tests and not from the encoder.
 * Tables of limits decode one body per row and compare error codes, an empty code standing for an
 * accepted body. Accepted messages are also read field by field, and several are encoded again and
 * must give back the same bytes. StationRow, CoverageBody and WeatherBody hold the field order for
 * their messages, so a layout change has to be made there as well.
 */
#include "protocol/world_downlink.h"

#include <gtest/gtest.h>

#include <limits>

#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::ErrCode;
using testing_support::Wire;

using testing_support::Want;

// Appends one row and no count. The caller writes the count first, which lets a test announce more
// rows than it supplies. Apart from the id, the values are fixed and HandWrittenRow compares them
// one by one.
void StationRow(Wire& w, std::string_view id) {
  w.text(id).text("W1AW").u8(1).f32(14.2e6f).text("USB").f32(100).f64(41.7).f64(-72.7).text("x").f32(3.5f);
}

TEST(StationList, HandWrittenRow) {
  Wire w;
  w.i32(1);
  StationRow(w, "id-1");
  auto got = Decode<StationListMsg>(w.bytes());
  // Has to be an ASSERT: the lines below dereference the result, which holds no message after a
  // failed decode.
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->stations.size(), 1u);
  const StationInfo& s = got->stations[0];
  EXPECT_EQ(s.StationUUID, "id-1");
  EXPECT_EQ(s.Callsign, "W1AW");
  EXPECT_TRUE(s.Transmitter);
  // An exact comparison works because the value crosses the wire as the same 32-bit float, with no
  // arithmetic on the way.
  EXPECT_EQ(s.FrequencyHz, 14.2e6f);
  EXPECT_EQ(s.Modulation, "USB");
  EXPECT_EQ(s.PowerWatts, 100.0f);
  EXPECT_EQ(s.LatDeg, 41.7);
  EXPECT_EQ(s.LonDeg, -72.7);
  EXPECT_EQ(s.ExtraText, "x");
  EXPECT_EQ(s.ExtraValue, 3.5f);
  // Encoding the decoded message must reproduce the input, which catches a field that is read and
  // written in a different order or width.
  EXPECT_EQ(Encode(*got), w.bytes());
}

TEST(StationList, Counts) {
  // Zero is a valid count and gives an empty list, not an error.
  EXPECT_TRUE(Decode<StationListMsg>(Wire().i32(0).bytes())->stations.empty());
  for (int32_t n : {100'001, -1, std::numeric_limits<int32_t>::min()}) {
    // Since the body ends after the count, a decoder that went on to the rows would report end of
    // input. Expecting the limit code shows that the count is tested first, and that negative
    // counts share that code.
    auto got = Decode<StationListMsg>(Wire().i32(n).bytes());  // no row follows
    ASSERT_FALSE(got) << n;
    EXPECT_EQ(got.error().code, kCountOverLimit);
    // The message has to quote the refused count in decimal, sign included.
    EXPECT_NE(got.error().message.find(std::to_string(n)), std::string::npos) << got.error().message;
  }
  // A count the rows do not fill is a read error, not a short list.
  Wire w;
  // Announces three rows and supplies two complete ones, so the input ends exactly where the third
  // id should start.
  w.i32(3);
  StationRow(w, "a");
  StationRow(w, "b");
  EXPECT_EQ(ErrCode(Decode<StationListMsg>(w.bytes())), std::string(kEndOfInput));
}

TEST(MonitorFrame, Limits) {
  // The announced count and the floats really present are separate arguments, so a header can
  // disagree with its payload. Each float is four zero bytes: floats = 3 gives 12 bytes.
  auto frame = [](int32_t rate, int32_t count, std::size_t floats) {
    return Wire().text("st").i32(rate).i32(count).raw(Bytes(floats * 4, 0)).bytes();
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"rate 0", frame(0, 0, 0), kMonitorRateInvalid},
      {"rate -1", frame(-1, 0, 0), kMonitorRateInvalid},
      {"262144 floats", frame(48'000, 262'144, 262'144), {}},
      {"262145 floats", frame(48'000, 262'145, 0), kCountOverLimit},
      {"negative count", frame(48'000, -4, 0), kCountOverLimit},
      {"cut short", frame(48'000, 4, 3), kUnexpectedEnd},
  };
  // The count limit is inclusive: 262'144 floats pass, and one more is refused with no payload
  // behind it. The cut frame announces 4 floats, 16 bytes, but carries 12, and expects a different
  // code from the station list whose next row is missing altogether.
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<MonitorFrameMsg>(c.bytes)), Want(c.code)) << c.name;
  auto got = Decode<MonitorFrameMsg>(Wire().text("st").i32(8000).i32(2).f32(0.25f).f32(-1).bytes());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->IQ, (std::vector<float>{0.25f, -1.0f}));
  EXPECT_EQ(got->SampleRate, 8000);
}

// Each letter takes two bytes, so 600 of them make 1200 bytes. The limit counts code points: 512
// letters are 1024 bytes, whereas a limit of 512 bytes would leave only 256 letters.
TEST(Banner, LongTextIsCutToFiveHundredTwelveCodePoints) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "\u00E9";  // two bytes each
  Bytes b = Encode(BannerMsg{2, text, 99});
  auto got = Decode<BannerMsg>(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, text.substr(0, 1024));
  EXPECT_EQ(got->level, 2);
  EXPECT_EQ(got->expiresAt, 99);
  // A short text passes whole, and the expected bytes fix the layout as level, text, then a signed
  // 64-bit expiry that may be negative.
  EXPECT_EQ(Encode(BannerMsg{1, "hi", -1}), Wire().u8(1).text("hi").i64(-1).bytes());
}

// Writes width, height and count as given, without checking that they agree. The count also sets
// how many values follow, so a body never runs short and a refusal comes from the grid, count or
// value rules.
Bytes CoverageBody(bool available, int32_t width, int32_t height, int32_t count, float fill = -90.0f) {
  Wire w;
  w.i64(42).flag(available).text("note").i64(7).i32(width).i32(height).i32(count);
  for (int32_t i = 0; i < count; ++i) w.f32(fill);
  return w.bytes();
}

TEST(Coverage, Grid) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"54 x 27 full", CoverageBody(true, 54, 27, 1458), {}},
      {"4 x 2 full", CoverageBody(true, 4, 2, 8), {}},
      {"width 3", CoverageBody(true, 3, 2, 6), kCoverageGridInvalid},
      {"height 28", CoverageBody(true, 4, 28, 112), kCoverageGridInvalid},
      {"count short of the grid", CoverageBody(true, 4, 2, 7), kCoverageGridInvalid},
      {"1459 values", CoverageBody(true, 54, 27, 1459), kCountOverLimit},
      {"unavailable, empty", CoverageBody(false, 0, 0, 0), {}},
      {"unavailable with values", CoverageBody(false, 4, 2, 8), kCoverageGridInvalid},
      {"a NaN value", CoverageBody(true, 4, 2, 8, std::numeric_limits<float>::quiet_NaN()), kCoverageValueInvalid},
      {"an infinite value", CoverageBody(true, 4, 2, 8, std::numeric_limits<float>::infinity()), kCoverageValueInvalid},
  };
  // The largest accepted grid is 54 x 27 = 1458 values. 1459 values on that grid give the count
  // code, so the count limit is tested before the grid. The rows for width 3 and height 28 carry
  // matching counts (3 x 2 = 6, 4 x 28 = 112), leaving the dimension as the only fault. An
  // unavailable answer must be empty, so the 4 x 2 body that passes when available fails here.
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<CoverageMsg>(c.bytes)), Want(c.code)) << c.name;
  auto got = Decode<CoverageMsg>(CoverageBody(true, 4, 2, 8));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->RequestID, 42);
  EXPECT_EQ(got->Note, "note");
  EXPECT_EQ(got->Stamp, 7);
  EXPECT_EQ(got->ReceivedPowerDbm.size(), 8u);
  EXPECT_EQ(Encode(*got), CoverageBody(true, 4, 2, 8));
}

// Value i equals i, so a misplaced value shows. The label and the two float blocks after the grid,
// filled with 0.5 and 1.5, come out right only if the decoder consumes exactly count values.
Bytes WeatherBody(std::string_view quantity, int32_t width, int32_t height, int32_t count) {
  Wire w;
  w.i64(5).text(quantity).f64(10).f64(20).f64(5).f64(5).i32(width).i32(height).i32(count);
  for (int32_t i = 0; i < count; ++i) w.f32(float(i));
  for (int i = 0; i < 8; ++i) w.f32(0.5f);
  w.text("label");
  for (int i = 0; i < 4; ++i) w.f32(1.5f);
  return w.bytes();
}

TEST(WeatherField, Grid) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"128 x 64", WeatherBody("RAIN_RATE", 128, 64, 8192), {}},
      {"width 1", WeatherBody("RAIN_RATE", 1, 2, 2), kWeatherGridInvalid},
      {"height 65", WeatherBody("RAIN_RATE", 2, 65, 130), kWeatherGridInvalid},
      {"count not the grid", WeatherBody("CLOUD_WATER", 2, 2, 3), kWeatherGridInvalid},
      {"8193 values", WeatherBody("RAIN_RATE", 128, 64, 8193), kCountOverLimit},
      {"unknown quantity", WeatherBody("rain_rate", 2, 2, 4), kWeatherQuantityInvalid},
  };
  // 128 x 64 = 8192 values are accepted and 8193 hit the count limit. The 2 x 65 grid carries its
  // full 130 values, so the height alone is at fault. Quantity names are case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<WeatherFieldMsg>(c.bytes)), Want(c.code)) << c.name;
  auto got = Decode<WeatherFieldMsg>(WeatherBody("DUCT_STRENGTH", 2, 3, 6));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->Quantity, WeatherQuantity::DUCT_STRENGTH);
  EXPECT_EQ(got->Bounds[1], 20.0);
  // The last of the 2 x 3 = 6 values, index 5, proves that the whole grid was read in order.
  EXPECT_EQ(got->Values[5], 5.0f);
  EXPECT_EQ(got->Label, "label");
  EXPECT_EQ(got->FiguresB[3], 1.5f);
  EXPECT_EQ(Encode(*got), WeatherBody("DUCT_STRENGTH", 2, 3, 6));
  // The 2 x 2 grid matches its 4 values, so the unknown quantity is the only reason to refuse, and
  // the message must quote it.
  auto named = Decode<WeatherFieldMsg>(WeatherBody("WIND", 2, 2, 4));
  EXPECT_NE(named.error().message.find("WIND"), std::string::npos);
}

TEST(UnreadKinds, LimitsOfKinds2And15And18) {
  // 1'048'576 bytes is the largest accepted size. One byte more is refused on the announced count
  // alone, as no data follows it.
  EXPECT_EQ(Decode<DownlinkKind2Msg>(Wire().i32(1'048'576).raw(Bytes(1'048'576, 1)).bytes())->data.size(), 1'048'576u);
  EXPECT_EQ(ErrCode(Decode<DownlinkKind2Msg>(Wire().i32(1'048'577).bytes())), std::string(kCountOverLimit));
  EXPECT_EQ(ErrCode(Decode<DownlinkKind15Msg>(Wire().u8(1).i32(1001).bytes())), std::string(kCountOverLimit));
  EXPECT_EQ(ErrCode(Decode<DownlinkKind18Msg>(Wire().i32(100'001).bytes())), std::string(kCountOverLimit));

  // The flag byte is 3, not 1, and must still read as true.
  auto k15 = Decode<DownlinkKind15Msg>(Wire().u8(3).i32(2).text("a").text("b").i32(-7).i64(9).bytes());
  ASSERT_TRUE(k15);
  EXPECT_TRUE(k15->flag);
  EXPECT_EQ(k15->texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(k15->number, -7);

  Wire row;
  // Neighbouring fields hold different values so that a swap shows. TextE comes last and is right
  // only if every field before it had the correct width.
  row.i32(1).text("a").text("b").text("c").f32(1).text("d").f32(2).f32(3).f32(4).i32(-5).f32(6).text("e");
  auto k18 = Decode<DownlinkKind18Msg>(row.bytes());
  ASSERT_TRUE(k18) << k18.error().message;
  ASSERT_EQ(k18->rows.size(), 1u);
  EXPECT_EQ(k18->rows[0].TextD, "d");
  EXPECT_EQ(k18->rows[0].CountA, -5);
  EXPECT_EQ(k18->rows[0].TextE, "e");
  EXPECT_EQ(Encode(*k18), row.bytes());
}

}  // namespace
}  // namespace tarvo
