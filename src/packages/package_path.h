// The guard of every path inside a package: the relative paths the
// catalog sends, the package editor writes and the examples list. A path
// that passes stays inside whatever folder it is joined to by string
// (folder + "/" + path), on every platform we build for:
//
//   if (auto st = CheckPackagePath(file.Path); !st) return st;   // its message quotes the path
//   std::string target = staging + "/" + file.Path;
//
// Only base is included, so the fuzz target can build it alone.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::size_t kMaxPackagePathBytes = 128;

inline constexpr std::string_view kPackagePathLengthInvalid = "library.path_length";
inline constexpr std::string_view kPackagePathSegmentInvalid = "library.path_segment";
inline constexpr std::string_view kPackagePathBackslash = "library.path_backslash";
inline constexpr std::string_view kPackagePathControl = "library.path_control";

// Rules in this order, the first failing one deciding (each message names
// the rule and quotes the path):
//   1. 1 to 128 bytes;
//   2. split at "/", no segment empty, "." or "..";
//   3. no "\";
//   4. no control character (U+0000 to U+001F, U+007F): the system would
//      cut the path at a NUL and write a file other than the one checked.
// ":" is an ordinary character ("C:/init.lua" is a folder named "C:").
Status CheckPackagePath(std::string_view path);

// Whether `path`, split at "/", has a segment that is empty, "." or "..".
bool HasEmptyOrDotSegment(std::string_view path);

// Whether `s` holds a byte U+0000 to U+001F or U+007F (always one byte in
// UTF-8, so the test needs no decoding).
bool HasControlByte(std::string_view s);

// Whether `name` can stand as one folder or file name inside a folder of
// the library: not empty, "." or "..", with no slash, backslash or control
// byte.
bool IsPlainName(std::string_view name);

}  // namespace tarvo
