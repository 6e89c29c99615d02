// The constructors of tarvo.controls and tarvo.inputs: helpers that only
// assemble plain tables, for the declaration parsers to check later.
//
//   tarvo.controls.slider("gain", {min = -18, max = 18})  -- {id = "gain", type = "slider", min = -18, max = 18}
//   tarvo.inputs.image{id = "picture", required = true}    -- {id = "picture", type = "image", required = true}
//   tarvo.controls:toggle("carrier")                       -- the colon form works too
#pragma once

#include <lua.hpp>

namespace tarvo {

// With the `tarvo` table on top of the stack, stores under `controls` the
// functions slider, toggle, text and choice, and under `inputs` audio,
// image, video and file. The stack is as before afterwards.
void RegisterControlConstructors(lua_State* state);

// Copies every pair of the table at `source` into the table on top of the
// stack, raw and in the source's traversal order.
void CopyTableFields(lua_State* state, int source);

}  // namespace tarvo
