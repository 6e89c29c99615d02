// JSON values and their text for the whole program (nlohmann/json).
//
// Every writer goes through DumpJson (or AppendJson), which replaces
// invalid UTF-8 with U+FFFD instead of throwing, so a stored name holding
// a stray byte can never break an event or a call answer. nlohmann's own
// dump() is not used for text that leaves the program.
//
// The largest payloads, monitor blocks and coverage grids, are lists of
// 32-bit floats. FloatList holds such a list as one compact node (a binary
// value of a subtype of its own) instead of a JSON number per value, and
// DumpJson writes it as a plain list, each float turned straight into its
// shortest text, so a block of 1024 samples costs a few microseconds:
//
//   Json block = {{"SampleRate", 48000}, {"IQ", FloatList(iq)}};
//   std::string text = DumpJson(block);   // {"IQ":[0.25,-1e-05,...],"SampleRate":48000}
//
// Non-finite floats, which JSON cannot hold, are written as null. Typed
// records go to and from JSON through base/record_codec.h.
//
// Text from outside the program is read with ParseJson, which refuses a
// document nested deeper than kMaxJsonNesting before building any of it:
//
//   auto body = ParseJson(request_text);   // json.syntax or json.nesting, naming the byte
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

using Json = nlohmann::json;

inline constexpr std::string_view kErrJsonSyntax = "json.syntax";
inline constexpr std::string_view kErrJsonNesting = "json.nesting";

// Real documents nest a handful of lists and objects. Every walk over a
// value (copying, writing, decoding) goes one call deeper per level on
// the stack of the thread that reads it, and a thread's stack ends at
// some ten thousand levels.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Exactly one JSON value, white space around it allowed, nested at most
// kMaxJsonNesting levels. Errors name the byte where reading stopped,
// never the text.
Result<Json> ParseJson(std::string_view text);

// The value's text: compact, no line breaks, invalid UTF-8 replaced,
// FloatList nodes written as plain lists.
std::string DumpJson(const Json& j);

// The same text appended to `out`.
void AppendJson(std::string& out, const Json& j);

// The binary subtype that marks a FloatList node.
inline constexpr std::uint8_t kFloatListSubtype = 0xF4;

// A compact node holding the floats' bytes.
Json FloatList(std::span<const float> values);

bool IsFloatList(const Json& j);

// The floats of a FloatList node; nullopt for any other value.
std::optional<std::vector<float>> FloatListValues(const Json& j);

// The shortest decimal text that reads back to the same 32-bit float,
// written at `out` (room for 16 characters); returns the end. Finite
// values only.
char* WriteShortestFloat(char* out, float v);

}  // namespace tarvo
