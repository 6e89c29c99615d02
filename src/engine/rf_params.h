// RF parameter normalisation: the occupied bandwidth of a transmit request
// forced into the range its mode allows, then the whole configuration
// validated.
//
//   auto cfg = NormalizeRfParams("N0CALL", loc, ant, EmissionMode::USB, 7.1e6f, 100,
//                                SourceKind::AUDIO_STREAM, 48000, 1, /*bandwidth*/ 100,
//                                300, 0, 0.5f, DefaultKnobValues());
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

// Takes every field of a TransmitterConfig in record order, clamps the
// bandwidth and returns ValidateTransmitterConfig's record or error as is.
Result<TransmitterConfig> NormalizeRfParams(
    std::string_view name, const GeoLocation& location, const AntennaSpec& antenna,
    const EmissionMode& mode, float frequency_hz, float power_watts, const SourceKind& source,
    int64_t sample_rate, float gain, float bandwidth_hz, float low_cut_hz, float tone_hz,
    float fraction, const KnobValues& knobs);

}  // namespace tarvo
