// Conversion of ScriptValue to and from Lua values.
#include "extensions/runtime/script_value.h"

#include <cmath>

#include "extensions/host/control_spec.h"
#include "extensions/host/script_error.h"
#include "extensions/runtime/media_input.h"

namespace tarvo {

// Carries values between the ScriptValue variant and the Lua stack, where every numeric type is
// pushed as a double. DefaultValue picks a control's first value: a number wins over a flag, and
// text is the fallback even when empty. Pushing raises a script error for a value without a Lua
// form, while ToScriptValue hands its error back beside the value and leaves the decision to the
// caller.
ScriptValue DefaultValue(const ControlSpec& spec) {
  const ControlDefault& d = spec.defaultValue;
  if (d.hasNumber) return d.number;
  if (d.hasFlag) return d.flag;
  return d.text;
}

// A boolean gives no number, so PushScriptValue still pushes it as a boolean. Integers beyond 2^53
// may be rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> AsNumber(const ScriptValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* f = std::get_if<float>(&value)) return static_cast<double>(*f);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* n = std::get_if<int>(&value)) return static_cast<double>(*n);
  return std::nullopt;
}

std::string_view ScriptValueKind(const ScriptValue& value) {
  struct Visitor {
    std::string_view operator()(std::monostate) const { return "no value"; }
    std::string_view operator()(bool) const { return "boolean"; }
    std::string_view operator()(double) const { return "number"; }
    std::string_view operator()(float) const { return "number"; }
    std::string_view operator()(std::int64_t) const { return "number"; }
    std::string_view operator()(int) const { return "number"; }
    std::string_view operator()(const std::string&) const { return "text"; }
    std::string_view operator()(const SharedImage&) const { return "image"; }
    std::string_view operator()(const SharedFile&) const { return "file"; }
    std::string_view operator()(const Json& j) const {
      return j.is_array() ? "list" : j.is_object() ? "map" : "structured value";
    }
  };
  return std::visit(Visitor{}, value);
}

void PushScriptValue(lua_State* L, const ScriptValue& value) {
  if (auto number = AsNumber(value)) {
    lua_pushnumber(L, *number);
    return;
  }
  if (std::holds_alternative<std::monostate>(value)) {
    lua_pushnil(L);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    lua_pushboolean(L, *b ? 1 : 0);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    lua_pushlstring(L, s->data(), s->size());
  } else if (const auto* image = std::get_if<SharedImage>(&value); image != nullptr && *image) {
    PushImage(L, *image);
  } else if (const auto* file = std::get_if<SharedFile>(&value); file != nullptr && *file) {
    PushFile(L, *file);
  } else {
    // Reached by structured Json values, and by an image or file whose pointer is null.
    RaiseScriptError(L, std::string("a ") + std::string(ScriptValueKind(value)) + " has no script form");
  }
}

void PushValueMap(lua_State* L, const ScriptValueMap& map) {
  lua_newtable(L);
  for (const auto& [key, value] : map) {
    lua_pushlstring(L, key.data(), key.size());
    PushScriptValue(L, value);
    // Takes the key and value off, leaving the table on top. A nil value creates no entry, so a
    // script walking the table does not meet that key.
    lua_rawset(L, -3);
  }
}

ConvertedValue ToScriptValue(lua_State* L, int index) {
  // Branching on the exact type keeps the string "1" as text. It also means lua_tolstring sees
  // real strings only; it would turn a number on the stack into a string in place.
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return {};
    case LUA_TBOOLEAN:
      return {lua_toboolean(L, index) != 0, std::nullopt};
    case LUA_TNUMBER:
      return {static_cast<double>(lua_tonumber(L, index)), std::nullopt};
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* text = lua_tolstring(L, index, &len);
      return {std::string(text, len), std::nullopt};
    }
    default:
      return {std::monostate{},
              Error(kScriptValueUnusable, "value cannot be used: only nil, booleans, numbers and strings can")};
  }
}

}  // namespace tarvo
