// The DDS reader: uncompressed images described by channel masks (RGB,
// luminance, alpha-only) and the block-compressed DXT1 to DXT5 formats.
// Only the top-level image is decoded (the first face of a cube map, the
// first slice of a volume); the rest of the file is not needed for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_decoder.h"

namespace platform {

// True when the bytes start with the DDS magic "DDS ".
bool is_dds(const void* data, size_t size);
bool read_dds_info(const void* data, size_t size, ImageFileInfo* info, std::string* error);
bool decode_dds(const void* data, size_t size, BgraImage* out, std::string* error);

// The writer (image_dds_writer.cpp): one uncompressed 32-bit A8R8G8B8 level
// with the channel masks the reader reads. Pixels are 0xAARRGGBB words in
// memory order (B, G, R, A bytes), rows `stride` bytes apart. Empty for a
// null image or a size the reader would refuse.
std::vector<uint8_t> encode_dds_argb8(const void* pixels, uint32_t width, uint32_t height, uint32_t stride);
// Writes the encoding to path through a temporary file beside it that
// replaces the file only once it is complete, so a failed write leaves any
// earlier file as it was. False, with the reason, on failure.
bool write_dds_argb8(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                     std::string* error);

}  // namespace platform
