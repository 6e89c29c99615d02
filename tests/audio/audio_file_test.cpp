/*
 * Checks the path from an audio file on disk to mono float samples: what LoadAudioFile returns for
 * WAV, AIFF and MP3 input, and which error code it gives for input it refuses. Most tests write a
 * small file into a temporary directory, load it and compare the sample rate and samples, for
 * integer PCM exactly and without a tolerance. Longer parameterized suites rebuild the expected
 * result independently, with integer sums for PCM and a separate libmpg123 decode for MP3, so that
 * splitting the work into chunks cannot change a value. The MP3 chunk cases share one set of
 * generated streams, built on first use. A few tests call the smaller helpers directly: the
 * extension parser, the MP3 sniffer and the mono mixers.
 */
#include "audio/audio_file.h"
#include "audio/audio_file_internal.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpg123.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "audio_fixtures.h"

namespace tarvo {
namespace {

using testing_support::TempDir;
using testing_support::WavBytes;
using testing_support::WriteBytes;

// One file to build and the floats it must decode to. `raw` holds interleaved samples as bit
// patterns of `bits` width, so negative values go through U16, U24 or U32 first; `want` has one
// entry per whole frame.
struct WavCase {
  const char* name;
  int channels;
  int bits;
  std::vector<int64_t> raw;  // as stored in the file
  ChannelChoice choice;
  std::vector<float> want;
};

// Averages one frame and scales it to full scale in double. The sum is an integer and the last
// division is by a power of two, so neither adds rounding. For {8388607, 8388606} at 24 bits the
// sum is 16777213, the mean 8388606.5, and the result 8388606.5 / 8388608.
double Exact(std::initializer_list<int64_t> frame, int bits) {
  int64_t sum = 0;
  for (int64_t v : frame) sum += v;
  return static_cast<double>(sum) / static_cast<double>(frame.size()) / std::ldexp(1.0, bits - 1);
}

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of dumping the struct's bytes. It has to stay in the same namespace as WavCase.
void PrintTo(const WavCase& c, std::ostream* os) { *os << c.name; }

class WavDecodeTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavDecodeTest, MonoValuesAreExact) {
  const WavCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("case.wav");
  WriteBytes(path, WavBytes(c.channels, c.bits, 22050, c.raw));
  auto src = LoadAudioFile(path, c.choice);
  ASSERT_TRUE(src.has_value()) << src.error().message;
  EXPECT_EQ(src->SampleRate(), 22050);
  // ASSERT rather than EXPECT, because the loop below indexes Samples() up to the expected size.
  ASSERT_EQ(src->Samples().size(), c.want.size());
  for (std::size_t k = 0; k < c.want.size(); ++k) {
    EXPECT_EQ(src->Samples()[k], c.want[k]) << "sample " << k;
  }
}

// These turn a signed value into its two's complement bit pattern: U16(-16384) is 0xC000 and
// U24(-1) is 0xFFFFFF, where the mask drops the top byte. They must stay constexpr: a brace list
// of int64_t accepts a uint64_t only if it is a constant that fits.
constexpr uint64_t U16(int v) { return static_cast<uint16_t>(v); }
constexpr uint64_t U24(int v) { return static_cast<uint32_t>(v) & 0xFFFFFF; }
constexpr uint64_t U32(int64_t v) { return static_cast<uint32_t>(v); }

// Some results worth working out: unsigned 8-bit samples are centred on 128, so 0 becomes (0 -
// 128) / 128 = -1. In stereo32_extremes the two channels add up to more than an int32_t holds, so
// the sum needs a wider type. 1 - 2^-31 has no float of its own and rounds to 1.0f, while 1 -
// 2^-23 is exact. In incomplete_last_frame the pairs (100, 300) and (-2, -4) give 200 and -3, and
// the lone 7 is dropped. The lambda supplies the test names, which must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavDecodeTest,
    ::testing::Values(
        WavCase{"stereo16_mix", 2, 16, {U16(16384), U16(-16384)}, ChannelChoice::Mix, {0.0f}},
        WavCase{"stereo16_first", 2, 16, {U16(16384), U16(-16384)}, ChannelChoice::FirstOnly, {0.5f}},
        WavCase{"three_channels_min", 3, 16, {U16(-32768), U16(-32768), U16(-32768)}, ChannelChoice::Mix, {-1.0f}},
        // (1 + 2 + 2) / 3 / 32768 rounded once, not in float steps.
        WavCase{"three_channels_rounding",
                3,
                16,
                {1, 2, 2},
                ChannelChoice::Mix,
                {static_cast<float>(Exact({1, 2, 2}, 16))}},
        WavCase{"unsigned8", 1, 8, {128, 0, 255}, ChannelChoice::Mix, {0.0f, -1.0f, 127.0f / 128.0f}},
        WavCase{"signed24",
                1,
                24,
                {U24(8388607), U24(-8388608), U24(-1)},
                ChannelChoice::Mix,
                {static_cast<float>(1.0 - std::ldexp(1.0, -23)), -1.0f, static_cast<float>(-std::ldexp(1.0, -23))}},
        WavCase{"stereo24_mix",
                2,
                24,
                {U24(8388607), U24(8388606)},
                ChannelChoice::Mix,
                {static_cast<float>(Exact({8388607, 8388606}, 24))}},
        WavCase{"signed32",
                1,
                32,
                {U32(std::numeric_limits<int32_t>::min()), U32(std::numeric_limits<int32_t>::max()), U32(3)},
                ChannelChoice::Mix,
                {-1.0f, static_cast<float>(1.0 - std::ldexp(1.0, -31)), static_cast<float>(std::ldexp(3.0, -31))}},
        WavCase{"stereo32_extremes",
                2,
                32,
                {U32(std::numeric_limits<int32_t>::max()), U32(std::numeric_limits<int32_t>::max())},
                ChannelChoice::Mix,
                {static_cast<float>(1.0 - std::ldexp(1.0, -31))}},
        // Five samples of a stereo payload are two whole frames.
        WavCase{"incomplete_last_frame",
                2,
                16,
                {U16(100), U16(300), U16(-2), U16(-4), U16(7)},
                ChannelChoice::Mix,
                {200.0f / 32768.0f, -3.0f / 32768.0f}}),
    [](const auto& p) { return std::string(p.param.name); });

// Two kinds of refusal are kept apart: a WAV file with an unsupported sample type gives
// kWavReadFailed, while bytes that do not form a usable WAV file give kInvalidWav.
TEST(AudioFile, RefusesWavThatIsNotPlainIntegerPcm) {
  TempDir dir;
  // Float samples: the reader delivers integers only.
  const std::string flt = dir.File("float.wav");
  ASSERT_TRUE(testing_support::WriteWithSndfile(flt, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, {1, 2, 3}));
  auto r = LoadAudioFile(flt, ChannelChoice::Mix);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kWavReadFailed);

  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> aiff_as_wav;
  const std::string aiff = dir.File("x.aiff");
  ASSERT_TRUE(testing_support::WriteWithSndfile(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000, {1, 2, 3}));
  // A file with a header but no samples counts as invalid too, not as an empty success.
  const std::vector<Bad> bads = {
      {"garbage.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f', 'i', 'l', 'e'}},
      {"empty_payload.wav", WavBytes(1, 16, 8000, {})},
      {"truncated.wav", {'R', 'I', 'F', 'F'}},
  };
  for (const Bad& b : bads) {
    const std::string p = dir.File(b.name);
    WriteBytes(p, b.bytes);
    auto res = LoadAudioFile(p, ChannelChoice::Mix);
    ASSERT_FALSE(res) << b.name;
    EXPECT_EQ(res.error().code, kInvalidWav) << b.name;
  }
  // An AIFF file named .wav is not a WAV file.
  std::filesystem::copy_file(aiff, dir.File("aiff.wav"));
  auto res = LoadAudioFile(dir.File("aiff.wav"), ChannelChoice::Mix);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().code, kInvalidWav);
}

// `format` is the libsndfile format word used to write the file. `code` is the error expected from
// loading it, and an empty one means that the load must succeed.
struct AiffCase {
  const char* name;
  int format;
  std::string_view code;  // empty: decodes
};

// The upper-case .AIF name also checks that the extension is matched without regard to case. Float
// and u-law files are well-formed AIFF-C, yet they are refused because their samples are not
// integer PCM.
TEST(AudioFile, AiffAndAiffcEncodings) {
  const std::vector<AiffCase> cases = {
      {"plain16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {}},
      {"plain24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, {}},
      {"plain32.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, {}},
      {"sowt.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, {}},
      {"tone.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {}},
      {"float.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, kInvalidAiff},
      {"ulaw.aiff", SF_FORMAT_AIFF | SF_FORMAT_ULAW, kInvalidAiff},
  };
  // Three stereo frames whose mixes are exact: (16384 - 16384) / 2 = 0, two minimum values give
  // -1, and (32767 + 1) / 2 = 16384, which is 0.5 of full scale. The same floats are expected at
  // 16, 24 and 32 bits.
  const std::vector<int16_t> frames = {16384, -16384, -32768, -32768, 32767, 1};
  for (const AiffCase& c : cases) {
    TempDir dir;
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing_support::WriteWithSndfile(path, c.format, 2, 11025, frames)) << c.name;
    auto src = LoadAudioFile(path, ChannelChoice::Mix);
    if (!c.code.empty()) {
      ASSERT_FALSE(src) << c.name;
      EXPECT_EQ(src.error().code, c.code) << c.name;
      continue;
    }
    ASSERT_TRUE(src) << c.name << ": " << src.error().message;
    EXPECT_EQ(src->SampleRate(), 11025);
    ASSERT_EQ(src->Samples().size(), 3u) << c.name;
    EXPECT_EQ(src->Samples()[0], 0.0f) << c.name;
    EXPECT_EQ(src->Samples()[1], -1.0f) << c.name;
    EXPECT_EQ(src->Samples()[2], static_cast<float>(32768.0 / 2 / 32768.0)) << c.name;
  }
}

// In AIFF the byte 0x80 is the minimum, while in an 8-bit WAV file it is silence. Reading this
// file with the WAV rule would shift each sample by half the range.
TEST(AudioFile, AiffEightBitIsSigned) {
  TempDir dir;
  const std::string path = dir.File("s8.aiff");
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = 8000;
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_S8;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr);
  // sf_write_int takes samples left-justified in 32 bits, and an 8-bit file keeps the top byte.
  // INT32_MIN is therefore stored as 0x80, 127 << 24 as 0x7F and 1 << 24 as 0x01.
  const int values[] = {INT32_MIN, 0, 127 << 24, 1 << 24};
  ASSERT_EQ(sf_write_int(sf, values, 4), 4);
  // Closing must come before the load: libsndfile completes the header and writes out what it
  // still buffers here.
  sf_close(sf);
  auto src = LoadAudioFile(path, ChannelChoice::Mix);
  ASSERT_TRUE(src) << src.error().message;
  ASSERT_EQ(src->Samples().size(), 4u);
  EXPECT_EQ(src->Samples()[0], -1.0f);
  EXPECT_EQ(src->Samples()[1], 0.0f);
  EXPECT_EQ(src->Samples()[2], 127.0f / 128.0f);
}

// AIFF and AIFF-C bytes built by hand, so the encodings libsndfile never
// writes ("NONE", "twos") are checked as well.
TEST(AudioFile, HandMadeAiffAndAiffc) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ChannelChoice choice;
    std::vector<float> want;  // empty: refused as not a valid AIFF file
  };
  // The optional last argument of AiffBytes is the AIFF-C compression type. "NONE" has to decode
  // like plain AIFF, while "twos" and "fl32" have to be refused even though "twos" names ordinary
  // big-endian integers.
  const std::vector<Case> cases = {
      {"plain_stereo16",
       testing_support::AiffBytes(2, 16, 22050, {U16(16384), U16(-16384)}),
       ChannelChoice::Mix,
       {0.0f}},
      {"none_stereo16_first",
       testing_support::AiffBytes(2, 16, 22050, {U16(16384), U16(-16384)}, "NONE"),
       ChannelChoice::FirstOnly,
       {0.5f}},
      {"none_three_channels",
       testing_support::AiffBytes(3, 16, 22050, {U16(-32768), U16(-32768), U16(-32768)}, "NONE"),
       ChannelChoice::Mix,
       {-1.0f}},
      {"none_24",
       testing_support::AiffBytes(1, 24, 22050, {U24(8388607), U24(-8388608)}, "NONE"),
       ChannelChoice::Mix,
       {static_cast<float>(1.0 - std::ldexp(1.0, -23)), -1.0f}},
      // 8-bit AIFF is signed: no centring.
      {"plain_signed8",
       testing_support::AiffBytes(1, 8, 22050, {0x80, 0x00, 0x7F}),
       ChannelChoice::Mix,
       {-1.0f, 0.0f, 127.0f / 128.0f}},
      {"twos_refused", testing_support::AiffBytes(1, 16, 22050, {1, 2}, "twos"), ChannelChoice::Mix, {}},
      {"fl32_refused", testing_support::AiffBytes(1, 32, 22050, {1, 2}, "fl32"), ChannelChoice::Mix, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".aiff");
    WriteBytes(path, c.bytes);
    auto src = LoadAudioFile(path, c.choice);
    if (c.want.empty()) {
      ASSERT_FALSE(src) << c.name;
      EXPECT_EQ(src.error().code, kInvalidAiff) << c.name;
      // The message must name the file, so that a user who loads several can tell which one was
      // refused.
      EXPECT_THAT(src.error().message, ::testing::HasSubstr(path)) << c.name;
      continue;
    }
    ASSERT_TRUE(src) << c.name << ": " << src.error().message;
    EXPECT_EQ(src->SampleRate(), 22050) << c.name;
    // Comparing whole vectors checks the sample count and each value in one step.
    EXPECT_EQ(std::vector<float>(src->Samples().begin(), src->Samples().end()), c.want) << c.name;
  }
  // No COMM chunk at all.
  const std::string bare = dir.File("bare.aif");
  // A FORM chunk of length 4, stored big-endian, which holds just the type AIFF. The container is
  // recognisable, but nothing gives a channel count or sample width.
  WriteBytes(bare, {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'});
  auto r = LoadAudioFile(bare, ChannelChoice::Mix);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInvalidAiff);
}

// A zero rate would be useless to later code that divides by it, so the loader substitutes a
// default instead of refusing the file. The samples must be unaffected: the second frame is still
// (100 + 300) / 2 = 200.
TEST(AudioFile, HeaderRateOfZeroIsTakenAs48000) {
  TempDir dir;
  const std::string wav = dir.File("zero.wav");
  WriteBytes(wav, WavBytes(2, 16, 0, {U16(16384), U16(-16384), U16(100), U16(300)}));
  const std::string aiff = dir.File("zero.aiff");
  WriteBytes(aiff, testing_support::AiffBytes(2, 16, 0, {U16(16384), U16(-16384), U16(100), U16(300)}));
  for (const std::string& path : {wav, aiff}) {
    auto src = LoadAudioFile(path, ChannelChoice::Mix);
    ASSERT_TRUE(src) << path << ": " << src.error().message;
    EXPECT_EQ(src->SampleRate(), 48000) << path;
    EXPECT_EQ(std::vector<float>(src->Samples().begin(), src->Samples().end()),
              (std::vector<float>{0.0f, 200.0f / 32768.0f}))
        << path;
  }
}

// Counts this process's open descriptors through Linux's /proc. The directory iterator holds a
// descriptor of its own while it runs, which is counted on each call and so cancels out when two
// results are compared.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The list mixes files that load with ones that fail at different stages: opening, format
// detection, header parsing and decoding. An early return that forgets its descriptor shows up as
// a higher count at the end.
TEST(AudioFile, NoDescriptorIsLeftOpenOnAnyPath) {
  TempDir dir;
  std::vector<std::string> paths;
  auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    paths.push_back(dir.File(name));
    WriteBytes(paths.back(), bytes);
  };
  add("ok.wav", WavBytes(1, 16, 8000, {1, 2}));
  add("zero.wav", WavBytes(1, 16, 0, {1, 2}));
  add("bad.wav", {'R', 'I', 'F', 'F'});
  add("ok.aiff", testing_support::AiffBytes(1, 16, 8000, {1, 2}));
  add("twos.aiff", testing_support::AiffBytes(1, 16, 8000, {1, 2}, "twos"));
  add("sync.bin", {0xFF, 0xFB, 0x00});
  add("plain.txt", {'h', 'i'});
  add("bad.mp3", {'n', 'o'});
  // Added to the list without being written, so that the failed open is covered as well.
  paths.push_back(dir.File("missing.wav"));
  IgnoreError(LoadAudioFile(paths[0], ChannelChoice::Mix),
              "warm-up only: the loads are timed, not checked");  // the libraries' own first-use set-up
  // The baseline is taken after the first load, since descriptors that a library opens once and
  // keeps would otherwise look like a leak.
  const int before = OpenDescriptors();
  for (const std::string& p : paths)
    IgnoreError(LoadAudioFile(p, ChannelChoice::Mix), "warm-up only: the loads are timed, not checked");
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(AudioFile, ExtensionRules) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Song.MP3", "mp3"},
      {"song.mp3", "mp3"},
      {"tone.AIF", "aif"},
      {"/a/b/c.WaV", "wav"},
      {"C:\\take.v2\\recording", std::nullopt},
      {"/take.v2/recording", std::nullopt},
      {"noext", std::nullopt},
      {"dot.", ""},
      {"archive.tar.GZ", "gz"},
      // Full lower-casing maps U+0130 to "i" plus a combining dot, so this
      // is not "aiff".
      {"x.A\u0130FF", "ai\u0307ff"},
      {"x.\u00C4U", "\u00E4u"},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFileExtension(c.path), c.want) << c.path;
}

// Separates a file that opens but is not recognised (kUnsupportedFormat) from one that cannot be
// opened (kAudioOpenFailed). Files shorter than two bytes must reach the first result without a
// read error. In sync.au the leading sync selects the MP3 decoder, which then finds no complete
// frame, hence kEmptyAudio.
TEST(AudioFile, UnsupportedAndUnopenableFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"tagged.bin", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, kUnsupportedFormat},
      {"sound.au", {'.', 's', 'n', 'd', 0, 0, 0, 24}, kUnsupportedFormat},
      {"one.dat", {0xFF}, kUnsupportedFormat},
      {"empty", {}, kUnsupportedFormat},
      {"sync.au", {0xFF, 0xFB, 0, 0}, kEmptyAudio},  // a frame sync decides, whatever the extension
  };
  for (const Case& c : cases) {
    const std::string p = dir.File(c.name);
    WriteBytes(p, c.bytes);
    auto r = LoadAudioFile(p, ChannelChoice::Mix);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
  }
  // A URL gets no special treatment here; it fails at the open step with the same code as a
  // missing local path.
  for (const char* p : {"https://example.com/stream.mp3", "/nonexistent/tarvo/file.wav"}) {
    auto r = LoadAudioFile(p, ChannelChoice::Mix);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, kAudioOpenFailed) << p;
  }
  // A .wav that cannot be read as a directory entry fails at the open step too.
  auto r = LoadAudioFile(dir.Path().string() + "/missing.wav", ChannelChoice::Mix);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kAudioOpenFailed);
}

// An MPEG frame sync is eleven set bits: the whole first byte and the top three bits of the
// second. 0xFF 0xE0 just meets that, while 0xFF 0xDF (1101 1111) misses the third bit. A one-byte
// file is too short and must give false.
TEST(AudioFile, LooksLikeMp3ReadsTwoBytesAndRewinds) {
  TempDir dir;
  struct Case {
    std::vector<uint8_t> bytes;
    bool want;
  };
  const std::vector<Case> cases = {
      {{0xFF, 0xFB, 0x90}, true}, {{0xFF, 0xE0}, true}, {{0xFF, 0xDF}, false},
      {{0xFE, 0xFB}, false},      {{0xFF}, false},      {{'I', 'D', '3'}, false},
  };
  for (const Case& c : cases) {
    const std::string p = dir.File("sniff");
    WriteBytes(p, c.bytes);
    const UniqueFd fd(::open(p.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(LooksLikeMp3(fd.Get()), c.want);
    // The offset must be back at zero, or whoever reads the descriptor next would miss the first
    // two bytes of the stream.
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), 0);
  }
}

// MP3 is lossy, so lengths and peaks are compared with tolerances here. The 1200 samples allowed
// below are slightly more than one 1152-sample MPEG-1 Layer III frame.
TEST(AudioFile, Mp3DecodesAtItsOwnRate) {
  TempDir dir;
  const auto pcm = testing_support::StereoSine(44100, 1.0, 441.0, 0.5);
  const std::string path = dir.File("Song.MP3");
  ASSERT_TRUE(testing_support::WriteWithSndfile(path, testing_support::kMp3Format, 2, 44100, pcm));
  for (ChannelChoice choice : {ChannelChoice::Mix, ChannelChoice::FirstOnly}) {
    auto src = LoadAudioFile(path, choice);
    ASSERT_TRUE(src) << src.error().message;
    EXPECT_EQ(src->SampleRate(), 44100);
    // Gapless decoding gives back about the samples that went in.
    EXPECT_NEAR(static_cast<double>(src->Samples().size()), 44100.0, 1200.0);
    float peak = 0;
    for (float v : src->Samples()) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 0.05);
  }
  // Left only: the first channel alone has the full peak, the mix half.
  auto left_only = testing_support::StereoSine(44100, 0.5, 441.0, 0.5);
  // Samples are interleaved left, right, so the odd indices are the right channel. With it silent,
  // the mix peaks at (0.5 + 0) / 2 = 0.25 while FirstOnly keeps 0.5.
  for (std::size_t k = 1; k < left_only.size(); k += 2) left_only[k] = 0;
  const std::string left_path = dir.File("left.mp3");
  ASSERT_TRUE(testing_support::WriteWithSndfile(left_path, testing_support::kMp3Format, 2, 44100, left_only));
  for (auto [choice, peak_want] : {std::pair{ChannelChoice::FirstOnly, 0.5}, std::pair{ChannelChoice::Mix, 0.25}}) {
    auto src = LoadAudioFile(left_path, choice);
    ASSERT_TRUE(src) << src.error().message;
    float peak = 0;
    for (float v : src->Samples()) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, peak_want, 0.05);
  }
  // Mono files arrive as two equal channels; a sniffed file decodes alike.
  std::vector<int16_t> mono(22050);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  const std::string mono_path = dir.File("mono.mp3");
  ASSERT_TRUE(testing_support::WriteWithSndfile(mono_path, testing_support::kMp3Format, 1, 22050, mono));
  auto src = LoadAudioFile(mono_path, ChannelChoice::Mix);
  ASSERT_TRUE(src) << src.error().message;
  EXPECT_EQ(src->SampleRate(), 22050);
  // 22050 samples went in. Had the two equal channels been returned as separate samples the
  // content would double, but this line is just a lower bound against lost audio.
  EXPECT_GT(src->Samples().size(), 20000u);
}

// Covers detection by content alone: the .bin extension says nothing, so the file decodes only if
// its first two bytes are a frame sync.
TEST(AudioFile, SniffedMp3WithoutTagDecodes) {
  TempDir dir;
  const std::string mp3 = dir.File("a.mp3");
  ASSERT_TRUE(testing_support::WriteWithSndfile(mp3, testing_support::kMp3Format, 2, 48000,
                                                testing_support::StereoSine(48000, 0.5, 1000, 0.3)));
  // Strip a leading ID3v2 tag, if the encoder wrote one, so the file
  // starts at a frame sync.
  std::ifstream in(mp3, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The size check comes first because the expression below reads up to bytes[9].
  if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
    // An ID3v2 size is stored in four bytes of seven bits each and leaves out the 10-byte header.
    // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio would start at offset 267.
    std::size_t tag =
        10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    // The tagged file is not recognised under an unknown extension.
    WriteBytes(dir.File("tagged.bin"), bytes);
    auto tagged = LoadAudioFile(dir.File("tagged.bin"), ChannelChoice::Mix);
    ASSERT_FALSE(tagged);
    EXPECT_EQ(tagged.error().code, kUnsupportedFormat);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tag));
  }
  while (!bytes.empty() && bytes[0] != 0xFF) bytes.erase(bytes.begin());
  // By now the first byte is 0xFF or the vector is empty; the loop above also skips padding left
  // between the tag and the first frame.
  WriteBytes(dir.File("noise.bin"), bytes);
  auto src = LoadAudioFile(dir.File("noise.bin"), ChannelChoice::Mix);
  ASSERT_TRUE(src) << src.error().message;
  EXPECT_EQ(src->SampleRate(), 48000);
}

// The first pair shows why the sum must not be halved as an integer: (32767 - 32768) / 2 is -0.5,
// which over 32768 gives -1/65536, the literal below. Integer division would give 0. The last pair
// checks that two minimum values do not wrap around in 16 bits.
TEST(AudioFile, Stereo16MixIsExact) {
  const std::array<int16_t, 6> pcm = {32767, -32768, 16384, -16384, -32768, -32768};
  std::array<float, 3> mix{}, first{};
  Stereo16ToMono(pcm, ChannelChoice::Mix, mix);
  Stereo16ToMono(pcm, ChannelChoice::FirstOnly, first);
  EXPECT_EQ(mix[0], -0.0000152587890625f);
  EXPECT_EQ(first[0], 0.999969482421875f);
  EXPECT_EQ(mix[1], 0.0f);
  EXPECT_EQ(first[1], 0.5f);
  EXPECT_EQ(mix[2], -1.0f);
}

TEST(AudioFile, PcmToMonoTreatsMissingChannelCountAsMono) {
  // Three samples, a channel count of 0 and 16 bits. Taking the count literally would divide by
  // zero; taken as one channel, each sample is its own frame, and 16384 / 32768 = 0.5.
  PcmBuffer pcm{{16384, -16384, 3}, 0, 16};
  auto out = PcmToMono(pcm, ChannelChoice::Mix);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
}

// Files longer than the decoder's chunk, with frame counts that leave
// every chunk edge inside the file, decode to the same bits as the whole
// file mixed at once: the exact channel sum over the count and full scale
// in double, rounded once to float.
struct LongFileCase {
  const char* name;
  int format;
  // Must match the PCM width in `format`: the value range, the shift and the scale of the test are
  // all derived from it.
  int bits;
  int channels;
  ChannelChoice choice;
};

void PrintTo(const LongFileCase& c, std::ostream* os) { *os << c.name; }

class LongFileTest : public ::testing::TestWithParam<LongFileCase> {};

TEST_P(LongFileTest, ChunkEdgesDecodeAsTheWholeFile) {
  const LongFileCase& c = GetParam();
  const auto ch = static_cast<std::size_t>(c.channels);
  // Enough frames for 768 KiB of 16-bit samples, plus 777 so that the total is not a round
  // multiple. For stereo that is 786432 / 4 + 777 = 197385 frames. The count does not depend on
  // `bits`, so wider samples make longer files.
  const std::size_t frames = 3 * (256 * 1024) / (2 * ch) + 777;
  // The seed is fixed by the case, for example 16 * 16 + 2 = 258 for 16-bit stereo, so a failure
  // can be repeated.
  std::mt19937 gen(static_cast<unsigned>(c.bits * 16 + c.channels));
  // Full-range values (the extremes included), left-justified as
  // libsndfile takes them.
  std::uniform_int_distribution<int64_t> value(-(int64_t{1} << (c.bits - 1)), (int64_t{1} << (c.bits - 1)) - 1);
  std::vector<int64_t> raw(frames * ch);
  for (int64_t& v : raw) v = value(gen);
  // The extremes are written explicitly because random draws, above all at 32 bits, would hardly
  // ever hit them. The shift is done in int64_t, since 1 << 31 does not fit an int.
  raw[0] = -(int64_t{1} << (c.bits - 1));
  raw[1] = (int64_t{1} << (c.bits - 1)) - 1;
  std::vector<int32_t> left(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k) {
    // Shifting the unsigned form avoids shifting a negative number. At 8 bits, -128 becomes
    // 0x80000000. libsndfile itself adds the offset for unsigned 8-bit WAV, so `raw` stays signed
    // and centred on zero for each format.
    left[k] = static_cast<int32_t>(static_cast<uint32_t>(raw[k]) << (32 - c.bits));
  }
  TempDir dir;
  // A bit test is enough because the WAV and AIFF type codes used by these cases share no bits.
  // Another container type would need a proper comparison under SF_FORMAT_TYPEMASK.
  const std::string path = dir.File(c.format & SF_FORMAT_AIFF ? "long.aiff" : "long.wav");
  SF_INFO info{};
  info.channels = c.channels;
  info.samplerate = 22050;
  info.format = c.format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  // sf_writef_int counts frames, not single samples; passing raw.size() would make it read past
  // the buffer for multichannel cases.
  ASSERT_EQ(sf_writef_int(sf, left.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(sf);

  auto src = LoadAudioFile(path, c.choice);
  ASSERT_TRUE(src.has_value()) << src.error().message;
  ASSERT_EQ(src->Samples().size(), frames);
  const double scale = std::ldexp(1.0, c.bits - 1);
  for (std::size_t i = 0; i < frames; ++i) {
    double want = 0;
    if (c.choice == ChannelChoice::FirstOnly) {
      want = static_cast<double>(raw[i * ch]) / scale;
    } else {
      // Sums in 64 bits, as two 32-bit samples can already overflow an int32_t. The double result
      // is narrowed to float once, at the comparison; narrowing each channel first could change
      // the last bit.
      int64_t sum = 0;
      for (std::size_t k = 0; k < ch; ++k) sum += raw[i * ch + k];
      want = static_cast<double>(sum) / static_cast<double>(ch) / scale;
    }
    // Stops at the first wrong frame, which otherwise could be followed by hundreds of thousands
    // of similar messages.
    ASSERT_EQ(src->Samples()[i], static_cast<float>(want)) << "frame " << i;
  }
}

// The cases with three and five 24-bit channels have frames of 9 and 15 bytes. These do not divide
// a power-of-two buffer evenly, so a frame can straddle its edge.
INSTANTIATE_TEST_SUITE_P(
    AudioFile, LongFileTest,
    ::testing::Values(LongFileCase{"Wav16Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 2, ChannelChoice::Mix},
                      LongFileCase{"Wav16StereoFirst", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 2,
                                   ChannelChoice::FirstOnly},
                      LongFileCase{"Wav8Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, 1, ChannelChoice::Mix},
                      LongFileCase{"Wav24Three", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, 3, ChannelChoice::Mix},
                      LongFileCase{"Wav32Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, 2, ChannelChoice::Mix},
                      LongFileCase{"Aiff16Stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, 2, ChannelChoice::Mix},
                      LongFileCase{"Aiff24Five", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 5, ChannelChoice::Mix},
                      LongFileCase{"Aiff32Mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32, 1, ChannelChoice::Mix}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// MP3 streams longer than the decoder's chunk decode to the same samples
// as the whole stream decoded at once by a bare libmpg123 handle and mixed
// afterwards: (L + R) * 0.5 * 2^-15 in float, or L * 2^-15.
struct WholeMp3 {
  bool ok = false;  // the stream ended without a decoder error
  long rate = 0;    // the last format's rate
  std::vector<float> mix, first;
};

// Produces the reference that the loader is compared with. `ok` stays false when the file cannot
// be opened, the handle cannot be created or decoding stops with an error, and samples decoded
// before such an error are still returned.
WholeMp3 DecodeWholeMp3(const std::string& path) {
  WholeMp3 whole;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY));
  if (!fd.Valid()) return whole;
  mpg123_init();
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (mh == nullptr) return whole;
  // Forced stereo makes mono streams arrive as pairs of equal samples, so the code below can treat
  // `pcm` as interleaved pairs throughout, even when a stream changes from stereo to mono.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  // Clears the default output formats before the loop allows 16-bit stereo at each rate the
  // library supports. The decoder then keeps the stream's own rate and cannot hand out another
  // sample type, which the int16_t buffer would misread.
  mpg123_format_none(mh);
  for (std::size_t k = 0; k < rate_count; ++k) mpg123_format(mh, rates[k], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<int16_t> pcm;
  if (mpg123_open_fd(mh, fd.Get()) == MPG123_OK) {
    std::vector<int16_t> chunk(4096);
    for (;;) {
      std::size_t done = 0;
      // Sizes are in bytes on both sides: 4096 samples are offered as 8192 bytes, and `done` is
      // halved to get back to samples.
      const int rc = mpg123_read(mh, reinterpret_cast<unsigned char*>(chunk.data()), chunk.size() * 2, &done);
      // Append before looking at `rc`, because a call that reports the end or a new format can
      // deliver samples as well.
      pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done / 2));
      // Each format change overwrites the rate, so the last one remains. The second condition
      // fetches a rate if samples arrive before any change was announced.
      if (rc == MPG123_NEW_FORMAT || (whole.rate == 0 && rc == MPG123_OK)) {
        int ch = 0, enc = 0;
        if (mpg123_getformat(mh, &whole.rate, &ch, &enc) != MPG123_OK) break;
        continue;
      }
      if (rc == MPG123_OK) continue;
      // Only a regular end of stream counts as success; any other code reaching this line is a
      // decoder error.
      whole.ok = rc == MPG123_DONE;
      break;
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // The two int16_t values are added as int, so two minimum values give -65536 without wrapping.
    // That sum fits a float exactly and both factors are powers of two, so nothing is rounded: the
    // result is -1.
    whole.mix.push_back(static_cast<float>(pcm[i] + pcm[i + 1]) * 0.5f * (1.0f / 32768.0f));
    whole.first.push_back(static_cast<float>(pcm[i]) * (1.0f / 32768.0f));
  }
  return whole;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw bytes and skips no whitespace. A file that cannot be opened
  // gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

// The seed makes the noise repeatable, and the range stays within about half of full scale (16000
// / 32768). For stereo files `samples` counts both channels.
std::vector<int16_t> Noise(std::size_t samples, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> level(-16000, 16000);
  std::vector<int16_t> out(samples);
  for (int16_t& v : out) v = static_cast<int16_t>(level(gen));
  return out;
}

// The MPEG-1 Layer III frame that starts at `at`: its length in bytes.
std::size_t Layer3FrameBytes(const std::vector<uint8_t>& b, std::size_t at) {
  // The third header byte holds the bitrate index in its top four bits, the rate index in the next
  // two and then the padding bit. The tables cover MPEG-1 Layer III alone, so the caller checks
  // the header first; a reserved index makes at() throw.
  static constexpr std::array<int, 15> kKbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<int, 3> kRates = {44100, 48000, 32000};
  const int kbps = kKbps.at(b[at + 2] >> 4);
  const int rate = kRates.at((b[at + 2] >> 2) & 3);
  // For a third byte of 0x90 the bitrate is 128 kbit/s and the rate 44100 Hz: 18432000 / 44100 is
  // cut to 417 bytes. With the padding bit set (0x92) it is 418.
  return static_cast<std::size_t>(144 * 1000 * kbps / rate + ((b[at + 2] >> 1) & 1));
}

// The fixture streams, written once for the suite: noise (which the
// encoder cannot make cheap) several 64 KiB chunks long, and edited
// copies of it.
struct Mp3Streams {
  // Must stay the first member: members are initialized in declaration order, and the path
  // initializers below call dir.File().
  TempDir dir;
  std::string stereo = dir.File("stereo.mp3");
  std::string mono = dir.File("mono.mp3");
  std::string rate_change = dir.File("rate-change.mp3");
  std::string no_info = dir.File("no-info.mp3");
  std::string cut = dir.File("cut.mp3");
  std::string junk = dir.File("junk.mp3");
  bool ok = false;

  // A constructor cannot use ASSERT, so problems are recorded in `ok` and the test checks it
  // before using any path. An early return leaves some of the files unwritten.
  Mp3Streams() {
    const std::string tail = dir.File("tail.mp3");
    ok = testing_support::WriteWithSndfile(stereo, testing_support::kMp3Format, 2, 44100, Noise(2 * 44100 * 5, 1)) &&
         testing_support::WriteWithSndfile(mono, testing_support::kMp3Format, 1, 22050, Noise(22050 * 8, 2)) &&
         testing_support::WriteWithSndfile(tail, testing_support::kMp3Format, 1, 22050, Noise(22050 * 2, 3));
    if (!ok) return;
    const std::vector<uint8_t> s = FileBytes(stereo);
    std::vector<uint8_t> joined = s;
    // An MP3 stream is a plain sequence of frames that each carry their own header, so appending
    // one file to another gives a stream that changes rate and channel count on the way.
    for (uint8_t b : FileBytes(tail)) joined.push_back(b);
    WriteBytes(rate_change, joined);
    // Without its first frame (the encoder's Info frame) the stream has no
    // frame count in a header, and a VBR stream's length is only a guess.
    ok = s.size() > 4096 && s[0] == 0xFF && (s[1] & 0xFE) == 0xFA;
    // The header test above accepts 0xFA and 0xFB as the second byte, which is MPEG-1 Layer III
    // with or without a checksum. Layer3FrameBytes is right for no other kind, and a wrong length
    // would cut the stream in the wrong place.
    if (!ok) return;
    const std::size_t info = Layer3FrameBytes(s, 0);
    const std::string_view head(reinterpret_cast<const char*>(s.data()), info);
    // Confirms that the first frame really is the encoder's header frame. If it held ordinary
    // audio, removing it would not produce the stream without a frame count that the case needs.
    ok = head.find("Xing") != std::string_view::npos || head.find("Info") != std::string_view::npos;
    WriteBytes(no_info, {s.begin() + static_cast<std::ptrdiff_t>(info), s.end()});
    const auto middle = static_cast<std::ptrdiff_t>(s.size() / 2);
    WriteBytes(cut, {s.begin(), s.begin() + middle + 77});
    std::vector<uint8_t> junked(s.begin(), s.begin() + middle);
    std::mt19937 gen(4);
    // The pseudo-random bytes go between the two halves, so valid audio follows them and the
    // decoder meets the damage in the middle of the stream.
    for (int k = 0; k < 5000; ++k) junked.push_back(static_cast<uint8_t>(gen()));
    junked.insert(junked.end(), s.begin() + middle, s.end());
    WriteBytes(junk, junked);
  }
};

// The local static is built once, on the first call, so encoding the streams costs nothing in a
// run that skips the Mp3ChunkTest cases.
const Mp3Streams& TheMp3Streams() {
  static const Mp3Streams streams;
  return streams;
}

struct Mp3Case {
  const char* name;
  // A pointer to member rather than a path: parameters are created while tests are being
  // registered, and naming a path there would force the streams to be encoded at that point.
  std::string Mp3Streams::*path;
};

void PrintTo(const Mp3Case& c, std::ostream* os) { *os << c.name; }

class Mp3ChunkTest : public ::testing::TestWithParam<Mp3Case> {};

// Each stream is decoded once for reference, then loaded with both channel choices and five length
// estimates. The estimate may affect how memory is reserved, but never the samples, the rate or
// the success of the load.
TEST_P(Mp3ChunkTest, DecodesAsTheWholeStream) {
  const Mp3Streams& streams = TheMp3Streams();
  ASSERT_TRUE(streams.ok) << "cannot write the MP3 fixtures";
  const std::string& path = streams.*GetParam().path;
  const WholeMp3 whole = DecodeWholeMp3(path);
  // The scan's length, then the lengths it could have been wrong by: none,
  // far too short (the result grows), ten times too long (the surplus goes
  // back) and one no file could hold (not believed up front).
  struct Sizing {
    const char* name;
    bool scan;
    std::optional<std::size_t> length;
  };
  // `whole` has to be decoded before this table, as the fourth entry is ten times its real frame
  // count.
  const std::vector<Sizing> sizings = {{"scanned", true, std::nullopt},
                                       {"unknown", false, std::nullopt},
                                       {"one frame", false, 1},
                                       {"ten times", false, 10 * whole.mix.size()},
                                       {"impossible", false, std::numeric_limits<std::size_t>::max()}};
  for (ChannelChoice choice : {ChannelChoice::Mix, ChannelChoice::FirstOnly}) {
    for (const Sizing& sizing : sizings) {
      SCOPED_TRACE(std::string(choice == ChannelChoice::Mix ? "Mix, " : "FirstOnly, ") + sizing.name);
      auto src = sizing.scan ? LoadAudioFile(path, choice) : LoadMp3ForTesting(path, choice, sizing.length);
      // When the reference decoder fails, the loader must fail as well for each estimate, rather
      // than return the part decoded so far.
      if (!whole.ok) {
        ASSERT_FALSE(src.has_value());
        EXPECT_EQ(src.error().code, kMp3DecodeFailed) << src.error().message;
        continue;
      }
      ASSERT_TRUE(src.has_value()) << src.error().message;
      EXPECT_EQ(src->SampleRate(), whole.rate);
      const std::vector<float>& want = choice == ChannelChoice::Mix ? whole.mix : whole.first;
      // Guards the test itself: 16384 stereo frames of 16-bit samples fill 64 KiB, so a stream of
      // 49152 frames or fewer would not cross enough chunk edges to prove anything.
      ASSERT_GT(want.size(), 3u * 16384u);
      ASSERT_EQ(src->Samples().size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        // Comparing the bits is stricter than ==, which treats 0.0f and -0.0f as equal.
        ASSERT_EQ(std::bit_cast<uint32_t>(src->Samples()[i]), std::bit_cast<uint32_t>(want[i])) << "frame " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AudioFile, Mp3ChunkTest,
                         ::testing::Values(Mp3Case{"Stereo", &Mp3Streams::stereo}, Mp3Case{"Mono", &Mp3Streams::mono},
                                           // 44.1 kHz stereo, then 22.05 kHz mono: the rate is the last one's
                                           Mp3Case{"RateChange", &Mp3Streams::rate_change},
                                           Mp3Case{"NoInfoFrame", &Mp3Streams::no_info},
                                           Mp3Case{"CutMidFrame", &Mp3Streams::cut},
                                           // the decoder gives up on the junk, as it always did
                                           Mp3Case{"JunkInside", &Mp3Streams::junk}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MemoryAudioSource, ReadsForwardAndStaysAtTheEnd) {
  MemoryAudioSource src(8000, std::vector<float>(1500, 0.25f));
  std::array<float, 1024> block{};
  // Asking for nothing succeeds with 0, even though 0 might be mistaken for the end; the end is
  // reported as an error instead.
  auto empty = src.Read(std::span<float>());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  auto a = src.Read(block);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 1024u);
  EXPECT_TRUE(src.Close());  // changes nothing
  // Close neither rewinds nor discards, so this read continues at sample 1024 and returns the
  // remaining 1500 - 1024 = 476.
  auto b = src.Read(block);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 476u);
  EXPECT_EQ(block[475], 0.25f);
  // Reading again at the end must repeat the same end-of-data error and leave the position at
  // 1500, so a caller can poll without harm.
  for (int k = 0; k < 3; ++k) {
    auto c = src.Read(block);
    ASSERT_FALSE(c);
    EXPECT_TRUE(IsEndOfData(c.error()));
    EXPECT_EQ(c.error(), EndOfData());
  }
  EXPECT_EQ(src.Position(), 1500u);
}

}  // namespace
}  // namespace tarvo
