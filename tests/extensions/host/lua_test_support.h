// Helpers for the extension host's tests: a sandbox state with its
// budget, a plain stock state to compare against, and a text rendering
// of the values a chunk returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "extensions/host/sandbox.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_call.h"

namespace tarvo::test {

// Values from stack index `from` to the top, separated by blanks: texts
// in single quotes, numbers as Lua writes them, then nil, true, false, or
// the type name of anything else.
inline std::string RenderValues(lua_State* L, int from) {
  std::string out;
  for (int i = from; i <= lua_gettop(L); ++i) {
    if (!out.empty()) out += ' ';
    switch (lua_type(L, i)) {
      case LUA_TSTRING: {
        std::size_t len = 0;
        const char* text = lua_tolstring(L, i, &len);
        out += '\'';
        out.append(text, len);
        out += '\'';
        break;
      }
      case LUA_TNUMBER:
        lua_pushvalue(L, i);
        out += lua_tostring(L, -1);
        lua_pop(L, 1);
        break;
      case LUA_TNIL:
        out += "nil";
        break;
      case LUA_TBOOLEAN:
        out += lua_toboolean(L, i) ? "true" : "false";
        break;
      default:
        out += luaL_typename(L, i);
        break;
    }
  }
  return out;
}

// A sandbox state and the budget that belongs to it.
struct Sandbox {
  LuaState state;
  ScriptBudget budget;

  Sandbox() : state(*OpenSandboxLibraries()) {}

  lua_State* L() const { return state.Get(); }

  // Runs `code` as the chunk "case" and renders what it returns.
  Expected<std::string, ScriptError> Eval(std::string_view code, std::int64_t instructions = 1'000'000,
                                          std::string_view name = "test") {
    const int base = lua_gettop(L());
    auto status = RunChunkWithBudget(L(), budget, name, instructions, "=case", code);
    if (!status) {
      lua_settop(L(), base);
      return std::unexpected(status.error());
    }
    std::string text = RenderValues(L(), base + 1);
    lua_settop(L(), base);
    return text;
  }

  // Like Eval, for the cases that must fail: the failure, or an empty
  // error whose message says the chunk returned instead.
  ScriptError Fail(std::string_view code, std::int64_t instructions = 1'000'000, std::string_view name = "test") {
    auto r = Eval(code, instructions, name);
    if (r) return ScriptError{"", "", "unexpected success: " + *r};
    return r.error();
  }
};

// A state with Lua's own standard libraries, nothing replaced.
class StockState {
 public:
  StockState() : L_(luaL_newstate()) { luaL_openlibs(L_); }
  ~StockState() { lua_close(L_); }
  StockState(const StockState&) = delete;
  StockState& operator=(const StockState&) = delete;

  lua_State* L() const { return L_; }

  // The rendered results of `code`, or "error: <message>".
  std::string Eval(std::string_view code) {
    const int base = lua_gettop(L_);
    std::string out;
    if (luaL_loadbufferx(L_, code.data(), code.size(), "=case", "t") != LUA_OK ||
        lua_pcall(L_, 0, LUA_MULTRET, 0) != LUA_OK) {
      const char* text = lua_tostring(L_, -1);
      out = std::string("error: ") + (text != nullptr ? text : "?");
    } else {
      out = RenderValues(L_, base + 1);
    }
    lua_settop(L_, base);
    return out;
  }

 private:
  lua_State* L_;
};

}  // namespace tarvo::test
