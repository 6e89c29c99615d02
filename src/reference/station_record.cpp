// Station-record builder.
#include "reference/station_record.h"

#include "base/number.h"

namespace tarvo {

Result<StationRecord> ValidateStationRecord(std::string_view name, const GeoLocation& location,
                                            const AntennaSpec& antenna, float value_a, float value_b, float value_c,
                                            int64_t count_a, int64_t count_b, std::string text) {
  auto trimmed = ValidateDisplayName(name);
  if (!trimmed) return Fail(std::move(trimmed.error()));
  if (!IsFiniteNonNegative(value_a)) return Fail(kStationValueA, "station: value A must be a finite number, 0 or more");
  if (!IsFiniteNonNegative(value_b)) return Fail(kStationValueB, "station: value B must be a finite number, 0 or more");
  if (!IsFinitePositive(value_c)) return Fail(kStationValueC, "station: value C must be a finite number above 0");
  if (count_a <= 0 || count_b <= 0) return Fail(kStationCounts, "station: both counts must be positive");
  return StationRecord{std::move(*trimmed), location, antenna, value_a, value_b, value_c, count_a, count_b,
                       std::move(text)};
}

}  // namespace tarvo
