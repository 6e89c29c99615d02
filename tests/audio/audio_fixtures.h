// Audio fixtures written at test time: WAV bytes built by hand (exact
// sample values, odd payload sizes) and files written through libsndfile
// (AIFF, AIFF-C, MP3); the temporary folder and loopback client they go
// with (tests/support).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/temp_dir.h"

namespace tarvo::testing_support {

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

inline void PutBe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Byte by byte: GCC 12 wrongly warns about a vector range insert here.
inline void PutTag(std::vector<uint8_t>& out, const char* t) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(t[k]));
}

// A canonical PCM WAV file. Each value is written in `bits` bits as given
// (for 8 bits the raw unsigned byte); `payload_samples` may be odd so that
// the last frame is incomplete.
inline std::vector<uint8_t> WavBytes(int channels, int bits, int rate, const std::vector<int64_t>& values) {
  const int width = bits / 8;
  const uint32_t data_size = static_cast<uint32_t>(values.size()) * static_cast<uint32_t>(width);
  std::vector<uint8_t> out;
  out.reserve(44 + data_size + 1);
  PutTag(out, "RIFF");
  PutLe(out, 36 + data_size + (data_size & 1), 4);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, static_cast<uint64_t>(channels), 2);
  PutLe(out, static_cast<uint64_t>(rate), 4);
  PutLe(out, static_cast<uint64_t>(rate * channels * width), 4);
  PutLe(out, static_cast<uint64_t>(channels * width), 2);
  PutLe(out, static_cast<uint64_t>(bits), 2);
  PutTag(out, "data");
  PutLe(out, data_size, 4);
  for (int64_t v : values) PutLe(out, static_cast<uint64_t>(v), width);
  if (data_size & 1) out.push_back(0);
  return out;
}

// An AIFF file (or AIFF-C with the given compression type, e.g. "NONE")
// with big-endian signed samples, each written in `bits` bits as given.
// The rate goes in as the header's 80-bit extended float (0 as all zeros).
inline std::vector<uint8_t> AiffBytes(int channels, int bits, uint32_t rate, const std::vector<int64_t>& values,
                                      const char* aifc_type = nullptr) {
  const int width = bits / 8;
  const uint32_t data_size = static_cast<uint32_t>(values.size()) * static_cast<uint32_t>(width);
  const uint32_t comm_size = aifc_type ? 24 : 18;  // AIFF-C: type and an empty name
  std::vector<uint8_t> body;
  PutTag(body, aifc_type ? "AIFC" : "AIFF");
  if (aifc_type) {
    PutTag(body, "FVER");
    PutBe(body, 4, 4);
    PutBe(body, 0xA2805140, 4);
  }
  PutTag(body, "COMM");
  PutBe(body, comm_size, 4);
  PutBe(body, static_cast<uint64_t>(channels), 2);
  PutBe(body, values.size() / static_cast<std::size_t>(channels), 4);
  PutBe(body, static_cast<uint64_t>(bits), 2);
  if (rate == 0) {
    PutBe(body, 0, 2);
    PutBe(body, 0, 8);
  } else {
    const int exponent = 31 - __builtin_clz(rate);
    PutBe(body, static_cast<uint64_t>(16383 + exponent), 2);
    PutBe(body, uint64_t{rate} << (63 - exponent), 8);
  }
  if (aifc_type) {
    PutTag(body, aifc_type);
    PutBe(body, 0, 2);  // empty name, padded
  }
  PutTag(body, "SSND");
  PutBe(body, 8 + data_size, 4);
  PutBe(body, 0, 8);  // offset, block size
  for (int64_t v : values) PutBe(body, static_cast<uint64_t>(v), width);
  if (data_size & 1) body.push_back(0);
  std::vector<uint8_t> out;
  PutTag(out, "FORM");
  PutBe(out, body.size(), 4);
  for (uint8_t b : body) out.push_back(b);
  return out;
}

// Writes interleaved 16-bit frames through libsndfile in the given format.
// The samples go in as 32-bit integers: libsndfile 1.2.0's MP3 encoder
// hands LAME an uninitialised stack buffer on its 16-bit write path, so
// what sf_writef_short writes depends on stack garbage.
inline bool WriteWithSndfile(const std::string& path, int format, int channels, int rate,
                             const std::vector<int16_t>& interleaved) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) return false;
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  std::vector<int32_t> block;
  sf_count_t wrote = 0;
  while (wrote < frames) {
    const sf_count_t n = std::min<sf_count_t>(1024, frames - wrote);
    block.assign(interleaved.begin() + wrote * channels, interleaved.begin() + (wrote + n) * channels);
    for (int32_t& v : block) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
    if (sf_writef_int(sf, block.data(), n) != n) break;
    wrote += n;
  }
  sf_close(sf);
  return wrote == frames;
}

// Interleaved stereo 16-bit sine frames.
inline std::vector<int16_t> StereoSine(int rate, double seconds, double hz, double amplitude) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    auto v =
        static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

inline constexpr int kMp3Format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

}  // namespace tarvo::testing_support
