// Telemetry JSON form.
#include "reference/session_telemetry.h"

#include <bit>
#include <cmath>

#include "base/number.h"

namespace tarvo {
namespace {

using FloatMember = float SessionTelemetry::*;

struct FloatField {
  const char* name;
  FloatMember member;
};

constexpr FloatField kFloats[] = {
    {"ForwardPowerWatts", &SessionTelemetry::ForwardPowerWatts},
    {"ReflectedPowerWatts", &SessionTelemetry::ReflectedPowerWatts},
    {"VSWR", &SessionTelemetry::VSWR},
    {"AlcDb", &SessionTelemetry::AlcDb},
    {"FinalsTemperatureC", &SessionTelemetry::FinalsTemperatureC},
    {"BufferSeconds", &SessionTelemetry::BufferSeconds},
    {"ValueA", &SessionTelemetry::ValueA},
    {"ValueB", &SessionTelemetry::ValueB},
    {"ValueC", &SessionTelemetry::ValueC},
    {"ValueD", &SessionTelemetry::ValueD},
    {"ValueE", &SessionTelemetry::ValueE},
    {"ValueF", &SessionTelemetry::ValueF},
    {"ValueG", &SessionTelemetry::ValueG},
    {"ValueH", &SessionTelemetry::ValueH},
    {"ValueI", &SessionTelemetry::ValueI},
    {"ValueJ", &SessionTelemetry::ValueJ},
};

}  // namespace

bool SessionTelemetry::operator==(const SessionTelemetry& other) const {
  if (CounterA != other.CounterA || CounterB != other.CounterB || FlagA != other.FlagA) return false;
  for (const FloatField& f : kFloats)
    if (std::bit_cast<uint32_t>(this->*f.member) != std::bit_cast<uint32_t>(other.*f.member)) return false;
  return true;
}

void to_json(Json& j, const SessionTelemetry& t) {
  j = Json::object();
  j["CounterA"] = t.CounterA;
  j["CounterB"] = t.CounterB;
  for (const FloatField& f : kFloats) {
    float v = t.*f.member;
    j[f.name] = std::isfinite(v) ? Json(JsonFloat(v)) : Json(nullptr);
  }
  j["FlagA"] = t.FlagA;
}

}  // namespace tarvo
