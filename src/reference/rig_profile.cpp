// The nineteen built-in radio presets as constant data.
#include "reference/rig_profile.h"

#include <array>
#include <string>

#include "base/number.h"

namespace tarvo {
namespace {

// Columns: power, then the fifteen knobs in field order.
constexpr std::array<RigProfile, 19> kProfiles{{
    {"GENERIC_HF", "Generic HF transceiver", 100, {0, 12, 1.5f, 2.8f, 6, 60, 60, 0, 90, 100, 0.85f, 0.5f, 105, 112, 5}},
    {"CLEAN_QRP", "Clean QRP rig", 10, {-3, 18, 0, 3.5f, 2, 75, 75, 0, 120, 0, 0.85f, 0, 130, 138, 6}},
    {"CLASSIC_100W", "Classic 100 W transceiver", 100, {0, 14, 2, 3.2f, 4, 55, 55, 0, 85, 100, 0.85f, 1, 115, 122, 5}},
    {"PORTABLE_10W", "Portable 10 W rig", 10, {-1, 13, 1.5f, 3.3f, 3, 55, 55, 0, 88, 100, 0.85f, 1.5f, 112, 120, 5.5f}},
    {"MODERN_SDR",
     "Modern SDR transceiver",
     100,
     {-0.5f, 16, 1.5f, 3.4f, 3, 62, 62, 0, 92, 100, 0.85f, 0.6f, 120, 128, 5.5f}},
    {"BASE_STATION",
     "Base station transceiver",
     100,
     {-0.3f, 14.5f, 2, 3.2f, 4, 58, 58, 0, 86, 100, 0.85f, 1, 116, 124, 5}},
    {"COMPACT_SDR", "Compact SDR", 10, {-1, 15, 1, 3.5f, 3, 60, 60, 0, 92, 100, 0.85f, 0.7f, 118, 124, 5.5f}},
    {"HOMEBREW_QRP", "Homebrew QRP kit", 5, {1.5f, 8, 3.5f, 2.2f, 9, 50, 48, 0, 72, 100, 0.85f, 3, 100, 104, 3}},
    {"MOBILE_100W", "Mobile 100 W rig", 100, {-0.5f, 14, 2, 3.1f, 4, 58, 58, 0, 86, 100, 0.85f, 1, 116, 122, 5}},
    {"VINTAGE_HYBRID", "Vintage hybrid transceiver", 20, {1, 9, 3, 2.4f, 8, 48, 45, 0, 70, 100, 0.87f, 3, 96, 100, 3}},
    {"BUDGET_QRP", "Budget QRP board", 5, {4, 4.5f, 6, 1.4f, 15, 42, 38, 0, 58, 100, 0.9f, 5, 85, 88, 1.2f}},
    {"OLD_SOLID_STATE", "Old solid-state rig", 20, {2, 7, 4, 2, 10, 45, 42, 0, 65, 100, 0.82f, 5, 90, 94, 2}},
    {"VINTAGE_TUBE", "Vintage tube transmitter", 100, {2, 8, 5, 2, 12, 45, 45, 0, 48, 100, 0.9f, 4, 95, 92, 9}},
    {"TUBE_TRANSCEIVER", "Tube transceiver", 100, {1, 9, 4, 2.1f, 11, 48, 45, 0, 52, 100, 0.88f, 3.5f, 98, 96, 8}},
    {"AM_BROADCAST_TUBE", "AM tube broadcaster", 50, {1, 7, 0, 1.8f, 10, 120, 120, 0, 38, 100, 0.95f, 6, 88, 90, 12}},
    {"OVERDRIVEN_CB", "Overdriven CB set", 25, {6, 3, 3, 1.3f, 18, 34, 32, 0, 42, 100, 1.1f, 8, 75, 78, 1}},
    {"AM_HANDHELD", "AM handheld", 5, {2, 6, 4, 1.8f, 10, 120, 120, 0, 62, 100, 0.85f, 3, 82, 84, 2}},
    {"AM_OVERMODULATED", "Overmodulated AM rig", 10, {5, 3.5f, 0, 1.2f, 16, 120, 120, 0, 46, 100, 1, 7, 78, 82, 1}},
    {"PIRATE_SPLATTER",
     "Splattering pirate rig",
     25,
     {10, 2, 10, 1.1f, 25, 30, 28, 0, 34, 100, 1.05f, 10, 70, 72, 0.3f}},
}};

}  // namespace

std::span<const RigProfile> BuiltInRigProfiles() { return kProfiles; }

void to_json(Json& j, const RigProfile& p) {
  j = Json::object();
  j["name"] = std::string(p.Name());
  j["displayName"] = std::string(p.DisplayName());
  j["defaultPowerWatts"] = JsonFloat(p.DefaultPowerWatts());
  for (const KnobInfo& k : Knobs()) j[std::string(k.key)] = JsonFloat(p.KnobFigures()[k.index]);
}

}  // namespace tarvo
