// ScriptValue: the value that crosses between host code and scripts (live
// control values, resolved inputs, action settings), and its conversion
// to and from a Lua state.
//
//   ScriptValue v = 0.5;                       // a number
//   PushScriptValue(L, v);                     // Lua 0.5
//   auto [value, error] = ToScriptValue(L, 2); // back from argument 2
//
// Conversion never coerces: a numeric string stays text, 3 stays a
// number. A structured value (a JSON list or map, as the web interface
// sends one) can be held and passed along but has no Lua form: pushing
// it raises a script error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

struct ImageInput;
struct FileInput;
struct ControlSpec;

using SharedImage = std::shared_ptr<const ImageInput>;
using SharedFile = std::shared_ptr<const FileInput>;

// none, boolean, the number widths host code may hold, text (bytes, not
// necessarily UTF-8), image, file, structured.
using ScriptValue =
    std::variant<std::monostate, bool, double, float, std::int64_t, int, std::string, SharedImage, SharedFile, Json>;

// Identifier (byte for byte) to value.
using ScriptValueMap = std::map<std::string, ScriptValue, std::less<>>;

// Code of the error ToScriptValue returns.
inline constexpr std::string_view kScriptValueUnusable = "script.value";

// The control's declared default as its store's first value: the number
// when the default has one (0 included), else the flag when it has one,
// else the text (empty included).
ScriptValue DefaultValue(const ControlSpec& spec);

// The value as a 64-bit float when it is one of the number kinds.
std::optional<double> AsNumber(const ScriptValue& value);

// A short description of the value's kind for messages ("number",
// "structured value", ...).
std::string_view ScriptValueKind(const ScriptValue& value);

// Pushes the Lua form of `value`; a structured value raises a script
// error at the calling script's position that names its kind.
void PushScriptValue(lua_State* state, const ScriptValue& value);

// Pushes a new table with one field per entry; a value without a Lua form
// raises as PushScriptValue does.
void PushValueMap(lua_State* state, const ScriptValueMap& map);

// The host form of the Lua value at `index`: none for nil or an index
// above the top; a table, function, userdata or thread gives none and an
// error (kScriptValueUnusable). Raises nothing.
struct ConvertedValue {
  ScriptValue value;
  std::optional<Error> error;
};
ConvertedValue ToScriptValue(lua_State* state, int index);

}  // namespace tarvo
