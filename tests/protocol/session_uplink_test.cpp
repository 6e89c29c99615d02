/*
 * Tests the uplink session bodies, above all the IQ block, which has a plain form of 32-bit floats
 * and a compact form of 16-bit codes under one scale. The compact writer is compared with a slow
 * reference on both of its output paths, and the reader is run over a source that lends its buffer
 * and one that does not, with identical results demanded. Later tests cover mode announcements,
 * live edits and the two record messages. The case tables name the expected error code, and an
 * empty code there means success.
 */
#include "protocol/session_uplink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "protocol/sample_records.h"
#include "protocol/wire_bytes.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::Hex;
using testing_support::Wire;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns the compact body for the samples. With `err` the caller receives the writer's error, or
// none, and judges it; without it, an error fails the test. The writer holds on to its error, so
// it is asked for after the call.
Bytes Compact(std::vector<float> samples, float scale, std::optional<Error>* err = nullptr) {
  Bytes out;
  VectorSink sink(out);
  StreamWriter w(sink);
  IqBlockMsg{std::move(samples)}.WriteCompactIQ(w, scale);
  if (err)
    *err = w.Err();
  else
    EXPECT_FALSE(w.Err().has_value());
  return out;
}

// The body is a big-endian 32-bit count followed by the bits of the floats, also big-endian.
TEST(IqBlock, PlainHandWritten) {
  EXPECT_EQ(Encode(IqBlockMsg{{1.0f, -0.5f}}), Hex("00000002 3F800000 BF000000"));
  EXPECT_EQ(Encode(IqBlockMsg{}), Hex("00000000"));
  auto back = Decode<IqBlockMsg>(Hex("00000003 3F800000 BF000000 7FC00001"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->samples.size(), 3u);
  EXPECT_EQ(back->samples[1], -0.5f);
  EXPECT_EQ(std::bit_cast<uint32_t>(back->samples[2]), 0x7FC00001u);  // NaN carried bit for bit
}

// A negative count marks the compact form: FFFFFFFE is -2, for two samples. The scale follows as a
// float, then one signed 16-bit code per sample, where 7FFF stands for the scale itself.
TEST(IqBlock, CompactHandWritten) {
  // -0.25 x 32767 / 0.5 = -16383.5, which rounds away from zero.
  EXPECT_EQ(Compact({0.5f, -0.25f}, 0.5f), Hex("FFFFFFFE 3F000000 7FFF C000"));
  // Scale 0 leaves no step to divide by, so both codes come out as 0.
  EXPECT_EQ(Compact({0.3f, -0.7f}, 0.0f), Hex("FFFFFFFE 00000000 0000 0000"));
  EXPECT_EQ(Compact({kNaN, 1.0f}, 1.0f), Hex("FFFFFFFE 3F800000 0000 7FFF"));
  // An infinity becomes 0 like a NaN; it is not held at 8000, the lowest code.
  EXPECT_EQ(Compact({-kInf, 0.0f}, 1.0f), Hex("FFFFFFFE 3F800000 0000 0000"));
}

// The compact body's samples as the writer has always made them: a double
// division, std::round, then the hold to 16 bits.
Bytes CompactOracle(std::span<const float> samples, float scale) {
  // Two bytes for each sample and no header, so a comparison has to skip the header that the
  // writer puts in front.
  Bytes out(2 * samples.size());
  const double step = double(scale) / 32767.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int32_t q = 0;
    // Both tests come before the arithmetic: a zero scale would mean dividing by zero, and turning
    // a NaN into an integer is undefined.
    if (scale != 0 && std::isfinite(samples[i])) {
      // The clamp works on the double, since converting one outside the range of int32_t is
      // undefined. Sample 2 at scale 1 rounds to 65534 and is held to 32767.
      q = int32_t(std::clamp(std::round(double(samples[i]) / step), -32768.0, 32767.0));
    }
    // Going through int16_t to uint16_t keeps the two's complement bits of a negative code: -16384
    // is stored as C000.
    StoreBigEndian16(&out[2 * i], uint16_t(int16_t(q)));
  }
  return out;
}

// A sink with no buffer of its own, so the writer stages its bytes.
struct PlainSink final : ByteSink {
  Bytes out;
  Status Write(std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }
};

// Both of the writer's paths (in place and staged) against the oracle;
// the first failing position, or -1.
int64_t FirstCompactMismatch(std::span<const float> samples, float scale) {
  const Bytes want = CompactOracle(samples, scale);
  Bytes direct;
  VectorSink sink(direct);
  StreamWriter w(sink);
  // Calls the body writer directly and not through IqBlockMsg, so a span into a larger array can
  // be tested without copying it into a message.
  WriteCompactIqBody(w, samples, scale);
  PlainSink staged;
  StreamWriter ws(staged);
  WriteCompactIqBody(ws, samples, scale);
  for (const Bytes* got : {&direct, &staged.out}) {
    // The 8 bytes are the count and the scale. A wrong length, as after a refused block, is
    // reported as position 0, and returning here keeps the comparison below within bounds.
    if (got->size() != want.size() + 8) return 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (std::memcmp(got->data() + 8 + 2 * i, want.data() + 2 * i, 2) != 0) return int64_t(i);
    }
  }
  return -1;
}

TEST(IqBlock, CompactWriterRoundsAsStdRound) {
  std::vector<float> edges;
  for (float scale : {1.0f, 0.9f, 32767.0f}) {
    const double step = double(scale) / 32767.0;
    // Just below, at and above every half step near zero and the limits.
    for (double k : {0.0, 1.0, 2.0, 100.0, 32766.0, 32767.0, 32768.0, 40000.0}) {
      for (double h : {-0.5, 0.5}) {
        // The point where rounding turns from one code to the next. At scale 1 with k = 2 and h =
        // 0.5 it is the float nearest to 2.5 / 32767, between codes 2 and 3. Neighbouring floats
        // and the negated values go in too, because std::round sends halves away from zero for
        // either sign.
        const auto at = float((k + h) * step);
        for (float v : {at, std::nextafter(at, 0.0f), std::nextafter(at, 1e30f)}) {
          edges.push_back(v);
          edges.push_back(-v);
        }
      }
    }
  }
  for (float v : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                  std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                  -std::numeric_limits<float>::max(), kNaN, -kNaN, kInf, -kInf, 0.49999997f, 0.5f}) {
    edges.push_back(v);
  }
  // A fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 gen(26);
  std::uniform_int_distribution<uint32_t> pattern;
  // Drawing bit patterns instead of values spreads the samples over the whole range of exponents
  // and brings in NaNs.
  for (int k = 0; k < 20000; ++k) edges.push_back(std::bit_cast<float>(pattern(gen)));
  // The compact form takes an even number of samples. The list comes to 288 + 13 + 20000 = 20301
  // entries, so one zero is added here.
  if (edges.size() % 2 != 0) edges.push_back(0.0f);
  for (float scale : {1.0f, 0.9f, 1e-30f, std::numeric_limits<float>::denorm_min(), 0.0f, 3e38f}) {
    // A block may hold 65536 samples at most. The total and the piece length are both even, so a
    // shorter last piece is even as well.
    for (std::size_t at = 0; at < edges.size(); at += 65536) {
      const std::span<const float> block(edges.data() + at, std::min<std::size_t>(65536, edges.size() - at));
      EXPECT_EQ(FirstCompactMismatch(block, scale), -1) << "scale " << scale;
    }
  }
}

// Every float pattern at three scales: minutes of work, so run by hand
// (--gtest_also_run_disabled_tests).
TEST(IqBlock, DISABLED_CompactWriterMatchesStdRoundForEveryFloat) {
  std::vector<float> block(65536);
  for (float scale : {1.0f, 0.9f, 1e-30f}) {
    // The counter has 64 bits because 2^32, the end of the range, does not fit in 32; a 32-bit
    // counter would wrap to 0 and the loop would not finish.
    for (uint64_t base = 0; base < (uint64_t{1} << 32); base += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::bit_cast<float>(uint32_t(base + i));
      const int64_t bad = FirstCompactMismatch(block, scale);
      // Adding the position to the base gives the bit pattern of the failing float, ready to be
      // tried on its own.
      ASSERT_EQ(bad, -1) << "pattern " << std::hex << base + uint64_t(bad) << " scale " << scale;
    }
  }
}

TEST(IqBlock, CompactWriterRefusesBlocksItCannotCarry) {
  // In order: no samples, an odd count, an even count two above the limit, a negative scale and a
  // NaN scale.
  struct Case {
    std::vector<float> samples;
    float scale;
  } cases[] = {{{}, 1.0f}, {{1.0f}, 1.0f}, {std::vector<float>(65'538, 0.0f), 1.0f}, {{0, 0}, -1.0f}, {{0, 0}, kNaN}};
  for (auto& c : cases) {
    std::optional<Error> err;
    Bytes out = Compact(c.samples, c.scale, &err);
    EXPECT_TRUE(err.has_value()) << c.samples.size();
    // The refusal has to come before the header is written, or the stream would hold a count with
    // no samples behind it.
    EXPECT_TRUE(out.empty());
  }
}

TEST(IqBlock, CompactValuesAboveTheScaleAreHeldInRange) {
  // 2.0 would be code 65534 and is held to 7FFF; -2.0 is held to 8000, one code further out than
  // the negated scale.
  EXPECT_EQ(Compact({2.0f, -2.0f}, 1.0f), Hex("FFFFFFFE 3F800000 7FFF 8000"));
}

TEST(IqBlock, CompactDecodeUsesTheDoubleStep) {
  // 8001 is -32767, so the two codes decode to exactly plus and minus the scale.
  auto half = Decode<IqBlockMsg>(Hex("FFFFFFFE 3F000000 7FFF 8001"));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->samples[0], 0.5f);
  EXPECT_EQ(half->samples[1], -0.5f);
  // 4000 is 16384, and 16384 / 32767 lies a little above one half; a divisor of 32768 would give
  // 0.5 here.
  auto one = Decode<IqBlockMsg>(Hex("FFFFFFFE 3F800000 4000 8000"));
  ASSERT_TRUE(one);
  EXPECT_EQ(std::bit_cast<uint32_t>(one->samples[0]), 0x3F000100u);  // 0.50001526, not 0.5
  EXPECT_LT(one->samples[1], -1.0f);                                 // -32768 is legal and slightly beyond the scale
}

TEST(IqBlock, Counts) {
  // Adds zero-filled samples to go with the count, four bytes each; a negative count gets none.
  auto plain = [](int32_t n) { return Wire().i32(n).raw(Bytes(std::size_t(std::max(n, 0)) * 4, 0)).bytes(); };
  // The bounds keep -k from overflowing or asking for a huge buffer when k is extreme; outside
  // them no samples are added.
  auto compact = [](int32_t k, float scale = 1.0f) {
    return Wire().i32(k).f32(scale).raw(Bytes(k < 0 && k > -70'000 ? std::size_t(-k) * 2 : 0, 0)).bytes();
  };
  // Bodies with a bad count or scale stop right after it. The expected code therefore shows that
  // the check runs before the reader asks for more, as otherwise the input would simply have
  // ended. INT_MIN is included because its negation does not fit in 32 bits.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"plain 0", plain(0), {}},
      {"plain 65536", plain(65'536), {}},
      {"plain 65537", Wire().i32(65'537).bytes(), kSampleCountInvalid},
      {"compact 65536", compact(-65'536), {}},
      {"compact 65537", Wire().i32(-65'537).bytes(), kCompactCountInvalid},
      {"compact odd", Wire().i32(-3).bytes(), kCompactCountInvalid},
      {"compact INT_MIN", Wire().i32(std::numeric_limits<int32_t>::min()).bytes(), kCompactCountInvalid},
      {"scale 0", compact(-2, 0.0f), {}},
      {"scale -0", compact(-2, -0.0f), {}},
      {"scale -1", Wire().i32(-2).f32(-1).bytes(), kCompactScaleInvalid},
      {"scale NaN", Wire().i32(-2).f32(kNaN).bytes(), kCompactScaleInvalid},
      {"scale inf", Wire().i32(-2).f32(kInf).bytes(), kCompactScaleInvalid},
      {"cut short", Wire().i32(2).f32(1).bytes(), kUnexpectedEnd},
  };
  for (const auto& c : cases) {
    auto got = Decode<IqBlockMsg>(c.bytes);
    // ErrCode yields "(ok)" for a success, so the empty code of the table is translated to that.
    EXPECT_EQ(testing_support::ErrCode(got), c.code.empty() ? "(ok)" : std::string(c.code)) << c.name;
  }
  // With scale 0 even the two extreme codes decode to 0.
  auto zero = Decode<IqBlockMsg>(Wire().i32(-2).f32(0).hex("7FFF 8000").bytes());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->samples, (std::vector<float>{0, 0}));
  // The text quotes the count as received, with its sign.
  auto named = Decode<IqBlockMsg>(Wire().i32(-3).bytes());
  EXPECT_NE(named.error().message.find("-3"), std::string::npos);
}

TEST(IqBlock, CompactRoundTripStaysWithinOneStep) {
  std::vector<float> s;
  // The amplitude of 0.8 equals the scale passed below, so no sample needs clamping and the error
  // is a matter of rounding alone.
  for (int i = 0; i < 1024; ++i) s.push_back(std::sin(float(i) * 0.01f) * 0.8f);
  auto back = Decode<IqBlockMsg>(Compact(s, 0.8f));
  ASSERT_TRUE(back);
  // Rounding costs about half a step at most; the full step leaves room for the float arithmetic.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(back->samples[i], s[i], 0.8 / 32767) << i;
}

// Hands its bytes out through Read alone, at most 7 at a time: a source
// with no buffer to lend, so the decoders copy, as they always have.
class CopyingSource final : public ByteSource {
 public:
  explicit CopyingSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
  Result<std::size_t> Read(std::span<uint8_t> out) override {
    // Seven is no multiple of the 4-byte floats or the 2-byte codes, so items get split across
    // reads and must be pieced together.
    return inner_.Read(out.first(std::min<std::size_t>(out.size(), 7)));
  }
  std::size_t Remaining() const { return inner_.Remaining(); }

 private:
  // Held as a member and not inherited from, so the reader is not offered the buffer that a memory
  // source can lend.
  MemorySource inner_;
};

// What reading sample blocks one after another from a stream gives: each
// block's sample bits, then the first error as "code: text", and the bytes
// left unread.
struct Blocks {
  // Bits instead of floats, because == on floats would reject identical NaNs and accept +0 for -0.
  std::vector<std::vector<uint32_t>> bits;
  std::string error;
  std::size_t left = 0;
  bool operator==(const Blocks&) const = default;
};

template <typename Source>
Blocks ReadBlocks(const Bytes& bytes, std::size_t blocks) {
  Source src(bytes);
  StreamReader r(src);
  Blocks out;
  for (std::size_t b = 0; b < blocks; ++b) {
    // Stops at the first failure but keeps the blocks read before it, so a stream that breaks
    // midway can still be compared.
    auto m = IqBlockMsg::Read(r);
    if (!m) {
      out.error = m.error().code + ": " + m.error().message;
      break;
    }
    auto& bits = out.bits.emplace_back();
    for (float f : m->samples) bits.push_back(std::bit_cast<uint32_t>(f));
  }
  // Taken after an error too, which holds both kinds of source to consuming the same amount.
  out.left = src.Remaining();
  return out;
}

// A memory source lends the decoders its bytes; a source that cannot
// lend takes the copying path. Both must read the same values, leave the
// same bytes and fail with the same error.
Blocks ReadBlocksBothWays(const Bytes& bytes, std::size_t blocks) {
  Blocks lent = ReadBlocks<MemorySource>(bytes, blocks);
  Blocks copied = ReadBlocks<CopyingSource>(bytes, blocks);
  EXPECT_TRUE(lent == copied) << "lent: " << lent.bits.size() << " blocks, '" << lent.error << "', " << lent.left
                              << " left; copied: " << copied.bits.size() << " blocks, '" << copied.error << "', "
                              << copied.left << " left";
  // Either result would do once the two are equal; the callers go on to check this one.
  return lent;
}

// The patterns stay integers so that no float operation can alter a signalling NaN on the way.
std::vector<uint32_t> EdgeFloatPatterns() {
  std::vector<uint32_t> v = {
      0x00000000, 0x80000000,              // +0, -0
      0x00000001, 0x80000001,              // smallest denormals
      0x007FFFFF, 0x807FFFFF,              // largest denormals
      0x00800000, 0x80800000,              // smallest normals
      0x7F7FFFFF, 0xFF7FFFFF,              // largest finite
      0x7F800000, 0xFF800000,              // infinities
      0x7FC00000, 0xFFC00000, 0x7FC01234,  // quiet NaNs, one with a payload
      0x7F800001, 0xFFBFFFFF,              // signalling NaNs
      0x3F800000, 0xBF000000, 0x3F7FFFFF, 0x01020304, 0xFFFFFFFF,
  };
  std::mt19937 gen(262);
  std::uniform_int_distribution<uint32_t> pattern;
  for (int k = 0; k < 2000; ++k) v.push_back(pattern(gen));
  return v;
}

TEST(IqBlock, PlainBlocksReadBackBitForBitLentOrCopied) {
  const std::vector<uint32_t> edges = EdgeFloatPatterns();
  // Lengths around the vector loops' widths and remainders, and the
  // largest block; all in one stream, so each read must stop at its end.
  std::vector<std::vector<uint32_t>> want;
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 65536}) {
    auto& block = want.emplace_back(n);
    // Stepping by 7 from a start that depends on the length puts different patterns at the same
    // place in different blocks. The list has 2022 entries, a number that shares no factor with 7,
    // so the block of 65536 uses every entry.
    for (std::size_t i = 0; i < n; ++i) block[i] = edges[(i * 7 + n) % edges.size()];
  }
  Bytes stream;
  for (const auto& block : want) {
    Wire w;
    w.i32(int32_t(block.size()));
    // Writing the pattern as an integer gives the four big-endian bytes that the float would have.
    for (uint32_t b : block) w.i32(int32_t(b));
    stream.insert(stream.end(), w.bytes().begin(), w.bytes().end());
  }
  stream.push_back(0xAB);  // the next message's first byte stays unread
  Blocks got = ReadBlocksBothWays(stream, want.size());
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.left, 1u);
  EXPECT_TRUE(got.bits == want);
}

TEST(IqBlock, CompactBlocksReadAlikeLentOrCopied) {
  // Every 16-bit value in one block, at scales from 0 to the largest float.
  Wire every;
  // The code at index q is q itself read as signed, so index 0x7FFF holds 32767 and index 0x8000
  // holds -32768.
  for (uint32_t q = 0; q < 65536; ++q) every.i16(int16_t(uint16_t(q)));
  for (float scale : {0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 0.9f, 1.0f, 32767.0f,
                      std::numeric_limits<float>::max()}) {
    Bytes stream = Wire().i32(-65536).f32(scale).raw(every.bytes()).bytes();
    // Short blocks after it end in every remainder of the vector loops.
    for (int32_t n = 2; n <= 18; n += 2) {
      Wire w;
      w.i32(-n).f32(scale);
      // Alternates between the two ends of the code range: for n = 4 the codes are -32768, 32766,
      // -32766 and 32764.
      for (int32_t i = 0; i < n; ++i) w.i16(int16_t(i % 2 == 0 ? -32768 + i : 32767 - i));
      stream.insert(stream.end(), w.bytes().begin(), w.bytes().end());
    }
    // The full block and the nine short ones, 2 to 18 samples by twos, make 10.
    Blocks got = ReadBlocksBothWays(stream, 10);
    EXPECT_EQ(got.error, "") << "scale " << scale;
    ASSERT_EQ(got.bits.size(), 10u) << "scale " << scale;
    // Each value in its place: code 32767 is the scale, code 0 is +0.
    EXPECT_EQ(std::bit_cast<float>(got.bits[0][0x7FFF]), scale);
    EXPECT_EQ(got.bits[0][0], 0u) << "scale " << scale;
  }
}

TEST(IqBlock, CompactRoundTripAtTheEdges) {
  std::vector<float> s;
  for (uint32_t b : EdgeFloatPatterns()) s.push_back(std::bit_cast<float>(b));
  if (s.size() % 2 != 0) s.push_back(0.0f);
  for (float scale : {1.0f, 1e-30f, std::numeric_limits<float>::min()}) {
    const Bytes body = Compact(s, scale);
    Blocks got = ReadBlocksBothWays(body, 1);
    ASSERT_EQ(got.bits.size(), 1u);
    const double step = double(scale) / 32767.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const float back = std::bit_cast<float>(got.bits[0][i]);
      if (!std::isfinite(s[i])) {
        EXPECT_EQ(got.bits[0][i], 0u) << "non-finite sample " << i << " comes back as +0";
        continue;
      }
      // Held within the 16-bit codes, then within half a step.
      const double held = std::clamp(double(s[i]), -32768 * step, 32767 * step);
      // Allows for rounding the result to float: a relative part for ordinary sizes, and one
      // smallest denormal for results so near zero that the relative part vanishes.
      const double slack = std::abs(held) * 1e-7 + std::numeric_limits<float>::denorm_min();
      EXPECT_NEAR(back, held, step / 2 + slack) << "sample " << i << " at scale " << scale;
    }
  }
}

TEST(IqBlock, BlocksCutShortFailAlikeLentOrCopied) {
  auto plain = [](int32_t n) {
    Wire w;
    w.i32(n);
    for (int32_t i = 0; i < n; ++i) w.f32(float(i));
    return w.bytes();
  };
  auto compact = [](int32_t n) {
    Wire w;
    w.i32(-n).f32(1.0f);
    for (int32_t i = 0; i < n; ++i) w.i16(int16_t(i));
    return w.bytes();
  };
  // The samples of a block count as one item, after the 4-byte count and, in the compact form, the
  // 4-byte scale. A plain body can thus end between items at 0 and 4, a compact one at 0, 4 and 8.
  struct Case {
    const char* name;
    Bytes whole;
    std::vector<std::size_t> ends_at_an_item;  // cuts that end before an item starts
  } cases[] = {
      {"plain 1", plain(1), {0, 4}},
      {"plain 1024", plain(1024), {0, 4}},
      {"plain 2048", plain(2048), {0, 4}},
      {"compact 2", compact(2), {0, 4, 8}},
      {"compact 2048", compact(2048), {0, 4, 8}},
      {"compact 4096", compact(4096), {0, 4, 8}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k < 12; ++k) cuts.push_back(k);
    // For the shortest body, 8 bytes long, a k above 8 wraps around to a huge size_t. The loop
    // over the cuts skips such values, along with cuts that would not shorten the body.
    for (std::size_t k = 1; k <= 12; ++k) cuts.push_back(c.whole.size() - k);
    for (std::size_t at : c.ends_at_an_item) cuts.push_back(at);
    // The copying path reads 4096 bytes at a time: a cut at one of its
    // boundaries is inside the block all the same.
    const std::size_t samples_from = c.whole[0] & 0x80 ? 8 : 4;
    // For the compact body of 4096 codes, 8200 bytes long, this adds 4103, 4104 and 4105; the next
    // boundary, 8200, is the end of the body and is left out.
    for (std::size_t at = samples_from + 4096; at < c.whole.size(); at += 4096)
      for (std::size_t near : {at - 1, at, at + 1}) cuts.push_back(near);
    for (std::size_t cut : cuts) {
      if (cut >= c.whole.size()) continue;
      Bytes part(c.whole.begin(), c.whole.begin() + long(cut));
      Blocks got = ReadBlocksBothWays(part, 1);
      const bool clean = std::find(c.ends_at_an_item.begin(), c.ends_at_an_item.end(), cut) != c.ends_at_an_item.end();
      const std::string want(clean ? kEndOfInput : kUnexpectedEnd);
      // The colon is part of the comparison, so a longer code that merely begins the same does not
      // match.
      EXPECT_EQ(got.error.substr(0, want.size() + 1), want + ":") << c.name << " cut at " << cut;
      // A cut block yields nothing at all, not even the samples that did arrive.
      EXPECT_TRUE(got.bits.empty()) << c.name << " cut at " << cut;
    }
  }
  // The text counts over the whole block, not the piece being read.
  Bytes at_boundary = plain(2048);
  // Leaves exactly one 4096-byte piece of samples after the count. The 2048 floats take 8192
  // bytes, and the 4 bytes of the count appear in neither figure of the message.
  at_boundary.resize(4 + 4096);
  EXPECT_EQ(ReadBlocksBothWays(at_boundary, 1).error,
            std::string(kUnexpectedEnd) + ": input ended after 4096 of 8192 bytes");
  Bytes compact_cut = compact(4096);
  // Leaves one full piece and 3 bytes of the next, ending inside a code. The message must give the
  // sum, 4099, and not the 3.
  compact_cut.resize(8 + 4096 + 3);
  EXPECT_EQ(ReadBlocksBothWays(compact_cut, 1).error,
            std::string(kUnexpectedEnd) + ": input ended after 4099 of 8192 bytes");
}

TEST(ModeAnnouncement, Checks) {
  std::string wide64, wide65;
  for (int i = 0; i < 64; ++i) wide64 += "\u20AC";  // three bytes each
  // The limit is 64 characters and not bytes: the longest accepted name here takes 192 bytes.
  wide65 = wide64 + "\u20AC";
  // Trimming comes before checking: a tab is dropped at the end but refused inside, and a name of
  // spaces is left empty and invalid. U+00A0 and U+0085 are trimmed as well. 10'000'001 is still
  // exact as a float, so the upper bound really is tested one past the limit.
  struct Case {
    const char* name;
    std::string mode_name;
    std::string description;
    float bandwidth;
    std::string_view code;
    std::string want_name = {};
  } cases[] = {
      {"padded name", "  USB  ", "", 2700, {}, "USB"},
      {"only spaces", "    ", "", 2700, kModeNameInvalid},
      {"64 wide characters", wide64, "", 2700, {}, wide64},
      {"65 characters", wide65, "", 2700, kModeNameInvalid},
      {"tab inside", "U\tSB", "", 2700, kModeNameInvalid},
      {"tab at the end", "USB\t", "", 2700, {}, "USB"},
      {"U+00A0 around", "\u00A0USB\u00A0", "", 2700, {}, "USB"},
      {"U+0085 inside description", "USB", "a\u0085b", 2700, kModeDescriptionInvalid},
      {"U+0085 around description", "USB", "\u0085ab\u0085", 2700, {}, "USB"},
      {"description of 257", "USB", std::string(257, 'd'), 2700, kModeDescriptionInvalid},
      {"description of 256", "USB", std::string(256, 'd'), 2700, {}, "USB"},
      {"bandwidth 10 MHz", "USB", "", 10'000'000.0f, {}, "USB"},
      {"bandwidth above", "USB", "", 10'000'001.0f, kModeBandwidthInvalid},
      {"bandwidth 0", "USB", "", 0.0f, kModeBandwidthInvalid},
      {"bandwidth NaN", "USB", "", kNaN, kModeBandwidthInvalid},
      {"name checked first", "", "\t", kNaN, kModeNameInvalid},
  };
  for (const auto& c : cases) {
    auto got = NewModeAnnouncementMsg(c.mode_name, c.description, c.bandwidth);
    EXPECT_EQ(testing_support::ErrCode(got), c.code.empty() ? "(ok)" : std::string(c.code)) << c.name;
    if (got) {
      EXPECT_EQ(got->name, c.want_name) << c.name;
    }
  }
}

TEST(ModeAnnouncement, WireAndDecodeTrims) {
  auto m = NewModeAnnouncementMsg("AM", "Amplitude", 6000);
  ASSERT_TRUE(m);
  EXPECT_EQ(Encode(*m), Wire().text("AM").text("Amplitude").f32(6000).bytes());
  // Decoding trims the name and checks the bandwidth as the constructor does, so values from the
  // wire are held to those rules too.
  auto back = Decode<ModeAnnouncementMsg>(Wire().text(" AM ").text("").f32(6000).bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "AM");
  auto bad = Decode<ModeAnnouncementMsg>(Wire().text("AM").text("").f32(0).bytes());
  EXPECT_EQ(testing_support::ErrCode(bad), std::string(kModeBandwidthInvalid));
}

TEST(LiveEdit, ConstructorLimits) {
  EXPECT_EQ(testing_support::ErrCode(NewLiveEditMsg({})), std::string(kLiveEditEmpty));
  // One past the limit of 64. The fields repeat the same number, which is allowed, as the accepted
  // list of 64 shows.
  auto many = NewLiveEditMsg(std::vector<LiveEditField>(65, {5, 1.0f}));
  EXPECT_EQ(testing_support::ErrCode(many), std::string(kLiveEditTooMany));
  EXPECT_NE(many.error().message.find("65"), std::string::npos);
  EXPECT_TRUE(NewLiveEditMsg(std::vector<LiveEditField>(64, {5, 1.0f})).has_value());
}

TEST(LiveEdit, HandWrittenFrequencyUpdate) {
  auto m = NewLiveEditMsg({{5, 7'100'000.0f}});
  ASSERT_TRUE(m);
  // Count 1, field 5, a length of 4, then the float. Carrying a length lets the decoder step over
  // values of another size.
  EXPECT_EQ(Encode(*m), Hex("01 05 00000004 4AD8ACC0"));
}

TEST(LiveEdit, Decoder) {
  auto field = [](Wire& w, uint8_t id, int32_t len, const Bytes& value) { w.u8(id).i32(len).raw(value); };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
    std::vector<LiveEditField> want = {};
  };
  std::vector<Case> cases;
  // Hex 41 is 65, one above the limit. No fields follow either count, so the count itself has to
  // be refused.
  cases.push_back({"count 0", Hex("00"), kLiveEditCountInvalid});
  cases.push_back({"count 65", Hex("41"), kLiveEditCountInvalid});
  {
    Wire w;
    w.u8(3);
    field(w, 200, 4, Wire().f32(1.5f).bytes());
    // A length other than 4 is legal, but its bytes must be consumed or the third field would be
    // read from the wrong place. Both edits of field 200 survive, in their order.
    field(w, 7, 8, Bytes(8, 0xEE));  // skipped with its 8 bytes
    field(w, 200, 4, Wire().f32(2.5f).bytes());
    cases.push_back({"skip and keep duplicates", w.bytes(), {}, {{200, 1.5f}, {200, 2.5f}}});
  }
  {
    Wire w;
    w.u8(1);
    // The lone field is well formed but skipped, which leaves no edit to deliver, and that is an
    // error.
    field(w, 5, 8, Bytes(8, 0));
    cases.push_back({"no 4-byte value", w.bytes(), kLiveEditNoValue});
  }
  {
    Wire w;
    // No value bytes follow, so the length has to be refused before the decoder tries to skip over
    // it.
    w.u8(1).u8(5).i32(1025);
    cases.push_back({"length 1025", w.bytes(), kLiveEditFieldLengthInvalid});
  }
  {
    Wire w;
    w.u8(1).u8(5).i32(-1);
    cases.push_back({"length -1", w.bytes(), kLiveEditFieldLengthInvalid});
  }
  {
    Wire w;
    w.u8(2);
    // The count says two, but the input ends between fields, hence kEndOfInput and not
    // kUnexpectedEnd.
    field(w, 5, 4, Wire().f32(1).bytes());
    cases.push_back({"second field missing", w.bytes(), kEndOfInput});
  }
  for (const auto& c : cases) {
    auto got = Decode<LiveEditMsg>(c.bytes);
    EXPECT_EQ(testing_support::ErrCode(got), c.code.empty() ? "(ok)" : std::string(c.code)) << c.name;
    if (got) {
      EXPECT_EQ(got->edits, c.want) << c.name;
    }
  }
}

TEST(StationAndConfigMessages, BodiesAreTheRecordsAlone) {
  StationRecordMsg station{testing_support::SampleStation()};
  auto back = Decode<StationRecordMsg>(Encode(station));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, station);
  TransmitterConfigMsg cfg{testing_support::SampleConfig()};
  Bytes body = Encode(cfg);
  // A round trip would not notice writer and reader changing together, so the first byte of the
  // body is pinned here.
  EXPECT_EQ(body[0], 28);
  auto cback = Decode<TransmitterConfigMsg>(body);
  ASSERT_TRUE(cback) << cback.error().message;
  EXPECT_EQ(*cback, cfg);
}

}  // namespace
}  // namespace tarvo
