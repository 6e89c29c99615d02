// References to script values, so that records outside the interpreter
// (declarations, runners) can name a function or host object of a state.
//
//   lua_getfield(L, decl, "process");
//   FunctionRef process = StoreFunctionRef(L);  // pops the value
//   ...
//   PushFunctionRef(L, process);                // nil for 0
//
// Numbers come from one process-wide counter, so no two stored values in
// any states share one; a reference means something only in the state
// that made it. References are never released: they live with the state.
#pragma once

#include <cstdint>

#include <lua.hpp>

namespace tarvo {

// 0 means "no value".
using FunctionRef = std::int64_t;

// The registry field that holds the reference table.
inline constexpr const char* kFunctionRefTable = "tarvo.function_refs";

// Stores the value on the top of the stack (any value) and pops it.
FunctionRef StoreFunctionRef(lua_State* state);

// Pushes the stored value; nil when `ref` is 0 or names nothing here.
void PushFunctionRef(lua_State* state, FunctionRef ref);

}  // namespace tarvo
