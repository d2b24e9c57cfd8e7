// The raw image stream that texture records of binary ".3d" documents carry
// after their base record, and the row writers the GIF reader shares.
//
// Stream layout, little-endian:
//   header, 32 bytes: 20 bytes not interpreted, width, height, pixel type
//   chunks: u32 type, u32 size, body
//     0  palette, 64 bytes whatever the size says
//     1  palette, 1024 bytes whatever the size says
//     2  pixels: the first one holds height rows of width pixels whatever
//        the size says; later ones are skipped by their size
//     3  end of the stream; its body (size bytes) is skipped
//     *  skipped by its size
//
// Pixel types: 1 = 8-bit index (index8), 4 = four bytes r, g, b, unused
// (argb8, alpha 255), 5 = 16-bit luminance (l16). Palettes are read and
// dropped: no image carries them.
//
// A stream is read to its end chunk even when it is refused (another pixel
// type, a zero side, a size beyond the image limits or beyond the bytes the
// file holds), so the node records after it are read from the right place.
// When the file ends inside the stream the position is left at the end of
// the file with its end-of-file indicator set, for the scene reader to stop.
//
//   class CTexture ... void read_binary(FILE* file) override {
//     if (auto image = read_texture_record(this, file)) m_image = std::move(*image);
//   }
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "render/textures/image_buffer.h"

class INode;

struct EmbeddedImageHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixel_type = 0;
  // index8, argb8 or l16 for the pixel types 1, 4 and 5; null otherwise.
  const CPixelFormat* format = nullptr;
};

// Reads the 32-byte header. True for the pixel types 1, 4 and 5. False for
// any other type, and for a header cut short (then header is left zero,
// the position is at the end of the file and its end-of-file indicator is
// set).
bool read_embedded_image_header(FILE* file, EmbeddedImageHeader* header);

// Reads one stream at the file position: the image, or null when the stream
// is refused or its header is cut short. Rows the stream does not hold stay
// 0. Writes a log line for every stream it cannot read whole. Re-entrant:
// keeps no state between calls.
std::unique_ptr<ImageBuffer> read_embedded_image(FILE* file);

// The body of a texture record: the base record of the node (identity word,
// name set when not empty), then the stream. Null, with no stream read,
// when the base record is cut short.
std::unique_ptr<ImageBuffer> read_texture_record(INode* node, FILE* file);

// ---------------------------------------------------------------------------
// Row writers
// ---------------------------------------------------------------------------

// Stores pixels one after another, left to right and top to bottom, into
// rows `pitch` pixels apart. Interlaced readers move `row` and `y`
// themselves between rows.
struct ImageRowWriter {
  uint8_t* data = nullptr;
  uint8_t* row = nullptr;  // start of row y
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t pitch = 0;  // in pixels
  uint8_t overflow = 0;
};

// A writer at pixel (0, 0) of image; pitch = stride / bytes per pixel.
ImageRowWriter make_row_writer(const ImageBuffer& image);

// Store one pixel: 1 when it ended a row, else 0. Once the rows are full
// (at once for a zero width or height) nothing is stored: the overflow flag
// is set and the answer is -1.
int put_pixel32(ImageRowWriter* writer, uint32_t pixel);
int put_pixel8(ImageRowWriter* writer, uint8_t pixel);
