// Primitive encodings of the game-server protocol.
#include "protocol/stream_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.h"

namespace tarvo {

Status VectorSink::Write(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return {};
}

// The returned pointer marks the first of n zero-filled bytes. A later Write or Extend may
// reallocate the vector, so the caller must fill the bytes before it touches the sink again.
uint8_t* VectorSink::Extend(std::size_t n) {
  const std::size_t at = out_.size();
  out_.resize(at + n);
  return out_.data() + at;
}

// Hands out what is left when that is less than asked: with 3 bytes left and room for 8 it returns
// 3, and the next call reports kEndOfInput. ReadPart loops over such short reads.
Result<std::size_t> MemorySource::Read(std::span<uint8_t> out) {
  if (pos_ >= bytes_.size()) return Fail(kEndOfInput, "end of input");
  std::size_t n = std::min(out.size(), bytes_.size() - pos_);
  std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::span<const uint8_t> MemorySource::Borrow(std::size_t n) {
  // All or nothing: a request too large leaves pos_ alone, so the caller can fall back on Read.
  // Comparing with Remaining() avoids the sum pos_ + n, which could wrap for a huge n.
  if (n > Remaining()) return {};
  auto view = bytes_.subspan(pos_, n);
  pos_ += n;
  return view;
}

// ---- writer ---------------------------------------------------------------

void StreamWriter::Fail(Error e) {
  if (!err_) err_ = std::move(e);
}

// The fixed-size writes and WriteRaw all end here, so this one check turns them into no-ops once
// an error is held.
void StreamWriter::Put(const uint8_t* p, std::size_t n) {
  if (err_) return;
  if (auto st = sink_.Write({p, n}); !st) err_ = std::move(st.error());
}

uint8_t* StreamWriter::Extend(std::size_t n) { return err_ ? nullptr : sink_.Extend(n); }

void StreamWriter::WriteUint8(uint8_t v) { Put(&v, 1); }
void StreamWriter::WriteInt8(int8_t v) { WriteUint8(uint8_t(v)); }
void StreamWriter::WriteBool(bool v) { WriteUint8(v ? 1 : 0); }

void StreamWriter::WriteInt16(int16_t v) {
  uint8_t b[2];
  StoreBigEndian16(b, uint16_t(v));
  Put(b, 2);
}

void StreamWriter::WriteInt32(int32_t v) {
  uint8_t b[4];
  StoreBigEndian32(b, uint32_t(v));
  Put(b, 4);
}

void StreamWriter::WriteInt64(int64_t v) {
  uint8_t b[8];
  auto u = uint64_t(v);
  // High half first, so the two 32-bit stores together give one big-endian 64-bit value.
  StoreBigEndian32(b, uint32_t(u >> 32));
  StoreBigEndian32(b + 4, uint32_t(u));
  Put(b, 8);
}

// The bits travel as an integer, not a converted value: 1.0f is 0x3F800000 and goes out as 3F 80
// 00 00.
void StreamWriter::WriteFloat32(float v) { WriteInt32(std::bit_cast<int32_t>(v)); }
void StreamWriter::WriteFloat64(double v) { WriteInt64(std::bit_cast<int64_t>(v)); }

void StreamWriter::WriteRaw(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) Put(bytes.data(), bytes.size());
}

void StreamWriter::WriteRaw(std::string_view bytes) {
  WriteRaw({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

namespace {

// Plain ASCII without NUL is its own modified UTF-8.
bool IsPlainAscii(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would slip past the comparison
    // below without this cast.
    auto b = static_cast<unsigned char>(c);
    if (b == 0 || b >= 0x80) return false;
  }
  return true;
}

Error TooLong(std::size_t n) {
  return Error(kTextTooLong, fmt::format("text needs {} bytes of modified UTF-8, at most {} fit", n, kMaxTextBytes));
}

}  // namespace

void StreamWriter::WriteUTF(std::string_view text) {
  // The branches below assign err_ directly instead of going through Fail, so this check is what
  // keeps an earlier error from being overwritten.
  if (err_) return;
  if (IsPlainAscii(text)) {
    if (text.size() > kMaxTextBytes) {
      err_ = TooLong(text.size());
      return;
    }
    // Sizes above 32767 turn negative as int16_t but keep their bits: 40000 is written as 9C 40,
    // and ReadUTF takes it back unsigned as 40000.
    WriteInt16(int16_t(uint16_t(text.size())));
    WriteRaw(text);
    return;
  }
  auto enc = EncodeModifiedUtf8(text);
  if (!enc) {
    err_ = std::move(enc.error());
    return;
  }
  // The count is that of the encoded bytes, which can differ from text.size(): a character of four
  // UTF-8 bytes becomes six here, and U+0000 grows from one to two.
  WriteInt16(int16_t(uint16_t(enc->size())));
  WriteRaw(*enc);
}

Result<Bytes> EncodeModifiedUtf8(std::string_view text) {
  Bytes out;
  out.reserve(text.size() + 2);
  // Encodes one UTF-16 code unit in one to three bytes. Zero gets the two-byte form, so no encoded
  // text contains a zero byte; 0xE9 becomes C3 A9.
  auto unit = [&out](uint32_t u) {
    if (u == 0) {
      out.push_back(0xC0);
      out.push_back(0x80);
    } else if (u < 0x80) {
      out.push_back(uint8_t(u));
    } else if (u < 0x800) {
      out.push_back(uint8_t(0xC0 | (u >> 6)));
      out.push_back(uint8_t(0x80 | (u & 0x3F)));
    } else {
      out.push_back(uint8_t(0xE0 | (u >> 12)));
      out.push_back(uint8_t(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (u & 0x3F)));
    }
  };
  for (Utf8Iterator it(text); !it.Done();) {
    uint32_t r = it.Next().rune;  // U+FFFD for an ill-formed byte
    if (r > 0xFFFF) {
      // Splits a supplementary character into a surrogate pair. U+1F600 leaves 0xF600, whose upper
      // bits give D83D and lower ten bits DE00, written as ED A0 BD ED B8 80.
      r -= 0x10000;
      unit(0xD800 + (r >> 10));
      unit(0xDC00 + (r & 0x3FF));
    } else {
      unit(r);
    }
  }
  if (out.size() > kMaxTextBytes) return Fail(TooLong(out.size()));
  return out;
}

// ---- reader ---------------------------------------------------------------

Status StreamReader::ReadPart(std::span<uint8_t> out, std::size_t done, std::size_t item_bytes) {
  std::size_t got = 0;
  // A source may return fewer bytes than asked, so this repeats until `out` is full. It relies on
  // each successful Read giving at least one byte; an empty `out` succeeds without touching the
  // source.
  while (got < out.size()) {
    auto n = source_.Read(out.subspan(got));
    if (!n) {
      // A clean end is passed on only if nothing of the item has arrived. With 2 bytes left,
      // ReadInt32 gets 2, then the end, and reports 2 of 4 bytes; other source errors pass
      // unchanged.
      if (n.error().code == kEndOfInput && done + got > 0)
        return Fail(kUnexpectedEnd, fmt::format("input ended after {} of {} bytes", done + got, item_bytes));
      return Fail(std::move(n.error()));
    }
    got += *n;
  }
  return {};
}

Result<uint8_t> StreamReader::ReadUint8() {
  uint8_t b;
  if (auto st = ReadExactly({&b, 1}); !st) return Fail(std::move(st.error()));
  return b;
}

Result<int8_t> StreamReader::ReadInt8() {
  auto b = ReadUint8();
  if (!b) return Fail(std::move(b.error()));
  return int8_t(*b);
}

Result<bool> StreamReader::ReadBool() {
  auto b = ReadUint8();
  if (!b) return Fail(std::move(b.error()));
  return *b != 0;
}

Result<uint16_t> StreamReader::ReadUint16() {
  uint8_t b[2];
  if (auto st = ReadExactly(b); !st) return Fail(std::move(st.error()));
  return LoadBigEndian16(b);
}

Result<int16_t> StreamReader::ReadInt16() {
  auto v = ReadUint16();
  if (!v) return Fail(std::move(v.error()));
  return int16_t(*v);
}

Result<int32_t> StreamReader::ReadInt32() {
  uint8_t b[4];
  if (auto st = ReadExactly(b); !st) return Fail(std::move(st.error()));
  return int32_t(LoadBigEndian32(b));
}

Result<int64_t> StreamReader::ReadInt64() {
  uint8_t b[8];
  if (auto st = ReadExactly(b); !st) return Fail(std::move(st.error()));
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  return int64_t(uint64_t(LoadBigEndian32(b)) << 32 | LoadBigEndian32(b + 4));
}

Result<float> StreamReader::ReadFloat32() {
  auto v = ReadInt32();
  if (!v) return Fail(std::move(v.error()));
  return std::bit_cast<float>(*v);
}

Result<double> StreamReader::ReadFloat64() {
  auto v = ReadInt64();
  if (!v) return Fail(std::move(v.error()));
  return std::bit_cast<double>(*v);
}

Result<Bytes> StreamReader::ReadRaw(int64_t n) {
  if (n < 0) return Fail(kNegativeLength, fmt::format("negative length {}", n));
  Bytes out(static_cast<std::size_t>(n));
  if (auto st = ReadExactly(out); !st) return Fail(std::move(st.error()));
  return out;
}

Status StreamReader::Skip(int64_t n) {
  if (n < 0) return Fail(kNegativeLength, fmt::format("negative length {}", n));
  std::array<uint8_t, 4096> buf;
  const auto total = static_cast<std::size_t>(n);
  for (std::size_t done = 0; done < total;) {
    const std::size_t chunk = std::min(total - done, buf.size());
    // Passing `done` and `total` keeps the pieces one item: if 5000 bytes are to be skipped and
    // the input ends after 4096, the second piece reports kUnexpectedEnd, not a clean end.
    if (auto st = ReadPart({buf.data(), chunk}, done, total); !st) return st;
    done += chunk;
  }
  return {};
}

Result<std::string> StreamReader::ReadUTF() {
  auto n = ReadUint16();
  if (!n) return Fail(std::move(n.error()));
  // Short texts, the common case, need no allocation of their own.
  std::array<uint8_t, 512> small;
  Bytes large;
  std::span<uint8_t> bytes;
  // Either buffer outlives the decoding below, which builds a string of its own, so nothing
  // returned points into them.
  if (*n <= small.size()) {
    bytes = std::span<uint8_t>(small.data(), *n);
  } else {
    large.resize(*n);
    bytes = large;
  }
  // The count began the text: an input that ends before its bytes cut it.
  if (auto st = ReadPart(bytes, 2, 2 + bytes.size()); !st) return Fail(std::move(st.error()));
  return DecodeModifiedUtf8(bytes);
}

Result<std::string> DecodeModifiedUtf8(std::span<const uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  // n bytes always suffice: no sequence grows when decoded, a surrogate pair shrinks from six
  // bytes to four, and U+FFFD takes three, as the lone surrogate it replaces did.
  out.reserve(n);
  // A high surrogate waiting for its low half.
  uint32_t pending = 0;
  // Takes UTF-16 code units in order and joins surrogate pairs. A high half is held in `pending`
  // until the next unit shows whether it has a partner.
  auto emit = [&](uint32_t u) {
    if (pending != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // The reverse of the split in EncodeModifiedUtf8: D83D and DE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        AppendRune(out, char32_t(0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00)));
        pending = 0;
        return;
      }
      // The waiting high half got no partner and is replaced, but the current unit is still
      // handled below: D83D followed by 'A' yields U+FFFD and then 'A'.
      AppendRune(out, kReplacementChar);
      pending = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendRune(out, kReplacementChar);
    } else if (u < 0x80) {
      out.push_back(char(u));
    } else {
      AppendRune(out, char32_t(u));
    }
  };
  std::size_t i = 0;
  while (i < n) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      if (b == 0) return Fail(kTextZeroByte, fmt::format("zero byte at offset {} of a text", i));
      emit(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (i + 1 >= n) return Fail(kTextTruncated, "two-byte sequence cut off at the end of a text");
      uint8_t c = bytes[i + 1];
      if ((c & 0xC0) != 0x80)
        return Fail(kTextBadContinuation,
                    fmt::format("bad continuation byte 0x{:02X} at offset {} of a text", c, i + 1));
      uint32_t u = uint32_t(b & 0x1F) << 6 | (c & 0x3F);
      // Values below 0x80 have a one-byte form, so C1 81 (0x41) is refused. C0 80 is the one
      // exception, being the encoding of U+0000.
      if (u < 0x80 && !(b == 0xC0 && c == 0x80))
        return Fail(kTextOverlong, fmt::format("over-long two-byte form at offset {} of a text", i));
      emit(u);
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (i + 2 >= n) return Fail(kTextTruncated, "three-byte sequence cut off at the end of a text");
      uint8_t c1 = bytes[i + 1], c2 = bytes[i + 2];
      if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80)
        return Fail(kTextBadContinuation,
                    fmt::format("bad continuation byte in the sequence at offset {} of a text", i));
      emit(uint32_t(b & 0x0F) << 12 | uint32_t(c1 & 0x3F) << 6 | (c2 & 0x3F));
      i += 3;
    } else {
      // Stray continuation bytes (80..BF) and F0..FF end up here, so the four-byte sequences of
      // standard UTF-8 are refused.
      return Fail(kTextBadLead, fmt::format("invalid lead byte 0x{:02X} at offset {} of a text", b, i));
    }
  }
  // A text that ends on a high surrogate still has it waiting; without this step it would vanish
  // from the result.
  if (pending != 0) AppendRune(out, kReplacementChar);
  return out;
}

}  // namespace tarvo
