// The JSON text the kit sends: call answers and event frames.
//
// The text is what DumpJson writes (invalid UTF-8 replaced, no line
// breaks), with one addition for the largest payloads the program sends,
// monitor blocks and coverage grids: a list of 32-bit floats can be held
// in a Json value as one compact node (FloatList) instead of a node per
// number. Writing it turns each float straight into its shortest text,
// without a detour through a double, so a block of 1024 samples costs a
// few microseconds, not a few hundred.
//
//   Json block = {{"SampleRate", 48000}, {"IQ", FloatList(iq)}};
//   std::string text = WriteJson(block);   // {"IQ":[0.25,-1e-05,...],"SampleRate":48000}
//
// A FloatList node is a binary node of nlohmann/json with a subtype of
// its own; only WriteJson (and DecodeJson, which reads it back as a list)
// knows it. DumpJson and nlohmann's own dump() write it as a byte object,
// so text meant for a page must come from WriteJson. Non-finite floats,
// which JSON cannot hold, are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"

namespace tarvo::kit {

// The binary subtype that marks a FloatList node.
inline constexpr std::uint8_t kFloatListSubtype = 0xF4;

// A compact node holding the floats' bytes.
Json FloatList(std::span<const float> values);

bool IsFloatList(const Json& j);

// The floats of a FloatList node; nullopt for any other value.
std::optional<std::vector<float>> FloatListValues(const Json& j);

// Appends the value's text to `out`.
void AppendJson(std::string& out, const Json& j);

std::string WriteJson(const Json& j);

// The shortest decimal text that reads back to the same 32-bit float,
// written at `out` (room for 16 characters); returns the end. Finite
// values only.
char* WriteShortestFloat(char* out, float v);

}  // namespace tarvo::kit
