// The package editor's form of a manifest (PackageManifest) and the
// checked manifest (ExtensionManifest) it stands for, both ways.
//
//   auto manifest = ManifestFromForm(form);        // validated, or the first fault
//   if (!manifest) return Fail(manifest.error());
//   std::string text = manifest->Serialize();     // the only way a manifest reaches the disk
#pragma once

#include "base/error.h"
#include "packages/manifest.h"
#include "services/library/library_records.h"

namespace tarvo {

inline constexpr std::string_view kFormUnknownType = "library.form_type";

// In this order, the first fault ending the call:
//   1. each type trimmed and upper-cased, and one of the six kind names
//      (the message quotes the entry as given; "audio-addon" is refused);
//   2. each dependency trimmed, empty ones dropped, the rest through
//      ParseDependency (its error wrapped with the quoted entry);
//   3. ValidateManifest on the other fields exactly as given.
Result<ExtensionManifest> ManifestFromForm(const PackageManifest& form);

// Kinds by name in manifest order, dependencies as "id@constraint".
PackageManifest ToPackageManifest(const ExtensionManifest& manifest);

}  // namespace tarvo
