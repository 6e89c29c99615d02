// Propagation modes and amateur bands: fixed reference tables of the radio
// world. The game server computes propagation; these only name the modes
// and bands with their typical figures.
//
//   PropagationMode m("F2_ONE_HOP");
//   int64_t km = m.TypicalMaxRangeKm();          // 4000
//   bool in = kBand40m.Contains(7'074'000);      // true
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "reference/text_enum.h"

namespace tarvo {

class PropagationMode : public TextEnum<PropagationMode> {
 public:
  using TextEnum::TextEnum;

  // Look-ups in PropagationModeTable; "" and 0 for an unknown mode.
  std::string_view Description() const;
  int64_t TypicalMinRangeKm() const;
  int64_t TypicalMaxRangeKm() const;
  float TypicalDelayMs() const;

  static const PropagationMode GROUNDWAVE;
  static const PropagationMode NVIS;
  static const PropagationMode E_LAYER;
  static const PropagationMode F2_ONE_HOP;
  static const PropagationMode F2_TWO_HOP;
  static const PropagationMode SPORADIC_E;
  static const PropagationMode SCATTER;
  static const PropagationMode LINE_OF_SIGHT;
  static const PropagationMode TROPOSCATTER;
  static const PropagationMode TROPOSPHERIC_DUCTING;
};

struct PropagationModeInfo {
  std::string_view Description;
  int64_t TypicalMinRangeKm = 0;
  int64_t TypicalMaxRangeKm = 0;
  float TypicalDelayMs = 0;
};

struct PropagationModeRow {
  std::string_view name;
  PropagationModeInfo info;
};

std::span<const PropagationModeRow> PropagationModeTable();
const PropagationModeInfo* FindPropagationModeInfo(std::string_view name);

// One amateur band. Contains counts both edges as inside.
class FrequencyBand {
 public:
  constexpr FrequencyBand(std::string_view name, int64_t lower_hz, int64_t upper_hz, int64_t center_hz)
      : name_(name), lower_hz_(lower_hz), upper_hz_(upper_hz), center_hz_(center_hz) {}

  constexpr std::string_view Name() const { return name_; }
  constexpr int64_t LowerHz() const { return lower_hz_; }
  constexpr int64_t UpperHz() const { return upper_hz_; }
  constexpr int64_t CenterHz() const { return center_hz_; }
  constexpr bool Contains(int64_t hz) const { return hz >= lower_hz_ && hz <= upper_hz_; }

  constexpr bool operator==(const FrequencyBand&) const = default;

 private:
  std::string_view name_;
  int64_t lower_hz_;
  int64_t upper_hz_;
  int64_t center_hz_;
};

inline constexpr FrequencyBand kBand160m{"160 m", 1'800'000, 2'000'000, 1'900'000};
inline constexpr FrequencyBand kBand80m{"80 m", 3'500'000, 4'000'000, 3'750'000};
inline constexpr FrequencyBand kBand60m{"60 m", 5'351'500, 5'366'500, 5'359'000};
inline constexpr FrequencyBand kBand40m{"40 m", 7'000'000, 7'300'000, 7'150'000};
inline constexpr FrequencyBand kBand30m{"30 m", 10'100'000, 10'150'000, 10'125'000};
inline constexpr FrequencyBand kBand20m{"20 m", 14'000'000, 14'350'000, 14'175'000};
inline constexpr FrequencyBand kBand17m{"17 m", 18'068'000, 18'168'000, 18'118'000};
inline constexpr FrequencyBand kBand15m{"15 m", 21'000'000, 21'450'000, 21'225'000};
inline constexpr FrequencyBand kBand12m{"12 m", 24'890'000, 24'990'000, 24'940'000};
inline constexpr FrequencyBand kBand10m{"10 m", 28'000'000, 29'700'000, 28'850'000};

// The ten bands in ascending order of frequency.
std::span<const FrequencyBand> AmateurBands();

}  // namespace tarvo
