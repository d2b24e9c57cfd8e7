// The DDS reader.
//
// Sections: header parsing; channel masks (uncompressed pixels); DXT block
// decoding; the public entry points.
#include "platform/image/image_dds.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Header parsing.

constexpr uint32_t kMagicSize = 4;
// The size the header records in its own first field; parse_header rejects any other value.
constexpr uint32_t kHeaderSize = 124;
// The pixel data starts 128 bytes in, after the 4-byte magic and the header.
constexpr uint32_t kDataOffset = kMagicSize + kHeaderSize;

// The mip_count field only counts when this flag is set. Otherwise there is one level.
constexpr uint32_t kFlagMipMapCount = 0x20000;
constexpr uint32_t kCaps2CubeMap = 0x200;
// A cube map counts only when all six of these bits are set.
constexpr uint32_t kCaps2AllFaces = 0xFC00;  // +X, -X, +Y, -Y, +Z, -Z
constexpr uint32_t kCaps2Volume = 0x200000;

constexpr uint32_t kPfAlphaPixels = 0x1;
constexpr uint32_t kPfAlpha = 0x2;
constexpr uint32_t kPfFourCC = 0x4;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;

// Packs the characters little-endian, so the result equals read_u32 of the same four bytes in file
// order.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// masks covers uncompressed pixels described by channel masks. The others are the 4×4 block
// formats.
enum class Layout { masks, dxt1, dxt3, dxt5 };

// The fields are read from the header, except layout and premultiplied, which parse_header derives
// from the pixel format.
struct DdsHeader {
  uint32_t flags;
  uint32_t height;
  uint32_t width;
  uint32_t depth;
  uint32_t mip_count;
  uint32_t pf_flags;
  uint32_t pf_fourcc;
  uint32_t pf_bits;
  uint32_t masks[4];  // red, green, blue, alpha
  uint32_t caps2;
  Layout layout;
  bool premultiplied;  // DXT2 and DXT4
};

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Records the message when error is non-null and returns false, so callers can fail in one line.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Only the header is validated here. Whether the pixel data is long enough is checked by each
// decoder. Field offsets are relative to the start of the header, after the magic.
bool parse_header(const uint8_t* bytes, size_t size, DdsHeader* h, std::string* error) {
  if (size < kDataOffset) return fail(error, "DDS: truncated header");
  if (std::memcmp(bytes, "DDS ", 4) != 0) return fail(error, "DDS: bad magic");
  const uint8_t* p = bytes + kMagicSize;
  if (read_u32(p) != kHeaderSize) return fail(error, "DDS: bad header size");
  h->flags = read_u32(p + 4);
  h->height = read_u32(p + 8);
  h->width = read_u32(p + 12);
  h->depth = read_u32(p + 20);
  h->mip_count = read_u32(p + 24);
  h->pf_flags = read_u32(p + 76);
  h->pf_fourcc = read_u32(p + 80);
  h->pf_bits = read_u32(p + 84);
  for (int i = 0; i < 4; ++i) h->masks[i] = read_u32(p + 88 + 4 * i);
  h->caps2 = read_u32(p + 108);
  h->premultiplied = false;
  if (h->width == 0 || h->height == 0) return fail(error, "DDS: empty image");
  // The pixel count is multiplied in 64 bits, so huge sides cannot wrap past the limit.
  if (h->width > kMaxImageSide || h->height > kMaxImageSide ||
      uint64_t{h->width} * h->height > kMaxImagePixels)
    return fail(error, "DDS: image too large");
  // A FourCC wins over every other format flag. DXT2 and DXT4 mark the image premultiplied, then
  // fall through to the DXT3 and DXT5 layouts.
  if (h->pf_flags & kPfFourCC) {
    switch (h->pf_fourcc) {
      case fourcc('D', 'X', 'T', '1'):
        h->layout = Layout::dxt1;
        break;
      case fourcc('D', 'X', 'T', '2'):
        h->premultiplied = true;
        [[fallthrough]];
      case fourcc('D', 'X', 'T', '3'):
        h->layout = Layout::dxt3;
        break;
      case fourcc('D', 'X', 'T', '4'):
        h->premultiplied = true;
        [[fallthrough]];
      case fourcc('D', 'X', 'T', '5'):
        h->layout = Layout::dxt5;
        break;
      default:
        return fail(error, "DDS: unsupported compressed format");
    }
    return true;
  }
  // Uncompressed data needs RGB, luminance or alpha-only pixels of a whole number of bytes from 1
  // to 4.
  if (!(h->pf_flags & (kPfRgb | kPfLuminance | kPfAlpha)))
    return fail(error, "DDS: unsupported pixel format");
  if (h->pf_bits != 8 && h->pf_bits != 16 && h->pf_bits != 24 && h->pf_bits != 32)
    return fail(error, "DDS: unsupported bit count");
  h->layout = Layout::masks;
  return true;
}

// The D3DFORMAT number D3DX reports for the header's pixel format.
uint32_t d3d_format_of(const DdsHeader& h) {
  // Compressed layouts map back to their FourCC, and the premultiplied flag restores DXT2 and
  // DXT4.
  switch (h.layout) {
    case Layout::dxt1:
      return fourcc('D', 'X', 'T', '1');
    case Layout::dxt3:
      return h.premultiplied ? fourcc('D', 'X', 'T', '2') : fourcc('D', 'X', 'T', '3');
    case Layout::dxt5:
      return h.premultiplied ? fourcc('D', 'X', 'T', '4') : fourcc('D', 'X', 'T', '5');
    case Layout::masks:
      break;
  }
  const uint32_t r = h.masks[0], g = h.masks[1], b = h.masks[2];
  // The alpha mask only takes part in the match when an alpha flag is set.
  const uint32_t a = (h.pf_flags & (kPfAlphaPixels | kPfAlpha)) ? h.masks[3] : 0;
  struct Known {
    uint32_t bits, r, g, b, a, format;
  };
  static const Known known[] = {
      {32, 0xff0000, 0xff00, 0xff, 0xff000000, 21},      // A8R8G8B8
      {32, 0xff0000, 0xff00, 0xff, 0, 22},               // X8R8G8B8
      {24, 0xff0000, 0xff00, 0xff, 0, 20},               // R8G8B8
      {16, 0xf800, 0x7e0, 0x1f, 0, 23},                  // R5G6B5
      {16, 0x7c00, 0x3e0, 0x1f, 0, 24},                  // X1R5G5B5
      {16, 0x7c00, 0x3e0, 0x1f, 0x8000, 25},             // A1R5G5B5
      {16, 0xf00, 0xf0, 0xf, 0xf000, 26},                // A4R4G4B4
      {16, 0xf00, 0xf0, 0xf, 0, 30},                     // X4R4G4B4
      {32, 0xff, 0xff00, 0xff0000, 0xff000000, 32},      // A8B8G8R8
      {32, 0xff, 0xff00, 0xff0000, 0, 33},               // X8B8G8R8
      {32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, 31},  // A2B10G10R10
      {32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, 35},  // A2R10G10B10
      {32, 0xffff, 0xffff0000, 0, 0, 34},                // G16R16
  };
  if (h.pf_flags & kPfRgb) {
    for (const Known& k : known)
      if (k.bits == h.pf_bits && k.r == r && k.g == g && k.b == b && k.a == a) return k.format;
    // RGB masks missing from the table report the first or second table entry depending on alpha.
    // decode_masks still reads the real masks.
    return a ? 21 : 22;
  }
  // Luminance is told apart by bit count and alpha. Any other bit count reports the 8-bit form.
  if (h.pf_flags & kPfLuminance) {
    if (h.pf_bits == 8) return a ? 52 : 50;   // A4L4 / L8
    if (h.pf_bits == 16) return a ? 51 : 81;  // A8L8 / L16
    return 50;
  }
  return 28;  // A8
}

// ---------------------------------------------------------------------------
// Channel masks.

struct Channel {
  // shift is the mask's lowest set bit, and bits is its count of set bits.
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// For example, 0x7e0 gives shift 5 and bits 6. A zero mask gives bits 0, which makes extract
// return its default.
Channel make_channel(uint32_t mask) {
  Channel c;
  if (mask == 0) return c;
  c.mask = mask;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

// Channels of 8 or more bits keep their top 8. Narrower ones are scaled to 0..255 with rounding: a
// 6-bit 32 gives (8160 + 31) / 63 = 130, and a 5-bit 31 gives 255.
uint8_t extract(const Channel& c, uint32_t pixel, uint8_t absent) {
  if (c.bits == 0) return absent;
  uint32_t v = (pixel & c.mask) >> c.shift;
  if (c.bits >= 8) return uint8_t(v >> (c.bits - 8));
  uint32_t max = (1u << c.bits) - 1;
  return uint8_t((v * 255 + max / 2) / max);
}

// Rows are read tightly packed at width × bytes per pixel, with no padding. Each pixel is
// assembled little-endian and split into B, G, R, A.
bool decode_masks(const DdsHeader& h, const uint8_t* data, size_t size, BgraImage* out, std::string* error) {
  const uint32_t bytes_per_pixel = h.pf_bits / 8;
  const uint64_t row = uint64_t{h.width} * bytes_per_pixel;
  if (row * h.height > size) return fail(error, "DDS: truncated pixel data");
  const bool has_alpha = (h.pf_flags & (kPfAlphaPixels | kPfAlpha)) != 0;
  const Channel alpha = make_channel(has_alpha ? h.masks[3] : 0);
  Channel red, green, blue;
  if (h.pf_flags & kPfRgb) {
    red = make_channel(h.masks[0]);
    green = make_channel(h.masks[1]);
    blue = make_channel(h.masks[2]);
  } else if (h.pf_flags & kPfLuminance) {
    // Luminance uses one channel for all three colours, giving grey.
    red = green = blue = make_channel(h.masks[0]);
  }
  const bool alpha_only = !(h.pf_flags & (kPfRgb | kPfLuminance));
  out->width = h.width;
  out->height = h.height;
  out->pixels.resize(size_t{h.width} * h.height * 4);
  uint8_t* dst = out->pixels.data();
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* src = data + row * y;
    for (uint32_t x = 0; x < h.width; ++x, src += bytes_per_pixel, dst += 4) {
      uint32_t pixel = 0;
      for (uint32_t i = 0; i < bytes_per_pixel; ++i) pixel |= uint32_t(src[i]) << (8 * i);
      dst[0] = extract(blue, pixel, 0);
      dst[1] = extract(green, pixel, 0);
      dst[2] = extract(red, pixel, 0);
      // A missing alpha channel means fully opaque.
      dst[3] = extract(alpha, pixel, 255);
      // Alpha-only images become black with the stored alpha.
      if (alpha_only) dst[0] = dst[1] = dst[2] = 0;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// DXT blocks. Each 4×4 block decodes into a 16-pixel B, G, R, A array.

void colour_565(uint16_t c, uint8_t* bgr) {
  // The top bits are repeated into the low bits, so 31 and 63 become 255 and a 5-bit 16 becomes
  // 132.
  uint32_t r = c >> 11, g = (c >> 5) & 0x3f, b = c & 0x1f;
  bgr[0] = uint8_t(b << 3 | b >> 2);
  bgr[1] = uint8_t(g << 2 | g >> 4);
  bgr[2] = uint8_t(r << 3 | r >> 2);
}

// The colour half of a block; with three_colour_mode a c0 <= c1 block has a
// transparent black fourth entry (DXT1 only).
void decode_colour_block(const uint8_t* block, bool three_colour_mode, uint8_t* pixels) {
  // The order of the two little-endian 5:6:5 endpoints selects the mode when three-colour mode is
  // allowed.
  const uint16_t c0 = uint16_t(block[0] | block[1] << 8);
  const uint16_t c1 = uint16_t(block[2] | block[3] << 8);
  uint8_t palette[4][4];
  colour_565(c0, palette[0]);
  colour_565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  // Four-colour mode adds the two thirds-way colours, rounded. DXT3 and DXT5 always use it.
  if (c0 > c1 || !three_colour_mode) {
    for (int i = 0; i < 3; ++i) {
      palette[2][i] = uint8_t((2 * palette[0][i] + palette[1][i] + 1) / 3);
      palette[3][i] = uint8_t((palette[0][i] + 2 * palette[1][i] + 1) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    // Three-colour mode adds the midpoint and a transparent black.
    for (int i = 0; i < 3; ++i) {
      palette[2][i] = uint8_t((palette[0][i] + palette[1][i]) / 2);
      palette[3][i] = 0;
    }
    palette[2][3] = 255;
    palette[3][3] = 0;
  }
  // Each texel has a 2-bit palette index, texel 0 in the lowest bits, rows of four.
  const uint32_t indices = read_u32(block + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(pixels + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

// Each byte holds two texels' 4-bit alphas, the low nibble first. Multiplying by 17 maps 15 to
// 255.
void decode_explicit_alpha(const uint8_t* block, uint8_t* pixels) {
  for (int i = 0; i < 16; ++i) {
    uint8_t nibble = (block[i / 2] >> (4 * (i & 1))) & 0xf;
    pixels[4 * i + 3] = uint8_t(nibble * 17);
  }
}

// The two endpoints give either six interpolated values or four plus 0 and 255. For example, a0 =
// 255, a1 = 0 gives a[2] = (6 × 255 + 3) / 7 = 219.
void decode_interpolated_alpha(const uint8_t* block, uint8_t* pixels) {
  uint8_t a[8];
  a[0] = block[0];
  a[1] = block[1];
  if (a[0] > a[1]) {
    for (int i = 1; i < 7; ++i) a[i + 1] = uint8_t(((7 - i) * a[0] + i * a[1] + 3) / 7);
  } else {
    for (int i = 1; i < 5; ++i) a[i + 1] = uint8_t(((5 - i) * a[0] + i * a[1] + 2) / 5);
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  // The 16 three-bit indices fill six bytes, read little-endian into 48 bits.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) pixels[4 * i + 3] = a[(bits >> (3 * i)) & 7];
}

// Each block is decoded into a 64-byte BGRA scratch and copied out clipped to the image.
// Premultiplied formats have their colour divided back by alpha.
bool decode_blocks(const DdsHeader& h, const uint8_t* data, size_t size, BgraImage* out, std::string* error) {
  // DXT3 and DXT5 blocks hold 8 alpha bytes before the 8-byte colour half.
  const uint32_t block_bytes = h.layout == Layout::dxt1 ? 8 : 16;
  // Partial blocks count: a width of 5 needs 2 blocks.
  const uint32_t blocks_x = (h.width + 3) / 4, blocks_y = (h.height + 3) / 4;
  if (uint64_t{blocks_x} * blocks_y * block_bytes > size) return fail(error, "DDS: truncated block data");
  out->width = h.width;
  out->height = h.height;
  out->pixels.resize(size_t{h.width} * h.height * 4);
  uint8_t pixels[64];
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      const uint8_t* block = data + (uint64_t{by} * blocks_x + bx) * block_bytes;
      switch (h.layout) {
        case Layout::dxt1:
          decode_colour_block(block, true, pixels);
          break;
        case Layout::dxt3:
          decode_colour_block(block + 8, false, pixels);
          decode_explicit_alpha(block, pixels);
          break;
        case Layout::dxt5:
          decode_colour_block(block + 8, false, pixels);
          decode_interpolated_alpha(block, pixels);
          break;
        case Layout::masks:
          break;
      }
      // Edge blocks copy only the texels inside the image.
      for (uint32_t y = 0; y < 4 && by * 4 + y < h.height; ++y) {
        for (uint32_t x = 0; x < 4 && bx * 4 + x < h.width; ++x) {
          uint8_t* dst = out->pixels.data() + (size_t{by * 4 + y} * h.width + bx * 4 + x) * 4;
          const uint8_t* src = pixels + 4 * (y * 4 + x);
          std::memcpy(dst, src, 4);
          // Alpha 0 and 255 are left as they are. Otherwise colour × 255 / alpha is rounded and
          // clamped: colour 64 at alpha 128 gives 16384 / 128 = 128.
          if (h.premultiplied && src[3] != 0 && src[3] != 255) {
            for (int c = 0; c < 3; ++c) dst[c] = uint8_t(std::min(255, (src[c] * 255 + src[3] / 2) / src[3]));
          }
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cube maps: faces one after the other, each with its whole mip chain.

uint64_t level_bytes(const DdsHeader& h, uint32_t level) {
  // Each level halves both sides, never below 1, and whole blocks are counted for DXT layouts.
  const uint64_t w = std::max(1u, h.width >> level), height = std::max(1u, h.height >> level);
  if (h.layout == Layout::masks) return w * height * (h.pf_bits / 8);
  const uint64_t block_bytes = h.layout == Layout::dxt1 ? 8 : 16;
  return ((w + 3) / 4) * ((height + 3) / 4) * block_bytes;
}

// The bytes of one face with its mip chain, after checking that the file is
// a cube map whose six faces all lie inside its `payload` bytes.
bool cube_face_bytes(const DdsHeader& h, size_t payload, uint64_t* face_bytes, std::string* error) {
  if (!(h.caps2 & kCaps2CubeMap)) return fail(error, "DDS: not a cube map");
  if ((h.caps2 & kCaps2AllFaces) != kCaps2AllFaces) return fail(error, "DDS: cube map lacks a face");
  if (h.width != h.height) return fail(error, "DDS: cube faces are not square");
  uint32_t chain = 1;
  // chain counts levels down to 1×1: a side of 256 gives 9.
  for (uint32_t side = h.width; side > 1; side >>= 1) ++chain;
  // Without the mip-count flag, or with a count of 0, each face is one level.
  const uint32_t levels = (h.flags & kFlagMipMapCount) && h.mip_count ? h.mip_count : 1;
  if (levels > chain) return fail(error, "DDS: more mip levels than the faces have");
  uint64_t bytes = 0;
  for (uint32_t level = 0; level < levels; ++level) bytes += level_bytes(h, level);
  // The sum is 64-bit, so six faces of a large chain are compared without wrapping.
  if (bytes * 6 > payload) return fail(error, "DDS: truncated cube map");
  *face_bytes = bytes;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

bool is_dds(const void* data, size_t size) { return data && size >= 4 && std::memcmp(data, "DDS ", 4) == 0; }

bool read_dds_info(const void* data, size_t size, ImageFileInfo* info, std::string* error) {
  DdsHeader h;
  if (!data || !parse_header(static_cast<const uint8_t*>(data), size, &h, error)) return false;
  info->width = h.width;
  info->height = h.height;
  info->depth = 1;
  info->resource_type = 3;
  // A cube map is checked before a volume. Only a volume reports a depth, and a depth of 0 becomes
  // 1.
  if (h.caps2 & kCaps2CubeMap) {
    info->resource_type = 5;
  } else if (h.caps2 & kCaps2Volume) {
    info->resource_type = 4;
    info->depth = h.depth ? h.depth : 1;
  }
  // Mip levels follow the same rule as cube_face_bytes.
  info->mip_levels = (h.flags & kFlagMipMapCount) && h.mip_count ? h.mip_count : 1;
  info->d3d_format = d3d_format_of(h);
  info->file_format = ImageFileFormat::dds;
  return true;
}

// Decodes the first image in the data: the top level, and for a cube map its first face. out is
// emptied first and again on failure.
bool decode_dds(const void* data, size_t size, BgraImage* out, std::string* error) {
  *out = BgraImage{};
  DdsHeader h;
  if (!data || !parse_header(static_cast<const uint8_t*>(data), size, &h, error)) return false;
  const uint8_t* pixels = static_cast<const uint8_t*>(data) + kDataOffset;
  // parse_header has already required size ≥ kDataOffset, so this cannot wrap.
  const size_t remaining = size - kDataOffset;
  bool ok = h.layout == Layout::masks ? decode_masks(h, pixels, remaining, out, error)
                                      : decode_blocks(h, pixels, remaining, out, error);
  if (!ok) *out = BgraImage{};
  return ok;
}

// Validates the cube layout without decoding. edge is written only on success and only when given.
bool check_dds_cube(const void* data, size_t size, uint32_t* edge, std::string* error) {
  DdsHeader h;
  if (!data || !parse_header(static_cast<const uint8_t*>(data), size, &h, error)) return false;
  uint64_t face_bytes = 0;
  if (!cube_face_bytes(h, size - kDataOffset, &face_bytes, error)) return false;
  if (edge) *edge = h.width;
  return true;
}

// A non-cube file's face 0 decodes like decode_dds. Any other face, or any face of a cube map,
// goes through cube_face_bytes and starts after face × one face's whole mip chain.
bool decode_dds_face(const void* data, size_t size, uint32_t face, BgraImage* out, std::string* error) {
  *out = BgraImage{};
  DdsHeader h;
  if (!data || !parse_header(static_cast<const uint8_t*>(data), size, &h, error)) return false;
  if (face >= 6) return fail(error, "DDS: no such cube face");
  const size_t payload = size - kDataOffset;
  uint64_t offset = 0;
  // For a file that is not a cube map, a face above 0 fails with "not a cube map".
  if (face > 0 || (h.caps2 & kCaps2CubeMap)) {
    uint64_t face_bytes = 0;
    if (!cube_face_bytes(h, payload, &face_bytes, error)) return false;
    offset = face_bytes * face;
  }
  const uint8_t* pixels = static_cast<const uint8_t*>(data) + kDataOffset + offset;
  // cube_face_bytes ensured that six faces fit in the payload, so the offset of face 5 is still
  // inside it.
  const size_t remaining = payload - size_t(offset);
  bool ok = h.layout == Layout::masks ? decode_masks(h, pixels, remaining, out, error)
                                      : decode_blocks(h, pixels, remaining, out, error);
  if (!ok) *out = BgraImage{};
  return ok;
}

}  // namespace platform
