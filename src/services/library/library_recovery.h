// What a program that ended in the middle of a library write left behind,
// cleared: at start, before the extension service's first scan, and by
// each install before it begins.
//
//   IgnoreError(ResolveLibraryLeftovers(), "...");
//
// In the extensions folder every ".tarvo-" staging folder is removed; one
// that holds an old package version an install had moved aside first puts
// that version back when its package folder is missing (the install was
// killed between its two renames). The temporary files of replaced files
// (library_fs::ReplaceFile) are removed from the package folders and the
// presets folder. A folder that an operation holds
// (library_fs::FolderLock::Share), in this program or in another one
// sharing the library, is left alone for a later call. Nothing is
// created: a library that does not exist yet has nothing to clear.
#pragma once

#include "base/error.h"

namespace tarvo {

// Goes through everything it can; the first failure.
Status ResolveLibraryLeftovers();

}  // namespace tarvo
