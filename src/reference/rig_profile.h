// Radio presets: the nineteen built-in transmitter models, each a name, a
// display name, a default power and the fifteen knob figures.
//
//   for (const RigProfile& p : BuiltInRigProfiles()) rows.push_back(p);  // copies
//   Json row = BuiltInRigProfiles()[0];   // {"name":..,"paSoftness":2.8,..}
#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "reference/knobs.h"

namespace tarvo {

class RigProfile {
 public:
  constexpr RigProfile(std::string_view name, std::string_view display_name, float default_power_watts,
                       const KnobValues& knobs)
      : name_(name), display_name_(display_name), default_power_watts_(default_power_watts), knobs_(knobs) {}

  constexpr std::string_view Name() const { return name_; }
  constexpr std::string_view DisplayName() const { return display_name_; }
  constexpr float DefaultPowerWatts() const { return default_power_watts_; }
  constexpr float FinalDriveDb() const { return knobs_[0]; }
  constexpr float PaHeadroomDb() const { return knobs_[1]; }
  constexpr float AudioCompressionDb() const { return knobs_[2]; }
  constexpr float PaSoftness() const { return knobs_[3]; }
  constexpr float PaAmPmDeg() const { return knobs_[4]; }
  constexpr float CarrierLeakDb() const { return knobs_[5]; }
  constexpr float OppositeSidebandSuppressionDb() const { return knobs_[6]; }
  constexpr float FrequencyOffsetHz() const { return knobs_[7]; }
  constexpr float MainsHumDb() const { return knobs_[8]; }
  constexpr float MainsHumHz() const { return knobs_[9]; }
  constexpr float AmModulationIndex() const { return knobs_[10]; }
  constexpr float PaSupplySagDb() const { return knobs_[11]; }
  constexpr float TxNoiseFloorDb() const { return knobs_[12]; }
  constexpr float OscillatorPhaseNoiseDb() const { return knobs_[13]; }
  constexpr float CwKeyRiseMs() const { return knobs_[14]; }

  // The fifteen knob figures in field order (see Knobs()).
  constexpr const KnobValues& KnobFigures() const { return knobs_; }

  constexpr bool operator==(const RigProfile&) const = default;

 private:
  std::string_view name_;
  std::string_view display_name_;
  float default_power_watts_;
  KnobValues knobs_;
};

// The nineteen presets in their fixed order; read-only for the life of
// the program.
std::span<const RigProfile> BuiltInRigProfiles();

// The interface's RadioPreset row: "name", "displayName",
// "defaultPowerWatts" and the fifteen knob keys, floats in shortest form.
void to_json(Json& j, const RigProfile& p);

}  // namespace tarvo
