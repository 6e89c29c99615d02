// The library service's tests: a temporary configuration folder
// (XDG_CONFIG_HOME), a server service that is never connected, and the
// examples as a map of paths to bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/event_emitter.h"
#include "extensions/host/catalog_loader.h"
#include "packages/manifest_file.h"
#include "services/account/server_service.h"
#include "services/library/library_service.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"

namespace tarvo::services_test {

// Gives library tests a service that works on a temporary folder and reads its examples from a map
// in memory. The fixture and its reader share that map, so a test changes what the service can
// read by changing the map's content. What the service wrote is then checked as plain bytes and
// modes, or loaded through the catalog loader to see whether the packages are usable. The account
// refuses all game tickets, as these tests need no connection.
struct NoTicketsAccount final : SessionAccountPort {
  Result<std::string> GameTicket(std::string, std::string) override {
    return Fail(codes::kUnavailable, "no account in this test");
  }
};

using ExampleFiles = std::map<std::string, std::string>;

// The reader keeps its own pointer to the map and looks a path up at each call, so files added or
// erased later count. A path not in the map fails with kNotFound.
inline ExampleReader MapReader(std::shared_ptr<ExampleFiles> files) {
  return [files](const std::string& path) -> Result<std::string> {
    auto it = files->find(path);
    if (it == files->end()) return Fail(codes::kNotFound, "no embedded file " + path);
    return it->second;
  };
}

// A file that can't be opened reads as an empty string, just like an empty file; where the
// difference matters, check that the file exists as well.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes can be read back
  // at once. It replaces what the file held.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type: a regular file's 0100600 becomes 0600. The 0 returned for a
  // failed stat matches none of the modes the tests expect.
  return st.st_mode & 07777;
}

// The packages of a folder as the extension service will deliver them:
// every subfolder not starting with "." with its manifest and all files.
class FolderSource final : public PackageSource {
 public:
  explicit FolderSource(std::string dir) : dir_(std::move(dir)) {}
  Result<std::vector<InstalledPackage>> Packages() override {
    namespace fs = std::filesystem;
    std::vector<InstalledPackage> packages;
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_directory() && e.path().filename().string().front() != '.') folders.push_back(e.path());
    // Directory iteration has no fixed order; sorting gives the loader the same order in every
    // run.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
      auto manifest = ParseManifest(ReadAll((folder / "extension.properties").string()));
      // One bad manifest fails the whole list, and the error names its folder.
      if (!manifest) return Fail(manifest.error().Wrap(folder.string()));
      auto files = std::make_shared<PackageFiles>();
      for (const auto& f : fs::recursive_directory_iterator(folder))
        if (f.is_regular_file()) (*files)[fs::relative(f.path(), folder).generic_string()] = ReadAll(f.path().string());
      // The folder name travels beside the manifest because the two differ: the id "example.gain"
      // lives in the folder "example-gain".
      packages.push_back(InstalledPackage{folder.filename().string(), std::move(*manifest), files});
    }
    return packages;
  }

 private:
  std::string dir_;
};

// The catalog of the folder's packages; a failure of the load itself fails the test.
inline Catalog LoadFolder(const std::string& dir) {
  FolderSource source(dir);
  CatalogLoader loader(source);
  auto catalog = loader.Load();
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed load is recorded
  // here and the caller goes on with an empty catalog. Diagnostics inside a loaded catalog are no
  // failure here; the caller checks them.
  EXPECT_TRUE(catalog) << (catalog ? "" : catalog.error().message);
  return catalog ? std::move(*catalog) : Catalog{};
}

inline std::string Diagnostics(const Catalog& catalog) {
  std::string all;
  for (const auto& d : catalog.diagnostics) all += d.origin + ": " + d.message + "\n";
  return all;
}

// The shipped examples as the reader start-up gives the service.
inline std::shared_ptr<ExampleFiles> ShippedExamples() {
  namespace fs = std::filesystem;
  // Each call reads the tree into a new map, so a test may erase entries without harm to the next.
  auto files = std::make_shared<ExampleFiles>();
  const fs::path root(TARVO_EXAMPLES_DIR);
  for (const auto& f : fs::recursive_directory_iterator(root))
    if (f.is_regular_file())
      (*files)["examples/" + fs::relative(f.path(), root).generic_string()] = ReadAll(f.path().string());
  return files;
}

// A catalog entry of an add-on package (entry id 41): its manifest, its
// entry script and the module lib/util.lua.
inline CatalogEntryMsg GainPackEntry(const std::string& id, int64_t revision, std::string module = "return {}") {
  // The revision and the module text are the caller's, so a test can install two versions of one
  // package and tell them apart by lib/util.lua.
  CatalogEntryMsg e;
  e.EntryID = 41;
  e.found = true;
  e.Kind = "extension";
  e.Name = "Gain pack";
  e.Revision = revision;
  e.Files = {PackageFile{"extension.properties", "id=" + id +
                                                     "\nname=Installed Gain\nversion=1.2.0\napi=1\nentry=init.lua\n"
                                                     "types=audio-addon\n"},
             PackageFile{"init.lua", "tarvo.addon{name = \"Installed Gain\", process = function(audio, ctx) end}\n"},
             PackageFile{"lib/util.lua", std::move(module)}};
  return e;
}

// Members are built from top to bottom and destroyed in reverse, and the order matters: the folder
// exists before the variable that names it, both before the library, and the map before the reader
// that takes a copy of its pointer. Tests must therefore assign to *examples; a new pointer in
// examples would leave the reader on the old map.
struct LibraryFixture : ::testing::Test {
  testing_support::TempDir config{"tarvo-library"};
  testing_support::EnvScope xdg{"XDG_CONFIG_HOME", config.Path().string()};
  EventEmitter emitter;
  NoTicketsAccount account;
  ServerService server{emitter, account};
  std::shared_ptr<ExampleFiles> examples = std::make_shared<ExampleFiles>();
  LibraryService library{emitter, server, MapReader(examples)};

  std::string AppDir() const { return config.Path().string() + "/tarvo"; }
  std::string PresetDir() const { return AppDir() + "/presets"; }
  std::string ExtDir() const { return AppDir() + "/lua-packages"; }
};

}  // namespace tarvo::services_test
