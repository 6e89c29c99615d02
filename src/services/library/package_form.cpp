// Manifest form conversion.
#include "services/library/package_form.h"

#include <vector>

#include "base/text.h"
#include "packages/dependency.h"

namespace tarvo {

// Turns the editor's loose form into a checked manifest and back. Types and dependencies are
// parsed entry by entry here, and whatever passes goes with the untouched fields to
// ValidateManifest, which has the last word; the way back only copies and prints, so it cannot
// fail.
Result<ExtensionManifest> ManifestFromForm(const PackageManifest& form) {
  std::vector<ExtensionKind> kinds;
  for (const std::string& type : form.types) {
    ExtensionKind kind(AsciiUpper(TrimSpace(type)));
    if (!kind.IsKnown()) return Fail(kFormUnknownType, "unknown package type \"" + type + "\"");
    kinds.push_back(std::move(kind));
  }
  std::vector<ExtensionDependency> dependencies;
  for (const std::string& text : form.dependencies) {
    const std::string_view trimmed = TrimSpace(text);
    // A blank row is no error here, whereas a blank type above still has to pass the kind check.
    if (trimmed.empty()) continue;
    auto dependency = ParseDependency(trimmed);
    if (!dependency) return Fail(dependency.error().Wrap("dependency \"" + text + "\""));
    dependencies.push_back(std::move(*dependency));
  }
  // Repeated kinds or dependencies arrive here as they were entered, since neither loop merges
  // them.
  return ValidateManifest(form.id, form.name, form.version, form.api, form.entry, kinds, form.description, dependencies,
                          form.exports);
}

PackageManifest ToPackageManifest(const ExtensionManifest& manifest) {
  PackageManifest form;
  form.id = manifest.ID;
  form.name = manifest.Name;
  form.version = manifest.Version;
  form.api = manifest.API;
  form.entry = manifest.Entry;
  for (const ExtensionKind& kind : manifest.Types) form.types.push_back(kind.Text());
  form.description = manifest.Description;
  for (const ExtensionDependency& dependency : manifest.Dependencies) form.dependencies.push_back(dependency.String());
  form.exports = manifest.Exports;
  return form;
}

}  // namespace tarvo
