// table.insert, remove, concat and sort of sandbox states: the stock
// functions' behaviour (the same arguments read the same way, as C ints
// that wrap at 32 bits, the same results and errors) with the work they
// do without running an instruction charged to the state's armed budget.
//
//   ReplaceTableLibrary(L);  // once the table library is opened
//   // table.insert(t, 1, v) on a list of n elements costs n instructions
//
// Each reads the table's length once, through __len as the stock one
// does, and charges exactly what that length makes it do: the elements
// insert and remove move, each element concat walks, each comparison of
// sort. A length a script makes up (a __len that answers one figure, then
// another) cannot have one figure charged and another walked. concat and
// sort charge a hook interval at a time, so a call ends where its budget
// or its deadline ends, as a run of instructions would, and what they did
// before an error is charged; insert and remove charge their whole move
// at once.
#pragma once

#include <lua.hpp>

namespace tarvo {

// Sets the fields insert, remove, concat and sort of the global `table`;
// leaves the stack as it found it.
void ReplaceTableLibrary(lua_State* state);

}  // namespace tarvo
