// PNG (libpng) and JPEG (libjpeg) decoded row by row into a RowScaler.
//
// Both libraries report errors by longjmp. Every object with a destructor
// lives outside the frame that calls setjmp (in a work record the caller
// owns), and the scaler is fed from that frame, never from inside a
// library callback, so a jump skips no destructor.
//
// The pixels match what the whole-image decoder (stb_image) makes of the
// same file: 16-bit samples keep their high byte, grey and palette images
// expand to B, G, R, A with tRNS as alpha, and no gamma or colour profile
// is applied; a JPEG's colour space is chosen as that decoder chooses it,
// and CMYK and YCCK are turned into RGB the same way.
//
// Radiance HDR (RGBE) is read here too, by our own code: its scanlines are
// simple, and a whole image of floats would take 16 bytes a pixel.
//
// Sections: layouts; memory; the row sink; PNG; JPEG; HDR.
#include "platform/image/image_stream.h"

#include <array>
#include <csetjmp>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace platform::image_stream {
namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts.

bool read_png_layout(const uint8_t* p, size_t size, PngLayout* layout) {
  if (size < 33 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0 || be32(p + 8) != 13 ||
      std::memcmp(p + 12, "IHDR", 4) != 0)
    return false;
  layout->width = be32(p + 16);
  layout->height = be32(p + 20);
  layout->bit_depth = p[24];
  layout->colour_type = p[25];
  layout->interlaced = p[28] != 0;
  return true;
}

bool read_jpeg_layout(const uint8_t* p, size_t size, JpegLayout* layout) {
  if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  bool have_frame = false;
  bool progressive = false;
  struct Component {
    uint32_t h, v;
  } components[4] = {};
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (p[pos] != 0xFF) return false;
    while (pos + 1 < size && p[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 4 > size) return false;
    const uint8_t marker = p[pos + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      pos += 2;
      continue;
    }
    const size_t length = be16(p + pos + 2);
    if (length < 2 || pos + 2 + length > size) return false;
    const uint8_t* body = p + pos + 4;
    const size_t body_size = length - 2;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (have_frame || body_size < 6) return false;
      have_frame = true;
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      layout->height = be16(body + 1);
      layout->width = be16(body + 3);
      layout->components = body[5];
      if (layout->components == 0 || layout->components > 4 || body_size < 6 + 3 * size_t{layout->components})
        return false;
      for (uint32_t i = 0; i < layout->components; ++i) {
        components[i] = {uint32_t(body[7 + 3 * i] >> 4), uint32_t(body[7 + 3 * i] & 15)};
        if (components[i].h < 1 || components[i].h > 4 || components[i].v < 1 || components[i].v > 4)
          return false;
        layout->max_h = std::max(layout->max_h, components[i].h);
        layout->max_v = std::max(layout->max_v, components[i].v);
      }
    } else if (marker == 0xDA) {
      if (!have_frame || body_size < 1) return false;
      layout->multi_scan = progressive || body[0] < layout->components;
      // Each component's blocks, in whole MCUs, at two bytes a coefficient.
      const uint64_t mcu_columns = (uint64_t{layout->width} + 8 * layout->max_h - 1) / (8 * layout->max_h);
      const uint64_t mcu_rows = (uint64_t{layout->height} + 8 * layout->max_v - 1) / (8 * layout->max_v);
      layout->coefficient_bytes = 0;
      if (layout->multi_scan)
        for (uint32_t i = 0; i < layout->components; ++i)
          layout->coefficient_bytes += mcu_columns * components[i].h * mcu_rows * components[i].v * 64 * 2;
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

uint32_t jpeg_scaled_side(uint32_t side, uint32_t eighths) {
  return uint32_t((uint64_t{side} * eighths + 7) / 8);
}

uint32_t jpeg_scale_eighths(uint32_t width, uint32_t height, uint32_t dst_width, uint32_t dst_height) {
  for (uint32_t eighths = 1; eighths < 8; ++eighths)
    if (jpeg_scaled_side(width, eighths) >= dst_width && jpeg_scaled_side(height, eighths) >= dst_height)
      return eighths;
  return 8;
}

// ---------------------------------------------------------------------------
// Memory. Bounds, not measurements: the libraries' row buffers at their
// widest, their tables, and the inflate window.

namespace {
constexpr uint64_t kDecoderTables = 512 * 1024;
}

uint64_t png_stream_bytes(const PngLayout& layout) {
  // libpng's current and previous rows (up to 8 bytes a pixel before the
  // 16-bit samples are cut), and our B, G, R, A row; for an interlaced
  // file, its even rows as B, G, R, A too.
  const uint64_t held = layout.interlaced ? (uint64_t{layout.height} + 1) / 2 * layout.width * 4 : 0;
  return uint64_t{layout.width} * (8 + 8 + 4) + held + kDecoderTables;
}

uint64_t hdr_stream_bytes(uint32_t width) {
  // One scanline as R, G, B, E bytes and as B, G, R, A.
  return uint64_t{width} * (4 + 4) + kDecoderTables;
}

uint64_t jpeg_stream_bytes(const JpegLayout& layout, uint32_t eighths) {
  // Each component's samples for three rows of MCUs at the scaled block
  // size (the upsampler's context), the upsampled and converted rows, and
  // the coefficients of a JPEG read in several scans.
  const uint64_t mcu_columns = (uint64_t{layout.width} + 8 * layout.max_h - 1) / (8 * layout.max_h);
  const uint64_t component_row = (mcu_columns + 1) * layout.max_h * eighths;
  const uint64_t samples = component_row * layout.max_v * eighths * 3 * layout.components;
  const uint64_t output = uint64_t{jpeg_scaled_side(layout.width, eighths)} * layout.max_v * eighths * 4 * 2;
  return samples + output + layout.coefficient_bytes + kDecoderTables;
}

// ---------------------------------------------------------------------------
// The row sink: the colour key, then the scaler.

namespace {

struct Work {
  std::unique_ptr<RowScaler> scaler;
  std::vector<uint8_t> row;
  std::string message;
  uint32_t colour_key = 0;

  void start(uint32_t width, uint32_t height, uint32_t dst_width, uint32_t dst_height, ScaleFilter filter,
             size_t row_bytes, double extent_width = 0, double extent_height = 0) {
    scaler = std::make_unique<RowScaler>(width, height, dst_width, dst_height, filter, extent_width,
                                         extent_height);
    row.assign(row_bytes, 0);
  }
  void add_row(uint32_t width) { add_row(row.data(), width); }
  void add_row(uint8_t* bgra, uint32_t width) {
    apply_colour_key(bgra, width, colour_key);
    scaler->add_row(bgra);
  }
  // The even rows of an interlaced PNG, complete only after its sixth pass.
  std::vector<uint8_t> even_rows;
};

// ---------------------------------------------------------------------------
// PNG.

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
  Work* work;
};

void png_read_bytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->pos) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

void png_on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  source->work->message = message ? message : "bad data";
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// The frame that calls setjmp: nothing in it has a destructor.
bool run_png(png_structp png, png_infop info, PngSource* source, uint32_t dst_width, uint32_t dst_height,
             ScaleFilter filter) {
  if (setjmp(png_jmpbuf(png))) return false;
  // As the whole-image decoder: checksums are not held against the data.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_set_read_fn(png, source, png_read_bytes);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  // Adam7 puts its first six passes on the even rows only and the seventh
  // on the odd rows only: the even rows are held (half the image) until
  // the seventh pass brings the odd row after each.
  const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected row layout");
  Work& work = *source->work;
  work.start(width, height, dst_width, dst_height, filter, size_t{width} * 4);
  if (passes == 1) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, work.row.data(), nullptr);
      work.add_row(width);
    }
    return true;
  }
  const size_t row_bytes = size_t{width} * 4;
  work.even_rows.assign((size_t{height} + 1) / 2 * row_bytes, 0);
  const auto even_row = [&](png_uint_32 y) { return work.even_rows.data() + size_t{y / 2} * row_bytes; };
  // libpng is called for every row in every pass and writes only the
  // pixels of that pass, so the even rows gather their six passes.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, y % 2 == 0 ? even_row(y) : work.row.data(), nullptr);
      if (pass == passes - 1 && y % 2 == 1) {
        work.add_row(even_row(y - 1), width);
        work.add_row(width);
      }
    }
  if (height % 2 == 1) work.add_row(even_row(height - 1), width);
  return true;
}

}  // namespace

bool decode_png_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                       ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error) {
  Work work;
  work.colour_key = colour_key;
  PngSource source{p, size, 0, &work};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_on_error, png_on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (!png || !info) return fail(error, "PNG: out of memory");
  if (!run_png(png, info, &source, dst_width, dst_height, filter)) return fail(error, "PNG: " + work.message);
  *out = work.scaler->take_result();
  return true;
}

// ---------------------------------------------------------------------------
// JPEG.

namespace {

// More scans than any encoder writes; a file of thousands of tiny scans
// would otherwise make each pass over the whole image again.
constexpr int kMaxJpegScans = 500;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  Work* work;
};

[[noreturn]] void jpeg_on_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  error->work->message = text;
  std::longjmp(error->jump, 1);
}

void jpeg_on_message(j_common_ptr, int) {}

void jpeg_on_progress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxJpegScans) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->work->message = "more than " + std::to_string(kMaxJpegScans) + " scans";
    std::longjmp(error->jump, 1);
  }
}

uint8_t blend(uint8_t x, uint8_t y) {  // x * y / 255, rounded
  const uint32_t t = uint32_t(x) * y + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

// The frame that calls setjmp: nothing in it has a destructor.
bool run_jpeg(jpeg_decompress_struct* cinfo, JpegError* error, const uint8_t* p, size_t size,
              uint32_t dst_width, uint32_t dst_height, ScaleFilter filter, uint64_t memory_limit) {
  if (setjmp(error->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, p, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  // The colour space as the whole-image decoder takes it: three components
  // are RGB when named 'R', 'G', 'B' or marked so by an Adobe marker
  // without a JFIF one, else YCbCr; four are CMYK or YCCK by the Adobe
  // marker, and without one YCbCr with a fourth channel that is ignored.
  enum class Four { none, cmyk, ycck, ycc_ignore_fourth } four = Four::none;
  if (cinfo->num_components == 3) {
    const jpeg_component_info* c = cinfo->comp_info;
    const bool named_rgb = c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B';
    const bool adobe_rgb = cinfo->saw_Adobe_marker && cinfo->Adobe_transform == 0 && !cinfo->saw_JFIF_marker;
    cinfo->jpeg_color_space = named_rgb || adobe_rgb ? JCS_RGB : JCS_YCbCr;
    cinfo->out_color_space = JCS_EXT_BGRA;
  } else if (cinfo->num_components == 4) {
    const int transform = cinfo->saw_Adobe_marker ? cinfo->Adobe_transform : -1;
    four = transform == 0 ? Four::cmyk : transform == 2 ? Four::ycck : Four::ycc_ignore_fourth;
    cinfo->jpeg_color_space = four == Four::cmyk ? JCS_CMYK : JCS_YCCK;
    cinfo->out_color_space = JCS_CMYK;
  } else if (cinfo->num_components == 1) {
    cinfo->jpeg_color_space = JCS_GRAYSCALE;
    cinfo->out_color_space = JCS_EXT_BGRA;
  } else {
    error->work->message = "unsupported component count";
    return false;
  }
  cinfo->scale_num = jpeg_scale_eighths(cinfo->image_width, cinfo->image_height, dst_width, dst_height);
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_ISLOW;
  // What the header was charged for: the library refuses to keep more
  // coefficients than that rather than take it.
  cinfo->mem->max_memory_to_use = static_cast<long>(memory_limit);
  jpeg_start_decompress(cinfo);
  const uint32_t width = cinfo->output_width;
  Work& work = *error->work;
  // The last column and row of a shrunk image cover only the rest of the
  // picture: the scaler places its taps by what the rows span.
  const double eighths = double(cinfo->scale_num) / cinfo->scale_denom;
  work.start(width, cinfo->output_height, dst_width, dst_height, filter, size_t{width} * 4,
             cinfo->image_width * eighths, cinfo->image_height * eighths);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = work.row.data();
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      work.message = "no more rows";
      return false;
    }
    if (four != Four::none) {
      // Adobe's CMYK is stored inverted: each of C, M, Y times K is the
      // colour; YCCK arrives here already turned into that CMYK.
      uint8_t* px = work.row.data();
      for (uint32_t x = 0; x < width; ++x, px += 4) {
        uint8_t b, g, r;
        if (four == Four::ycc_ignore_fourth) {
          r = uint8_t(255 - px[0]), g = uint8_t(255 - px[1]), b = uint8_t(255 - px[2]);
        } else {
          r = blend(px[0], px[3]), g = blend(px[1], px[3]), b = blend(px[2], px[3]);
        }
        px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
      }
    }
    work.add_row(width);
  }
  return true;
}

}  // namespace

bool decode_jpeg_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                        ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error) {
  JpegLayout layout;
  if (!read_jpeg_layout(p, size, &layout)) return fail(error, "JPEG: bad header");
  Work work;
  work.colour_key = colour_key;
  JpegError jpeg_error{};
  jpeg_error.work = &work;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&jpeg_error.manager);
  jpeg_error.manager.error_exit = jpeg_on_error;
  jpeg_error.manager.emit_message = jpeg_on_message;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_on_progress;
  cinfo.progress = &progress;
  struct Release {
    jpeg_decompress_struct* cinfo;
    ~Release() { jpeg_destroy_decompress(cinfo); }
  } release{&cinfo};
  const uint64_t limit =
      jpeg_stream_bytes(layout, jpeg_scale_eighths(layout.width, layout.height, dst_width, dst_height));
  if (!run_jpeg(&cinfo, &jpeg_error, p, size, dst_width, dst_height, filter, limit))
    return fail(error, "JPEG: " + work.message);
  *out = work.scaler->take_result();
  return true;
}

// ---------------------------------------------------------------------------
// HDR. A header of lines up to an empty one, the resolution line
// "-Y height +X width", then one record per scanline: either the adaptive
// run-length form (2, 2, the width in two bytes, then each of R, G, B, E
// as runs and dumps) or flat R, G, B, E pixels. Once a scanline is flat
// the rest of the image is read flat, as the whole-image reader reads it
// (a flat pixel can begin with the bytes 2, 2).

namespace {

// The byte of a channel: mantissa × 2^(exponent − 136), clamped to [0, 1]
// and rounded to 255ths, as the float decode followed by the cut to bytes
// gave. It depends on the two bytes only, so it is a table.
//
// A loader thread may still be decoding when the program exits, and the
// exit does not wait for it: the table is a plain array, which the exit
// handlers never destroy (a vector's storage they would free under it).
const uint8_t* hdr_byte_table() {
  static const std::array<uint8_t, 256 * 256> table = [] {
    std::array<uint8_t, 256 * 256> t{};
    for (int exponent = 1; exponent < 256; ++exponent) {
      const float scale = float(std::ldexp(1.0f, exponent - 136));
      for (int mantissa = 0; mantissa < 256; ++mantissa) {
        const float v = float(mantissa) * scale;
        t[size_t(exponent) * 256 + size_t(mantissa)] =
            !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : uint8_t(v * 255.0f + 0.5f);
      }
    }
    return t;  // exponent 0 is black whatever the mantissa
  }();
  static_assert(std::is_trivially_destructible_v<decltype(table)>);
  return table.data();
}

// An HDR file's size and where its scanlines start, from its header; false
// when the header is not one the decoder reads.
bool hdr_pixels_offset(const uint8_t* p, size_t size, size_t* offset, uint32_t* width, uint32_t* height) {
  size_t pos = 0;
  bool format = false;
  for (bool first = true;; first = false) {  // header lines up to an empty one
    const size_t start = pos;
    while (pos < size && p[pos] != '\n') ++pos;
    if (pos >= size) return false;
    const std::string line(reinterpret_cast<const char*>(p + start), pos - start);
    ++pos;
    if (first) {
      if (line != "#?RADIANCE" && line != "#?RGBE") return false;
      continue;
    }
    if (line.empty()) break;
    format |= line == "FORMAT=32-bit_rle_rgbe";
  }
  const size_t start = pos;
  while (pos < size && p[pos] != '\n') ++pos;
  if (!format || pos >= size) return false;
  const std::string line(reinterpret_cast<const char*>(p + start), pos - start);
  const char* text = line.c_str();
  if (std::strncmp(text, "-Y ", 3) != 0) return false;
  char* end = nullptr;
  const long rows = std::strtol(text + 3, &end, 10);
  while (*end == ' ') ++end;
  if (std::strncmp(end, "+X ", 3) != 0) return false;
  const long columns = std::strtol(end + 3, nullptr, 10);
  if (rows <= 0 || columns <= 0 || rows > long{kMaxImageSide} || columns > long{kMaxImageSide}) return false;
  *offset = pos + 1;
  *width = uint32_t(columns);
  *height = uint32_t(rows);
  return true;
}

}  // namespace

bool decode_hdr_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                       ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error) {
  size_t pos = 0;
  uint32_t width = 0, height = 0;
  if (!hdr_pixels_offset(p, size, &pos, &width, &height)) return fail(error, "HDR: bad header");
  const uint8_t* table = hdr_byte_table();
  Work work;
  work.colour_key = colour_key;
  work.start(width, height, dst_width, dst_height, filter, size_t{width} * 4);
  std::vector<uint8_t> rgbe(size_t{width} * 4);
  // The adaptive form needs 8 <= width < 32768.
  bool flat = width < 8 || width >= 32768;
  for (uint32_t y = 0; y < height; ++y) {
    if (!flat && (size - pos < 4 || p[pos] != 2 || p[pos + 1] != 2 || (p[pos + 2] & 0x80))) flat = true;
    if (flat) {
      if (size - pos < rgbe.size()) return fail(error, "HDR: truncated pixel data");
      std::memcpy(rgbe.data(), p + pos, rgbe.size());
      pos += rgbe.size();
    } else {
      if (be16(p + pos + 2) != width) return fail(error, "HDR: bad scanline length");
      pos += 4;
      for (size_t channel = 0; channel < 4; ++channel) {
        for (uint32_t x = 0; x < width;) {
          if (pos >= size) return fail(error, "HDR: truncated pixel data");
          uint32_t count = p[pos++];
          const bool run = count > 128;
          if (run) count -= 128;
          if (count == 0 || count > width - x) return fail(error, "HDR: bad run-length data");
          if (size - pos < (run ? 1 : count)) return fail(error, "HDR: truncated pixel data");
          for (uint32_t i = 0; i < count; ++i, ++x) rgbe[size_t{x} * 4 + channel] = p[run ? pos : pos + i];
          pos += run ? 1 : count;
        }
      }
    }
    uint8_t* bgra = work.row.data();
    for (uint32_t x = 0; x < width; ++x, bgra += 4) {
      const uint8_t* e = rgbe.data() + size_t{x} * 4;
      const uint8_t* scale = table + size_t{e[3]} * 256;
      bgra[0] = scale[e[2]], bgra[1] = scale[e[1]], bgra[2] = scale[e[0]], bgra[3] = 255;
    }
    work.add_row(width);
  }
  *out = work.scaler->take_result();
  return true;
}

}  // namespace platform::image_stream
