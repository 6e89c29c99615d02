// Server-to-station messages about the shared world: station list (9),
// monitor tap samples (10) and its end (11), banner (17), coverage grid
// (27), and the kinds this station decodes but never acts on (1, 2, 8,
// 12, 13, 14 weather field, 15, 18). Every list count is checked against
// its limit before any item is read; a bad message is never delivered in
// part.
//
//   if (const auto* list = msg.As<StationListMsg>()) handler.OnStations(list->stations);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"
#include "reference/session_telemetry.h"
#include "reference/source_kind.h"
#include "reference/weather.h"

namespace tarvo {

inline constexpr uint32_t kMaxStations = 100'000;
inline constexpr uint32_t kMaxMonitorSamples = 262'144;
inline constexpr uint32_t kMaxCoverageValues = 1'458;
inline constexpr uint32_t kMaxWeatherValues = 8'192;
inline constexpr uint32_t kMaxKind15Texts = 1'000;
inline constexpr uint32_t kMaxListRows = 100'000;
inline constexpr std::size_t kMaxBannerRunes = 512;

inline constexpr std::string_view kMonitorRateInvalid = "protocol.monitor.rate";
inline constexpr std::string_view kCoverageGridInvalid = "protocol.coverage.grid";
inline constexpr std::string_view kCoverageValueInvalid = "protocol.coverage.value";
inline constexpr std::string_view kWeatherQuantityInvalid = "protocol.weather.quantity";
inline constexpr std::string_view kWeatherGridInvalid = "protocol.weather.grid";

// Downlink kind 1: one component format record.
struct DownlinkKind1Msg {
  static constexpr std::string_view kName = "DownlinkKind1Msg";
  ComponentFormat format;

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind1Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind1Msg&) const = default;
};

// Downlink kind 2: i32 length (at most 1 MiB), then the bytes.
struct DownlinkKind2Msg {
  static constexpr std::string_view kName = "DownlinkKind2Msg";
  Bytes data;

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind2Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind2Msg&) const = default;
};

// Downlink kind 8, empty body.
struct DownlinkKind8Msg {
  static constexpr std::string_view kName = "DownlinkKind8Msg";
  void Write(StreamWriter&) const {}
  static Result<DownlinkKind8Msg> Read(StreamReader&) { return DownlinkKind8Msg{}; }
  bool operator==(const DownlinkKind8Msg&) const = default;
};

// One station of the simulated world, in wire order.
struct StationInfo {
  std::string StationUUID;  // the key of monitor taps
  std::string Callsign;
  bool Transmitter = false;
  float FrequencyHz = 0;
  std::string Modulation;
  float PowerWatts = 0;
  double LatDeg = 0;
  double LonDeg = 0;
  std::string ExtraText;  // carried, never read
  float ExtraValue = 0;   // carried, never read

  // The interface's keys, in record order.
  static auto JsonFields() {
    return std::tuple{
        std::pair{"StationUUID", &StationInfo::StationUUID}, std::pair{"Callsign", &StationInfo::Callsign},
        std::pair{"Transmitter", &StationInfo::Transmitter}, std::pair{"FrequencyHz", &StationInfo::FrequencyHz},
        std::pair{"Modulation", &StationInfo::Modulation},   std::pair{"PowerWatts", &StationInfo::PowerWatts},
        std::pair{"LatDeg", &StationInfo::LatDeg},           std::pair{"LonDeg", &StationInfo::LonDeg},
        std::pair{"Note", &StationInfo::ExtraText},          std::pair{"Extra", &StationInfo::ExtraValue}};
  }

  void Write(StreamWriter& w) const;
  static Result<StationInfo> Read(StreamReader& r);
  bool operator==(const StationInfo&) const = default;
};

// Downlink kind 9: i32 count (at most 100000), then the rows.
struct StationListMsg {
  static constexpr std::string_view kName = "StationListMsg";
  std::vector<StationInfo> stations;

  void Write(StreamWriter& w) const;
  static Result<StationListMsg> Read(StreamReader& r);
  bool operator==(const StationListMsg&) const = default;
};

// Downlink kind 10: one block of a listening tap on another station.
struct MonitorFrameMsg {
  static constexpr std::string_view kName = "MonitorFrameMsg";
  std::string StationUUID;
  int64_t SampleRate = 0;  // > 0
  std::vector<float> IQ;   // interleaved I/Q, at most 262144 floats

  void Write(StreamWriter& w) const;
  static Result<MonitorFrameMsg> Read(StreamReader& r);
  bool operator==(const MonitorFrameMsg&) const = default;
};

// Downlink kind 11: the tap on that station has ended.
struct MonitorEndMsg {
  static constexpr std::string_view kName = "MonitorEndMsg";
  std::string stationUuid;
  std::string reason;

  void Write(StreamWriter& w) const;
  static Result<MonitorEndMsg> Read(StreamReader& r);
  bool operator==(const MonitorEndMsg&) const = default;
};

// Downlink kind 12: one text.
struct DownlinkKind12Msg {
  static constexpr std::string_view kName = "DownlinkKind12Msg";
  std::string text;

  void Write(StreamWriter& w) const { w.WriteUTF(text); }
  static Result<DownlinkKind12Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind12Msg&) const = default;
};

// Downlink kind 13: one i32.
struct DownlinkKind13Msg {
  static constexpr std::string_view kName = "DownlinkKind13Msg";
  int64_t value = 0;

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind13Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind13Msg&) const = default;
};

// Downlink kind 14: a grid of one weather quantity over a box.
struct WeatherFieldMsg {
  static constexpr std::string_view kName = "WeatherFieldMsg";
  int64_t RequestID = 0;
  WeatherQuantity Quantity;        // a name of the weather table
  std::array<double, 4> Bounds{};  // in the request's order
  int64_t Width = 0;               // 2..128
  int64_t Height = 0;              // 2..64
  std::vector<float> Values;       // Width x Height, row by row
  std::array<float, 8> FiguresA{};
  std::string Label;
  std::array<float, 4> FiguresB{};

  void Write(StreamWriter& w) const;
  // Unknown quantity, count over 8192, or a grid whose size is out of
  // range or differs from the count: errors.
  static Result<WeatherFieldMsg> Read(StreamReader& r);
  bool operator==(const WeatherFieldMsg&) const = default;
};

// Downlink kind 15: flag, up to 1000 texts, i32, i64.
struct DownlinkKind15Msg {
  static constexpr std::string_view kName = "DownlinkKind15Msg";
  bool flag = false;
  std::vector<std::string> texts;
  int64_t number = 0;  // 32 bits on the wire
  int64_t stamp = 0;

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind15Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind15Msg&) const = default;
};

// Downlink kind 17: a notice from the server.
struct BannerMsg {
  static constexpr std::string_view kName = "BannerMsg";
  uint8_t level = 0;
  std::string text;       // at most 512 code points once read
  int64_t expiresAt = 0;  // ms since 1970-01-01 UTC

  void Write(StreamWriter& w) const;
  // A longer text is cut to its first 512 code points.
  static Result<BannerMsg> Read(StreamReader& r);
  bool operator==(const BannerMsg&) const = default;
};

// Downlink kind 18: i32 count (at most 100000) of ListRow records.
struct DownlinkKind18Msg {
  static constexpr std::string_view kName = "DownlinkKind18Msg";
  std::vector<ListRow> rows;

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind18Msg> Read(StreamReader& r);
  bool operator==(const DownlinkKind18Msg&) const = default;
};

// Downlink kind 27: the received-power grid answering a coverage request.
struct CoverageMsg {
  static constexpr std::string_view kName = "CoverageMsg";
  int64_t RequestID = 0;
  bool Available = false;
  std::string Note;   // carried, never read
  int64_t Stamp = 0;  // carried, never read
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<float> ReceivedPowerDbm;  // dBm, Width per row, Height rows

  // The interface's keys, in record order.
  static auto JsonFields() {
    return std::tuple{std::pair{"Serial", &CoverageMsg::RequestID},
                      std::pair{"Available", &CoverageMsg::Available},
                      std::pair{"Message", &CoverageMsg::Note},
                      std::pair{"GeneratedAt", &CoverageMsg::Stamp},
                      std::pair{"Width", &CoverageMsg::Width},
                      std::pair{"Height", &CoverageMsg::Height},
                      std::pair{"ReceivedPowerDbm", &CoverageMsg::ReceivedPowerDbm}};
  }

  void Write(StreamWriter& w) const;
  // When available: Width 4..54, Height 2..27, Width x Height values;
  // when not: no values. Every value finite; at most 1458.
  static Result<CoverageMsg> Read(StreamReader& r);
  bool operator==(const CoverageMsg&) const = default;
};

}  // namespace tarvo
