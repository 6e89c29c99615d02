// Catalog loading: every installed package evaluated in a sandbox of its
// own into one Catalog of modulations, themes, actions and add-ons, with
// one Diagnostic per package that failed. A failing package never stops
// the others.
//
//   CatalogLoader loader{source};          // source: a PackageSource
//   Result<Catalog> catalog = loader.Load();
//   if (!catalog) return Fail(catalog.error().Wrap("reload extensions"));
//   for (const Diagnostic& d : catalog->diagnostics) ...  // origin = folder
//
// Packages are taken in folder order; the first folder of an identifier
// wins. Each entry runs under budget_figures::kEntryChunk instructions
// with the tarvo table and require (every installed package may be
// required during the load).
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "extensions/host/api_table.h"
#include "extensions/host/script_package.h"
#include "packages/manifest.h"

namespace tarvo {

// One installed package as the package source delivers it.
struct InstalledPackage {
  std::string folder;  // unique within one delivery; the diagnostics' origin and the sort key
  ExtensionManifest manifest;
  SharedPackageFiles files;
};

// Where a load takes the installed packages from (the extension service
// reads them from the library folder).
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  virtual Result<std::vector<InstalledPackage>> Packages() = 0;
};

struct Diagnostic {
  std::string origin;   // the package's folder
  std::string message;  // script messages byte for byte

  static auto JsonFields() {
    return std::tuple{std::pair{"origin", &Diagnostic::origin}, std::pair{"message", &Diagnostic::message}};
  }
  bool operator==(const Diagnostic&) const = default;
};

struct Catalog {
  std::vector<ModulationDef> modulations;
  std::vector<ThemeDef> themes;
  std::vector<ActionDef> actions;
  std::vector<AddOnDef> addOns;
  std::vector<Diagnostic> diagnostics;  // one per package not loaded, in package order
  // Not serialised: the packages whose evaluation succeeded, for the
  // runtimes (never null after a load).
  SharedScriptPackages packages;

  Json ToJson() const;
};

// Codes of the package-set checks (the diagnostics carry the messages).
inline constexpr std::string_view kCatalogSelfDependency = "catalog.self_dependency";
inline constexpr std::string_view kCatalogMissingDependency = "catalog.missing_dependency";
inline constexpr std::string_view kCatalogConstraint = "catalog.constraint";
inline constexpr std::string_view kCatalogDependencyVersion = "catalog.dependency_version";
inline constexpr std::string_view kCatalogVersionRefused = "catalog.version_refused";
inline constexpr std::string_view kCatalogDuplicateName = "catalog.duplicate_name";

// Identifier (lower case) to the first installed package of that identifier.
using InstalledById = std::map<std::string, const InstalledPackage*, std::less<>>;

// The dependency checks of one package, per dependency in manifest order:
// not itself, installed, constraint parses, the dependency's version
// parses, the version is accepted.
Status CheckPackageSet(const InstalledById& packages, const InstalledPackage& package);

// No name twice within one kind, compared in lower case.
Status CheckUniqueNames(const RegistrationCollector& collector);

// The kinds registered (LIBRARY counts when declared) must be the kinds
// declared; fails with kManifestTypeCountInvalid when the sets differ in size,
// kManifestTypeNotDeclared when a declared kind is missing, both with the
// two sorted lists.
Status CheckDeclaredKinds(const RegistrationCollector& collector, const ExtensionManifest& manifest);

// Keeps the first definition of each kind and lower-case name.
void DropDuplicateDefinitions(Catalog& catalog);

class CatalogLoader {
 public:
  explicit CatalogLoader(PackageSource& source) : source_(source) {}

  // The error of the source's Packages, or the catalog.
  Result<Catalog> Load();

  // One package's registrations, or its diagnostic.
  std::expected<Registrations, Diagnostic> EvaluatePackage(const InstalledPackage& package,
                                                           const SharedScriptPackages& script_packages);

 private:
  PackageSource& source_;
};

}  // namespace tarvo
