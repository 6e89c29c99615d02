// Weather quantities of the simulated world and their units. The unit
// table is also the set of quantities that exist.
//
//   WeatherQuantity q("RAIN_RATE");
//   q.Unit();    // "mm/h"
//   q.Known();   // true; false for "rain_rate", "WIND", ""
#pragma once

#include <span>
#include <string_view>

#include "reference/text_enum.h"

namespace tarvo {

class WeatherQuantity : public TextEnum<WeatherQuantity> {
 public:
  using TextEnum::TextEnum;

  // Unit text from WeatherUnitTable; "" for an unknown quantity.
  std::string_view Unit() const;
  // Whether WeatherUnitTable holds the quantity (exact, case-sensitive).
  bool Known() const;

  static const WeatherQuantity DUCT_STRENGTH;
  static const WeatherQuantity RAIN_RATE;
  static const WeatherQuantity CLOUD_WATER;
  static const WeatherQuantity SURFACE_TEMPERATURE;
  static const WeatherQuantity LIGHTNING_RATE;
};

struct WeatherUnitRow {
  std::string_view quantity;
  std::string_view unit;
};

// The five quantities with their units; no order among them.
std::span<const WeatherUnitRow> WeatherUnitTable();

// Membership test on a raw text (exact).
bool IsKnownWeatherQuantity(std::string_view text);

}  // namespace tarvo
