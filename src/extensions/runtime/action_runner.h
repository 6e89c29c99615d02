// Running an action once: its package evaluated in a state of its own
// and `run(app)` called against the caller's settings through ActionHost.
//
//   ActionHost host{.get = ..., .set = ..., .values = ..., .status = ..., .notify = ...,
//                   .start = ..., .stopAll = ...};
//   Status st = RunLuaAction(packages, "example.quick", "init.lua", def, store, host);
//   // on failure, what host.set took before it stays taken
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/host/action_def.h"
#include "extensions/host/script_package.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/script_value.h"

namespace tarvo {

// The caller's side of one run; called on the running thread, only while
// `run` runs.
struct ActionHost {
  std::function<ScriptValue(std::string_view key)> get;
  std::function<Status(std::string_view key, const ScriptValue& value)> set;
  std::function<ScriptValueMap()> values;
  std::function<void(std::string_view text)> status;
  std::function<void(std::string_view text)> notify;
  std::function<void()> start;
  std::function<void()> stopAll;
};

// Leaves the `app` table (control, controls, get, settings, set, apply,
// status, notify, start, stopAll) on the stack. `host` and `controls`
// must outlive every call into the state.
void PushActionApp(lua_State* state, const ActionHost& host, const ControlStore& controls);

Status RunLuaAction(const SharedScriptPackages& packages, std::string_view package_id, std::string_view entry_path,
                    const ActionDef& definition, const SharedControlStore& controls, const ActionHost& host);

}  // namespace tarvo
