// The DDS writer: uncompressed A8R8G8B8, L8 and L16 levels (textures keep
// their embedded pixels beside a saved document in these).
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file_system.h"
#include "platform/image/image_dds.h"

namespace platform {
namespace {

constexpr uint32_t kHeaderSize = 124;
// Caps, height, width, pitch and pixel format are present.
constexpr uint32_t kFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000;
constexpr uint32_t kPfAlphaPixels = 0x1;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One level of bytes_per_pixel-byte pixels with the pixel format's flags
// and red, green, blue and alpha masks; the pixels' bytes are copied as
// they are, a row at a time.
std::vector<uint8_t> encode_level(const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                  uint32_t bytes_per_pixel, uint32_t pixel_flags, const uint32_t (&masks)[4]) {
  if (!pixels || width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      uint64_t{width} * height > kMaxImagePixels || uint64_t{stride} < uint64_t{width} * bytes_per_pixel)
    return {};
  const size_t row = size_t{width} * bytes_per_pixel;
  std::vector<uint8_t> out(4 + kHeaderSize + row * height, 0);
  std::memcpy(out.data(), "DDS ", 4);
  const size_t h = 4;
  put_u32(out, h + 0, kHeaderSize);
  put_u32(out, h + 4, kFlags);
  put_u32(out, h + 8, height);
  put_u32(out, h + 12, width);
  put_u32(out, h + 16, static_cast<uint32_t>(row));  // pitch
  // Pixel format record at 72: size, flags, fourcc, bits, masks r g b a.
  put_u32(out, h + 72, 32);
  put_u32(out, h + 76, pixel_flags);
  put_u32(out, h + 84, 8 * bytes_per_pixel);
  for (size_t i = 0; i < 4; ++i) put_u32(out, h + 88 + 4 * i, masks[i]);
  put_u32(out, h + 104, kCapsTexture);
  const auto* source = static_cast<const uint8_t*>(pixels);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + 4 + kHeaderSize + row * y, source + size_t{y} * stride, row);
  return out;
}

}  // namespace

std::vector<uint8_t> encode_dds_argb8(const void* pixels, uint32_t width, uint32_t height, uint32_t stride) {
  return encode_level(pixels, width, height, stride, 4, kPfRgb | kPfAlphaPixels,
                      {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u});
}

std::vector<uint8_t> encode_dds_luminance(const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                          uint32_t bytes_per_pixel) {
  if (bytes_per_pixel != 1 && bytes_per_pixel != 2) return {};
  std::vector<uint8_t> out = encode_level(pixels, width, height, stride, bytes_per_pixel, kPfLuminance,
                                          {bytes_per_pixel == 1 ? 0xFFu : 0xFFFFu, 0, 0, 0});
  if constexpr (std::endian::native == std::endian::big) {
    // The file's 16-bit values are little-endian.
    if (bytes_per_pixel == 2)
      for (size_t i = 4 + kHeaderSize; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
  return out;
}

std::vector<uint8_t> encode_dds_argb8_cube(const void* const faces[6], uint32_t edge, uint32_t stride) {
  if (!faces) return {};
  for (int f = 0; f < 6; ++f)
    if (!faces[f]) return {};
  std::vector<uint8_t> out = encode_dds_argb8(faces[0], edge, edge, stride);
  if (out.empty()) return out;
  const size_t face_bytes = size_t{edge} * edge * 4;
  out.reserve(out.size() + 5 * face_bytes);
  for (int f = 1; f < 6; ++f) {
    const auto* source = static_cast<const uint8_t*>(faces[f]);
    for (uint32_t y = 0; y < edge; ++y)
      out.insert(out.end(), source + size_t{y} * stride, source + size_t{y} * stride + size_t{edge} * 4);
  }
  // Caps: complex; caps2: a cube map with all six faces.
  put_u32(out, 4 + 104, kCapsTexture | kCapsComplex);
  put_u32(out, 4 + 108, kCaps2CubeMap | kCaps2AllFaces);
  return out;
}

bool write_dds_argb8(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                     std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!path || !*path) return fail("no file name");
  const std::vector<uint8_t> bytes = encode_dds_argb8(pixels, width, height, stride);
  if (bytes.empty()) return fail("no image to write");
  // A name as the program holds it (platform/file_system.h).
  const std::string target = platform::map_path(path);
  const std::string temporary = target + ".partial";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return fail(std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int saved_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return fail(std::strerror(written ? errno : saved_errno));
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    std::remove(temporary.c_str());
    return fail(std::strerror(rename_errno));
  }
  return true;
}

}  // namespace platform
