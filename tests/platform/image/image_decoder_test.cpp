// Image decoding from memory: every format against pixels the test encodes
// itself, every truncated prefix of each file, refused formats, oversized
// headers, the DDS layouts, and resampling.
#include "platform/image/image_decoder.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using platform::BgraImage;
using platform::ImageFileFormat;
using platform::ImageFileInfo;

// Appends the low 16 bits of v, low byte first. The uint8_t casts drop anything above bit 15, so
// callers may pass wider values unmasked.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Writes 32 bits little-endian as two halves, low half first: 0x12345678 appends 78 56 34 12. This
// is the byte order of the BMP, TGA and DDS headers built below.
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A 4×2 test picture, B, G, R, A per pixel:
//   row 0: red    green  blue   white
//   row 1: black  grey   yellow cyan
const uint8_t kPicture[2][4][4] = {
    {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},
    {{0, 0, 0, 255}, {128, 128, 128, 255}, {0, 255, 255, 255}, {255, 255, 0, 255}},
};

// Builds a 24-bit uncompressed BMP of kPicture: a 14-byte file header and a 40-byte info header,
// so pixels start at offset 54, then rows of B, G, R with no alpha. Decoded alpha therefore has to
// come back as 255 to match kPicture.
Bytes bmp24(bool top_down = false) {
  Bytes b{'B', 'M'};
  const uint32_t row = 12;  // 4 pixels × 3 bytes, already a multiple of 4
  // The file size is the 54 header bytes plus two 12-byte rows, 78 bytes in all.
  put32(b, 54 + row * 2);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, 4);
  // A negative height marks rows stored top to bottom. uint32_t(-2) writes the two's-complement
  // bytes FE FF FF FF.
  put32(b, top_down ? uint32_t(-2) : 2);
  put16(b, 1);
  put16(b, 24);
  put32(b, 0);
  put32(b, row * 2);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  for (int row = 0; row < 2; ++row) {
    // Bottom-up files store picture row 1 first, so y runs 1, 0. Top-down files store row 0 first.
    const int y = top_down ? row : 1 - row;
    for (int x = 0; x < 4; ++x) b.insert(b.end(), kPicture[y][x], kPicture[y][x] + 3);
  }
  return b;
}

// Builds a 32-bit TGA of kPicture, uncompressed (type 2) or run-length (type 10). Its pixels are
// stored B, G, R, A, which is kPicture's own order, so they are copied unchanged.
Bytes tga(bool rle) {
  // The 12 bytes before the size are ID length, colour-map type, image type, a five-byte
  // colour-map spec and the x and y origins. Width then sits at offset 12 and height at 14, which
  // the oversize test patches.
  Bytes b{0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16(b, 4);
  put16(b, 2);
  b.push_back(32);
  b.push_back(0x28);  // top-down, 8 alpha bits
  // With every packet raw and one pixel long, the RLE file is the plain one plus one header byte
  // per pixel. It exercises the packet reader, not run expansion.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (rle) b.push_back(0x00);  // a raw packet of one pixel
      b.insert(b.end(), kPicture[y][x], kPicture[y][x] + 4);
    }
  }
  return b;
}

Bytes ppm() {
  // The comment line must be skipped by the header parser. Samples are written R, G, B, the
  // reverse of kPicture's order, and alpha is dropped.
  std::string header = "P6\n# a comment\n4 2\n255\n";
  Bytes b(header.begin(), header.end());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      b.push_back(kPicture[y][x][2]);
      b.push_back(kPicture[y][x][1]);
      b.push_back(kPicture[y][x][0]);
    }
  return b;
}

// Reorders kPicture to R, G, B, A, the order the stb writers take.
std::vector<uint8_t> rgba_picture() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = kPicture[y][x];
      rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
    }
  return rgba;
}

// Output callback for the stbi_write_*_to_func family: context is the Bytes the file grows into,
// and each call appends one chunk.
void append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

Bytes png() {
  Bytes b;
  auto rgba = rgba_picture();
  // The last argument is the row stride in bytes: 4 pixels × 4 bytes = 16.
  stbi_write_png_to_func(append, &b, 4, 2, 4, rgba.data(), 16);
  return b;
}

// JPEG is lossy: a 16×8 image, left half red and right half blue.
Bytes jpeg() {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      if (x < 8)
        rgb.insert(rgb.end(), {255, 0, 0});
      else
        rgb.insert(rgb.end(), {0, 0, 255});
    }
  Bytes b;
  // Even at quality 100 the result is lossy. The 8-pixel halves line up with JPEG's 8×8 blocks, so
  // the colour edge does not cut through a block.
  stbi_write_jpg_to_func(append, &b, 16, 8, 3, rgb.data(), 100);
  return b;
}

// kPicture as floats in 0..1 per channel. The fixture allows 2 levels for HDR because its pixels
// are re-encoded as shared-exponent values.
Bytes hdr() {
  std::vector<float> rgb;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = kPicture[y][x];
      rgb.insert(rgb.end(), {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f});
    }
  Bytes b;
  stbi_write_hdr_to_func(append, &b, 4, 2, 3, rgb.data());
  return b;
}

// A DDS file: header with the given pixel format, then the payload.
struct DdsFormat {
  // Pixel-format fields in header order: flags, fourcc, bit count, then the R, G, B and alpha
  // masks.
  uint32_t flags, fourcc, bits, r, g, b, a;
};
// The 4-byte magic plus a 124-byte header, 128 bytes before the payload. The DDS flags 0x1007
// cover caps, height, width and pixel format; mip count and depth add their own flags only when
// non-zero.
Bytes dds(uint32_t width, uint32_t height, const DdsFormat& f, const Bytes& payload, uint32_t caps2 = 0,
          uint32_t mip_count = 0, uint32_t depth = 0) {
  Bytes b{'D', 'D', 'S', ' '};
  put32(b, 124);
  put32(b, 0x1007 | (mip_count ? 0x20000 : 0) | (depth ? 0x800000 : 0));
  put32(b, height);
  put32(b, width);
  // Pitch is left 0.
  put32(b, 0);
  put32(b, depth);
  put32(b, mip_count);
  // Eleven reserved dwords come before the 32-byte pixel-format block.
  for (int i = 0; i < 11; ++i) put32(b, 0);
  put32(b, 32);
  put32(b, f.flags);
  put32(b, f.fourcc);
  put32(b, f.bits);
  put32(b, f.r);
  put32(b, f.g);
  put32(b, f.b);
  put32(b, f.a);
  // Caps 0x1000 marks a texture. caps2 carries the cube-map or volume flags used by the info test.
  put32(b, 0x1000);
  put32(b, caps2);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Packs four characters with the first in the lowest byte, so fourcc("DXT1") stored little-endian
// reads "DXT1" in the file.
constexpr uint32_t fourcc(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
// Flags 0x41 are RGB plus alpha pixels. With red at 0xff0000 and alpha at 0xff000000, each
// little-endian dword is stored as B, G, R, A, matching kPicture.
const DdsFormat kArgb8{0x41, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000};
// RGB with no alpha mask, so decoded alpha is expected to be 255.
const DdsFormat kRgb565{0x40, 0, 16, 0xf800, 0x7e0, 0x1f, 0};
// Flags 0x20000 mark luminance; the 0xff mask takes the single byte.
const DdsFormat kLum8{0x20000, 0, 8, 0xff, 0, 0, 0};
// Flags 0x4 say the fourcc names the layout; the bit count and masks stay 0.
const DdsFormat kDxt1{0x4, fourcc("DXT1"), 0, 0, 0, 0, 0};
const DdsFormat kDxt3{0x4, fourcc("DXT3"), 0, 0, 0, 0, 0};
const DdsFormat kDxt5{0x4, fourcc("DXT5"), 0, 0, 0, 0, 0};

// Because of kArgb8's masks, the payload is kPicture's bytes in order, 32 of them.
Bytes dds_argb8() {
  Bytes payload;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) payload.insert(payload.end(), kPicture[y][x], kPicture[y][x] + 4);
  return dds(4, 2, kArgb8, payload);
}

// Reads the B, G, R, A bytes at (x, y), assuming rows are packed width × 4 bytes apart.
std::vector<uint8_t> pixel(const BgraImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Checks each channel of all eight pixels within tolerance. The size ASSERTs stop the helper
// before pixel() would index past a smaller image.
void expect_picture(const BgraImage& image, int tolerance) {
  ASSERT_EQ(image.width, 4u);
  ASSERT_EQ(image.height, 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(pixel(image, x, y)[c], kPicture[y][x][c], tolerance)
            << "pixel " << x << "," << y << " c" << c;
}

struct Fixture {
  const char* name;
  Bytes bytes;
  ImageFileFormat format;
  // The JPEG fixture is 16×8, not 4×2, so the test checks sample points instead.
  int tolerance;  // -1: not the 4×2 picture (JPEG)
};

// Each call encodes fresh files, so a test may patch its copy freely.
std::vector<Fixture> fixtures() {
  return {
      {"bmp", bmp24(), ImageFileFormat::bmp, 0},    {"bmp_top_down", bmp24(true), ImageFileFormat::bmp, 0},
      {"tga", tga(false), ImageFileFormat::tga, 0}, {"tga_rle", tga(true), ImageFileFormat::tga, 0},
      {"png", png(), ImageFileFormat::png, 0},      {"ppm", ppm(), ImageFileFormat::ppm, 0},
      {"hdr", hdr(), ImageFileFormat::hdr, 2},      {"dds", dds_argb8(), ImageFileFormat::dds, 0},
      {"jpeg", jpeg(), ImageFileFormat::jpg, -1},
  };
}

TEST(ImageDecoder, EachFormatDecodesToTheEncodedPixels) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    ImageFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::read_image_info(f.bytes.data(), f.bytes.size(), &info, &error)) << error;
    EXPECT_EQ(info.file_format, f.format);
    BgraImage image;
    ASSERT_TRUE(platform::decode_image(f.bytes.data(), f.bytes.size(), &image, &error)) << error;
    // read_image_info must report the same size decode_image produces.
    EXPECT_EQ(info.width, image.width);
    EXPECT_EQ(info.height, image.height);
    if (f.tolerance >= 0) {
      expect_picture(image, f.tolerance);
    } else {
      ASSERT_EQ(image.width, 16u);
      ASSERT_EQ(image.height, 8u);
      // Pixels (2, 4) and (13, 4) sit well inside the red and blue halves, away from the edge at x
      // = 8. The 12-level slack covers lossy ringing.
      EXPECT_NEAR(pixel(image, 2, 4)[2], 255, 12);  // red half
      EXPECT_NEAR(pixel(image, 2, 4)[0], 0, 12);
      EXPECT_NEAR(pixel(image, 13, 4)[0], 255, 12);  // blue half
      EXPECT_NEAR(pixel(image, 13, 4)[2], 0, 12);
      // JPEG has no alpha, so it must decode fully opaque.
      EXPECT_EQ(pixel(image, 13, 4)[3], 255);
    }
  }
}

TEST(ImageDecoder, EveryTruncatedPrefixFailsCleanly) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // Every strict prefix, from empty to one byte short, must fail with a message and leave no
    // pixels.
    for (size_t n = 0; n < f.bytes.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizers see any read past it.
      Bytes prefix(f.bytes.begin(), f.bytes.begin() + n);
      BgraImage image;
      std::string error;
      EXPECT_FALSE(platform::decode_image(prefix.data(), prefix.size(), &image, &error)) << "prefix " << n;
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

TEST(ImageDecoder, RefusesFormatsTheLoaderDoesNotRead) {
  // Each case pairs a file start with a word the error must contain. Text P3 and float PF netpbm
  // files are refused even though binary P6 is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GIF89a\x01\x00\x01\x00\x80\x00\x00", "GIF"},
      {"8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x01\x00\x08\x00\x03",
       "format"},
      {"P3\n1 1\n255\n0 0 0\n", "format"},
      {"PF\n1 1\n-1.0\n", "format"},
      {std::string("\x00\x00\x00\x00", 4), "unrecognised"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(reason);
    ImageFileInfo info;
    BgraImage image;
    std::string error;
    EXPECT_FALSE(platform::read_image_info(text.data(), text.size(), &info, &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_FALSE(platform::decode_image(text.data(), text.size(), &image, &error));
  }
  BgraImage image;
  // A null pointer with a non-zero size is refused, using the default error argument.
  EXPECT_FALSE(platform::decode_image(nullptr, 10, &image));
}

// The D3DFORMAT the header reports: what loads read to learn how large the
// decoder's buffers grow (16-bit and floating-point samples decode through
// wider ones).
TEST(ImageDecoder, HeadersReportTheFormatOfTheirSamples) {
  // Builds a netpbm header followed by enough 0x80 bytes for a 4×2 image: two bytes per sample
  // when max exceeds 255, so P6 at 65535 gets 48 bytes.
  const auto netpbm = [](const char* magic, int channels, int max) {
    const std::string header = std::string(magic) + "\n4 2\n" + std::to_string(max) + "\n";
    Bytes b(header.begin(), header.end());
    b.resize(b.size() + size_t(4 * 2 * channels * (max > 255 ? 2 : 1)), 0x80);
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t d3d_format;
  } cases[] = {
      {"png, 8-bit RGBA", png(), 21},          {"ppm, 8-bit", ppm(), 22},
      {"ppm, 16-bit", netpbm("P6", 3, 65535), 36}, {"pgm, 16-bit", netpbm("P5", 1, 65535), 81},
      {"hdr", hdr(), 116},
  };
  for (const auto& c : cases) {
    ImageFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::read_image_info(c.bytes.data(), c.bytes.size(), &info, &error)) << c.name << ": " << error;
    EXPECT_EQ(info.d3d_format, c.d3d_format) << c.name;
  }
}

// A header that claims more than the limits is refused before anything is
// allocated for it, and says so in the same words for every format (a
// picture too large is no broken file): 65535 is the most the 16-bit
// fields hold, and more than the whole-image reader accepts for PNG.
TEST(ImageDecoder, OversizedHeadersAreRefusedAsTooLarge) {
  // Takes its Bytes by value and returns a patched copy, so one fixture can be patched twice in a
  // row.
  const auto be32_at = [](Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    return b;
  };
  const auto le_at = [](Bytes b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  // The frame header's height and width (big-endian, after its length and
  // sample precision).
  const auto jpeg_sized = [](Bytes b, uint32_t side) {
    // Finds the first 0xFF 0xC0 frame header and writes side into both height and width. The i + 8
    // bound keeps every write inside the file; with no such marker the file comes back unchanged.
    for (size_t i = 0; i + 8 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = b[i + 7] = uint8_t(side >> 8);
        b[i + 6] = b[i + 8] = uint8_t(side);
        break;
      }
    return b;
  };
  // Pads the header with 64 data bytes so any refusal comes from the stated size, not from a file
  // that ends at its header.
  const auto text_file = [](const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.resize(b.size() + 64, 0x80);
    return b;
  };
  // Its IHDR made 16-bit grey: only the header is read.
  Bytes png16 = png();
  // IHDR's bit depth sits at offset 24 and its colour type at 25, after the 8-byte signature,
  // chunk length and type. Colour type 0 is grey. The chunk's CRC is not recomputed, yet the
  // expected error is still the size refusal.
  png16[24] = 16, png16[25] = 0;
  const struct {
    const char* name;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"bmp 65535 x 65535", le_at(le_at(bmp24(), 18, 65535, 4), 22, 65535, 4), "BMP: image too large"},
      {"bmp 100000 x 100000", le_at(le_at(bmp24(), 18, 100000, 4), 22, 100000, 4), "BMP: image too large"},
      {"tga 65535 x 65535", le_at(le_at(tga(false), 12, 65535, 2), 14, 65535, 2), "TGA: image too large"},
      {"png 65535 x 65535", be32_at(be32_at(png(), 16, 65535), 20, 65535), "PNG: image too large"},
      {"png 16-bit 65535 x 65535", be32_at(be32_at(png16, 16, 65535), 20, 65535), "PNG: image too large"},
      {"png 20000 x 1", be32_at(be32_at(png(), 16, 20000), 20, 1), "PNG: image too large"},
      {"png 8192 x 8193", be32_at(be32_at(png(), 16, 8192), 20, 8193), "PNG: image too large"},
      {"jpeg 65535 x 65535", jpeg_sized(jpeg(), 65535), "JPEG: image too large"},
      {"ppm 65535 x 65535", text_file("P6\n65535 65535\n255\n"), "PPM: image too large"},
      {"hdr 65535 x 65535", text_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 65535 +X 65535\n"),
       "HDR: image too large"},
      {"dds 60000 x 60000", dds(60000, 60000, kDxt1, Bytes(64, 0)), "DDS: image too large"},
  };
  // All three entry points must refuse with the same text. The error is cleared between them, so
  // an earlier call's message cannot satisfy a later check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFileInfo info;
    std::string error;
    EXPECT_FALSE(platform::read_image_info(c.bytes.data(), c.bytes.size(), &info, &error));
    EXPECT_EQ(error, c.error);
    BgraImage image;
    error.clear();
    EXPECT_FALSE(platform::decode_image(c.bytes.data(), c.bytes.size(), &image, &error));
    EXPECT_EQ(error, c.error);
    platform::ScaledDecodePlan plan;
    error.clear();
    EXPECT_FALSE(platform::plan_scaled_decode(c.bytes.data(), c.bytes.size(), 512, 512, &plan, &error));
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------------------
// DDS layouts.

TEST(ImageDecoderDds, UncompressedMaskFormats) {
  struct Case {
    const char* name;
    DdsFormat format;
    Bytes payload;
    uint32_t d3d_format;
    std::vector<uint8_t> first_pixel;  // B, G, R, A
  };
  const std::vector<Case> cases = {
      // R5G6B5 0xF800 is pure red; 0x07E0 green.
      {"r5g6b5", kRgb565, {0x00, 0xf8, 0xe0, 0x07}, 23, {0, 0, 255, 255}},
      {"l8", kLum8, {0x80, 0x40}, 50, {128, 128, 128, 255}},
      {"argb8", kArgb8, {1, 2, 3, 4, 5, 6, 7, 8}, 21, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is 2×1, and only the first pixel is compared.
    Bytes file = dds(2, 1, c.format, c.payload);
    ImageFileInfo info;
    ASSERT_TRUE(platform::read_image_info(file.data(), file.size(), &info));
    EXPECT_EQ(info.d3d_format, c.d3d_format);
    BgraImage image;
    std::string error;
    ASSERT_TRUE(platform::decode_image(file.data(), file.size(), &image, &error)) << error;
    EXPECT_EQ(pixel(image, 0, 0), c.first_pixel);
  }
}

// A DXT1 block is two little-endian 565 colours, then four index bytes, one per row, two bits per
// pixel from the low bits up. So 0xE4 gives indices 0, 1, 2, 3 across a row.
TEST(ImageDecoderDds, Dxt1FourAndThreeColourBlocks) {
  // Block 1: c0 = white (0xFFFF) > c1 = black: four colours; indices row by
  // row 0, 1, 2, 3 -> white, black, 2/3 white, 1/3 white.
  // Block 2: c0 = black <= c1 = white: three colours and transparent black;
  // index 3 everywhere.
  Bytes payload = {0xff, 0xff, 0x00, 0x00, 0xe4, 0xe4, 0xe4, 0xe4,
                   0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // An 8×4 image is two 4×4 blocks side by side, 8 bytes each. x = 4..7 reads the second block.
  Bytes file = dds(8, 4, kDxt1, payload);
  BgraImage image;
  std::string error;
  ASSERT_TRUE(platform::decode_image(file.data(), file.size(), &image, &error)) << error;
  EXPECT_EQ(pixel(image, 0, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(image, 1, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  // Index 2 lies two thirds toward c0: 2 × 255 / 3 = 170. Index 3 lies one third: 85.
  EXPECT_EQ(pixel(image, 2, 3), (std::vector<uint8_t>{170, 170, 170, 255}));
  EXPECT_EQ(pixel(image, 3, 1), (std::vector<uint8_t>{85, 85, 85, 255}));
  EXPECT_EQ(pixel(image, 5, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ImageDecoderDds, Dxt3AndDxt5Alpha) {
  // Colour: all white. DXT3 alpha nibbles 0..15 in pixel order.
  Bytes dxt3 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0xff, 0xff, 0x00, 0x00, 0, 0, 0, 0};
  Bytes file = dds(4, 4, kDxt3, dxt3);
  BgraImage image;
  ASSERT_TRUE(platform::decode_image(file.data(), file.size(), &image));
  EXPECT_EQ(pixel(image, 0, 0)[3], 0);
  // Four-bit alpha is widened by 17: 1 → 17, 15 → 255.
  EXPECT_EQ(pixel(image, 1, 0)[3], 17);
  EXPECT_EQ(pixel(image, 3, 3)[3], 255);
  EXPECT_EQ(pixel(image, 3, 3)[0], 255);
  // DXT5: a0 = 255 > a1 = 0 gives eight steps; index 1 everywhere -> 0,
  // and pixel 1 gets index 2 -> (6 × 255 + 0 + 3) / 7 = 219.
  Bytes dxt5 = {255, 0, 0x51, 0x92, 0x24, 0x49, 0x92, 0x24, 0xff, 0xff, 0x00, 0x00, 0, 0, 0, 0};
  // Reuses image, so the DXT5 decode must overwrite the DXT3 result.
  file = dds(4, 4, kDxt5, dxt5);
  ASSERT_TRUE(platform::decode_image(file.data(), file.size(), &image));
  EXPECT_EQ(pixel(image, 0, 0)[3], 0);
  EXPECT_EQ(pixel(image, 1, 0)[3], 219);
}

TEST(ImageDecoderDds, InfoReportsCubeMapsVolumesAndMipLevels) {
  // 48 bytes hold one 8-byte DXT1 block for each of six faces, only the first level of each.
  Bytes payload(6 * 8, 0);
  // caps2 0xfe00 sets the cube-map flag and all six face flags.
  Bytes cube = dds(4, 4, kDxt1, payload, 0xfe00, 3);
  ImageFileInfo info;
  ASSERT_TRUE(platform::read_image_info(cube.data(), cube.size(), &info));
  EXPECT_EQ(info.resource_type, 5u);
  EXPECT_EQ(info.mip_levels, 3u);
  EXPECT_EQ(info.d3d_format, fourcc("DXT1"));
  // caps2 0x200000 marks a volume, with depth 2 declared in the header.
  Bytes volume = dds(4, 4, kDxt1, payload, 0x200000, 0, 2);
  ASSERT_TRUE(platform::read_image_info(volume.data(), volume.size(), &info));
  EXPECT_EQ(info.resource_type, 4u);
  EXPECT_EQ(info.depth, 2u);
  BgraImage image;
  EXPECT_TRUE(platform::decode_image(cube.data(), cube.size(), &image));  // first face
  EXPECT_EQ(image.width, 4u);
}

TEST(ImageDecoderDds, RefusesUnknownLayouts) {
  for (const DdsFormat& f : {DdsFormat{0x4, fourcc("DX10"), 0, 0, 0, 0, 0},
                             DdsFormat{0x40, 0, 12, 1, 2, 4, 0}, DdsFormat{0x200, 0, 32, 0, 0, 0, 0}}) {
    // The 256-byte payload is larger than any of these layouts needs, so each refusal must come
    // from the pixel format, not a short file.
    Bytes file = dds(4, 4, f, Bytes(256, 0));
    BgraImage image;
    std::string error;
    EXPECT_FALSE(platform::decode_image(file.data(), file.size(), &image, &error));
    EXPECT_NE(error.find("DDS"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Scaling.

BgraImage uniform(uint32_t w, uint32_t h, std::vector<uint8_t> bgra) {
  // Fills w × h copies of one BGRA pixel.
  BgraImage image{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), bgra.begin(), bgra.end());
  return image;
}

// Output pixel (x, y) takes input pixel (y, x). The output is height wide and width tall.
BgraImage transposed(const BgraImage& image) {
  BgraImage out{image.height, image.width, std::vector<uint8_t>(image.pixels.size())};
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      std::memcpy(&out.pixels[(size_t{x} * out.width + y) * 4], &image.pixels[(size_t{y} * image.width + x) * 4], 4);
  return out;
}

TEST(ImageScale, RowsScaleAsTheTransposedImagesColumns) {
  // With its width kept, each output pixel is one tent filter down a
  // column; the transposed image filtered across, with its height kept,
  // does the same sums in the same order. Noisy rows show a row taken
  // from the wrong place.
  for (auto [w, h, dh] : {std::tuple{7u, 300u, 37u}, std::tuple{5u, 40u, 97u}, std::tuple{3u, 93u, 64u}}) {
    SCOPED_TRACE(std::to_string(h) + " -> " + std::to_string(dh));
    BgraImage src{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    uint32_t seed = 12345;
    // A linear congruential sequence keeps its top byte per channel, giving repeatable noise
    // without a random library.
    for (uint8_t& byte : src.pixels) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    BgraImage down, across;
    // Only the height changes here and only the width below, so each pass runs one filter
    // direction.
    platform::scale_image(src, w, dh, &down);
    platform::scale_image(transposed(src), dh, w, &across);
    // The comparison is exact, not within a tolerance: both directions must share the same
    // arithmetic.
    EXPECT_EQ(down.pixels, transposed(across).pixels);
  }
}

TEST(ImageScale, EqualSizeCopiesAndUniformImagesStayUniform) {
  BgraImage src;
  // Both bmp24() temporaries live to the end of the statement, so data() and size() stay valid.
  ASSERT_TRUE(platform::decode_image(bmp24().data(), bmp24().size(), &src));
  BgraImage same;
  // Equal sizes must copy the pixels unchanged.
  platform::scale_image(src, 4, 2, &same);
  EXPECT_EQ(same.pixels, src.pixels);
  // The cases upscale both axes, halve one axis of a single row, and shrink 3×5 to one pixel.
  // Every 7th row and 13th column is sampled.
  for (auto [w, h, dw, dh] :
       {std::tuple{300u, 200u, 512u, 256u}, std::tuple{1024u, 1u, 512u, 1u}, std::tuple{3u, 5u, 1u, 1u}}) {
    BgraImage out;
    platform::scale_image(uniform(w, h, {10, 20, 30, 40}), dw, dh, &out);
    // The output holds exactly dw × dh packed pixels.
    ASSERT_EQ(out.pixels.size(), size_t{dw} * dh * 4);
    for (uint32_t y = 0; y < dh; y += 7)
      for (uint32_t x = 0; x < dw; x += 13)
        EXPECT_EQ(pixel(out, x, y), (std::vector<uint8_t>{10, 20, 30, 40}));
  }
}

TEST(ImageScale, UpscalingInterpolatesBetweenNeighbours) {
  // 2×1: black, white -> 4×1: a rising ramp from black to white.
  BgraImage src{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  BgraImage out;
  platform::scale_image(src, 4, 1, &out);
  EXPECT_EQ(pixel(out, 0, 0)[0], 0);
  EXPECT_GT(pixel(out, 1, 0)[0], 0);
  EXPECT_LT(pixel(out, 1, 0)[0], pixel(out, 2, 0)[0]);
  EXPECT_LT(pixel(out, 2, 0)[0], 255);
  EXPECT_EQ(pixel(out, 3, 0)[0], 255);
  EXPECT_EQ(pixel(out, 2, 0)[3], 255);
}

TEST(ImageScale, DownscalingAveragesSymmetrically) {
  // 4×1: black, black, white, white -> 2×1: mirror images of each other.
  BgraImage src{4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}};
  BgraImage out;
  platform::scale_image(src, 2, 1, &out);
  EXPECT_LT(pixel(out, 0, 0)[1], 128);
  // With a symmetric filter the two outputs mirror: their sum is exactly 255 in every channel.
  EXPECT_EQ(pixel(out, 0, 0)[1] + pixel(out, 1, 0)[1], 255);
  // Sizes that are no simple ratio of each other (93 -> 64 once tripped an
  // assertion in a library resampler).
  BgraImage tall = uniform(16, 93, {1, 2, 3, 4});
  // The last row, 63, must still read the uniform colour, so the final rows take no weight from
  // outside the image.
  platform::scale_image(tall, 16, 64, &out);
  EXPECT_EQ(pixel(out, 5, 63), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
