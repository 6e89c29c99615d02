// The first entry script of a new package: a fixed opening, then one
// declaration skeleton per kind the manifest declares (modulation, audio
// add-on, theme, action, always in that order and at most once each),
// each carrying the package's name, and for a package that is only a
// library, a note on how its modules are loaded. The text loads in the
// extension host as it stands.
//
//   std::string script = RenderPackageTemplate(*manifest);   // written as manifest->Entry
//
// Also the stub of each exported module of a new package.
#pragma once

#include <string>
#include <string_view>

#include "packages/manifest.h"

namespace tarvo {

// Reads only Name and Types. Pure.
std::string RenderPackageTemplate(const ExtensionManifest& manifest);

// The name inside a double-quoted Lua text: "\" doubled first, then "\""
// made "\\\"".
std::string QuoteLuaName(std::string_view name);

// "local <name> = {}", a fixed comment, "return <name>": the name is the
// export's last dotted piece, "-" made "_", lower case (a Lua keyword gets
// a "_" appended, so the stub compiles).
std::string ModuleStub(std::string_view export_name);

}  // namespace tarvo
