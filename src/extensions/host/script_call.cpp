// Running script code under budgets.
#include "extensions/host/script_call.h"

#include <string>
#include <utility>

#include "extensions/host/budget_arming.h"
#include "extensions/host/sandbox.h"

namespace tarvo {
namespace {

// Whether a compile failure keeps the compiler's own text (chunk name,
// line, what is wrong) or only the generic one.
enum class SyntaxDetail { Generic, Compiler };

ScriptError MakeError(lua_State* L, std::string_view phase, int status, bool budget_spent,
                      SyntaxDetail detail = SyntaxDetail::Generic) {
  std::string_view code = kScriptFailed;
  if (budget_spent) {
    code = kBudgetExhausted;
  } else if (status == LUA_ERRMEM) {
    code = kScriptOutOfMemory;
  } else if (status == LUA_ERRSYNTAX) {
    // A package's chunk names its file in the library; only the user's own
    // text under check gets the compiler's detail.
    if (detail == SyntaxDetail::Generic)
      return ScriptError{std::string(kScriptSyntax), std::string(phase), std::string(kSyntaxErrorText)};
    code = kScriptSyntax;
  }
  return ScriptError{std::string(code), std::string(phase), ErrorValueText(L, -1)};
}

int Load(lua_State* L, std::string_view chunk_name, std::string_view source) {
  const std::string name(chunk_name);
  return luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t");
}

// Out of line, so that the successful call's path saves no registers
// and sets up no frame for building an error.
[[gnu::noinline, gnu::cold]] ScriptStatus FailedCall(lua_State* L, std::string_view phase, BudgetedCall call) {
  return std::unexpected(MakeError(L, phase, call.status, call.spent));
}

ScriptStatus Compile(lua_State* state, std::string_view chunk_name, std::string_view source, SyntaxDetail detail) {
  if (const int status = Load(state, chunk_name, source); status != LUA_OK) {
    ScriptError error = MakeError(state, "load", status, false, detail);
    lua_pop(state, 1);
    return std::unexpected(std::move(error));
  }
  lua_pop(state, 1);
  return {};
}

}  // namespace

ScriptStatus CallWithBudget(lua_State* state, ScriptBudget& budget, std::string_view name, std::int64_t instructions,
                            int nargs, int nresults) {
  const BudgetedCall call = BudgetedPcall(state, budget, name, instructions, nargs, nresults);
  if (call.status == LUA_OK) [[likely]]
    return {};
  return FailedCall(state, name, call);
}

ScriptStatus RunChunkWithBudget(lua_State* state, ScriptBudget& budget, std::string_view name,
                                std::int64_t instructions, std::string_view chunk_name, std::string_view source) {
  if (const int status = Load(state, chunk_name, source); status != LUA_OK)
    return std::unexpected(MakeError(state, name, status, false));
  return CallWithBudget(state, budget, name, instructions, 0, LUA_MULTRET);
}

ScriptStatus CompileChunk(lua_State* state, std::string_view chunk_name, std::string_view source) {
  return Compile(state, chunk_name, source, SyntaxDetail::Generic);
}

ScriptStatus CheckLuaSyntax(std::string_view source) {
  auto state = OpenSandboxLibraries();
  if (!state) return std::unexpected(ScriptError{state.error().code, "load", state.error().message});
  return Compile(state->Get(), "syntax", source, SyntaxDetail::Compiler);
}

}  // namespace tarvo
