// Media inputs of a Lua modulation: an image or a whole file read into
// memory before the session starts, never changed afterwards, and the Lua
// objects scripts read them through.
//
//   auto picture = LoadImageInput("/home/me/scan.png");   // PNG, JPEG, GIF, BMP, TIFF by content
//   if (!picture) return Fail(picture.error());
//   inputs["picture"] = std::make_shared<const ImageInput>(std::move(*picture));
//   -- in scripts: local small = ctx:inputs().picture:resize(160, 120); small:luma(0, 0)
//
// Both loaders refuse oversized data before holding it: a file is read
// only up to its limit, an image's size is read from its header first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/runtime/script_value.h"

namespace tarvo {

inline constexpr std::int64_t kMaxImageSide = 8192;
inline constexpr std::int64_t kMaxImagePixels = 16'777'216;
inline constexpr std::int64_t kMaxFileInputBytes = std::int64_t{64} << 20;
// The largest image file: an image of kMaxImagePixels stored without
// compression at 16 bits per channel with alpha (8 bytes a pixel, as a
// PNG or TIFF may hold it; a 32-bit BMP takes half), with a MiB to spare
// for headers, palettes, tags and chunks.
inline constexpr std::int64_t kMaxImageFileBytes = kMaxImagePixels * 8 + (std::int64_t{1} << 20);
static_assert(kMaxImageFileBytes >= std::int64_t{16'777'216} * 8, "16 bits per channel with alpha, uncompressed");

// Source rows scaled along x that a resize keeps for the output rows
// still to come; beyond it rows are scaled again.
inline constexpr std::size_t kResizeRowCacheBytes = std::size_t{8} << 20;

// Codes of the loaders' own failures (a read failure keeps the file
// system's code, codes::kIo or codes::kNotFound).
inline constexpr std::string_view kImageSizeInvalid = "media.image_size";  // a side or the area out of range
inline constexpr std::string_view kImageDecode = "media.decode";           // no decoder takes the data
inline constexpr std::string_view kFileTooLarge = "media.too_large";  // over kMaxFileInputBytes (kMaxImageFileBytes)
inline constexpr std::string_view kPixelOutside = "media.pixel";

// One decoded image: rows top to bottom, four bytes R, G, B, A per pixel,
// colours premultiplied by alpha, stride width * 4.
struct ImageInput {
  std::string name;  // the path's base name
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;

  Status CheckPixel(std::int64_t x, std::int64_t y) const;
  // Both take coordinates CheckPixel accepted. Luma is BT.709 on the
  // stored (premultiplied) bytes; ARGB is A<<24|R<<16|G<<8|B as signed.
  double Luma(std::int64_t x, std::int64_t y) const;
  std::int32_t ARGB(std::int64_t x, std::int64_t y) const;
  // A new image scaled with the Catmull-Rom kernel (widened when
  // shrinking); this one is unchanged. Besides the new pixels it works in
  // at most kResizeRowCacheBytes of scaled rows and the kernel's taps.
  Result<ImageInput> Resize(std::int64_t width, std::int64_t height) const;
};

// One file's bytes.
struct FileInput {
  std::string name;
  std::string data;  // at most kMaxFileInputBytes
};

// Fails for a side of 0 or less, a side over kMaxImageSide or an area over
// kMaxImagePixels.
Status CheckImageSize(std::int64_t width, std::int64_t height);

// The part after the last '/' or '\'; the whole path without either.
std::string_view InputBaseName(std::string_view path);

Result<ImageInput> LoadImageInput(std::string_view path);
// The decoding step alone, for bytes already in memory.
Result<ImageInput> DecodeImageInput(std::string name, std::string_view bytes);
Result<FileInput> LoadFileInput(std::string_view path);

// Push a new Lua object over the shared data: an image has name, width,
// height, red, green, blue, alpha, luma, pixel, argb, resize; a file has
// name, size, text, byteAt. A resized image's pixels count against the
// state's image budget (kImageMemoryLimit) while the object lives.
void PushImage(lua_State* state, SharedImage image);
void PushFile(lua_State* state, SharedFile file);

}  // namespace tarvo
