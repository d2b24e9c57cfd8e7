// Image files decoded from memory.
//
// Sections: format recognition; completeness checks (the stb readers pad a
// short file with zeros instead of failing, so each format whose reader
// does that is measured here first); decoding; decoding to a smaller size
// (the streaming decoders are in image_stream.cpp, the scaler in
// image_scale.cpp).
#include "platform/image/image_decoder.h"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/image/image_dds.h"
#include "platform/image/image_stream.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Format recognition.

enum class Kind { bmp, jpg, png, tga, dds, hdr, ppm, gif, refused, unknown };

bool starts_with(const uint8_t* p, size_t size, const char* magic) {
  size_t n = std::strlen(magic);
  return size >= n && std::memcmp(p, magic, n) == 0;
}

Kind recognise(const uint8_t* p, size_t size) {
  if (starts_with(p, size, "DDS ")) return Kind::dds;
  if (starts_with(p, size, "BM")) return Kind::bmp;
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Kind::jpg;
  if (starts_with(p, size, "\x89PNG\r\n\x1a\n")) return Kind::png;
  if (starts_with(p, size, "GIF8")) return Kind::gif;
  if (starts_with(p, size, "#?RADIANCE\n") || starts_with(p, size, "#?RGBE\n")) return Kind::hdr;
  if (size >= 2 && p[0] == 'P' && (p[1] == '5' || p[1] == '6')) return Kind::ppm;
  // Formats stb would read but D3DX does not: Photoshop, Softimage PIC,
  // PFM and the text forms of PNM.
  if (starts_with(p, size, "8BPS") || starts_with(p, size, "\x53\x80\xF6\x34")) return Kind::refused;
  if (size >= 2 && p[0] == 'P' && std::strchr("12347Ff", p[1]) && p[1] != 0) return Kind::refused;
  // TGA has no magic; stb's own header test decides.
  return Kind::unknown;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// ---------------------------------------------------------------------------
// Completeness checks. Each returns false when the pixel data the header
// promises is not all there.

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

bool bmp_complete(const uint8_t* p, size_t size) {
  if (size < 26) return false;
  const uint64_t offset = le32(p + 10);
  const uint32_t header = le32(p + 14);
  uint64_t width, height, bits, compression = 0;
  if (header == 12) {
    width = le16(p + 18);
    height = le16(p + 20);
    bits = size >= 26 ? le16(p + 24) : 0;
  } else {
    if (size < 34) return false;
    width = uint64_t(std::llabs(int32_t(le32(p + 18))));
    height = uint64_t(std::llabs(int32_t(le32(p + 22))));
    bits = le16(p + 28);
    compression = le32(p + 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // stb refuses the rest
  const uint64_t row = (width * bits + 31) / 32 * 4;
  return offset + row * height <= size;
}

// Walks a TGA file's pixel data, run-length packets included.
bool tga_complete(const uint8_t* p, size_t size) {
  if (size < 18) return false;
  const uint32_t id_length = p[0], colour_map_type = p[1], type = p[2];
  const uint64_t map_length = le16(p + 5), map_bits = p[7];
  const uint64_t width = le16(p + 12), height = le16(p + 14), bits = p[16];
  uint64_t pos = 18 + id_length;
  if (colour_map_type == 1) pos += map_length * ((map_bits + 7) / 8);
  const uint64_t pixel_bytes = (bits + 7) / 8;
  const uint64_t pixels = width * height;
  if (type >= 1 && type <= 3) return pos + pixels * pixel_bytes <= size;
  if (type < 9 || type > 11) return true;  // stb refuses other types
  uint64_t done = 0;
  while (done < pixels) {
    if (pos >= size) return false;
    const uint8_t packet = p[pos++];
    const uint64_t count = (packet & 0x7f) + 1;
    pos += (packet & 0x80) ? pixel_bytes : pixel_bytes * count;
    done += count;
  }
  return pos <= size;
}

// Binary PGM/PPM: "P5" or "P6", width, height, maximum value, one blank,
// then the samples; "#" starts a comment in the header.
bool ppm_complete(const uint8_t* p, size_t size) {
  size_t pos = 2;
  uint64_t values[3] = {};
  for (uint64_t& v : values) {
    for (;;) {
      while (pos < size && std::isspace(p[pos])) ++pos;
      if (pos < size && p[pos] == '#') {
        while (pos < size && p[pos] != '\n' && p[pos] != '\r') ++pos;
        continue;
      }
      break;
    }
    if (pos >= size || !std::isdigit(p[pos])) return false;
    while (pos < size && std::isdigit(p[pos]) && v < (uint64_t{1} << 32)) v = v * 10 + (p[pos++] - '0');
  }
  if (pos >= size) return false;
  ++pos;  // the single blank after the maximum value
  const uint64_t channels = p[1] == '6' ? 3 : 1;
  const uint64_t sample_bytes = values[2] > 255 ? 2 : 1;
  return pos + values[0] * values[1] * channels * sample_bytes <= size;
}

// PNG: every chunk whole, up to and including IEND.
bool png_complete(const uint8_t* p, size_t size) {
  uint64_t pos = 8;
  while (pos + 12 <= size) {
    const uint64_t length =
        uint64_t(p[pos]) << 24 | uint64_t(p[pos + 1]) << 16 | uint64_t(p[pos + 2]) << 8 | p[pos + 3];
    if (pos + 12 + length > size) return false;
    if (std::memcmp(p + pos + 4, "IEND", 4) == 0) return true;
    pos += 12 + length;
  }
  return false;
}

// The compressed data of a JPEG cannot hold the bytes FF D9 or FF DA, so the
// file is whole when an end-of-image marker follows its last scan header.
bool jpeg_complete(const uint8_t* p, size_t size) {
  size_t last_scan = 0;
  for (size_t i = 0; i + 1 < size; ++i)
    if (p[i] == 0xFF && p[i + 1] == 0xDA) last_scan = i;
  if (last_scan == 0) return false;
  for (size_t i = last_scan + 2; i + 1 < size; ++i)
    if (p[i] == 0xFF && p[i + 1] == 0xD9) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Header reading shared by info and decode.

struct Header {
  Kind kind;
  int width, height, channels;
  bool sixteen_bit = false;  // 16-bit samples (PNG, PGM/PPM): decoded through 16-bit buffers
};

ImageFileFormat file_format_of(Kind kind) {
  switch (kind) {
    case Kind::bmp:
      return ImageFileFormat::bmp;
    case Kind::jpg:
      return ImageFileFormat::jpg;
    case Kind::png:
      return ImageFileFormat::png;
    case Kind::tga:
      return ImageFileFormat::tga;
    case Kind::dds:
      return ImageFileFormat::dds;
    case Kind::hdr:
      return ImageFileFormat::hdr;
    case Kind::ppm:
      return ImageFileFormat::ppm;
    default:
      return ImageFileFormat::bmp;
  }
}

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::bmp:
      return "BMP";
    case Kind::jpg:
      return "JPEG";
    case Kind::png:
      return "PNG";
    case Kind::tga:
      return "TGA";
    case Kind::hdr:
      return "HDR";
    case Kind::ppm:
      return "PPM";
    default:
      return "image";
  }
}

bool too_large(uint64_t width, uint64_t height) {
  return width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels;
}

bool read_header(const uint8_t* p, size_t size, Header* h, std::string* error) {
  if (!p || size == 0) return fail(error, "image: no data");
  if (size > size_t{INT_MAX}) return fail(error, "image: file too large");
  h->kind = recognise(p, size);
  if (h->kind == Kind::gif) return fail(error, "GIF: format not supported by the image loader");
  if (h->kind == Kind::refused) return fail(error, "image: format not supported");
  // stb's PNG header reader refuses an image of more than 2^30 bytes
  // without saying why, and that reads as a broken file: the IHDR's size
  // is held against the limits first.
  if (image_stream::PngLayout png;
      h->kind == Kind::png && image_stream::read_png_layout(p, size, &png) && too_large(png.width, png.height))
    return fail(error, "PNG: image too large");
  if (!stbi_info_from_memory(p, int(size), &h->width, &h->height, &h->channels))
    return fail(error,
                std::string(h->kind == Kind::unknown ? "image: unrecognised format"
                                                     : std::string(name_of(h->kind)) + ": bad header"));
  if (h->kind == Kind::unknown) h->kind = Kind::tga;
  h->sixteen_bit = (h->kind == Kind::png || h->kind == Kind::ppm) && stbi_is_16_bit_from_memory(p, int(size)) != 0;
  // stb reports a top-down BMP's height as negative.
  if (h->kind == Kind::bmp && h->height < 0 && h->height != INT_MIN) h->height = -h->height;
  if (h->width <= 0 || h->height <= 0) return fail(error, std::string(name_of(h->kind)) + ": empty image");
  if (too_large(uint32_t(h->width), uint32_t(h->height)))
    return fail(error, std::string(name_of(h->kind)) + ": image too large");
  return true;
}

bool complete(const Header& h, const uint8_t* p, size_t size) {
  switch (h.kind) {
    case Kind::bmp:
      return bmp_complete(p, size);
    case Kind::tga:
      return tga_complete(p, size);
    case Kind::ppm:
      return ppm_complete(p, size);
    case Kind::jpg:
      return jpeg_complete(p, size);
    case Kind::png:
      return png_complete(p, size);
    default:
      return true;
  }
}

// stb's 8-bit decode of a BMP, TGA, PPM or PNG, turned into B, G, R, A in
// its own buffer (no copy: the caller takes rows from it).
using StbPixels = std::unique_ptr<stbi_uc, void (*)(void*)>;

bool stb_decode_bgra(const uint8_t* p, size_t size, const Header& h, StbPixels* out, std::string* error) {
  int w = 0, hgt = 0, channels = 0;
  StbPixels rgba(stbi_load_from_memory(p, int(size), &w, &hgt, &channels, 4), stbi_image_free);
  if (!rgba || w != h.width || hgt != h.height)
    return fail(error,
                std::string(name_of(h.kind)) + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "bad data"));
  uint8_t* px = rgba.get();
  for (size_t i = 0, count = size_t(w) * size_t(hgt); i < count; ++i, px += 4) std::swap(px[0], px[2]);
  *out = std::move(rgba);
  return true;
}

// What stb holds at its peak while it decodes a whole image to 8-bit
// R, G, B, A, per pixel: the format's own buffer and the converted one
// side by side; for PNG the inflated data, the image and its largest
// interlace pass; 16-bit samples pass through 16-bit buffers first.
uint64_t stb_peak_bytes(const Header& h) {
  const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
  const uint64_t channels = uint64_t(h.channels);
  switch (h.kind) {
    case Kind::bmp:
      return pixels * 4;
    case Kind::tga:
    case Kind::ppm: {
      const uint64_t own = channels * (h.sixteen_bit ? 2 : 1);
      const uint64_t converted = channels == 4 ? 0 : (h.sixteen_bit ? 8 : 4);
      return pixels * std::max(own + converted, h.sixteen_bit ? uint64_t{12} : 0);
    }
    default:  // PNG: 8-bit R, G, B, A at most 10 bytes a pixel, 16-bit 20
      return pixels * (h.sixteen_bit ? 21 : 11);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

bool read_image_info(const void* data, size_t size, ImageFileInfo* info, std::string* error) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && is_dds(p, size)) return read_dds_info(p, size, info, error);
  Header h;
  if (!read_header(p, size, &h, error)) return false;
  *info = ImageFileInfo{};
  info->width = uint32_t(h.width);
  info->height = uint32_t(h.height);
  info->file_format = file_format_of(h.kind);
  switch (h.channels) {
    case 1:
      info->d3d_format = 50;
      break;  // L8
    case 2:
      info->d3d_format = 51;
      break;  // A8L8
    case 3:
      info->d3d_format = (h.kind == Kind::bmp || h.kind == Kind::tga) ? 20 : 22;
      break;
    default:
      info->d3d_format = 21;
      break;  // A8R8G8B8
  }
  if (h.sixteen_bit) info->d3d_format = h.channels <= 2 ? 81 : 36;  // L16, A16B16G16R16
  if (h.kind == Kind::hdr) info->d3d_format = 116;                  // A32B32G32R32F
  return true;
}

bool decode_image(const void* data, size_t size, BgraImage* out, std::string* error) {
  *out = BgraImage{};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && is_dds(p, size)) return decode_dds(p, size, out, error);
  Header h;
  if (!read_header(p, size, &h, error)) return false;
  if (!complete(h, p, size)) return fail(error, std::string(name_of(h.kind)) + ": truncated pixel data");
  // JPEG goes through libjpeg at its full size: stb's JPEG reader stops the
  // process on an assertion over some damaged Huffman codes.
  if (h.kind == Kind::jpg)
    return image_stream::decode_jpeg_scaled(p, size, uint32_t(h.width), uint32_t(h.height), ScaleFilter::triangle,
                                            0, out, error);
  // HDR is read by our own decoder at its full size (the scaler copies).
  if (h.kind == Kind::hdr)
    return image_stream::decode_hdr_scaled(p, size, uint32_t(h.width), uint32_t(h.height), ScaleFilter::triangle,
                                           0, out, error);
  StbPixels bgra(nullptr, stbi_image_free);
  if (!stb_decode_bgra(p, size, h, &bgra, error)) return false;
  out->pixels.assign(bgra.get(), bgra.get() + size_t(h.width) * size_t(h.height) * 4);
  out->width = uint32_t(h.width);
  out->height = uint32_t(h.height);
  return true;
}

// ---------------------------------------------------------------------------
// Decoding to a smaller size.

namespace {

// Besides the pixels: the decoders' tables, a palette, a row or two.
constexpr uint64_t kWholeDecodeExtra = 512 * 1024;

uint64_t scaler_bytes(uint32_t width, uint32_t height, uint32_t dst_width, uint32_t dst_height) {
  // The triangle filter's tent is the widest, so its working set bounds
  // the other filters'.
  return RowScaler::working_bytes(width, height, dst_width, dst_height, ScaleFilter::triangle);
}

}  // namespace

uint64_t whole_decode_bytes(uint32_t width, uint32_t height, uint32_t d3d_format) {
  // decode_image's peak: stb's buffers at their widest (a PNG: 11 bytes a
  // pixel for 8-bit samples, 21 for 16-bit), which outlast the copy it
  // makes of them; HDR is decoded row by row into its result.
  uint64_t per_pixel = 11;
  if (d3d_format == 36 || d3d_format == 81) per_pixel = 21;  // A16B16G16R16, L16
  if (d3d_format == 116) per_pixel = 4;                      // A32B32G32R32F
  return uint64_t{width} * height * per_pixel + uint64_t{width} * 16 + kWholeDecodeExtra;
}

void apply_colour_key(uint8_t* bgra, size_t pixel_count, uint32_t colour_key) {
  if (colour_key == 0) return;
  const uint8_t key[4] = {uint8_t(colour_key), uint8_t(colour_key >> 8), uint8_t(colour_key >> 16),
                          uint8_t(colour_key >> 24)};
  for (size_t i = 0; i < pixel_count; ++i, bgra += 4)
    if (std::memcmp(bgra, key, 4) == 0) std::memset(bgra, 0, 4);
}

bool plan_scaled_decode(const void* data, size_t size, uint32_t dst_width, uint32_t dst_height,
                        ScaledDecodePlan* plan, std::string* error) {
  *plan = ScaledDecodePlan{};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && is_dds(p, size)) {
    // The top level whole, four bytes a pixel, then scaled.
    ImageFileInfo info;
    if (!read_dds_info(p, size, &info, error)) return false;
    plan->peak_bytes = uint64_t{info.width} * info.height * 4 +
                       scaler_bytes(info.width, info.height, dst_width, dst_height) + kWholeDecodeExtra;
    return true;
  }
  Header h;
  if (!read_header(p, size, &h, error)) return false;
  const uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
  if (h.kind == Kind::png) {
    image_stream::PngLayout png;
    if (image_stream::read_png_layout(p, size, &png) && png.width == width && png.height == height) {
      plan->streams = true;
      plan->peak_bytes = image_stream::png_stream_bytes(png) + scaler_bytes(width, height, dst_width, dst_height);
      return true;
    }
  }
  // Every JPEG is read row by row, at any size (decode_image reads it so
  // too): at least the destination's size it is only not shrunk first.
  if (h.kind == Kind::jpg && dst_width && dst_height) {
    image_stream::JpegLayout jpeg;
    if (image_stream::read_jpeg_layout(p, size, &jpeg) && jpeg.width == width && jpeg.height == height) {
      const uint32_t eighths = image_stream::jpeg_scale_eighths(jpeg.width, jpeg.height, dst_width, dst_height);
      plan->streams = true;
      plan->peak_bytes = image_stream::jpeg_stream_bytes(jpeg, eighths) +
                         scaler_bytes(image_stream::jpeg_scaled_side(jpeg.width, eighths),
                                      image_stream::jpeg_scaled_side(jpeg.height, eighths), dst_width, dst_height);
      return true;
    }
  }
  if (h.kind == Kind::hdr) {
    plan->streams = true;
    plan->peak_bytes = image_stream::hdr_stream_bytes(width) + scaler_bytes(width, height, dst_width, dst_height);
    return true;
  }
  // stb's whole image, whose rows then go through the scaler.
  plan->peak_bytes = stb_peak_bytes(h) + scaler_bytes(width, height, dst_width, dst_height) +
                     kWholeDecodeExtra;
  return true;
}

bool decode_scaled_image(const void* data, size_t size, uint32_t dst_width, uint32_t dst_height,
                         ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error) {
  *out = BgraImage{};
  ScaledDecodePlan plan;
  if (!plan_scaled_decode(data, size, dst_width, dst_height, &plan, error)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (is_dds(p, size)) {
    BgraImage image;
    if (!decode_dds(p, size, &image, error)) return false;
    apply_colour_key(image.pixels.data(), image.pixels.size() / 4, colour_key);
    scale_image(image, dst_width, dst_height, out, filter);
    return true;
  }
  Header h;
  if (!read_header(p, size, &h, error)) return false;
  if (!complete(h, p, size)) return fail(error, std::string(name_of(h.kind)) + ": truncated pixel data");
  if (plan.streams || h.kind == Kind::jpg) {
    // (A JPEG that does not stream has a header the decoder refuses.)
    switch (h.kind) {
      case Kind::png:
        return image_stream::decode_png_scaled(p, size, dst_width, dst_height, filter, colour_key, out, error);
      case Kind::hdr:
        return image_stream::decode_hdr_scaled(p, size, dst_width, dst_height, filter, colour_key, out, error);
      default:
        return image_stream::decode_jpeg_scaled(p, size, dst_width, dst_height, filter, colour_key, out, error);
    }
  }
  // The whole image in stb's buffer, its rows into the scaler: no copy of
  // it is made.
  StbPixels bgra(nullptr, stbi_image_free);
  if (!stb_decode_bgra(p, size, h, &bgra, error)) return false;
  const uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
  RowScaler scaler(width, height, dst_width, dst_height, filter);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bgra.get() + size_t{y} * width * 4;
    apply_colour_key(row, width, colour_key);
    scaler.add_row(row);
  }
  *out = scaler.take_result();
  return true;
}

}  // namespace platform
