// Opening sandbox states: the libraries, what is taken out of them and
// the wrappers that keep scripts inside their budget and memory.
#include "extensions/host/sandbox.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "extensions/host/script_budget.h"
#include "extensions/host/script_error.h"
#include "extensions/host/state_context.h"
#include "extensions/host/string_library.h"
#include "extensions/host/table_library.h"

namespace tarvo {
namespace {

// The results of pcall and xpcall, whose slot 1 was kept for the status:
// the status, then the results or the error value. While the budget is
// spent the error goes on instead of being returned to the script.
int ProtectedCallResults(lua_State* L, int status) {
  if (status != LUA_OK && BudgetSpent(L)) lua_error(L);
  if (!lua_checkstack(L, 1)) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "stack overflow");
    return 2;
  }
  lua_pushboolean(L, status == LUA_OK);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// pcall without yields (no coroutines here). While the budget is spent the
// error goes on instead of being returned to the script.
int SandboxPcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushnil(L);
  lua_insert(L, 1);  // room for the status
  return ProtectedCallResults(L, lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0));
}

// The message handler xpcall really installs. Lua calls a handler at the
// point of the error; for the budget's error that is inside the count
// hook, where hooks are off, so a script's handler would run unbounded.
// While the budget is spent the message passes through untouched.
int GuardedMessageHandler(lua_State* L) {
  if (BudgetSpent(L)) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int SandboxXpcall(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_argcheck(L, n >= 2, 2, "value expected");
  // Stack: f, handler, args... -> guarded handler, f, args...
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, GuardedMessageHandler, 1);
  lua_pushvalue(L, 1);
  lua_replace(L, 2);
  lua_replace(L, 1);
  return ProtectedCallResults(L, lua_pcall(L, n - 2, LUA_MULTRET, 1));
}

// The stock function a wrapper stands in front of (its upvalue 1). A
// wrapper runs it directly in its own call frame rather than through
// lua_call, so that the stock function's errors carry the script's
// position and the name the script called it by ("bad argument #1 to
// 'insert'"), as they would without the wrapper. None of the wrapped
// functions reads upvalues of its own.
int RunWrapped(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1))(L); }

// load (chunk [, chunkname [, mode [, env]]]) with the mode forced to text.
// A reader function runs inside the parser's protected call, so a spent
// budget is raised again once the parser returns.
int SandboxLoad(lua_State* L) {
  if (lua_gettop(L) < 3) lua_settop(L, 3);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  const int results = RunWrapped(L);
  RaiseIfBudgetSpent(L);
  return results;
}

int SandboxSetMetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    const bool finalizer = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (finalizer) return luaL_argerror(L, 2, "a metatable with a __gc field is not allowed");
  }
  return RunWrapped(L);
}

int SandboxCollectGarbage(lua_State* L) {
  const char* option = luaL_optstring(L, 1, "collect");
  if (std::strcmp(option, "count") != 0) return luaL_argerror(L, 1, "only \"count\" is available");
  const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
  const int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
  lua_pushnumber(L, kilobytes + static_cast<lua_Number>(bytes) / 1024);
  lua_pushinteger(L, bytes);
  return 2;
}

void DefaultPrint(std::string_view line) { fmt::print(stderr, "script: {}\n", line); }

int SandboxPrint(lua_State* L) {
  const int n = lua_gettop(L);
  std::string line;
  line.reserve(kMaxPrintLine);
  for (int i = 1; i <= n; ++i) {
    std::size_t len = 0;
    const char* text = luaL_tolstring(L, i, &len);
    if (i > 1 && line.size() < kMaxPrintLine) line.push_back('\t');
    line.append(text, std::min(len, kMaxPrintLine - std::min(line.size(), kMaxPrintLine)));
    lua_pop(L, 1);
  }
  StateContext* ctx = ContextOf(L);
  if (ctx != nullptr && ctx->print) {
    ctx->print(line);
  } else {
    DefaultPrint(line);
  }
  return 0;
}

// string.rep copies the text n times and the separator n - 1 times into a
// buffer it makes first, so memory bounds its work, except when there is
// nothing to copy: then its loop would run up to INT_MAX times for
// nothing, and the answer is given at once. The arguments are read as the
// stock function reads them (a number stands for its text, a numeric text
// for its number, a count as a C int that wraps at 32 bits), so the
// shortcut is taken exactly when the stock function would copy nothing,
// and a bad argument fails as it would there.
int SandboxRep(lua_State* L) {
  std::size_t text = 0;
  std::size_t separator = 0;
  luaL_checklstring(L, 1, &text);
  const int count = luaL_checkint(L, 2);
  luaL_optlstring(L, 3, "", &separator);
  if (count <= 0 || text + separator == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  return RunWrapped(L);
}

void WrapField(lua_State* L, const char* table, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, table);
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void WrapGlobal(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

void SetGlobal(lua_State* L, const char* name, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_setglobal(L, name);
}

int SetUpSandbox(lua_State* L) {
  luaL_requiref(L, "_G", luaopen_base, 1);
  lua_pop(L, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  lua_pop(L, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  lua_pop(L, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  lua_pop(L, 1);
  luaL_requiref(L, LUA_BITLIBNAME, luaopen_bit32, 1);
  lua_pop(L, 1);

  // Nothing may read a file or load bytecode, which Lua 5.2 never verifies.
  for (const char* name : {"dofile", "loadfile", "loadstring"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);

  WrapGlobal(L, "load", SandboxLoad);
  WrapGlobal(L, "setmetatable", SandboxSetMetatable);
  SetGlobal(L, "pcall", SandboxPcall);
  SetGlobal(L, "xpcall", SandboxXpcall);
  SetGlobal(L, "collectgarbage", SandboxCollectGarbage);
  SetGlobal(L, "print", SandboxPrint);

  ReplaceTableLibrary(L);
  // The global unpack is table.unpack itself, as in stock Lua.
  lua_getglobal(L, LUA_TABLIBNAME);
  lua_getfield(L, -1, "unpack");
  lua_setglobal(L, "unpack");
  lua_pop(L, 1);
  WrapField(L, LUA_STRLIBNAME, "rep", SandboxRep);

  ReplaceStringLibrary(L);
  return 0;
}

int Panic(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  fmt::print(stderr, "tarvo: unprotected error in a script state: {}\n", text != nullptr ? text : "(no message)");
  return 0;  // Lua aborts
}

}  // namespace

LuaState::LuaState(LuaState&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

LuaState& LuaState::operator=(LuaState&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void LuaState::Close() {
  if (state_ == nullptr) return;
  void* ud = nullptr;
  lua_getallocf(state_, &ud);
  lua_close(state_);
  delete static_cast<StateContext*>(ud);
  state_ = nullptr;
}

Result<LuaState> OpenSandboxLibraries() {
  auto ctx = std::make_unique<StateContext>();
  ctx->limit = kScriptMemoryLimit;
  ctx->host_limit = kScriptMemoryLimit + kHostMemoryReserve;
  lua_State* L = lua_newstate(SandboxAlloc, ctx.get());
  if (L == nullptr) return Fail(kScriptOutOfMemory, "open script state: out of memory");
  ctx->state = L;
  ctx.release();
  LuaState owner(L);
  lua_atpanic(L, Panic);
  lua_pushcfunction(L, SetUpSandbox);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    return Fail(kScriptOutOfMemory, fmt::format("open script state: {}", text != nullptr ? text : "failed"));
  }
  return owner;
}

std::size_t ScriptMemoryInUse(lua_State* state) {
  StateContext* ctx = ContextOf(state);
  return ctx == nullptr ? 0 : ctx->used;
}

Status ChargeImageMemory(lua_State* state, std::size_t bytes) {
  StateContext* ctx = ContextOf(state);
  if (ctx == nullptr) return {};
  const auto fits = [&] { return bytes <= kImageMemoryLimit - std::min(ctx->image_used, kImageMemoryLimit); };
  if (!fits()) {
    // The collection walks the heap: one instruction per 64 bytes of it.
    ChargeBudget(state, static_cast<std::int64_t>(ctx->used / 64));
    lua_gc(state, LUA_GCCOLLECT, 0);
  }
  if (!fits()) {
    return Fail(kScriptOutOfMemory,
                fmt::format("not enough memory for an image of {} bytes: the script's images hold {} of {} bytes",
                            bytes, ctx->image_used, kImageMemoryLimit));
  }
  ctx->image_used += bytes;
  return {};
}

void ReleaseImageMemory(lua_State* state, std::size_t bytes) {
  if (StateContext* ctx = ContextOf(state); ctx != nullptr) ctx->image_used -= std::min(ctx->image_used, bytes);
}

std::size_t ImageMemoryInUse(lua_State* state) {
  StateContext* ctx = ContextOf(state);
  return ctx == nullptr ? 0 : ctx->image_used;
}

void SetScriptPrintSink(lua_State* state, std::function<void(std::string_view line)> sink) {
  if (StateContext* ctx = ContextOf(state); ctx != nullptr) ctx->print = std::move(sink);
}

}  // namespace tarvo
