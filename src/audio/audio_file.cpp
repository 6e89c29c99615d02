// WAV and AIFF through libsndfile, MP3 through libmpg123.
#include "audio/audio_file.h"
#include "audio/audio_file_internal.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace tarvo {
namespace {

enum class Container { Wav, Aiff };

struct ContainerTexts {
  std::string_view invalidCode;
  std::string_view readCode;
  std::string_view name;
};

ContainerTexts TextsOf(Container c) {
  if (c == Container::Wav) return {kInvalidWav, kWavReadFailed, "WAV"};
  return {kInvalidAiff, kAiffReadFailed, "AIFF"};
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// What the container's own header says, read before libsndfile opens the
// file: libsndfile refuses a WAV header whose rate is 0 and reads an AIFF
// rate of 0 as 1, where such a file is taken at 48000 Hz.
struct HeaderFacts {
  bool zeroRate = false;
  off_t rateAt = -1;  // WAV: where the 32-bit rate field lies
};

// The first chunk with the given id in a RIFF/IFF body from `at` on; its
// first `want` payload bytes go to payload. Chunk sizes are little-endian
// in RIFF and big-endian in IFF. The offset of the payload, or -1.
off_t FindChunk(int fd, off_t at, const char* id, bool big_endian, unsigned char* payload, std::size_t want,
                uint32_t* size_out) {
  for (int guard = 0; guard < 4096; ++guard) {
    unsigned char head[8];
    if (::pread(fd, head, sizeof head, at) != static_cast<ssize_t>(sizeof head)) return -1;
    const uint32_t size = big_endian ? BigEndian32(head + 4) : LittleEndian32(head + 4);
    if (std::memcmp(head, id, 4) == 0) {
      if (size < want || ::pread(fd, payload, want, at + 8) != static_cast<ssize_t>(want)) return -1;
      *size_out = size;
      return at + 8;
    }
    at += 8 + static_cast<off_t>(size) + (size & 1);
  }
  return -1;
}

// The WAV header's rate field. A file whose header cannot be walked is left
// to libsndfile, which names what is wrong with it.
HeaderFacts WavHeaderFacts(int fd) {
  unsigned char riff[12];
  if (::pread(fd, riff, sizeof riff, 0) != static_cast<ssize_t>(sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return {};
  }
  unsigned char fmt[8];  // format tag, channels, rate
  uint32_t size = 0;
  const off_t at = FindChunk(fd, 12, "fmt ", false, fmt, sizeof fmt, &size);
  if (at < 0) return {};
  return {LittleEndian32(fmt + 4) == 0, at + 4};
}

// The AIFF header check: a COMM chunk, and for AIFF-C an uncompressed
// encoding ("NONE" or "sowt"; libsndfile would also decode "twos", "fl32",
// "ulaw", ...). Also whether the 80-bit rate is below 1 Hz.
Result<HeaderFacts> CheckAiffHeader(int fd, const std::string& path) {
  unsigned char head[12];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "FORM", 4) != 0) {
    return Fail(kInvalidAiff, fmt::format("{}: not a valid AIFF file", path));
  }
  const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
  if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) {
    return Fail(kInvalidAiff, fmt::format("{}: not a valid AIFF file", path));
  }
  // channels (2), frames (4), bits (2), rate (10), then for AIFF-C the
  // compression type (4).
  unsigned char comm[22];
  uint32_t size = 0;
  if (FindChunk(fd, 12, "COMM", true, comm, aifc ? 22 : 18, &size) < 0) {
    return Fail(kInvalidAiff, fmt::format("{}: not a valid AIFF file (no complete COMM chunk)", path));
  }
  if (aifc) {
    const unsigned char* type = comm + 18;
    if (std::memcmp(type, "NONE", 4) != 0 && std::memcmp(type, "sowt", 4) != 0) {
      return Fail(kInvalidAiff, fmt::format("{}: not a valid AIFF file (compressed AIFF-C encoding \"{}\")", path,
                                            std::string_view(reinterpret_cast<const char*>(type), 4)));
    }
  }
  // An 80-bit extended float: sign and 15-bit exponent (bias 16383), then
  // a 64-bit mantissa with an explicit integer bit. Below 1 when the
  // mantissa is 0 or the exponent is under the bias.
  const unsigned exponent = ((comm[8] & 0x7Fu) << 8) | comm[9];
  bool mantissa_zero = true;
  for (int k = 10; k < 18; ++k) mantissa_zero = mantissa_zero && comm[k] == 0;
  HeaderFacts facts;
  facts.zeroRate = mantissa_zero || exponent < 16383;
  return facts;
}

// Reads the file through libsndfile as it is, except for the 4 bytes at
// patchAt, which read as patch: how a WAV header's rate of 0 is shown to
// libsndfile as 48000 without touching the file.
struct PatchedFile {
  int fd;
  sf_count_t length;
  off_t patchAt;
  unsigned char patch[4];
  sf_count_t pos = 0;

  static sf_count_t Length(void* user) { return static_cast<PatchedFile*>(user)->length; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<PatchedFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->length : 0;
    f->pos = std::max<sf_count_t>(0, base + offset);
    return f->pos;
  }
  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<PatchedFile*>(user);
    const ssize_t n = ::pread(f->fd, ptr, static_cast<std::size_t>(count), f->pos);
    if (n <= 0) return 0;
    auto* out = static_cast<unsigned char*>(ptr);
    for (int k = 0; k < 4; ++k) {
      const sf_count_t at = f->patchAt + k - f->pos;
      if (at >= 0 && at < n) out[at] = f->patch[k];
    }
    f->pos += n;
    return n;
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* user) { return static_cast<PatchedFile*>(user)->pos; }
};

// The bit depth of an integer PCM encoding the container allows, or 0.
int PcmBits(Container c, int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
      return c == Container::Wav ? 8 : 0;
    case SF_FORMAT_PCM_S8:
      return c == Container::Aiff ? 8 : 0;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// Whole interleaved frames to mono: the first channel alone, or the exact
// integer sum over the channels divided by the channel count and by scale,
// rounded once to float. Where both divisors are powers of two the float
// multiply rounds the same exact value once, so it gives the same bits.
template <typename T>
void MixFrames(const T* s, std::size_t frames, std::size_t ch, ChannelChoice channels, double scale, float* out) {
  if (channels == ChannelChoice::FirstOnly || ch == 1) {
    const auto factor = static_cast<float>(1.0 / scale);
    for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(s[i * ch]) * factor;
    return;
  }
  if (ch == 2) {
    const auto factor = static_cast<float>(0.5 / scale);
    for (std::size_t i = 0; i < frames; ++i) {
      out[i] = static_cast<float>(int64_t{s[2 * i]} + int64_t{s[2 * i + 1]}) * factor;
    }
    return;
  }
  const double dch = static_cast<double>(ch);
  for (std::size_t i = 0; i < frames; ++i) {
    int64_t sum = 0;
    for (std::size_t c = 0; c < ch; ++c) sum += s[i * ch + c];
    out[i] = static_cast<float>(static_cast<double>(sum) / dch / scale);
  }
}

sf_count_t ReadFrames(SNDFILE* sf, short* chunk, sf_count_t n) { return sf_readf_short(sf, chunk, n); }
sf_count_t ReadFrames(SNDFILE* sf, int* chunk, sf_count_t n) { return sf_readf_int(sf, chunk, n); }

// Reads up to out.size() frames in chunks of about 256 KiB, mixing each
// into out; the number of frames read. libsndfile's values are
// left-justified in T, so full scale is 2^(bits of T - 1) whatever the
// file's depth.
template <typename T>
std::size_t ReadMono(SNDFILE* sf, std::size_t ch, ChannelChoice channels, std::span<float> out) {
  constexpr std::size_t kChunkBytes = 256 * 1024;
  const std::size_t chunk_frames = std::max<std::size_t>(1, kChunkBytes / (ch * sizeof(T)));
  // Mapped as well: one pooled block of this size would raise the C
  // allocator's own mapping threshold, and every pool would then keep
  // blocks as large (sample_buffer.h).
  std::vector<T, MappedAllocator<T>> chunk(chunk_frames * ch);
  const double scale = std::ldexp(1.0, static_cast<int>(8 * sizeof(T)) - 1);
  std::size_t at = 0;
  while (at < out.size()) {
    const auto want = static_cast<sf_count_t>(std::min(chunk_frames, out.size() - at));
    const sf_count_t n = ReadFrames(sf, chunk.data(), want);
    if (n <= 0) break;
    MixFrames(chunk.data(), static_cast<std::size_t>(n), ch, channels, scale, out.data() + at);
    at += static_cast<std::size_t>(n);
  }
  return at;
}

struct SndfileCloser {
  SNDFILE* sf;
  ~SndfileCloser() { sf_close(sf); }
};

Result<MemoryAudioSource> DecodeSndfile(int fd, Container container, const std::string& path, ChannelChoice channels) {
  const ContainerTexts texts = TextsOf(container);
  auto invalid = [&](std::string_view why) {
    return Fail(texts.invalidCode, fmt::format("{}: not a valid {} file ({})", path, texts.name, why));
  };
  HeaderFacts facts;
  if (container == Container::Aiff) {
    auto checked = CheckAiffHeader(fd, path);
    if (!checked) return std::unexpected(checked.error());
    facts = *checked;
  } else {
    facts = WavHeaderFacts(fd);
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return Fail(kAudioSeekFailed, fmt::format("rewind {}: {}", path, std::strerror(errno)));
  }
  SF_INFO info{};
  SNDFILE* sf = nullptr;
  // Outlives the handle: libsndfile reads through it until sf_close.
  PatchedFile patched{fd, 0, facts.rateAt, {0x80, 0xBB, 0x00, 0x00}};  // 48000
  struct stat st {};
  if (facts.zeroRate && facts.rateAt >= 0 && ::fstat(fd, &st) == 0) {
    patched.length = st.st_size;
    SF_VIRTUAL_IO io{&PatchedFile::Length, &PatchedFile::Seek, &PatchedFile::Read, &PatchedFile::Write,
                     &PatchedFile::Tell};
    sf = sf_open_virtual(&io, SFM_READ, &info, &patched);
  } else {
    sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  }
  if (sf == nullptr) return invalid(sf_strerror(nullptr));
  SndfileCloser closer{sf};

  const int type = info.format & SF_FORMAT_TYPEMASK;
  const bool right_container =
      container == Container::Wav ? (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX) : type == SF_FORMAT_AIFF;
  if (!right_container) return invalid("another container format");
  if (info.channels < 1) return invalid("no channels");
  if (info.frames <= 0) return invalid("no samples");
  const int bits = PcmBits(container, info.format & SF_FORMAT_SUBMASK);
  if (bits == 0) {
    return Fail(texts.readCode, fmt::format("{}: reading {} samples failed: only 8, 16, 24 and 32-bit "
                                            "integer PCM is supported",
                                            path, texts.name));
  }

  // At most what the file's bytes can hold, so a header that claims more
  // frames than the file has costs no more memory than the file would.
  const std::size_t ch = static_cast<std::size_t>(info.channels);
  std::size_t frames = static_cast<std::size_t>(info.frames);
  struct stat sized {};
  if (::fstat(fd, &sized) == 0 && sized.st_size >= 0) {
    const std::size_t frame_bytes = ch * static_cast<std::size_t>(bits / 8);
    frames = std::min(frames, static_cast<std::size_t>(sized.st_size) / frame_bytes + 1);
  }
  SampleBuffer mono(frames);
  // Decoded a chunk at a time straight into the result, so the load's peak
  // is the result plus one chunk. Up to 16 bits libsndfile's 16-bit reads
  // are exact (left-justified, as its 32-bit reads are above that).
  const std::size_t got = bits <= 16 ? ReadMono<short>(sf, ch, channels, mono) : ReadMono<int>(sf, ch, channels, mono);
  if (sf_error(sf) != SF_ERR_NO_ERROR) {
    return Fail(texts.readCode, fmt::format("{}: reading {} samples failed: {}", path, texts.name, sf_strerror(sf)));
  }
  mono.resize(got);
  const int rate = facts.zeroRate || info.samplerate == 0 ? 48000 : info.samplerate;
  if (mono.empty()) return Fail(kEmptyAudio, fmt::format("{}: the file holds no samples", path));
  if (rate < 0) return Fail(kEmptyAudio, fmt::format("{}: invalid sample rate {}", path, rate));
  return MemoryAudioSource(rate, std::move(mono));
}

// libmpg123 reads the file through this: pread in 64 KiB blocks. Its own
// descriptor reader makes two read calls per MPEG frame, about 4 ms for a
// minute of audio, and the scan that sizes the result would pay that twice.
class Mp3Reader {
 public:
  Mp3Reader(int fd, off_t size) : fd_(fd), size_(size), block_(kBlockBytes) {}

  void Rewind() { pos_ = 0; }

  static mpg123_ssize_t Read(void* self, void* out, std::size_t n) {
    auto* r = static_cast<Mp3Reader*>(self);
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
      if (r->pos_ >= r->block_at_ && r->pos_ < r->block_at_ + static_cast<off_t>(r->fill_)) {
        const auto offset = static_cast<std::size_t>(r->pos_ - r->block_at_);
        const std::size_t k = std::min(n - got, r->fill_ - offset);
        std::memcpy(dst + got, r->block_.data() + offset, k);
        got += k;
        r->pos_ += static_cast<off_t>(k);
        continue;
      }
      const ssize_t m = ::pread(r->fd_, r->block_.data(), r->block_.size(), r->pos_);
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) return got > 0 ? static_cast<mpg123_ssize_t>(got) : -1;
      if (m == 0) break;
      r->block_at_ = r->pos_;
      r->fill_ = static_cast<std::size_t>(m);
    }
    return static_cast<mpg123_ssize_t>(got);
  }

  static off_t Seek(void* self, off_t offset, int whence) {
    auto* r = static_cast<Mp3Reader*>(self);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    const off_t base = whence == SEEK_CUR ? r->pos_ : whence == SEEK_END ? r->size_ : 0;
    if (offset < -base) return -1;
    r->pos_ = base + offset;
    return r->pos_;
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  int fd_;
  off_t size_;
  off_t pos_ = 0;
  off_t block_at_ = 0;
  std::size_t fill_ = 0;
  std::vector<unsigned char> block_;
};

struct Mpg123Deleter {
  void operator()(mpg123_handle* mh) const {
    mpg123_close(mh);
    mpg123_delete(mh);
  }
};
using Mp3Decoder = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// A decoder open on the file from its start: 16-bit stereo at every rate
// libmpg123 knows, so a mono stream arrives as two equal channels.
Result<Mp3Decoder> OpenMp3(Mp3Reader& reader, const std::string& path) {
  static std::once_flag init_once;
  std::call_once(init_once, [] { mpg123_init(); });
  int err = MPG123_OK;
  Mp3Decoder mh(mpg123_new(nullptr, &err));
  if (mh == nullptr) {
    return Fail(kMp3OpenFailed, fmt::format("{}: cannot open MP3 decoder: {}", path, mpg123_plain_strerror(err)));
  }
  // Flags are added, not set: setting them would drop gapless decoding.
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  mpg123_format_none(mh.get());
  for (std::size_t k = 0; k < rate_count; ++k) {
    mpg123_format(mh.get(), rates[k], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  reader.Rewind();
  if (mpg123_replace_reader_handle(mh.get(), &Mp3Reader::Read, &Mp3Reader::Seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh.get(), &reader) != MPG123_OK) {
    return Fail(kMp3OpenFailed, fmt::format("{}: cannot open MP3 stream: {}", path, mpg123_strerror(mh.get())));
  }
  return mh;
}

// The stream's length in frames as a scan of every frame header counts it
// (gapless, as decoding gives it), on a decoder of its own so that the one
// that decodes starts as it always did. None where the scan fails.
std::optional<std::size_t> ScannedLength(Mp3Reader& reader, const std::string& path) {
  auto mh = OpenMp3(reader, path);
  if (!mh || mpg123_scan(mh->get()) != MPG123_OK) return std::nullopt;
  const off_t length = mpg123_length(mh->get());
  if (length <= 0) return std::nullopt;
  return static_cast<std::size_t>(length);
}

// The most frames an MPEG audio byte holds at a standard bitrate: 576
// frames in the 24 bytes of an 8 kbit/s MPEG-2 frame at 24 kHz. A length
// beyond that for the file's size is not believed up front.
constexpr std::size_t kMostFramesPerByte = 24;

Result<MemoryAudioSource> DecodeMp3(int fd, const std::string& path, ChannelChoice channels, const Mp3Sizing& sizing) {
  // The reader does not use the descriptor's offset; this refuses one that
  // cannot seek, as before.
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return Fail(kAudioSeekFailed, fmt::format("rewind {}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  const off_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? st.st_size : 0;
  Mp3Reader reader(fd, size);
  const std::optional<std::size_t> length = sizing.scan ? ScannedLength(reader, path) : sizing.length;
  auto opened = OpenMp3(reader, path);
  if (!opened) return std::unexpected(opened.error());
  mpg123_handle* mh = opened->get();

  // Decoded a chunk at a time straight into the result, so the load's peak
  // is the result plus one chunk where the length was known. Where it was
  // not, or was wrong, the result grows by half and a large surplus is
  // given back at the end.
  constexpr std::size_t kChunkSamples = 32768;
  SampleBuffer mono;
  mono.reserve(std::min(length.value_or(0), static_cast<std::size_t>(size) * kMostFramesPerByte));
  std::vector<int16_t> chunk(kChunkSamples);
  // libmpg123 hands out whole frames, but were it to stop at half of one,
  // its first sample waits at chunk[0] for the rest.
  std::size_t held = 0;
  long rate = 0;
  for (;;) {
    std::size_t done = 0;
    const int rc = mpg123_read(mh, reinterpret_cast<unsigned char*>(chunk.data() + held),
                               (kChunkSamples - held) * sizeof(int16_t), &done);
    const std::size_t samples = held + done / sizeof(int16_t);
    const std::size_t frames = samples / 2;
    if (frames > 0) {
      const std::size_t at = mono.size();
      if (at + frames > mono.capacity()) {
        mono.reserve(std::max(at + frames, mono.capacity() + mono.capacity() / 2));
      }
      mono.resize(at + frames);
      Stereo16ToMono(std::span<const int16_t>(chunk.data(), 2 * frames), channels,
                     std::span<float>(mono.data() + at, frames));
    }
    held = samples % 2;
    if (held != 0) chunk[0] = chunk[samples - 1];
    if (rc == MPG123_NEW_FORMAT || (rate == 0 && rc == MPG123_OK)) {
      int ch = 0, enc = 0;
      if (mpg123_getformat(mh, &rate, &ch, &enc) != MPG123_OK) {
        return Fail(kMp3DecodeFailed, fmt::format("{}: decoding MP3 failed: {}", path, mpg123_strerror(mh)));
      }
      continue;
    }
    if (rc == MPG123_OK) continue;
    if (rc == MPG123_DONE) break;
    return Fail(kMp3DecodeFailed, fmt::format("{}: decoding MP3 failed: {}", path, mpg123_strerror(mh)));
  }
  if (mono.empty()) return Fail(kEmptyAudio, fmt::format("{}: the MP3 stream holds no samples", path));
  if (rate <= 0) return Fail(kEmptyAudio, fmt::format("{}: invalid MP3 sample rate {}", path, rate));
  if (mono.capacity() - mono.size() > kChunkSamples / 2) mono.shrink_to_fit();  // over a chunk
  return MemoryAudioSource(static_cast<int>(rate), std::move(mono));
}

}  // namespace

Result<std::size_t> MemoryAudioSource::Read(std::span<float> dst) {
  if (position_ >= samples_.size()) return std::unexpected(EndOfData());
  const std::size_t n = std::min(dst.size(), samples_.size() - position_);
  std::copy_n(samples_.data() + position_, n, dst.data());
  position_ += n;
  return n;
}

std::optional<std::string> AudioFileExtension(std::string_view path) {
  for (std::size_t k = path.size(); k > 0; --k) {
    const char c = path[k - 1];
    if (c == '/' || c == '\\') return std::nullopt;
    if (c != '.') continue;
    std::string_view ext = path.substr(k);
    if (ext.empty()) return std::string();
    // Full Unicode lower-casing (root locale), not the one-to-one map.
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    std::u16string wide(ext.size() + 1, u'\0');
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, ext.data(),
                         static_cast<int32_t>(ext.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(ext);
    std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
    int32_t lower_len =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(ext);
    std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return std::string(ext);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
  }
  return std::nullopt;
}

bool LooksLikeMp3(int fd) {
  unsigned char head[2];
  std::size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  (void)::lseek(fd, 0, SEEK_SET);
  return got == sizeof head && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

std::vector<float> PcmToMono(const PcmBuffer& pcm, ChannelChoice channels) {
  const std::size_t ch = pcm.channels > 0 ? static_cast<std::size_t>(pcm.channels) : 1;
  const std::size_t frames = pcm.samples.size() / ch;
  std::vector<float> out(frames);
  MixFrames(pcm.samples.data(), frames, ch, channels, std::ldexp(1.0, pcm.bits - 1), out.data());
  return out;
}

void Stereo16ToMono(std::span<const int16_t> interleaved, ChannelChoice channels, std::span<float> out) {
  const std::size_t frames = std::min(interleaved.size() / 2, out.size());
  constexpr float kScale = 1.0f / 32768.0f;
  const int16_t* s = interleaved.data();
  if (channels == ChannelChoice::FirstOnly) {
    for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(s[2 * i]) * kScale;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const float sum = static_cast<float>(int32_t{s[2 * i]} + int32_t{s[2 * i + 1]});
    out[i] = sum * 0.5f * kScale;
  }
}

Result<MemoryAudioSource> LoadAudioFile(const std::string& path, ChannelChoice channels) {
  // Closed on every path out.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) {
    return Fail(kAudioOpenFailed, fmt::format("open {}: {}", path, std::strerror(errno)));
  }
  const int fd = file.Get();
  const std::optional<std::string> ext = AudioFileExtension(path);
  if (ext == "wav") return DecodeSndfile(fd, Container::Wav, path, channels);
  if (ext == "aif" || ext == "aiff") return DecodeSndfile(fd, Container::Aiff, path, channels);
  if (ext == "mp3" || LooksLikeMp3(fd)) return DecodeMp3(fd, path, channels, Mp3Sizing{});
  return Fail(kUnsupportedFormat, fmt::format("{}: unsupported audio format", path));
}

Result<MemoryAudioSource> LoadMp3ForTesting(const std::string& path, ChannelChoice channels,
                                            std::optional<std::size_t> length) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) {
    return Fail(kAudioOpenFailed, fmt::format("open {}: {}", path, std::strerror(errno)));
  }
  return DecodeMp3(file.Get(), path, channels, Mp3Sizing{false, length});
}

}  // namespace tarvo
