// Helpers shared by the message codecs of this library: early return on a
// failed read, counted lists with their limits, bounded reservations.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "protocol/stream_codec.h"

// Declares `var` from a Result, or returns its error from the enclosing
// function (which returns a Result or Status).
#define TARVO_READ(var, expr)                                                 \
  auto var##_result_ = (expr);                                                \
  if (!var##_result_) return ::tarvo::Fail(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

#define TARVO_CHECK(status_expr)                                                \
  do {                                                                          \
    auto check_result_ = (status_expr);                                         \
    if (!check_result_) return ::tarvo::Fail(std::move(check_result_.error())); \
  } while (0)

namespace tarvo {

// A peer's list count above its limit (negative counts included).
inline constexpr std::string_view kCountOverLimit = "protocol.count_over_limit";

// Reads an i32 count and compares it, as unsigned, with `limit` before
// any item is read.
inline Result<uint32_t> ReadCount(StreamReader& r, uint32_t limit, std::string_view what) {
  auto n = r.ReadInt32();
  if (!n) return Fail(std::move(n.error()));
  if (static_cast<uint32_t>(*n) > limit)
    return Fail(kCountOverLimit, fmt::format("{} count {} is over the limit of {}", what, *n, limit));
  return static_cast<uint32_t>(*n);
}

// Room for at most a few hundred items up front: a peer's count alone
// never makes the station allocate; the list grows as items arrive.
template <typename T>
void ReserveForCount(std::vector<T>& v, uint32_t count) {
  constexpr uint32_t kMaxUpFront = 256;
  v.reserve(std::min(count, kMaxUpFront));
}

// Writes a list's count as the i32 that ReadCount reads.
inline void WriteCount(StreamWriter& w, std::size_t n) { w.WriteInt32(WireInt32(int64_t(n))); }

// Reads a counted list: the count, checked as ReadCount does, then each
// item with `read_item()`, stopping at the first item that fails.
template <typename ReadItem>
auto ReadList(StreamReader& r, uint32_t limit, std::string_view what, ReadItem read_item)
    -> Result<std::vector<typename std::invoke_result_t<ReadItem&>::value_type>> {
  TARVO_READ(n, ReadCount(r, limit, what));
  std::vector<typename std::invoke_result_t<ReadItem&>::value_type> out;
  ReserveForCount(out, n);
  for (uint32_t i = 0; i < n; ++i) {
    TARVO_READ(item, read_item());
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tarvo

namespace tarvo {

namespace wire_detail {

// Walks a byte block kWidth bytes at a time and yields each value through
// `convert`. It hands out values, not references, which is all that
// std::vector's range constructor needs of it: that constructor sizes the
// list once from the distance and writes each element once, where
// resize-then-fill would first zero the whole list.
template <std::size_t kWidth, typename Convert>
class ConvertingIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::invoke_result_t<const Convert&, const uint8_t*>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  ConvertingIterator(const uint8_t* p, const Convert& convert) : p_(p), convert_(convert) {}

  value_type operator*() const { return convert_(p_); }
  value_type operator[](difference_type i) const { return convert_(p_ + i * difference_type(kWidth)); }
  ConvertingIterator& operator++() { return *this += 1; }
  ConvertingIterator operator++(int) {
    auto was = *this;
    ++*this;
    return was;
  }
  ConvertingIterator& operator--() { return *this -= 1; }
  ConvertingIterator operator--(int) {
    auto was = *this;
    --*this;
    return was;
  }
  ConvertingIterator& operator+=(difference_type d) {
    p_ += d * difference_type(kWidth);
    return *this;
  }
  ConvertingIterator& operator-=(difference_type d) { return *this += -d; }
  friend ConvertingIterator operator+(ConvertingIterator it, difference_type d) { return it += d; }
  friend ConvertingIterator operator+(difference_type d, ConvertingIterator it) { return it += d; }
  friend ConvertingIterator operator-(ConvertingIterator it, difference_type d) { return it -= d; }
  friend difference_type operator-(const ConvertingIterator& a, const ConvertingIterator& b) {
    return (a.p_ - b.p_) / difference_type(kWidth);
  }
  friend bool operator==(const ConvertingIterator& a, const ConvertingIterator& b) { return a.p_ == b.p_; }
  friend auto operator<=>(const ConvertingIterator& a, const ConvertingIterator& b) { return a.p_ <=> b.p_; }

 private:
  const uint8_t* p_;
  Convert convert_;
};

}  // namespace wire_detail

// One value per kWidth bytes of `bytes` (a whole number of values), each
// read by `convert(const uint8_t*)`; the list is written once, in one
// counted loop the compiler can vectorise when `convert` allows it.
template <std::size_t kWidth, typename Convert>
auto ConvertBlock(std::span<const uint8_t> bytes, Convert convert)
    -> std::vector<std::invoke_result_t<const Convert&, const uint8_t*>> {
  using It = wire_detail::ConvertingIterator<kWidth, Convert>;
  const uint8_t* end = bytes.data() + bytes.size() / kWidth * kWidth;
  return std::vector<std::invoke_result_t<const Convert&, const uint8_t*>>(It(bytes.data(), convert), It(end, convert));
}

// Reads `count` big-endian f32 values. Straight out of the source's buffer
// where it lends them all at once; otherwise growing the list in steps as
// the bytes arrive (never sized from the count alone).
Result<std::vector<float>> ReadFloat32Block(StreamReader& r, uint32_t count);
// Writes the values as big-endian f32, a block of bytes at a time.
void WriteFloat32Block(StreamWriter& w, std::span<const float> values);
// Reads `count` raw bytes, growing as they arrive.
Result<Bytes> ReadBytesGrowing(StreamReader& r, uint32_t count);

}  // namespace tarvo
