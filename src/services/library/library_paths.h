// Where the library lives: the application folder in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), the presets
// folder and the extensions folder inside it, each created (mode 0700)
// on every call, and the guard on package folder names.
//
//   ~/.config/tarvo/               AppDataDir
//     presets/                     PresetsDir: <name>.preset files
//     lua-packages/                ExtensionsDir: one folder per package
//       example-am/extension.properties ...
//
//   auto folder = ResolvePackageFolder("example-am");   // ".../lua-packages/example-am"
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kAppFolderName = "tarvo";
inline constexpr std::string_view kPresetsFolderName = "presets";
inline constexpr std::string_view kExtensionsFolderName = "lua-packages";  // twelve characters

// The manifest at the top of every package folder.
inline constexpr std::string_view kManifestFileName = "extension.properties";
// The catalog installer's record inside a package folder (preset format):
// which catalog entry and revision the folder came from.
inline constexpr std::string_view kInstallRecordName = ".catalog-install";
inline constexpr std::string_view kInstallRecordEntryKey = "entryId";
inline constexpr std::string_view kInstallRecordRevisionKey = "revision";
// Inside the extensions folder once the examples were unpacked; a dot
// name cannot be a package folder.
inline constexpr std::string_view kExamplesMarkerName = ".examples-unpacked";

inline constexpr std::string_view kLibraryNoConfigDir = "library.no_config_dir";
inline constexpr std::string_view kPackageFolderNameInvalid = "library.folder_name";
inline constexpr std::string_view kPackageFolderNotFound = "library.folder_not_found";

// Absolute paths, created with their missing parents; nothing is cached.
Result<std::string> AppDataDir();
// The application folder's path, nothing created.
Result<std::string> AppDataPath();
Result<std::string> PresetsDir();
Result<std::string> ExtensionsDir();

// The absolute path of an existing package folder directly inside the
// extensions folder. Refused before the disk is touched
// (kPackageFolderNameInvalid): empty, ".", "..", a "/" or "\" anywhere, or a
// control character. Missing, not a folder or not queryable:
// kPackageFolderNotFound.
Result<std::string> ResolvePackageFolder(std::string_view folder);

}  // namespace tarvo
