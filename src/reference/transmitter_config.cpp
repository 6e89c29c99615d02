// Transmitter-configuration builder.
#include "reference/transmitter_config.h"

#include <fmt/format.h>

#include "base/number.h"

namespace tarvo {
namespace {

using KnobMember = float TransmitterConfig::*;

// Fields 14..28 in field order, matching Knobs().
constexpr std::array<KnobMember, kKnobCount> kKnobMembers{
    &TransmitterConfig::FinalDriveDb,
    &TransmitterConfig::PaHeadroomDb,
    &TransmitterConfig::AudioCompressionDb,
    &TransmitterConfig::PaSoftness,
    &TransmitterConfig::PaAmPmDeg,
    &TransmitterConfig::CarrierLeakDb,
    &TransmitterConfig::OppositeSidebandSuppressionDb,
    &TransmitterConfig::FrequencyOffsetHz,
    &TransmitterConfig::MainsHumDb,
    &TransmitterConfig::MainsHumHz,
    &TransmitterConfig::AmModulationIndex,
    &TransmitterConfig::PaSupplySagDb,
    &TransmitterConfig::TxNoiseFloorDb,
    &TransmitterConfig::OscillatorPhaseNoiseDb,
    &TransmitterConfig::CwKeyRiseMs,
};

}  // namespace

KnobValues TransmitterConfig::KnobFigures() const {
  KnobValues v{};
  for (std::size_t i = 0; i < kKnobCount; ++i) v[i] = this->*kKnobMembers[i];
  return v;
}

TransmitterFields TransmitterConfig::Fields() const {
  return {.name = Name,
          .location = Location,
          .antenna = Antenna,
          .mode = Mode,
          .frequency_hz = FrequencyHz,
          .power_watts = PowerWatts,
          .source = Source,
          .sample_rate = SampleRate,
          .gain = Gain,
          .bandwidth_hz = BandwidthHz,
          .low_cut_hz = LowCutHz,
          .tone_hz = ToneHz,
          .fraction = Fraction,
          .knobs = KnobFigures()};
}

Result<TransmitterConfig> ValidateTransmitterConfig(const TransmitterFields& f) {
  auto trimmed = ValidateDisplayName(f.name);
  if (!trimmed) return Fail(std::move(trimmed.error()));
  if (!ParseEmissionMode(f.mode.Text()).second) return Fail(kTxConfigModeInvalid, "transmitter: unknown emission mode");
  if (!ParseSourceKind(f.source.Text()).second) return Fail(kTxConfigSourceInvalid, "transmitter: unknown source kind");
  if (!IsFinitePositive(f.frequency_hz))
    return Fail(kTxConfigFrequencyInvalid, "transmitter: frequency must be a finite number above 0 Hz");
  if (!IsFiniteNonNegative(f.power_watts))
    return Fail(kTxConfigPowerInvalid, "transmitter: power must be a finite number of watts, 0 or more");
  if (f.sample_rate <= 0) return Fail(kTxConfigSampleRateInvalid, "transmitter: sample rate must be positive");
  if (!IsFiniteNonNegative(f.gain))
    return Fail(kTxConfigGainInvalid, "transmitter: gain must be a finite number, 0 or more");
  if (!IsFinitePositive(f.bandwidth_hz))
    return Fail(kTxConfigBandwidthInvalid, "transmitter: bandwidth must be a finite number above 0 Hz");
  if (!IsFiniteNonNegative(f.low_cut_hz))
    return Fail(kTxConfigLowCutInvalid, "transmitter: low cut must be a finite number of Hz, 0 or more");
  if (!IsFiniteNonNegative(f.tone_hz))
    return Fail(kTxConfigToneInvalid, "transmitter: tone must be a finite number of Hz, 0 or more");
  // NaN fails both comparisons' negation; infinities are outside [0, 1].
  if (!(f.fraction >= 0 && f.fraction <= 1))
    return Fail(kTxConfigFractionInvalid, "transmitter: fraction must lie between 0 and 1");
  for (const KnobInfo& k : Knobs()) {
    float v = f.knobs[k.index];
    if (!IsFinite(v))
      return Fail(kTxConfigKnobNotFinite, fmt::format("transmitter: knob {} must be a finite number", k.key));
    if (v < k.lowest || v > k.highest)
      return Fail(kTxConfigKnobRange, fmt::format("transmitter: knob {} is out of range", k.key));
  }

  TransmitterConfig cfg;
  cfg.Name = std::move(*trimmed);
  cfg.Location = f.location;
  cfg.Antenna = f.antenna;
  cfg.Mode = f.mode;
  cfg.FrequencyHz = f.frequency_hz;
  cfg.PowerWatts = f.power_watts;
  cfg.Source = f.source;
  cfg.SampleRate = f.sample_rate;
  cfg.Gain = f.gain;
  cfg.BandwidthHz = f.bandwidth_hz;
  cfg.LowCutHz = f.low_cut_hz;
  cfg.ToneHz = f.tone_hz;
  cfg.Fraction = f.fraction;
  for (std::size_t i = 0; i < kKnobCount; ++i) cfg.*kKnobMembers[i] = f.knobs[i];
  return cfg;
}

float TransmitterFields::*FloatFieldMember(int field) {
  switch (static_cast<TransmitterField>(field)) {
    case TransmitterField::FrequencyHz:
      return &TransmitterFields::frequency_hz;
    case TransmitterField::PowerWatts:
      return &TransmitterFields::power_watts;
    case TransmitterField::Gain:
      return &TransmitterFields::gain;
    case TransmitterField::BandwidthHz:
      return &TransmitterFields::bandwidth_hz;
    case TransmitterField::LowCutHz:
      return &TransmitterFields::low_cut_hz;
    case TransmitterField::ToneHz:
      return &TransmitterFields::tone_hz;
    case TransmitterField::Fraction:
      return &TransmitterFields::fraction;
    default:
      return nullptr;
  }
}

Result<TransmitterConfig> WithLiveField(const TransmitterConfig& config, int field, float value) {
  TransmitterFields f = config.Fields();
  // The tone is each run's own, as are the source and its rate.
  auto member = field != static_cast<int>(TransmitterField::ToneHz) ? FloatFieldMember(field) : nullptr;
  if (member) {
    f.*member = value;
  } else if (field >= kFirstKnobField && field <= kTransmitterFieldCount) {
    f.knobs[static_cast<std::size_t>(field - kFirstKnobField)] = value;
  } else {
    return Fail(kTxConfigLiveFieldInvalid, fmt::format("transmitter: field {} is not one a live edit changes", field));
  }
  return ValidateTransmitterConfig(f);
}

}  // namespace tarvo
