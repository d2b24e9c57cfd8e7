// PNG, JPEG and HDR decoded row by row into a RowScaler: the streaming half of
// decode_scaled_image (image_decoder.h), with what each file's header says
// about the memory that takes. Internal to the image layer.
//
// Sections: layouts read from the headers; what a streaming decode holds;
// the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/image_decoder.h"

namespace platform::image_stream {

// ---------------------------------------------------------------------------
// Layouts. Each reader looks only at the header and answers false when the
// file is not laid out as the streaming decoder expects (then the whole
// image is decoded instead).

// A PNG whose first chunk is its IHDR.
struct PngLayout {
  uint32_t width = 0, height = 0;
  uint32_t bit_depth = 0, colour_type = 0;
  bool interlaced = false;
};
bool read_png_layout(const uint8_t* p, size_t size, PngLayout* layout);

// A JPEG's frame header and first scan header. A progressive JPEG, or one
// whose first scan holds fewer components than the frame, is read in
// several scans: the JPEG library then keeps every DCT coefficient of the
// image until the last scan (coefficient_bytes).
struct JpegLayout {
  uint32_t width = 0, height = 0;
  uint32_t components = 0;
  uint32_t max_h = 1, max_v = 1;  // the largest sampling factors
  bool multi_scan = false;
  uint64_t coefficient_bytes = 0;
};
bool read_jpeg_layout(const uint8_t* p, size_t size, JpegLayout* layout);

// The JPEG transform's scale, in eighths (1 to 8): the smallest whose
// output is at least dst_width × dst_height.
uint32_t jpeg_scale_eighths(uint32_t width, uint32_t height, uint32_t dst_width, uint32_t dst_height);
// The size the transform gives at that scale (rounded up, as the JPEG
// library rounds).
uint32_t jpeg_scaled_side(uint32_t side, uint32_t eighths);

// ---------------------------------------------------------------------------
// What a streaming decode holds besides its RowScaler: the decoder's row
// buffers and tables (and, for a JPEG of several scans, its coefficients).
uint64_t png_stream_bytes(const PngLayout& layout);
uint64_t jpeg_stream_bytes(const JpegLayout& layout, uint32_t eighths);
uint64_t hdr_stream_bytes(uint32_t width);

// ---------------------------------------------------------------------------
// The decoders: the whole file, row by row, into a dst_width × dst_height
// image. colour_key as decode_scaled_image takes it. On failure false and a
// reason ("PNG: ...", "JPEG: ...", "HDR: ...").
bool decode_png_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                       ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error);
bool decode_hdr_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                       ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error);
bool decode_jpeg_scaled(const uint8_t* p, size_t size, uint32_t dst_width, uint32_t dst_height,
                        ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error);

}  // namespace platform::image_stream
