// The fifteen transmitter impairment knobs: one vocabulary (key, label,
// accepted range, default) for radio presets, transmit requests, the
// transmitter configuration and the interface.
//
//   for (const KnobInfo& k : Knobs()) values[k.index] = request.Get(k.key, k.default_value);
//   const KnobInfo* k = FindKnob("paSoftness");   // field 17, range 0.5..10
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tarvo {

inline constexpr std::size_t kKnobCount = 15;

// Knob values in field order (fields 14..28 of the transmitter
// configuration; index 0 is finalDriveDb).
using KnobValues = std::array<float, kKnobCount>;

struct KnobInfo {
  std::size_t index;            // 0..14
  int field;                    // transmitter configuration field, 14..28
  std::string_view field_name;  // accessor name, e.g. "PaHeadroomDb"
  std::string_view key;         // JSON / knob-map key, e.g. "paHeadroomDb"
  std::string_view label;       // interface label, e.g. "PA headroom (dB)"
  float lowest;                 // inclusive bounds, compared as 32-bit floats
  float highest;
  float default_value;
};

// The fifteen knobs in field order.
std::span<const KnobInfo> Knobs();

// The knob with this key (exact), or nullptr.
const KnobInfo* FindKnob(std::string_view key);

// The fifteen defaults in field order.
KnobValues DefaultKnobValues();

// Settings handed to extension actions and user presets hold each knob
// under "rf." + key, and the chosen radio preset's name under this key.
inline constexpr std::string_view kRfSettingPrefix = "rf.";
inline constexpr std::string_view kRadioPresetSettingKey = "rf.radioPreset";

}  // namespace tarvo
