// GeoLocation: where a station stands, and its one builder.
//
//   auto loc = ValidateGeoLocation(lat, lon, 0);
//   if (!loc) return Fail(loc.error());   // code kGeoLatitude, ...
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

// Degrees north/east and metres. A location from ValidateGeoLocation is
// finite with latitude in [-90, 90] and longitude in [-180, 180]; code
// that fills the fields directly is trusted.
struct GeoLocation {
  double LatDeg = 0;
  double LonDeg = 0;
  double AltMeters = 0;

  bool operator==(const GeoLocation&) const = default;
};

inline constexpr std::string_view kGeoLatitude = "geo.latitude";
inline constexpr std::string_view kGeoLongitude = "geo.longitude";
inline constexpr std::string_view kGeoAltitude = "geo.altitude";

// Tests latitude (finite, within +-90), then longitude (finite, within
// +-180, no wrapping), then altitude (finite); returns the three values
// exactly as passed, or the first failure.
Result<GeoLocation> ValidateGeoLocation(double lat_deg, double lon_deg, double alt_meters);

// {"LatDeg": .., "LonDeg": .., "AltMeters": ..}, as the interface sends it.
void to_json(Json& j, const GeoLocation& loc);

}  // namespace tarvo
