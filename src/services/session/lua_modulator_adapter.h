// The extension runtime's LuaModulator as the engine's Modulator, and the
// session service's default way of starting one for a run.
//
//   SessionServiceOptions o;           // start_lua_modulator left empty:
//   SessionService svc(emitter, account, servers, o);  // runs Lua through this
//   auto m = StartRuntimeLuaModulator(launch);          // or by hand
#pragma once

#include <memory>

#include "base/error.h"
#include "engine/modulator.h"
#include "extensions/runtime/script_value.h"
#include "services/session/session_service.h"

namespace tarvo {

// The resolved media inputs of a run: input id to the loaded value (an
// image, a file, or a plain value), as the extension service resolves
// them and the runtime's ctx:inputs() hands them to the script.
struct SessionMediaInputs {
  ScriptValueMap values;
};

// Starts the runtime's modulator for the launch's definition at the
// launch's rate, with its package's entry file, control store and inputs.
Result<std::unique_ptr<Modulator>> StartRuntimeLuaModulator(const LuaModulatorLaunch& launch);

}  // namespace tarvo
