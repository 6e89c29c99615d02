// Loading, decoding, resizing and the Lua objects of media inputs.
#include "extensions/runtime/media_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <stb_image.h>
#include <tiffio.h>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "extensions/host/sandbox.h"
#include "extensions/host/script_budget.h"
#include "extensions/host/script_error.h"

namespace tarvo {
namespace {

// Turns files into inputs for scripts: a bounded read, a format choice by leading bytes, a decode
// through stb_image or libtiff into premultiplied 8-bit RGBA with the top row first, and a Lua
// table of functions over the result. Sizes pass CheckImageSize before pixels are allocated, so
// the index arithmetic works on bounded sides. The functions of one Lua object share a userdata
// box that holds the image or file until it is collected. Images a script makes by resizing are
// also charged to its image budget, from before the work starts until that box goes.
static_assert(kImageMemoryLimit == 2 * static_cast<std::size_t>(kMaxImagePixels) * 4,
              "the image budget holds a full-size image and a resized copy of it");

// ENOENT alone maps to the not-found code; a refused permission or a directory is reported as an
// I/O error with the system's text.
Error FileSystemError(std::string_view what, std::string_view path, int err) {
  return Error(err == ENOENT ? codes::kNotFound : codes::kIo, fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

// Reads at most `limit` bytes; more than that fails without keeping them,
// so a file that grows while it is read is still refused.
Result<std::string> ReadBounded(std::string_view path, std::int64_t limit) {
  // A string_view need not end in a zero byte, which open requires, hence the copy.
  const std::string p(path);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(FileSystemError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(FileSystemError("stat", path, errno));
  // Opening a directory read-only succeeds, so it is turned away here with the error a read would
  // give.
  if (S_ISDIR(st.st_mode)) return Fail(FileSystemError("read", path, EISDIR));
  // Refuses an oversized file before any buffer is allocated; the loop below repeats the test on
  // the bytes that really arrive.
  if (st.st_size > limit) {
    return Fail(kFileTooLarge, fmt::format("file {} is larger than {} bytes", InputBaseName(path), limit));
  }
  std::string data;
  // The spare byte lets a file of the reported size finish without growing the buffer: for 10
  // bytes the buffer is 11, the first read fills 10 and the second returns 0.
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == data.size()) {
      // Growth stops at limit + 1 bytes, enough to prove the file too long. With a limit of 10000
      // and a reported size of 0, the buffer goes 1, 4098, 10001. While have is within the limit
      // the new size is larger than have, so the next read has room.
      if (static_cast<std::int64_t>(have) > limit) break;
      data.resize(std::min<std::size_t>(static_cast<std::size_t>(limit) + 1, have * 2 + 4096));
    }
    const ssize_t got = ::read(fd.Get(), data.data() + have, data.size() - have);
    if (got < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      return Fail(FileSystemError("read", path, errno));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (static_cast<std::int64_t>(have) > limit) {
    return Fail(kFileTooLarge, fmt::format("file {} is larger than {} bytes", InputBaseName(path), limit));
  }
  // Drops the unused tail of the buffer, at the least the spare byte.
  data.resize(have);
  return data;
}

Error UndecodableError(std::string_view name) {
  return Error(kImageDecode, fmt::format("image {}: not a PNG, JPEG, GIF, BMP or TIFF image that can be read", name));
}

// The premultiplied form of one non-premultiplied channel, rounded the way
// a 16-bit compositor does it.
std::uint8_t Premultiply(std::uint8_t c, std::uint8_t a) {
  // Multiplying by 257 spreads 0..255 over 0..65535 exactly. The largest product, 65535 * 65535,
  // still fits in 32 unsigned bits. For c = 200 and a = 128: 51400 * 32896 / 65535 = 25800, and
  // the shift gives 100. The result never exceeds a.
  const std::uint32_t c16 = c * 257u;
  const std::uint32_t a16 = a * 257u;
  return static_cast<std::uint8_t>((c16 * a16 / 65535u) >> 8);
}

// Most significant byte first. The caller must have checked that four bytes exist at `at`.
std::uint32_t Big32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
// Walks from the last byte down, so the first one ends up lowest: the bytes 0x40 0x01 give 320.
// The result holds at most four bytes, and the caller checks the length.
std::uint32_t Little(std::string_view b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// stb refuses some headers without saying their size (a PNG of more than
// 2^24 pixels); the size fields of PNG, GIF and BMP headers, read here,
// then name what was refused.
std::optional<std::pair<std::int64_t, std::int64_t>> HeaderSize(std::string_view b) {
  // In a PNG the 8-byte signature and the 8-byte chunk header come before the width, which puts it
  // at 16 and the height at 20.
  if (b.starts_with("\x89PNG") && b.size() >= 24)
    return std::pair<std::int64_t, std::int64_t>{Big32(b, 16), Big32(b, 20)};
  if (b.starts_with("GIF") && b.size() >= 10)
    return std::pair<std::int64_t, std::int64_t>{Little(b, 6, 2), Little(b, 8, 2)};
  if (b.starts_with("BM") && b.size() >= 26) {
    // A BMP height is signed, negative when rows are stored top-down, so its magnitude is
    // reported. It is widened to 64 bits before negation because the lowest 32-bit value has no
    // positive counterpart.
    const auto h = static_cast<std::int32_t>(Little(b, 22, 4));
    return std::pair<std::int64_t, std::int64_t>{static_cast<std::int32_t>(Little(b, 18, 4)),
                                                 h < 0 ? -std::int64_t{h} : h};
  }
  return std::nullopt;
}

Result<ImageInput> DecodeWithStb(std::string name, std::string_view bytes) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  // stb_image takes the length as an int, so the input has to fit in one.
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads the header alone, so an image of refused dimensions is turned away before stb allocates
  // its pixels.
  if (stbi_info_from_memory(data, len, &w, &h, &comp) == 0) {
    // A size that breaks the limits gives the more precise error; a size within them, or none
    // found, falls through to the general decode error.
    if (auto size = HeaderSize(bytes)) {
      if (auto ok = CheckImageSize(size->first, size->second); !ok) return Fail(ok.error());
    }
    return Fail(UndecodableError(name));
  }
  if (auto ok = CheckImageSize(w, h); !ok) return Fail(ok.error());
  // The final 4 asks for RGBA whatever the file holds; comp still receives the file's own channel
  // count.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (pixels == nullptr) return Fail(UndecodableError(name));
  // The load writes w and h again, so they are checked again before the buffer size is computed
  // from them.
  if (auto ok = CheckImageSize(w, h); !ok) {
    stbi_image_free(pixels);
    return Fail(ok.error());
  }
  ImageInput image{std::move(name), w, h, {}};
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  image.pixels.assign(pixels, pixels + size);
  stbi_image_free(pixels);
  // stb returns straight alpha, while the rest of the code expects premultiplied colours. Opaque
  // pixels are skipped because multiplying by an alpha of 255 gives each channel back unchanged.
  for (std::size_t i = 0; i < size; i += 4) {
    const std::uint8_t a = image.pixels[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) image.pixels[i + c] = Premultiply(image.pixels[i + c], a);
  }
  return image;
}

// libtiff reading from memory.
struct TiffMemory {
  std::string_view bytes;
  // May lie past the end after a seek; a read from there returns 0 bytes.
  toff_t pos = 0;
};
// Copies what is left when less than `size` remains, so the caller sees a short count at the end
// of the data and the copy stays inside the buffer.
tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->pos >= m->bytes.size() || size <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tsize_t>(n);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// The position is not clamped here, as TiffRead tests it. toff_t is unsigned, so a backward step
// arrives as a huge offset and the addition wraps to the right place: from 100, a step of -10
// lands on 90.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + off;
  return m->pos;
}
// Nothing to free: the TiffMemory is a local of the decoder and the bytes belong to its caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Returning 0 says the data cannot be mapped, which leaves libtiff with the read and seek
// functions.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff reports through process-wide handlers; the loader reports its
// own error instead, so they stay quiet.
void QuietTiff() {
  // A static local is initialised once even when several threads decode their first TIFF together.
  static const bool quiet = [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    return true;
  }();
  (void)quiet;
}

Result<ImageInput> DecodeTiff(std::string name, std::string_view bytes) {
  QuietTiff();
  TiffMemory memory{bytes, 0};
  // In the mode, r opens for reading and m turns off memory mapping. libtiff keeps the address of
  // `memory`, which must therefore outlive the handle.
  TIFF* tif =
      TIFFClientOpen("input", "rm", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (tif == nullptr) return Fail(UndecodableError(name));
  // Closes the handle on every return below. It is declared after `memory` and so destroyed before
  // it, while the callbacks can still use it.
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  std::uint32_t w = 0, h = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) != 1) {
    return Fail(UndecodableError(name));
  }
  if (auto ok = CheckImageSize(w, h); !ok) return Fail(ok.error());
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  // The top-left orientation puts the top row first, as stb does. The last argument, 0, asks
  // libtiff to go on past read errors instead of stopping at the first.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
    return Fail(UndecodableError(name));
  }
  // libtiff hands back premultiplied colours, whatever alpha the file had.
  ImageInput image{std::move(name), w, h, std::vector<std::uint8_t>(raster.size() * 4)};
  // Each raster entry packs four channels into one integer; the macros take them out by value, so
  // the byte order of the machine does not matter.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    image.pixels[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return image;
}

enum class ImageFormat { Unknown, Stb, Tiff };

// Decides by content, never by file name. A match is just a hint: the decoder behind it can still
// refuse the bytes.
ImageFormat Sniff(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n") || b.starts_with("\xff\xd8\xff") || b.starts_with("GIF87a") ||
      b.starts_with("GIF89a") || b.starts_with("BM")) {
    return ImageFormat::Stb;
  }
  // The explicit length of 4 is needed because the signatures contain a zero byte, at which a
  // plain literal would be cut short.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) {
    return ImageFormat::Tiff;
  }
  return ImageFormat::Unknown;
}

// Catmull-Rom (B = 0, C = 0.5).
double CatmullRom(double t) {
  // Expects t >= 0; AxisTaps passes an absolute distance. The value is 1 at 0, 0.5625 at 0.5, 0 at
  // 1, -0.0625 at 1.5 and 0 from 2 on. The negative part is what can push results outside 0..255.
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

// The taps of one destination coordinate along one axis.
struct Taps {
  // Source index that weights[0] applies to; the other weights follow for consecutive indices.
  std::int64_t first = 0;
  std::vector<double> weights;
};

// Lists, for each destination coordinate, which source pixels contribute and how much. Shrinking 4
// to 2 gives scale 2 and support 4; destination 0 has its centre at 0.5, so the range -3..4 is cut
// to sources 0..3. Both sizes must be above 0.
std::vector<Taps> AxisTaps(std::int64_t src, std::int64_t dst) {
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  // When shrinking, the kernel is stretched by the scale so that all the source pixels covered
  // take part; when enlarging it keeps its natural width.
  const double widen = std::max(scale, 1.0);
  const double support = 2 * widen;
  std::vector<Taps> taps(static_cast<std::size_t>(dst));
  for (std::int64_t d = 0; d < dst; ++d) {
    // Pixels are measured at their centres, hence the two halves. At equal sizes the centre is d
    // itself, where the weight is 1 and the neighbours' weights are 0, so the image comes out
    // unchanged.
    const double center = (static_cast<double>(d) + 0.5) * scale - 0.5;
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(center - support)));
    const std::int64_t hi = std::min<std::int64_t>(src - 1, static_cast<std::int64_t>(std::floor(center + support)));
    Taps& t = taps[static_cast<std::size_t>(d)];
    t.first = lo;
    double sum = 0;
    for (std::int64_t s = lo; s <= hi; ++s) {
      const double w = CatmullRom(std::abs(static_cast<double>(s) - center) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    // Cutting the range at an edge, or sampling a stretched kernel, leaves a sum other than 1.
    // Dividing by it keeps a flat colour flat up to the border.
    if (sum != 0) {
      for (double& w : t.weights) w /= sum;
    }
  }
  return taps;
}

// Rounds before clamping: -3.2 becomes 0, 99.5 becomes 100 and 260 becomes 255.
std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Status CheckImageSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return Fail(kImageSizeInvalid, "an image needs at least one pixel in each direction");
  // The sides are tested first, so the product is formed only when both are within kMaxImageSide.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Fail(kImageSizeInvalid, fmt::format("image size {}x{} is too large (at most {} per side and {} pixels)",
                                               width, height, kMaxImageSide, kMaxImagePixels));
  }
  return {};
}

// Cuts at the last slash of either kind, so "a/b\c.png" gives "c.png" and a path ending in a
// separator gives an empty name. The result points into `path` and must not outlive it.
std::string_view InputBaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

Status ImageInput::CheckPixel(std::int64_t x, std::int64_t y) const {
  if (x >= 0 && x < width && y >= 0 && y < height) return {};
  return Fail(kPixelOutside, fmt::format("pixel ({}, {}) is outside the image of {}x{} pixels", x, y, width, height));
}

// Does no range check, so callers run CheckPixel first. It works on the stored premultiplied
// channels, so a half-transparent white pixel gives about 0.5, not 1.
double ImageInput::Luma(std::int64_t x, std::int64_t y) const {
  const std::uint8_t* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
  return 0.2126 * (p[0] / 255.0) + 0.7152 * (p[1] / 255.0) + 0.0722 * (p[2] / 255.0);
}

// Same precondition as Luma. Alpha lands in the top byte, so a pixel with alpha of 128 or more
// comes out negative: opaque red is 0xFFFF0000, which reads as -65536.
std::int32_t ImageInput::ARGB(std::int64_t x, std::int64_t y) const {
  const std::uint8_t* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
  const std::uint32_t v = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return static_cast<std::int32_t>(v);
}

Result<ImageInput> ImageInput::Resize(std::int64_t w, std::int64_t h) const {
  if (auto ok = CheckImageSize(w, h); !ok) return Fail(ok.error());
  const std::vector<Taps> xs = AxisTaps(width, w);
  const std::vector<Taps> ys = AxisTaps(height, h);
  // Along x into rows of floats, then along y. Each output row needs a
  // window of source rows that only moves down, so source row r is kept in
  // slot r % slots: with a window no taller than the slots every row is
  // scaled once; a taller one (a strong shrink) scales rows again instead
  // of holding them all.
  const auto row_floats = static_cast<std::size_t>(w * 4);
  std::size_t window = 1;
  for (const Taps& t : ys) window = std::max(window, t.weights.size());
  // As many rows as the cache allows, but at least one, and no more than the tallest window needs.
  const std::size_t slots = std::clamp<std::size_t>(kResizeRowCacheBytes / (row_floats * sizeof(float)), 1, window);
  std::vector<float> scaled(slots * row_floats);
  // -1 marks an empty slot, as no source row has that number.
  std::vector<std::int64_t> held(slots, -1);
  // The returned pointer is good until another row takes the same slot; the loop below uses each
  // row up before asking for the next.
  const auto scaled_row = [&](std::int64_t row) -> const float* {
    // Neighbouring rows fall into different slots as long as the window fits: with 4 slots, rows 3
    // to 6 use slots 3, 0, 1 and 2.
    const std::size_t slot = static_cast<std::size_t>(row) % slots;
    float* out = &scaled[slot * row_floats];
    if (held[slot] == row) return out;
    held[slot] = row;
    const std::uint8_t* src = &pixels[static_cast<std::size_t>(row * width * 4)];
    for (std::int64_t dx = 0; dx < w; ++dx) {
      const Taps& t = xs[static_cast<std::size_t>(dx)];
      double acc[4] = {0, 0, 0, 0};
      const std::uint8_t* s = src + t.first * 4;
      for (double weight : t.weights) {
        for (int c = 0; c < 4; ++c) acc[c] += weight * s[c];
        s += 4;
      }
      // Kept as unrounded floats, because rounding or clipping between the two passes would add
      // error to the final value.
      for (int c = 0; c < 4; ++c) out[dx * 4 + c] = static_cast<float>(acc[c]);
    }
    return out;
  };
  ImageInput result{name, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
  std::vector<double> acc(row_floats);
  for (std::int64_t dy = 0; dy < h; ++dy) {
    const Taps& t = ys[static_cast<std::size_t>(dy)];
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const double weight = t.weights[k];
      const float* row = scaled_row(t.first + static_cast<std::int64_t>(k));
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * row[i];
    }
    std::uint8_t* out = &result.pixels[static_cast<std::size_t>(dy * w * 4)];
    for (std::int64_t dx = 0; dx < w; ++dx) {
      // Over a transparent destination the source is the result; the
      // kernel's overshoot is clipped so colours stay within alpha.
      const std::uint8_t a = ToByte(acc[static_cast<std::size_t>(dx * 4 + 3)]);
      out[dx * 4 + 3] = a;
      // With an alpha of 100, a colour that overshoots to 104 is stored as 100, which keeps the
      // premultiplied rule that no colour exceeds its alpha.
      for (int c = 0; c < 3; ++c) out[dx * 4 + c] = std::min(ToByte(acc[static_cast<std::size_t>(dx * 4 + c)]), a);
    }
  }
  return result;
}

Result<ImageInput> DecodeImageInput(std::string name, std::string_view bytes) {
  switch (Sniff(bytes)) {
    case ImageFormat::Stb:
      return DecodeWithStb(std::move(name), bytes);
    case ImageFormat::Tiff:
      return DecodeTiff(std::move(name), bytes);
    case ImageFormat::Unknown:
      break;
  }
  // Reached for unknown formats alone, where `name` has not been moved from.
  return Fail(UndecodableError(name));
}

Result<ImageInput> LoadImageInput(std::string_view path) {
  auto bytes = ReadBounded(path, kMaxImageFileBytes);
  if (!bytes) return Fail(bytes.error());
  return DecodeImageInput(std::string(InputBaseName(path)), *bytes);
}

// Accepts any content, including an empty file. The name given to scripts is the last path
// component, so the folder is not shown to them.
Result<FileInput> LoadFileInput(std::string_view path) {
  auto bytes = ReadBounded(path, kMaxFileInputBytes);
  if (!bytes) return Fail(bytes.error());
  return FileInput{std::string(InputBaseName(path)), std::move(*bytes)};
}

// --- Lua objects ---------------------------------------------------------

namespace {

constexpr const char* kImageBoxType = "tarvo.image_box";
constexpr const char* kFileBoxType = "tarvo.file_box";

// The userdata every function of one object closes over.
struct ImageBox {
  SharedImage image;
  // Stays 0 for images pushed through PushImage.
  std::size_t charged = 0;  // bytes counted against the state's image budget
};
struct FileBox {
  SharedFile file;
};

// Lua frees the userdata's memory but knows nothing of C++ objects, so the destructor is called by
// hand to drop the shared pointer. The charge is read before that, while the box still exists.
int CollectImageBox(lua_State* L) {
  auto* box = static_cast<ImageBox*>(lua_touserdata(L, 1));
  if (box->charged != 0) ReleaseImageMemory(L, box->charged);
  box->~ImageBox();
  return 0;
}

int CollectFileBox(lua_State* L) {
  static_cast<FileBox*>(lua_touserdata(L, 1))->~FileBox();
  return 0;
}

// Pushes a userdata holding `Box{args...}` whose collection destroys it.
// The metatable and the memory exist before the box is built, so nothing
// that can fail runs between building it and giving it its finalizer.
template <typename Box, typename... Args>
void PushBox(lua_State* L, const char* type, lua_CFunction collect, Args&&... args) {
  // Leaves the metatable on the stack in both cases but returns nonzero just the first time a type
  // is seen in this state, so the finalizer is set once.
  if (luaL_newmetatable(L, type) != 0) {
    lua_pushcfunction(L, collect);
    lua_setfield(L, -2, "__gc");
  }
  void* memory = lua_newuserdata(L, sizeof(Box));
  new (memory) Box{std::forward<Args>(args)...};
  // The stack holds metatable, userdata. The metatable is copied to the top, setmetatable consumes
  // the copy, and the remove drops the original, leaving the userdata alone on top.
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_remove(L, -2);
}

// The box comes from the closure's upvalue, not from the first argument, so a script cannot
// substitute another object. The reference holds during the call because the running closure keeps
// the box alive.
const ImageInput& BoundImage(lua_State* L) {
  return *static_cast<ImageBox*>(lua_touserdata(L, lua_upvalueindex(1)))->image;
}

const FileInput& BoundFile(lua_State* L) {
  return *static_cast<FileBox*>(lua_touserdata(L, lua_upvalueindex(1)))->file;
}

// A coordinate or size argument: a number (or numeric text), truncated
// toward zero; NaN and values beyond the 64-bit range read as the lowest
// integer, which every check refuses.
std::int64_t IntegerArgument(lua_State* L, int arg) {
  const double v = luaL_checknumber(L, arg);
  // Written as a negated range so that NaN, which fails every comparison, is caught too. The
  // bounds sit just inside the 64-bit range, where the cast below is defined.
  if (!(v > -9.2e18 && v < 9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

// The pixel's byte offset, or a raised error.
std::size_t PixelArgument(lua_State* L, const ImageInput& image) {
  // Arguments start at 2 because scripts call with a colon, which puts the object at 1. In an
  // image 10 wide, (3, 2) gives pixel 23 and offset 92.
  const std::int64_t x = IntegerArgument(L, 2);
  const std::int64_t y = IntegerArgument(L, 3);
  if (auto ok = image.CheckPixel(x, y); !ok) RaiseScriptError(L, ok.error().message);
  return static_cast<std::size_t>((y * image.width + x) * 4);
}

int ImageName(lua_State* L) {
  const std::string& name = BoundImage(L).name;
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}
int ImageWidth(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(BoundImage(L).width));
  return 1;
}
int ImageHeight(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(BoundImage(L).height));
  return 1;
}
// Channel is the byte within a pixel, 0 to 3 for red, green, blue and alpha. Scripts get 0..1,
// with colours still premultiplied.
template <int Channel>
int ImageChannel(lua_State* L) {
  const ImageInput& image = BoundImage(L);
  const std::size_t at = PixelArgument(L, image);
  lua_pushnumber(L, image.pixels[at + Channel] / 255.0);
  return 1;
}
int ImageLuma(lua_State* L) {
  const ImageInput& image = BoundImage(L);
  const std::size_t at = PixelArgument(L, image);
  // Turns the checked offset back into coordinates: with a width of 10, offset 92 is pixel 23, so
  // x = 3 and y = 2.
  const std::int64_t pixel = static_cast<std::int64_t>(at / 4);
  lua_pushnumber(L, image.Luma(pixel % image.width, pixel / image.width));
  return 1;
}
int ImagePixel(lua_State* L) {
  const ImageInput& image = BoundImage(L);
  const std::size_t at = PixelArgument(L, image);
  const std::int64_t pixel = static_cast<std::int64_t>(at / 4);
  lua_createtable(L, 0, 5);
  const char* names[] = {"r", "g", "b", "a"};
  for (int c = 0; c < 4; ++c) {
    lua_pushnumber(L, image.pixels[at + static_cast<std::size_t>(c)] / 255.0);
    lua_setfield(L, -2, names[c]);
  }
  lua_pushnumber(L, image.Luma(pixel % image.width, pixel / image.width));
  lua_setfield(L, -2, "luma");
  return 1;
}
int ImageArgb(lua_State* L) {
  const ImageInput& image = BoundImage(L);
  const std::size_t at = PixelArgument(L, image);
  const std::int64_t pixel = static_cast<std::int64_t>(at / 4);
  lua_pushnumber(L, image.ARGB(pixel % image.width, pixel / image.width));
  return 1;
}
// Declared ahead because the two need each other: resize pushes a new image object, and each image
// object carries resize.
void PushImageCharged(lua_State* L, SharedImage image, std::size_t charged);
int ImageResize(lua_State* L) {
  const ImageInput& image = BoundImage(L);
  const std::int64_t w = IntegerArgument(L, 2);
  const std::int64_t h = IntegerArgument(L, 3);
  // Must come before the multiplication and the charge below, which rely on positive, bounded
  // sizes.
  if (auto ok = CheckImageSize(w, h); !ok) RaiseScriptError(L, ok.error().message);
  // A resize is long work in one call, which no instruction counts: it
  // reads the call's deadline before it starts, so a loop of them ends in
  // time.
  ChargeBudget(L, kBudgetHookInterval);
  // The new pixels belong to the script: they count against its image
  // budget before they are made, and until its object is collected.
  const std::size_t bytes = static_cast<std::size_t>(w * h * 4);
  if (auto ok = ChargeImageMemory(L, bytes); !ok) RaiseScriptError(L, ok.error().message);
  Result<ImageInput> resized;
  // No box owns the charge yet, so a failure such as running out of memory has to give it back
  // here or the budget would stay reduced.
  try {
    resized = image.Resize(w, h);
  } catch (...) {
    ReleaseImageMemory(L, bytes);
    throw;
  }
  if (!resized) {
    ReleaseImageMemory(L, bytes);
    RaiseScriptError(L, resized.error().message);
  }
  // Hands the charge to the new box, whose finalizer releases it.
  PushImageCharged(L, std::make_shared<const ImageInput>(std::move(*resized)), bytes);
  return 1;
}

void PushImageCharged(lua_State* L, SharedImage image, std::size_t charged) {
  lua_createtable(L, 0, 11);
  PushBox<ImageBox>(L, kImageBoxType, CollectImageBox, std::move(image), charged);
  const std::pair<const char*, lua_CFunction> methods[] = {
      {"name", ImageName},        {"width", ImageWidth},     {"height", ImageHeight},    {"red", ImageChannel<0>},
      {"green", ImageChannel<1>}, {"blue", ImageChannel<2>}, {"alpha", ImageChannel<3>}, {"luma", ImageLuma},
      {"pixel", ImagePixel},      {"argb", ImageArgb},       {"resize", ImageResize}};
  // Each closure gets its own copy of the box reference as upvalue 1, where BoundImage looks. At
  // setfield the stack is table, box, closure, hence the index -3.
  for (const auto& [name, fn] : methods) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -3, name);
  }
  // Leaves the table as the result. The closures keep the box alive, so a script that saves one
  // method still holds the image after dropping the table.
  lua_pop(L, 1);
}

int FileName(lua_State* L) {
  const std::string& name = BoundFile(L).name;
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}
int FileSize(lua_State* L) {
  // Counts bytes, not characters.
  lua_pushnumber(L, static_cast<lua_Number>(BoundFile(L).data.size()));
  return 1;
}
int FileText(lua_State* L) {
  const std::string& data = BoundFile(L).data;
  // Valid text goes out as it is, without building a second string.
  if (IsValidUtf8(data)) {
    lua_pushlstring(L, data.data(), data.size());
    return 1;
  }
  std::string text;
  text.reserve(data.size());
  // A whole run of invalid bytes becomes one replacement character: 'a', 0xFF, 0xFE, 'b' gives
  // three characters, not four.
  bool in_bad_run = false;
  for (Utf8Iterator it(data); !it.Done();) {
    // Taken before Next moves on, so the original bytes of a valid character can be copied below.
    const std::size_t at = it.Offset();
    DecodedRune r = it.Next();
    if (!r.valid) {
      if (!in_bad_run) AppendRune(text, kReplacementChar);
      in_bad_run = true;
      continue;
    }
    in_bad_run = false;
    text.append(data, at, r.size);
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}
int FileByteAt(lua_State* L) {
  const std::string& data = BoundFile(L).data;
  const std::int64_t i = IntegerArgument(L, 2);
  // Indices start at 0, unlike Lua's own string positions. The lowest integer that IntegerArgument
  // returns for NaN is refused here as well.
  if (i < 0 || i >= static_cast<std::int64_t>(data.size())) {
    const std::int64_t last = data.empty() ? 0 : static_cast<std::int64_t>(data.size()) - 1;
    RaiseScriptError(L, fmt::format("byte index {} is outside the file (largest index {})", i, last));
  }
  // Read as unsigned, so a byte of 0xFF gives 255 and not -1.
  lua_pushnumber(L, static_cast<unsigned char>(data[static_cast<std::size_t>(i)]));
  return 1;
}

}  // namespace

// A charge of 0 means the image does not count against the script's budget, and collecting its box
// releases nothing there.
void PushImage(lua_State* L, SharedImage image) { PushImageCharged(L, std::move(image), 0); }

// Builds the same shape as an image object: a table of closures over one box. Pushing the same
// file twice makes two boxes that share its data.
void PushFile(lua_State* L, SharedFile file) {
  lua_createtable(L, 0, 4);
  PushBox<FileBox>(L, kFileBoxType, CollectFileBox, std::move(file));
  const std::pair<const char*, lua_CFunction> methods[] = {
      {"name", FileName}, {"size", FileSize}, {"text", FileText}, {"byteAt", FileByteAt}};
  for (const auto& [name, fn] : methods) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -3, name);
  }
  lua_pop(L, 1);
}

}  // namespace tarvo
