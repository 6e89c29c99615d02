// UTF-8 decoding and encoding.
#include "base/utf8.h"

namespace tarvo {
namespace {

// Decoding picks the sequence length from the lead byte, checks the bytes after it, then joins
// their payload bits; a failed check yields a one-byte invalid result, so a caller can resume at
// the next byte. Utf8Iterator, RuneCount and IsValidUtf8 all rest on DecodeRune, and
// DecodeLastRune uses it to confirm a start found by stepping backwards. AppendRune goes the other
// way, from code point to bytes.
constexpr bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const DecodedRune bad{kReplacementChar, 1, false};
  if (n == 0) return {kReplacementChar, 0, false};
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (b0 < 0xE0) {
    if (n < 2 || !IsCont(p[1])) return bad;
    // C3 A9 gives 0x03 << 6 | 0x29, which is U+00E9.
    return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (n < 3) return bad;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
    if (p[1] < lo || p[1] > hi || !IsCont(p[2])) return bad;
    return {char32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3, true};
  }
  if (b0 < 0xF5) {
    if (n < 4) return bad;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    if (p[1] < lo || p[1] > hi || !IsCont(p[2]) || !IsCont(p[3])) return bad;
    return {char32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4, true};
  }
  return bad;
}

DecodedRune DecodeLastRune(std::string_view s) {
  const std::size_t n = s.size();
  if (n == 0) return {kReplacementChar, 0, false};
  // A valid sequence is at most 4 bytes: try each possible start.
  std::size_t lim = n >= 4 ? n - 4 : 0;
  // The test reads start before the decrement, so the loop visits n-1 down to lim and does not
  // wrap when lim is 0.
  for (std::size_t start = n; start-- > lim;) {
    auto b = static_cast<unsigned char>(s[start]);
    if (!IsCont(b)) {
      DecodedRune r = DecodeRune(s.substr(start));
      // The sequence must end exactly at n: in 41 80 the lead 41 decodes with size 1, so the stray
      // 80 is reported alone as invalid.
      if (r.valid && start + r.size == n) return r;
      break;
    }
  }
  return {kReplacementChar, 1, false};
}

DecodedRune Utf8Iterator::Next() {
  DecodedRune r = DecodeRune(s_.substr(pos_));
  // The size is at least 1 until Done, so loops over the iterator end.
  pos_ += r.size;
  return r;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (Utf8Iterator it(s); !it.Done(); it.Next()) ++count;
  return count;
}

void AppendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (Utf8Iterator it(s); !it.Done();)
    if (!it.Next().valid) return false;
  return true;
}

}  // namespace tarvo
