// Steps the library service's sources share (internal to src/services).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "packages/manifest.h"

namespace tarvo::library_internal {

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
