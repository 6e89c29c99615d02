// Folder listing with glob filters.
#include "kit/fs_list.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace tarvo::kit {

std::vector<std::string> SplitPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    auto end = patterns.find(';', start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string_view p = TrimSpace(patterns.substr(start, end - start));
    if (!p.empty()) out.emplace_back(p);
    start = end + 1;
  }
  return out;
}

namespace {

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
}

}  // namespace

bool MatchesPatterns(std::string_view name, std::string_view patterns) {
  return MatchesAny(std::string(name), SplitPatterns(patterns));
}

Result<FolderListing> ListFolder(const FolderRequest& request) {
  namespace fs = std::filesystem;
  std::string path = request.path;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    path = home != nullptr && *home != '\0' ? home : "/";
  }
  if (!path.starts_with('/')) return Fail(kErrFsPath, fmt::format("{:?} is not an absolute path", path));
  if (path.find('\0') != std::string::npos) return Fail(kErrFsPath, "the path holds a NUL byte");
  std::error_code ec;
  fs::path dir = fs::canonical(path, ec);
  if (ec) return Fail(kErrFsPath, fmt::format("{}: {}", path, ec.message()));
  if (!fs::is_directory(dir, ec)) return Fail(kErrFsPath, fmt::format("{} is not a folder", dir.string()));

  // Every filter's patterns, split once for the whole folder.
  std::vector<std::string> patterns;
  for (const FileFilter& f : request.filters) {
    for (std::string& p : SplitPatterns(f.pattern)) patterns.push_back(std::move(p));
  }

  FolderListing out;
  out.path = dir.string();
  if (dir != dir.root_path()) out.parent = dir.parent_path().string();
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return Fail(kErrFsList, fmt::format("list {}: {}", out.path, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(kErrFsList, fmt::format("list {}: {}", out.path, ec.message()));
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code type_ec;
    bool is_dir = it->is_directory(type_ec);  // follows links: a link to a folder is a folder
    if (!is_dir) {
      if (request.folders) continue;
      if (!request.filters.empty() && !MatchesAny(name, patterns)) continue;
    }
    out.entries.push_back({std::move(name), is_dir});
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });
  return out;
}

}  // namespace tarvo::kit
