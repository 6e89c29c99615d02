// LibraryService: the bound service that keeps what the station holds on
// disk below the application folder (library_paths.h): user presets, the
// extension packages of the extensions folder (local, unpacked examples
// and catalog installs), and that forwards the user's catalog requests to
// the game server.
//
//   LibraryService library(emitter, server, examples);   // examples: path -> bytes
//   auto path = library.SavePreset("Field day", {{"rf.frequencyHz", "7100000"}});
//   auto rows = library.ListPackages();
//
// Every method is one bound interface call. Everything written is created
// with mode 0700 (folders) or 0600 (files); packages are built in a
// ".tarvo-" staging folder and moved into place by one rename, and a file
// is replaced by renaming a finished copy over it, so a failed or killed
// write leaves the old content whole; the installs first clear what
// crashed operations left (library_recovery.h). Only the catalog cache is
// kept in memory, under the service's lock; every other call reads the
// disk afresh, and a writer holds only the shared file lock of the folder
// its staging folder or temporary file is in (library_fs::FolderLock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "base/thread_annotations.h"
#include "packages/manifest.h"
#include "packages/preset_format.h"
#include "protocol/catalog_downlink.h"
#include "reference/catalog_listing.h"
#include "services/library/example_unpack.h"
#include "services/library/library_records.h"

namespace tarvo {

class ServerService;

// The file-name ending of every user preset.
inline constexpr std::string_view kPresetSuffix = ".preset";
inline constexpr std::size_t kMaxCatalogTags = 12;

inline constexpr std::string_view kLibraryTooManyTags = "library.too_many_tags";
inline constexpr std::string_view kPresetNameInvalid = "library.preset_name";
inline constexpr std::string_view kPresetExists = "library.preset_exists";
inline constexpr std::string_view kPresetLink = "library.preset_link";
inline constexpr std::string_view kCatalogEntryNotFound = "library.entry_not_found";
inline constexpr std::string_view kInstallKindInvalid = "library.install_kind";
inline constexpr std::string_view kInstallFileCountInvalid = "library.install_file_count";
inline constexpr std::string_view kInstallDuplicatePath = "library.install_duplicate_path";
inline constexpr std::string_view kInstallNoManifest = "library.install_no_manifest";
inline constexpr std::string_view kPackageExists = "library.package_exists";
// The folder of a package's id holds another package (a.b, a_b and a-b
// share the folder a-b).
inline constexpr std::string_view kPackageFolderTaken = "library.folder_taken";
inline constexpr std::string_view kPackageIdChanged = "library.id_changed";
inline constexpr std::string_view kPackageModuleMissing = "library.module_missing";
inline constexpr std::string_view kPackageNotScript = "library.not_script";
inline constexpr std::string_view kPackageFileMissing = "library.file_missing";
inline constexpr std::string_view kPackagePathOutside = "library.path_outside";
inline constexpr std::string_view kLibraryFileTooLarge = "library.file_too_large";
inline constexpr std::string_view kLibraryTextTooLong = "library.text_too_long";
inline constexpr std::string_view kLibraryTooManyFiles = "library.too_many_files";

// The catalog's text of an extension entry's kind.
inline constexpr std::string_view kExtensionEntryKind = "extension";
// Limits of a package shared or installed through the catalog, and of a
// file read for the interface.
inline constexpr std::size_t kMinCatalogFiles = 2;
inline constexpr std::size_t kMaxCollectedFiles = 64;
inline constexpr std::size_t kMaxCollectedFileChars = 60000;
inline constexpr std::size_t kMaxReadFileBytes = 262144;

class LibraryService {
 public:
  LibraryService(EventEmitter& emitter, ServerService& server, ExampleReader examples);

  // Catalog cache: copies in, copies out.
  std::vector<CatalogListing> Entries() const;
  void SetEntries(std::vector<CatalogListing> entries);
  std::optional<CatalogEntryMsg> LastEntry() const;  // none before the first SetLastEntry
  void SetLastEntry(CatalogEntryMsg entry);

  // Catalog requests through the server's link; the answers come as
  // server events. Not connected: the server service's error.
  Status Refresh();
  Status Fetch(int64_t entry_id);
  // More than 12 tags fail before anything is sent.
  Status Upload(std::string kind, std::string name, std::string description, std::vector<std::string> tags,
                std::vector<PackageFile> files);
  Status Delete(int64_t entry_id);

  // User presets, by file name ("Field day.preset", as LocalPresets lists
  // them) or, for SavePreset, by name without the suffix. A name that is
  // empty, ".", "..", or holds "/", "\" or a control character is refused
  // before the disk is touched; a preset file that is a symbolic link is
  // neither read nor written (kPresetLink). A file is replaced whole or
  // not at all.
  Result<std::vector<std::string>> LocalPresets() const;  // names in byte order
  Result<PresetValues> LoadPreset(const std::string& file) const;
  // Replaces an existing preset; the path written. Keys the file could not
  // give back (CheckPresetKey) are refused.
  Result<std::string> SavePreset(const std::string& name, const PresetValues& values) const;
  Status DeletePreset(const std::string& file) const;
  // A catalog entry of kind "preset": its first file's content under its
  // name (trimmed; "/", "\" and control characters made "_"; "preset" when
  // blank). An entry not found is refused; an existing file is replaced
  // only when `overwrite` is set.
  Result<std::string> InstallPreset(const CatalogEntryMsg& entry, bool overwrite) const;

  // Catalog installs. An extension entry (2 to 64 checked files, one of
  // them a valid manifest) becomes the folder of its id, with an install
  // record; an existing folder is replaced only with `overwrite`, never
  // when it holds another package, and is put back if the final rename
  // fails (or, after a crash between the two renames, by the recovery).
  // Returns the folder's path.
  Result<std::string> InstallExtension(const CatalogEntryMsg& entry, bool overwrite) const;
  // Catalog entry id (decimal) to installed revision, from the records.
  Result<std::map<std::string, int64_t>> InstalledExtensions() const;

  // Local packages, by folder name inside the extensions folder.
  Result<std::vector<PackageListing>> ListPackages() const;  // broken folders left out
  Result<PackageManifest> ReadPackage(const std::string& folder) const;
  // Manifest, entry script from the template and a stub per export, built
  // in a staging folder; never over an existing folder. The new folder's path.
  Result<std::string> CreatePackage(const PackageManifest& form) const;
  // Replaces the manifest only (same id; every export's module present).
  Status SavePackage(const std::string& folder, const PackageManifest& form) const;
  Result<std::string> ReadPackageFile(const std::string& folder, const std::string& path) const;
  // Replaces an existing ".lua" file of at most 60000 characters.
  Status WritePackageFile(const std::string& folder, const std::string& path, const std::string& text) const;
  Status RemovePackage(const std::string& folder) const;

  // Copies the examples into the extensions folder once (example_unpack.h).
  Result<std::vector<std::string>> UnpackExamples() const;

  // File import for the interface: one file of at most 262144 bytes as it
  // stands; the Lua scripts and manifests of picked files and folders (64
  // files, 60000 characters each, all or nothing); a compile-only check
  // whose failure carries the compiler's message (chunk name, line, reason).
  Result<std::string> ReadFile(const std::string& path) const;
  Result<std::vector<FileContent>> ReadDirFiles(const std::vector<std::string>& paths) const;
  Status ValidateLua(const std::string& source) const;

  // The rename that moves an installed package into place.
  using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
  void SetInstallRenameForTesting(RenameFn rename) { install_rename_ = std::move(rename); }

 private:
  [[maybe_unused]] EventEmitter& emitter_;  // held like every service's; the library sends no events
  ServerService& server_;
  const ExampleReader examples_;
  RenameFn install_rename_;

  mutable Mutex mu_;  // guards the catalog cache below
  std::vector<CatalogListing> entries_ GUARDED_BY(mu_);
  std::optional<CatalogEntryMsg> last_entry_ GUARDED_BY(mu_);
};

}  // namespace tarvo
