// A package map of one package made from a script, for the runners' tests.
#pragma once

#include <memory>
#include <string>

#include "extensions/host/script_package.h"

namespace tarvo::test {

inline SharedScriptPackages OnePackage(std::string entry_source) {
  auto files = std::make_shared<const PackageFiles>(PackageFiles{{"init.lua", std::move(entry_source)}});
  auto packages = std::make_shared<ScriptPackages>();
  (*packages)["pkg"] = ScriptPackage{"pkg", "init.lua", files, {}, {}};
  return packages;
}

}  // namespace tarvo::test
