// The reference lists, built fresh on every call.
#include "services/account/reference_data_service.h"

#include <array>
#include <string_view>

#include "reference/antenna.h"
#include "reference/emission_mode.h"
#include "reference/rig_profile.h"
#include "reference/source_kind.h"
#include "services/account/service_tables.h"

namespace tarvo {

namespace {

// Turns constant tables and the reference library's records into the plain lists that the
// interface reads. Modulations, presets and antennas are copied field by field from reference
// objects, while source kinds, sample rates and ground types are written out here. The only
// outside input is the optional Lua source, whose rows follow the built-in modulations. No method
// changes the service, and each returned list belongs to the caller.
struct SourceText {
  std::string_view name;
  std::string_view label;
  std::string_view hint;
};

constexpr std::array<SourceText, 5> kSourceTexts{{
    {"AUDIO_STREAM", "Audio File", "An audio file or an http/https MP3 stream, played at its own rate."},
    {"MICROPHONE", "Input device", "A capture device of this computer at the chosen rate."},
    {"WHITE_NOISE", "White Noise", "A broadband carrier the game server generates itself."},
    {"PIPEWIRE", "PipeWire", "What this computer plays, captured from the system audio (Linux)."},
    {"GNU_RADIO_IQ", "GNU Radio IQ", "IQ samples sent to a local TCP port, relayed at the sample rate."},
}};

// Sets the order in which AntennaTypes lists the kinds. The size is written by hand: with fewer
// names than 9 the rest would be empty views and show up as nameless antennas, so change both
// together.
constexpr std::array<std::string_view, 9> kAntennaOrder{"DIPOLE", "INVERTED_V", "VERTICAL", "YAGI_3EL",     "YAGI_5EL",
                                                        "LOOP",   "LONGWIRE",   "BEVERAGE", "EFHW_32M_49_1"};

}  // namespace

std::vector<ModulationInfo> ReferenceDataService::Modulations() const {
  std::vector<ModulationInfo> out;
  // Only a capacity hint; the list grows past it when there are more modes or Lua rows.
  out.reserve(10);
  for (const EmissionMode& mode : AllEmissionModes()) {
    out.push_back(ModulationInfo{.name = mode.Text(),
                                 .commonName = std::string(mode.CommonName()),
                                 .typicalBw = mode.TypicalBandwidthHz(),
                                 .minimumBw = mode.MinimumBandwidthHz(),
                                 .digital = mode.IsDigital(),
                                 .audioLowCut = mode.TypicalAudioLowCutHz(),
                                 .audioHighCut = mode.TypicalAudioHighCutHz()});
  }
  // Without a Lua source the built-in modes are the whole answer.
  if (!lua_) return out;
  // The rows arrive by value and live until the loop ends, so their strings can be moved out
  // without touching the source's own data.
  for (LuaModulationRow& row : lua_->LuaModulationRows()) {
    // The explicit cast is needed because braces do not allow narrowing a double to float. A row
    // has one bandwidth, which serves as both typical and minimum: 2700 gives 2700 for each.
    float bw = static_cast<float>(row.bandwidthHz);
    out.push_back(ModulationInfo{.name = std::move(row.name),
                                 .commonName = std::move(row.displayName),
                                 .typicalBw = bw,
                                 .minimumBw = bw,
                                 .digital = false,
                                 .audioLowCut = 0,
                                 .audioHighCut = 0});
  }
  return out;
}

std::vector<RadioPreset> ReferenceDataService::Presets() const {
  std::vector<RadioPreset> out;
  for (const RigProfile& p : BuiltInRigProfiles()) {
    // Designated initializers must follow the declaration order of RadioPreset, so a new field
    // goes in the same place in both.
    out.push_back(RadioPreset{.name = std::string(p.Name()),
                              .displayName = std::string(p.DisplayName()),
                              .defaultPowerWatts = p.DefaultPowerWatts(),
                              .finalDriveDb = p.FinalDriveDb(),
                              .paHeadroomDb = p.PaHeadroomDb(),
                              .audioCompressionDb = p.AudioCompressionDb(),
                              .paSoftness = p.PaSoftness(),
                              .paAmPmDeg = p.PaAmPmDeg(),
                              .carrierLeakDb = p.CarrierLeakDb(),
                              .oppSidebandDb = p.OppositeSidebandSuppressionDb(),
                              .frequencyOffsetHz = p.FrequencyOffsetHz(),
                              .mainsHumDb = p.MainsHumDb(),
                              .mainsHumHz = p.MainsHumHz(),
                              .amModulationIndex = p.AmModulationIndex(),
                              .paSupplySagDb = p.PaSupplySagDb(),
                              .txNoiseFloorDb = p.TxNoiseFloorDb(),
                              .oscillatorPhaseNoiseDb = p.OscillatorPhaseNoiseDb(),
                              .cwKeyRiseMs = p.CwKeyRiseMs()});
  }
  return out;
}

std::vector<AntennaInfo> ReferenceDataService::AntennaTypes() const {
  std::vector<AntennaInfo> out;
  for (std::string_view name : kAntennaOrder) {
    AntennaInfo info;
    info.name = std::string(name);
    // A kind without display data is still listed, with empty texts and zero default lengths; its
    // gain and directionality come from AntennaType and are filled in either way.
    if (const AntennaDisplayInfo* d = FindAntennaDisplay(name)) {
      info.displayName = d->displayName;
      info.lengthLabel = d->lengthLabel;
      info.defaultLen = d->defaultLength;
      info.defaultFeed = d->defaultFeed;
    }
    AntennaType type(name);
    info.gainDbi = type.TypicalGainDbi();
    info.directional = type.IsDirectional();
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<SourceTypeEntry> ReferenceDataService::SourceTypes() const {
  std::vector<SourceTypeEntry> out;
  for (const SourceText& s : kSourceTexts) {
    // The entry is a map, so its keys iterate as hint, label, name whatever order they are written
    // in here.
    out.push_back({{"name", std::string(s.name)}, {"label", std::string(s.label)}, {"hint", std::string(s.hint)}});
  }
  return out;
}

std::vector<int64_t> ReferenceDataService::SampleRates() const {
  // Not ascending: first the 48000 family, doubling up to 384000, then the 44100 family, doubling
  // up to 176400. Code that needs the lowest or highest rate must search for it.
  return {48000, 96000, 192000, 384000, 44100, 88200, 176400};
}

std::vector<std::string> ReferenceDataService::GroundTypes() const {
  return {"AVERAGE", "POOR", "PERFECT", "FRESH_WATER", "GOOD", "SEA_WATER", "URBAN"};
}

std::string ReferenceDataService::Version() const { return std::string(kProgramVersion); }

}  // namespace tarvo
