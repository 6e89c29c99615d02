// Clearing what crashed library writes left.
#include "services/library/library_recovery.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "packages/package_path.h"
#include "services/library/library_fs.h"
#include "services/library/library_internal.h"
#include "services/library/library_paths.h"

namespace tarvo {
namespace {

namespace fs = library_fs;
using library_internal::kOldVersionEntry;

// Keeps the first failure while the work goes on.
struct FirstFailure {
  Status first;
  void Note(Status st) {
    if (!st && first) first = std::move(st);
  }
};

bool PlainFolderName(std::string_view name) { return IsPlainName(name) && !name.starts_with('.'); }

// The package folder an install's old version belongs to, from the
// install's record.
std::optional<std::string> RecordedTarget(const std::string& home) {
  const std::string path = home + "/" + std::string(library_internal::kOldVersionTargetRecord);
  auto name = fs::ReadRegularFile(path, 4096, Error(codes::kIo, path + " is too large"));
  if (!name || !PlainFolderName(*name)) return std::nullopt;
  return std::move(*name);
}

// Earlier versions of the program kept no record: a staging folder that
// holds nothing but "prev" with a readable manifest is such an old
// version, and the manifest's id names its folder.
std::optional<std::string> UnrecordedTarget(const std::string& staging) {
  auto entries = fs::ListFolder(staging);
  if (!entries || entries->size() != 1 || (*entries)[0].name != kOldVersionEntry ||
      (*entries)[0].kind != fs::Kind::Folder)
    return std::nullopt;
  auto manifest = library_internal::ReadManifestIn(staging + "/" + std::string(kOldVersionEntry));
  if (!manifest) return std::nullopt;
  return manifest->FolderName();
}

Status ResolveStagingFolder(const std::string& dir, const std::string& name) {
  const std::string staging = dir + "/" + name;
  const std::string old_version = staging + "/" + std::string(kOldVersionEntry);
  const bool home = name.ends_with(library_internal::kOldVersionHomeSuffix);
  if (fs::Query(old_version) == fs::Kind::Folder) {
    const std::optional<std::string> target = home ? RecordedTarget(staging) : UnrecordedTarget(staging);
    // An old version whose folder is unknown is kept rather than lost.
    if (home && !target)
      return Fail(codes::kIo, "the old package version in " + staging + " names no package folder; it is kept");
    if (target && !fs::Exists(dir + "/" + *target)) {
      if (auto st = fs::RenameDurably(old_version, dir + "/" + *target); !st) return st;
    }
  }
  return home ? library_internal::RemoveOldVersionHome(staging) : fs::RemoveAll(staging);
}

// Anywhere in a package folder: a replaced file's temporary file sits
// beside it.
Status RemoveTemporaryFiles(const std::string& package) {
  FirstFailure failure;
  failure.Note(
      fs::Walk(package, {.on_file =
                             [&failure](const std::string& full, const std::string& relative, fs::Kind kind) {
                               const std::string_view name = fs::BaseName(relative);
                               if (kind == fs::Kind::File &&
                                   (fs::IsTemporaryName(name) || relative == library_internal::kOldTempManifestName))
                                 failure.Note(fs::RemoveAll(full));
                               return Status{};
                             },
                         .on_error = [](const Error&) { return Status{}; }}));  // nothing of ours can be in it
  return failure.first;
}

Status ResolveExtensionsFolder(const std::string& dir) {
  auto lock = fs::FolderLock::TryExclusive(dir);
  if (!lock) return Fail(lock.error());
  if (!*lock) return {};  // an operation is under way: the next call looks again
  auto entries = fs::ListFolder(dir);
  if (!entries) return Fail(entries.error());
  FirstFailure failure;
  bool changed = false;
  for (const fs::Entry& e : *entries) {
    if (e.name.starts_with(kStagingFolderPrefix)) {
      failure.Note(e.kind == fs::Kind::Folder ? ResolveStagingFolder(dir, e.name) : fs::RemoveAll(dir + "/" + e.name));
      changed = true;
    } else if (e.kind == fs::Kind::Folder) {
      failure.Note(RemoveTemporaryFiles(dir + "/" + e.name));
    }
  }
  if (changed) failure.Note(fs::SyncFolder(dir));
  return failure.first;
}

Status ResolvePresetsFolder(const std::string& dir) {
  auto lock = fs::FolderLock::TryExclusive(dir);
  if (!lock) return Fail(lock.error());
  if (!*lock) return {};
  // Presets live at the top only; a folder inside is nobody's.
  auto entries = fs::ListFolder(dir);
  if (!entries) return Fail(entries.error());
  FirstFailure failure;
  for (const fs::Entry& e : *entries)
    if (e.kind == fs::Kind::File && fs::IsTemporaryName(e.name)) failure.Note(fs::RemoveAll(dir + "/" + e.name));
  return failure.first;
}

}  // namespace

Status ResolveLibraryLeftovers() {
  auto app = AppDataPath();
  if (!app) return Fail(app.error());
  FirstFailure failure;
  const std::string extensions = *app + "/" + std::string(kExtensionsFolderName);
  if (fs::Query(extensions) == fs::Kind::Folder) failure.Note(ResolveExtensionsFolder(extensions));
  const std::string presets = *app + "/" + std::string(kPresetsFolderName);
  if (fs::Query(presets) == fs::Kind::Folder) failure.Note(ResolvePresetsFolder(presets));
  return failure.first;
}

}  // namespace tarvo
