// The station's world and catalog requests (uplink kinds 4-13, 20-22, 24,
// 26). The control link sends nine of them: station list (4), monitor
// start and stop (6, 7), health (10), catalog list, fetch, upload and
// delete (20, 21, 22, 26) and coverage (24); the others are written and
// decoded only. Each decoder applies the limits given with its message.
//
//   UplinkRegistry().Write(out, WireMessage(MonitorStartMsg{station_uuid}));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packages/manifest.h"
#include "protocol/stream_codec.h"
#include "reference/antenna.h"
#include "reference/emission_mode.h"
#include "reference/geo_location.h"
#include "reference/weather.h"

namespace tarvo {

inline constexpr std::string_view kTextOverLimit = "protocol.text_over_limit";
inline constexpr std::string_view kShortTextInvalid = "protocol.short_text";
inline constexpr std::string_view kNegativeFloat = "protocol.non_negative_float";
inline constexpr std::string_view kWeatherRequestLocationInvalid = "protocol.weather_request.location";
inline constexpr std::string_view kWeatherRequestSpanInvalid = "protocol.weather_request.span";
inline constexpr std::string_view kWeatherRequestSizeInvalid = "protocol.weather_request.size";
inline constexpr std::string_view kModerationActionInvalid = "protocol.moderation.action";
inline constexpr std::string_view kModerationNumberInvalid = "protocol.moderation.number";
inline constexpr std::string_view kCoverageRequestModeInvalid = "protocol.coverage_request.mode";
inline constexpr std::string_view kCoverageRequestRangeInvalid = "protocol.coverage_request.range";
inline constexpr std::string_view kCoverageRequestSizeInvalid = "protocol.coverage_request.size";
inline constexpr std::string_view kCoverageRequestWireInvalid = "protocol.coverage_request.wire";

// A text of at most `max_runes` code points; a longer one is an error
// naming `field`.
Result<std::string> ReadLimitedText(StreamReader& r, std::size_t max_runes, std::string_view field);
// Trimmed of white space, 1 to 64 code points.
Result<std::string> ValidateShortText(std::string_view text);
// Finite and not below 0.
Status ValidateNonNegativeFloat(float v);

// Uplink kind 4, empty.
struct StationListRequestMsg {
  static constexpr std::string_view kName = "StationListRequestMsg";
  void Write(StreamWriter&) const {}
  static Result<StationListRequestMsg> Read(StreamReader&) { return StationListRequestMsg{}; }
  bool operator==(const StationListRequestMsg&) const = default;
};

// Uplink kind 5: text, text, flag; not sent.
struct UplinkKind5Msg {
  static constexpr std::string_view kName = "UplinkKind5Msg";
  std::string textA;
  std::string textB;
  bool flag = false;

  void Write(StreamWriter& w) const;
  static Result<UplinkKind5Msg> Read(StreamReader& r);
  bool operator==(const UplinkKind5Msg&) const = default;
};

// Uplink kind 6: start a listening tap on a station.
struct MonitorStartMsg {
  static constexpr std::string_view kName = "MonitorStartMsg";
  std::string stationUuid;

  void Write(StreamWriter& w) const { w.WriteUTF(stationUuid); }
  static Result<MonitorStartMsg> Read(StreamReader& r);
  bool operator==(const MonitorStartMsg&) const = default;
};

// Uplink kind 7: stop it.
struct MonitorStopMsg {
  static constexpr std::string_view kName = "MonitorStopMsg";
  std::string stationUuid;

  void Write(StreamWriter& w) const { w.WriteUTF(stationUuid); }
  static Result<MonitorStopMsg> Read(StreamReader& r);
  bool operator==(const MonitorStopMsg&) const = default;
};

// Uplink kind 8: a weather grid over a box; not sent.
struct WeatherFieldRequestMsg {
  static constexpr std::string_view kName = "WeatherFieldRequestMsg";
  double latitude = 0;
  double longitude = 0;
  double latitudeSpan = 0;
  double longitudeSpan = 0;
  int64_t width = 0;   // i32
  int64_t height = 0;  // i32
  WeatherQuantity quantity;

  void Write(StreamWriter& w) const;
  // Unknown quantity (named), then ValidateWeatherFieldRequest.
  static Result<WeatherFieldRequestMsg> Read(StreamReader& r);
  bool operator==(const WeatherFieldRequestMsg&) const = default;
};

// Latitude and longitude finite and in range; spans finite, above 0 and
// at most 180 / 360; width 2..128 and height 2..64; a known quantity.
Status ValidateWeatherFieldRequest(const WeatherFieldRequestMsg& m);

// Uplink kind 9: "BAN" or "UNBAN", two texts, a number not below 0; not sent.
struct ModerationCommandMsg {
  static constexpr std::string_view kName = "ModerationCommandMsg";
  std::string action;  // ModerationAction: "BAN" or "UNBAN"
  std::string textA;
  std::string textB;
  int64_t number = 0;

  void Write(StreamWriter& w) const;
  static Result<ModerationCommandMsg> Read(StreamReader& r);
  bool operator==(const ModerationCommandMsg&) const = default;
};

// Uplink kind 10, empty.
struct HealthRequestMsg {
  static constexpr std::string_view kName = "HealthRequestMsg";
  void Write(StreamWriter&) const {}
  static Result<HealthRequestMsg> Read(StreamReader&) { return HealthRequestMsg{}; }
  bool operator==(const HealthRequestMsg&) const = default;
};

// Uplink kind 11: one short text (ValidateShortText); not sent.
struct UplinkKind11Msg {
  static constexpr std::string_view kName = "UplinkKind11Msg";
  std::string text;

  void Write(StreamWriter& w) const { w.WriteUTF(text); }
  static Result<UplinkKind11Msg> Read(StreamReader& r);
  bool operator==(const UplinkKind11Msg&) const = default;
};

// Uplink kind 12: text and i64; not sent.
struct UplinkKind12Msg {
  static constexpr std::string_view kName = "UplinkKind12Msg";
  std::string text;
  int64_t number = 0;

  void Write(StreamWriter& w) const;
  static Result<UplinkKind12Msg> Read(StreamReader& r);
  bool operator==(const UplinkKind12Msg&) const = default;
};

// Uplink kind 13: one f32, finite and not below 0; not sent.
struct UplinkKind13Msg {
  static constexpr std::string_view kName = "UplinkKind13Msg";
  float value = 0;

  void Write(StreamWriter& w) const { w.WriteFloat32(value); }
  static Result<UplinkKind13Msg> Read(StreamReader& r);
  bool operator==(const UplinkKind13Msg&) const = default;
};

// Uplink kind 20, empty.
struct CatalogListRequestMsg {
  static constexpr std::string_view kName = "CatalogListRequestMsg";
  void Write(StreamWriter&) const {}
  static Result<CatalogListRequestMsg> Read(StreamReader&) { return CatalogListRequestMsg{}; }
  bool operator==(const CatalogListRequestMsg&) const = default;
};

// Uplink kind 21: fetch one entry.
struct CatalogFetchMsg {
  static constexpr std::string_view kName = "CatalogFetchMsg";
  int64_t entryId = 0;  // i32

  void Write(StreamWriter& w) const;
  static Result<CatalogFetchMsg> Read(StreamReader& r);
  bool operator==(const CatalogFetchMsg&) const = default;
};

// Limits of a catalog upload, in code points and counts.
inline constexpr std::size_t kMaxUploadKindRunes = 16;
inline constexpr std::size_t kMaxUploadNameRunes = 64;
inline constexpr std::size_t kMaxUploadDescriptionRunes = 500;
inline constexpr uint32_t kMaxUploadCategories = 12;
inline constexpr std::size_t kMaxUploadCategoryRunes = 32;
inline constexpr uint32_t kMaxUploadFiles = 64;
inline constexpr std::size_t kMaxUploadPathRunes = 128;
inline constexpr std::size_t kMaxUploadContentRunes = 60'000;

// Uplink kind 22: kind, name, description, categories (sent sorted by
// their bytes; the message keeps its order), files in the caller's order.
struct CatalogUploadMsg {
  static constexpr std::string_view kName = "CatalogUploadMsg";
  std::string kind;
  std::string name;
  std::string description;
  std::vector<std::string> categories;
  std::vector<PackageFile> files;

  void Write(StreamWriter& w) const;
  // Applies the limits above; categories stay in wire order.
  static Result<CatalogUploadMsg> Read(StreamReader& r);
  bool operator==(const CatalogUploadMsg&) const = default;
};

// The reader's limits, checked before sending so that the server is
// never handed an upload it must refuse (a content that needs more than
// 65535 bytes of modified UTF-8 also fails, when written, as too long).
Status ValidateCatalogUpload(const CatalogUploadMsg& m);

// Uplink kind 24: a coverage map for a planned transmitter.
struct CoverageMapRequestMsg {
  static constexpr std::string_view kName = "CoverageMapRequestMsg";
  int64_t requestId = 0;
  GeoLocation location;
  AntennaSpec antenna;
  EmissionMode mode;
  float frequencyHz = 0;
  float valueB = 0;    // the server's; passed through
  float valueC = 0;    // the server's; passed through
  int64_t width = 0;   // i32
  int64_t height = 0;  // i32

  void Write(StreamWriter& w) const;
  // Location and antenna with their readers' checks, a known mode (named
  // when not), then ValidateCoverageMapRequest.
  static Result<CoverageMapRequestMsg> Read(StreamReader& r);
  bool operator==(const CoverageMapRequestMsg&) const = default;
};

// Known mode; frequency in (0, 3 GHz], valueB in (0, 1e9], valueC in
// (0, 2.4e6], all finite; width 4..54 and height 2..27; the wire at most
// 40 wavelengths long.
Status ValidateCoverageMapRequest(const CoverageMapRequestMsg& m);

// Uplink kind 26: delete one entry.
struct CatalogDeleteMsg {
  static constexpr std::string_view kName = "CatalogDeleteMsg";
  int64_t entryId = 0;  // i32

  void Write(StreamWriter& w) const;
  static Result<CatalogDeleteMsg> Read(StreamReader& r);
  bool operator==(const CatalogDeleteMsg&) const = default;
};

}  // namespace tarvo
