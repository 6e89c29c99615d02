// The antenna display table and the setting-key tables.
#include "services/account/service_tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "reference/knobs.h"
#include "reference/shared_tables.h"

namespace tarvo {

namespace {

constexpr std::array<AntennaDisplayRow, 9> kAntennaDisplay{{
    {"DIPOLE", {"Dipole", "Total Length (m)", 10.1f, 1.0f}},
    {"INVERTED_V", {"Inverted V", "Total Length (m)", 10.1f, 1.0f}},
    {"VERTICAL", {"Vertical", "Radiator Length (m)", 5.0f, 1.0f}},
    {"YAGI_3EL", {"Yagi (3 elements)", "Boom Length (m)", 10.0f, 1.0f}},
    {"YAGI_5EL", {"Yagi (5 elements)", "Boom Length (m)", 10.0f, 1.0f}},
    {"LOOP", {"Loop", "Loop Circumference (m)", 21.1f, 1.0f}},
    {"BEVERAGE", {"Beverage", "Wire Length (m)", 42.0f, 1.0f}},
    {"LONGWIRE", {"Long Wire", "Wire Length (m)", 42.0f, 1.0f}},
    {"EFHW_32M_49_1", {"End-fed Half Wave (32 m, 49:1)", "Wire Length (m)", 32.5f, 0.6f}},
}};

constexpr std::array<SettingKeyAlias, 7> kAliases{{
    {"rf.freq", "rf.frequencyHz"},
    {"rf.power", "rf.powerWatts"},
    {"rf.mode", "rf.modulation"},
    {"rf.bandwidth", "rf.bandwidthHz"},
    {"station.latitude", "station.lat"},
    {"station.longitude", "station.lon"},
    {"antenna.feedline", "antenna.feedlineLossDb"},
}};

constexpr const auto& kNamedSettingKeys = shared_tables::kNamedSettingKeys;

// Built on first use, which start-up makes happen before the services.
const std::vector<std::string>& Known() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k(kNamedSettingKeys.begin(), kNamedSettingKeys.end());
    for (const KnobInfo& knob : Knobs()) k.push_back(std::string(kRfSettingPrefix) + std::string(knob.key));
    return k;
  }();
  return keys;
}

}  // namespace

std::span<const AntennaDisplayRow> AntennaDisplayTable() { return kAntennaDisplay; }

const AntennaDisplayInfo* FindAntennaDisplay(std::string_view type) {
  for (const auto& row : kAntennaDisplay)
    if (row.type == type) return &row.info;
  return nullptr;
}

std::span<const SettingKeyAlias> SettingKeyAliases() { return kAliases; }
std::span<const std::string> KnownSettingKeys() { return Known(); }

Result<std::string> ResolveSettingKey(std::string_view key) {
  for (const auto& a : kAliases)
    if (a.alias == key) return std::string(a.canonical);
  const auto& known = Known();
  if (std::find(known.begin(), known.end(), key) != known.end()) return std::string(key);
  return Fail(kUnknownSettingKey, "unknown setting key \"" + std::string(key) + "\"");
}

}  // namespace tarvo
