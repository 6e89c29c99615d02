// The package path guard.
#include "packages/package_path.h"

#include <string>

namespace tarvo {

bool HasControlByte(std::string_view s) {
  // The bytes must be unsigned: where plain char is signed, bytes from 0x80 up would be negative,
  // fall below 0x20 and make every non-ASCII name count as a control byte.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         !HasControlByte(name);
}

// An empty path counts as one empty segment and gives true. For "a/" the slash is at 1, so the
// next round starts at 2, the end of the text, where substr still works and gives the empty
// segment.
bool HasEmptyOrDotSegment(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

Status CheckPackagePath(std::string_view path) {
  const std::string quoted = "\"" + std::string(path) + "\"";
  if (path.empty() || path.size() > kMaxPackagePathBytes)
    return Fail(kPackagePathLengthInvalid, "package path " + quoted + " must hold 1 to 128 bytes");
  // This also refuses absolute paths, since "/a" starts with an empty segment.
  if (HasEmptyOrDotSegment(path))
    return Fail(kPackagePathSegmentInvalid,
                "package path " + quoted + " has an empty, \".\" or \"..\" segment (relative paths only)");
  if (path.find('\\') != std::string_view::npos)
    return Fail(kPackagePathBackslash, "package path " + quoted + " holds a backslash (use \"/\")");
  if (HasControlByte(path)) return Fail(kPackagePathControl, "package path " + quoted + " holds a control character");
  return {};
}

}  // namespace tarvo
