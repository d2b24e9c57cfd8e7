// Image files decoded from memory: the reader behind the D3DX image calls.
//
// Recognises BMP, JPEG, PNG, TGA, DDS, HDR and binary PPM/PGM by their
// content (not by a name), and refuses GIF, PSD and every other format the
// D3DX image loader does not read. Decoded pixels are 8-bit B, G, R, A bytes,
// rows top to bottom, alpha 255 for formats without alpha.
//
// Every function is thread-safe and touches no graphics state: the texture
// loader threads call them. A bad, truncated or oversized file yields false
// and a short reason; nothing reads outside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The file formats, numbered as D3DXIMAGE_FILEFORMAT numbers them.
enum class ImageFileFormat : uint32_t {
  bmp = 0,
  jpg = 1,
  tga = 2,
  png = 3,
  dds = 4,
  ppm = 5,
  dib = 6,
  hdr = 7,
  pfm = 8,
};

// What a file says about its image without decoding the pixels. d3d_format
// and resource_type carry the D3DFORMAT and D3DRESOURCETYPE numbers that
// D3DX reports for such a file: 16-bit samples give L16 or A16B16G16R16,
// HDR A32B32G32R32F, and the decode goes through buffers of that size per
// pixel before it yields 8-bit pixels (what a load charges is read from
// it).
struct ImageFileInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t mip_levels = 1;
  uint32_t d3d_format = 0;
  uint32_t resource_type = 3;  // D3DRTYPE_TEXTURE
  ImageFileFormat file_format = ImageFileFormat::bmp;
};

// A decoded image: width × height pixels of 4 bytes (B, G, R, A), packed.
struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Largest width or height accepted, and largest pixel count: a file that
// claims more is refused before anything is allocated for it.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;

// Reads the header. On failure returns false and sets error (when given).
bool read_image_info(const void* data, size_t size, ImageFileInfo* info, std::string* error = nullptr);

// Decodes the top-level image (the first face of a cube map, the first slice
// of a volume). On failure returns false, leaves out empty and sets error.
bool decode_image(const void* data, size_t size, BgraImage* out, std::string* error = nullptr);

// How scale_image samples: point takes the nearest pixel, linear a tent one
// source pixel wide (bilinear), triangle a tent as wide as the footprint of
// a destination pixel when shrinking (the D3DX default filter).
enum class ScaleFilter { point, linear, triangle };

// Resamples src into a dst_width × dst_height image, each channel on its
// own, edges clamped. Equal sizes copy exactly.
void scale_image(const BgraImage& src, uint32_t dst_width, uint32_t dst_height, BgraImage* dst,
                 ScaleFilter filter = ScaleFilter::triangle);

}  // namespace platform
