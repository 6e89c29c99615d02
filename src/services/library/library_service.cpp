// LibraryService: the catalog cache and requests, and the user presets.
#include "services/library/library_service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/text.h"
#include "base/thread_annotations.h"
#include "packages/package_path.h"
#include "services/account/server_service.h"
#include "services/library/library_fs.h"
#include "services/library/library_paths.h"
#include "services/library/library_recovery.h"

namespace tarvo {
namespace {

// Presets are the user's own small files; the bound keeps a stray large
// file from being read whole.
constexpr std::size_t kMaxPresetFileBytes = 4 << 20;

Status CheckPresetName(const std::string& name) {
  if (!IsPlainName(name)) return Fail(kPresetNameInvalid, "\"" + name + "\" is not a preset name");
  return {};
}

// A preset file that is a symbolic link could lead anywhere the user can
// write or read; LocalPresets does not list one either.
Status CheckNotLink(const std::string& path, std::string_view file) {
  if (library_fs::IsLink(path))
    return Fail(kPresetLink, "preset \"" + std::string(file) +
                                 "\" is a symbolic link; presets are never read or written through a link");
  return {};
}

}  // namespace

LibraryService::LibraryService(EventEmitter& emitter, ServerService& server, ExampleReader examples)
    : emitter_(emitter), server_(server), examples_(std::move(examples)), install_rename_(library_fs::Rename) {}

std::vector<CatalogListing> LibraryService::Entries() const {
  MutexLock lock(mu_);
  return entries_;
}

void LibraryService::SetEntries(std::vector<CatalogListing> entries) {
  MutexLock lock(mu_);
  entries_ = std::move(entries);
}

std::optional<CatalogEntryMsg> LibraryService::LastEntry() const {
  MutexLock lock(mu_);
  return last_entry_;
}

void LibraryService::SetLastEntry(CatalogEntryMsg entry) {
  MutexLock lock(mu_);
  last_entry_ = std::move(entry);
}

Status LibraryService::Refresh() {
  return server_.WithLink([](ServerLink& link) { return link.RequestCatalog(); });
}

Status LibraryService::Fetch(int64_t entry_id) {
  return server_.WithLink([entry_id](ServerLink& link) { return link.FetchCatalogEntry(entry_id); });
}

Status LibraryService::Upload(std::string kind, std::string name, std::string description,
                              std::vector<std::string> tags, std::vector<PackageFile> files) {
  if (tags.size() > kMaxCatalogTags)
    return Fail(kLibraryTooManyTags, "a catalog upload takes at most 12 tags, not " + std::to_string(tags.size()));
  CatalogUploadMsg upload{std::move(kind), std::move(name), std::move(description), std::move(tags), std::move(files)};
  return server_.WithLink([&upload](ServerLink& link) { return link.UploadCatalogItem(upload); });
}

Status LibraryService::Delete(int64_t entry_id) {
  return server_.WithLink([entry_id](ServerLink& link) { return link.DeleteCatalogItem(entry_id); });
}

Result<std::vector<std::string>> LibraryService::LocalPresets() const {
  auto dir = PresetsDir();
  if (!dir) return Fail(dir.error());
  auto entries = library_fs::ListFolder(*dir);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> names;
  for (const library_fs::Entry& e : *entries)
    if (e.kind == library_fs::Kind::File && e.name.size() > kPresetSuffix.size() && e.name.ends_with(kPresetSuffix))
      names.push_back(e.name);
  return names;  // ListFolder sorts by name
}

Result<PresetValues> LibraryService::LoadPreset(const std::string& file) const {
  if (auto st = CheckPresetName(file); !st) return Fail(st.error());
  auto dir = PresetsDir();
  if (!dir) return Fail(dir.error());
  const std::string path = *dir + "/" + file;
  if (auto st = CheckNotLink(path, file); !st) return Fail(st.error());
  auto text = library_fs::ReadRegularFile(path, kMaxPresetFileBytes,
                                          Error(codes::kIo, "preset " + path + " is larger than 4 MiB"),
                                          library_fs::Links::kRefuse);
  if (!text) return Fail(text.error());
  return ReadPresetText(*text);
}

Result<std::string> LibraryService::SavePreset(const std::string& name, const PresetValues& values) const {
  if (auto st = CheckPresetName(name); !st) return Fail(st.error());
  for (const auto& entry : values)
    if (auto st = CheckPresetKey(entry.first); !st) return Fail(st.error());
  auto dir = PresetsDir();
  if (!dir) return Fail(dir.error());
  const std::string file = name + std::string(kPresetSuffix);
  std::string path = *dir + "/" + file;
  if (auto st = CheckNotLink(path, file); !st) return Fail(st.error());
  auto held = library_fs::FolderLock::Share(*dir);
  if (!held) return Fail(held.error());
  if (auto st = library_fs::ReplaceFile(*held, path, WritePresetText(values)); !st) return Fail(st.error());
  return path;
}

Status LibraryService::DeletePreset(const std::string& file) const {
  if (auto st = CheckPresetName(file); !st) return st;
  auto dir = PresetsDir();
  if (!dir) return Fail(dir.error());
  const std::string path = *dir + "/" + file;
  if (::unlink(path.c_str()) != 0) return library_fs::SystemError("remove", path, errno);
  return {};
}

Result<std::string> LibraryService::InstallPreset(const CatalogEntryMsg& entry, bool overwrite) const {
  if (!entry.found)
    return Fail(kCatalogEntryNotFound, "catalog entry " + std::to_string(entry.EntryID) + " was not found");
  auto dir = PresetsDir();
  if (!dir) return Fail(dir.error());
  IgnoreError(ResolveLibraryLeftovers(), "what a crash left stays skipped by every scan until the next try");
  std::string name(TrimSpace(entry.Name));
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (name.empty()) name = "preset";
  const std::string file = name + std::string(kPresetSuffix);
  std::string path = *dir + "/" + file;
  if (auto st = CheckNotLink(path, file); !st) return Fail(st.error());
  if (!overwrite && library_fs::Exists(path)) return Fail(kPresetExists, "preset \"" + file + "\" exists already");
  const std::string content = entry.Files.empty() ? std::string() : entry.Files.front().Content;
  auto held = library_fs::FolderLock::Share(*dir);
  if (!held) return Fail(held.error());
  if (auto st = library_fs::ReplaceFile(*held, path, content); !st) return Fail(st.error());
  return path;
}

Result<std::vector<std::string>> LibraryService::UnpackExamples() const {
  auto dir = ExtensionsDir();
  if (!dir) return Fail(dir.error());
  return UnpackExampleTree(*dir, examples_);
}

}  // namespace tarvo
