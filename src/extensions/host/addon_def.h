// Audio add-on declarations: the table a package hands to tarvo.addon,
// read into an AddOnDef; the transmit engine runs its `process` on every
// audio buffer of a session.
//
//   tarvo.addon{name = "Gain", controls = {tarvo.controls.slider("gain_db")},
//               process = function(audio, ctx) ... end}
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/function_ref.h"

namespace tarvo {

struct AddOnDef {
  std::string name;         // from CheckDefinitionName
  std::string description;  // as written
  std::vector<ControlSpec> controls;
  // Not serialised.
  FunctionRef startRef = 0;    // 0: none
  FunctionRef processRef = 0;  // always set once parsed
  FunctionRef stopRef = 0;     // 0: none
  std::string packageFolder;   // set by the registration collector
  std::string packageId;       // set by the registration collector

  Json ToJson() const;  // name, description, controls
  bool operator==(const AddOnDef&) const = default;
};

// Reads the declaration table at `index`; the stack is unchanged.
Result<AddOnDef> ParseAddOn(lua_State* state, int index);

}  // namespace tarvo
