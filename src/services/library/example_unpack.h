// The example packages the program carries, and their one-time copy into
// the extensions folder.
//
//   auto names = UnpackExampleTree(extensions_dir, reader);   // {"example-am", ...} the first time
//
// The reader answers "examples/index.txt" and "examples/<folder>/<path>"
// with the files' bytes (start-up maps it onto the program's embedded
// copy of src/services/examples/; tests give a map). The index lists one
// "<folder>/<path>" per line; "#" lines and blank lines are comments.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

using ExampleReader = std::function<Result<std::string>(const std::string& path)>;

inline constexpr std::string_view kExampleIndexPath = "examples/index.txt";

struct ExampleIndex {
  std::vector<std::string> folders;                       // in order of first appearance
  std::map<std::string, std::vector<std::string>> files;  // per folder, in line order
};

// LF-separated lines, a CR before the LF dropped, each line trimmed; a
// line is ignored when it is a comment, or its folder half (before the
// first "/") is empty or holds ".." or "/", or its path half is empty,
// holds "..", or begins with "/". Both halves are trimmed.
ExampleIndex ParseExampleIndex(std::string_view text);

// Nothing when the marker exists. Otherwise each indexed folder not yet
// present in `dir` is built in a staging folder and renamed into place; a
// package whose files cannot all be read and written is dropped whole.
// The marker is written only when no package was dropped, so a later
// call tries the dropped ones again. Returns the folders unpacked; an
// unreadable index or a staging folder that cannot be made fails the call.
Result<std::vector<std::string>> UnpackExampleTree(const std::string& dir, const ExampleReader& reader);

}  // namespace tarvo
