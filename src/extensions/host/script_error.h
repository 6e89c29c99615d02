// Errors of script calls: ScriptError for a failed call into Lua code,
// EngineError for the failures of the engine's own library functions
// (the pattern functions), and the codes callers branch on.
//
//   if (auto r = CallWithBudget(L, budget, "process", 500000, 1, 0); !r) {
//     lua_pop(L, 1);
//     return Fail(r.error().AsError().Wrap("modulation \"fm\""));
//   }
//   // r.error().code is kBudgetExhausted when the script ran too long
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"

namespace tarvo {

// Codes of ScriptError::AsError.
inline constexpr std::string_view kScriptFailed = "script.error";        // raised by the script
inline constexpr std::string_view kBudgetExhausted = "script.budget";    // instruction budget spent
inline constexpr std::string_view kScriptOutOfMemory = "script.memory";  // the state's memory cap
inline constexpr std::string_view kScriptSyntax = "script.syntax";       // the chunk does not compile
// The message of every compile failure but CheckLuaSyntax's (the
// compiler's detail about a package's file is not passed on).
inline constexpr std::string_view kSyntaxErrorText = "syntax error";
// Code of the value ScriptError::Unwrap returns.
inline constexpr std::string_view kEngineFailed = "script.engine";

// The prefix EngineError::Error puts before its text; a script error whose
// message holds it came from one of the engine's library functions.
inline constexpr std::string_view kEngineErrorPrefix = "engine: ";

// The error kind of the engine's own library functions. Raised inside a
// script, it ends the call like any script error.
struct EngineError {
  std::string text;

  std::string Error() const;  // kEngineErrorPrefix + text
};

struct ScriptError {
  std::string code;     // one of the codes above
  std::string phase;    // the caller's name for the call, or "load"
  std::string message;  // the interpreter's text of the failure

  // "phase: message".
  std::string Error() const;

  // A fixed engine error (code kEngineFailed) when the failure came from
  // an EngineError, otherwise nothing.
  std::optional<::tarvo::Error> Unwrap() const;

  // The project error value: code, and Error() as its message.
  ::tarvo::Error AsError() const;
};

// The fixed value Unwrap returns, built on first use.
const ::tarvo::Error& EngineFailedError();

// The text of the error value at `index`: a text or number as it stands,
// otherwise "(error object is a <type> value)".
std::string ErrorValueText(lua_State* state, int index);

// Raises `text` as a script error from a library function, prefixed with
// the position of call level 1 as luaL_error does; the text is never
// read as a format.
[[noreturn]] void RaiseScriptError(lua_State* state, std::string_view text);

}  // namespace tarvo
