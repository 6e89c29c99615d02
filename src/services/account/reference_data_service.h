// ReferenceDataService: the bound service that hands the interface its
// fixed lists: modulations (the built-in modes, then the loaded Lua
// modulations), radio presets, antenna kinds, source kinds, sample rates,
// ground types and the program's version. Every call builds a fresh list
// from read-only tables; nothing fails.
//
//   ReferenceDataService reference(&extensions);   // or nullptr: built-ins only
//   std::vector<ModulationInfo> mods = reference.Modulations();   // "AM_DSB_FC" first
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvo {

// One Lua modulation as the extension service lists it.
struct LuaModulationRow {
  std::string name;         // "lua:" and the modulation's name
  std::string displayName;  // ends in " (Lua)"
  double bandwidthHz = 0;
};

// Where the Lua modulations come from (the extension service).
class LuaModulationSource {
 public:
  virtual ~LuaModulationSource() = default;
  // The loaded Lua modulations in the extension service's order.
  virtual std::vector<LuaModulationRow> LuaModulationRows() const = 0;
};

struct ModulationInfo {
  std::string name;
  std::string commonName;
  float typicalBw = 0;
  float minimumBw = 0;
  bool digital = false;
  float audioLowCut = 0;
  float audioHighCut = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &ModulationInfo::name},
                      std::pair{"commonName", &ModulationInfo::commonName},
                      std::pair{"typicalBw", &ModulationInfo::typicalBw},
                      std::pair{"minimumBw", &ModulationInfo::minimumBw},
                      std::pair{"digital", &ModulationInfo::digital},
                      std::pair{"audioLowCut", &ModulationInfo::audioLowCut},
                      std::pair{"audioHighCut", &ModulationInfo::audioHighCut}};
  }
  bool operator==(const ModulationInfo&) const = default;
};

// A built-in transmitter model: its default power and the fifteen knobs.
struct RadioPreset {
  std::string name;
  std::string displayName;
  float defaultPowerWatts = 0;
  float finalDriveDb = 0;
  float paHeadroomDb = 0;
  float audioCompressionDb = 0;
  float paSoftness = 0;
  float paAmPmDeg = 0;
  float carrierLeakDb = 0;
  float oppSidebandDb = 0;
  float frequencyOffsetHz = 0;
  float mainsHumDb = 0;
  float mainsHumHz = 0;
  float amModulationIndex = 0;
  float paSupplySagDb = 0;
  float txNoiseFloorDb = 0;
  float oscillatorPhaseNoiseDb = 0;
  float cwKeyRiseMs = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &RadioPreset::name},
                      std::pair{"displayName", &RadioPreset::displayName},
                      std::pair{"defaultPowerWatts", &RadioPreset::defaultPowerWatts},
                      std::pair{"finalDriveDb", &RadioPreset::finalDriveDb},
                      std::pair{"paHeadroomDb", &RadioPreset::paHeadroomDb},
                      std::pair{"audioCompressionDb", &RadioPreset::audioCompressionDb},
                      std::pair{"paSoftness", &RadioPreset::paSoftness},
                      std::pair{"paAmPmDeg", &RadioPreset::paAmPmDeg},
                      std::pair{"carrierLeakDb", &RadioPreset::carrierLeakDb},
                      std::pair{"oppSidebandDb", &RadioPreset::oppSidebandDb},
                      std::pair{"frequencyOffsetHz", &RadioPreset::frequencyOffsetHz},
                      std::pair{"mainsHumDb", &RadioPreset::mainsHumDb},
                      std::pair{"mainsHumHz", &RadioPreset::mainsHumHz},
                      std::pair{"amModulationIndex", &RadioPreset::amModulationIndex},
                      std::pair{"paSupplySagDb", &RadioPreset::paSupplySagDb},
                      std::pair{"txNoiseFloorDb", &RadioPreset::txNoiseFloorDb},
                      std::pair{"oscillatorPhaseNoiseDb", &RadioPreset::oscillatorPhaseNoiseDb},
                      std::pair{"cwKeyRiseMs", &RadioPreset::cwKeyRiseMs}};
  }
  bool operator==(const RadioPreset&) const = default;
};

struct AntennaInfo {
  std::string name;  // the AntennaType name
  std::string displayName;
  std::string lengthLabel;
  float gainDbi = 0;
  bool directional = false;
  float defaultLen = 0;
  float defaultFeed = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &AntennaInfo::name},
                      std::pair{"displayName", &AntennaInfo::displayName},
                      std::pair{"lengthLabel", &AntennaInfo::lengthLabel},
                      std::pair{"gainDbi", &AntennaInfo::gainDbi},
                      std::pair{"directional", &AntennaInfo::directional},
                      std::pair{"defaultLen", &AntennaInfo::defaultLen},
                      std::pair{"defaultFeed", &AntennaInfo::defaultFeed}};
  }
  bool operator==(const AntennaInfo&) const = default;
};

// "name", "label" and "hint" of one source kind.
using SourceTypeEntry = std::map<std::string, std::string>;

inline constexpr std::string_view kProgramVersion = "0.3.5";

class ReferenceDataService {
 public:
  // `lua` may be null: the built-in modulations only. Not owned.
  explicit ReferenceDataService(const LuaModulationSource* lua) : lua_(lua) {}

  std::vector<ModulationInfo> Modulations() const;
  std::vector<RadioPreset> Presets() const;
  std::vector<AntennaInfo> AntennaTypes() const;
  std::vector<SourceTypeEntry> SourceTypes() const;
  std::vector<int64_t> SampleRates() const;
  std::vector<std::string> GroundTypes() const;
  std::string Version() const;

 private:
  const LuaModulationSource* lua_;
};

}  // namespace tarvo
