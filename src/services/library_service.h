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
// ".tarvo-" staging folder and moved into place by one rename. Only the
// catalog cache is kept in memory, under the service's lock; every other
// call reads the disk afresh and takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "packages/manifest.h"
#include "protocol/catalog_downlink.h"
#include "reference/catalog_listing.h"
#include "services/library_records.h"
#include "services/preset_format.h"

namespace tarvo {

class ServerService;

// The examples the program carries, as a reader of their paths
// ("examples/index.txt", "examples/<folder>/<path>") to their bytes.
using ExampleReader = std::function<Result<std::string>(const std::string& path)>;

// The file-name ending of every user preset.
inline constexpr std::string_view kPresetSuffix = ".preset";
inline constexpr std::size_t kMaxCatalogTags = 12;

inline constexpr std::string_view kLibraryTooManyTags = "library.too_many_tags";
inline constexpr std::string_view kPresetName = "library.preset_name";
inline constexpr std::string_view kPresetExists = "library.preset_exists";
inline constexpr std::string_view kCatalogEntryNotFound = "library.entry_not_found";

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
  // before the disk is touched.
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

 private:
  [[maybe_unused]] EventEmitter& emitter_;  // held like every service's; the library sends no events
  ServerService& server_;
  [[maybe_unused]] const ExampleReader examples_;

  mutable std::mutex mu_;  // guards the catalog cache below
  std::vector<CatalogListing> entries_;
  std::optional<CatalogEntryMsg> last_entry_;
};

}  // namespace tarvo
