// From a transmit request to what a session announces: the session's label
// and its checked TransmitterConfig, for a built-in mode or a Lua
// modulation, with the request's defaults filled in (power 100 W, gain
// 0.9, the mode's typical bandwidth and low cut, 48000 samples per second,
// antenna height 10 m and feed-line loss 1 dB for a number of 0 or less).
//
//   auto setup = buildTransmitterConfig(request, extensions);   // extensions may be null
//   if (!setup) return Fail(setup.error());
//   setup->label;                  // "MICROPHONE N0CALL" when the request has none
//   setup->config.BandwidthHz;     // 2700 for USB with autoBandwidth
//   setup->lua.isLua;              // true for "lua:fsk", with lua.name "fsk"
//
// Nothing is stored or sent; the first failing check is the one error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "reference/antenna.h"
#include "reference/knobs.h"
#include "reference/transmitter_config.h"
#include "services/session/session_ports.h"
#include "services/session/tx_request.h"

namespace tarvo {

inline constexpr std::string_view kTxUnknownModulation = "tx_request.modulation";
inline constexpr std::string_view kTxUnknownSource = "tx_request.source";
inline constexpr std::string_view kTxIqRateInvalid = "tx_request.iq_rate";
inline constexpr std::string_view kTxNoExtensions = "tx_request.no_extensions";
inline constexpr std::string_view kTxLuaNotFound = "tx_request.lua_not_found";
inline constexpr std::string_view kTxLuaRfModulationInvalid = "tx_request.lua_rf_modulation";
inline constexpr std::string_view kTxLuaSourceInvalid = "tx_request.lua_source";
inline constexpr std::string_view kTxLuaAudioFileInvalid = "tx_request.lua_audio_file";
inline constexpr std::string_view kTxLuaRateInvalid = "tx_request.lua_rate";
inline constexpr std::string_view kTxAntennaTypeInvalid = "tx_request.antenna_type";

// The defaults a request's 0-or-less numbers stand for.
inline constexpr float kDefaultPowerWatts = 100;
inline constexpr float kDefaultGain = 0.9f;
inline constexpr int64_t kDefaultSampleRate = 48000;
inline constexpr float kTxFraction = 0.5f;  // configuration field 13, always

// What a request turned out to be is decided here, once: config.Source is
// its source kind, and lua says whether it runs a Lua modulation (and
// which), so nothing later reads the request's texts again.
struct TxSetup {
  std::string label;
  TransmitterConfig config;
  LuaModulationRef lua;
};

// A Lua modulation ("lua:name") goes to buildLuaTransmitterConfig; else,
// in order: the mode must be in the table, the source one of the five
// kinds; IQ is the mode of a GNU_RADIO_IQ source; location; antenna;
// bandwidth, low cut, power, gain; sample rate by source (an IQ source's
// is its bandwidth as a whole number, and a bandwidth below 1 Hz gives
// none); knobs; NormalizeRfParams. The rate is not weighed against the
// bandwidth: an IQ rate below its bandwidth (after the mode's floor)
// passes. The label is the request's, or "<sourceType> <callsign>".
Result<TxSetup> buildTransmitterConfig(const TxRequest& request, const SessionExtensionPort* extensions);

// The Lua path: needs the extension service and the loaded modulation;
// its mode is the declaration's rfModulation for AUDIO output, else IQ;
// any source but GNU_RADIO_IQ; the declaration gives bandwidth and rate.
// The label is the request's, or "<modulation name> <callsign>".
Result<TxSetup> buildLuaTransmitterConfig(std::string_view name, const TxRequest& request,
                                          const SessionExtensionPort* extensions);

// The antenna of a request: EFHW_32M_49_1 at 10 m with 0.6 dB and 32.5 m
// when it names neither kind nor deck; a deck without a kind is a DIPOLE.
// Kind names are matched trimmed and in any case, with the aliases
// "efhw", "inverted-v", "monopole", "yagi3", "yagi5", "long-wire" and
// "wave". A deck (trimmed, at most nec::kMaxNecDeckBytes) must parse; it
// is kept as text.
Result<AntennaSpec> buildAntennaSpec(const TxRequest& request);

// The fifteen knobs in field order: each the object's value under its
// exact key, or its default. Values are not range-checked here.
KnobValues MapTxRequestKnobs(const std::map<std::string, float>& knobs);

}  // namespace tarvo
