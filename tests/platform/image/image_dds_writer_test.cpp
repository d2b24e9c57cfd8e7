// The DDS writer: what it writes reads back through the layer's reader bit
// for bit (alpha included, rows taken at their stride), sizes the reader
// would refuse are not written, and a failed write keeps the earlier file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/image_dds.h"

namespace {
namespace fs = std::filesystem;

// BGRA bytes of a w x h picture with varied alpha, in rows `stride` apart.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t stride) {
  std::vector<uint8_t> bytes(size_t{stride} * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * 4; ++x) bytes[size_t{y} * stride + x] = static_cast<uint8_t>(x * 7 + y * 31 + 1);
  return bytes;
}

TEST(DdsWriter, RoundTripsThroughTheReader) {
  const struct {
    uint32_t width, height, stride;
  } cases[] = {{1, 1, 4}, {2, 2, 8}, {3, 5, 16}, {7, 1, 64}, {1, 9, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<uint8_t> source = picture(c.width, c.height, c.stride);
    const std::vector<uint8_t> file = platform::encode_dds_argb8(source.data(), c.width, c.height, c.stride);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(platform::is_dds(file.data(), file.size()));
    platform::ImageFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::read_dds_info(file.data(), file.size(), &info, &error)) << error;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.d3d_format, 21u);  // D3DFMT_A8R8G8B8
    platform::BgraImage decoded;
    ASSERT_TRUE(platform::decode_dds(file.data(), file.size(), &decoded, &error)) << error;
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < c.height; ++y)
      expected.insert(expected.end(), source.begin() + size_t{y} * c.stride,
                      source.begin() + size_t{y} * c.stride + c.width * 4);
    EXPECT_EQ(decoded.pixels, expected);
    // Every cut of the file is refused, never read past its end.
    for (size_t size = 0; size < file.size(); ++size)
      EXPECT_FALSE(platform::decode_dds(file.data(), size, &decoded, &error)) << size;
  }
}

// Luminance levels keep every value to the bit in the file (16-bit ones
// little-endian) and read back as opaque grey, an L16 value by its top
// byte.
TEST(DdsWriter, LuminanceLevelsKeepTheirValues) {
  const uint8_t l8[] = {0x00, 0x7F, 0xEE, 0x80, 0xFF, 0xEE};  // 2 x 2, rows 3 bytes apart
  const uint16_t l16[] = {0x0000, 0x1234, 0xEEEE, 0xABCD, 0xFFFF, 0xEEEE};
  const struct {
    const char* name;
    const void* pixels;
    uint32_t bytes_per_pixel, stride, d3d_format;
    std::vector<uint8_t> stored, grey;
  } cases[] = {
      {"L8", l8, 1, 3, 50, {0x00, 0x7F, 0x80, 0xFF}, {0x00, 0x7F, 0x80, 0xFF}},
      {"L16", l16, 2, 6, 81, {0x00, 0x00, 0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF}, {0x00, 0x12, 0xAB, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = platform::encode_dds_luminance(c.pixels, 2, 2, c.stride, c.bytes_per_pixel);
    ASSERT_EQ(file.size(), 128 + c.stored.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), c.stored);
    platform::ImageFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::read_dds_info(file.data(), file.size(), &info, &error)) << error;
    EXPECT_EQ(info.d3d_format, c.d3d_format);
    platform::BgraImage decoded;
    ASSERT_TRUE(platform::decode_dds(file.data(), file.size(), &decoded, &error)) << error;
    std::vector<uint8_t> expected;
    for (uint8_t v : c.grey) expected.insert(expected.end(), {v, v, v, 0xFF});
    EXPECT_EQ(decoded.pixels, expected);
  }
  EXPECT_TRUE(platform::encode_dds_luminance(l8, 2, 2, 3, 3).empty());
  EXPECT_TRUE(platform::encode_dds_luminance(l16, 2, 2, 3, 2).empty());  // stride below a row
}

TEST(DdsWriter, RefusesWhatTheReaderWouldRefuse) {
  const std::vector<uint8_t> pixels(64, 1);
  EXPECT_TRUE(platform::encode_dds_argb8(nullptr, 2, 2, 8).empty());
  EXPECT_TRUE(platform::encode_dds_argb8(pixels.data(), 0, 2, 8).empty());
  EXPECT_TRUE(platform::encode_dds_argb8(pixels.data(), 2, 0, 8).empty());
  EXPECT_TRUE(platform::encode_dds_argb8(pixels.data(), 4, 2, 8).empty());  // stride below a row
  EXPECT_TRUE(platform::encode_dds_argb8(pixels.data(), 16385, 1, 65540).empty());
}

TEST(DdsWriter, AFailedWriteKeepsTheEarlierFile) {
  const fs::path directory = fs::temp_directory_path() / ("halvren_dds_" + std::to_string(::getpid()));
  fs::create_directories(directory);
  const std::string path = (directory / "texture_1.dss").string();
  const std::vector<uint8_t> pixels = picture(2, 2, 8);
  std::string error;
  ASSERT_TRUE(platform::write_dds_argb8(path.c_str(), pixels.data(), 2, 2, 8, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, platform::encode_dds_argb8(pixels.data(), 2, 2, 8));

  // Nothing to write: refused before the file is touched.
  EXPECT_FALSE(platform::write_dds_argb8(path.c_str(), nullptr, 2, 2, 8, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(fs::file_size(path), written.size());
  // The temporary cannot be made (a directory stands in its place).
  fs::create_directories(path + ".partial");
  EXPECT_FALSE(platform::write_dds_argb8(path.c_str(), pixels.data(), 1, 1, 4, &error));
  EXPECT_EQ(fs::file_size(path), written.size());
  EXPECT_FALSE(platform::write_dds_argb8((directory / "missing" / "x.dss").c_str(), pixels.data(), 2, 2, 8, &error));
  fs::remove_all(directory);
}

}  // namespace
