// Identifier, entry path and export name rules.
#include "packages/identifier.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "packages/package_path.h"

namespace tarvo {

namespace {

// Takes a whole code point, not a byte, so no character beyond ASCII can be cut down to something
// that looks like a letter or digit.
bool IsIdRunChar(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9'); }
bool IsIdSeparator(char32_t r) { return r == '.' || r == '_' || r == '-'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Status ValidateExtensionId(std::string_view id) {
  // Counts bytes, not characters; an empty identifier also ends here.
  if (id.size() < 3)
    return Fail(kExtensionIdLength, fmt::format("package id \"{}\" is too short (at least 3 characters)", id));
  // Replacing an invalid byte with U+FFFD makes the folded copy differ from the input, so the loop
  // below only meets well-formed UTF-8.
  if (LowerSimple(id, InvalidBytes::Replace) != id)
    return Fail(kExtensionIdCase, fmt::format("package id \"{}\" must be lower case", id));
  // Starts true so that a separator in first place is refused just like one that follows another
  // separator.
  bool after_separator = true;
  std::size_t separators = 0;
  std::size_t run = 0;
  for (Utf8Iterator it(id); !it.Done();) {
    const char32_t r = it.Next().rune;
    if (IsIdRunChar(r)) {
      ++run;
      after_separator = false;
    } else if (IsIdSeparator(r)) {
      if (after_separator || run == 0)
        return Fail(kExtensionIdSeparator, fmt::format("package id \"{}\" has a separator at its start or next to "
                                                       "another separator",
                                                       id));
      ++separators;
      run = 0;
      after_separator = true;
    } else {
      return Fail(kExtensionIdChar,
                  fmt::format("package id \"{}\" may hold only a-z, 0-9, \".\", \"_\" and \"-\"", id));
    }
  }
  // "ab." leaves after_separator set and "abc" has counted no separator, so both fail here; "a.b"
  // ends with one separator and an open run and passes.
  if (after_separator || separators == 0)
    return Fail(kExtensionIdSegment, fmt::format("package id \"{}\" needs at least two parts joined by \".\", \"_\" "
                                                 "or \"-\", and may not end with a separator",
                                                 id));
  return {};
}

Status ValidateEntryPath(std::string_view path) {
  // ValidateManifest turns "\" into "/" before it calls this, so the backslash test matters to
  // callers that pass a path as written.
  if ((!path.empty() && path.front() == '/') || path.find('\\') != std::string_view::npos)
    return Fail(kEntryPathRelative, fmt::format("entry \"{}\" must be a relative path with \"/\" separators", path));
  if (path.size() < 4 || !path.ends_with(".lua"))
    return Fail(kEntryPathSuffix, fmt::format("entry \"{}\" must end with \".lua\"", path));
  if (HasEmptyOrDotSegment(path))
    return Fail(kEntryPathSegment, fmt::format("entry \"{}\" has an empty, \".\" or \"..\" folder", path));
  return {};
}

bool IsValidExportName(std::string_view name) {
  if (name.empty()) return false;
  // True while the next character would open a piece; it bars digits and "-" there, so "dsp.2x"
  // fails at the "2" while "dsp.x2" passes.
  bool piece_start = true;
  for (const char c : name) {
    if (c == '.') {
      // A dot here would close an empty piece, as in ".a" or "a..b".
      if (piece_start) return false;
      piece_start = true;
      continue;
    }
    const bool ok = IsAsciiLetter(c) || c == '_' || (!piece_start && (IsAsciiDigit(c) || c == '-'));
    if (!ok) return false;
    piece_start = false;
  }
  // Still set when the name ends in a dot, so "dsp." is refused.
  return !piece_start;
}

}  // namespace tarvo
