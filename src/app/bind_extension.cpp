// The extension service's rows. The look-ups the sessions use (packages,
// factories, bindings, resolved inputs) hold script objects; the page gets
// their plain fields.
#include "app/bind_services.h"
#include "extensions/runtime/media_input.h"
#include "kit/method_ids.h"

namespace tarvo::app {
namespace {

Json PackagesJson(const ScriptPackages& packages) {
  Json out = Json::object();
  for (const auto& [id, p] : packages) {
    Json files = Json::array();
    if (p.files)
      for (const auto& [path, text] : *p.files) files.push_back(path);
    out[id] = {{"id", p.id},
               {"entry", p.entry},
               {"files", std::move(files)},
               {"exports", p.exports},
               {"dependencies", p.dependencies}};
  }
  return out;
}

Json InputsJson(const ScriptValueMap& values) {
  Json out = Json::object();
  for (const auto& [id, value] : values) {
    if (const auto* image = std::get_if<SharedImage>(&value); image != nullptr && *image) {
      out[id] = {{"name", (*image)->name}, {"width", (*image)->width}, {"height", (*image)->height}};
    } else if (const auto* file = std::get_if<SharedFile>(&value); file != nullptr && *file) {
      out[id] = {{"name", (*file)->name}, {"size", (*file)->data.size()}};
    } else {
      out[id] = ScriptValueToJson(value);
    }
  }
  return out;
}

}  // namespace

Status BindExtensionService(kit::BindingTable& table, ExtensionService& ext) {
  namespace ids = method_ids::ExtensionService;
  using S = ExtensionService;
  for (Status st : {
           table.BindFunction<Json>(ids::AllPackages, [&ext] { return PackagesJson(*ext.AllPackages()); }),
           table.Bind(ids::Diagnostics, ext, &S::Diagnostics),
           table.BindFunction<Json>(ids::EnabledAddonFactories,
                                    [&ext] {
                                      Json names = Json::array();
                                      for (const auto& f : ext.EnabledAddonFactories()) names.push_back(f->Name());
                                      return names;
                                    }),
           table.BindFunction<Json, std::string>(ids::FindAddOn,
                                                 [&ext](const std::string& name) {
                                                   auto found = ext.FindAddOn(name);
                                                   return found ? found->definition.ToJson() : Json(nullptr);
                                                 }),
           table.BindFunction<Json, std::string>(ids::FindModulation,
                                                 [&ext](const std::string& name) {
                                                   auto found = ext.FindModulation(name);
                                                   return found && found->declaration ? found->declaration->ToJson()
                                                                                      : Json(nullptr);
                                                 }),
           table.BindFunction<bool, std::string>(ids::IsAddonEnabled,
                                                 [&ext](const std::string& name) { return ext.IsAddonEnabled(name); }),
           table.Bind(ids::LuaActions, ext, &S::LuaActions),
           table.Bind(ids::LuaAddOns, ext, &S::LuaAddOns),
           table.Bind(ids::LuaModulations, ext, &S::LuaModulations),
           table.Bind(ids::LuaThemes, ext, &S::LuaThemes),
           table.Bind(ids::Reload, ext, &S::Reload),
           table.BindFunction<Result<Json>, ModulationDef>(ids::ResolveInputs,
                                                           [&ext](const ModulationDef& def) -> Result<Json> {
                                                             auto values = ext.ResolveInputs(def);
                                                             if (!values) return Fail(std::move(values.error()));
                                                             return InputsJson(*values);
                                                           }),
           table.BindFunction<Result<ActionResult>, std::string, Json>(
               ids::RunAction,
               [&ext](const std::string& name, const Json& settings) { return ext.RunAction(name, settings); }),
           table.BindFunction<void, std::string, bool>(
               ids::SetAddonEnabled, [&ext](const std::string& name, bool on) { ext.SetAddonEnabled(name, on); }),
           table.BindFunction<Status, std::string, std::string, Json>(
               ids::SetControl, [&ext](const std::string& name, const std::string& id,
                                       const Json& value) { return ext.SetControl(name, id, value); }),
           table.BindFunction<void, std::string, std::string, std::string>(
               ids::SetMediaInput, [&ext](const std::string& name, const std::string& id,
                                          const std::string& path) { ext.SetMediaInput(name, id, path); }),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
