// Errors of script calls.
#include "extensions/host/script_error.h"

#include <cstdlib>

#include <fmt/format.h>

namespace tarvo {

// Turns failed script calls into text and project errors. Lua carries only the error's text here,
// so the prefix written by EngineError is the mark Unwrap later looks for.
std::string EngineError::Error() const { return fmt::format("{}{}", kEngineErrorPrefix, text); }

std::string ScriptError::Error() const { return fmt::format("{}: {}", phase, message); }

const ::tarvo::Error& EngineFailedError() {
  static const ::tarvo::Error error(kEngineFailed, "the engine's library function failed");
  return error;
}

std::optional<::tarvo::Error> ScriptError::Unwrap() const {
  // Searched anywhere, not just at the start, because RaiseScriptError puts the call position in
  // front of the prefix.
  if (message.find(kEngineErrorPrefix) == std::string::npos) return std::nullopt;
  return EngineFailedError();
}

::tarvo::Error ScriptError::AsError() const { return ::tarvo::Error(code, Error()); }

std::string ErrorValueText(lua_State* state, int index) {
  // Other types must not reach lua_tolstring, which returns null for them; a number is converted
  // to a string in its stack slot.
  if (lua_type(state, index) == LUA_TSTRING || lua_type(state, index) == LUA_TNUMBER) {
    std::size_t len = 0;
    const char* text = lua_tolstring(state, index, &len);
    return std::string(text, len);
  }
  return fmt::format("(error object is a {} value)", luaL_typename(state, index));
}

void RaiseScriptError(lua_State* state, std::string_view text) {
  // Pushes an empty string when no position is known, so the concat below still has two values.
  luaL_where(state, 1);
  lua_pushlstring(state, text.data(), text.size());
  lua_concat(state, 2);
  lua_error(state);
  std::abort();  // lua_error does not return
}

}  // namespace tarvo
