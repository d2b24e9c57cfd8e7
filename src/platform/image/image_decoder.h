// Image files decoded from memory: the reader behind the D3DX image calls.
//
// Recognises BMP, JPEG, PNG, TGA, DDS, HDR and binary PPM/PGM by their
// content (not by a name), and refuses GIF, PSD and every other format the
// D3DX image loader does not read. JPEG is read by libjpeg, HDR by our own
// reader, PNG row by row by libpng in decode_scaled_image, the rest (and
// PNG in decode_image) by stb_image.
// Decoded pixels are 8-bit B, G, R, A bytes, rows top to bottom, alpha 255
// for formats without alpha.
//
// Every function is thread-safe and touches no graphics state: the texture
// loader threads call them, and one may still be decoding when the process
// exits (the exit does not wait for it), so nothing here that outlives a
// call has a destructor for the exit to run. A bad, truncated or oversized
// file yields false and a short reason; nothing reads outside the given
// bytes.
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
// HDR A32B32G32R32F; 16-bit samples make a whole decode go through
// buffers of 16-bit samples before it yields 8-bit pixels (what a load
// charges is read from it).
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

// The scaler behind scale_image, fed one source row at a time, top to
// bottom: it keeps only the filtered rows its output rows still need, so a
// decoder that hands it rows as it makes them never holds the whole image.
// It gives exactly the pixels scale_image gives for the same rows.
//
//   RowScaler scaler(width, height, 512, 512, ScaleFilter::triangle);
//   for (each source row) scaler.add_row(bgra_row);   // width pixels
//   BgraImage scaled = scaler.take_result();
class RowScaler {
 public:
  // src_extent_width and src_extent_height, when given, are what the source
  // spans in its own pixels when that is less than whole pixels: a JPEG
  // shrunk in its transform to ceil(width × n / 8) pixels spans
  // width × n / 8 of them, its last pixel covering only what is left of the
  // image. The taps are placed by the extent, so the picture does not
  // shift; 0 means the source's size.
  RowScaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height, ScaleFilter filter,
            double src_extent_width = 0, double src_extent_height = 0);
  // Takes the next source row (src_width B, G, R, A pixels); rows past the
  // source height are ignored.
  void add_row(const uint8_t* bgra);
  // The scaled image: complete once every source row was added (rows not
  // reached stay transparent black).
  BgraImage take_result();
  // An upper bound on what a scaler of these sizes holds: its taps, its
  // ring of filtered rows and the result.
  static uint64_t working_bytes(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height,
                                ScaleFilter filter);

 private:
  struct Taps {
    uint32_t first = 0;
    std::vector<float> weights;
  };
  static std::vector<Taps> tent_taps(uint32_t src, double extent, uint32_t dst, ScaleFilter filter);

  uint32_t m_src_height;
  bool m_copy = false;
  std::vector<Taps> m_across, m_down;
  size_t m_ring_rows = 1;
  std::vector<float> m_ring;
  uint32_t m_rows_taken = 0;
  uint32_t m_next_out = 0;
  BgraImage m_result;
};

// ---------------------------------------------------------------------------
// Decoding straight to a smaller size.
//
// PNG, JPEG and HDR go row by row into a RowScaler (a JPEG first shrinks
// in its own transform, to the nearest eighth of its size at or above the
// destination), so the decode holds a few rows rather than the whole
// image; an interlaced PNG holds its even rows (half the image, 4 bytes a
// pixel) until its last pass brings the odd ones. BMP, TGA, PPM and DDS
// are decoded whole and their rows scaled from the decoder's own buffer.
// Every path gives the pixels decode_image and scale_image give, except a
// JPEG shrunk in its transform, which agrees within that transform's own
// averaging (a few levels).

// How a file will be decoded to a destination size, from its header: peak
// is an upper bound on the memory the decode takes (the libraries' buffers
// and tables, held rows, the scaler and the scaled image; not the file
// itself). Measured, for every format, in image_stream_test.
struct ScaledDecodePlan {
  bool streams = false;
  uint64_t peak_bytes = 0;
};
bool plan_scaled_decode(const void* data, size_t size, uint32_t dst_width, uint32_t dst_height,
                        ScaledDecodePlan* plan, std::string* error = nullptr);

// An upper bound on decode_image's peak for an image of the given size and
// D3DFORMAT (as ImageFileInfo reports it): 11 bytes a pixel for 8-bit
// samples and 21 for 16-bit ones (stb's inflated data, image and interlace
// pass side by side, which outlast the copy made of them), 4 for
// floating-point (HDR, read row by row into its result), and the tables.
uint64_t whole_decode_bytes(uint32_t width, uint32_t height, uint32_t d3d_format);

// Turns every pixel of the given B, G, R, A run that equals colour_key (a
// D3DCOLOR; 0: none) transparent black.
void apply_colour_key(uint8_t* bgra, size_t pixel_count, uint32_t colour_key);

// Decodes the top-level image into a dst_width × dst_height image as
// plan_scaled_decode says. colour_key, when not 0, is a B, G, R, A value
// (D3DCOLOR) whose source pixels turn transparent black before scaling. On
// failure returns false, leaves out empty and sets error.
bool decode_scaled_image(const void* data, size_t size, uint32_t dst_width, uint32_t dst_height,
                         ScaleFilter filter, uint32_t colour_key, BgraImage* out, std::string* error = nullptr);

}  // namespace platform
