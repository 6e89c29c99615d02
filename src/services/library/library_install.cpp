// LibraryService: installing catalog entries.
#include <set>

#include "base/scope_exit.h"
#include "base/text.h"
#include "base/utf8.h"
#include "packages/manifest_file.h"
#include "packages/package_path.h"
#include "packages/preset_format.h"
#include "services/library/library_fs.h"
#include "services/library/library_internal.h"
#include "services/library/library_paths.h"
#include "services/library/library_recovery.h"
#include "services/library/library_service.h"

namespace tarvo {
namespace {

std::string EntryName(const CatalogEntryMsg& entry) { return "catalog entry " + std::to_string(entry.EntryID); }

// Steps 1 to 6: the entry on its own, before the disk is touched.
Result<ExtensionManifest> CheckEntry(const CatalogEntryMsg& entry) {
  if (!entry.found) return Fail(kCatalogEntryNotFound, EntryName(entry) + " was not found");
  if (entry.Kind != kExtensionEntryKind)
    return Fail(kInstallKindInvalid, EntryName(entry) + " is a \"" + entry.Kind + "\", not an extension");
  if (entry.Files.size() < kMinCatalogFiles || entry.Files.size() > kMaxCollectedFiles)
    return Fail(kInstallFileCountInvalid,
                "a catalog package holds 2 to 64 files, not " + std::to_string(entry.Files.size()));
  std::set<std::string> seen;
  std::optional<ExtensionManifest> manifest;
  for (const PackageFile& file : entry.Files) {
    // Paths are compared in lower case, so "Main.lua" and "main.lua" clash; on a file system that
    // ignores case, the second would overwrite the first.
    if (!seen.insert(LowerSimple(file.Path)).second)
      return Fail(kInstallDuplicatePath, "the package holds \"" + file.Path + "\" twice (letter case aside)");
    // InstallExtension joins these paths to the staging folder as plain text and relies on this
    // check having passed for each file.
    if (auto st = CheckPackagePath(file.Path); !st) return Fail(st.error());
    if (RuneCount(file.Content) > kMaxCollectedFileChars)
      return Fail(kLibraryTextTooLong, "\"" + file.Path + "\" holds more than 60000 characters");
    if (file.Path == kManifestFileName) {
      auto parsed = ParseManifest(file.Content);
      if (!parsed) return Fail(parsed.error().Wrap(std::string(kManifestFileName)));
      manifest = std::move(*parsed);
    }
  }
  if (!manifest) return Fail(kInstallNoManifest, "the package has no " + std::string(kManifestFileName));
  // This waits for the end of the loop, because the manifest may stand anywhere in the list and is
  // checked against all the files.
  if (auto st = manifest->ValidateFiles(entry.Files); !st) return Fail(st.error().Wrap("package files"));
  // The move is needed because `*manifest` is not a plain local variable: returning it without the
  // move would copy the manifest.
  return std::move(*manifest);
}

}  // namespace

namespace library_internal {

Status RemoveOldVersionHome(const std::string& home) {
  // A home that never received its old version passes this step too, since removing a missing path
  // is no error. If the removal fails, the return keeps the record in place.
  if (auto st = library_fs::RemoveAll(home + "/" + std::string(kOldVersionEntry)); !st) return st;
  return library_fs::RemoveAll(home);
}

}  // namespace library_internal

// Builds the package in a staging folder, moves an existing version aside, renames the staging
// folder to the target and then drops the old version. A failure before the move leaves the
// installed version where it was; a failed rename tries to move it back. Returns the path of the
// package folder.
Result<std::string> LibraryService::InstallExtension(const CatalogEntryMsg& entry, bool overwrite) const {
  auto dir = ExtensionsDir();
  if (!dir) return Fail(dir.error());
  auto manifest = CheckEntry(entry);
  if (!manifest) return Fail(manifest.error());
  // Recovery needs the folder lock to itself, so it runs before this call takes its own shared
  // lock. It also comes before the look at the target, so an old version that it puts back is seen
  // as existing.
  IgnoreError(ResolveLibraryLeftovers(), "what a crash left stays skipped by every scan until the next try");

  const std::string folder_name = manifest->FolderName();
  const std::string target = *dir + "/" + folder_name;
  const bool replacing = library_fs::Exists(target);
  if (replacing) {
    // Tested before `overwrite`, so a folder that holds another package is refused even when
    // overwriting is allowed.
    if (auto st = library_internal::CheckFolderHoldsId(target, folder_name, manifest->ID); !st) return Fail(st.error());
    if (!overwrite) return Fail(kPackageExists, "package folder \"" + folder_name + "\" exists already");
  }

  // Declared before the two cleanup guards and therefore destroyed after them: the staging folders
  // are removed while the lock is still held.
  auto held = library_fs::FolderLock::Share(*dir);
  if (!held) return Fail(held.error());
  auto staging = library_fs::MakeStagingFolder(*held, *dir);
  if (!staging) return Fail(staging.error());
  // The guard is never disarmed. After a successful rename the staging path is gone, and removing
  // a missing path is no error.
  ScopeExit cleanup(
      [&] { IgnoreError(library_fs::RemoveAll(*staging), "a leftover staging folder is skipped by every scan"); });
  for (const PackageFile& file : entry.Files) {
    // Joined as text below a folder of our own: a checked path cannot leave it.
    if (auto st = library_fs::MakeParentsBelow(*staging, file.Path); !st) return Fail(st.error());
    if (auto st = library_fs::WriteFile(*staging + "/" + file.Path, file.Content); !st) return Fail(st.error());
  }
  // Written after the package's files; InstalledExtensions and ListPackages read it back through
  // ReadInstallRecord.
  const std::string record =
      WritePresetText({{std::string(kInstallRecordEntryKey), std::to_string(entry.EntryID)},
                       {std::string(kInstallRecordRevisionKey), std::to_string(entry.Revision)}});
  if (auto st = library_fs::WriteFile(*staging + "/" + std::string(kInstallRecordName), record); !st)
    return Fail(st.error());
  if (auto st = library_fs::SyncTree(*staging); !st) return Fail(st.error());

  // A rename does not replace a folder that is not empty, so an existing version must first move
  // aside. An empty `old_home` means there is nothing to put back or remove.
  std::optional<std::string> old_home;
  std::string previous;
  if (replacing) {
    auto home = library_fs::MakeStagingFolder(*held, *dir, library_internal::kOldVersionHomeSuffix);
    if (!home) return Fail(home.error());
    old_home = *home;
    previous = *old_home + "/" + std::string(library_internal::kOldVersionEntry);
    // The old version's way back, should the program end before the new
    // one is in place (library_recovery.h).
    Status moved =
        library_fs::WriteFile(*old_home + "/" + std::string(library_internal::kOldVersionTargetRecord), folder_name);
    // The record must be on disk before the old version moves; otherwise a crash could leave that
    // version in its home with no note of where it belongs. Each step runs only if the one before
    // succeeded.
    if (moved) moved = library_fs::SyncTree(*old_home);
    if (moved) moved = library_fs::Rename(target, previous);  // flushed with the rename that follows
    // When any of these steps fails, the old version is still at the target, so the home holds at
    // most the record and can be removed whole.
    if (!moved) {
      IgnoreError(library_fs::RemoveAll(*old_home), "a leftover staging folder is skipped by every scan");
      return Fail(moved.error());
    }
  }
  // Reads `old_home` by reference when it runs, so the reset below disarms it. After a successful
  // way back, it removes the home, which then holds only the record.
  ScopeExit drop_old([&] {
    if (old_home)
      IgnoreError(library_internal::RemoveOldVersionHome(*old_home),
                  "a leftover staging folder is skipped by every scan");
  });
  if (auto st = install_rename_(*staging, target); !st) {
    // An old version that cannot go back now stays in its home, whose
    // record lets the next recovery put it back.
    if (old_home && !library_fs::RenameDurably(previous, target)) old_home.reset();
    // The caller gets the error of the failed install rename, even when the way back failed as
    // well.
    return Fail(st.error());
  }
  // Flushes the extensions folder's entries before the guard drops the old version on return.
  if (auto st = library_fs::SyncFolder(*dir); !st) return Fail(st.error());
  return target;
}

// Maps the entry id to the installed revision. A folder without a readable record or without an
// entry id is left out, not reported as an error. Folders come in name order, so if "a" and "b"
// both record entry 7, the revision in "b" is kept.
Result<std::map<std::string, int64_t>> LibraryService::InstalledExtensions() const {
  auto dir = ExtensionsDir();
  if (!dir) return Fail(dir.error());
  auto entries = library_fs::ListFolder(*dir);
  if (!entries) return Fail(entries.error());
  std::map<std::string, int64_t> installed;
  for (const library_fs::Entry& e : *entries) {
    // The kind comes from lstat, so a symlink to a package folder is Other and is skipped.
    if (e.kind != library_fs::Kind::Folder || e.name.starts_with(kStagingFolderPrefix)) continue;
    auto record = library_internal::ReadInstallRecord(*dir + "/" + e.name);
    if (!record || record->entry_id.empty()) continue;
    installed[record->entry_id] = record->revision;
  }
  return installed;
}

}  // namespace tarvo
