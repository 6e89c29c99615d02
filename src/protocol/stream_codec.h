// The game-server protocol's primitive encodings: big-endian integers,
// IEEE floats as their bit patterns, one-byte booleans, raw blocks and
// texts in modified UTF-8 behind an unsigned 16-bit byte count.
//
// StreamWriter keeps the first error its sink reports and skips every
// later write, so a message is written field by field and checked once:
//
//   std::vector<uint8_t> out;
//   VectorSink sink(out);
//   StreamWriter w(sink);
//   w.WriteInt32(1);            // 00 00 00 01
//   w.WriteUTF("A");            // 00 01 41
//   if (auto err = w.Err()) return Fail(*err);
//
// StreamReader has no memory: each read returns its own error, and a
// source that ends before the first byte of an item (kEndOfInput) is told
// apart from one that ends inside it (kUnexpectedEnd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view kEndOfInput = "protocol.eof";
inline constexpr std::string_view kUnexpectedEnd = "protocol.unexpected_eof";
inline constexpr std::string_view kTextTooLong = "protocol.text_too_long";
inline constexpr std::string_view kNegativeLength = "protocol.negative_length";
// Malformed modified UTF-8, one code per fault.
inline constexpr std::string_view kTextZeroByte = "protocol.text.zero_byte";
inline constexpr std::string_view kTextTruncated = "protocol.text.truncated";
inline constexpr std::string_view kTextBadContinuation = "protocol.text.bad_continuation";
inline constexpr std::string_view kTextOverlong = "protocol.text.overlong";
inline constexpr std::string_view kTextBadLead = "protocol.text.bad_lead";

// Longest text the 16-bit byte count can carry.
inline constexpr std::size_t kMaxTextBytes = 65535;

// Where a StreamWriter puts bytes. Write takes all of `bytes` or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(std::span<const uint8_t> bytes) = 0;
  // n more bytes at the end of the sink's own buffer, for the caller to
  // fill in place of a Write; none where the sink has no such buffer.
  virtual uint8_t* Extend(std::size_t /*n*/) { return nullptr; }
};

// Where a StreamReader takes bytes from. Read returns between 1 and
// out.size() bytes, or an error; the end of the input is kEndOfInput.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> Read(std::span<uint8_t> out) = 0;
  // The next n bytes, consumed, as a view of the source's own buffer that
  // stays valid until the next call on the source; empty, consuming
  // nothing, where the source has no such buffer or fewer than n bytes at
  // hand (Read then gives them, or the error, as usual). Never blocks.
  virtual std::span<const uint8_t> Borrow(std::size_t /*n*/) { return {}; }
};

// Appends to a caller's byte vector; never fails.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(Bytes& out) : out_(out) {}
  Status Write(std::span<const uint8_t> bytes) override;
  uint8_t* Extend(std::size_t n) override;

 private:
  Bytes& out_;
};

// Reads a caller's byte block from the front; kEndOfInput once it is used up.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> Read(std::span<uint8_t> out) override;
  std::span<const uint8_t> Borrow(std::size_t n) override;

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class StreamWriter {
 public:
  explicit StreamWriter(ByteSink& sink) : sink_(sink) {}

  void WriteUint8(uint8_t v);
  void WriteInt8(int8_t v);
  void WriteBool(bool v);  // always 0 or 1
  void WriteInt16(int16_t v);
  void WriteInt32(int32_t v);
  void WriteInt64(int64_t v);
  void WriteFloat32(float v);  // bit pattern, NaN payloads included
  void WriteFloat64(double v);
  void WriteRaw(std::span<const uint8_t> bytes);
  void WriteRaw(std::string_view bytes);
  // n bytes at the end of the sink's buffer to fill in place, or none
  // (the writer has failed, or the sink has no buffer): then WriteRaw.
  uint8_t* Extend(std::size_t n);
  // 16-bit byte count and modified UTF-8. A text whose encoding exceeds
  // 65535 bytes writes nothing and becomes the held error, unless an
  // earlier error is held already: the first error always stays.
  void WriteUTF(std::string_view text);

  // The held error (the first failure), or none.
  const std::optional<Error>& Err() const { return err_; }
  bool Failed() const { return err_.has_value(); }

  // Makes `e` the held error unless one is held (for writers of compound
  // values that detect a fault of their own).
  void Fail(Error e);

 private:
  void Put(const uint8_t* p, std::size_t n);

  ByteSink& sink_;
  std::optional<Error> err_;
};

class StreamReader {
 public:
  explicit StreamReader(ByteSource& source) : source_(source) {}

  Result<uint8_t> ReadUint8();
  Result<int8_t> ReadInt8();
  Result<bool> ReadBool();  // any non-zero byte is true
  Result<int16_t> ReadInt16();
  Result<uint16_t> ReadUint16();
  Result<int32_t> ReadInt32();
  Result<int64_t> ReadInt64();
  Result<float> ReadFloat32();
  Result<double> ReadFloat64();
  // Exactly n bytes into a new block; a negative n fails without reading.
  // Callers bound n themselves.
  Result<Bytes> ReadRaw(int64_t n);
  // Reads and drops exactly n bytes through a 4096-byte buffer.
  Status Skip(int64_t n);
  Result<std::string> ReadUTF();

  // Fills `out` completely (the read-exactly step every read uses).
  Status ReadExactly(std::span<uint8_t> out) { return ReadPart(out, 0, out.size()); }
  // Fills `out`, the piece of an item of `item_bytes` bytes that follows
  // its first `done` bytes, for readers that take an item in pieces: once
  // the item has begun, an input that ends is kUnexpectedEnd, counted over
  // the whole item, so a cut at a piece boundary never reads as a clean end.
  Status ReadPart(std::span<uint8_t> out, std::size_t done, std::size_t item_bytes);
  // The source's Borrow: exactly n bytes without a copy, or an empty view
  // and nothing consumed (then ReadExactly, which also names a short input).
  std::span<const uint8_t> Borrow(std::size_t n) { return source_.Borrow(n); }

 private:
  ByteSource& source_;
};

// Text (UTF-8; ill-formed bytes become U+FFFD) to modified UTF-8: U+0000
// as C0 80, supplementary characters as two three-byte surrogates. Fails
// when the result would exceed 65535 bytes.
Result<Bytes> EncodeModifiedUtf8(std::string_view text);

// Modified UTF-8 back to UTF-8 text; unpaired surrogates become U+FFFD.
Result<std::string> DecodeModifiedUtf8(std::span<const uint8_t> bytes);

// Integer fields held at native width travel as their low 32 bits.
inline int32_t WireInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Big-endian helpers for code that lays out whole blocks itself.
inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline uint16_t LoadBigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace tarvo
