// Test helpers for the protocol's codecs.
//
// Wire builds expected bytes by hand, without the StreamWriter under
// test, so a vector written from the format tables cannot share a fault
// with the code it checks:
//
//   Bytes want = Wire().i32(2).f32(1.0f).text("A").bytes();
//   Bytes also = Hex("00 00 00 02 3F 80 00 00 00 01 41");
//
// Encode/Decode run a message or record through the codec; Decode also
// reports whether the body was read to its last byte.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/registry.h"
#include "protocol/stream_codec.h"

namespace tarvo::testing_support {

inline Bytes Hex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

class Wire {
 public:
  Wire& u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Wire& i16(int16_t v) { return be(uint16_t(v), 2); }
  Wire& i32(int32_t v) { return be(uint32_t(v), 4); }
  Wire& i64(int64_t v) { return be(uint64_t(v), 8); }
  Wire& f32(float v) { return be(std::bit_cast<uint32_t>(v), 4); }
  Wire& f64(double v) { return be(std::bit_cast<uint64_t>(v), 8); }
  Wire& flag(bool v) { return u8(v ? 1 : 0); }
  // A text of plain ASCII (its own modified UTF-8): u16 length, bytes.
  Wire& text(std::string_view s) {
    be(uint16_t(s.size()), 2);
    return raw(s);
  }
  Wire& raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Wire& raw(const Bytes& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Wire& hex(std::string_view h) { return raw(Hex(h)); }

  const Bytes& bytes() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  Wire& be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes b_;
};

// The body a message's Write produces (no kind byte).
template <typename T>
Bytes Encode(const T& value) {
  Bytes out;
  VectorSink sink(out);
  StreamWriter w(sink);
  value.Write(w);
  EXPECT_FALSE(w.Err().has_value()) << (w.Err() ? w.Err()->message : "");
  return out;
}

// Reads with `read`; `left` receives how many bytes were not read.
template <typename Read>
auto DecodeWith(const Bytes& bytes, Read read, std::size_t* left = nullptr) {
  MemorySource src(bytes);
  StreamReader r(src);
  auto out = read(r);
  if (left) *left = src.Remaining();
  return out;
}

// T::Read over the whole of `bytes`; fails the test when a successful read
// leaves bytes behind.
template <typename T>
Result<T> Decode(const Bytes& bytes) {
  std::size_t left = 0;
  auto out = DecodeWith(
      bytes, [](StreamReader& r) { return T::Read(r); }, &left);
  if (out) {
    EXPECT_EQ(left, 0u) << "a decoded body left bytes unread";
  }
  return out;
}

// What ErrCode gives for a result: "(ok)" on success, else the error's code.
inline std::string ErrCode(const auto& result) { return result ? std::string("(ok)") : result.error().code; }
// The ErrCode a case expects: "(ok)" when `code` is empty.
inline std::string Want(std::string_view code) { return code.empty() ? std::string("(ok)") : std::string(code); }

// The bytes `fn` writes through a fresh StreamWriter, which must not fail.
template <typename Fn>
Bytes Written(Fn fn) {
  Bytes out;
  VectorSink sink(out);
  StreamWriter w(sink);
  fn(w);
  EXPECT_FALSE(w.Err().has_value());
  return out;
}

}  // namespace tarvo::testing_support
