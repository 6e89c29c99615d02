// Media inputs: decoding by content, the size limits checked before the
// pixels exist, premultiplied pixels, the resize kernel and the objects
// scripts read them through.
#include "extensions/runtime/media_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include "extensions/host/lua_test_support.h"
#include "extensions/host/sandbox.h"
#include "support/temp_dir.h"

namespace tarvo {
namespace {

using testing_support::TempDir;

// 2x2, non-premultiplied: opaque white, half-transparent red, opaque
// black, fully transparent green.
const std::uint8_t kPixels[16] = {255, 255, 255, 255, 255, 0, 0, 128, 0, 0, 0, 255, 0, 255, 0, 0};

void AppendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string Png(int w, int h, const std::uint8_t* rgba) {
  std::string out;
  stbi_write_png_to_func(AppendTo, &out, w, h, 4, rgba, w * 4);
  return out;
}

std::string Bmp() {
  std::string out;
  const std::uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  stbi_write_bmp_to_func(AppendTo, &out, 2, 2, 3, rgb);
  return out;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 2x2 RGBA TIFF with unassociated alpha, in the byte order of `mode`
// ("l" little-endian, "b" big-endian).
void WriteTiff(const std::string& path, const char* order) {
  const std::string mode = std::string("w") + order;
  TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  for (std::uint32_t row = 0; row < 2; ++row) {
    std::uint8_t line[8];
    std::memcpy(line, kPixels + row * 8, 8);
    ASSERT_EQ(TIFFWriteScanline(tif, line, row, 0), 1);
  }
  TIFFClose(tif);
}

// The 2x2 pixels after loading: premultiplied.
void ExpectLoadedPixels(const ImageInput& image) {
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 2);
  const std::vector<std::uint8_t> want = {255, 255, 255, 255, 128, 0, 0, 128, 0, 0, 0, 255, 0, 0, 0, 0};
  EXPECT_EQ(image.pixels, want);
}

TEST(MediaInput, DecodesByContentInEveryFormatAndPremultiplies) {
  TempDir dir("tarvo-media");
  const std::string png = dir.File("photo.jpg");  // a PNG under a JPEG's name
  WriteFile(png, Png(2, 2, kPixels));
  auto a = LoadImageInput(png);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->name, "photo.jpg");
  ExpectLoadedPixels(*a);

  for (const char* order : {"l", "b"}) {
    SCOPED_TRACE(order);
    const std::string tif = dir.File(std::string("scan-") + order + ".tif");
    WriteTiff(tif, order);
    std::string head(4, '\0');
    std::ifstream(tif, std::ios::binary).read(head.data(), 4);
    EXPECT_EQ(head, std::string(order[0] == 'l' ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4)));
    auto t = LoadImageInput(tif);
    ASSERT_TRUE(t) << t.error().message;
    ExpectLoadedPixels(*t);
  }

  const std::string bmp = dir.File("b.bmp");
  WriteFile(bmp, Bmp());
  auto b = LoadImageInput(bmp);
  ASSERT_TRUE(b) << b.error().message;
  const std::vector<std::uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255};
  EXPECT_EQ(b->pixels, want);

  WriteFile(dir.File("x.png"), "not an image at all");
  auto bad = LoadImageInput(dir.File("x.png"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kImageDecode);
  EXPECT_NE(bad.error().message.find("x.png"), std::string::npos);

  auto missing = LoadImageInput(dir.File("none.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::kNotFound);
}

// A PNG whose header declares 60000x60000 in a few dozen bytes is refused
// from the header alone, before anything is decoded.
TEST(MediaInput, RefusesAHugeDeclaredSizeFromTheHeader) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const unsigned char ihdr[] = {0, 0,    0,    13, 'I', 'H', 'D', 'R', 0, 0, 0xEA, 0x60, 0,
                                0, 0xEA, 0x60, 8,  6,   0,   0,   0,   0, 0, 0,    0};
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  auto r = DecodeImageInput("bomb.png", png);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kImageSizeInvalid);
  EXPECT_NE(r.error().message.find("60000x60000"), std::string::npos) << r.error().message;
}

TEST(MediaInput, ImageSizeLimits) {
  struct Case {
    std::int64_t w, h;
    bool ok;
  } cases[] = {{4096, 4096, true}, {4097, 4096, false}, {8192, 2048, true}, {2048, 8192, true},
               {8193, 1, false},   {0, 10, false},      {-1, 5, false},     {1, 1, true}};
  for (const Case& c : cases) EXPECT_EQ(CheckImageSize(c.w, c.h).has_value(), c.ok) << c.w << "x" << c.h;
}

// A 32-bit BMP of the largest size: 54 bytes of headers and four bytes a
// pixel, bottom row first.
std::string LargestBmp() {
  constexpr std::uint32_t kSide = 4096;
  constexpr std::uint32_t kData = kSide * kSide * 4;
  std::string bmp;
  bmp.reserve(54 + kData);
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  bmp += "BM";
  put(54 + kData, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);  // BITMAPINFOHEADER
  put(kSide, 4);
  put(kSide, 4);
  put(1, 2);
  put(32, 2);
  put(0, 4);  // BI_RGB
  put(kData, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) put(0xFF102030u, 4);  // B 0x30, G 0x20, R 0x10, A 0xFF
  return bmp;
}

// Every format's largest image fits the image file limit; a file input
// keeps its own 64 MiB.
TEST(MediaInput, ImageFilesAdmitTheLargestImage) {
  TempDir dir("tarvo-media");
  const std::string bmp = LargestBmp();
  ASSERT_EQ(bmp.size(), 67'108'918u);
  WriteFile(dir.File("full.bmp"), bmp);
  auto full = LoadImageInput(dir.File("full.bmp"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->width, 4096);
  EXPECT_EQ(full->height, 4096);
  EXPECT_EQ((std::vector<std::uint8_t>(full->pixels.end() - 4, full->pixels.end())),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(LoadFileInput(dir.File("full.bmp")).error().code, kFileTooLarge);

  // The limit itself, exactly: a small PNG padded with zeros up to it
  // loads; one byte more is refused before decoding.
  for (std::int64_t size : {kMaxImageFileBytes, kMaxImageFileBytes + 1}) {
    const std::string path = dir.File("padded.png");
    WriteFile(path, Png(2, 2, kPixels));
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    auto image = LoadImageInput(path);
    if (size == kMaxImageFileBytes) {
      ASSERT_TRUE(image) << image.error().message;
      ExpectLoadedPixels(*image);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().code, kFileTooLarge);
    }
  }
}

TEST(MediaInput, FileLimitIsExactAndBaseNamesCutAtEitherSlash) {
  TempDir dir("tarvo-media");
  for (std::int64_t size : {kMaxFileInputBytes, kMaxFileInputBytes + 1}) {
    const std::string path = dir.File("sparse.bin");
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, size), 0);
      ::close(fd);
    }
    auto f = LoadFileInput(path);
    if (size == kMaxFileInputBytes) {
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_EQ(static_cast<std::int64_t>(f->data.size()), size);
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().code, kFileTooLarge);
    }
  }
  EXPECT_EQ(InputBaseName("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(InputBaseName("plain"), "plain");
  EXPECT_EQ(InputBaseName("dir/"), "");
}

TEST(MediaInput, ResizeKeepsFlatColourAndBoundsEveryPixel) {
  // A flat half-transparent colour stays that colour at any scale (the
  // weights sum to 1), up or down.
  ImageInput flat{"flat", 64, 48, {}};
  for (int i = 0; i < 64 * 48; ++i) flat.pixels.insert(flat.pixels.end(), {100, 50, 25, 128});
  for (auto [w, h] : {std::pair{160, 120}, std::pair{7, 5}, std::pair{1, 1}}) {
    auto r = flat.Resize(w, h);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pixels.size(), static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < r->pixels.size(); i += 4) {
      ASSERT_EQ((std::vector<std::uint8_t>(r->pixels.begin() + i, r->pixels.begin() + i + 4)),
                (std::vector<std::uint8_t>{100, 50, 25, 128}));
    }
  }
  // A hard edge overshoots with this kernel; the result is clipped and
  // stays premultiplied (no colour above its alpha).
  ImageInput edge{"edge", 4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}};
  auto up = edge.Resize(16, 1);
  ASSERT_TRUE(up);
  for (std::size_t i = 0; i < up->pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) EXPECT_LE(up->pixels[i + c], up->pixels[i + 3]);
  }
  EXPECT_FALSE(edge.Resize(0, 10));
  EXPECT_EQ(edge.width, 4);
}

TEST(MediaInput, AStrongShrinkOfWideRowsMatchesTheSameShrinkOfOneColumn) {
  // Rows 8192 wide are too many to hold for a 512 -> 4 shrink, so rows
  // are scaled again as the window moves; one column is held whole. A
  // source that changes only down the rows must come out alike.
  constexpr std::int64_t kWide = 8192, kTall = 512, kOut = 4;
  static_assert(kResizeRowCacheBytes / (kWide * 4 * sizeof(float)) < kTall / kOut, "the rows must not all fit");
  const auto colour = [](std::int64_t r) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(r % 251), static_cast<std::uint8_t>((r * 7) % 256),
                                       static_cast<std::uint8_t>((r * 13) % 256), 255};
  };
  ImageInput wide{"wide", kWide, kTall, {}};
  ImageInput column{"column", 1, kTall, {}};
  wide.pixels.resize(static_cast<std::size_t>(kWide * kTall * 4));
  for (std::int64_t r = 0; r < kTall; ++r) {
    const auto c = colour(r);
    column.pixels.insert(column.pixels.end(), c.begin(), c.end());
    std::uint8_t* row = &wide.pixels[static_cast<std::size_t>(r * kWide * 4)];
    std::memcpy(row, c.data(), 4);
    for (std::size_t filled = 4, size = static_cast<std::size_t>(kWide * 4); filled < size; filled *= 2) {
      std::memcpy(row + filled, row, std::min(filled, size - filled));
    }
  }
  auto small = wide.Resize(kWide, kOut);
  auto one = column.Resize(1, kOut);
  ASSERT_TRUE(small);
  ASSERT_TRUE(one);
  for (std::int64_t y = 0; y < kOut; ++y) {
    const auto* want = &one->pixels[static_cast<std::size_t>(y * 4)];
    for (std::int64_t x = 0; x < kWide; x += 1023) {
      const auto* got = &small->pixels[static_cast<std::size_t>((y * kWide + x) * 4)];
      ASSERT_EQ((std::vector<std::uint8_t>(got, got + 4)), (std::vector<std::uint8_t>(want, want + 4)))
          << "row " << y << ", column " << x;
    }
  }
}

struct ScriptFixture : ::testing::Test {
  test::Sandbox sb;
  ScriptFixture() {
    auto image = std::make_shared<ImageInput>(*DecodeImageInput("p.png", Png(2, 2, kPixels)));
    PushImage(sb.L(), image);
    lua_setglobal(sb.L(), "img");
    auto file = std::make_shared<FileInput>(FileInput{"f.bin", std::string("\x41\xFF\xFE\x42", 4)});
    PushFile(sb.L(), file);
    lua_setglobal(sb.L(), "file");
    PushFile(sb.L(), std::make_shared<FileInput>(FileInput{"empty", ""}));
    lua_setglobal(sb.L(), "empty");
  }
  std::string Eval(std::string_view code) {
    auto r = sb.Eval(code);
    return r ? *r : "error: " + r.error().message;
  }
};

TEST_F(ScriptFixture, ImageMethodsReadPremultipliedPixels) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"return img:name(), img.width(), img.height()", "'p.png' 2 2"},
      {"return img:red(1, 0) == 128 / 255, img:alpha(1, 0) == 128 / 255", "true true"},
      {"return img:luma(0, 0)", "1"},
      {"return img:argb(0, 1), img:argb(1, 1), img:argb(0, 0)", "-16777216 0 -1"},
      {"local p = img:pixel(1, 0) return p.luma == img:luma(1, 0), p.r == img:red(1, 0), p.a",
       "true true 0.50196078431373"},
      {"return img:red(-0.5, 0.9), img:red('1', 0)", "1 0.50196078431373"},
      {"return img:luma(2, 0)", "error: case:1: pixel (2, 0) is outside the image of 2x2 pixels"},
      {"return img:luma(-1, 0)", "error: case:1: pixel (-1, 0) is outside the image of 2x2 pixels"},
      {"return img:luma(0/0, 0)", "error: case:1: pixel (-9223372036854775808, 0) is outside the image of 2x2 pixels"},
      {"return img:luma({}, 0)", "error: case:1: bad argument #1 to 'luma' (number expected, got table)"},
      {"local s = img:resize(160.7, 120) return s:width(), s:height(), img:width()", "160 120 2"},
      {"return img:resize(0, 10)", "error: case:1: an image needs at least one pixel in each direction"},
      {"return pcall(function() return img:resize(9000, 1) end)",
       "false 'case:1: image size 9000x1 is too large (at most 8192 per side and 16777216 pixels)'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

TEST_F(ScriptFixture, FileMethodsIndexFromZero) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"return file:name(), file:size()", "'f.bin' 4"},
      {"return file:text() == 'A\\239\\191\\189B'", "true"},
      {"return file:byteAt(0), file:byteAt(1), file:byteAt(3.9)", "65 255 66"},
      {"return file:byteAt(4)", "error: case:1: byte index 4 is outside the file (largest index 3)"},
      {"return empty:byteAt(0)", "error: case:1: byte index 0 is outside the file (largest index 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

// Resized pixels belong to the script: they count against its image
// budget, which holds a full-size image and a resized copy of it, and are
// given back when the object is collected.
TEST_F(ScriptFixture, ResizedPixelsCountAgainstTheImageBudget) {
  constexpr std::size_t kFull = 16'777'216u * 4u;
  const std::size_t heap = ScriptMemoryInUse(sb.L());
  ASSERT_EQ(Eval("big = img:resize(4096, 4096) wide = img:resize(8192, 2048)\n"
                 "return big:width(), big:height(), wide:width(), wide:height(), wide:luma(0, 0)"),
            "4096 4096 8192 2048 1");
  EXPECT_EQ(ImageMemoryInUse(sb.L()), 2 * kFull);
  EXPECT_LT(ScriptMemoryInUse(sb.L()), heap + (1u << 20));  // not in the script's own heap
  // Keeping a third is refused cleanly, and the two kept stay readable.
  EXPECT_EQ(Eval("local t = {} for i = 1, 8 do t[i] = img:resize(4096, 4096) end return #t"),
            "error: case:1: not enough memory for an image of 67108864 bytes: the script's images hold 134217728 of "
            "134217728 bytes");
  EXPECT_EQ(Eval("return big:width(), wide:red(0, 0)"), "4096 1");
  // A dropped image makes room again, whether or not the collector ran.
  ASSERT_EQ(Eval("wide = nil local x = img:resize(4096, 4096) return x:width()"), "4096");
  ASSERT_EQ(Eval("big = nil return 1"), "1");
  lua_gc(sb.L(), LUA_GCCOLLECT, 0);
  EXPECT_EQ(ImageMemoryInUse(sb.L()), 0u);
}

// A resize is long work that no instruction counts: a loop of them still
// ends at the call's deadline, within one resize.
TEST_F(ScriptFixture, ALoopOfResizesEndsAtTheDeadline) {
  SetCallDeadlineForTesting(sb.L(), std::chrono::milliseconds(100));
  const auto began = std::chrono::steady_clock::now();
  auto r = sb.Eval("while true do local x = img:resize(2048, 2048) end", std::int64_t{1} << 40);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kBudgetExhausted) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tarvo
