// Catalog loading.
#include "extensions/host/catalog_loader.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/record_codec.h"
#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/module_resolver.h"
#include "extensions/host/sandbox.h"
#include "extensions/host/script_call.h"
#include "packages/version.h"

namespace tarvo {
namespace {

// Condenses an installed package into what script code needs at run time. Its own identifier and
// those of its dependencies are lowered in the same way, so they can be compared directly as keys;
// version constraints are left out, as CheckPackageSet deals with them.
ScriptPackage MakeScriptPackage(const InstalledPackage& package) {
  ScriptPackage out;
  out.id = LowerSimple(package.manifest.ID);
  out.entry = package.manifest.Entry;
  out.files = package.files;
  out.exports.insert(package.manifest.Exports.begin(), package.manifest.Exports.end());
  for (const ExtensionDependency& dependency : package.manifest.Dependencies)
    out.dependencies.insert(LowerSimple(dependency.ID));
  return out;
}

bool Declares(const ExtensionManifest& manifest, const ExtensionKind& kind) {
  return std::find(manifest.Types.begin(), manifest.Types.end(), kind) != manifest.Types.end();
}

// Refuses a name repeated within one kind, ignoring case: "Glow" followed by "glow" fails, and the
// message shows the second spelling. This guards a single package; repeats between packages go
// through KeepFirstOfEachName instead.
template <typename Def>
Status CheckNamesOnce(const std::vector<Def>& list, std::string_view kind_word) {
  std::set<std::string, std::less<>> seen;
  for (const Def& def : list)
    if (!seen.insert(LowerSimple(def.name)).second)
      return Fail(kCatalogDuplicateName, fmt::format("the {} name '{}' is registered twice", kind_word, def.name));
  return {};
}

// Drops later repeats silently and keeps the order of the rest: "A", "b", "a" becomes "A", "b".
template <typename Def>
void KeepFirstOfEachName(std::vector<Def>& list) {
  std::set<std::string, std::less<>> seen;
  std::erase_if(list, [&](const Def& def) { return !seen.insert(LowerSimple(def.name)).second; });
}

// Moves the elements but does not shrink `from`, whose definitions are left in a moved-from state
// and should not be read afterwards.
template <typename Def>
void Append(std::vector<Def>& to, std::vector<Def>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

Json RecordList(const auto& list) {
  // Starting from an explicit array makes an empty list encode as [] and not as null.
  Json out = Json::array();
  for (const auto& record : list) out.push_back(record.ToJson());
  return out;
}

}  // namespace

Json Catalog::ToJson() const {
  return Json{{"modulations", RecordList(modulations)},
              {"themes", RecordList(themes)},
              {"actions", RecordList(actions)},
              {"addOns", RecordList(addOns)},
              {"diagnostics", EncodeJson(diagnostics)}};
}

// Stops at the first dependency, in manifest order, that does not hold. Being installed with an
// accepted version is enough here; whether the dependency itself loads is not looked at.
Status CheckPackageSet(const InstalledById& packages, const InstalledPackage& package) {
  const ExtensionManifest& manifest = package.manifest;
  const std::string own = LowerSimple(manifest.ID);
  for (const ExtensionDependency& dependency : manifest.Dependencies) {
    const std::string key = LowerSimple(dependency.ID);
    // Tested before the look-up, because the package is itself in `packages` and would otherwise
    // be found as its own dependency.
    if (key == own) return Fail(kCatalogSelfDependency, fmt::format("package '{}' depends on itself", manifest.ID));
    auto found = packages.find(key);
    if (found == packages.end())
      return Fail(kCatalogMissingDependency,
                  fmt::format("package '{}' depends on '{}', which is not installed", manifest.ID, dependency.ID));
    auto range = ParseVersionRange(dependency.Constraint);
    if (!range)
      return Fail(kCatalogConstraint,
                  fmt::format("package '{}': the constraint '{}' on '{}' does not parse: {}", manifest.ID,
                              dependency.Constraint, dependency.ID, range.error().message));
    const ExtensionManifest& installed = found->second->manifest;
    auto version = ParseVersion(installed.Version);
    if (!version)
      return Fail(kCatalogDependencyVersion, fmt::format("dependency '{}' has the version '{}', which does not parse",
                                                         installed.ID, installed.Version));
    if (!range->Accepts(*version))
      return Fail(kCatalogVersionRefused,
                  fmt::format("package '{}' needs '{}' {}, but version {} is installed", manifest.ID, dependency.ID,
                              dependency.Constraint, installed.Version));
  }
  return {};
}

Status CheckUniqueNames(const RegistrationCollector& collector) {
  // All four checks run while the list is built, before the loop starts. When several fail, the
  // first in this order is the one reported.
  for (Status s : {CheckNamesOnce(collector.modulations, api_names::kModulationWord),
                   CheckNamesOnce(collector.themes, api_names::kThemeWord),
                   CheckNamesOnce(collector.actions, api_names::kActionWord),
                   CheckNamesOnce(collector.addOns, api_names::kAddOnWord)})
    if (!s) return s;
  return {};
}

Status CheckDeclaredKinds(const RegistrationCollector& collector, const ExtensionManifest& manifest) {
  std::set<std::string> registered;
  if (!collector.modulations.empty()) registered.insert(ExtensionKind::MODULATION.Text());
  if (!collector.themes.empty()) registered.insert(ExtensionKind::THEME.Text());
  if (!collector.actions.empty()) registered.insert(ExtensionKind::ACTION.Text());
  if (!collector.addOns.empty()) registered.insert(ExtensionKind::AUDIO_ADDON.Text());
  // Nothing a script registers marks it as a library, so that kind is taken from the manifest and
  // can never cause a mismatch by itself.
  if (Declares(manifest, ExtensionKind::LIBRARY)) registered.insert(ExtensionKind::LIBRARY.Text());
  std::set<std::string> declared;
  for (const ExtensionKind& kind : manifest.Types) declared.insert(kind.Text());
  // Both sides are sets, so a kind listed twice in the manifest counts once. With equal sizes,
  // finding each declared kind among the registered ones proves the sets equal, so the loop below
  // needs to look in one direction only. Registering a theme but declaring a theme and an action
  // fails here; registering a theme but declaring an action fails in the loop.
  if (registered.size() != declared.size())
    return Fail(kManifestTypeCountInvalid, fmt::format("the package registers [{}] but declares [{}]",
                                                       fmt::join(registered, ", "), fmt::join(declared, ", ")));
  for (const std::string& kind : declared)
    if (!registered.contains(kind))
      return Fail(kManifestTypeNotDeclared,
                  fmt::format("a declared kind is not registered: registers [{}], declares [{}]",
                              fmt::join(registered, ", "), fmt::join(declared, ", ")));
  return {};
}

// Each kind is handled separately, so a theme and an action may share a name. Load calls this on
// lists joined in folder order, so the definition from the earlier folder wins, and no diagnostic
// is added for the dropped one.
void DropDuplicateDefinitions(Catalog& catalog) {
  KeepFirstOfEachName(catalog.modulations);
  KeepFirstOfEachName(catalog.themes);
  KeepFirstOfEachName(catalog.actions);
  KeepFirstOfEachName(catalog.addOns);
}

std::expected<Registrations, Diagnostic> CatalogLoader::EvaluatePackage(const InstalledPackage& package,
                                                                        const SharedScriptPackages& script_packages) {
  const ExtensionManifest& manifest = package.manifest;
  auto fail = [&](std::string message) { return std::unexpected(Diagnostic{package.folder, std::move(message)}); };
  // Stays null both when the package has no file map and when the map lacks the entry, so one test
  // covers the two cases.
  const std::string* entry = nullptr;
  if (package.files) {
    if (auto it = package.files->find(manifest.Entry); it != package.files->end()) entry = &it->second;
  }
  if (entry == nullptr) return fail(fmt::format("the entry script '{}' is missing", manifest.Entry));
  ScriptPackage own = MakeScriptPackage(package);
  // The shared set's record for this identifier is preferred; the one just built serves when there
  // is no set or no match.
  if (script_packages) {
    if (auto it = script_packages->find(own.id); it != script_packages->end()) own = it->second;
  }

  // The collector and budget outlive the state, whose functions point at them.
  ScriptBudget budget;
  RegistrationCollector collector;
  collector.packageFolder = package.folder;
  collector.packageId = manifest.ID;
  collector.budget = &budget;
  auto state = OpenSandboxLibraries();
  if (!state) return fail(state.error().message);
  lua_State* L = state->Get();
  collector.package = &own;
  // The global table and `require` must both be in place before the chunk runs, since the entry
  // script uses them while it is evaluated.
  RegisterApiTable(L, collector);
  InstallRequire(L, own, script_packages);
  // A leading "@" tells Lua that the chunk name is a file name, so error positions read as
  // identifier/entry:line.
  auto run = RunChunkWithBudget(L, budget, api_names::kEntryCallName, budget_figures::kEntryChunk,
                                "@" + manifest.ID + "/" + manifest.Entry, *entry);
  if (!run) return fail(run.error().Error());
  // A library may register nothing, since it can exist just for its exports.
  if (collector.Empty() && !Declares(manifest, ExtensionKind::LIBRARY)) return fail("the package registered nothing");
  if (auto names = CheckUniqueNames(collector); !names) return fail(names.error().message);
  if (auto kinds = CheckDeclaredKinds(collector, manifest); !kinds) return fail(kinds.error().message);
  // The order follows the members of Registrations, which differs from that of the collector.
  // Moving the lists out here lets them outlive the collector and the state.
  return Registrations{std::move(collector.modulations), std::move(collector.themes), std::move(collector.actions),
                       std::move(collector.addOns)};
}

// A failing source fails the whole load, whereas a package that fails becomes a diagnostic and the
// loop goes on with the next one.
Result<Catalog> CatalogLoader::Load() {
  InitExtensionEngineTables();
  auto delivered = source_.Packages();
  if (!delivered) return Fail(delivered.error());
  std::vector<InstalledPackage>& packages = *delivered;
  // Sorting by folder fixes who wins wherever the first one counts: shared identifiers, and names
  // registered by several packages.
  std::sort(packages.begin(), packages.end(),
            [](const InstalledPackage& a, const InstalledPackage& b) { return a.folder < b.folder; });

  InstalledById by_id;
  auto script_packages = std::make_shared<ScriptPackages>();
  for (const InstalledPackage& package : packages) {
    std::string key = LowerSimple(package.manifest.ID);
    // The map holds pointers into `packages`, so that vector must not be resized or reordered from
    // here on. For a repeated identifier emplace keeps the existing entry, which is the one from
    // the earliest folder.
    by_id.emplace(key, &package);
    script_packages->emplace(std::move(key), MakeScriptPackage(package));
  }
  const SharedScriptPackages shared = script_packages;

  Catalog catalog;
  auto loaded = std::make_shared<ScriptPackages>();
  std::set<std::string, std::less<>> seen;
  for (const InstalledPackage& package : packages) {
    const std::string key = LowerSimple(package.manifest.ID);
    // The identifier is claimed before the checks below, so a later folder does not step in when
    // the first one fails: if "a" and "b" share an identifier and "a" fails to evaluate, "b" is
    // still skipped.
    if (!seen.insert(key).second) {
      catalog.diagnostics.push_back(
          Diagnostic{package.folder,
                     fmt::format("the identifier '{}' is already loaded from an earlier folder", package.manifest.ID)});
      continue;
    }
    // Done before evaluation, so an entry script whose dependencies do not hold never runs.
    if (auto set = CheckPackageSet(by_id, package); !set) {
      catalog.diagnostics.push_back(Diagnostic{package.folder, set.error().message});
      continue;
    }
    auto registrations = EvaluatePackage(package, shared);
    if (!registrations) {
      catalog.diagnostics.push_back(std::move(registrations.error()));
      continue;
    }
    // `loaded` gathers just the packages that evaluated, while the set given to the scripts holds
    // the installed ones, including those that fail. The look-up cannot miss, as the first loop
    // added a record for each key.
    loaded->emplace(key, script_packages->at(key));
    Append(catalog.modulations, registrations->modulations);
    Append(catalog.themes, registrations->themes);
    Append(catalog.actions, registrations->actions);
    Append(catalog.addOns, registrations->addOns);
  }
  catalog.packages = std::move(loaded);
  // Has to wait until the lists are joined, because repeats inside one package were already
  // refused and those left are between packages.
  DropDuplicateDefinitions(catalog);
  return catalog;
}

}  // namespace tarvo
