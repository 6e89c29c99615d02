// The services' read-only tables: how the interface shows each antenna
// kind, and the setting keys an extension action may read and write.
// Filled when the program starts, before any service exists; read
// without a lock from any thread.
//
//   const AntennaDisplayInfo* d = FindAntennaDisplay("DIPOLE");   // "Dipole", 10.1 m
//   auto key = ResolveSettingKey("rf.freq");                     // "rf.frequencyHz"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

struct AntennaDisplayInfo {
  std::string_view displayName;
  std::string_view lengthLabel;  // what the default length measures
  float defaultLength = 0;       // metres
  float defaultFeed = 0;         // feed-line loss, dB
};

struct AntennaDisplayRow {
  std::string_view type;  // an AntennaType name
  AntennaDisplayInfo info;
};

// One row per antenna kind (nine).
std::span<const AntennaDisplayRow> AntennaDisplayTable();
// The kind's row, or nullptr.
const AntennaDisplayInfo* FindAntennaDisplay(std::string_view type);

struct SettingKeyAlias {
  std::string_view alias;
  std::string_view canonical;
};

// Alternative spellings of setting keys (seven), and the 35 canonical
// keys of the transmit form's settings map: 20 named keys and "rf." plus
// each transmitter knob's key.
std::span<const SettingKeyAlias> SettingKeyAliases();
std::span<const std::string> KnownSettingKeys();

// A key no table holds.
inline constexpr std::string_view kUnknownSettingKey = "settings.unknown_key";

// The alias's canonical key, else the key itself when it is known, else
// kUnknownSettingKey naming the key.
Result<std::string> ResolveSettingKey(std::string_view key);

}  // namespace tarvo
