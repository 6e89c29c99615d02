// Transmitter-configuration builder.
#include "reference/transmitter_config.h"

#include <fmt/format.h>

#include "base/number.h"

namespace tarvo {
namespace {

using KnobMember = float TransmitterConfig::*;

// Fields 14..28 in field order, matching Knobs().
constexpr std::array<KnobMember, kKnobCount> kKnobMembers{
    &TransmitterConfig::FinalDriveDb,       &TransmitterConfig::PaHeadroomDb,
    &TransmitterConfig::AudioCompressionDb, &TransmitterConfig::PaSoftness,
    &TransmitterConfig::PaAmPmDeg,          &TransmitterConfig::CarrierLeakDb,
    &TransmitterConfig::OppositeSidebandSuppressionDb, &TransmitterConfig::FrequencyOffsetHz,
    &TransmitterConfig::MainsHumDb,         &TransmitterConfig::MainsHumHz,
    &TransmitterConfig::AmModulationIndex,  &TransmitterConfig::PaSupplySagDb,
    &TransmitterConfig::TxNoiseFloorDb,     &TransmitterConfig::OscillatorPhaseNoiseDb,
    &TransmitterConfig::CwKeyRiseMs,
};

}  // namespace

KnobValues TransmitterConfig::KnobFigures() const {
  KnobValues v{};
  for (std::size_t i = 0; i < kKnobCount; ++i) v[i] = this->*kKnobMembers[i];
  return v;
}

Result<TransmitterConfig> ValidateTransmitterConfig(
    std::string_view name, const GeoLocation& location, const AntennaSpec& antenna,
    const EmissionMode& mode, float frequency_hz, float power_watts, const SourceKind& source,
    int64_t sample_rate, float gain, float bandwidth_hz, float low_cut_hz, float tone_hz,
    float fraction, const KnobValues& knobs) {
  auto trimmed = ValidateDisplayName(name);
  if (!trimmed) return Fail(std::move(trimmed.error()));
  if (!ParseEmissionMode(mode.Text()).second)
    return Fail(kTxConfigMode, "transmitter: unknown emission mode");
  if (!ParseSourceKind(source.Text()).second)
    return Fail(kTxConfigSource, "transmitter: unknown source kind");
  if (!IsFinitePositive(frequency_hz))
    return Fail(kTxConfigFrequency, "transmitter: frequency must be a finite number above 0 Hz");
  if (!IsFiniteNonNegative(power_watts))
    return Fail(kTxConfigPower, "transmitter: power must be a finite number of watts, 0 or more");
  if (sample_rate <= 0) return Fail(kTxConfigSampleRate, "transmitter: sample rate must be positive");
  if (!IsFiniteNonNegative(gain))
    return Fail(kTxConfigGain, "transmitter: gain must be a finite number, 0 or more");
  if (!IsFinitePositive(bandwidth_hz))
    return Fail(kTxConfigBandwidth, "transmitter: bandwidth must be a finite number above 0 Hz");
  if (!IsFiniteNonNegative(low_cut_hz))
    return Fail(kTxConfigLowCut, "transmitter: low cut must be a finite number of Hz, 0 or more");
  if (!IsFiniteNonNegative(tone_hz))
    return Fail(kTxConfigTone, "transmitter: tone must be a finite number of Hz, 0 or more");
  // NaN fails both comparisons' negation; infinities are outside [0, 1].
  if (!(fraction >= 0 && fraction <= 1))
    return Fail(kTxConfigFraction, "transmitter: fraction must lie between 0 and 1");
  for (const KnobInfo& k : Knobs()) {
    float v = knobs[k.index];
    if (!IsFinite(v))
      return Fail(kTxConfigKnobNotFinite, fmt::format("transmitter: knob {} must be a finite number", k.key));
    if (v < k.lowest || v > k.highest)
      return Fail(kTxConfigKnobRange, fmt::format("transmitter: knob {} is out of range", k.key));
  }

  TransmitterConfig cfg;
  cfg.Name = std::move(*trimmed);
  cfg.Location = location;
  cfg.Antenna = antenna;
  cfg.Mode = mode;
  cfg.FrequencyHz = frequency_hz;
  cfg.PowerWatts = power_watts;
  cfg.Source = source;
  cfg.SampleRate = sample_rate;
  cfg.Gain = gain;
  cfg.BandwidthHz = bandwidth_hz;
  cfg.LowCutHz = low_cut_hz;
  cfg.ToneHz = tone_hz;
  cfg.Fraction = fraction;
  for (std::size_t i = 0; i < kKnobCount; ++i) cfg.*kKnobMembers[i] = knobs[i];
  return cfg;
}

}  // namespace tarvo
