// Location builder.
#include "reference/geo_location.h"

#include "base/number.h"

namespace tarvo {

Result<GeoLocation> ValidateGeoLocation(double lat_deg, double lon_deg, double alt_meters) {
  if (!IsFinite(lat_deg) || lat_deg < -90.0 || lat_deg > 90.0)
    return Fail(kGeoLatitude, "latitude must be a finite number from -90 to 90 degrees");
  if (!IsFinite(lon_deg) || lon_deg < -180.0 || lon_deg > 180.0)
    return Fail(kGeoLongitude, "longitude must be a finite number from -180 to 180 degrees");
  if (!IsFinite(alt_meters)) return Fail(kGeoAltitude, "altitude must be a finite number");
  return GeoLocation{lat_deg, lon_deg, alt_meters};
}

void to_json(Json& j, const GeoLocation& loc) {
  j = Json{{"LatDeg", loc.LatDeg}, {"LonDeg", loc.LonDeg}, {"AltMeters", loc.AltMeters}};
}

}  // namespace tarvo
