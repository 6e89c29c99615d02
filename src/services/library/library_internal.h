// Steps the library service's sources share (internal to src/services).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "packages/manifest.h"

namespace tarvo::library_internal {

// An install that replaces a package folder first moves the old one to
// the entry "prev" of a staging folder of its own, whose name ends in
// ".old" (a staging folder that builds a package never does), beside a
// record of the package folder's name; it removes that staging folder
// once the new version is in place.
inline constexpr std::string_view kOldVersionHomeSuffix = ".old";
inline constexpr std::string_view kOldVersionEntry = "prev";
inline constexpr std::string_view kOldVersionTargetRecord = "target";
// Removes such a staging folder, the old version first: however far the
// removal gets, an old version never stays without its record.
Status RemoveOldVersionHome(const std::string& home);
// The fixed temporary manifest that saves of earlier versions of the
// program wrote in a package folder; a crash may have left one behind.
inline constexpr std::string_view kOldTempManifestName = ".extension.properties.new";

// The install record's revision in `folder`, 0 without a readable record.
struct InstallRecord {
  std::string entry_id;  // empty when the record has none
  int64_t revision = 0;  // 0 when missing or not a number
};
Result<InstallRecord> ReadInstallRecord(const std::string& folder);

// The folder's manifest, read and parsed.
Result<ExtensionManifest> ReadManifestIn(const std::string& folder);

// Refuses a folder that already holds another package than `id`: a.b, a_b
// and a-b share the folder a-b. A folder without a readable manifest is
// not refused here.
Status CheckFolderHoldsId(const std::string& folder, std::string_view folder_name, std::string_view id);

}  // namespace tarvo::library_internal
