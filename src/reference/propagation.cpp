// Propagation-mode and amateur-band tables as constant data.
#include "reference/propagation.h"

#include <array>

#include "reference/table_lookup.h"

namespace tarvo {
namespace {

constexpr std::array<PropagationModeRow, 10> kRows{{
    {"GROUNDWAVE", {"Ground wave along the earth's surface", 0, 300, 1.0f}},
    {"NVIS", {"Near-vertical incidence skywave", 50, 500, 2.5f}},
    {"E_LAYER", {"Single hop off the E layer", 400, 1500, 4.5f}},
    {"F2_ONE_HOP", {"Single hop off the F2 layer", 1000, 4000, 10.0f}},
    {"F2_TWO_HOP", {"Two hops off the F2 layer", 2000, 8000, 22.0f}},
    {"SPORADIC_E", {"Sporadic E clouds", 300, 2200, 5.5f}},
    {"SCATTER", {"Ionospheric scatter", 200, 3000, 12.0f}},
    {"LINE_OF_SIGHT", {"Direct line of sight", 0, 300, 0.5f}},
    {"TROPOSCATTER", {"Tropospheric scatter", 100, 800, 1.5f}},
    {"TROPOSPHERIC_DUCTING", {"Tropospheric ducting", 50, 1500, 1.0f}},
}};

constexpr std::array<FrequencyBand, 10> kBands{kBand160m, kBand80m, kBand60m, kBand40m, kBand30m,
                                               kBand20m,  kBand17m, kBand15m, kBand12m, kBand10m};

const PropagationModeInfo& InfoOf(std::string_view name) {
  return reference_detail::RowInfoOrZero(std::span<const PropagationModeRow>(kRows), name);
}

}  // namespace

const PropagationMode PropagationMode::GROUNDWAVE{"GROUNDWAVE"};
const PropagationMode PropagationMode::NVIS{"NVIS"};
const PropagationMode PropagationMode::E_LAYER{"E_LAYER"};
const PropagationMode PropagationMode::F2_ONE_HOP{"F2_ONE_HOP"};
const PropagationMode PropagationMode::F2_TWO_HOP{"F2_TWO_HOP"};
const PropagationMode PropagationMode::SPORADIC_E{"SPORADIC_E"};
const PropagationMode PropagationMode::SCATTER{"SCATTER"};
const PropagationMode PropagationMode::LINE_OF_SIGHT{"LINE_OF_SIGHT"};
const PropagationMode PropagationMode::TROPOSCATTER{"TROPOSCATTER"};
const PropagationMode PropagationMode::TROPOSPHERIC_DUCTING{"TROPOSPHERIC_DUCTING"};

std::string_view PropagationMode::Description() const { return InfoOf(Text()).Description; }
int64_t PropagationMode::TypicalMinRangeKm() const { return InfoOf(Text()).TypicalMinRangeKm; }
int64_t PropagationMode::TypicalMaxRangeKm() const { return InfoOf(Text()).TypicalMaxRangeKm; }
float PropagationMode::TypicalDelayMs() const { return InfoOf(Text()).TypicalDelayMs; }

std::span<const PropagationModeRow> PropagationModeTable() { return kRows; }

const PropagationModeInfo* FindPropagationModeInfo(std::string_view name) {
  return reference_detail::FindRowInfo(std::span<const PropagationModeRow>(kRows), name);
}

std::span<const FrequencyBand> AmateurBands() { return kBands; }

}  // namespace tarvo
