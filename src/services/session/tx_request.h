// TxRequest: the transmit request the interface passes to Start, as the
// record codec decodes it from the page's JSON (exact keys; other keys are
// ignored; an absent or null key leaves its field at zero).
//
//   auto req = DecodeJson<TxRequest>(args[0]);
//   auto [name, is_lua] = luaModulationName(req->modulation);  // "lua: fsk " -> "fsk"
//
// A number of 0 or less in a request means "use the default" wherever the
// transmitter configuration has one (tx_config.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/record_codec.h"

namespace tarvo {

struct TxRequest {
  std::string label;
  std::string callsign;
  double lat = 0;
  double lon = 0;
  float frequencyHz = 0;
  float powerWatts = 0;
  std::string modulation;  // a built-in mode, or "lua:" and a Lua modulation's name
  float bandwidthHz = 0;
  bool autoBandwidth = false;
  float lowCutHz = 0;
  float gain = 0;
  std::string sourceType;
  std::string fileUrl;
  bool repeat = false;
  std::string micLabel;
  int64_t micRate = 0;
  float toneHz = 0;
  int64_t iqPort = 0;
  int64_t sampleRate = 0;
  std::string antennaType;
  float antennaHeight = 0;
  float antennaLength = 0;
  float antennaAzimuth = 0;
  float feedlineLoss = 0;
  std::string necDeck;
  std::map<std::string, float> knobs;

  static auto JsonFields() {
    return std::tuple{std::pair{"label", &TxRequest::label},
                      std::pair{"callsign", &TxRequest::callsign},
                      std::pair{"lat", &TxRequest::lat},
                      std::pair{"lon", &TxRequest::lon},
                      std::pair{"frequencyHz", &TxRequest::frequencyHz},
                      std::pair{"powerWatts", &TxRequest::powerWatts},
                      std::pair{"modulation", &TxRequest::modulation},
                      std::pair{"bandwidthHz", &TxRequest::bandwidthHz},
                      std::pair{"autoBandwidth", &TxRequest::autoBandwidth},
                      std::pair{"lowCutHz", &TxRequest::lowCutHz},
                      std::pair{"gain", &TxRequest::gain},
                      std::pair{"sourceType", &TxRequest::sourceType},
                      std::pair{"fileUrl", &TxRequest::fileUrl},
                      std::pair{"repeat", &TxRequest::repeat},
                      std::pair{"micLabel", &TxRequest::micLabel},
                      std::pair{"micRate", &TxRequest::micRate},
                      std::pair{"toneHz", &TxRequest::toneHz},
                      std::pair{"iqPort", &TxRequest::iqPort},
                      std::pair{"sampleRate", &TxRequest::sampleRate},
                      std::pair{"antennaType", &TxRequest::antennaType},
                      std::pair{"antennaHeight", &TxRequest::antennaHeight},
                      std::pair{"antennaLength", &TxRequest::antennaLength},
                      std::pair{"antennaAzimuth", &TxRequest::antennaAzimuth},
                      std::pair{"feedlineLoss", &TxRequest::feedlineLoss},
                      std::pair{"necDeck", &TxRequest::necDeck},
                      std::pair{"knobs", &TxRequest::knobs}};
  }

  // Keys byte for byte; keys that name no field are ignored.
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;

  bool operator==(const TxRequest&) const = default;
};

// The prefix that marks a Lua modulation in TxRequest::modulation.
inline constexpr std::string_view kLuaModulationPrefix = "lua:";

struct LuaModulationRef {
  std::string name;
  bool isLua = false;
};

// A Lua modulation when the text starts with exactly "lua:" and the rest,
// trimmed of white space, is not empty; the name is that trimmed rest.
// Otherwise an empty name and false.
LuaModulationRef luaModulationName(std::string_view modulation);

}  // namespace tarvo
