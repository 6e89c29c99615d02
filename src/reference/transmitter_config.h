// TransmitterConfig: what a transmit session announces to the game server
// about its transmitter. Its 28 fields carry fixed numbers (1..28, in
// field order) that the protocol uses as tags and that a live parameter
// update uses to name the field it changes (5, 6, 10).
//
//   auto cfg = ValidateTransmitterConfig({
//       .name = "  N0CALL ", .location = loc, .antenna = antenna, .mode = EmissionMode::USB,
//       .frequency_hz = 4'625'000, .power_watts = 100, .source = SourceKind::AUDIO_STREAM,
//       .sample_rate = 48'000, .gain = 0.9f, .bandwidth_hz = 2700, .low_cut_hz = 350,
//       .tone_hz = 0, .fraction = 0.5f, .knobs = DefaultKnobValues()});
//   cfg->Name;   // "N0CALL"
//
// A built configuration is not edited field by field: a run that needs
// other values takes Fields(), changes them and builds again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "reference/antenna.h"
#include "reference/display_name.h"
#include "reference/emission_mode.h"
#include "reference/geo_location.h"
#include "reference/knobs.h"
#include "reference/source_kind.h"

namespace tarvo {

// Field numbers of TransmitterConfig (wire tags).
enum class TransmitterField : int {
  Name = 1,
  Location = 2,
  Antenna = 3,
  Mode = 4,
  FrequencyHz = 5,
  PowerWatts = 6,
  Source = 7,
  SampleRate = 8,
  Gain = 9,
  BandwidthHz = 10,
  LowCutHz = 11,
  ToneHz = 12,
  Fraction = 13,
  FinalDriveDb = 14,
  PaHeadroomDb = 15,
  AudioCompressionDb = 16,
  PaSoftness = 17,
  PaAmPmDeg = 18,
  CarrierLeakDb = 19,
  OppositeSidebandSuppressionDb = 20,
  FrequencyOffsetHz = 21,
  MainsHumDb = 22,
  MainsHumHz = 23,
  AmModulationIndex = 24,
  PaSupplySagDb = 25,
  TxNoiseFloorDb = 26,
  OscillatorPhaseNoiseDb = 27,
  CwKeyRiseMs = 28,
};

inline constexpr int kTransmitterFieldCount = 28;
inline constexpr int kFirstKnobField = 14;  // fields 14..28 are the knobs

// What ValidateTransmitterConfig takes: fields 1..13 by name and the
// fifteen knobs (fields 14..28) in field order. No member has a default,
// so a call that leaves one out is flagged (-Wmissing-field-initializers,
// an error in the dev build); `{}` gives the zero value.
struct TransmitterFields {
  std::string name;      // 1
  GeoLocation location;  // 2
  AntennaSpec antenna;   // 3
  EmissionMode mode;     // 4
  float frequency_hz;    // 5
  float power_watts;     // 6
  SourceKind source;     // 7
  int64_t sample_rate;   // 8
  float gain;            // 9
  float bandwidth_hz;    // 10
  float low_cut_hz;      // 11
  float tone_hz;         // 12
  float fraction;        // 13
  KnobValues knobs;      // 14..28

  bool operator==(const TransmitterFields&) const = default;
};

// Built only by ValidateTransmitterConfig; the zero value (empty texts,
// zero numbers) is what a failed build would have left.
struct TransmitterConfig {
  std::string Name;                         // 1, trimmed display name
  GeoLocation Location;                     // 2, stored as passed
  AntennaSpec Antenna;                      // 3, stored as passed
  EmissionMode Mode;                        // 4
  float FrequencyHz = 0;                    // 5
  float PowerWatts = 0;                     // 6
  SourceKind Source;                        // 7
  int64_t SampleRate = 0;                   // 8
  float Gain = 0;                           // 9
  float BandwidthHz = 0;                    // 10
  float LowCutHz = 0;                       // 11
  float ToneHz = 0;                         // 12
  float Fraction = 0;                       // 13
  float FinalDriveDb = 0;                   // 14
  float PaHeadroomDb = 0;                   // 15
  float AudioCompressionDb = 0;             // 16
  float PaSoftness = 0;                     // 17
  float PaAmPmDeg = 0;                      // 18
  float CarrierLeakDb = 0;                  // 19
  float OppositeSidebandSuppressionDb = 0;  // 20
  float FrequencyOffsetHz = 0;              // 21
  float MainsHumDb = 0;                     // 22
  float MainsHumHz = 0;                     // 23
  float AmModulationIndex = 0;              // 24
  float PaSupplySagDb = 0;                  // 25
  float TxNoiseFloorDb = 0;                 // 26
  float OscillatorPhaseNoiseDb = 0;         // 27
  float CwKeyRiseMs = 0;                    // 28

  // Fields 14..28 in field order (index = field - 14).
  KnobValues KnobFigures() const;
  // Every field, as the builder takes them.
  TransmitterFields Fields() const;

  bool operator==(const TransmitterConfig&) const = default;
};

inline constexpr std::string_view kTxConfigModeInvalid = "tx_config.mode";
inline constexpr std::string_view kTxConfigSourceInvalid = "tx_config.source";
inline constexpr std::string_view kTxConfigFrequencyInvalid = "tx_config.frequency";
inline constexpr std::string_view kTxConfigPowerInvalid = "tx_config.power";
inline constexpr std::string_view kTxConfigSampleRateInvalid = "tx_config.sample_rate";
inline constexpr std::string_view kTxConfigGainInvalid = "tx_config.gain";
inline constexpr std::string_view kTxConfigBandwidthInvalid = "tx_config.bandwidth";
inline constexpr std::string_view kTxConfigLowCutInvalid = "tx_config.low_cut";
inline constexpr std::string_view kTxConfigToneInvalid = "tx_config.tone";
inline constexpr std::string_view kTxConfigFractionInvalid = "tx_config.fraction";
inline constexpr std::string_view kTxConfigKnobNotFinite = "tx_config.knob_not_finite";
inline constexpr std::string_view kTxConfigKnobRange = "tx_config.knob_range";
inline constexpr std::string_view kTxConfigLiveFieldInvalid = "tx_config.live_field";

// Tests the fields in field order, stopping at the first failure: the name
// (ValidateDisplayName, its error passed on unchanged), mode in the
// emission-mode table, source one of the five kinds, frequency finite and
// > 0, power finite and >= 0, sample rate > 0, gain finite and >= 0,
// bandwidth finite and > 0, low cut and tone finite and >= 0, fraction in
// [0, 1], then each knob finite and within its range (messages name the
// knob by its key). Location and antenna are stored untested: callers
// build them with their own builders. Nothing is rounded or defaulted.
Result<TransmitterConfig> ValidateTransmitterConfig(const TransmitterFields& fields);

// The member of float field `field` (5, 6 and 9 to 13), or nullptr for
// any other number (the knobs 14..28 are TransmitterFields::knobs).
float TransmitterFields::*FloatFieldMember(int field);

// The configuration with field number `field` set to `value` and built
// again: how a live edit the game server accepted is written back. Only
// the float fields a live edit can change are taken (5, 6, 9 to 11 and 13
// to 28); any other number fails (kTxConfigLiveFieldInvalid): 7, 8 and 12 are set
// by each run itself. A value the builder refuses fails with its error.
Result<TransmitterConfig> WithLiveField(const TransmitterConfig& config, int field, float value);

}  // namespace tarvo
