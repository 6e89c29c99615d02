// Trimming and case mapping.
#include "base/text.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace tarvo {

// Trimming peels code points off a view one at a time from either end, so the results are views
// into the caller's text and live no longer than it; TrimSpace chains left, then right.
// LowerSimple and HasControlChar walk forward with Utf8Iterator and treat invalid bytes apart from
// decoded code points. The two ASCII functions change bytes in a copy instead.
bool IsWhiteSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpaceLeft(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (!r.valid || !IsWhiteSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

std::string_view TrimSpaceRight(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeLastRune(s);
    if (!r.valid || !IsWhiteSpace(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) { return TrimSpaceRight(TrimSpaceLeft(s)); }

char32_t ToLowerSimple(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

std::string LowerSimple(std::string_view s, InvalidBytes invalid) {
  std::string out;
  out.reserve(s.size());
  for (Utf8Iterator it(s); !it.Done();) {
    // Read before Next, which moves past the byte that Keep has to copy.
    std::size_t at = it.Offset();
    DecodedRune r = it.Next();
    if (!r.valid) {
      if (invalid == InvalidBytes::Keep)
        out.push_back(s[at]);
      else
        AppendRune(out, kReplacementChar);
      continue;
    }
    AppendRune(out, ToLowerSimple(r.rune));
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte sequences have the high bit set, so they fall outside the range and pass
  // through unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return out;
}

bool HasControlChar(std::string_view s) {
  for (Utf8Iterator it(s); !it.Done();) {
    DecodedRune r = it.Next();
    if (!r.valid) continue;
    // U+0085 written as C2 85 counts here; a lone 85 byte is invalid and was skipped above.
    if (r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F)) return true;
  }
  return false;
}

}  // namespace tarvo
