// Sections:
//   1. Reading with the bytes left in view
//   2. Header
//   3. Pixel rows
//   4. Chunk loop and read_embedded_image
//   5. Texture records
//   6. Row writers
#include "render/textures/embedded_image.h"

#include <bit>
#include <cstring>

#include "node/util/file_helpers.h"
#include "node/util/log.h"
#include "node/node.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Reading with the bytes left in view
// ---------------------------------------------------------------------------

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every read and skip of a stream goes through here, so that a size taken
// from the file never moves the position past the file's end: a skip that
// would is turned into the end of the stream, at the end of the file.
class StreamInput {
 public:
  static constexpr uint64_t kUnknown = UINT64_MAX;

  explicit StreamInput(FILE* file) : m_file(file) {
    // Files that cannot tell their position (pipes) have no length either;
    // then only the image limits bound what is read.
    long here = std::ftell(file);
    if (here >= 0) {
      long length = file_length(file);
      if (length >= here) m_end = length;
    }
  }

  FILE* file() const { return m_file; }

  // Bytes between the position and the end of the file, or kUnknown.
  uint64_t left() const {
    if (m_end < 0) return kUnknown;
    long here = std::ftell(m_file);
    if (here < 0) return kUnknown;
    return here >= m_end ? 0 : static_cast<uint64_t>(m_end - here);
  }

  // False when the file ended first (the position is then at its end).
  bool read(void* buffer, size_t size) { return std::fread(buffer, 1, size, m_file) == size; }

  bool skip(uint64_t size) {
    if (size == 0) return true;
    uint64_t available = left();
    if (available != kUnknown) {
      if (size > available) {
        to_end();
        return false;
      }
      if (std::fseek(m_file, static_cast<long>(size), SEEK_CUR) == 0) return true;
    }
    // A file without a length (or one that would not seek): read and drop.
    uint8_t scratch[4096];
    while (size > 0) {
      size_t part = size < sizeof scratch ? static_cast<size_t>(size) : sizeof scratch;
      size_t got = std::fread(scratch, 1, part, m_file);
      size -= got;
      if (got < part) return false;
    }
    return true;
  }

  // Leaves the position at the end of the file with the end-of-file
  // indicator set, as a read that ran out would.
  void to_end() {
    std::fseek(m_file, 0, SEEK_END);
    while (std::fgetc(m_file) != EOF) {
    }
  }

 private:
  FILE* m_file;
  long m_end = -1;
};

// ---------------------------------------------------------------------------
// 2. Header
// ---------------------------------------------------------------------------

constexpr size_t kHeaderBytes = 32;

const CPixelFormat* format_of_pixel_type(uint32_t pixel_type) {
  switch (pixel_type) {
    case 1:
      return &pixel_format_index8;
    case 4:
      return &pixel_format_argb8;
    case 5:
      return &pixel_format_l16;
    default:
      return nullptr;
  }
}

// False when the header is cut short; header is then left zero.
bool read_header_fields(FILE* file, EmbeddedImageHeader* header) {
  *header = {};
  uint8_t bytes[kHeaderBytes];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  header->width = le32(bytes + 20);
  header->height = le32(bytes + 24);
  header->pixel_type = le32(bytes + 28);
  header->format = format_of_pixel_type(header->pixel_type);
  return true;
}

// ---------------------------------------------------------------------------
// 3. Pixel rows
// ---------------------------------------------------------------------------

// Stream bytes r, g, b, x become the memory bytes b, g, r, 255 of an
// A8R8G8B8 pixel, in place.
void convert_truecolour_row(uint8_t* row, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, row + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::little) {
      v = 0xFF000000u | (v & 0xFFu) << 16 | (v & 0xFF00u) | (v >> 16 & 0xFFu);
    } else {
      v = 0x000000FFu | (v & 0xFF000000u) >> 16 | (v & 0x00FF0000u) | (v >> 16 & 0xFF00u);
    }
    std::memcpy(row + 4 * i, &v, 4);
  }
}

// Little-endian 16-bit values into the machine's order, in place.
void convert_luminance_row(uint8_t* row, size_t pixels) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < pixels; ++i) std::swap(row[2 * i], row[2 * i + 1]);
  } else {
    (void)row, (void)pixels;
  }
}

// Reads the image's rows straight into it, a row at a time, and converts
// them in place (the stream's pixels take as many bytes as the image's).
// False when the file ends first; rows_read tells how many rows are whole,
// and the part of the cut row that was not read is 0.
bool read_pixel_rows(StreamInput& in, ImageBuffer& image, uint32_t pixel_type, uint32_t* rows_read) {
  const uint32_t bytes_per_pixel = image.bytes_per_pixel();
  const size_t row_bytes = size_t{image.width()} * bytes_per_pixel;
  for (uint32_t y = 0; y < image.height(); ++y) {
    uint8_t* row = image.data() + size_t{y} * image.stride();
    size_t got = std::fread(row, 1, row_bytes, in.file());
    size_t pixels = got / bytes_per_pixel;
    if (pixel_type == 4) convert_truecolour_row(row, pixels);
    if (pixel_type == 5) convert_luminance_row(row, pixels);
    if (got < row_bytes) {
      std::memset(row + pixels * bytes_per_pixel, 0, row_bytes - pixels * bytes_per_pixel);
      *rows_read = y;
      return false;
    }
  }
  *rows_read = image.height();
  return true;
}

// ---------------------------------------------------------------------------
// 4. Chunk loop and read_embedded_image
// ---------------------------------------------------------------------------

enum class ChunkType : uint32_t { kPalette16 = 0, kPalette256 = 1, kPixels = 2, kEnd = 3 };

enum class StreamEnd { kEndChunk, kFileEnd, kFileEndInPixels };

// Walks the chunks up to and including the end chunk. With an image, the
// first pixel chunk fills it; without one (a refused stream) every pixel
// chunk is skipped by its size, so the walk still ends where the stream
// does.
StreamEnd walk_chunks(StreamInput& in, ImageBuffer* image, uint32_t pixel_type, uint32_t* rows_read) {
  // Palettes are read to keep the position right; no image carries them.
  uint8_t palette[256 * 4];
  bool pixels_done = false;
  for (;;) {
    uint8_t head[8];
    if (!in.read(head, sizeof head)) return StreamEnd::kFileEnd;
    const uint32_t type = le32(head), size = le32(head + 4);
    switch (static_cast<ChunkType>(type)) {
      // Palette chunks have fixed lengths; their size fields were never
      // filled in reliably.
      case ChunkType::kPalette16:
        if (!in.read(palette, 16 * 4)) return StreamEnd::kFileEnd;
        break;
      case ChunkType::kPalette256:
        if (!in.read(palette, 256 * 4)) return StreamEnd::kFileEnd;
        break;
      case ChunkType::kPixels:
        if (image && !pixels_done) {
          // The first pixel chunk holds the whole image whatever its size
          // says.
          pixels_done = true;
          if (!read_pixel_rows(in, *image, pixel_type, rows_read)) return StreamEnd::kFileEndInPixels;
        } else if (!in.skip(size)) {
          return StreamEnd::kFileEnd;
        }
        break;
      case ChunkType::kEnd:
        return in.skip(size) ? StreamEnd::kEndChunk : StreamEnd::kFileEnd;
      default:
        if (!in.skip(size)) return StreamEnd::kFileEnd;
        break;
    }
  }
}

}  // namespace

bool read_embedded_image_header(FILE* file, EmbeddedImageHeader* header) {
  if (!file || !header) return false;
  if (!read_header_fields(file, header)) {
    StreamInput(file).to_end();
    return false;
  }
  return header->format != nullptr;
}

std::unique_ptr<ImageBuffer> read_embedded_image(FILE* file) {
  if (!file) return nullptr;
  StreamInput in(file);
  EmbeddedImageHeader header;
  if (!read_header_fields(file, &header)) {
    in.to_end();
    log_line() << "Embedded image: the file ends inside the stream's 32-byte header.";
    return nullptr;
  }

  // Refused streams are still walked to their end chunk below, so the
  // records after them are read from the right place.
  std::unique_ptr<ImageBuffer> image;
  const ImageSize size{header.width, header.height};
  if (!header.format) {
    log_line() << "Embedded image: pixel type " << header.pixel_type << " is not supported; the image is skipped.";
  } else if (!image_size_allowed(size, header.format)) {
    log_line() << "Embedded image: " << header.width << " x " << header.height
               << " pixels is outside the image limits; the image is skipped.";
  } else {
    const uint64_t pixel_bytes = uint64_t{header.width} * header.height * header.format->pixel_size();
    const uint64_t available = in.left();
    if (available != StreamInput::kUnknown && pixel_bytes > available) {
      log_line() << "Embedded image: " << header.width << " x " << header.height << " pixels need " << pixel_bytes
                 << " bytes, more than the " << available << " left in the file; the image is skipped.";
    } else {
      image = std::make_unique<ImageBuffer>(size, header.format);
      if (image->empty()) {
        log_line() << "Embedded image: no memory for " << header.width << " x " << header.height
                   << " pixels; the image is skipped.";
        image.reset();
      }
    }
  }

  uint32_t rows_read = 0;
  switch (walk_chunks(in, image.get(), header.pixel_type, &rows_read)) {
    case StreamEnd::kEndChunk:
      break;
    case StreamEnd::kFileEndInPixels:
      log_line() << "Embedded image: the file ends after " << rows_read << " of " << header.height
                 << " rows; the rest of the image is 0.";
      break;
    case StreamEnd::kFileEnd:
      log_line() << "Embedded image: the file ends before the stream's end chunk.";
      break;
  }
  return image;
}

// ---------------------------------------------------------------------------
// 5. Texture records
// ---------------------------------------------------------------------------

std::unique_ptr<ImageBuffer> read_texture_record(INode* node, FILE* file) {
  if (!node || !file) return nullptr;
  // A base record cut short leaves the file at its end: there is no stream.
  if (!node_read_binary_base(node, file)) return nullptr;
  return read_embedded_image(file);
}

// ---------------------------------------------------------------------------
// 6. Row writers
// ---------------------------------------------------------------------------

namespace {

template <typename Pixel>
int put_pixel(ImageRowWriter* writer, Pixel pixel) {
  // A zero width would make "the last pixel of a row" unreachable and send
  // x past the row; such an image holds nothing.
  if (!writer->row || writer->width == 0 || writer->y >= writer->height || writer->x >= writer->width) {
    writer->overflow = 1;
    return -1;
  }
  std::memcpy(writer->row + size_t{writer->x} * sizeof(Pixel), &pixel, sizeof(Pixel));
  if (writer->x + 1 < writer->width) {
    ++writer->x;
    return 0;
  }
  writer->x = 0;
  ++writer->y;
  writer->row += size_t{writer->pitch} * sizeof(Pixel);
  return 1;
}

}  // namespace

ImageRowWriter make_row_writer(const ImageBuffer& image) {
  ImageRowWriter writer;
  writer.data = writer.row = image.data();
  writer.width = image.width();
  writer.height = image.height();
  writer.pitch = image.bytes_per_pixel() ? image.stride() / image.bytes_per_pixel() : 0;
  return writer;
}

int put_pixel32(ImageRowWriter* writer, uint32_t pixel) { return put_pixel(writer, pixel); }

int put_pixel8(ImageRowWriter* writer, uint8_t pixel) { return put_pixel(writer, pixel); }
