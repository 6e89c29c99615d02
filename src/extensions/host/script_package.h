// A package as module resolution and the runtimes see it: its lower-case
// identifier, entry path, files, exports and dependencies.
//
//   auto files = std::make_shared<const PackageFiles>(PackageFiles{{"init.lua", "..."}});
//   ScriptPackage pkg{"example.agc", "init.lua", files, {}, {"example.shared-math"}};
//
// The file map is immutable once made and shared by every record and
// state that reads it (the installed package, the catalog, each runtime).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

namespace tarvo {

// Path inside the package ("/" between folders) to the file's text.
using PackageFiles = std::map<std::string, std::string, std::less<>>;
using SharedPackageFiles = std::shared_ptr<const PackageFiles>;

struct ScriptPackage {
  std::string id;     // lower case
  std::string entry;  // the manifest's entry path
  SharedPackageFiles files;
  std::set<std::string, std::less<>> exports;       // module names, as written
  std::set<std::string, std::less<>> dependencies;  // package identifiers, lower case

  // The file at `path`, or null.
  const std::string* File(std::string_view path) const;
};

// Lower-case identifier to package; shared, read-only, by every state
// that may require from it.
using ScriptPackages = std::map<std::string, ScriptPackage, std::less<>>;
using SharedScriptPackages = std::shared_ptr<const ScriptPackages>;

}  // namespace tarvo
