// The emission-mode table as constant data.
#include "reference/emission_mode.h"

#include <array>

#include "reference/table_lookup.h"

namespace tarvo {
namespace {

constexpr std::array<EmissionModeRow, 10> kRows{{
    {"WFM", {"Wide FM", 180000, 50000, false, 30, 15000, false}},
    {"AM_DSB_FC", {"AM", 10000, 160, false, 80, 4500, false}},
    {"AM_DSB_SC", {"AM suppressed carrier", 6000, 160, false, 100, 2800, false}},
    {"USB", {"Upper sideband", 2700, 300, false, 350, 2700, true}},
    {"LSB", {"Lower sideband", 2700, 300, false, 350, 2700, true}},
    {"CW", {"CW (Morse)", 150, 50, false, 300, 1000, false}},
    {"NFM", {"Narrow FM", 12500, 2500, false, 200, 3000, false}},
    {"IQ", {"Raw IQ", 48000, 100, false, 0, 24000, false}},
    {"WSPR", {"WSPR", 6, 6, true, 0.5f, 3, false}},
    {"FT8", {"FT8", 50, 50, true, 20, 80, false}},
}};

const EmissionModeInfo& InfoOf(std::string_view name) {
  return reference_detail::RowInfoOrZero(std::span<const EmissionModeRow>(kRows), name);
}

}  // namespace

const EmissionMode EmissionMode::WFM{"WFM"};
const EmissionMode EmissionMode::AM_DSB_FC{"AM_DSB_FC"};
const EmissionMode EmissionMode::AM_DSB_SC{"AM_DSB_SC"};
const EmissionMode EmissionMode::USB{"USB"};
const EmissionMode EmissionMode::LSB{"LSB"};
const EmissionMode EmissionMode::CW{"CW"};
const EmissionMode EmissionMode::NFM{"NFM"};
const EmissionMode EmissionMode::IQ{"IQ"};
const EmissionMode EmissionMode::WSPR{"WSPR"};
const EmissionMode EmissionMode::FT8{"FT8"};

std::string_view EmissionMode::CommonName() const { return InfoOf(Text()).CommonName; }
float EmissionMode::TypicalBandwidthHz() const { return InfoOf(Text()).TypicalBandwidthHz; }
float EmissionMode::MinimumBandwidthHz() const { return InfoOf(Text()).MinimumBandwidthHz; }
bool EmissionMode::IsDigital() const { return InfoOf(Text()).IsDigital; }
float EmissionMode::TypicalAudioLowCutHz() const { return InfoOf(Text()).TypicalAudioLowCutHz; }
float EmissionMode::TypicalAudioHighCutHz() const { return InfoOf(Text()).TypicalAudioHighCutHz; }
bool EmissionMode::IsSuppressedCarrier() const { return InfoOf(Text()).IsSuppressedCarrier; }

std::span<const EmissionModeRow> EmissionModeTable() { return kRows; }

const EmissionModeInfo* FindEmissionModeInfo(std::string_view name) {
  return reference_detail::FindRowInfo(std::span<const EmissionModeRow>(kRows), name);
}

std::pair<EmissionMode, bool> ParseEmissionMode(std::string_view text) {
  return {EmissionMode(text), FindEmissionModeInfo(text) != nullptr};
}

std::span<const EmissionMode> AllEmissionModes() {
  // Built from literals, not from the constants, so it is safe to call
  // from any initialiser.
  static const std::array<EmissionMode, 10> kAll{
      EmissionMode("AM_DSB_FC"), EmissionMode("AM_DSB_SC"), EmissionMode("USB"), EmissionMode("LSB"),
      EmissionMode("CW"),        EmissionMode("NFM"),       EmissionMode("WFM"), EmissionMode("IQ"),
      EmissionMode("WSPR"),      EmissionMode("FT8")};
  return kAll;
}

}  // namespace tarvo
