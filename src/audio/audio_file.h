// Audio files (WAV, AIFF/AIFF-C, MP3 on a local path) decoded whole into
// memory as mono samples at the file's own rate.
//
//   auto src = LoadAudioFile("/music/take.wav", ChannelChoice::Mix);
//   if (!src) return std::unexpected(src.error().Wrap("open audio file"));
//   std::array<float, 1024> block;
//   while (auto n = src->Read(block)) { ... }   // ends with EndOfData()
//
// The decoder is chosen by the extension ("wav", "aif"/"aiff", "mp3",
// compared after lower-casing); a file with any other extension is taken
// as MP3 only when it starts with an MPEG frame sync. Each pass over a file
// is a new LoadAudioFile: a MemoryAudioSource never rewinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_source.h"
#include "audio/sample_buffer.h"
#include "base/error.h"

namespace tarvo {

// How a multi-channel file becomes mono: the mean over all channels, or
// the first channel alone (what the "WFM" mode asks for).
enum class ChannelChoice { Mix, FirstOnly };

inline constexpr std::string_view kAudioOpenFailed = "audio.open_failed";
inline constexpr std::string_view kUnsupportedFormat = "audio.unsupported_format";
inline constexpr std::string_view kInvalidWav = "audio.invalid_wav";
inline constexpr std::string_view kWavReadFailed = "audio.wav_read_failed";
inline constexpr std::string_view kInvalidAiff = "audio.invalid_aiff";
inline constexpr std::string_view kAiffReadFailed = "audio.aiff_read_failed";
inline constexpr std::string_view kMp3OpenFailed = "audio.mp3_open_failed";
inline constexpr std::string_view kMp3DecodeFailed = "audio.mp3_decode_failed";
inline constexpr std::string_view kAudioSeekFailed = "audio.seek_failed";
// A decoded stream without samples or without a positive rate: such a
// source could neither be paced nor repeated.
inline constexpr std::string_view kEmptyAudio = "audio.empty";

// A whole decoded file. Owns its samples, in a buffer whose memory goes
// back to the system when the source is freed (sample_buffer.h); holds no
// file, handle or lock, and is read by one thread at a time.
class MemoryAudioSource final : public AudioSource {
 public:
  MemoryAudioSource(int sample_rate, SampleBuffer samples) : sampleRate_(sample_rate), samples_(std::move(samples)) {}
  // A copy of `samples`.
  MemoryAudioSource(int sample_rate, std::span<const float> samples)
      : MemoryAudioSource(sample_rate, SampleBuffer(samples.begin(), samples.end())) {}

  // Changes nothing: reads go on as before.
  Status Close() override { return {}; }
  // Copies the next samples; at the end 0 and EndOfData(), on every call.
  Result<std::size_t> Read(std::span<float> dst) override;
  int SampleRate() const override { return sampleRate_; }

  std::span<const float> Samples() const { return samples_; }
  std::size_t Position() const { return position_; }

 private:
  int sampleRate_;
  SampleBuffer samples_;
  std::size_t position_ = 0;
};

// Decodes the file at path (a local path, opened as given; nothing is
// fetched from a network). A WAV or AIFF header whose rate is 0 is taken
// at 48000 Hz; a file that decodes to no samples, or to a rate that is not
// positive, is refused (kEmptyAudio). On any failure no source is
// returned, and the file is closed on every path.
Result<MemoryAudioSource> LoadAudioFile(const std::string& path, ChannelChoice channels);

// The text after the last '.' of path when no '/' or '\' follows it,
// lower-cased by the full Unicode mapping; none when there is no such dot.
std::optional<std::string> AudioFileExtension(std::string_view path);

// True when the open file begins with an MPEG audio frame sync (0xFF, then
// a byte with its top three bits set). The file is rewound afterwards. A
// file that starts with a tag block (ID3) is not recognised.
bool LooksLikeMp3(int fd);

// Interleaved integer PCM as the WAV and AIFF readers deliver it: signed
// values at the file's bit depth (8-bit WAV already centred on 0).
struct PcmBuffer {
  std::vector<int32_t> samples;
  int channels = 0;
  int bits = 16;
};

// Whole frames to mono: the exact integer sum over the channels divided by
// the channel count and by 2^(bits-1) in double precision, rounded once to
// float; or the first channel alone. An incomplete last frame is ignored.
std::vector<float> PcmToMono(const PcmBuffer& pcm, ChannelChoice channels);

// Interleaved signed 16-bit stereo, the form the MP3 decoder delivers, to
// mono: (L + R) * 0.5 * 2^-15 in float, or L * 2^-15.
void Stereo16ToMono(std::span<const int16_t> interleaved, ChannelChoice channels, std::span<float> out);

}  // namespace tarvo
