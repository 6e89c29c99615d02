// Bandwidth limits per mode and the normalising builder of TransmitterConfig.
#include "engine/rf_params.h"

#include "reference/emission_mode.h"

namespace tarvo {

namespace {

constexpr float kDefaultMinimumHz = 160.0f;

}  // namespace

// The emission-mode table's minimum; the two AM modes have 160 Hz there
// too, the same as any name the table lacks (compared exactly).
float MinimumBandwidthHz(std::string_view mode) {
  const EmissionModeInfo* info = FindEmissionModeInfo(mode);
  return info ? info->MinimumBandwidthHz : kDefaultMinimumHz;
}

float ClampBandwidthHz(std::string_view mode, float bandwidth_hz) {
  const float minimum = MinimumBandwidthHz(mode);
  // Written so that a NaN bandwidth fails both comparisons and stays NaN.
  float bw = minimum > bandwidth_hz ? minimum : bandwidth_hz;
  if (bw > kMaxBandwidthHz) bw = kMaxBandwidthHz;
  return bw;
}

Result<TransmitterConfig> NormalizeRfParams(TransmitterFields fields) {
  fields.bandwidth_hz = ClampBandwidthHz(fields.mode.Text(), fields.bandwidth_hz);
  return ValidateTransmitterConfig(fields);
}

}  // namespace tarvo
