// Action declarations: the table a package hands to tarvo.action (or
// tarvo.tool), read into an ActionDef; the user runs it once from the web
// interface against the station's settings.
//
//   tarvo.action{name = "Quick Tune", run = function(app) app:status("done") end}
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/function_ref.h"

namespace tarvo {

struct ActionDef {
  std::string name;         // from CheckDefinitionName
  std::string description;  // as written
  std::vector<ControlSpec> controls;
  // Not serialised.
  FunctionRef runRef = 0;     // the function under `run`, or else under `action`
  std::string packageFolder;  // set by the registration collector
  std::string packageId;      // set by the registration collector

  Json ToJson() const;  // name, description, controls
  bool operator==(const ActionDef&) const = default;
};

// Reads the declaration table at `index`; the stack is unchanged.
Result<ActionDef> ParseAction(lua_State* state, int index);

}  // namespace tarvo
