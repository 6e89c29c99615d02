// Transmit request to transmitter configuration.
#include "services/session/tx_config.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "engine/modulator.h"
#include "engine/rf_params.h"
#include "nec/deck_parser.h"
#include "reference/emission_mode.h"
#include "reference/geo_location.h"
#include "reference/source_kind.h"

namespace tarvo {

LuaModulationRef luaModulationName(std::string_view modulation) {
  if (!modulation.starts_with(kLuaModulationPrefix)) return {};
  std::string_view name = TrimSpace(modulation.substr(kLuaModulationPrefix.size()));
  if (name.empty()) return {};
  return {std::string(name), true};
}

KnobValues MapTxRequestKnobs(const std::map<std::string, float>& knobs) {
  KnobValues values = DefaultKnobValues();
  for (const KnobInfo& k : Knobs()) {
    if (auto it = knobs.find(std::string(k.key)); it != knobs.end()) values[k.index] = it->second;
  }
  return values;
}

namespace {

struct KindAlias {
  std::string_view key;
  const AntennaType& kind;
};

// Lower-case keys: each kind's own name, and one short name for most.
const std::array<KindAlias, 16>& AntennaKindTable() {
  static const std::array<KindAlias, 16> table{{
      {"dipole", AntennaType::DIPOLE},
      {"inverted_v", AntennaType::INVERTED_V},
      {"vertical", AntennaType::VERTICAL},
      {"yagi_3el", AntennaType::YAGI_3EL},
      {"yagi_5el", AntennaType::YAGI_5EL},
      {"loop", AntennaType::LOOP},
      {"longwire", AntennaType::LONGWIRE},
      {"beverage", AntennaType::BEVERAGE},
      {"efhw_32m_49_1", AntennaType::EFHW_32M_49_1},
      {"efhw", AntennaType::EFHW_32M_49_1},
      {"inverted-v", AntennaType::INVERTED_V},
      {"monopole", AntennaType::VERTICAL},
      {"yagi3", AntennaType::YAGI_3EL},
      {"yagi5", AntennaType::YAGI_5EL},
      {"long-wire", AntennaType::LONGWIRE},
      {"wave", AntennaType::BEVERAGE},
  }};
  return table;
}

const AntennaType* FindAntennaKind(std::string_view key) {
  for (const KindAlias& a : AntennaKindTable()) {
    if (a.key == key) return &a.kind;
  }
  return nullptr;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// `value` as a whole number of samples per second, or none when it has
// none above 0 (or is not finite).
std::optional<int64_t> WholeRate(double value) {
  double whole = std::trunc(value);
  if (!(whole >= 1) || whole > 4e18) return std::nullopt;
  return static_cast<int64_t>(whole);
}

KnobValues RequestKnobs(const TxRequest& request) {
  return request.knobs.empty() ? DefaultKnobValues() : MapTxRequestKnobs(request.knobs);
}

// A request's number, or the default when it is 0 or less (NaN is kept,
// for the configuration's own checks to refuse).
float OrDefault(float value, float fallback) { return !(value <= 0) ? value : fallback; }

// Where both builders end: the request's own figures around the mode,
// source, rate and bandwidth that each worked out, and the request's label
// or one made of `what` and the callsign, and the Lua modulation, if any.
Result<TxSetup> BuildSetup(const TxRequest& request, const GeoLocation& location, const AntennaSpec& antenna,
                           EmissionMode mode, SourceKind source, int64_t rate, float bandwidth, std::string_view what,
                           LuaModulationRef lua) {
  auto config = NormalizeRfParams({.name = request.callsign,
                                   .location = location,
                                   .antenna = antenna,
                                   .mode = mode,
                                   .frequency_hz = request.frequencyHz,
                                   .power_watts = OrDefault(request.powerWatts, kDefaultPowerWatts),
                                   .source = source,
                                   .sample_rate = rate,
                                   .gain = OrDefault(request.gain, kDefaultGain),
                                   .bandwidth_hz = bandwidth,
                                   .low_cut_hz = OrDefault(request.lowCutHz, mode.TypicalAudioLowCutHz()),
                                   .tone_hz = request.toneHz,
                                   .fraction = kTxFraction,
                                   .knobs = RequestKnobs(request)});
  if (!config) return Fail(config.error());
  std::string label = request.label.empty() ? std::string(what) + " " + request.callsign : request.label;
  return TxSetup{std::move(label), std::move(*config), std::move(lua)};
}

}  // namespace

Result<AntennaSpec> buildAntennaSpec(const TxRequest& request) {
  std::string_view deck = TrimSpace(request.necDeck);
  std::string kind_text = LowerSimple(TrimSpace(request.antennaType));
  if (kind_text.empty() && deck.empty()) {
    return ValidateAntennaSpec(AntennaType::EFHW_32M_49_1, 10, 0, 0.6f, 32.5f, "");
  }
  if (kind_text.empty()) kind_text = "dipole";
  const AntennaType* kind = FindAntennaKind(kind_text);
  if (kind == nullptr) return Fail(kTxAntennaTypeInvalid, "unknown antenna type " + Quoted(request.antennaType));
  auto spec = ValidateAntennaSpec(*kind, OrDefault(request.antennaHeight, 10), request.antennaAzimuth,
                                  OrDefault(request.feedlineLoss, 1), request.antennaLength, std::string(deck));
  if (!spec || deck.empty()) return spec;
  if (deck.size() > nec::kMaxNecDeckBytes) {
    return Fail(nec::kNecInvalid, "antenna deck: larger than " + std::to_string(nec::kMaxNecDeckBytes) + " bytes");
  }
  if (auto parsed = nec::ParseNecDeck(deck, "deck"); !parsed) {
    return Fail(parsed.error().Wrap("antenna deck"));
  }
  return spec;
}

Result<TxSetup> buildTransmitterConfig(const TxRequest& request, const SessionExtensionPort* extensions) {
  if (auto lua = luaModulationName(request.modulation); lua.isLua) {
    return buildLuaTransmitterConfig(lua.name, request, extensions);
  }
  auto [requested_mode, known_mode] = ParseEmissionMode(request.modulation);
  if (!known_mode) return Fail(kTxUnknownModulation, "unknown modulation " + Quoted(request.modulation));
  auto [source, known_source] = ParseSourceKind(request.sourceType);
  if (!known_source) return Fail(kTxUnknownSource, "unknown source type " + Quoted(request.sourceType));
  const EmissionMode mode = source == SourceKind::GNU_RADIO_IQ ? EmissionMode::IQ : requested_mode;

  auto location = ValidateGeoLocation(request.lat, request.lon, 0);
  if (!location) return Fail(location.error());
  auto antenna = buildAntennaSpec(request);
  if (!antenna) return Fail(antenna.error());

  const float bandwidth =
      request.autoBandwidth || request.bandwidthHz <= 0 ? mode.TypicalBandwidthHz() : request.bandwidthHz;
  int64_t rate = kDefaultSampleRate;
  if (source == SourceKind::PIPEWIRE || source == SourceKind::MICROPHONE) {
    if (request.sampleRate > 0) rate = request.sampleRate;
  } else if (source == SourceKind::GNU_RADIO_IQ) {
    auto whole = WholeRate(bandwidth);
    if (!whole) return Fail(kTxIqRateInvalid, "the IQ bandwidth gives no sample rate of 1 or more");
    rate = *whole;
  }

  return BuildSetup(request, *location, *antenna, mode, source, rate, bandwidth, request.sourceType, {});
}

Result<TxSetup> buildLuaTransmitterConfig(std::string_view name, const TxRequest& request,
                                          const SessionExtensionPort* extensions) {
  if (extensions == nullptr) return Fail(kTxNoExtensions, "Lua modulations need the extension service");
  auto binding = extensions->FindModulation(name);
  if (!binding) return Fail(kTxLuaNotFound, "no loaded Lua modulation " + Quoted(name));
  const ModulationView& def = binding->definition;

  EmissionMode mode = EmissionMode::IQ;
  if (def.outputType == kAudioOutputType) {
    auto [rf, known] = ParseEmissionMode(def.rfModulation);
    if (!known) {
      return Fail(kTxLuaRfModulationInvalid, "Lua modulation " + Quoted(name) + " carries its audio on " +
                                                 Quoted(def.rfModulation) + ", which is no built-in mode");
    }
    mode = rf;
  }
  auto [source, known_source] = ParseSourceKind(request.sourceType);
  if (!known_source || source == SourceKind::GNU_RADIO_IQ) {
    return Fail(kTxLuaSourceInvalid,
                "Lua modulation " + Quoted(name) + " cannot take source type " + Quoted(request.sourceType));
  }
  bool audio_input = false;
  for (const ModulationInputView& in : def.inputs) audio_input = audio_input || in.type == "AUDIO";
  if (audio_input && source == SourceKind::AUDIO_STREAM && request.fileUrl.empty()) {
    return Fail(kTxLuaAudioFileInvalid, "the modulation's audio input needs an audio file");
  }

  auto location = ValidateGeoLocation(request.lat, request.lon, 0);
  if (!location) return Fail(location.error());
  auto antenna = buildAntennaSpec(request);
  if (!antenna) return Fail(antenna.error());

  int64_t rate = def.sampleRate;
  if (rate <= 0) {
    if (def.outputType == kAudioOutputType) {
      rate = kDefaultSampleRate;
    } else {
      rate = WholeRate(def.bandwidthHz).value_or(0);
    }
  }
  if (rate <= 0) return Fail(kTxLuaRateInvalid, "Lua modulation " + Quoted(name) + " has no sample rate of 1 or more");

  return BuildSetup(request, *location, *antenna, mode, source, rate, static_cast<float>(def.bandwidthHz), def.name,
                    {std::string(name), true});
}

}  // namespace tarvo
