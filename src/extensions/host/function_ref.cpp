// Function references in a registry table.
#include "extensions/host/function_ref.h"

#include <atomic>

namespace tarvo {
namespace {

std::atomic<FunctionRef> next_ref{0};

}  // namespace

FunctionRef StoreFunctionRef(lua_State* state) {
  const FunctionRef ref = next_ref.fetch_add(1, std::memory_order_relaxed) + 1;
  luaL_getsubtable(state, LUA_REGISTRYINDEX, kFunctionRefTable);
  lua_pushvalue(state, -2);
  lua_pushnumber(state, static_cast<lua_Number>(ref));
  lua_insert(state, -2);
  lua_rawset(state, -3);
  lua_pop(state, 2);
  return ref;
}

void PushFunctionRef(lua_State* state, FunctionRef ref) {
  luaL_getsubtable(state, LUA_REGISTRYINDEX, kFunctionRefTable);
  lua_pushnumber(state, static_cast<lua_Number>(ref));
  lua_rawget(state, -2);
  lua_remove(state, -2);
}

}  // namespace tarvo
