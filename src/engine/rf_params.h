// RF parameter normalisation: the occupied bandwidth of a transmit request
// forced into the range its mode allows, then the whole configuration
// validated.
//
//   auto cfg = NormalizeRfParams({.name = "N0CALL", ..., .mode = EmissionMode::USB,
//                                 ..., .bandwidth_hz = 100, ...});
//   cfg->BandwidthHz;   // 300: raised to the USB minimum
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "reference/transmitter_config.h"

namespace tarvo {

// The widest bandwidth any mode may occupy.
inline constexpr float kMaxBandwidthHz = 10'000'000.0f;

// The narrowest bandwidth of a mode, by exact (case-sensitive) name:
// CW 50, IQ 100, FT8 50, LSB/USB 300, NFM 2500, WFM 50000, WSPR 6; any
// other name (AM modes, Lua modulations, unknown names) 160.
float MinimumBandwidthHz(std::string_view mode);

// The bandwidth raised to the mode's minimum and lowered to 10 MHz, in
// 32-bit floats; NaN stays NaN so that the validator rejects it.
float ClampBandwidthHz(std::string_view mode, float bandwidth_hz);

// Clamps the bandwidth of fields and returns ValidateTransmitterConfig's
// record or error as is.
Result<TransmitterConfig> NormalizeRfParams(TransmitterFields fields);

}  // namespace tarvo
