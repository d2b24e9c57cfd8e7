/*
 * Builds test pictures and encodes them into image files in memory, choosing the encoder by kind.
 * The 16-bit interlaced PNG goes through libpng and DDS through the platform writer. Every other
 * kind goes through stb_image_write, after the 0xAARRGGBB words are unpacked into RGBA bytes.
 * write_image_file writes whatever encode_image_file returns, and riff_palette_file assembles a
 * small palette file byte by byte.
 */
#include "support/render/image_files.h"

#include <png.h>

#include <fstream>

#include "platform/image/image_dds.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace halvren_test {

TestImage pattern_image(uint32_t width, uint32_t height, uint32_t seed, bool with_alpha) {
  TestImage image{width, height, std::vector<uint32_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Red ramps from 0 to 255 across the width and green down the height. A one-pixel side uses
      // 1 as the divisor instead of 0. For width 3, x = 1 gives 1*255/2 = 127, plus seed*40, kept
      // to 8 bits.
      const uint32_t r = (x * 255 / (width > 1 ? width - 1 : 1) + seed * 40) & 0xFF;
      const uint32_t g = (y * 255 / (height > 1 ? height - 1 : 1) + seed * 90) & 0xFF;
      const uint32_t b = ((x ^ y) * 16 + seed * 7) & 0xFF;
      // Alpha rises by 32 a step along x + y, starting at 31 at (0,0), so (1,0) gives 63; the
      // value wraps at 8 bits.
      const uint32_t a = with_alpha ? ((x + y) * 32 + 31) & 0xFF : 0xFF;
      image.pixels[size_t{y} * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return image;
}

namespace {
// stb_image_write callback; the context is the output string.
void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}
}  // namespace

namespace {
// libpng write callback; the io pointer set by png_set_write_fn is the output string.
void png_append(png_structp png, png_bytep data, size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

std::string encode_png16_interlaced(const TestImage& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Rows are made before libpng may jump back: nothing to free after it.
  std::vector<std::vector<png_byte>> rows(image.height, std::vector<png_byte>(size_t{image.width} * 8));
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t p = image.at(x, y);
      const png_byte rgba[4] = {png_byte(p >> 16), png_byte(p >> 8), png_byte(p), png_byte(p >> 24)};
      // Each 8-bit channel fills both bytes of its 16-bit sample, so 0xAB becomes 0xABAB, which
      // scales back to exactly 0xAB.
      for (size_t c = 0; c < 4; ++c) rows[y][size_t{x} * 8 + c * 2] = rows[y][size_t{x} * 8 + c * 2 + 1] = rgba[c];
    }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  // libpng reports errors by jumping back here; the structs are destroyed and an empty string
  // signals failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
}  // namespace

std::string encode_image_file(const TestImage& image, ImageFileKind kind) {
  std::string out;
  // The two kinds with their own encoders return before the RGBA unpacking.
  if (kind == ImageFileKind::kPng16Interlaced) return encode_png16_interlaced(image);
  if (kind == ImageFileKind::kDds) {
    const std::vector<uint8_t> bytes =
        platform::encode_dds_argb8(image.pixels.data(), image.width, image.height, image.width * 4);
    return std::string(bytes.begin(), bytes.end());
  }
  // stb expects bytes in R, G, B, A order, while the words keep alpha in the top byte.
  std::vector<uint8_t> rgba(image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t p = image.pixels[i];
    rgba[4 * i + 0] = static_cast<uint8_t>(p >> 16);
    rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
    rgba[4 * i + 2] = static_cast<uint8_t>(p);
    rgba[4 * i + 3] = static_cast<uint8_t>(p >> 24);
  }
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  int ok = 0;
  switch (kind) {
    case ImageFileKind::kPng:
      ok = stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4);
      break;
    case ImageFileKind::kBmp:
      ok = stbi_write_bmp_to_func(append, &out, w, h, 4, rgba.data());
      break;
    case ImageFileKind::kTga:
      ok = stbi_write_tga_to_func(append, &out, w, h, 4, rgba.data());
      break;
    case ImageFileKind::kJpeg:
      // JPEG quality 95 on stb's 1 to 100 scale; the alpha channel is given but JPEG stores no
      // alpha.
      ok = stbi_write_jpg_to_func(append, &out, w, h, 4, rgba.data(), 95);
      break;
    // Already handled above; listed so the switch names every kind.
    case ImageFileKind::kDds:
    case ImageFileKind::kPng16Interlaced:
      break;
  }
  // A zero return from stb is reported as an empty string.
  return ok ? out : std::string();
}

bool write_image_file(const std::string& path, const TestImage& image, ImageFileKind kind) {
  const std::string bytes = encode_image_file(image, kind);
  // An empty encoding counts as failure, and no file is opened.
  if (bytes.empty()) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state reports a failed open or a failed write.
  return static_cast<bool>(file);
}

std::string riff_palette_file() {
  std::string riff = "RIFF";
  auto word = [&riff](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) riff += static_cast<char>((v >> shift) & 0xFF);
  };
  // The RIFF size counts everything after this word: "PAL data" (8 bytes), the data chunk size (4)
  // and its 12 bytes, 24 in all.
  word(24);
  riff += "PAL data";
  // The data chunk holds 12 bytes: a 4-byte header, then two 4-byte entries.
  word(12);
  riff += std::string("\x00\x03\x02\x00", 4);
  riff += std::string("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
  return riff;
}

}  // namespace halvren_test
