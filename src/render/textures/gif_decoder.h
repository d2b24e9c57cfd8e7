// The rendering core's own GIF reader: the file structure (signature,
// screen descriptor, colour tables, graphic control extension, image
// descriptor) and the variable-length LZW code of one image, decoded into
// 8-bit colour indices. CGifLoader (gif_loader.h) turns the outcome into a
// palette and an indexed texture; tests, the fuzz target and the benchmark
// use the decoder alone.
//
//   GifDecoder decoder;                       // all state belongs to this load
//   ImageSize size;
//   if (decoder.parse_header(file, &size) == GifHeader::kFailed) ... decoder.error()
//   ImageBuffer indices(size, &pixel_format_index8);
//   ImageRowWriter writer = make_row_writer(indices);
//   if (decoder.has_image()) decoder.decode_image(file, &writer);
//   decoder.palette_entries(), decoder.palette_count()   // {blue, green, red, alpha}
//
// What is read: the first image of a file, its local colour table when it
// has one (else the global table, else a 256-entry grey ramp), transparency
// from the last graphic control extension before the image, interlaced
// rows. Image position, disposal, animation and further images are ignored.
//
// Index
//   1. Limits and results
//   2. gif_read_bits, interlaced row order
//   3. GifDecoder
//   4. gif_decode_file
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/image_decoder.h"
#include "render/textures/embedded_image.h"
#include "render/textures/image_buffer.h"

// ---------------------------------------------------------------------------
// 1. Limits and results
// ---------------------------------------------------------------------------

// The texture a GIF becomes (the image's size, or the screen's without an
// image) is held to the limits of the platform's image loader, so its
// colour cache stays within 256 MiB.
constexpr uint32_t kGifMaxSide = platform::kMaxImageSide;
constexpr uint64_t kGifMaxPixels = platform::kMaxImagePixels;

// The text the decoder writes to the debugger output when the code stream
// cannot be read further.
constexpr const char* kGifInvalidCodeMessage = "Error reading gif format: invalid code\n";

enum class GifHeader {
  kFailed,   // not a GIF, cut short before the image, or too large: make nothing
  kNoImage,  // no image descriptor: a palette and a screen-sized texture, nothing decoded
  kImage,    // an image descriptor was read; its code stream follows
};

// ---------------------------------------------------------------------------
// 2. Bits and rows
// ---------------------------------------------------------------------------

// The next count (at most 32) bits of data, least significant bit first: bit
// k of byte j is bit 8j + k of the stream. The position advances by count;
// bits past the end of the data read as 0.
uint32_t gif_read_bits(const uint8_t* data, size_t size, uint64_t* bit_position, uint32_t count);

// The row that follows row `row` of an image `height` rows high in the
// interlace order (rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then
// 1, 3, ...); height once every row has come.
uint32_t gif_interlaced_next_row(uint32_t row, uint32_t height);

// Stores one index through the 8-bit row writer and, when that ended a row
// of an interlaced image, moves the writer to the next row of the interlace
// order. Answers as put_pixel8 does.
int gif_next_row(ImageRowWriter* writer, uint8_t index, bool interlaced);

// ---------------------------------------------------------------------------
// 3. GifDecoder
// ---------------------------------------------------------------------------

// The state of one load: nothing carries over from one file to the next.
class GifDecoder {
 public:
  static constexpr uint32_t kMaxCodes = 4096;

  // Reads the signature, the screen descriptor, the global colour table and
  // the blocks up to and including the first image descriptor with its
  // local table. size becomes the image's size (kImage) or the screen's
  // (kNoImage). kFailed, with error() saying why, for a file that does not
  // start with "GIF", that ends before the image descriptor (and its colour
  // table) is whole, or whose texture would pass the limits above.
  GifHeader parse_header(FILE* file, ImageSize* size);

  // Reads the minimum code size and the image's data sub-blocks and
  // decodes them through the writer, in interlace order when the image is
  // interlaced. Stops at the end code, at the end of the data, or once
  // every pixel of the writer is written. An invalid code (or a minimum
  // code size outside 2 to 8) writes kGifInvalidCodeMessage to the
  // debugger output and answers false; what was written stays. Either way
  // the file is left after the data's terminator (or at its end).
  bool decode_image(FILE* file, ImageRowWriter* writer);

  // The palette: the local table, else the global one, else the grey ramp
  // {i, i, i, 255}; entries {blue, green, red, alpha}, alpha 0 at the
  // transparent index when the last graphic control asks for it.
  const uint8_t* palette_entries() const { return m_palette->entries.data(); }
  uint32_t palette_count() const { return m_palette->count; }

  bool has_image() const { return m_has_image; }
  bool interlaced() const { return (m_image_flags & 0x40) != 0; }
  const std::string& error() const { return m_error; }
  // Codes taken from the stream by decode_image (clear and end codes
  // included): shows where decoding stopped.
  uint64_t codes_processed() const { return m_codes; }

 private:
  struct ColourTable {
    std::array<uint8_t, 256 * 4> entries{};
    uint32_t count = 0;
  };

  bool fail(const char* reason);
  bool read_colour_table(FILE* file, uint8_t packed, ColourTable* table);
  bool read_graphic_control(FILE* file);
  bool skip_sub_blocks(FILE* file);
  bool read_image_descriptor(FILE* file, ImageSize* size);
  void choose_palette();
  bool size_allowed(ImageSize size);
  bool invalid_code();

  ColourTable m_global;
  ColourTable m_local;
  ColourTable m_grey;
  const ColourTable* m_palette = &m_grey;
  bool m_has_global = false;
  bool m_has_local = false;
  bool m_has_image = false;
  uint8_t m_image_flags = 0;
  // The last graphic control's flags and transparent index.
  uint8_t m_control_flags = 0;
  uint8_t m_transparent_index = 0;
  std::string m_error;
  uint64_t m_codes = 0;

  bool decode_codes(FILE* file, ImageRowWriter* writer, uint32_t min_code_size);
  size_t refill_window(FILE* file, size_t from, size_t filled);
  void skip_rest_of_data(FILE* file);

  // The LZW table: for each code, the code it extends, its last index, and
  // the length of its string. Codes below the clear code are the roots.
  std::array<uint16_t, kMaxCodes> m_prefix{};
  std::array<uint8_t, kMaxCodes> m_suffix{};
  std::array<uint16_t, kMaxCodes> m_length{};

  // The code stream is read through a window of this many bytes, refilled
  // from the data sub-blocks as the codes use it up. Gathering a whole
  // image's data instead took a fresh block of the image's size at every
  // load (for a large image, pages the kernel faults in anew each time)
  // and, grown sub-block by sub-block, copied and zero-filled it on the
  // way; the window is made once per decoder, never zero-filled, and is
  // small enough to stay in the cache.
  static constexpr size_t kWindowBytes = 16384;
  // kWindowBytes and four bytes of padding for the word-wide code reads.
  std::unique_ptr<uint8_t[]> m_window;
  // Bytes of the current sub-block not yet read, and whether the data
  // ended (its terminator, or the end of the file).
  size_t m_block_left = 0;
  bool m_data_ended = false;
};

// ---------------------------------------------------------------------------
// 4. gif_decode_file
// ---------------------------------------------------------------------------

// The whole read without nodes: for tests, the fuzz target and the
// benchmark.
struct GifDecoded {
  GifHeader header = GifHeader::kFailed;
  ImageSize size{};
  std::vector<uint8_t> palette;  // palette_count() entries of 4 bytes
  ImageBuffer indices;           // index8; empty for a zero side
  bool decoded = false;          // decode_image ran and answered true
  uint64_t codes = 0;
  std::string error;
};
GifDecoded gif_decode_file(FILE* file);
