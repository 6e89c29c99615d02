/*
 * Checks how control requests are encoded, decoded and validated, using bodies built by hand as
 * the reference. Each larger request has a builder whose parameters are the fields under test,
 * while the rest stay at accepted values. Tables of cases then move one value to a limit or just
 * past it and compare the resulting error code, with an empty code standing for success. Further
 * checks encode messages back to the reference bytes, or look for the offending field or word in
 * the error text.
 */
#include "protocol/control_requests.h"

#include <gtest/gtest.h>

#include <limits>

#include "protocol/records.h"
#include "protocol/sample_records.h"
#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::ErrCode;
using testing_support::Wire;

using testing_support::Want;
// NaN compares false with every number, so a check written only as "below the minimum or above the
// maximum" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ControlRequests, SmallBodiesHandWritten) {
  EXPECT_TRUE(Encode(StationListRequestMsg{}).empty());
  EXPECT_EQ(Encode(MonitorStartMsg{"st-1"}), Wire().text("st-1").bytes());
  EXPECT_EQ(Encode(MonitorStopMsg{"st-1"}), Wire().text("st-1").bytes());
  EXPECT_EQ(Encode(CatalogFetchMsg{-2}), Wire().i32(-2).bytes());
  // 0x1'0000'0007 is 4294967303, that is 2^32 + 7, so 7 is what goes out.
  EXPECT_EQ(Encode(CatalogDeleteMsg{0x1'0000'0007}), Wire().i32(7).bytes());  // low 32 bits
  EXPECT_EQ(Encode(UplinkKind5Msg{"a", "b", true}), Wire().text("a").text("b").u8(1).bytes());
  EXPECT_EQ(Encode(UplinkKind12Msg{"t", -9}), Wire().text("t").i64(-9).bytes());
  EXPECT_EQ(Decode<CatalogFetchMsg>(Wire().i32(-2).bytes())->entryId, -2);
  // The sender writes a true flag as 1, but the decoder also takes another nonzero byte, here 5,
  // as true.
  EXPECT_EQ(Decode<UplinkKind5Msg>(Wire().text("a").text("b").u8(5).bytes())->flag, true);
}

// Writes the categories in the order given and applies no limits, so it can build bodies that the
// decoder must refuse.
Bytes Upload(std::vector<std::string> categories, std::vector<std::pair<std::string, std::string>> files,
             std::string kind = "preset", std::string description = "d") {
  Wire w;
  w.text(kind).text("name").text(description).i32(int32_t(categories.size()));
  for (const auto& c : categories) w.text(c);
  w.i32(int32_t(files.size()));
  for (const auto& [p, c] : files) w.text(p).text(c);
  return w.bytes();
}

TEST(CatalogUpload, CategoriesGoOutSortedAndTheCallerKeepsItsOrder) {
  CatalogUploadMsg m{"preset", "name", "d", {"b", "a", "c"}, {{"x.lua", "1"}, {"a.lua", "2"}}};
  // b, a, c goes out as a, b, c, while the files keep their order, x.lua before a.lua. The next
  // check shows that sorting leaves the message itself untouched.
  EXPECT_EQ(Encode(m), Upload({"a", "b", "c"}, {{"x.lua", "1"}, {"a.lua", "2"}}));
  EXPECT_EQ(m.categories, (std::vector<std::string>{"b", "a", "c"}));
  auto back = Decode<CatalogUploadMsg>(Upload({"c", "a"}, {}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->categories, (std::vector<std::string>{"c", "a"}));  // wire order kept
}

TEST(CatalogUpload, DecoderLimits) {
  std::string content60k(60'000, 'c');
  // All 64 files share the path "p"; the case is expected to pass, so repeated paths are no reason
  // for refusal.
  std::vector<std::pair<std::string, std::string>> files64(64, {"p", "c"});
  auto files65 = files64;
  files65.push_back({"p", "c"});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"12 categories", Upload(std::vector<std::string>(12, "c"), {}), {}},
      {"13 categories", Upload(std::vector<std::string>(13, "c"), {}), kCountOverLimit},
      {"negative category count", Wire().text("k").text("n").text("d").i32(-1).bytes(), kCountOverLimit},
      {"category of 32", Upload({std::string(32, 'c')}, {}), {}},
      {"category of 33", Upload({std::string(33, 'c')}, {}), kTextOverLimit},
      {"content of 60000", Upload({}, {{"p", content60k}}), {}},
      {"content of 60001", Upload({}, {{"p", content60k + "c"}}), kTextOverLimit},
      {"64 files", Upload({}, files64), {}},
      {"65 files", Upload({}, files65), kCountOverLimit},
      {"path of 129", Upload({}, {{std::string(129, 'p'), ""}}), kTextOverLimit},
      {"kind of 17", Upload({}, {}, std::string(17, 'k')), kTextOverLimit},
      {"description of 501", Upload({}, {}, "preset", std::string(501, 'd')), kTextOverLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<CatalogUploadMsg>(c.bytes)), Want(c.code)) << c.name;
  // Several texts share kTextOverLimit, so the message has to say which field was too long.
  auto named = Decode<CatalogUploadMsg>(Upload({std::string(33, 'c')}, {}));
  EXPECT_NE(named.error().message.find("category"), std::string::npos) << named.error().message;
}

TEST(CatalogUpload, LimitsCountCodePointsNotBytes) {
  std::string wide;
  for (int i = 0; i < 32; ++i) wide += "\u00E9";
  CatalogUploadMsg m{"preset", "name", "", {wide}, {}};
  EXPECT_TRUE(ValidateCatalogUpload(m));
  EXPECT_TRUE(Decode<CatalogUploadMsg>(Encode(m)).has_value());
  m.categories[0] += "\u00E9";
  EXPECT_EQ(ErrCode(ValidateCatalogUpload(m)), std::string(kTextOverLimit));
  // The overlong category is removed first, so the 65 files are the one limit still broken.
  m.categories.clear();
  m.files = std::vector<PackageFile>(65, {"p", "c"});
  EXPECT_EQ(ErrCode(ValidateCatalogUpload(m)), std::string(kCountOverLimit));
}

// The default wire of 20 m matters to the frequency cases, because its length is limited in
// wavelengths.
Bytes Coverage(float freq, int32_t width, int32_t height, std::string_view mode = "USB", float wire = 20.0f) {
  Wire w;
  w.i64(77).f64(51.5).f64(-0.125).f64(35.25);
  w.text("DIPOLE").f32(10).f32(0).f32(0).f32(wire).i32(0);
  w.text(mode).f32(freq).f32(100).f32(2'700).i32(width).i32(height);
  return w.bytes();
}

TEST(CoverageRequest, HandWrittenAndLimits) {
  CoverageMapRequestMsg m;
  m.requestId = 77;
  // The sample location has to match the coordinates that Coverage writes: 51.5, -0.125 and 35.25.
  m.location = testing_support::SampleLocation();
  m.antenna = *ValidateAntennaSpec(AntennaType("DIPOLE"), 10, 0, 0, 20, "");
  m.mode = EmissionMode::USB;
  m.frequencyHz = 7e6f;
  m.valueB = 100;
  m.valueC = 2'700;
  m.width = 54;
  m.height = 27;
  EXPECT_EQ(Encode(m), Coverage(7e6f, 54, 27));
  EXPECT_EQ(*Decode<CoverageMapRequestMsg>(Coverage(7e6f, 54, 27)), m);

  // 40 wavelengths of 20 m is reached at 599.58 MHz.
  struct Case {
    // At 614.6 MHz a wavelength is about 0.488 m, so 20 m of wire spans 41 of them and is refused;
    // at 584.6 MHz it spans 39 and passes. The case above 3 GHz sets the wire to 0, since 20 m
    // would be about 207 wavelengths there and break the wire rule too.
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"width 55", Coverage(7e6f, 55, 27), kCoverageRequestSizeInvalid},
      {"height 1", Coverage(7e6f, 4, 1), kCoverageRequestSizeInvalid},
      {"frequency 0", Coverage(0, 4, 2), kCoverageRequestRangeInvalid},
      {"frequency above 3 GHz", Coverage(3.1e9f, 4, 2, "USB", 0), kCoverageRequestRangeInvalid},
      {"wire 41 wavelengths", Coverage(614.6e6f, 4, 2), kCoverageRequestWireInvalid},
      {"wire 39 wavelengths", Coverage(584.6e6f, 4, 2), {}},
      {"unknown mode", Coverage(7e6f, 4, 2, "usb"), kCoverageRequestModeInvalid},
      {"unknown antenna",
       [] {
         Bytes b = Coverage(7e6f, 4, 2);
         // The offset skips the 8-byte request ID, three 8-byte coordinates and the 2-byte text
         // length, landing at 34 on the first letter of the antenna kind. The length stays right
         // because one letter replaces another.
         b[8 + 24 + 2] = 'd';  // "dIPOLE"
         return b;
       }(),
       kUnknownAntennaKind},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<CoverageMapRequestMsg>(c.bytes)), Want(c.code)) << c.name;
}

Bytes Weather(double lat, double lon_span, int32_t width, std::string_view quantity = "RAIN_RATE") {
  return Wire().f64(lat).f64(10).f64(5).f64(lon_span).i32(width).i32(2).text(quantity).bytes();
}

TEST(WeatherRequest, Limits) {
  // Latitude 90 and a longitude span of 360 are themselves accepted; a span of 0 is not.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"latitude 90", Weather(90.0, 10, 2), {}},
      {"latitude 90.5", Weather(90.5, 10, 2), kWeatherRequestLocationInvalid},
      {"latitude NaN", Weather(kNaN, 10, 2), kWeatherRequestLocationInvalid},
      {"longitude span 360", Weather(0, 360, 2), {}},
      {"longitude span 0", Weather(0, 0, 2), kWeatherRequestSpanInvalid},
      {"width 129", Weather(0, 10, 129), kWeatherRequestSizeInvalid},
      {"unknown quantity", Weather(0, 10, 2, "WIND"), kWeatherQuantityInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrCode(Decode<WeatherFieldRequestMsg>(c.bytes)), Want(c.code)) << c.name;
  auto named = Decode<WeatherFieldRequestMsg>(Weather(0, 10, 2, "WIND"));
  EXPECT_NE(named.error().message.find("WIND"), std::string::npos);
  auto ok = Decode<WeatherFieldRequestMsg>(Weather(90.0, 10, 2));
  ASSERT_TRUE(ok);
  // A value exactly on the limit must also survive the round trip unchanged.
  EXPECT_EQ(Encode(*ok), Weather(90.0, 10, 2));
}

// Action names are case-sensitive, so "ban" is refused where "BAN" passes. The number may be 0 but
// not negative.
TEST(Moderation, ActionAndNumber) {
  auto body = [](std::string_view action, int64_t n) { return Wire().text(action).text("a").text("b").i64(n).bytes(); };
  EXPECT_TRUE(Decode<ModerationCommandMsg>(body("BAN", 0)).has_value());
  EXPECT_TRUE(Decode<ModerationCommandMsg>(body("UNBAN", 5)).has_value());
  EXPECT_EQ(ErrCode(Decode<ModerationCommandMsg>(body("ban", 0))), std::string(kModerationActionInvalid));
  EXPECT_EQ(ErrCode(Decode<ModerationCommandMsg>(body("BAN", -1))), std::string(kModerationNumberInvalid));
  EXPECT_EQ(Encode(*Decode<ModerationCommandMsg>(body("UNBAN", 5))), body("UNBAN", 5));
}

TEST(ShortTextAndFloatKinds, Limits) {
  auto k11 = Decode<UplinkKind11Msg>(Wire().text("  x  ").bytes());
  ASSERT_TRUE(k11);
  // Surrounding spaces are stripped on decoding, which is why a text of spaces alone counts as
  // empty and is refused below.
  EXPECT_EQ(k11->text, "x");
  EXPECT_EQ(ErrCode(Decode<UplinkKind11Msg>(Wire().text("   ").bytes())), std::string(kShortTextInvalid));
  EXPECT_TRUE(Decode<UplinkKind11Msg>(Wire().text(std::string(64, 'a')).bytes()).has_value());
  EXPECT_EQ(ErrCode(Decode<UplinkKind11Msg>(Wire().text(std::string(65, 'a')).bytes())),
            std::string(kShortTextInvalid));

  // Zero is the lowest accepted value. NaN is refused with the same code as a negative number,
  // although NaN < 0 is false, so a plain sign test would not be enough.
  EXPECT_TRUE(Decode<UplinkKind13Msg>(Wire().f32(0).bytes()).has_value());
  EXPECT_EQ(ErrCode(Decode<UplinkKind13Msg>(Wire().f32(-0.5f).bytes())), std::string(kNegativeFloat));
  EXPECT_EQ(ErrCode(Decode<UplinkKind13Msg>(Wire().f32(std::numeric_limits<float>::quiet_NaN()).bytes())),
            std::string(kNegativeFloat));
}

}  // namespace
}  // namespace tarvo
