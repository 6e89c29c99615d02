/*
 * Pins the byte format and error behaviour of StreamWriter and StreamReader against bytes written
 * out by hand. Writer tests run a lambda through Written, which collects the output and expects no
 * error; tests of failing writes build the writer themselves and look at Err(). Reader tests feed
 * a MemorySource, or a ChunkedSource where the size of single reads matters, and check the result
 * and often how far the source has moved. Successive reads share one source, so their order has to
 * follow the bytes.
 */
#include "protocol/stream_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using testing_support::Hex;
using testing_support::Written;

// Accepts `budget` bytes, then fails every write; counts the calls.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  Status Write(std::span<const uint8_t> bytes) override {
    ++calls;
    // A write larger than the remainder is refused whole and leaves budget_ unchanged; one of
    // exactly the remainder passes. With a budget of 2, a two-byte write leaves 0 and a four-byte
    // write after it fails.
    if (bytes.size() > budget_) return Fail("test.sink", "sink full");
    budget_ -= bytes.size();
    return {};
  }
  int calls = 0;

 private:
  std::size_t budget_;
};

// Hands out at most `chunk` bytes per read and records each request.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(Bytes bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  Result<std::size_t> Read(std::span<uint8_t> out) override {
    // Recorded before the end check, so a read that finds no input left is listed too.
    requests.push_back(out.size());
    if (pos_ >= bytes_.size()) return Fail(kEndOfInput, "end");
    std::size_t n = std::min({out.size(), chunk_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + long(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  std::vector<std::size_t> requests;
  std::size_t pos() const { return pos_; }

 private:
  Bytes bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

TEST(StreamWriter, PrimitivesAreBigEndianBitPatterns) {
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteInt32(1); }), Hex("00 00 00 01"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteFloat32(1.0f); }), Hex("3F 80 00 00"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteFloat64(-0.0); }), Hex("80 00 00 00 00 00 00 00"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteInt16(-2); }), Hex("FF FE"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteInt8(-1); }), Hex("FF"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteUint8(0xAB); }), Hex("AB"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteInt64(0x0102030405060708); }), Hex("01 02 03 04 05 06 07 08"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteInt64(-1); }), Hex("FF FF FF FF FF FF FF FF"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteBool(true); }), Hex("01"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteBool(false); }), Hex("00"));
  // A writer that replaced NaNs with one standard pattern would give 7F C0 00 00 here and lose the
  // payload.
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteFloat32(std::bit_cast<float>(0x7FC01234u)); }), Hex("7F C0 12 34"));
  EXPECT_EQ(Written([](StreamWriter& w) { w.WriteFloat32(-std::numeric_limits<float>::infinity()); }),
            Hex("FF 80 00 00"));
}

TEST(StreamReader, PrimitivesRoundTripBitForBit) {
  // One item per group, 21 bytes in total. The reads below use them up in this order, so the last
  // ReadUint8 finds nothing left.
  Bytes b = Hex("FF  7F FF  80 00 00 00  7F C0 12 34  FF F0 00 00 00 00 00 01  02  FE");
  MemorySource src(b);
  StreamReader r(src);
  EXPECT_EQ(*r.ReadUint8(), 0xFF);
  EXPECT_EQ(*r.ReadInt16(), 32767);
  EXPECT_EQ(*r.ReadInt32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(std::bit_cast<uint32_t>(*r.ReadFloat32()), 0x7FC01234u);  // NaN payload kept
  // Compared as bits because a NaN is unequal even to itself.
  EXPECT_EQ(std::bit_cast<uint64_t>(*r.ReadFloat64()), 0xFFF0000000000001u);
  EXPECT_TRUE(*r.ReadBool());  // 0x02 reads as true
  EXPECT_EQ(*r.ReadInt8(), -2);
  EXPECT_EQ(r.ReadUint8().error().code, kEndOfInput);
}

TEST(StreamWriter, KeepsTheFirstSinkErrorAndStopsCallingTheSink) {
  FailingSink sink(2);
  StreamWriter w(sink);
  w.WriteInt16(1);  // fits
  w.WriteInt32(2);  // fails
  ASSERT_TRUE(w.Err().has_value());
  EXPECT_EQ(w.Err()->code, "test.sink");
  // Taken after the failure, so the test need not assume how many sink calls the earlier writes
  // made.
  int calls = sink.calls;
  w.WriteInt64(3);
  w.WriteRaw(std::string_view("xyz"));
  w.WriteUTF("later");
  w.Fail(Error("other", "later failure"));
  EXPECT_EQ(sink.calls, calls);
  EXPECT_EQ(w.Err()->code, "test.sink");
}

// On a fresh writer 70,000 ASCII bytes would give kTextTooLong. Here the zero budget has already
// failed the one-byte write, and that error must stay.
TEST(StreamWriter, OverLongTextDoesNotReplaceAnEarlierError) {
  FailingSink sink(0);
  StreamWriter w(sink);
  w.WriteUint8(1);
  w.WriteUTF(std::string(70'000, 'a'));
  EXPECT_EQ(w.Err()->code, "test.sink");
}

// The leading u16 counts encoded bytes, not characters. U+1F600 goes out as a surrogate pair of
// three bytes each: 0x1F600 - 0x10000 = 0xF600 gives D83D and DE00, encoded as ED A0 BD and ED B8
// 80.
TEST(WriteUTF, HandWrittenVectors) {
  struct Case {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "00 00"},
      {"A", "00 01 41"},
      {std::string("\0", 1), "00 02 C0 80"},
      {"\u00E9", "00 02 C3 A9"},
      {"\u20AC", "00 03 E2 82 AC"},
      {"\U0001F600", "00 06 ED A0 BD ED B8 80"},
      {"\xFF", "00 03 EF BF BD"},  // ill-formed input becomes U+FFFD
      {"a\xC3", "00 04 61 EF BF BD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Written([&](StreamWriter& w) { w.WriteUTF(c.text); }), Hex(c.hex)) << c.hex;
}

TEST(WriteUTF, LengthLimitIsInEncodedBytes) {
  // 65535 ASCII bytes fit; one more does not.
  Bytes out;
  VectorSink sink(out);
  StreamWriter ok(sink);
  ok.WriteUTF(std::string(65535, 'x'));
  EXPECT_FALSE(ok.Err().has_value());
  EXPECT_EQ(out.size(), 65537u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);

  std::string euros;
  for (int i = 0; i < 21846; ++i) euros += "\u20AC";  // three bytes each
  // `encoded` can differ from text.size(): 32768 NULs take two bytes each and make 65536, one past
  // the limit. The euros come to 21846 * 3 = 65538; one fewer would be exactly 65535 and fit.
  struct Case {
    std::string text;
    std::size_t encoded;
  } cases[] = {{std::string(65536, 'x'), 65536}, {std::string(32768, '\0'), 65536}, {euros, 65538}};
  for (const auto& c : cases) {
    Bytes none;
    VectorSink s2(none);
    StreamWriter w(s2);
    w.WriteUTF(c.text);
    ASSERT_TRUE(w.Err().has_value());
    EXPECT_EQ(w.Err()->code, kTextTooLong);
    EXPECT_NE(w.Err()->message.find(std::to_string(c.encoded)), std::string::npos) << w.Err()->message;
    // The length must be checked before anything goes out, or the sink would hold a count without
    // its text.
    EXPECT_TRUE(none.empty());
  }
}

// Reading accepts forms the writer does not produce: NUL in three bytes, and a lone surrogate,
// which becomes U+FFFD. C1 81, a two-byte form of 'A' (0x41), is still refused, and so is the
// four-byte lead F0, since such characters travel as surrogate pairs.
TEST(ReadUTF, HandWrittenVectors) {
  struct Case {
    const char* hex;
    std::string want;       // when ok
    std::string_view code;  // when failing
  } cases[] = {
      {"00 00", "", {}},
      {"00 02 C0 80", std::string("\0", 1), {}},
      {"00 03 E0 80 80", std::string("\0", 1), {}},  // three-byte forms of any value
      {"00 06 ED A0 BD ED B8 80", "\U0001F600", {}},
      {"00 03 ED A0 BD", "\uFFFD", {}},  // unpaired high surrogate
      {"00 03 ED B8 80", "\uFFFD", {}},  // unpaired low surrogate
      {"00 04 41 C3 A9 42", "A\u00E9B", {}},
      {"00 01 00", {}, kTextZeroByte},
      {"00 02 C1 81", {}, kTextOverlong},
      {"00 01 C3", {}, kTextTruncated},
      {"00 02 E2 82", {}, kTextTruncated},
      {"00 02 C3 41", {}, kTextBadContinuation},
      {"00 03 E2 41 AC", {}, kTextBadContinuation},
      {"00 01 80", {}, kTextBadLead},
      {"00 04 F0 9F 98 80", {}, kTextBadLead},
  };
  for (const auto& c : cases) {
    Bytes b = Hex(c.hex);
    // For "00 01 C3" the decoder must stop at the count and report truncation, not go on to 0x5A
    // and report a bad continuation.
    b.push_back(0x5A);  // a byte after the text
    MemorySource src(b);
    StreamReader r(src);
    auto got = r.ReadUTF();
    if (c.code.empty()) {
      ASSERT_TRUE(got.has_value()) << c.hex << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.hex;
    } else {
      ASSERT_FALSE(got.has_value()) << c.hex;
      EXPECT_EQ(got.error().code, c.code) << c.hex;
    }
    // Either way the reader stands right after the text.
    EXPECT_EQ(src.Remaining(), 1u) << c.hex;
  }
}

TEST(ReadUTF, BadLeadByteIsNamed) {
  Bytes b = Hex("00 01 80");
  MemorySource src(b);
  StreamReader r(src);
  auto got = r.ReadUTF();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("0x80"), std::string::npos) << got.error().message;
}

TEST(ModifiedUtf8, RoundTripsEveryKindOfCodePoint) {
  // The characters sit at the edges of the encoded lengths: U+07FF is the last of two bytes,
  // U+0800 the first of three, U+10000 the first surrogate pair. The explicit length 3 keeps the
  // NUL in the string.
  std::string text = std::string("a\0b", 3) + "\u00FF\u07FF\u0800\uFFFD\uFFFF\U00010000\U0010FFFF";
  Bytes enc = *EncodeModifiedUtf8(text);
  for (uint8_t b : enc) EXPECT_NE(b, 0);
  EXPECT_EQ(*DecodeModifiedUtf8(enc), text);
}

// The line is drawn at the first byte. An end before it gives kEndOfInput, so a caller can stop
// cleanly between items; one byte of four is already kUnexpectedEnd.
TEST(StreamReader, EndOfInputIsToldApartFromATruncatedItem) {
  Bytes one = Hex("00");
  MemorySource a(one);
  StreamReader ra(a);
  EXPECT_EQ(ra.ReadInt32().error().code, kUnexpectedEnd);

  Bytes none;
  MemorySource b(none);
  StreamReader rb(b);
  EXPECT_EQ(rb.ReadInt32().error().code, kEndOfInput);

  // A text whose bytes stop short is truncated too.
  Bytes cut = Hex("00 05 41 42");
  MemorySource c(cut);
  StreamReader rc(c);
  EXPECT_EQ(rc.ReadUTF().error().code, kUnexpectedEnd);
}

TEST(StreamReader, ReadsExactlyAcrossShortSourceReads) {
  // One read yields at most three of the eight bytes, so the reader has to loop until the item is
  // full.
  ChunkedSource src(Hex("01 02 03 04 05 06 07 08"), 3);
  StreamReader r(src);
  EXPECT_EQ(*r.ReadInt64(), 0x0102030405060708);
}

TEST(StreamReader, SkipUsesABoundedBuffer) {
  // The chunk exceeds any request made here, so the recorded sizes come from the reader alone:
  // 4096 + 4096 + 1808 = 10000.
  ChunkedSource src(Bytes(10000, 0x11), 1 << 20);
  StreamReader r(src);
  ASSERT_TRUE(r.Skip(10000));
  EXPECT_EQ(src.requests, (std::vector<std::size_t>{4096, 4096, 1808}));
  EXPECT_EQ(src.pos(), 10000u);
}

// Readers that take one item in pieces (a buffer at a time, or a count
// then its bytes): an input that ends before the item is a clean end, one
// that ends anywhere inside it, a piece boundary included, is a cut item
// counted over the whole item.
TEST(StreamReader, ItemsReadInPiecesAreCutAtEveryBoundary) {
  using Read = std::function<Status(StreamReader&)>;
  const Read skip = [](StreamReader& r) { return r.Skip(10000); };
  const Read text = [](StreamReader& r) -> Status {
    if (auto t = r.ReadUTF(); !t) return Fail(std::move(t.error()));
    return {};
  };
  // The first step is 65536 bytes and leaves 4464 for the second; the cases cut on that boundary
  // and one byte past it.
  const Read grow = [](StreamReader& r) -> Status {
    if (auto b = ReadBytesGrowing(r, 70000); !b) return Fail(std::move(b.error()));
    return {};
  };
  // Two count bytes and five of text. Until the count is complete the reader cannot know the
  // total, so a cut at 1 reports "of 2 bytes" and a cut at 2 or later "of 7 bytes".
  Bytes text_bytes = Hex("00 05 41 42 43 44 45");
  struct Case {
    const char* name;
    Read read;
    Bytes whole;
    std::size_t cut;
    std::string want;  // "code: text"
  } cases[] = {
      {"skip, nothing", skip, Bytes(10000, 1), 0, "protocol.eof: end of input"},
      {"skip, one byte", skip, Bytes(10000, 1), 1, "protocol.unexpected_eof: input ended after 1 of 10000 bytes"},
      {"skip, first boundary", skip, Bytes(10000, 1), 4096,
       "protocol.unexpected_eof: input ended after 4096 of 10000 bytes"},
      {"skip, second boundary", skip, Bytes(10000, 1), 8192,
       "protocol.unexpected_eof: input ended after 8192 of 10000 bytes"},
      {"skip, last piece", skip, Bytes(10000, 1), 9999,
       "protocol.unexpected_eof: input ended after 9999 of 10000 bytes"},
      {"text, nothing", text, text_bytes, 0, "protocol.eof: end of input"},
      {"text, half its count", text, text_bytes, 1, "protocol.unexpected_eof: input ended after 1 of 2 bytes"},
      {"text, its count alone", text, text_bytes, 2, "protocol.unexpected_eof: input ended after 2 of 7 bytes"},
      {"text, one byte short", text, text_bytes, 6, "protocol.unexpected_eof: input ended after 6 of 7 bytes"},
      {"growing, nothing", grow, Bytes(70000, 1), 0, "protocol.eof: end of input"},
      {"growing, at its step", grow, Bytes(70000, 1), 65536,
       "protocol.unexpected_eof: input ended after 65536 of 70000 bytes"},
      {"growing, in its second step", grow, Bytes(70000, 1), 65537,
       "protocol.unexpected_eof: input ended after 65537 of 70000 bytes"},
  };
  for (const auto& c : cases) {
    Bytes part(c.whole.begin(), c.whole.begin() + long(c.cut));
    MemorySource src(part);
    StreamReader r(src);
    auto st = c.read(r);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code + ": " + st.error().message, c.want) << c.name;
    // The same read over the uncut bytes must succeed, which shows that the cut alone caused the
    // failure above.
    MemorySource whole(c.whole);
    StreamReader rw(whole);
    EXPECT_TRUE(c.read(rw)) << c.name << " whole";
  }
}

TEST(StreamReader, NegativeLengthsFailWithoutReading) {
  Bytes b = Hex("01 02");
  MemorySource src(b);
  StreamReader r(src);
  auto raw = r.ReadRaw(-1);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().code, kNegativeLength);
  EXPECT_NE(raw.error().message.find("-1"), std::string::npos);
  auto skip = r.Skip(-1);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().code, kNegativeLength);
  EXPECT_EQ(src.Remaining(), 2u);
}

TEST(StreamReader, ReadRawOfZeroReadsNothing) {
  ChunkedSource src(Hex("01"), 1);
  StreamReader r(src);
  auto raw = r.ReadRaw(0);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->empty());
  // Not even an empty request may go out: at the end of input ChunkedSource answers any read with
  // an error, so an empty item there would fail.
  EXPECT_TRUE(src.requests.empty());
  EXPECT_EQ(*r.ReadRaw(1), Hex("01"));
}

TEST(StreamReader, ShortRawBlockFails) {
  Bytes b = Hex("01 02");
  MemorySource src(b);
  StreamReader r(src);
  EXPECT_EQ(r.ReadRaw(3).error().code, kUnexpectedEnd);
}

}  // namespace
}  // namespace tarvo
