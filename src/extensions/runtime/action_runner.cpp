// The action runner and the app object.
#include "extensions/runtime/action_runner.h"

#include <utility>
#include <vector>

#include "extensions/host/function_ref.h"
#include "extensions/host/script_call.h"
#include "extensions/host/script_error.h"
#include "extensions/runtime/package_runtime.h"

namespace tarvo {
namespace {

// Runs an action's `run(app)` once in a fresh package state and supplies the methods of `app`.
// PushActionApp gives each method two raw pointers as upvalues, the ActionHost first and the
// ControlStore second, and the methods reach the caller through them. Scripts call with a colon,
// so argument 1 is `app` itself and the real arguments start at 2. A callback the caller left
// unset is no error: reads give an empty value or map, and the other methods do nothing.
const ActionHost& Host(lua_State* L) { return *static_cast<const ActionHost*>(lua_touserdata(L, lua_upvalueindex(1))); }
// Upvalue 2 here and 1 in Host must match the push order in PushActionApp, as the casts check
// nothing.
const ControlStore& Store(lua_State* L) {
  return *static_cast<const ControlStore*>(lua_touserdata(L, lua_upvalueindex(2)));
}

// The view points into Lua's own string, so it holds only while that argument stays on the stack.
// A number is accepted and turned into text in place.
std::string_view StringArgument(lua_State* L, int arg) {
  std::size_t len = 0;
  const char* text = luaL_checklstring(L, arg, &len);
  return {text, len};
}

ScriptValue ConvertedArgument(lua_State* L, int index) {
  ConvertedValue v = ToScriptValue(L, index);
  if (v.error) RaiseScriptError(L, v.error->message);
  return std::move(v.value);
}

void RaiseIfSetFailed(lua_State* L, const Status& st) {
  if (!st) RaiseScriptError(L, st.error().message);
}

int Control(lua_State* L) {
  const std::string_view id = StringArgument(L, 2);
  PushScriptValue(L, Store(L).Get(id));
  return 1;
}
int Controls(lua_State* L) {
  PushValueMap(L, Store(L).Snapshot());
  return 1;
}
int Get(lua_State* L) {
  const std::string_view key = StringArgument(L, 2);
  const ActionHost& host = Host(L);
  PushScriptValue(L, host.get ? host.get(key) : ScriptValue{});
  return 1;
}
int Settings(lua_State* L) {
  const ActionHost& host = Host(L);
  PushValueMap(L, host.values ? host.values() : ScriptValueMap{});
  return 1;
}
int Set(lua_State* L) {
  const std::string key(StringArgument(L, 2));
  // Converted before `host.set` is tested, so an unusable value raises an error even when no
  // setter is there.
  ScriptValue value = ConvertedArgument(L, 3);
  const ActionHost& host = Host(L);
  if (host.set) RaiseIfSetFailed(L, host.set(key, value));
  return 0;
}
// Every pair is read and converted before any is applied, so a table with
// an unusable key or value changes nothing.
int Apply(lua_State* L) {
  if (lua_type(L, 2) != LUA_TTABLE) RaiseScriptError(L, "app:apply needs a table of settings");
  std::vector<std::pair<std::string, ScriptValue>> pairs;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    // Besides refusing other keys, this keeps lua_tolstring off number keys: it would change the
    // key in place and confuse the next lua_next.
    if (lua_type(L, -2) != LUA_TSTRING) RaiseScriptError(L, "app:apply: every key must be a string");
    std::size_t len = 0;
    const char* key = lua_tolstring(L, -2, &len);
    pairs.emplace_back(std::string(key, len), ConvertedArgument(L, -1));
    // Drops the value and keeps the key, from which lua_next goes on.
    lua_pop(L, 1);
  }
  const ActionHost& host = Host(L);
  if (!host.set) return 0;
  // Settings go in one by one in lua_next's order, which Lua does not define. If the third is
  // refused, the first two stay set.
  for (const auto& [key, value] : pairs) RaiseIfSetFailed(L, host.set(key, value));
  return 0;
}
int StatusText(lua_State* L) {
  const std::string_view text = StringArgument(L, 2);
  if (const ActionHost& host = Host(L); host.status) host.status(text);
  return 0;
}
int Notify(lua_State* L) {
  const std::string_view text = StringArgument(L, 2);
  if (const ActionHost& host = Host(L); host.notify) host.notify(text);
  return 0;
}
int Start(lua_State* L) {
  if (const ActionHost& host = Host(L); host.start) host.start();
  return 0;
}
int StopAll(lua_State* L) {
  if (const ActionHost& host = Host(L); host.stopAll) host.stopAll();
  return 0;
}

}  // namespace

void PushActionApp(lua_State* L, const ActionHost& host, const ControlStore& controls) {
  static constexpr std::pair<const char*, lua_CFunction> kMethods[] = {
      {"control", Control}, {"controls", Controls}, {"get", Get},       {"settings", Settings}, {"set", Set},
      {"apply", Apply},     {"status", StatusText}, {"notify", Notify}, {"start", Start},       {"stopAll", StopAll}};
  lua_createtable(L, 0, static_cast<int>(std::size(kMethods)));
  for (const auto& [name, fn] : kMethods) {
    // Light userdata takes a plain void pointer, hence the const_cast; Host and Store hand the
    // objects back as const.
    lua_pushlightuserdata(L, const_cast<ActionHost*>(&host));
    lua_pushlightuserdata(L, const_cast<ControlStore*>(&controls));
    lua_pushcclosure(L, fn, 2);
    lua_setfield(L, -2, name);
  }
}

Status RunLuaAction(const SharedScriptPackages& packages, std::string_view package_id, std::string_view entry_path,
                    const ActionDef& definition, const SharedControlStore& controls, const ActionHost& host) {
  auto rt = NewPackageRuntime(packages, package_id, entry_path);
  if (!rt) return Fail(rt.error());
  // The definition is looked up again by name because function references belong to the state that
  // made them. `definition` supplies only its name and package folder.
  auto found = FindDefinitionByName(rt->collector->actions, &ActionDef::name, definition.name, kActionKind);
  if (!found) return Fail(found.error());
  // Without a store the run gets an empty one. The local shared pointer keeps it alive during the
  // call, as the closures hold only its address.
  const SharedControlStore store = controls ? controls : std::make_shared<ControlStore>();
  lua_State* L = rt->state.Get();
  PushActionApp(L, host, *store);
  // Kept as a reference so that `run` can be pushed first: Lua wants the function below its
  // argument.
  const FunctionRef app = StoreFunctionRef(L);
  PushFunctionRef(L, found->runRef);
  PushFunctionRef(L, app);
  if (auto r = CallWithBudget(L, *rt->budget, "action", budget_figures::kActionRun, 1, 0); !r) {
    lua_pop(L, 1);
    return Fail(WrapRunError(kActionKind, found->name, definition.packageFolder, "run", r.error().AsError()));
  }
  return {};
}

}  // namespace tarvo
