// Manifest validation and the checks on a package made from a manifest.
#include "packages/manifest.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "packages/identifier.h"
#include "packages/version.h"

namespace tarvo {

namespace {

// The file format has no escapes: a line break would end the value and
// start a line of its own, so no single-line field may hold one. Every
// other character (a tab, NEL, DEL ...) stands in a line as it is.
Status RefuseLineBreak(std::string_view field, std::string_view value) {
  // A lone carriage return counts as a line break too, not just a line feed.
  if (value.find_first_of("\n\r") != std::string_view::npos)
    return Fail(kManifestLineBreak, fmt::format("manifest {} may not hold a line break", field));
  return {};
}

// A dependency must come back from its "id@constraint" text unchanged:
// the list is cut at "," and each item is trimmed when it is read. It is
// named by its position (counted from 1) until its text is known to hold
// no line break.
Status CheckDependencyText(const ExtensionDependency& dep, std::size_t position) {
  const std::string text = dep.String();
  // Has to come first: the messages below quote the text itself, while this one gives only the
  // position.
  if (auto ok = RefuseLineBreak(fmt::format("dependency {}", position), text); !ok) return ok;
  const auto bad = [&](std::string_view why) {
    return Fail(kManifestDependencyFormInvalid, fmt::format("dependency \"{}\" {}", text, why));
  };
  // A comma would make the list reader cut this one entry into two.
  if (text.find(',') != std::string::npos) return bad("may not hold \",\"");
  if (TrimSpace(text) != text) return bad("may not begin or end with white space");
  // The parse also catches an "@" inside a part: the ID "a.b" with the constraint "1@2" gives
  // "a.b@1@2", whose last "@" leaves the id "a.b@1", and that is refused.
  auto back = ParseDependency(text);
  if (!back) return bad(fmt::format("is not a valid id@constraint: {}", back.error().message));
  if (*back != dep) return bad("is not in id@constraint form");
  return {};
}

bool Contains(std::span<const ExtensionKind> kinds, const ExtensionKind& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Normalises the text fields, then runs the tests in a fixed order and returns the first failure;
// the manifest is filled in only after all of them have passed. The id, name, version, entry and
// description are trimmed, while types, dependencies and exports are checked and copied exactly as
// given. Moving a test changes which error a caller sees for input with several faults.
Result<ExtensionManifest> ValidateManifest(std::string_view id, std::string_view name, std::string_view version,
                                           int64_t api, std::string_view entry, std::span<const ExtensionKind> types,
                                           std::string_view description,
                                           std::span<const ExtensionDependency> dependencies,
                                           std::span<const std::string> exports) {
  // Folded exactly as the identifier's case test folds it, so a stray
  // invalid byte shows up as the character it reads as (U+FFFD).
  const std::string norm_id = LowerSimple(TrimSpace(id), InvalidBytes::Replace);
  // The trimmed views point into the caller's arguments, so they hold only during this call; the
  // manifest gets its own copies at the end.
  const std::string_view norm_name = TrimSpace(name);
  const std::string_view norm_version = TrimSpace(version);
  // Needs its own string because separators are rewritten: "src\main.lua" is checked and stored as
  // "src/main.lua", the form ValidateFiles later looks up.
  std::string norm_entry(TrimSpace(entry));
  std::replace(norm_entry.begin(), norm_entry.end(), '\\', '/');

  // Tested after trimming, so a field of nothing but white space counts as missing.
  if (norm_id.empty() || norm_name.empty() || norm_version.empty() || norm_entry.empty())
    return Fail(kManifestRequired, "manifest needs an id, a name, a version and an entry");
  // Sees the folded id, so "Example.Theme" passes and is stored as "example.theme".
  if (auto ok = ValidateExtensionId(norm_id); !ok) return Fail(std::move(ok).error());
  if (norm_name.size() > kManifestNameMaxBytes)
    return Fail(kManifestNameLength, fmt::format("manifest name is longer than {} bytes", kManifestNameMaxBytes));
  if (auto ok = RefuseLineBreak("name", norm_name); !ok) return Fail(std::move(ok).error());
  if (auto v = ParseVersion(norm_version); !v)
    return Fail(kManifestVersionInvalid, fmt::format("manifest version: {}", v.error().message));
  if (auto ok = RefuseLineBreak("version", norm_version); !ok) return Fail(std::move(ok).error());
  if (api != 1) return Fail(kManifestApiInvalid, "manifest api must be 1");
  if (auto ok = ValidateEntryPath(norm_entry); !ok) return Fail(std::move(ok).error());
  if (auto ok = RefuseLineBreak("entry", norm_entry); !ok) return Fail(std::move(ok).error());
  if (types.empty()) return Fail(kManifestNoTypes, "manifest declares no types");
  for (const ExtensionKind& kind : types) {
    if (!kind.IsKnown()) return Fail(kManifestUnknownType, fmt::format("unknown package type \"{}\"", kind.Text()));
    // PRESET has a display name and therefore passes IsKnown; without this test it would be
    // accepted as a declared type.
    if (kind == ExtensionKind::PRESET)
      return Fail(kManifestPresetTypeInvalid, "a package may not declare the preset type");
  }
  const std::string_view norm_description = TrimSpace(description);
  if (norm_description.size() > kManifestDescriptionMaxBytes)
    return Fail(kManifestDescriptionLength,
                fmt::format("manifest description is longer than {} bytes", kManifestDescriptionMaxBytes));
  if (auto ok = RefuseLineBreak("description", norm_description); !ok) return Fail(std::move(ok).error());
  // Holds views of the ID strings in the caller's dependencies, which outlive the set, so nothing
  // is copied.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    const ExtensionDependency& dep = dependencies[i];
    // Both this test and the duplicate test compare the dependency's ID as written, against an id
    // already in lower case. An ID with capitals slips past them, but CheckDependencyText then
    // refuses it through ValidateExtensionId.
    if (dep.ID == norm_id) return Fail(kManifestSelfDependency, "a package may not depend on itself");
    if (!seen.insert(dep.ID).second)
      return Fail(kManifestDuplicateDependency, fmt::format("dependency \"{}\" is listed more than once", dep.ID));
    if (auto ok = CheckDependencyText(dep, i + 1); !ok) return Fail(std::move(ok).error());
  }
  for (const std::string& exported : exports)
    if (!IsValidExportName(exported))
      return Fail(kManifestExportNameInvalid, fmt::format("invalid export name \"{}\"", exported));
  // The rule runs both ways: LIBRARY among the types requires exports, and exports require
  // LIBRARY. A package of LIBRARY and THEME with one export passes; THEME alone with that export
  // does not.
  if (Contains(types, ExtensionKind::LIBRARY)) {
    if (exports.empty()) return Fail(kManifestLibraryNeedsExports, "a library package must export at least one module");
  } else if (!exports.empty()) {
    return Fail(kManifestExportsNeedLibrary, "only a library package may export modules");
  }

  ExtensionManifest m;
  m.ID = norm_id;
  m.Name = std::string(norm_name);
  m.Version = std::string(norm_version);
  m.API = 1;
  // norm_entry is empty or unspecified after the move, so any further check on it belongs above.
  m.Entry = std::move(norm_entry);
  m.Types.assign(types.begin(), types.end());
  m.Description = std::string(norm_description);
  m.Dependencies.assign(dependencies.begin(), dependencies.end());
  m.Exports.assign(exports.begin(), exports.end());
  return m;
}

// "example.shared_math" gives "example-shared-math". Several ids can share one result, so the id
// cannot be worked out from the folder name. For an ID that passed ValidateManifest the result
// holds only a-z, 0-9 and "-", hence no path separator.
std::string ExtensionManifest::FolderName() const {
  std::string folder = ID;
  for (char& c : folder)
    if (c == '.' || c == '_') c = '-';
  return folder;
}

Status ExtensionManifest::ValidateTypes(std::span<const ExtensionKind> kinds) const {
  // The loop below only asks whether each given kind is declared, so it would let a shorter list
  // through: with THEME and ACTION declared, THEME alone is caught by this count. Order plays no
  // part.
  if (kinds.size() != Types.size())
    return Fail(kManifestTypeCountInvalid, "the number of package types does not match the manifest");
  for (const ExtensionKind& kind : kinds)
    if (!Contains(Types, kind)) return Fail(kManifestTypeNotDeclared, "a package type is not declared in the manifest");
  return {};
}

Status ExtensionManifest::ValidateFiles(std::span<const PackageFile> files) const {
  // Views of the paths in `files`, compared byte for byte: a file stored as "Main.lua" does not
  // satisfy the entry "main.lua".
  std::unordered_set<std::string_view> paths;
  for (const PackageFile& f : files) paths.insert(f.Path);
  if (!paths.contains(Entry))
    return Fail(kManifestEntryMissing, fmt::format("package has no entry file \"{}\"", Entry));
  // Each export name maps to one file path counted from the package root, not from the entry's
  // folder: "dsp.filters" needs "dsp/filters.lua". IsValidExportName has already ruled out empty
  // pieces for a manifest from ValidateManifest, so the path has no doubled or leading "/".
  for (const std::string& name : Exports) {
    std::string module = name;
    std::replace(module.begin(), module.end(), '.', '/');
    module += ".lua";
    if (!paths.contains(module))
      return Fail(kManifestExportMissing, fmt::format("package has no module file for export \"{}\"", name));
  }
  return {};
}

}  // namespace tarvo
