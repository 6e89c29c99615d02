// SessionTelemetry: the measured state of one transmit session, pushed by
// the game server. Nothing here computes, checks or interprets a field:
// every value (NaN and negative powers included) is carried as read.
//
//   Json event = {{"sessionId", id}, {"telemetry", telemetry}};
//   // telemetry["ForwardPowerWatts"], ["VSWR"], ... as the interface reads them
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace tarvo {

// Fields in wire order: two 64-bit integers, sixteen 32-bit floats, one
// flag. The interface shows the six named quantities (positions 3..8);
// the server defines the rest, which travel under generic names.
struct SessionTelemetry {
  int64_t CounterA = 0;           // 1
  int64_t CounterB = 0;           // 2
  float ForwardPowerWatts = 0;    // 3
  float ReflectedPowerWatts = 0;  // 4
  float VSWR = 0;                 // 5, shown as ":1"
  float AlcDb = 0;                // 6
  float FinalsTemperatureC = 0;   // 7
  float BufferSeconds = 0;        // 8, seconds of stream held in buffer
  float ValueA = 0;               // 9
  float ValueB = 0;               // 10
  float ValueC = 0;               // 11
  float ValueD = 0;               // 12
  float ValueE = 0;               // 13
  float ValueF = 0;               // 14
  float ValueG = 0;               // 15
  float ValueH = 0;               // 16
  float ValueI = 0;               // 17
  float ValueJ = 0;               // 18
  bool FlagA = false;             // 19

  // Equality compares bit patterns, so a record holding NaN equals its copy.
  bool operator==(const SessionTelemetry& other) const;
};

// One key per field, the field's name; floats in shortest form, NaN and
// infinities as null (JSON has no such numbers).
void to_json(Json& j, const SessionTelemetry& t);

// ListRow: the element of a downlink list that is read completely and then
// dropped; no component interprets it, so its fields have generic names.
struct ListRow {
  std::string TextA;
  std::string TextB;
  std::string TextC;
  float ValueA = 0;
  std::string TextD;
  float ValueB = 0;
  float ValueC = 0;
  float ValueD = 0;
  int64_t CountA = 0;  // 32 bits on the wire
  float ValueE = 0;
  std::string TextE;

  bool operator==(const ListRow&) const = default;
};

}  // namespace tarvo
