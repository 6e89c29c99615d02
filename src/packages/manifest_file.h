// The text format of `extension.properties`, the manifest file at the
// root of every package folder:
//
//   id=example.library-consumer
//   name=Cross-extension Gain Example
//   version=1.0.0
//   api=1
//   entry=init.lua
//   types=audio-addon
//   dependencies=example.shared-math@^1.0.0
//
// UTF-8 taken byte for byte: lines end at a line feed and are trimmed of
// Unicode white space (so CR LF reads like LF), blank lines and lines
// starting with "#" are skipped, the first "=" splits key from value, the
// last line of a key wins. There is no escaping and a byte order mark is
// kept (it then spoils the first key). Only the nine keys are allowed.
// Neither operation touches the disk.
#pragma once

#include <string_view>

#include "base/error.h"
#include "packages/manifest.h"

namespace tarvo {

// The entry script of a manifest without an `entry` value.
inline constexpr std::string_view kDefaultEntry = "init.lua";

inline constexpr std::string_view kManifestFileNoEquals = "manifest_file.no_equals";
inline constexpr std::string_view kManifestFileUnknownKey = "manifest_file.unknown_key";
inline constexpr std::string_view kManifestFileApiInvalid = "manifest_file.api";

// Reads the text into the nine values and hands them to ValidateManifest.
// Faults come in this order: lines in file order (no "=", unknown key),
// then an `api` that is not the canonical decimal form of a signed 64-bit
// integer (absent or empty gives 1), then the `types` items (each one,
// empty ones included, through ParseExtensionKind), then the
// `dependencies` items (empty ones dropped, the rest through
// ParseDependency), then whatever ValidateManifest finds. Errors of those
// operations are passed on unchanged.
Result<ExtensionManifest> ParseManifest(std::string_view text);

}  // namespace tarvo
