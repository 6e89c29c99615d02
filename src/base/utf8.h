// UTF-8 decoding with the station's one rule for bad input: each byte that
// does not begin a valid UTF-8 sequence (overlong forms, surrogates, code
// points above U+10FFFF, truncated sequences, stray continuation bytes) is
// one code point of its own, read as U+FFFD.
//
//   for (Utf8Iterator it(text); !it.Done();) {
//     DecodedRune r = it.Next();  // r.valid is false for a bad byte
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct DecodedRune {
  char32_t rune = 0;     // U+FFFD when !valid
  std::size_t size = 0;  // bytes consumed: 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point at the start of `s`; `s` must not be empty.
DecodedRune DecodeRune(std::string_view s);

// Decodes the code point that ends at the end of `s`; `s` must not be empty.
DecodedRune DecodeLastRune(std::string_view s);

class Utf8Iterator {
 public:
  explicit Utf8Iterator(std::string_view s) : s_(s) {}
  bool Done() const { return pos_ >= s_.size(); }
  std::size_t Offset() const { return pos_; }
  DecodedRune Next();

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Number of code points, an invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

// Appends the UTF-8 encoding of `r` (U+FFFD for a surrogate or a value
// beyond U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// True when every byte of `s` is part of a valid sequence.
bool IsValidUtf8(std::string_view s);

}  // namespace tarvo
