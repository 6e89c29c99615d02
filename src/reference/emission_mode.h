// Emission modes: the ten built-in modulations with which a station
// transmits, with the fixed reference figures of each mode.
//
//   auto [mode, found] = ParseEmissionMode(text);  // exact, case-sensitive
//   if (!found) return Fail(kMyError, "unknown mode");
//   float bw = mode.TypicalBandwidthHz();           // 2700 for USB
//
// A Lua modulation ("lua:<name>") is never an EmissionMode: it is not in
// the table, and the services that accept it recognise the prefix
// themselves before they look here.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "reference/text_enum.h"

namespace tarvo {

class EmissionMode : public TextEnum<EmissionMode> {
 public:
  using TextEnum::TextEnum;

  // Look-ups in EmissionModeTable; "", 0 and false for a mode the table
  // does not hold. They never fail.
  std::string_view CommonName() const;
  float TypicalBandwidthHz() const;
  float MinimumBandwidthHz() const;
  bool IsDigital() const;
  float TypicalAudioLowCutHz() const;
  float TypicalAudioHighCutHz() const;
  bool IsSuppressedCarrier() const;

  // The ten built-in modes. Ordinary globals: do not read them from
  // another global's initialiser (use ParseEmissionMode there).
  static const EmissionMode WFM;
  static const EmissionMode AM_DSB_FC;
  static const EmissionMode AM_DSB_SC;
  static const EmissionMode USB;
  static const EmissionMode LSB;
  static const EmissionMode CW;
  static const EmissionMode NFM;
  static const EmissionMode IQ;
  static const EmissionMode WSPR;
  static const EmissionMode FT8;
};

struct EmissionModeInfo {
  std::string_view CommonName;
  float TypicalBandwidthHz = 0;
  float MinimumBandwidthHz = 0;
  bool IsDigital = false;
  float TypicalAudioLowCutHz = 0;
  float TypicalAudioHighCutHz = 0;
  bool IsSuppressedCarrier = false;
};

struct EmissionModeRow {
  std::string_view name;
  EmissionModeInfo info;
};

// The fixed table, one row per mode (row order is not meaningful; list
// with AllEmissionModes).
std::span<const EmissionModeRow> EmissionModeTable();

// The row of `name`, compared exactly; nullptr when the table lacks it.
const EmissionModeInfo* FindEmissionModeInfo(std::string_view name);

// Returns the text as a mode and whether the table holds it. No trimming,
// no case folding. Use the mode only when the flag is set.
std::pair<EmissionMode, bool> ParseEmissionMode(std::string_view text);

// The ten modes in canonical order: AM_DSB_FC, AM_DSB_SC, USB, LSB, CW,
// NFM, WFM, IQ, WSPR, FT8. Every listing or search of the modes uses it.
std::span<const EmissionMode> AllEmissionModes();

}  // namespace tarvo
