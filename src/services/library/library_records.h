// The library service's records for the interface: a package's manifest
// as the package editor's form, one row of the package list, and one file
// collected for sharing. JSON keys are the listed ones, in this order.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvo {

// A manifest as the package editor edits it ("types" are the upper-case
// kind names, "dependencies" each "id@constraint").
struct PackageManifest {
  std::string id;
  std::string name;
  std::string version;
  int64_t api = 0;
  std::string entry;
  std::vector<std::string> types;
  std::string description;
  std::vector<std::string> dependencies;
  std::vector<std::string> exports;
  static auto JsonFields() {
    using M = PackageManifest;
    return std::tuple{std::pair{"id", &M::id},
                      std::pair{"name", &M::name},
                      std::pair{"version", &M::version},
                      std::pair{"api", &M::api},
                      std::pair{"entry", &M::entry},
                      std::pair{"types", &M::types},
                      std::pair{"description", &M::description},
                      std::pair{"dependencies", &M::dependencies},
                      std::pair{"exports", &M::exports}};
  }
  bool operator==(const PackageManifest&) const = default;
};

// One local package: its folder, manifest, catalog revision (0 when not
// installed from the catalog) and number of files.
struct PackageListing {
  std::string folder;
  PackageManifest manifest;
  int64_t revision = 0;
  int64_t files = 0;
  static auto JsonFields() {
    using L = PackageListing;
    return std::tuple{std::pair{"folder", &L::folder}, std::pair{"manifest", &L::manifest},
                      std::pair{"revision", &L::revision}, std::pair{"files", &L::files}};
  }
  bool operator==(const PackageListing&) const = default;
};

// One file read for sharing: its path relative to the picked folder ("/"
// separators; a picked file's bare name) and its whole text.
struct FileContent {
  std::string path;
  std::string content;
  static auto JsonFields() {
    return std::tuple{std::pair{"path", &FileContent::path}, std::pair{"content", &FileContent::content}};
  }
  bool operator==(const FileContent&) const = default;
};

}  // namespace tarvo
