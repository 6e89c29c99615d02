// Block readers and writers shared by the message codecs.
#include "protocol/wire_util.h"

#include <array>
#include <cstring>
#include <bit>

namespace tarvo {
namespace {
constexpr uint32_t kStepItems = 16384;
}  // namespace

Result<std::vector<float>> ReadFloat32Block(StreamReader& r, uint32_t count) {
  std::vector<float> out;
  std::array<uint8_t, 4 * 1024> buf;
  uint32_t done = 0;
  while (done < count) {
    if (out.size() == done) out.resize(std::min<std::size_t>(count, std::size_t(done) + kStepItems));
    uint32_t n = std::min<uint32_t>(count - done, uint32_t(buf.size() / 4));
    TARVO_CHECK(r.ReadExactly({buf.data(), std::size_t(n) * 4}));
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
    TARVO_CHECK(r.ReadExactly({out.data() + done, n}));
    done += n;
  }
  return out;
}

}  // namespace tarvo
