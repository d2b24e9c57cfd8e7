// The DDS reader: uncompressed images described by channel masks (RGB,
// luminance, alpha-only) and the block-compressed DXT1 to DXT5 formats.
// Only the top-level image is decoded (the first face of a cube map, the
// first slice of a volume); the rest of the file is not needed for that.
#pragma once

#include <cstddef>
#include <string>

#include "platform/image_decoder.h"

namespace platform {

// True when the bytes start with the DDS magic "DDS ".
bool is_dds(const void* data, size_t size);
bool read_dds_info(const void* data, size_t size, ImageFileInfo* info, std::string* error);
bool decode_dds(const void* data, size_t size, BgraImage* out, std::string* error);

}  // namespace platform
