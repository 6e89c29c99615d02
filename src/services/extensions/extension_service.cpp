// The extension service: folder scan, reloads, the lists, control values,
// add-on switches and processors, actions and media inputs.
#include "services/extensions/extension_service.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/record_codec.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "extensions/runtime/action_runner.h"
#include "extensions/runtime/audio_addon.h"
#include "extensions/runtime/media_input.h"
#include "packages/manifest_file.h"
#include "services/account/service_tables.h"
#include "services/library/library_fs.h"

namespace tarvo {
namespace {

namespace fs = library_fs;

constexpr std::string_view kLuaPrefix = "lua:";
// A package file larger than a script state's whole memory could never load.
constexpr std::size_t kMaxPackageFileBytes = std::size_t{64} << 20;

bool EndsWithLua(std::string_view name) {
  return name.size() >= 4 && LowerSimple(name.substr(name.size() - 4)) == ".lua";
}

std::optional<std::string> ReadPackageFile(const std::string& path) {
  auto text = fs::ReadRegularFile(path, kMaxPackageFileBytes, Error(codes::kIo, "package file too large"));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Byte-wise by name; stable, so equal names keep their catalog order.
template <typename Row>
void SortByName(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
}

// The add-on processor one session runs; a script failure leaves Process
// as an exception, which the engine's add-on chain turns into dropping
// the add-on (the block keeps what the runtime restored).
class LuaAddOnProcessor final : public AudioProcessor {
 public:
  explicit LuaAddOnProcessor(std::unique_ptr<LuaAudioAddOn> addon) : addon_(std::move(addon)) {}
  ~LuaAddOnProcessor() override { Close(); }

  void Process(std::span<float> samples, std::size_t n) override {
    auto st = addon_->Process(samples, static_cast<std::int64_t>(std::min(n, samples.size())));
    if (!st) throw std::runtime_error(st.error().message);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    IgnoreError(addon_->Close(), "a failing stop only ends an add-on that is going away");
  }

 private:
  std::unique_ptr<LuaAudioAddOn> addon_;
  bool closed_ = false;
};

class LuaAddOnFactory final : public AudioAddOnFactory {
 public:
  LuaAddOnFactory(const ExtensionService& service, AddOnDef def) : service_(service), def_(std::move(def)) {}

  std::string Name() const override { return std::string(kLuaPrefix) + def_.name; }

  // Looks the add-on up again, so a processor made after a reload runs
  // the reloaded definition (and fails once the add-on is gone).
  Result<std::unique_ptr<AudioProcessor>> NewProcessor(int sample_rate) override {
    auto binding = service_.FindAddOn(def_.name);
    if (!binding) return Fail(kExtUnknownAddOn, "add-on \"" + def_.name + "\" is not loaded");
    auto addon = NewLuaAudioAddOn(service_.AllPackages(), binding->package.id, binding->package.entry,
                                  binding->definition, binding->controls, sample_rate);
    if (!addon) return Fail(std::move(addon.error()));
    return std::unique_ptr<AudioProcessor>(std::make_unique<LuaAddOnProcessor>(std::move(*addon)));
  }

 private:
  const ExtensionService& service_;
  AddOnDef def_;
};

}  // namespace

Result<std::vector<InstalledPackage>> FolderPackageSource(const std::string& extensions_dir) {
  auto entries = fs::ListFolder(extensions_dir);
  if (!entries) return Fail(entries.error().Wrap("list extensions folder"));
  std::vector<InstalledPackage> packages;
  for (const fs::Entry& entry : *entries) {
    if (entry.kind != fs::Kind::Folder || entry.name.starts_with(kStagingFolderPrefix)) continue;
    const std::string folder = extensions_dir + "/" + entry.name;
    auto manifest_text = ReadPackageFile(folder + "/extension.properties");
    if (!manifest_text) continue;
    auto manifest = ParseManifest(*manifest_text);
    if (!manifest) continue;
    PackageFiles files;
    IgnoreError(fs::Walk(folder, {.on_file =
                                      [&](const std::string& full, const std::string& relative, fs::Kind kind) {
                                        if (kind == fs::Kind::File && EndsWithLua(relative)) {
                                          if (auto text = ReadPackageFile(full))
                                            files.emplace(relative, std::move(*text));
                                        }
                                        return Status{};
                                      },
                                  .on_error = [](const Error&) { return Status{}; }}),
                "a folder of a package that cannot be read only leaves its files out");
    packages.push_back({.folder = entry.name,
                        .manifest = std::move(*manifest),
                        .files = std::make_shared<const PackageFiles>(std::move(files))});
  }
  return packages;
}

Json ThemeInfo::ToJson() const {
  Json j = {{"name", name}, {"description", description}, {"colors", colors}};
  if (!fontFamily.empty()) j["fontFamily"] = fontFamily;
  if (fontSize != 0) j["fontSize"] = fontSize;
  return j;
}

ScriptValue ScriptValueFromJson(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return std::monostate{};
  if (auto floats = FloatListValues(j)) {
    Json list = Json::array();
    for (float f : *floats) list.push_back(static_cast<double>(f));
    return list;
  }
  return j;
}

Json ScriptValueToJson(const ScriptValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, SharedImage> ||
                      std::is_same_v<V, SharedFile>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, double> || std::is_same_v<V, float>) {
          return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr);
        } else {
          return Json(v);
        }
      },
      value);
}

Json ActionResult::ToJson() const {
  Json map = Json::object();
  for (const auto& [key, value] : settings) map[key] = ScriptValueToJson(value);
  Json j = {{"settings", std::move(map)}};
  if (!status.empty()) j["status"] = status;
  if (!notify.empty()) j["notify"] = notify;
  if (startTx) j["startTx"] = true;
  if (stopAll) j["stopAll"] = true;
  return j;
}

Result<std::string> NormalizeActionSettingKey(std::string_view key) { return ResolveSettingKey(key); }

ScriptValue ActionContext::Get(std::string_view key) const {
  auto canonical = NormalizeActionSettingKey(key);
  if (!canonical) return std::monostate{};
  MutexLock lock(mutex_);
  auto it = settings_.find(*canonical);
  return it == settings_.end() ? ScriptValue{} : it->second;
}

Status ActionContext::Set(std::string_view key, const ScriptValue& value) {
  auto canonical = NormalizeActionSettingKey(key);
  if (!canonical) return Fail(canonical.error());
  ScriptValue stored = std::visit(
      [](const auto& v) -> ScriptValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double> || std::is_same_v<V, float> || std::is_same_v<V, std::int64_t> ||
                      std::is_same_v<V, int>) {
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool>) {
          return v;
        } else {
          return std::monostate{};
        }
      },
      value);
  MutexLock lock(mutex_);
  settings_.insert_or_assign(std::move(*canonical), std::move(stored));
  return {};
}

ScriptValueMap ActionContext::Values() const {
  MutexLock lock(mutex_);
  return settings_;
}

ActionResult ActionContext::Result() const {
  return ActionResult{
      .settings = Values(), .status = status_, .notify = notify_, .startTx = start_tx_, .stopAll = stop_all_};
}

ExtensionService::ExtensionService(EventEmitter& emitter, FolderFn extensions_dir)
    : emitter_(emitter), extensions_dir_(std::move(extensions_dir)) {
  packages_fn_ = [this]() -> tarvo::Result<std::vector<InstalledPackage>> {
    auto dir = extensions_dir_();
    if (!dir) return Fail(dir.error().Wrap("extensions folder"));
    return FolderPackageSource(*dir);
  };
  IgnoreError(Reload(), "nothing loaded yet is what the lists then show; a later Reload reports the cause");
}

void ExtensionService::SetPackageSourceForTesting(
    std::function<tarvo::Result<std::vector<InstalledPackage>>()> source) {
  packages_fn_ = std::move(source);
}

namespace {
// A fixed list as the catalog loader's package source.
class PackageList final : public PackageSource {
 public:
  explicit PackageList(std::vector<InstalledPackage> packages) : packages_(std::move(packages)) {}
  Result<std::vector<InstalledPackage>> Packages() override { return packages_; }

 private:
  std::vector<InstalledPackage> packages_;
};
}  // namespace

Status ExtensionService::Reload() {
  std::uint64_t generation = 0;
  {
    MutexLock lock(mu_);
    generation = ++reloads_started_;
  }
  auto packages = packages_fn_();
  if (!packages) return Fail(packages.error().Wrap("reload extensions"));
  PackageList list(std::move(*packages));
  CatalogLoader loader(list);
  auto catalog = loader.Load();
  if (!catalog) return Fail(catalog.error().Wrap("reload extensions"));

  MutexLock lock(mu_);
  // Of two reloads that overlap, the folder read later stays installed.
  if (generation < installed_generation_) return {};
  installed_generation_ = generation;
  diagnostics_ = catalog->diagnostics;
  for (const ModulationDef& d : catalog->modulations) StoreFor(LowerSimple(d.name), d.controls);
  for (const AddOnDef& d : catalog->addOns) StoreFor(LowerSimple(d.name), d.controls);
  for (const ActionDef& d : catalog->actions) StoreFor(LowerSimple(d.name), d.controls);
  for (const AddOnDef& d : catalog->addOns) addon_enabled_.try_emplace(LowerSimple(d.name), true);
  catalog_ = std::move(*catalog);
  return {};
}

SharedControlStore ExtensionService::StoreFor(std::string_view lower_name,
                                              const std::vector<ControlSpec>& controls) const {
  auto it = controls_.find(lower_name);
  if (it != controls_.end()) return it->second;
  auto store = std::make_shared<ControlStore>();
  SeedControlStore(*store, controls);
  controls_.emplace(std::string(lower_name), store);
  return store;
}

std::optional<std::vector<Diagnostic>> ExtensionService::Diagnostics() const {
  MutexLock lock(mu_);
  if (diagnostics_.empty()) return std::nullopt;
  return diagnostics_;
}

SharedScriptPackages ExtensionService::AllPackages() const {
  MutexLock lock(mu_);
  if (!catalog_ || !catalog_->packages) return std::make_shared<const ScriptPackages>();
  return catalog_->packages;
}

std::optional<std::vector<ThemeInfo>> ExtensionService::LuaThemes() const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  std::vector<ThemeInfo> rows;
  for (const ThemeDef& t : catalog_->themes)
    rows.push_back({.name = t.name,
                    .description = t.description,
                    .colors = t.colors,
                    .fontFamily = t.fontFamily,
                    .fontSize = t.fontSize});
  SortByName(rows);
  return rows;
}

std::optional<std::vector<ActionInfo>> ExtensionService::LuaActions() const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  std::vector<ActionInfo> rows;
  for (const ActionDef& a : catalog_->actions)
    rows.push_back({.name = a.name, .description = a.description, .controls = a.controls});
  SortByName(rows);
  return rows;
}

std::optional<std::vector<AddOnInfo>> ExtensionService::LuaAddOns() const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  std::vector<AddOnInfo> rows;
  for (const AddOnDef& a : catalog_->addOns) {
    auto it = addon_enabled_.find(LowerSimple(a.name));
    rows.push_back({.name = a.name,
                    .description = a.description,
                    .enabled = it == addon_enabled_.end() || it->second,
                    .controls = a.controls});
  }
  SortByName(rows);
  return rows;
}

namespace {

// The examples declare names that already end in the mark ("NFM (Lua)");
// the declared name stays as it is, since drafts and presets refer to it.
std::string LuaDisplayName(const std::string& name) {
  constexpr std::string_view kMark = " (Lua)";
  return name.ends_with(kMark) ? name : name + std::string(kMark);
}

}  // namespace

std::optional<std::vector<LuaModulationInfo>> ExtensionService::LuaModulations() const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  std::vector<LuaModulationInfo> rows;
  for (const ModulationDef& m : catalog_->modulations)
    rows.push_back({.name = std::string(kLuaPrefix) + m.name,
                    .displayName = LuaDisplayName(m.name),
                    .description = m.description,
                    .bandwidthHz = m.bandwidthHz,
                    .outputType = m.outputType,
                    .controls = m.controls,
                    .inputs = m.inputs});
  SortByName(rows);
  return rows;
}

std::vector<LuaModulationRow> ExtensionService::LuaModulationRows() const {
  std::vector<LuaModulationRow> rows;
  for (LuaModulationInfo& m : LuaModulations().value_or(std::vector<LuaModulationInfo>{}))
    rows.push_back({.name = std::move(m.name), .displayName = std::move(m.displayName), .bandwidthHz = m.bandwidthHz});
  return rows;
}

Status ExtensionService::SetControl(std::string_view name, std::string_view control_id, const Json& value) {
  ScriptValue v = ScriptValueFromJson(value);
  MutexLock lock(mu_);
  auto it = controls_.find(LowerSimple(name));
  if (it == controls_.end())
    return Fail(kExtUnknownDefinition, "no loaded extension definition \"" + std::string(name) + "\"");
  // Stored as sent, whatever the declaration says, with one exception: a
  // list or map has no form a script can read, so once stored it would
  // fail every controls() call of the definition.
  if (std::holds_alternative<Json>(v))
    return Fail(kExtControlValue, "control \"" + std::string(control_id) + "\" of \"" + std::string(name) +
                                      "\" cannot hold a " + std::string(ScriptValueKind(v)) +
                                      ": a script could not read it, and every controls() call would fail");
  it->second->Set(control_id, std::move(v));
  return {};
}

void ExtensionService::SetAddonEnabled(std::string_view name, bool enabled) {
  MutexLock lock(mu_);
  addon_enabled_.insert_or_assign(LowerSimple(name), enabled);
}

bool ExtensionService::IsAddonEnabled(std::string_view name) const {
  MutexLock lock(mu_);
  auto it = addon_enabled_.find(LowerSimple(name));
  return it == addon_enabled_.end() || it->second;
}

AudioAddOnFactories ExtensionService::EnabledAddonFactories() const {
  MutexLock lock(mu_);
  AudioAddOnFactories factories;
  if (!catalog_) return factories;
  for (const AddOnDef& a : catalog_->addOns) {
    auto it = addon_enabled_.find(LowerSimple(a.name));
    if (it != addon_enabled_.end() && !it->second) continue;
    factories.push_back(std::make_shared<LuaAddOnFactory>(*this, a));
  }
  return factories;
}

namespace {
// The first definition whose name equals `name` ignoring case.
template <typename Def>
const Def* FindByName(const std::vector<Def>& defs, std::string_view lower_name) {
  for (const Def& d : defs)
    if (LowerSimple(d.name) == lower_name) return &d;
  return nullptr;
}

const ScriptPackage* PackageOf(const Catalog& catalog, std::string_view package_id) {
  if (!catalog.packages) return nullptr;
  auto it = catalog.packages->find(LowerSimple(package_id));
  return it == catalog.packages->end() ? nullptr : &it->second;
}
}  // namespace

std::optional<ExtensionService::AddOnBinding> ExtensionService::FindAddOn(std::string_view name) const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  const std::string key = LowerSimple(name);
  const AddOnDef* def = FindByName(catalog_->addOns, key);
  if (def == nullptr) return std::nullopt;
  const ScriptPackage* package = PackageOf(*catalog_, def->packageId);
  if (package == nullptr) return std::nullopt;
  auto store = StoreFor(key, def->controls);
  return AddOnBinding{.definition = *def, .controls = std::move(store), .package = *package};
}

std::optional<ModulationBinding> ExtensionService::FindModulation(std::string_view name) const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  const std::string key = LowerSimple(name);
  const ModulationDef* def = FindByName(catalog_->modulations, key);
  if (def == nullptr) return std::nullopt;
  const ScriptPackage* package = PackageOf(*catalog_, def->packageId);
  if (package == nullptr) return std::nullopt;
  auto store = StoreFor(key, def->controls);
  return ModulationBinding{.definition = ModulationViewOf(*def),
                           .declaration = std::make_shared<const ModulationDef>(*def),
                           .controls = std::move(store),
                           .packageId = package->id,
                           .packageRoot = def->packageFolder};
}

tarvo::Result<ActionResult> ExtensionService::RunAction(std::string_view name, const Json& settings) {
  const std::string key = LowerSimple(name);
  std::optional<ActionDef> action;
  std::optional<ScriptPackage> package;
  SharedControlStore store;
  {
    MutexLock lock(mu_);
    if (!catalog_) return Fail(kExtNoCatalog, "no extensions are loaded");
    if (const ActionDef* def = FindByName(catalog_->actions, key); def != nullptr) {
      action = *def;
      if (const ScriptPackage* p = PackageOf(*catalog_, def->packageId); p != nullptr) package = *p;
      store = StoreFor(key, def->controls);
    }
  }
  if (!action || !package) return Fail(kExtUnknownAction, "no loaded action \"" + std::string(name) + "\"");

  ScriptValueMap copy;
  if (settings.is_object())
    for (const auto& [k, v] : settings.items()) copy.emplace(k, ScriptValueFromJson(v));
  ActionContext context(std::move(copy));
  const ActionHost host{
      .get = [&](std::string_view k) { return context.Get(k); },
      .set = [&](std::string_view k, const ScriptValue& v) { return context.Set(k, v); },
      .values = [&] { return context.Values(); },
      .status = [&](std::string_view t) { context.SetStatus(t); },
      .notify = [&](std::string_view t) { context.SetNotify(t); },
      .start = [&] { context.Start(); },
      .stopAll = [&] { context.StopAll(); },
  };
  auto st = RunLuaAction(AllPackages(), package->id, package->entry, *action, store, host);
  if (!st) return Fail(std::move(st.error()));
  return context.Result();
}

void ExtensionService::SetMediaInput(std::string_view name, std::string_view input_id, std::string_view path) {
  MutexLock lock(mu_);
  auto& inputs = media_inputs_[LowerSimple(name)];
  if (path.empty()) {
    if (auto it = inputs.find(input_id); it != inputs.end()) inputs.erase(it);
  } else {
    inputs.insert_or_assign(std::string(input_id), std::string(path));
  }
}

tarvo::Result<ScriptValueMap> ExtensionService::ResolveInputs(const ModulationDef& def) const {
  std::map<std::string, std::string, std::less<>> paths;
  {
    MutexLock lock(mu_);
    if (auto it = media_inputs_.find(LowerSimple(def.name)); it != media_inputs_.end()) paths = it->second;
  }
  ScriptValueMap values;
  for (const InputSpec& in : def.inputs) {
    if (in.type == "AUDIO") continue;
    auto it = paths.find(in.id);
    if (it == paths.end() || it->second.empty()) {
      if (in.required) return Fail(kExtMissingInput, "input \"" + in.label + "\" needs a file");
      continue;
    }
    const std::string& path = it->second;
    if (in.type == "FILE") {
      auto file = LoadFileInput(path);
      if (!file) return Fail(file.error().Wrap("load data file for input \"" + in.label + "\""));
      values.insert_or_assign(in.id, std::make_shared<const FileInput>(std::move(*file)));
    } else if (in.type == "IMAGE") {
      auto image = LoadImageInput(path);
      if (!image) return Fail(image.error().Wrap("load image for input \"" + in.label + "\""));
      values.insert_or_assign(in.id, std::make_shared<const ImageInput>(std::move(*image)));
    } else if (in.type == "VIDEO") {
      return Fail(kExtVideoInput, "input \"" + in.label + "\": video files cannot be modulation inputs");
    }
  }
  return values;
}

tarvo::Result<std::shared_ptr<const SessionMediaInputs>> ExtensionService::ResolveInputs(
    const ModulationBinding& modulation) const {
  if (!modulation.declaration) return std::make_shared<const SessionMediaInputs>();
  auto values = ResolveInputs(*modulation.declaration);
  if (!values) return Fail(std::move(values.error()));
  return std::make_shared<const SessionMediaInputs>(SessionMediaInputs{std::move(*values)});
}

}  // namespace tarvo
