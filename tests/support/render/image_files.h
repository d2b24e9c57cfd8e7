// Image files written at test time: PNG, BMP, TGA and JPEG through
// stb_image_write, uncompressed DDS through the layer's writer, and a PNG
// of 16-bit samples, interlaced, through libpng (a layout decoded whole).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvren_test {

// Pixels as 0xAARRGGBB words, row 0 at the top.
struct TestImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// A deterministic picture: each pixel a mix of its position and the seed;
// opaque unless with_alpha.
TestImage pattern_image(uint32_t width, uint32_t height, uint32_t seed, bool with_alpha = false);

// kPng16Interlaced: RGBA, 16 bits a sample (each byte twice, so it decodes
// to the same 8-bit pixels), Adam7.
enum class ImageFileKind { kPng, kBmp, kTga, kJpeg, kDds, kPng16Interlaced };

// The file's bytes; empty when the encoder refused the image.
std::string encode_image_file(const TestImage& image, ImageFileKind kind);
// Writes the encoding to path; false on failure.
bool write_image_file(const std::string& path, const TestImage& image, ImageFileKind kind);

// A RIFF palette file of two entries (red, green, blue, flags each):
// 0x102030 and 0x405060.
std::string riff_palette_file();

}  // namespace halvren_test
