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
#include "services/session/session_ports.h"

namespace tarvo {

// Starts the runtime's modulator for the launch's definition at the
// launch's rate, with its package's entry file, control store and inputs.
Result<std::unique_ptr<Modulator>> StartRuntimeLuaModulator(const LuaModulatorLaunch& launch);

}  // namespace tarvo
