// Block readers and writers shared by the message codecs.
#include "protocol/wire_util.h"

#include <array>
#include <bit>
#include <cstring>

namespace tarvo {
namespace {
constexpr uint32_t kStepItems = 16384;

// Big-endian f32 values, straight from their bytes, in two passes that
// each vectorise: the 16-bit halves change places, then the bytes within
// each half. Written as one step, the compiler folds it into a 32-bit byte
// swap, which the baseline x86-64 vector unit lacks, and swaps one value
// at a time.
std::vector<float> FloatsFromBigEndian(std::span<const uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little, "the halves are swapped from a little-endian load");
  auto out = ConvertBlock<4>(bytes, [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return std::bit_cast<float>(std::rotl(v, 16));
  });
  for (float& f : out) {
    const uint32_t v = std::bit_cast<uint32_t>(f);
    f = std::bit_cast<float>((v & 0x00FF00FFu) << 8 | (v >> 8 & 0x00FF00FFu));
  }
  return out;
}

}  // namespace

Result<std::vector<float>> ReadFloat32Block(StreamReader& r, uint32_t count) {
  const std::size_t bytes = std::size_t(count) * 4;
  if (auto view = r.Borrow(bytes); view.size() == bytes) return FloatsFromBigEndian(view);
  std::vector<float> out;
  std::array<uint8_t, 4 * 1024> buf;
  uint32_t done = 0;
  while (done < count) {
    if (out.size() == done) out.resize(std::min<std::size_t>(count, std::size_t(done) + kStepItems));
    uint32_t n = std::min<uint32_t>(count - done, uint32_t(buf.size() / 4));
    TARVO_CHECK(r.ReadPart({buf.data(), std::size_t(n) * 4}, std::size_t(done) * 4, bytes));
    for (uint32_t i = 0; i < n; ++i) out[done + i] = std::bit_cast<float>(LoadBigEndian32(&buf[4 * i]));
    done += n;
  }
  return out;
}

void WriteFloat32Block(StreamWriter& w, std::span<const float> values) {
  if (values.empty()) return;
  if (uint8_t* out = w.Extend(4 * values.size())) {
    // A scalar byte swap (the vector form needs SSSE3). Unrolled, it no
    // longer runs at half speed when the loop happens to straddle a 64-byte
    // line of code.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < values.size(); ++i) {
      const uint32_t v = std::byteswap(std::bit_cast<uint32_t>(values[i]));
      std::memcpy(out + 4 * i, &v, 4);
    }
    return;
  }
  std::array<uint8_t, 4 * 1024> buf;
  std::size_t done = 0;
  while (done < values.size() && !w.Failed()) {
    std::size_t n = std::min(values.size() - done, buf.size() / 4);
    for (std::size_t i = 0; i < n; ++i) StoreBigEndian32(&buf[4 * i], std::bit_cast<uint32_t>(values[done + i]));
    w.WriteRaw(std::span<const uint8_t>(buf.data(), n * 4));
    done += n;
  }
}

Result<Bytes> ReadBytesGrowing(StreamReader& r, uint32_t count) {
  Bytes out;
  constexpr std::size_t kStep = 64 * 1024;
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = std::min<std::size_t>(count - done, kStep);
    out.resize(done + n);
    TARVO_CHECK(r.ReadPart({out.data() + done, n}, done, count));
    done += n;
  }
  return out;
}

}  // namespace tarvo
