// Folder listings for the in-page file chooser.
//
// Without a window there is no native file dialog, so the page runtime
// draws its own chooser and asks the kit for folder contents
// (POST /kit/fs/list). The answer holds real paths, which the services
// then open.
//
//   auto r = ListFolder({.path = "/home/ana/audio",
//                        .filters = {{"Audio", "*.wav;*.mp3"}}});
//   // r->entries: sub-folders first, then the matching files, by name
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvo::kit {

inline constexpr std::string_view kErrFsPath = "kit.fs.path";
inline constexpr std::string_view kErrFsList = "kit.fs.list";

// A chooser filter: a display name and patterns such as "*.wav;*.mp3".
struct FileFilter {
  std::string name;
  std::string pattern;
  static auto JsonFields() {
    return std::tuple{std::pair{"name", &FileFilter::name}, std::pair{"pattern", &FileFilter::pattern}};
  }
};

struct FolderRequest {
  std::string path;                 // absolute; empty for the home folder
  std::vector<FileFilter> filters;  // files must match one; none: all files
  bool folders = false;             // list folders only
  static auto JsonFields() {
    return std::tuple{std::pair{"path", &FolderRequest::path}, std::pair{"filters", &FolderRequest::filters},
                      std::pair{"folders", &FolderRequest::folders}};
  }
};

struct FolderEntry {
  std::string name;
  bool dir = false;
  static auto JsonFields() {
    return std::tuple{std::pair{"name", &FolderEntry::name}, std::pair{"dir", &FolderEntry::dir}};
  }
};

struct FolderListing {
  std::string path;    // the folder, with symbolic links resolved
  std::string parent;  // empty at "/"
  std::vector<FolderEntry> entries;
  static auto JsonFields() {
    return std::tuple{std::pair{"path", &FolderListing::path}, std::pair{"parent", &FolderListing::parent},
                      std::pair{"entries", &FolderListing::entries}};
  }
};

// Hidden entries (names starting with ".") are left out.
Result<FolderListing> ListFolder(const FolderRequest& request);

// The patterns of a filter: "*.wav; *.mp3" gives "*.wav" and "*.mp3".
std::vector<std::string> SplitPatterns(std::string_view patterns);

// True when `name` matches one of the ';'-separated glob patterns,
// ignoring case ("*.WAV" is an audio file too).
bool MatchesPatterns(std::string_view name, std::string_view patterns);

}  // namespace tarvo::kit
