// The control and input constructors.
#include "extensions/host/control_constructors.h"

#include <string>
#include <string_view>

#include "extensions/host/script_error.h"

namespace tarvo {
namespace {

struct ConstructorGroup {
  const char* field;  // in the tarvo table
  const char* kinds[4];
};

constexpr ConstructorGroup kGroups[] = {
    {"controls", {"slider", "toggle", "text", "choice"}},
    {"inputs", {"audio", "image", "video", "file"}},
};

// Upvalue 1 is the kind word, upvalue 2 the constructor's full name for
// messages ("tarvo.controls.slider").
int Construct(lua_State* L) {
  const int n = lua_gettop(L);
  // A colon call passes the constructors' own table first.
  const int first = n >= 2 && lua_istable(L, 1) ? 2 : 1;
  const int first_type = lua_type(L, first);
  if (first_type != LUA_TSTRING && first_type != LUA_TTABLE) {
    std::string message(lua_tostring(L, lua_upvalueindex(2)));
    message += ": expected an id or a table";
    RaiseScriptError(L, message);
  }
  if (first_type == LUA_TSTRING && first + 1 <= n && !lua_isnil(L, first + 1) && !lua_istable(L, first + 1)) {
    std::string message(lua_tostring(L, lua_upvalueindex(2)));
    message += ": the options after the id must be a table";
    RaiseScriptError(L, message);
  }
  lua_newtable(L);
  const int result = lua_gettop(L);
  if (first_type == LUA_TTABLE) {
    CopyTableFields(L, first);
  } else {
    if (first + 1 <= n && lua_istable(L, first + 1)) CopyTableFields(L, first + 1);
    // After the copy, so that the positional id wins over an `id` key.
    lua_pushvalue(L, first);
    lua_setfield(L, result, "id");
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setfield(L, result, "type");
  return 1;
}

}  // namespace

void CopyTableFields(lua_State* L, int source) {
  source = lua_absindex(L, source);
  const int target = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, source) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, target);
  }
}

void RegisterControlConstructors(lua_State* L) {
  const int tarvo = lua_gettop(L);
  for (const ConstructorGroup& group : kGroups) {
    lua_createtable(L, 0, 4);
    for (const char* kind : group.kinds) {
      lua_pushstring(L, kind);
      const std::string full_name = std::string("tarvo.") + group.field + "." + kind;
      lua_pushlstring(L, full_name.data(), full_name.size());
      lua_pushcclosure(L, Construct, 2);
      lua_setfield(L, -2, kind);
    }
    lua_setfield(L, tarvo, group.field);
  }
}

}  // namespace tarvo
