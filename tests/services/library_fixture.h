// The library service's tests: a temporary configuration folder
// (XDG_CONFIG_HOME), a server service that is never connected, and the
// examples as a map of paths to bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/event_emitter.h"
#include "services/library_service.h"
#include "services/server_service.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"

namespace tarvo::services_test {

// Any ticket request fails with kUnavailable, so a test that reached for a game session would get
// an error here, not a connection.
struct NoTicketsAccount final : SessionAccountPort {
  Result<std::string> GameTicket(std::string, std::string) override {
    return Fail(codes::kUnavailable, "no account in this test");
  }
};

using ExampleFiles = std::map<std::string, std::string>;

// The reader shares ownership of the map, so a file a test adds to `examples` after the library
// was built is still found by the next read.
inline ExampleReader MapReader(std::shared_ptr<ExampleFiles> files) {
  return [files](const std::string& path) -> Result<std::string> {
    auto it = files->find(path);
    if (it == files->end()) return Fail(codes::kNotFound, "no embedded file " + path);
    return it->second;
  };
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// 0 stands for a failed stat. The mask drops the file type: a regular file's 0100600 becomes 0600.
inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Member order matters: the folder and XDG_CONFIG_HOME are set up before `library` is constructed
// and, as members are destroyed in reverse, outlive it.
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
