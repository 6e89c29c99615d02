// Example unpacking.
#include "services/library/example_unpack.h"

#include "base/scope_exit.h"
#include "base/text.h"
#include "packages/package_path.h"
#include "services/library/library_fs.h"
#include "services/library/library_paths.h"

namespace tarvo {
namespace {

constexpr std::string_view kMarkerText =
    "The example packages were unpacked here; remove this file to unpack missing ones again.\n";

// Builds one package in a staging folder and renames it to `target`;
// false when the package was dropped.
Result<bool> UnpackOne(const library_fs::FolderLock& held, const std::string& dir, const std::string& folder,
                       const std::vector<std::string>& files, const std::string& target, const ExampleReader& reader) {
  auto staging = library_fs::MakeStagingFolder(held, dir);
  if (!staging) return Fail(staging.error());
  ScopeExit cleanup(
      [&] { IgnoreError(library_fs::RemoveAll(*staging), "a leftover staging folder is skipped by every scan"); });
  for (const std::string& path : files) {
    if (path.empty() || path.find("..") != std::string::npos || path.front() == '/') continue;
    if (!CheckPackagePath(path)) continue;
    auto bytes = reader("examples/" + folder + "/" + path);
    if (!bytes) return false;
    if (!library_fs::MakeParentsBelow(*staging, path)) return false;
    if (!library_fs::WriteFile(*staging + "/" + path, *bytes)) return false;
  }
  if (!library_fs::SyncTree(*staging)) return false;
  return static_cast<bool>(library_fs::RenameDurably(*staging, target));
}

}  // namespace

ExampleIndex ParseExampleIndex(std::string_view text) {
  ExampleIndex index;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    // A CR before the LF is white space, so the trim takes it too.
    const std::string_view line = TrimSpace(text.substr(start, lf == std::string_view::npos ? text.npos : lf - start));
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = TrimSpace(line.substr(0, slash));
    const std::string_view path = TrimSpace(line.substr(slash + 1));
    if (folder.empty() || path.empty() || folder.find("..") != std::string_view::npos ||
        folder.find('/') != std::string_view::npos || path.find("..") != std::string_view::npos || path.front() == '/')
      continue;
    auto [it, added] = index.files.try_emplace(std::string(folder));
    if (added) index.folders.emplace_back(folder);
    it->second.emplace_back(path);
  }
  return index;
}

Result<std::vector<std::string>> UnpackExampleTree(const std::string& dir, const ExampleReader& reader) {
  const std::string marker = dir + "/" + std::string(kExamplesMarkerName);
  if (library_fs::Exists(marker)) return std::vector<std::string>{};
  auto index_text = reader(std::string(kExampleIndexPath));
  if (!index_text) return Fail(index_text.error().Wrap("read the examples index"));
  const ExampleIndex index = ParseExampleIndex(*index_text);
  auto held = library_fs::FolderLock::Share(dir);
  if (!held) return Fail(held.error().Wrap("unpack examples"));
  std::vector<std::string> unpacked;
  bool dropped = false;
  for (const std::string& folder : index.folders) {
    const std::string target = dir + "/" + folder;
    if (library_fs::Exists(target)) continue;
    auto done = UnpackOne(*held, dir, folder, index.files.at(folder), target, reader);
    if (!done) return Fail(done.error().Wrap("unpack examples"));
    if (*done)
      unpacked.push_back(folder);
    else
      dropped = true;
  }
  if (!dropped)
    IgnoreError(library_fs::WriteFile(marker, kMarkerText),
                "without the marker the next call looks again and finds every folder present");
  return unpacked;
}

}  // namespace tarvo
