// Audio add-on declarations.
#include "extensions/host/addon_def.h"

#include <fmt/format.h>

#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"

namespace tarvo {

Json AddOnDef::ToJson() const {
  return Json{{"name", name}, {"description", description}, {"controls", ControlsToJson(controls)}};
}

Result<AddOnDef> ParseAddOn(lua_State* L, int index) {
  index = lua_absindex(L, index);
  auto head = ReadDeclarationHead(L, index, AddOnKeys(), api_names::kAddOnWord);
  if (!head) return Fail(head.error());
  AddOnDef def;
  def.name = std::move(head->name);
  def.description = std::move(head->description);
  if (!IsFunctionField(L, index, "process"))
    return Fail(kDeclNoFunction, fmt::format("{} '{}' needs a process function", api_names::kAddOnWord, def.name));
  if (auto functions =
          ReadFunctionRefs(L, index, {{"process", &def.processRef}, {"start", &def.startRef}, {"stop", &def.stopRef}});
      !functions)
    return Fail(functions.error());
  auto controls = ParseControls(L, index);
  if (!controls) return Fail(controls.error());
  def.controls = *std::move(controls);
  if (auto unique = CheckUniqueIds(def.controls, {}); !unique) return Fail(unique.error());
  return def;
}

}  // namespace tarvo
