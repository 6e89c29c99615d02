// The JSON text the kit sends: call answers and event frames.
//
// The text is what DumpJson writes (invalid UTF-8 replaced, no line
// breaks), with one addition for the largest payloads the program sends,
// monitor blocks and coverage grids: a FloatList node (base/event_emitter.h,
// one compact node instead of a node per number) is written as a plain
// list, each float turned straight into its shortest text without a
// detour through a double, so a block of 1024 samples costs a few
// microseconds, not a few hundred.
//
//   Json block = {{"SampleRate", 48000}, {"IQ", FloatList(iq)}};
//   std::string text = WriteJson(block);   // {"IQ":[0.25,-1e-05,...],"SampleRate":48000}
//
// Text meant for a page must come from WriteJson: DumpJson and nlohmann's
// own dump() write a FloatList as a byte object. Non-finite floats, which
// JSON cannot hold, are written as null.
#pragma once

#include <string>

#include "base/event_emitter.h"
#include "base/json.h"

namespace tarvo::kit {

// Appends the value's text to `out`.
void AppendJson(std::string& out, const Json& j);

std::string WriteJson(const Json& j);

// The shortest decimal text that reads back to the same 32-bit float,
// written at `out` (room for 16 characters); returns the end. Finite
// values only.
char* WriteShortestFloat(char* out, float v);

}  // namespace tarvo::kit
