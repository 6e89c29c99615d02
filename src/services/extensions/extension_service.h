// ExtensionService: the bound service between the interface, the transmit
// sessions and the extension engine. It scans the extensions folder into a
// Catalog, keeps every loaded definition's live control values, the on/off
// switch of each audio add-on and the files chosen for modulation inputs
// (all in memory, for the life of the process), lists the definitions for
// the interface, makes the add-on processors the sessions run and runs
// actions.
//
//   ExtensionService ext(emitter, ExtensionsDir);       // the first load happens here
//   IgnoreError(ext.Reload(), "shown by the caller");
//   auto rows = ext.LuaModulations();                     // "lua:Beacon", "Beacon (Lua)"
//   auto ok = ext.SetControl("beacon", "wpm", Json(20));  // stored as sent; a list or map is refused
//   auto result = ext.RunAction("Quick Tune", settings);  // ActionResult or the script's error
//
// Every method may be called from any thread; one mutex guards the
// service's state and is never held while a package loads or a script or
// a file read runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "engine/add_on_chain.h"
#include "extensions/host/catalog_loader.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/input_spec.h"
#include "extensions/runtime/control_store.h"
#include "extensions/runtime/script_value.h"
#include "services/account/reference_data_service.h"
#include "services/session/session_ports.h"

namespace tarvo {

// Codes of the service's own refusals.
inline constexpr std::string_view kExtNoCatalog = "extensions.no_catalog";
inline constexpr std::string_view kExtUnknownDefinition = "extensions.unknown_definition";
inline constexpr std::string_view kExtUnknownAction = "extensions.unknown_action";
inline constexpr std::string_view kExtUnknownAddOn = "extensions.unknown_addon";
inline constexpr std::string_view kExtControlValue = "extensions.control_value";
inline constexpr std::string_view kExtMissingInput = "extensions.missing_input";
inline constexpr std::string_view kExtVideoInput = "extensions.video_input";

// The package folders of the extensions folder, as the catalog loader
// takes them: each folder (not a symlink, not a ".tarvo-" work folder)
// whose extension.properties reads and parses, with its ".lua" files (any
// letter case) by path relative to the folder. Unreadable files and
// folders are skipped silently; symlinks are never followed.
Result<std::vector<InstalledPackage>> FolderPackageSource(const std::string& extensions_dir);

struct ThemeInfo {
  std::string name;
  std::string description;
  std::map<std::string, std::string> colors;
  std::string fontFamily;     // left out when empty
  std::int64_t fontSize = 0;  // left out when 0

  Json ToJson() const;
};

struct ActionInfo {
  std::string name;
  std::string description;
  std::vector<ControlSpec> controls;  // as declared, defaults included

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &ActionInfo::name}, std::pair{"description", &ActionInfo::description},
                      std::pair{"controls", &ActionInfo::controls}};
  }
};

struct AddOnInfo {
  std::string name;
  std::string description;
  bool enabled = true;
  std::vector<ControlSpec> controls;

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &AddOnInfo::name}, std::pair{"description", &AddOnInfo::description},
                      std::pair{"enabled", &AddOnInfo::enabled}, std::pair{"controls", &AddOnInfo::controls}};
  }
};

struct LuaModulationInfo {
  std::string name;         // "lua:" and the declared name
  std::string displayName;  // the declared name and " (Lua)"
  std::string description;
  double bandwidthHz = 0;
  std::string outputType;
  std::vector<ControlSpec> controls;
  std::vector<InputSpec> inputs;

  static auto JsonFields() {
    return std::tuple{std::pair{"name", &LuaModulationInfo::name},
                      std::pair{"displayName", &LuaModulationInfo::displayName},
                      std::pair{"description", &LuaModulationInfo::description},
                      std::pair{"bandwidthHz", &LuaModulationInfo::bandwidthHz},
                      std::pair{"outputType", &LuaModulationInfo::outputType},
                      std::pair{"controls", &LuaModulationInfo::controls},
                      std::pair{"inputs", &LuaModulationInfo::inputs}};
  }
};

// What one action run did, for the interface to apply.
struct ActionResult {
  ScriptValueMap settings;  // always an object on success
  std::string status;       // left out when empty
  std::string notify;       // left out when empty
  bool startTx = false;     // left out when false
  bool stopAll = false;     // left out when false

  Json ToJson() const;
};

// The key an action's get and set use for `key`: an alias's canonical
// key, or the key itself when the settings map knows it.
Result<std::string> NormalizeActionSettingKey(std::string_view key);

// The interface's values and the values actions and stores hold: a JSON
// number becomes a double, text a string, a flag a bool, null nothing, a
// list or map a structured value; and back (nothing and non-finite
// numbers as null, images and files as null).
ScriptValue ScriptValueFromJson(const Json& j);
Json ScriptValueToJson(const ScriptValue& value);

// One run's state behind the seven host operations.
class ActionContext {
 public:
  explicit ActionContext(ScriptValueMap settings) : settings_(std::move(settings)) {}

  ScriptValue Get(std::string_view key) const;
  // Stores under the canonical key; a number of any width as a double,
  // text and flags as they are, anything else as null.
  Status Set(std::string_view key, const ScriptValue& value);
  ScriptValueMap Values() const;

  void SetStatus(std::string_view text) { status_ = std::string(text); }
  void SetNotify(std::string_view text) { notify_ = std::string(text); }
  void Start() { start_tx_ = true; }
  void StopAll() { stop_all_ = true; }

  ActionResult Result() const;

 private:
  mutable Mutex mutex_;
  ScriptValueMap settings_ GUARDED_BY(mutex_);
  std::string status_;
  std::string notify_;
  bool start_tx_ = false;
  bool stop_all_ = false;
};

class ExtensionService final : public SessionExtensionPort, public LuaModulationSource {
 public:
  using FolderFn = std::function<Result<std::string>()>;

  // Loads once (a failure is only remembered as "nothing loaded").
  ExtensionService(EventEmitter& emitter, FolderFn extensions_dir);
  ExtensionService(const ExtensionService&) = delete;
  ExtensionService& operator=(const ExtensionService&) = delete;

  // Bound methods.
  Status Reload();
  std::optional<std::vector<Diagnostic>> Diagnostics() const;  // none when empty
  std::optional<std::vector<ThemeInfo>> LuaThemes() const;     // none while nothing is loaded
  std::optional<std::vector<ActionInfo>> LuaActions() const;
  std::optional<std::vector<AddOnInfo>> LuaAddOns() const;
  std::optional<std::vector<LuaModulationInfo>> LuaModulations() const;
  // Stores the value as sent (a number, text, flag or null, in or out of
  // the declared range, for a declared control id or not); refuses an
  // unknown definition and a JSON list or map (kExtControlValue).
  Status SetControl(std::string_view name, std::string_view control_id, const Json& value);
  void SetAddonEnabled(std::string_view name, bool enabled);
  bool IsAddonEnabled(std::string_view name) const;
  tarvo::Result<ActionResult> RunAction(std::string_view name, const Json& settings);
  void SetMediaInput(std::string_view name, std::string_view input_id, std::string_view path);
  tarvo::Result<ScriptValueMap> ResolveInputs(const ModulationDef& def) const;

  // What the add-on factories and the sessions look up.
  struct AddOnBinding {
    AddOnDef definition;
    SharedControlStore controls;
    ScriptPackage package;
  };
  std::optional<AddOnBinding> FindAddOn(std::string_view name) const;

  // SessionExtensionPort.
  std::optional<ModulationBinding> FindModulation(std::string_view name) const override;
  AudioAddOnFactories EnabledAddonFactories() const override;
  tarvo::Result<std::shared_ptr<const SessionMediaInputs>> ResolveInputs(
      const ModulationBinding& modulation) const override;
  SharedScriptPackages AllPackages() const override;

  // LuaModulationSource.
  std::vector<LuaModulationRow> LuaModulationRows() const override;

  // Replaces where the packages come from (the folder scan by default).
  void SetPackageSourceForTesting(std::function<tarvo::Result<std::vector<InstalledPackage>>()> source);

 private:
  SharedControlStore StoreFor(std::string_view lower_name, const std::vector<ControlSpec>& controls) const
      REQUIRES(mu_);

  [[maybe_unused]] EventEmitter& emitter_;
  FolderFn extensions_dir_;
  std::function<tarvo::Result<std::vector<InstalledPackage>>()> packages_fn_;

  // Guards every member below.
  mutable Mutex mu_;
  std::optional<Catalog> catalog_ GUARDED_BY(mu_);
  std::vector<Diagnostic> diagnostics_ GUARDED_BY(mu_);
  // Made on first need, also by look-ups; never removed.
  mutable std::map<std::string, SharedControlStore, std::less<>> controls_ GUARDED_BY(mu_);
  std::map<std::string, bool, std::less<>> addon_enabled_ GUARDED_BY(mu_);
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> media_inputs_ GUARDED_BY(mu_);
  // Reloads read the folder outside mu_; the one that read last installs.
  std::uint64_t reloads_started_ GUARDED_BY(mu_) = 0;
  std::uint64_t installed_generation_ GUARDED_BY(mu_) = 0;
};

}  // namespace tarvo
