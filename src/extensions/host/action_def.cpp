// Action declarations.
#include "extensions/host/action_def.h"

#include <fmt/format.h>

#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"

namespace tarvo {

Json ActionDef::ToJson() const {
  return Json{{"name", name}, {"description", description}, {"controls", ControlsToJson(controls)}};
}

Result<ActionDef> ParseAction(lua_State* L, int index) {
  index = lua_absindex(L, index);
  auto head = ReadDeclarationHead(L, index, ActionKeys(), api_names::kActionWord);
  if (!head) return Fail(head.error());
  ActionDef def;
  def.name = std::move(head->name);
  def.description = std::move(head->description);
  // A `run` that is no function is passed over when `action` holds one.
  std::string_view run_key = "run";
  if (!IsFunctionField(L, index, run_key)) run_key = "action";
  if (!IsFunctionField(L, index, run_key))
    return Fail(kDeclNoFunction, fmt::format("{} '{}' needs a run function", api_names::kActionWord, def.name));
  if (auto run = ReadFunctionRefs(L, index, {{run_key, &def.runRef}}); !run) return Fail(run.error());
  auto controls = ParseControls(L, index);
  if (!controls) return Fail(controls.error());
  def.controls = *std::move(controls);
  if (auto unique = CheckUniqueIds(def.controls, {}); !unique) return Fail(unique.error());
  return def;
}

}  // namespace tarvo
