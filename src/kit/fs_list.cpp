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

bool MatchesPatterns(std::string_view name, std::string_view patterns) {
  std::string n(name);
  for (const std::string& p : SplitPatterns(patterns)) {
    if (fnmatch(p.c_str(), n.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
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
      if (!request.filters.empty() &&
          std::none_of(request.filters.begin(), request.filters.end(),
                       [&](const FileFilter& f) { return MatchesPatterns(name, f.pattern); })) {
        continue;
      }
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
