// Text helpers over UTF-8: Unicode White_Space trimming and the Unicode
// simple lower-case mapping (one code point to one code point).
//
//   std::string_view name = TrimSpace("\u00A0 Alpha  ");  // "Alpha"
//   std::string id = LowerSimple("K\u212Aelvin");           // "kkelvin"
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The 25 code points with the White_Space property.
bool IsWhiteSpace(char32_t r);

// Removes White_Space code points at both ends; an invalid byte is not
// white space and stops the trimming.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimSpaceLeft(std::string_view s);
std::string_view TrimSpaceRight(std::string_view s);

// Unicode simple lower-case mapping of one code point (ICU u_tolower).
char32_t ToLowerSimple(char32_t r);

enum class InvalidBytes { Keep, Replace };

// Maps every code point by the simple lower-case mapping. Bytes that do
// not begin a valid sequence are kept as they are, or written as U+FFFD.
std::string LowerSimple(std::string_view s, InvalidBytes invalid = InvalidBytes::Keep);

// ASCII-only helpers for protocol tokens and keys.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool HasControlChar(std::string_view s);  // any C0 control or U+007F..U+009F

}  // namespace tarvo
