// The manifest of an extension package (`extension.properties`) as a
// checked, normalised record, and the checks on a package made from it.
//
//   auto m = ValidateManifest(" Example.Tone ", "Tone", "1.0.0", 1, "init.lua",
//                             kinds, "", deps, exports);
//   m->ID;              // "example.tone"
//   m->FolderName();    // "example-tone"
//   m->ValidateFiles(files);
//
// Every manifest the system reads or writes has passed ValidateManifest,
// and such a manifest reads back unchanged from its Serialize text: the
// single-line fields are refused when they hold a line break or anything
// else the file format could not carry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "packages/dependency.h"
#include "packages/extension_kind.h"

namespace tarvo {

// One file of a package, its path relative to the package folder with "/"
// separators (as in Entry), and its whole contents.
struct PackageFile {
  std::string Path;
  std::string Content;

  // The catalog's and the interface's keys.
  static auto JsonFields() {
    return std::tuple{std::pair{"Path", &PackageFile::Path}, std::pair{"Content", &PackageFile::Content}};
  }

  bool operator==(const PackageFile&) const = default;
};

struct ExtensionManifest {
  std::string ID;       // package identifier, lower case
  std::string Name;     // display name, at most 80 bytes
  std::string Version;  // version text, as given (trimmed)
  int64_t API = 0;      // extension interface level; 1 once validated
  std::string Entry;    // entry script, relative, "/" separators
  std::vector<ExtensionKind> Types;
  std::string Description;  // at most 300 bytes
  std::vector<ExtensionDependency> Dependencies;
  std::vector<std::string> Exports;  // importable module names

  // ID with every "." and "_" turned into "-". Not one-to-one: a.b, a_b
  // and a-b share the folder a-b, so installers must look before writing.
  std::string FolderName() const;

  // Whether `kinds` has as many entries as Types and each is declared.
  // Order and repeats are not compared.
  Status ValidateTypes(std::span<const ExtensionKind> kinds) const;

  // Whether the files hold the entry script and the module of each export
  // ("a.b" needs "a/b.lua"). Paths are compared exactly; other files are
  // allowed and nothing else about them is checked.
  Status ValidateFiles(std::span<const PackageFile> files) const;

  // The `extension.properties` text (see manifest_file.h). Values are
  // written as held: only a validated manifest is sure to read back the same.
  std::string Serialize() const;

  bool operator==(const ExtensionManifest&) const = default;
};

inline constexpr std::size_t kManifestNameMaxBytes = 80;
inline constexpr std::size_t kManifestDescriptionMaxBytes = 300;

inline constexpr std::string_view kManifestRequired = "manifest.required";
inline constexpr std::string_view kManifestNameLength = "manifest.name_length";
inline constexpr std::string_view kManifestVersionInvalid = "manifest.version";
inline constexpr std::string_view kManifestApiInvalid = "manifest.api";
inline constexpr std::string_view kManifestNoTypes = "manifest.no_types";
inline constexpr std::string_view kManifestUnknownType = "manifest.unknown_type";
inline constexpr std::string_view kManifestPresetTypeInvalid = "manifest.preset_type";
inline constexpr std::string_view kManifestDescriptionLength = "manifest.description_length";
inline constexpr std::string_view kManifestSelfDependency = "manifest.self_dependency";
inline constexpr std::string_view kManifestDuplicateDependency = "manifest.duplicate_dependency";
inline constexpr std::string_view kManifestExportNameInvalid = "manifest.export_name";
inline constexpr std::string_view kManifestLibraryNeedsExports = "manifest.library_needs_exports";
inline constexpr std::string_view kManifestExportsNeedLibrary = "manifest.exports_need_library";
// A name, version, entry, description or dependency holding a line feed
// or carriage return; the message names the field.
inline constexpr std::string_view kManifestLineBreak = "manifest.line_break";
// A dependency whose text would not read back from the file as the same
// dependency (a "," or trailing white space, or not in id@constraint form).
inline constexpr std::string_view kManifestDependencyFormInvalid = "manifest.dependency_form";

inline constexpr std::string_view kManifestTypeCountInvalid = "manifest.type_count";
inline constexpr std::string_view kManifestTypeNotDeclared = "manifest.type_not_declared";
inline constexpr std::string_view kManifestEntryMissing = "manifest.entry_missing";
inline constexpr std::string_view kManifestExportMissing = "manifest.export_missing";

// Normalises the nine values (id trimmed and folded to simple lower case,
// an invalid byte becoming U+FFFD as in the identifier's case test;
// name, version and description trimmed; entry trimmed with "\" turned
// into "/"), then checks them in this order and reports the first fault:
//   1. id, name, version and entry present (one error for all four)
//   2. ValidateExtensionId on the id (its error passed on)
//   3. name at most 80 bytes; no line break in it
//   4. version parses (the message carries the parser's); no line break
//   5. api exactly 1
//   6. ValidateEntryPath on the entry (its error passed on); no line break
//   7. at least one type
//   8. each type, in order: known, then not PRESET
//   9. description at most 300 bytes; no line break
//  10. each dependency, in order: not the package itself, not an id seen
//      before, no line break, and a text that reads back the same
//  11. each export a valid export name
//  12. LIBRARY needs at least one export; exports need LIBRARY
// The result owns copies of the lists.
Result<ExtensionManifest> ValidateManifest(std::string_view id, std::string_view name, std::string_view version,
                                           int64_t api, std::string_view entry, std::span<const ExtensionKind> types,
                                           std::string_view description,
                                           std::span<const ExtensionDependency> dependencies,
                                           std::span<const std::string> exports);

}  // namespace tarvo
