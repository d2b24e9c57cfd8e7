// Sections:
//   1. Bits and rows
//   2. File structure: signature, screen, tables, extensions, image descriptor
//   3. Code stream
//   4. gif_decode_file
#include "render/textures/gif_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/debug_output.h"

// ---------------------------------------------------------------------------
// 1. Bits and rows
// ---------------------------------------------------------------------------

uint32_t gif_read_bits(const uint8_t* data, size_t size, uint64_t* bit_position, uint32_t count) {
  uint32_t value = 0;
  const uint64_t start = *bit_position;
  for (uint32_t i = 0; i < count && i < 32; ++i) {
    const uint64_t bit = start + i;
    const uint64_t byte = bit >> 3;
    if (byte < size && (data[byte] >> (bit & 7) & 1)) value |= uint32_t{1} << i;
  }
  *bit_position = start + count;
  return value;
}

uint32_t gif_interlaced_next_row(uint32_t row, uint32_t height) {
  // Each pass's step, then the first rows of the passes that follow it.
  uint32_t next;
  if (row % 8 == 0) {
    next = row + 8;
    if (next < height) return next;
    if (4 < height) return 4;
    if (2 < height) return 2;
    return 1 < height ? 1 : height;
  }
  if (row % 8 == 4) {
    next = row + 8;
    if (next < height) return next;
    if (2 < height) return 2;
    return 1 < height ? 1 : height;
  }
  if (row % 4 == 2) {
    next = row + 4;
    if (next < height) return next;
    return 1 < height ? 1 : height;
  }
  next = row + 2;
  return next < height ? next : height;
}

namespace {

void move_to_row(ImageRowWriter* writer, uint32_t row) {
  writer->x = 0;
  writer->y = row;
  writer->row = writer->data + size_t{row} * writer->pitch;
}

// Writes count indices, row by row; false once the writer is full (every
// row written), whether or not it became full during this call.
bool emit(ImageRowWriter* writer, const uint8_t* indices, uint32_t count, bool interlaced) {
  while (count) {
    if (writer->y >= writer->height) return false;
    const uint32_t room = writer->width - writer->x;
    const uint32_t take = count < room ? count : room;
    std::memcpy(writer->row + writer->x, indices, take);
    indices += take;
    count -= take;
    writer->x += take;
    if (writer->x == writer->width)
      move_to_row(writer, interlaced ? gif_interlaced_next_row(writer->y, writer->height) : writer->y + 1);
  }
  return writer->y < writer->height;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int gif_next_row(ImageRowWriter* writer, uint8_t index, bool interlaced) {
  const int result = put_pixel8(writer, index);
  if (result == 1 && interlaced) move_to_row(writer, gif_interlaced_next_row(writer->y - 1, writer->height));
  return result;
}

// ---------------------------------------------------------------------------
// 2. File structure
// ---------------------------------------------------------------------------

bool GifDecoder::fail(const char* reason) {
  m_error = reason;
  return false;
}

bool GifDecoder::read_colour_table(FILE* file, uint8_t packed, ColourTable* table) {
  const uint32_t count = 2u << (packed & 7);
  uint8_t rgb[256 * 3];
  if (std::fread(rgb, 3, count, file) != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    table->entries[i * 4 + 0] = rgb[i * 3 + 2];
    table->entries[i * 4 + 1] = rgb[i * 3 + 1];
    table->entries[i * 4 + 2] = rgb[i * 3 + 0];
    table->entries[i * 4 + 3] = 255;
  }
  table->count = count;
  return true;
}

bool GifDecoder::skip_sub_blocks(FILE* file) {
  uint8_t scratch[255];
  for (;;) {
    const int size = std::getc(file);
    if (size == EOF) return false;
    if (size == 0) return true;
    if (std::fread(scratch, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) return false;
  }
}

bool GifDecoder::read_graphic_control(FILE* file) {
  // The last graphic control before the image is the one that applies; a
  // first sub-block too short to hold the flags and the index says that
  // nothing is transparent.
  m_control_flags = 0;
  m_transparent_index = 0;
  const int size = std::getc(file);
  if (size == EOF) return false;
  if (size == 0) return true;
  uint8_t block[255];
  if (std::fread(block, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) return false;
  if (size >= 4) {
    m_control_flags = block[0];
    m_transparent_index = block[3];
  }
  return skip_sub_blocks(file);
}

bool GifDecoder::read_image_descriptor(FILE* file, ImageSize* size) {
  uint8_t descriptor[9];
  if (std::fread(descriptor, 1, sizeof descriptor, file) != sizeof descriptor)
    return fail("the file ends inside the image descriptor");
  m_image_flags = descriptor[8];
  if ((m_image_flags & 0x80) && !read_colour_table(file, m_image_flags, &m_local))
    return fail("the file ends inside the local colour table");
  m_has_local = (m_image_flags & 0x80) != 0;
  *size = ImageSize{le16(descriptor + 4), le16(descriptor + 6)};
  return true;
}

void GifDecoder::choose_palette() {
  ColourTable* table = m_has_local ? &m_local : m_has_global ? &m_global : &m_grey;
  // An index past the table has no entry to mark.
  if ((m_control_flags & 1) && m_transparent_index < table->count) table->entries[m_transparent_index * 4 + 3] = 0;
  m_palette = table;
}

bool GifDecoder::size_allowed(ImageSize size) {
  if (size.width > kGifMaxSide || size.height > kGifMaxSide ||
      uint64_t{size.width} * size.height > kGifMaxPixels)
    return fail("the image is too large");
  return true;
}

GifHeader GifDecoder::parse_header(FILE* file, ImageSize* size) {
  for (uint32_t i = 0; i < 256; ++i) {
    m_grey.entries[i * 4 + 0] = m_grey.entries[i * 4 + 1] = m_grey.entries[i * 4 + 2] = static_cast<uint8_t>(i);
    m_grey.entries[i * 4 + 3] = 255;
  }
  m_grey.count = 256;
  m_palette = &m_grey;

  // Only "GIF" is compared: the version bytes vary and nothing here
  // depends on them.
  uint8_t signature[6];
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got < 3 || std::memcmp(signature, "GIF", 3) != 0) {
    fail("not a GIF file");
    return GifHeader::kFailed;
  }
  if (got < sizeof signature) {
    fail("the file ends inside the signature");
    return GifHeader::kFailed;
  }
  uint8_t screen[7];
  if (std::fread(screen, 1, sizeof screen, file) != sizeof screen) {
    fail("the file ends inside the screen descriptor");
    return GifHeader::kFailed;
  }
  ImageSize found{le16(screen), le16(screen + 2)};
  if (screen[4] & 0x80) {
    if (!read_colour_table(file, screen[4], &m_global)) {
      fail("the file ends inside the global colour table");
      return GifHeader::kFailed;
    }
    m_has_global = true;
  }

  GifHeader result = GifHeader::kNoImage;
  for (bool reading = true; reading;) {
    const int block = std::getc(file);
    switch (block) {
      case EOF:
        fail("the file ends before its image");
        return GifHeader::kFailed;
      case 0x21: {
        const int label = std::getc(file);
        const bool whole = label == 0xF9 ? read_graphic_control(file) : label != EOF && skip_sub_blocks(file);
        if (!whole) {
          fail("the file ends inside an extension");
          return GifHeader::kFailed;
        }
        break;
      }
      case 0x2C:
        if (!read_image_descriptor(file, &found)) return GifHeader::kFailed;
        m_has_image = true;
        result = GifHeader::kImage;
        reading = false;
        break;
      default:  // the trailer, or a block this reader does not know
        reading = false;
        break;
    }
  }
  if (!size_allowed(found)) return GifHeader::kFailed;
  choose_palette();
  *size = found;
  return result;
}

// ---------------------------------------------------------------------------
// 3. Code stream
// ---------------------------------------------------------------------------

bool GifDecoder::invalid_code() {
  OutputDebugStringA(kGifInvalidCodeMessage);
  return false;
}

size_t GifDecoder::refill_window(FILE* file, size_t from, size_t filled) {
  uint8_t* window = m_window.get();
  size_t count = filled - from;
  std::memmove(window, window + from, count);
  while (count < kWindowBytes && !m_data_ended) {
    if (m_block_left == 0) {
      const int size = std::getc(file);
      if (size == EOF || size == 0) {
        m_data_ended = true;
        break;
      }
      m_block_left = static_cast<size_t>(size);
    }
    const size_t want = std::min(m_block_left, kWindowBytes - count);
    const size_t got = std::fread(window + count, 1, want, file);
    count += got;
    m_block_left -= got;
    // A file that ends inside a sub-block keeps the bytes it has.
    if (got < want) m_data_ended = true;
  }
  // The padding is never part of a code, but a word read takes it in.
  std::memset(window + count, 0, 4);
  return count;
}

void GifDecoder::skip_rest_of_data(FILE* file) {
  if (m_data_ended) return;
  // The rest of the current sub-block, then every sub-block after it: the
  // window may have filled exactly at a sub-block's end (nothing left of
  // it), or decoding never started (a writer without rows), and the
  // sub-blocks that follow are still to be passed over either way.
  uint8_t scratch[255];
  if (m_block_left == 0 || std::fread(scratch, 1, m_block_left, file) == m_block_left) skip_sub_blocks(file);
  m_block_left = 0;
  m_data_ended = true;
}

bool GifDecoder::decode_image(FILE* file, ImageRowWriter* writer) {
  const int min_code_size = std::getc(file);
  // Sizes outside the standard's 2 to 8 would overrun the table or the
  // shifts below.
  if (min_code_size == EOF || min_code_size < 2 || min_code_size > 8) return invalid_code();
  m_block_left = 0;
  m_data_ended = false;
  const bool whole = !writer->row || writer->width == 0 || writer->y >= writer->height ||
                     decode_codes(file, writer, static_cast<uint32_t>(min_code_size));
  skip_rest_of_data(file);
  return whole;
}

bool GifDecoder::decode_codes(FILE* file, ImageRowWriter* writer, uint32_t min_code_size) {
  if (!m_window) m_window = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes + 4);
  size_t filled = refill_window(file, 0, 0);
  uint64_t total_bits = uint64_t{filled} * 8;
  const uint8_t* data = m_window.get();

  const bool interlaced = this->interlaced();
  const uint32_t clear = 1u << min_code_size;
  const uint32_t end = clear + 1;
  for (uint32_t c = 0; c < clear; ++c) {
    m_prefix[c] = 0;
    m_suffix[c] = static_cast<uint8_t>(c);
    m_length[c] = 1;
  }
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint32_t width = min_code_size + 1;
  uint32_t limit = 1u << width;
  uint32_t next = clear + 2;
  // The previous code and the first index of its string. The image starts
  // as after a clear code: no previous code, no entry to add.
  uint32_t previous = kNone;
  uint8_t previous_first = 0;
  uint8_t scratch[kMaxCodes];
  uint64_t position = 0;
  // Counted in a local: the indices are stored through byte pointers, which
  // may alias any member, so a member counter would be stored and reloaded
  // around every code.
  struct CodeCount {
    uint64_t& total;
    uint64_t count = 0;
    ~CodeCount() { total += count; }
  } codes{m_codes};

  for (;;) {
    // Every code whose bits lie wholly inside the data is processed.
    if (position + width > total_bits) {
      if (m_data_ended) return true;
      // Keep the byte the position is in and what follows it.
      filled = refill_window(file, static_cast<size_t>(position >> 3), filled);
      position &= 7;
      total_bits = uint64_t{filled} * 8;
      if (position + width > total_bits) return true;
    }
    const uint8_t* p = data + (position >> 3);
    const uint32_t word = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    const uint32_t code = (word >> (position & 7)) & (limit - 1);
    position += width;
    ++codes.count;

    if (code == clear) {
      width = min_code_size + 1;
      limit = 1u << width;
      next = clear + 2;
      previous = kNone;
      continue;
    }
    if (code == end) return true;
    if (previous == kNone) {
      // After the start or a clear code only a literal is meaningful.
      if (code > end) return invalid_code();
      previous = code;
      previous_first = static_cast<uint8_t>(code);
      const uint8_t index = previous_first;
      if (!emit(writer, &index, 1, interlaced)) return true;
      continue;
    }

    // The string of the code: an entry of the table, or (the code being
    // defined right now) the previous string plus its own first index.
    // Each entry's prefix is below its own code, so every walk ends within
    // its length.
    uint32_t length;
    uint32_t walk;
    uint32_t tail;  // the index written after the walk, or none
    if (code < next) {
      length = m_length[code];
      walk = code;
      tail = kNone;
    } else if (code == next) {
      length = m_length[previous] + 1u;
      walk = previous;
      tail = previous_first;
    } else {
      return invalid_code();
    }
    const uint32_t walk_length = tail == kNone ? length : length - 1;
    const bool direct = writer->x + length <= writer->width;
    uint8_t* out = direct ? writer->row + writer->x : scratch;
    for (uint32_t i = walk_length; i-- > 0;) {
      out[i] = m_suffix[walk];
      walk = m_prefix[walk];
    }
    if (tail != kNone) out[length - 1] = static_cast<uint8_t>(tail);
    const uint8_t first = out[0];

    // With 4096 entries the table stays as it is until a clear code, and
    // codes stay 12 bits wide.
    if (next < kMaxCodes) {
      m_prefix[next] = static_cast<uint16_t>(previous);
      m_suffix[next] = first;
      m_length[next] = static_cast<uint16_t>(m_length[previous] + 1u);
      ++next;
      if (next == limit && width < 12) {
        ++width;
        limit <<= 1;
      }
    }
    previous = code;
    previous_first = first;

    if (direct) {
      writer->x += length;
      if (writer->x == writer->width) {
        move_to_row(writer, interlaced ? gif_interlaced_next_row(writer->y, writer->height) : writer->y + 1);
        if (writer->y >= writer->height) return true;
      }
    } else if (!emit(writer, scratch, length, interlaced)) {
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// 4. gif_decode_file
// ---------------------------------------------------------------------------

GifDecoded gif_decode_file(FILE* file) {
  GifDecoded out;
  GifDecoder decoder;
  out.header = decoder.parse_header(file, &out.size);
  out.error = decoder.error();
  if (out.header == GifHeader::kFailed) return out;
  out.palette.assign(decoder.palette_entries(), decoder.palette_entries() + decoder.palette_count() * 4);
  out.indices = ImageBuffer(out.size, &pixel_format_index8);
  if (decoder.has_image() && !out.indices.empty()) {
    ImageRowWriter writer = make_row_writer(out.indices);
    out.decoded = decoder.decode_image(file, &writer);
    out.codes = decoder.codes_processed();
  }
  return out;
}
