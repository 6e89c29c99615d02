// The only two ways script code is run, CallWithBudget and
// RunChunkWithBudget, plus compile-only checks. Each runs in protected
// mode under the state's budget and turns every failure into a
// ScriptError.
//
//   PushFunctionRef(L, def.process);
//   lua_pushvalue(L, ctx_index);
//   auto r = CallWithBudget(L, budget, "process", 500000, 1, 0);
//   if (!r) { lua_pop(L, 1); return Fail(r.error().AsError()); }
//
// Chunks are compiled as text only: a precompiled chunk is refused by all
// of them.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <lua.hpp>

#include "base/expected.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_error.h"

namespace tarvo {

using ScriptStatus = Expected<void, ScriptError>;

// The caller has pushed the function and its `nargs` arguments. On success
// `nresults` results (all with LUA_MULTRET) stand in their place; on
// failure one error value does. The caller pops what is left.
ScriptStatus CallWithBudget(lua_State* state, ScriptBudget& budget, std::string_view name, std::int64_t instructions,
                            int nargs, int nresults);

// Compiles `source` as the chunk `chunk_name` and runs it with no
// arguments, leaving all its results on the stack (or one error value).
// A chunk that does not compile fails with `name` as phase, code
// kScriptSyntax, without running anything.
ScriptStatus RunChunkWithBudget(lua_State* state, ScriptBudget& budget, std::string_view name,
                                std::int64_t instructions, std::string_view chunk_name, std::string_view source);

// Compiles only and pops the compiled chunk again; phase "load", and
// for a compile failure only the message kSyntaxErrorText.
ScriptStatus CompileChunk(lua_State* state, std::string_view chunk_name, std::string_view source);

// Compiles `source` in a fresh sandbox state as the chunk "syntax"; never
// runs any of it. A failure has phase "load" and, unlike the other compile
// failures, the compiler's own message: the text is the user's, checked
// so that they can find the mistake ("[string \"syntax\"]:3: 'end'
// expected (to close 'function' at line 1) near <eof>").
ScriptStatus CheckLuaSyntax(std::string_view source);

}  // namespace tarvo
