// LibraryService: the local package folders.
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/scope_exit.h"
#include "base/text.h"
#include "base/utf8.h"
#include "packages/manifest_file.h"
#include "packages/package_path.h"
#include "packages/package_template.h"
#include "packages/preset_format.h"
#include "services/library/library_fs.h"
#include "services/library/library_internal.h"
#include "services/library/library_paths.h"
#include "services/library/library_service.h"
#include "services/library/package_form.h"

namespace tarvo {
namespace library_internal {

namespace {
// 64 << 10 is 65536 bytes. A larger record or manifest is refused with an io error, not cut short.
constexpr std::size_t kMaxRecordBytes = 64 << 10;
constexpr std::size_t kMaxManifestBytes = 64 << 10;
}  // namespace

// Fails only when the file cannot be read within the limit. A readable record that lacks a key
// succeeds with that field at its default, so callers test `entry_id` for emptiness as well as the
// result.
Result<InstallRecord> ReadInstallRecord(const std::string& folder) {
  const std::string path = folder + "/" + std::string(kInstallRecordName);
  auto text =
      library_fs::ReadRegularFile(path, kMaxRecordBytes, Error(codes::kIo, "install record " + path + " is too large"));
  if (!text) return Fail(text.error());
  const PresetValues values = ReadPresetText(*text);
  InstallRecord record;
  if (auto it = values.find(std::string(kInstallRecordEntryKey)); it != values.end()) record.entry_id = it->second;
  if (auto it = values.find(std::string(kInstallRecordRevisionKey)); it != values.end()) {
    const std::string& v = it->second;
    int64_t n = 0;
    auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number must fill the whole value: "12" gives 12, while "12x" stops before the "x" and
    // leaves the revision at 0. Empty text and a number too large for 64 bits leave 0 too.
    if (err == std::errc() && end == v.data() + v.size()) record.revision = n;
  }
  return record;
}

Result<ExtensionManifest> ReadManifestIn(const std::string& folder) {
  const std::string path = folder + "/" + std::string(kManifestFileName);
  auto text =
      library_fs::ReadRegularFile(path, kMaxManifestBytes, Error(codes::kIo, "manifest " + path + " is too large"));
  if (!text) return Fail(text.error());
  auto manifest = ParseManifest(*text);
  // Only a parse error is wrapped with the manifest's name; a failed read is passed on as it came.
  if (!manifest) return Fail(manifest.error().Wrap("read " + std::string(kManifestFileName)));
  return manifest;
}

Status CheckFolderHoldsId(const std::string& folder, std::string_view folder_name, std::string_view id) {
  auto held = ReadManifestIn(folder);
  // A failed read is dropped here, and the callers decide: InstallExtension may replace such a
  // folder when `overwrite` is set, while CreatePackage still refuses it as existing.
  if (held && held->ID != id)
    return Fail(kPackageFolderTaken, "package folder \"" + std::string(folder_name) + "\" holds the package \"" +
                                         held->ID + "\", not \"" + std::string(id) + "\"");
  return {};
}

}  // namespace library_internal

namespace {

// The export "ui.window" gives "ui/window.lua". CreatePackage writes module files by this rule and
// SavePackage looks for them by it, so both must keep using the same mapping.
std::string ModulePath(std::string_view export_name) {
  std::string path(export_name);
  for (char& c : path)
    if (c == '.') c = '/';
  return path + ".lua";
}

// The staging writer: a checked path, its folders, the file.
Status WriteStaged(const std::string& staging, std::string_view path, std::string_view text) {
  // The check comes first because MakeParentsBelow expects a checked path and the file's path is
  // joined as plain text.
  if (auto st = CheckPackagePath(path); !st) return st;
  if (auto st = library_fs::MakeParentsBelow(staging, path); !st) return st;
  return library_fs::WriteFile(staging + "/" + std::string(path), text);
}

// A package file by its checked path, which must stay inside the folder
// once symlinks are resolved.
Result<std::string> PackageFilePath(const std::string& folder, const std::string& path) {
  if (auto st = CheckPackagePath(path); !st) return Fail(st.error());
  std::string full = folder + "/" + path;
  // The check on the text cannot see links: "lib/a.lua" is well formed, yet leads elsewhere when
  // "lib" is a symlink to a folder outside. The path returned is the plain join, not the resolved
  // one, and the file need not exist.
  if (!library_fs::StaysInside(folder, full))
    return Fail(kPackagePathOutside, "package path \"" + path + "\" leads outside its package");
  return full;
}

// The shared lock of the extensions folder that holds `package`.
Result<library_fs::FolderLock> ShareExtensionsFolderOf(const std::string& package) {
  // For "/x/ext/a-b" this locks "/x/ext". Recovery locks the library folder and not the single
  // package, so a lock on the package folder itself would not keep it away.
  return library_fs::FolderLock::Share(library_fs::ParentOf(package));
}

}  // namespace

// One unreadable package does not spoil the list: a folder whose manifest cannot be read or parsed
// is left out. Rows come in byte order of the folder names.
Result<std::vector<PackageListing>> LibraryService::ListPackages() const {
  auto dir = ExtensionsDir();
  if (!dir) return Fail(dir.error());
  auto entries = library_fs::ListFolder(*dir);
  if (!entries) return Fail(entries.error());
  std::vector<PackageListing> rows;
  for (const library_fs::Entry& e : *entries) {
    // A staging folder can already hold a complete manifest, so without the prefix test a package
    // still being built would be listed.
    if (e.kind != library_fs::Kind::Folder || e.name.starts_with(kStagingFolderPrefix)) continue;
    const std::string folder = *dir + "/" + e.name;
    auto manifest = library_internal::ReadManifestIn(folder);
    if (!manifest) continue;
    int64_t files = 0;
    IgnoreError(
        library_fs::Walk(folder, {.on_file =
                                      [&files](const std::string&, const std::string& relative, library_fs::Kind) {
                                        // The install record is not counted as a package file. A
                                        // folder with a manifest, one script and a record counts
                                        // 2. Symlinks reach this callback as well and are counted.
                                        if (library_fs::BaseName(relative) != kInstallRecordName) ++files;
                                        return Status{};
                                      },
                                  .on_error = [](const Error&) { return Status{}; }}),
        "a folder that cannot be read counts as holding no files");
    auto record = library_internal::ReadInstallRecord(folder);
    // A package without a readable record, such as one made by CreatePackage, is still listed,
    // with revision 0; InstalledExtensions leaves it out.
    rows.push_back(PackageListing{e.name, ToPackageManifest(*manifest), record ? record->revision : 0, files});
  }
  return rows;
}

// Here a missing or malformed manifest is an error for the caller, where ListPackages silently
// passes over the folder.
Result<PackageManifest> LibraryService::ReadPackage(const std::string& folder) const {
  auto path = ResolvePackageFolder(folder);
  if (!path) return Fail(path.error());
  auto manifest = library_internal::ReadManifestIn(*path);
  if (!manifest) return Fail(manifest.error());
  return ToPackageManifest(*manifest);
}

// Turns the form into a manifest, writes the manifest, the entry script and one stub for each
// export into a staging folder, and renames that into place. There is no overwrite: a target that
// exists is refused in every case.
Result<std::string> LibraryService::CreatePackage(const PackageManifest& form) const {
  auto manifest = ManifestFromForm(form);
  if (!manifest) return Fail(manifest.error());
  // Checked here so that a bad entry path fails before anything is created. WriteStaged checks
  // each path again, including the module paths derived from the exports.
  if (auto st = CheckPackagePath(manifest->Entry); !st) return Fail(st.error());
  auto dir = ExtensionsDir();
  if (!dir) return Fail(dir.error());
  const std::string folder_name = manifest->FolderName();
  const std::string target = *dir + "/" + folder_name;
  if (library_fs::Exists(target)) {
    // This only picks the clearer error: the folder is taken by a package with another id, or this
    // package exists already.
    if (auto st = library_internal::CheckFolderHoldsId(target, folder_name, manifest->ID); !st) return Fail(st.error());
    return Fail(kPackageExists, "package folder \"" + folder_name + "\" exists already");
  }
  // Taken before the staging folder is made, so that a recovery cannot clear the folder while it
  // is being filled.
  auto held = library_fs::FolderLock::Share(*dir);
  if (!held) return Fail(held.error());
  auto staging = library_fs::MakeStagingFolder(*held, *dir);
  if (!staging) return Fail(staging.error());
  ScopeExit cleanup(
      [&] { IgnoreError(library_fs::RemoveAll(*staging), "a leftover staging folder is skipped by every scan"); });
  if (auto st = WriteStaged(*staging, kManifestFileName, manifest->Serialize()); !st) return Fail(st.error());
  if (auto st = WriteStaged(*staging, manifest->Entry, RenderPackageTemplate(*manifest)); !st) return Fail(st.error());
  for (const std::string& e : manifest->Exports)
    if (auto st = WriteStaged(*staging, ModulePath(e), ModuleStub(e)); !st) return Fail(st.error());
  // The files must reach the disk before the rename; otherwise a crash could leave the final name
  // with incomplete content.
  if (auto st = library_fs::SyncTree(*staging); !st) return Fail(st.error());
  // If a folder with content has appeared at the target since the test above, the rename fails and
  // the guard removes the staging folder.
  if (auto st = library_fs::RenameDurably(*staging, target); !st) return Fail(st.error());
  return target;
}

// Writes nothing but the manifest; scripts are changed through WritePackageFile. All checks come
// before the replacement, so a refused form leaves the package as it was. The current manifest
// must be readable, since the new id is compared with it.
Status LibraryService::SavePackage(const std::string& folder, const PackageManifest& form) const {
  auto path = ResolvePackageFolder(folder);
  if (!path) return Fail(path.error());
  auto current = library_internal::ReadManifestIn(*path);
  if (!current) return Fail(current.error());
  auto manifest = ManifestFromForm(form);
  if (!manifest) return Fail(manifest.error());
  // The folder name is derived from the id, so a changed id could leave the package in a folder
  // that no longer matches it.
  if (manifest->ID != current->ID)
    return Fail(kPackageIdChanged,
                "a package keeps its id: \"" + current->ID + "\" cannot become \"" + manifest->ID + "\"");
  // Exports may be added only when their files are already there: unlike CreatePackage, this
  // writes no stubs. With a new export "ui.window", the save fails until "ui/window.lua" exists.
  for (const std::string& e : manifest->Exports) {
    const std::string module = ModulePath(e);
    auto full = PackageFilePath(*path, module);
    if (!full) return Fail(full.error());
    // Query does not follow links, so a module file that is itself a symlink is refused even if it
    // points inside the package.
    if (library_fs::Query(*full) != library_fs::Kind::File)
      return Fail(kPackageModuleMissing, "the module file \"" + module + "\" of export \"" + e + "\" is missing");
  }
  // Held until ReplaceFile returns, because its temporary file lies in the package folder in the
  // meantime and a recovery would clear it.
  auto held = ShareExtensionsFolderOf(*path);
  if (!held) return Fail(held.error());
  return library_fs::ReplaceFile(*held, *path + "/" + std::string(kManifestFileName), manifest->Serialize());
}

// Reads a file of any type, not only scripts. A symlink is followed as long as it resolves inside
// the package.
Result<std::string> LibraryService::ReadPackageFile(const std::string& folder, const std::string& path) const {
  auto dir = ResolvePackageFolder(folder);
  if (!dir) return Fail(dir.error());
  auto full = PackageFilePath(*dir, path);
  if (!full) return Fail(full.error());
  return library_fs::ReadRegularFile(*full, kMaxReadFileBytes,
                                     Error(kLibraryFileTooLarge, "\"" + path + "\" is larger than 262144 bytes"));
}

// Replaces the text of an existing script and never creates a file. The checks on path, name,
// length and kind all come before the lock and the write.
Status LibraryService::WritePackageFile(const std::string& folder, const std::string& path,
                                        const std::string& text) const {
  auto dir = ResolvePackageFolder(folder);
  if (!dir) return Fail(dir.error());
  auto full = PackageFilePath(*dir, path);
  if (!full) return Fail(full.error());
  if (!AsciiLower(path).ends_with(".lua"))
    return Fail(kPackageNotScript, "\"" + path + "\" is not a Lua script (\".lua\")");
  // The limit counts characters, not bytes: 60000 characters of four bytes each are 240000 bytes
  // and pass, which still fits the 262144 bytes that ReadPackageFile accepts.
  if (RuneCount(text) > kMaxCollectedFileChars)
    return Fail(kLibraryTextTooLong, "\"" + path + "\" would hold more than 60000 characters");
  // The kind is that of the path itself, so a symlink is refused here; ReplaceFile would otherwise
  // put a regular file in place of the link.
  if (library_fs::Query(*full) != library_fs::Kind::File)
    return Fail(kPackageFileMissing, "\"" + path + "\" is not an existing file of the package");
  auto held = ShareExtensionsFolderOf(*dir);
  if (!held) return Fail(held.error());
  return library_fs::ReplaceFile(*held, *full, text);
}

Status LibraryService::RemovePackage(const std::string& folder) const {
  auto path = ResolvePackageFolder(folder);
  if (!path) return Fail(path.error());
  // The install record lies inside the folder and goes with it, so InstalledExtensions no longer
  // reports an entry for this folder.
  return library_fs::RemoveAll(*path);
}

}  // namespace tarvo
