// The sandboxed interpreter state in which all extension code runs.
//
//   auto state = OpenSandboxLibraries();
//   if (!state) return Fail(state.error());
//   lua_State* L = state->Get();
//   // base, string, table, math and bit32; no io, os, debug, package,
//   // coroutine, and no require until module resolution installs one
//
// What a script cannot do here:
//   - load bytecode or read files: dofile, loadfile, loadstring and
//     string.dump are gone, and load accepts text chunks only;
//   - outrun its instruction budget or the call's deadline (see
//     script_budget.h); the library functions whose one call can walk or
//     move any number of elements (table.sort, insert, remove, concat)
//     are charged one instruction per element moved, walked or compared,
//     reckoned from the arguments and length they really use
//     (table_library.h; appending to a list or taking its last element
//     moves none); string.rep with nothing to copy answers at once;
//   - allocate past kScriptMemoryLimit, or hold images past
//     kImageMemoryLimit: running out is a script error;
//   - run a finalizer: setmetatable refuses a metatable with a __gc field
//     (Lua would run it with hooks off, beyond any budget);
//   - drive the collector: collectgarbage offers "count" only.
// `print` writes one line per call to the state's print sink (the
// program's log by default). string.find, match, gmatch and gsub are the
// engine's bounded versions (string_library.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"

namespace tarvo {

// Bytes a state may hold while script code runs.
inline constexpr std::size_t kScriptMemoryLimit = std::size_t{64} << 20;
// Extra room for the engine's own pushes between calls, so that a state a
// script filled to the cap never fails outside a protected call.
inline constexpr std::size_t kHostMemoryReserve = std::size_t{8} << 20;

// Longest line `print` hands to the sink; longer ones are cut.
inline constexpr std::size_t kMaxPrintLine = 4096;

// Owns one sandbox state; Close (or the destructor) closes it.
class LuaState {
 public:
  LuaState() = default;
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;
  LuaState(LuaState&& other) noexcept;
  LuaState& operator=(LuaState&& other) noexcept;
  ~LuaState() { Close(); }

  lua_State* Get() const { return state_; }
  explicit operator bool() const { return state_ != nullptr; }
  void Close();

 private:
  friend Result<LuaState> OpenSandboxLibraries();
  explicit LuaState(lua_State* state) : state_(state) {}

  lua_State* state_ = nullptr;
};

// A new sandbox state. Fails only when the process is out of memory
// (code kScriptOutOfMemory).
Result<LuaState> OpenSandboxLibraries();

// Bytes the state holds now.
std::size_t ScriptMemoryInUse(lua_State* state);

// Pixels of the images a script makes (resize results) live outside the
// state's heap and count against a budget of their own, so that a script
// can hold a full-size image and a resized copy of it, and no more: two
// images of 16,777,216 pixels, four bytes each.
inline constexpr std::size_t kImageMemoryLimit = std::size_t{2} * 16'777'216 * 4;

// Charges `bytes` of pixels to the state's image budget. When they do not
// fit, the collector runs first (dropped images are only given back when
// their objects are finalized, and the state's own allocations, which
// drive the collector, hardly move for an image); that collection is
// charged to the armed budget, which may raise. Fails with
// kScriptOutOfMemory when the bytes still do not fit. The owner of the
// pixels hands the same figure back when it frees them.
Status ChargeImageMemory(lua_State* state, std::size_t bytes);
void ReleaseImageMemory(lua_State* state, std::size_t bytes);
std::size_t ImageMemoryInUse(lua_State* state);

// Where the state's `print` lines go; an empty sink restores the default,
// which writes "script: <line>" to the program's log (standard error).
void SetScriptPrintSink(lua_State* state, std::function<void(std::string_view line)> sink);

}  // namespace tarvo
