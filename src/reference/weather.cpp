// Weather unit table as constant data.
#include "reference/weather.h"

#include <array>

namespace tarvo {
namespace {

// Answers unit lookups and membership tests from one constant table through the same linear
// search, so a quantity is known exactly when it has a row. The named constants carry only text,
// which must match a row letter for letter.
constexpr std::array<WeatherUnitRow, 5> kRows{{
    {"DUCT_STRENGTH", "M-units"},
    {"RAIN_RATE", "mm/h"},
    {"CLOUD_WATER", "g/m3"},
    {"SURFACE_TEMPERATURE", "C"},
    {"LIGHTNING_RATE", "strikes/min"},
}};

const WeatherUnitRow* Find(std::string_view text) {
  for (const WeatherUnitRow& r : kRows)
    if (r.quantity == text) return &r;
  return nullptr;
}

}  // namespace

const WeatherQuantity WeatherQuantity::DUCT_STRENGTH{"DUCT_STRENGTH"};
const WeatherQuantity WeatherQuantity::RAIN_RATE{"RAIN_RATE"};
const WeatherQuantity WeatherQuantity::CLOUD_WATER{"CLOUD_WATER"};
const WeatherQuantity WeatherQuantity::SURFACE_TEMPERATURE{"SURFACE_TEMPERATURE"};
const WeatherQuantity WeatherQuantity::LIGHTNING_RATE{"LIGHTNING_RATE"};

std::string_view WeatherQuantity::Unit() const {
  const WeatherUnitRow* r = Find(Text());
  // Without a row the view is empty, so "WIND" gives "" rather than a failure.
  return r ? r->unit : std::string_view();
}

bool WeatherQuantity::Known() const { return Find(Text()) != nullptr; }

// The span views static storage and stays valid for the whole run.
std::span<const WeatherUnitRow> WeatherUnitTable() { return kRows; }

bool IsKnownWeatherQuantity(std::string_view text) { return Find(text) != nullptr; }

}  // namespace tarvo
