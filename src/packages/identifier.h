// The rules for names inside a package manifest: the package identifier,
// the entry script path and the names of exported modules.
//
//   ValidateExtensionId("example.shared-math");   // ok
//   ValidateEntryPath("src/main.lua");            // ok
//   IsValidExportName("dsp.filters");             // true
#pragma once

#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kExtensionIdLength = "extension_id.length";
inline constexpr std::string_view kExtensionIdCase = "extension_id.case";
inline constexpr std::string_view kExtensionIdSeparator = "extension_id.separator";
inline constexpr std::string_view kExtensionIdChar = "extension_id.char";
inline constexpr std::string_view kExtensionIdSegment = "extension_id.segment";

// At least 3 bytes; equal to its simple lower-case form; segments of a-z
// and 0-9 joined by single ".", "_" or "-" separators; at least two
// segments. Checked in the order of the codes above; every message quotes
// the identifier. Invalid UTF-8 fails the case test.
Status ValidateExtensionId(std::string_view id);

inline constexpr std::string_view kEntryPathRelative = "entry_path.relative";
inline constexpr std::string_view kEntryPathSuffix = "entry_path.suffix";
inline constexpr std::string_view kEntryPathSegment = "entry_path.segment";

// A relative path with "/" separators (no leading "/", no "\"), ending in
// ".lua", with no empty, "." or ".." piece. Every message quotes the path.
Status ValidateEntryPath(std::string_view path);

// Dot-separated pieces, each an ASCII letter or "_" followed by ASCII
// letters, digits, "_" or "-". Upper case is allowed.
bool IsValidExportName(std::string_view name);

}  // namespace tarvo
