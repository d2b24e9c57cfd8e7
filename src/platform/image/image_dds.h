// The DDS reader: uncompressed images described by channel masks (RGB,
// luminance, alpha-only) and the block-compressed DXT1 to DXT5 formats.
// The top level of an image is decoded: of any face of a cube map (each
// face's mip chain is skipped to reach the next face), of the first slice
// of a volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/image_decoder.h"

namespace platform {

// True when the bytes start with the DDS magic "DDS ".
bool is_dds(const void* data, size_t size);
bool read_dds_info(const void* data, size_t size, ImageFileInfo* info, std::string* error);
bool decode_dds(const void* data, size_t size, BgraImage* out, std::string* error);

// Cube maps. True when the file is a cube map with square faces, all six
// face bits set and all six faces (each with its mip chain) inside the
// file; edge (when given) receives the face size. Nothing is allocated.
bool check_dds_cube(const void* data, size_t size, uint32_t* edge, std::string* error);
// The top level of face `face` (0-5: +X, -X, +Y, -Y, +Z, -Z) of a cube map
// that check_dds_cube accepts; face 0 of any other file is decode_dds.
bool decode_dds_face(const void* data, size_t size, uint32_t face, BgraImage* out, std::string* error);

// The writer (image_dds_writer.cpp): one uncompressed 32-bit A8R8G8B8 level
// with the channel masks the reader reads. Pixels are 0xAARRGGBB words in
// memory order (B, G, R, A bytes), rows `stride` bytes apart. Empty for a
// null image or a size the reader would refuse.
std::vector<uint8_t> encode_dds_argb8(const void* pixels, uint32_t width, uint32_t height, uint32_t stride);
// One uncompressed luminance level: L8 for 1-byte pixels, L16 for 2-byte
// pixels (16-bit words in memory order; the file's are little-endian).
// The reader gives each pixel back as grey (the top 8 bits of an L16
// value), opaque. Empty for another pixel size and where encode_dds_argb8
// is.
std::vector<uint8_t> encode_dds_luminance(const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                          uint32_t bytes_per_pixel);
// The six-face form: a cube map of six edge x edge faces (in
// D3DCUBEMAP_FACES order, each rows `stride` bytes apart), one level each.
std::vector<uint8_t> encode_dds_argb8_cube(const void* const faces[6], uint32_t edge, uint32_t stride);
// Writes the encoding to path (a name as the program holds it, mapped as
// platform/file_system.h says) through a temporary file beside it that
// replaces the file only once it is complete, so a failed write leaves any
// earlier file as it was. False, with the reason, on failure.
bool write_dds_argb8(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                     std::string* error);

}  // namespace platform
