// PNG, JPEG and HDR files decoded row by row straight to a smaller size,
// against the whole image decoded by stb_image (as every load was before)
// and scaled: the same pixels for every PNG layout (interlaced too) and
// HDR, the same within a few levels for JPEG (another decoder, and its
// transform shrinking first); every truncated prefix fails cleanly; what
// the header says such a decode takes, and that the decode, measured,
// takes no more than that.
//
// The files are written here with libpng and libjpeg, which can make the
// layouts stb_image_write cannot (16-bit, palettes, interlacing, CMYK,
// progressive scans).
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/image/image_decoder.h"
#include "platform/sanitizers.h"

#ifdef HALVREN_ADDRESS_SANITIZER
// The sanitizer runtime's own (GCC's runtime has it but ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, size_t),
                                                        void (*on_free)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using platform::BgraImage;
using platform::ScaleFilter;

// A photo-like sample: smooth ramps with a little noise, different in each
// channel, so a row or channel out of place shows.
uint8_t sample(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed = 0) {
  uint32_t n = (x * 73856093u) ^ (y * 19349663u) ^ ((channel + seed) * 83492791u);
  n = (n ^ (n >> 13)) * 1274126177u;
  const double wave = 127 + 100 * std::sin(x * 0.07 + channel * 1.3 + seed) * std::cos(y * 0.05 - channel);
  return uint8_t(std::clamp(int(wave) + int(n >> 28) - 8, 0, 255));
}

// ---------------------------------------------------------------------------
// PNG files through libpng.

struct PngPicture {
  uint32_t width, height;
  int colour_type;
  int bit_depth;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk: palette alphas, or a grey/RGB colour key
};

void png_append(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

Bytes encode_png(const PngPicture& picture) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.colour_type,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const int channels = picture.colour_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                       : picture.colour_type == PNG_COLOR_TYPE_RGB        ? 3
                       : picture.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                       : 1;
  const uint32_t max = (1u << picture.bit_depth) - 1;
  if (picture.colour_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(size_t{max} + 1);
    std::vector<png_byte> alphas(palette.size());
    for (size_t i = 0; i < palette.size(); ++i) {
      palette[i] = {png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5 + 40)};
      alphas[i] = png_byte(255 - i * 3);
    }
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (picture.transparency) png_set_tRNS(png, info, alphas.data(), int(alphas.size() / 2), nullptr);
  } else if (picture.transparency) {
    // The colour of the pixel at (3, 2) becomes transparent wherever it is.
    png_color_16 key{};
    const auto level = [&](uint32_t c) { return png_uint_16(uint32_t(sample(3, 2, c)) * max / 255); };
    key.gray = level(0);
    key.red = level(0), key.green = level(1), key.blue = level(2);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  if (picture.bit_depth == 16) png_set_swap(png);  // the rows below hold 16-bit samples little-endian
  const size_t row_bytes = (size_t{picture.width} * channels * picture.bit_depth + 7) / 8;
  std::vector<Bytes> rows(picture.height, Bytes(row_bytes, 0));
  for (uint32_t y = 0; y < picture.height; ++y)
    for (uint32_t x = 0; x < picture.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint32_t value = uint32_t(sample(x, y, uint32_t(c))) * max / 255;
        const size_t bit = (size_t{x} * channels + size_t(c)) * picture.bit_depth;
        if (picture.bit_depth == 16) {
          const uint32_t wide = value ^ (x * 7 + y) % 251;  // the low byte differs from the high one
          rows[y][bit / 8] = uint8_t(wide), rows[y][bit / 8 + 1] = uint8_t(wide >> 8);
        } else {
          rows[y][bit / 8] |= uint8_t(value << (8 - picture.bit_depth - bit % 8));
        }
      }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---------------------------------------------------------------------------
// JPEG files through libjpeg.

enum class JpegKind { ycc, grey, cmyk, ycck, progressive };

struct JpegFail {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

Bytes encode_jpeg(uint32_t width, uint32_t height, JpegKind kind) {
  jpeg_compress_struct cinfo{};
  JpegFail fail{};
  cinfo.err = jpeg_std_error(&fail.manager);
  fail.manager.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1);
  };
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(fail.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  const bool four = kind == JpegKind::cmyk || kind == JpegKind::ycck;
  cinfo.input_components = kind == JpegKind::grey ? 1 : four ? 4 : 3;
  cinfo.in_color_space = kind == JpegKind::grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (kind == JpegKind::ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);  // both write an Adobe marker
  if (kind == JpegKind::progressive) jpeg_simple_progression(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(size_t{width} * cinfo.input_components);
  while (cinfo.next_scanline < height) {
    const uint32_t y = cinfo.next_scanline;
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < cinfo.input_components; ++c)
        row[size_t{x} * cinfo.input_components + size_t(c)] = sample(x, y, uint32_t(c), 5);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---------------------------------------------------------------------------
// HDR files through stb_image_write: run-length scanlines from 8 pixels
// wide, flat ones below. The values run past 1.0 and below 1/255 so that
// clamping and rounding both show.

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

Bytes encode_hdr(uint32_t width, uint32_t height) {
  std::vector<float> rgb;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) rgb.push_back(float(sample(x, y, c)) / 180.0f * (x % 3 == 2 ? 0.01f : 1.0f));
  Bytes out;
  stbi_write_hdr_to_func(append_bytes, &out, int(width), int(height), 3, rgb.data());
  return out;
}

// ---------------------------------------------------------------------------

struct Difference {
  int largest = 0;
  double mean = 0;
};

Difference difference(const BgraImage& a, const BgraImage& b) {
  Difference d;
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return {256, 256};
  double total = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int delta = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    d.largest = std::max(d.largest, delta);
    total += delta;
  }
  d.mean = total / double(a.pixels.size());
  return d;
}

struct Case {
  const char* name;
  Bytes file;
  uint32_t dst_width, dst_height;
  bool streams;
  int largest;  // the largest difference allowed in one channel of one pixel
  double mean;  // and on average
  uint32_t colour_key = 0;
};

// The tolerances for JPEG: stb_image and libjpeg round their inverse
// transforms and colour conversions differently (2 levels at most here,
// under 0.1 on average, unscaled), and a JPEG shrunk in its transform
// first (by 3/8 and 1/8 below) is averaged over its blocks before the tent
// rather than by the tent alone, which blurs a little more: up to 5 levels
// on this noisy picture, under 0.75 on average.
//
// stb_image's JPEG reader is called here directly: decode_image now reads
// JPEG through libjpeg too.
std::vector<Case> cases() {
  const PngPicture rgb{203, 117, PNG_COLOR_TYPE_RGB, 8};
  std::vector<Case> c = {
      {"PNG RGB", encode_png(rgb), 64, 32, true, 0, 0},
      {"PNG RGB to a width only smaller", encode_png(rgb), 64, 128, true, 0, 0},
      {"PNG RGBA, 16-bit", encode_png({131, 77, PNG_COLOR_TYPE_RGB_ALPHA, 16}), 32, 64, true, 0, 0},
      {"PNG RGB, 16-bit, tRNS", encode_png({131, 77, PNG_COLOR_TYPE_RGB, 16, false, true}), 32, 16, true, 0,
       0},
      {"PNG palette, 8-bit, tRNS", encode_png({99, 101, PNG_COLOR_TYPE_PALETTE, 8, false, true}), 32, 32,
       true, 0, 0},
      {"PNG palette, 2-bit", encode_png({99, 101, PNG_COLOR_TYPE_PALETTE, 2}), 16, 64, true, 0, 0},
      {"PNG grey, 1-bit", encode_png({77, 45, PNG_COLOR_TYPE_GRAY, 1}), 16, 16, true, 0, 0},
      {"PNG grey, 4-bit, tRNS", encode_png({77, 45, PNG_COLOR_TYPE_GRAY, 4, false, true}), 16, 16, true, 0,
       0},
      {"PNG grey and alpha", encode_png({77, 45, PNG_COLOR_TYPE_GRAY_ALPHA, 8}), 16, 16, true, 0, 0},
      {"PNG grey and alpha, 16-bit", encode_png({77, 45, PNG_COLOR_TYPE_GRAY_ALPHA, 16}), 16, 16, true, 0, 0},
      {"PNG RGB with a colour key", encode_png(rgb), 64, 32, true, 0, 0, 0xFF000000u | 0x406080u},
      // Interlaced: the even rows gather six passes, the odd ones come in
      // the seventh; odd sizes leave a last even row, one row has no
      // seventh pass, and the destination may be larger.
      {"PNG interlaced", encode_png({203, 117, PNG_COLOR_TYPE_RGB, 8, true}), 64, 32, true, 0, 0},
      {"PNG interlaced RGBA, 16-bit", encode_png({131, 77, PNG_COLOR_TYPE_RGB_ALPHA, 16, true}), 32, 64, true, 0,
       0},
      {"PNG interlaced palette, tRNS", encode_png({99, 101, PNG_COLOR_TYPE_PALETTE, 8, true, true}), 32, 32, true,
       0, 0},
      {"PNG interlaced grey, 2-bit", encode_png({13, 6, PNG_COLOR_TYPE_GRAY, 2, true}), 8, 4, true, 0, 0},
      {"PNG interlaced, one row", encode_png({37, 1, PNG_COLOR_TYPE_RGB, 8, true}), 16, 1, true, 0, 0},
      {"PNG interlaced, one column", encode_png({1, 29, PNG_COLOR_TYPE_RGB, 8, true}), 1, 16, true, 0, 0},
      {"PNG interlaced to a larger size", encode_png({45, 33, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}), 64, 64, true,
       0, 0},
      {"PNG interlaced with a colour key", encode_png({203, 117, PNG_COLOR_TYPE_RGB, 8, true}), 64, 32, true, 0,
       0, 0xFF000000u | 0x406080u},
      {"HDR run-length", encode_hdr(203, 117), 64, 32, true, 0, 0},
      {"HDR flat (narrow)", encode_hdr(7, 45), 4, 16, true, 0, 0},
      {"HDR to the same size", encode_hdr(40, 9), 40, 9, true, 0, 0},
      {"JPEG YCbCr, 3/8", encode_jpeg(203, 117, JpegKind::ycc), 64, 32, true, 6, 1.0},
      {"JPEG YCbCr, 1/8", encode_jpeg(517, 261, JpegKind::ycc), 64, 32, true, 6, 1.0},
      {"JPEG YCbCr, unscaled", encode_jpeg(203, 117, JpegKind::ycc), 200, 64, true, 6, 1.0},
      {"JPEG grey", encode_jpeg(203, 117, JpegKind::grey), 64, 32, true, 6, 1.0},
      {"JPEG CMYK", encode_jpeg(203, 117, JpegKind::cmyk), 64, 32, true, 6, 1.0},
      {"JPEG YCCK", encode_jpeg(203, 117, JpegKind::ycck), 64, 32, true, 6, 1.0},
      {"JPEG progressive, 3/8", encode_jpeg(203, 117, JpegKind::progressive), 64, 32, true, 6, 1.0},
      {"JPEG progressive, 1/8", encode_jpeg(517, 261, JpegKind::progressive), 64, 32, true, 6, 1.0},
      // A JPEG to a larger size is read row by row too, not shrunk first.
      {"JPEG to a larger size", encode_jpeg(203, 117, JpegKind::ycc), 256, 128, true, 6, 1.0},
  };
  // The key must be a colour the picture has: that of pixel (10, 4).
  for (Case& k : c)
    if (k.colour_key)
      k.colour_key =
          0xFF000000u | uint32_t(sample(10, 4, 0)) << 16 | uint32_t(sample(10, 4, 1)) << 8 | sample(10, 4, 2);
  return c;
}

uint8_t float_to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f + 0.5f);
}

// The whole image as it was decoded before: stb_image for every format.
bool stb_whole_image(const Bytes& file, BgraImage* out, std::string* error) {
  int width = 0, height = 0, channels = 0;
  if (file[0] == '#') {  // HDR: stb's floats, cut to bytes
    float* rgba = stbi_loadf_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
    if (!rgba) {
      *error = "stb_image refused the HDR file";
      return false;
    }
    *out = BgraImage{uint32_t(width), uint32_t(height), Bytes(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < out->pixels.size(); i += 4)
      out->pixels[i] = float_to_byte(rgba[i + 2]), out->pixels[i + 1] = float_to_byte(rgba[i + 1]),
      out->pixels[i + 2] = float_to_byte(rgba[i]), out->pixels[i + 3] = 255;
    stbi_image_free(rgba);
    return true;
  }
  if (file[0] != 0xFF) return platform::decode_image(file.data(), file.size(), out, error);
  stbi_uc* rgba = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
  if (!rgba) {
    *error = "stb_image refused the JPEG";
    return false;
  }
  *out = BgraImage{uint32_t(width), uint32_t(height), Bytes(rgba, rgba + size_t(width) * size_t(height) * 4)};
  stbi_image_free(rgba);
  for (size_t i = 0; i < out->pixels.size(); i += 4) std::swap(out->pixels[i], out->pixels[i + 2]);
  return true;
}

TEST(ImageStream, RowByRowMatchesTheWholeImageScaled) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    platform::ScaledDecodePlan plan;
    std::string error;
    ASSERT_TRUE(
        platform::plan_scaled_decode(c.file.data(), c.file.size(), c.dst_width, c.dst_height, &plan, &error))
        << error;
    EXPECT_EQ(plan.streams, c.streams);
    BgraImage streamed, whole, expected;
    ASSERT_TRUE(platform::decode_scaled_image(c.file.data(), c.file.size(), c.dst_width, c.dst_height,
                                              ScaleFilter::triangle, c.colour_key, &streamed, &error))
        << error;
    ASSERT_TRUE(stb_whole_image(c.file, &whole, &error)) << error;
    platform::apply_colour_key(whole.pixels.data(), whole.pixels.size() / 4, c.colour_key);
    platform::scale_image(whole, c.dst_width, c.dst_height, &expected);
    ASSERT_EQ(streamed.width, c.dst_width);
    ASSERT_EQ(streamed.height, c.dst_height);
    const Difference d = difference(streamed, expected);
    EXPECT_LE(d.largest, c.largest);
    EXPECT_LE(d.mean, c.mean);
    if (c.colour_key) {
      // Keyed pixels are transparent black before scaling: some alpha falls.
      bool some_alpha_below_opaque = false;
      for (size_t i = 3; i < streamed.pixels.size(); i += 4)
        some_alpha_below_opaque |= streamed.pixels[i] < 255;
      EXPECT_TRUE(some_alpha_below_opaque);
    }
  }
}

TEST(ImageStream, EveryTruncatedPrefixFailsCleanly) {
  const Bytes files[] = {encode_png({37, 23, PNG_COLOR_TYPE_RGB, 8}),
                         encode_png({19, 11, PNG_COLOR_TYPE_RGB_ALPHA, 16, true}),
                         encode_jpeg(37, 23, JpegKind::ycc),
                         encode_jpeg(37, 23, JpegKind::progressive),
                         encode_hdr(37, 5),
                         encode_hdr(5, 3)};
  for (const Bytes& file : files) {
    for (size_t n = 0; n < file.size(); ++n) {
      const Bytes prefix(file.begin(), file.begin() + n);  // exactly n bytes, so the sanitizers see overreads
      BgraImage image;
      std::string error;
      EXPECT_FALSE(platform::decode_scaled_image(prefix.data(), prefix.size(), 8, 8, ScaleFilter::triangle, 0,
                                                 &image, &error))
          << "prefix " << n;
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

// Damaged data past a sound header: a reason, no image, no crash.
TEST(ImageStream, DamagedDataFailsWithAReason) {
  Bytes png = encode_png({203, 117, PNG_COLOR_TYPE_RGB, 8});
  const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  for (size_t i = idat + 6; i < idat + 40; ++i) png[i] ^= 0x5A;  // the compressed stream, not its header
  BgraImage image;
  std::string error;
  EXPECT_FALSE(platform::decode_scaled_image(png.data(), png.size(), 64, 32, ScaleFilter::triangle, 0, &image,
                                             &error));
  EXPECT_EQ(error.rfind("PNG: ", 0), 0u) << error;
  EXPECT_TRUE(image.pixels.empty());

  // An HDR scanline that claims another width, and a run past its end.
  Bytes hdr = encode_hdr(40, 3);
  const size_t pixels = std::string(hdr.begin(), hdr.end()).find("+X 40\n") + 6;
  ASSERT_EQ(hdr[pixels], 2);
  Bytes wrong_width = hdr, long_run = hdr;
  wrong_width[pixels + 3] = 41;
  long_run[pixels + 4] = 128 + 41;
  for (const Bytes& file : {wrong_width, long_run}) {
    EXPECT_FALSE(platform::decode_scaled_image(file.data(), file.size(), 8, 8, ScaleFilter::triangle, 0, &image,
                                               &error));
    EXPECT_EQ(error.rfind("HDR: bad", 0), 0u) << error;
    EXPECT_TRUE(image.pixels.empty());
  }
}

// What a decode to 512 x 512 takes, read from headers alone: a few rows
// and the scaler for a streaming layout, the whole image for the others,
// and every coefficient for a JPEG read in several scans.
TEST(ImageStream, ThePlanFromTheHeaderBoundsTheDecode) {
  const auto png_header = [](uint32_t side, bool interlaced) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(side >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(side >> shift));
    b.insert(b.end(), {8, 6, 0, 0, uint8_t(interlaced), 0, 0, 0, 0});
    b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
    return b;
  };
  const auto plan = [](const Bytes& file) {
    platform::ScaledDecodePlan p;
    std::string error;
    EXPECT_TRUE(platform::plan_scaled_decode(file.data(), file.size(), 512, 512, &p, &error)) << error;
    return p;
  };
  constexpr uint64_t kMiB = 1 << 20;
  const platform::ScaledDecodePlan rows = plan(png_header(8192, false));
  EXPECT_TRUE(rows.streams);
  EXPECT_LT(rows.peak_bytes, 4 * kMiB);
  // Interlaced, the even rows are held: half the image at 4 bytes a pixel.
  const platform::ScaledDecodePlan interlaced = plan(png_header(8192, true));
  EXPECT_TRUE(interlaced.streams);
  EXPECT_GE(interlaced.peak_bytes, 8192ull * 4096 * 4);
  EXPECT_LT(interlaced.peak_bytes, 8192ull * 4096 * 4 + 4 * kMiB);

  // A 4:2:0 JPEG holds 1.5 samples a pixel: read in several scans it keeps
  // 3 bytes a pixel of coefficients, in one scan none.
  const Bytes baseline = encode_jpeg(1024, 1024, JpegKind::ycc);
  const Bytes progressive = encode_jpeg(1024, 1024, JpegKind::progressive);
  const platform::ScaledDecodePlan one_scan = plan(baseline), scans = plan(progressive);
  EXPECT_TRUE(one_scan.streams);
  EXPECT_TRUE(scans.streams);
  EXPECT_LT(one_scan.peak_bytes, 3 * kMiB);
  EXPECT_GE(scans.peak_bytes, one_scan.peak_bytes + 1024 * 1024 * 3);
  // And the library holds to it: the progressive file decodes within it.
  BgraImage image;
  std::string error;
  EXPECT_TRUE(platform::decode_scaled_image(progressive.data(), progressive.size(), 512, 512,
                                            ScaleFilter::triangle, 0, &image, &error))
      << error;
}

// ---------------------------------------------------------------------------
// What a decode holds, measured: every allocation and release of this
// thread while the decode runs (the sanitizer's hooks see the libraries'
// mallocs too), against what the plan from the header charges.

thread_local bool t_measuring = false;
thread_local int64_t t_held = 0;
thread_local int64_t t_peak = 0;

#ifdef HALVREN_ADDRESS_SANITIZER
void on_malloc(const volatile void*, size_t size) {
  if (!t_measuring) return;
  t_held += int64_t(size);
  t_peak = std::max(t_peak, t_held);
}
void on_free(const volatile void* p) {
  if (t_measuring && p) t_held -= int64_t(__sanitizer_get_allocated_size(p));
}
#endif

// The peak the decode adds above what was held when it started.
uint64_t measured_peak(const Bytes& file, uint32_t dst_width, uint32_t dst_height, std::string* error) {
  BgraImage image;
  t_held = t_peak = 0;
  t_measuring = true;
  const bool decoded = platform::decode_scaled_image(file.data(), file.size(), dst_width, dst_height,
                                                     ScaleFilter::triangle, 0, &image, error);
  t_measuring = false;
  EXPECT_TRUE(decoded) << *error;
  return uint64_t(t_peak);
}

Bytes netpbm_16(uint32_t width, uint32_t height) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  Bytes b(header.begin(), header.end());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) b.insert(b.end(), {sample(x, y, c), uint8_t(x + y)});
  return b;
}

Bytes stb_written(int (*write)(stbi_write_func*, void*, int, int, int, const void*), uint32_t width,
                  uint32_t height, int channels) {
  Bytes pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < uint32_t(channels); ++c) pixels.push_back(sample(x, y, c) & 0xF0);  // runs for RLE
  Bytes out;
  write(append_bytes, &out, int(width), int(height), channels, pixels.data());
  return out;
}

// Pictures large enough that what a decode holds per pixel outweighs the
// fixed allowance for the libraries' tables; decoded to 64 x 64, and one
// to a larger size, where the scaler's result is the larger part. The
// even rows an interlaced PNG holds hide inside the allowance (512 KiB) at
// 480 x 360 (338 KiB); at 1024 x 1024 they are 2 MiB, so a charge that
// left them out falls short.
TEST(ImageStream, TheChargeCoversWhatTheDecodeHolds) {
#ifndef HALVREN_ADDRESS_SANITIZER
  GTEST_SKIP() << "measured through the address sanitizer's allocation hooks";
#else
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  ASSERT_TRUE(installed);
  const struct {
    const char* name;
    Bytes file;
    uint32_t dst_width = 64, dst_height = 64;
  } cases[] = {
      {"PNG interlaced RGBA, 16-bit", encode_png({480, 360, PNG_COLOR_TYPE_RGB_ALPHA, 16, true})},
      {"PNG interlaced RGB, 8-bit", encode_png({480, 360, PNG_COLOR_TYPE_RGB, 8, true})},
      {"PNG interlaced RGB, 8-bit, 1024 x 1024", encode_png({1024, 1024, PNG_COLOR_TYPE_RGB, 8, true})},
      {"PNG RGBA, 16-bit", encode_png({480, 360, PNG_COLOR_TYPE_RGB_ALPHA, 16})},
      {"PNG interlaced to a larger size", encode_png({300, 200, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}), 512, 256},
      {"JPEG progressive", encode_jpeg(480, 360, JpegKind::progressive)},
      {"HDR run-length", encode_hdr(480, 360)},
      {"BMP", stb_written(stbi_write_bmp_to_func, 480, 360, 3)},
      {"TGA run-length", stb_written(stbi_write_tga_to_func, 480, 360, 3)},
      {"PPM, 16-bit", netpbm_16(480, 360)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    platform::ScaledDecodePlan plan;
    std::string error;
    ASSERT_TRUE(platform::plan_scaled_decode(c.file.data(), c.file.size(), c.dst_width, c.dst_height, &plan, &error))
        << error;
    const uint64_t held = measured_peak(c.file, c.dst_width, c.dst_height, &error);
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, plan.peak_bytes);
  }
#endif
}

}  // namespace
