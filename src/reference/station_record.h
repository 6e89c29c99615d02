// StationRecord: a station description the game-server protocol can carry
// (no flow of this program builds or sends one). The meaning of the three
// values, two counts and the text is the server's; only the checks below
// are ours.
//
//   auto rec = ValidateStationRecord(" Alpha ", loc, antenna, 0, 0, 1, 1, 1, "");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "reference/antenna.h"
#include "reference/display_name.h"
#include "reference/geo_location.h"

namespace tarvo {

struct StationRecord {
  std::string Name;      // trimmed display name
  GeoLocation Location;  // as passed
  AntennaSpec Antenna;   // as passed
  float ValueA = 0;      // finite, >= 0
  float ValueB = 0;      // finite, >= 0
  float ValueC = 0;      // finite, > 0
  int64_t CountA = 0;    // > 0 (32 bits on the wire)
  int64_t CountB = 0;    // > 0 (32 bits on the wire)
  std::string Text;      // free text, never examined

  bool operator==(const StationRecord&) const = default;
};

inline constexpr std::string_view kStationValueA = "station.value_a";
inline constexpr std::string_view kStationValueB = "station.value_b";
inline constexpr std::string_view kStationValueC = "station.value_c";
inline constexpr std::string_view kStationCounts = "station.counts";

// Tests, in order: the name (ValidateDisplayName, error passed on), ValueA
// and ValueB finite and >= 0, ValueC finite and > 0, both counts > 0 (one
// error for either). Location and antenna are stored untested.
Result<StationRecord> ValidateStationRecord(std::string_view name, const GeoLocation& location,
                                            const AntennaSpec& antenna, float value_a, float value_b, float value_c,
                                            int64_t count_a, int64_t count_b, std::string text);

}  // namespace tarvo
