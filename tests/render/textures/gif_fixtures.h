// GIF fixtures for the GIF reader's tests, its fuzz seeds and its
// benchmark, built at run time:
//   - giflib_encode: a file written by giflib's encoder (into memory);
//   - lzw_encode / gif_file: a small encoder of our own, for code streams
//     giflib never writes (a table filled to 4096 entries, clears deferred
//     or repeated, no leading clear), and for hostile streams;
//   - giflib_decode: giflib's DGifSlurp of the same bytes, the oracle.
// Header only: each user links giflib itself (tests and tools only; the
// program never does).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace gif_fixture {

using Bytes = std::vector<uint8_t>;

// Colours as {red, green, blue}.
struct Rgb {
  uint8_t r, g, b;
};

inline std::vector<Rgb> random_colours(uint32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Rgb> colours(count);
  for (Rgb& c : colours)
    c = Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
  return colours;
}

inline Bytes random_indices(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes indices(size_t{width} * height);
  for (uint8_t& i : indices) i = static_cast<uint8_t>(random() % colours);
  return indices;
}

// ---------------------------------------------------------------------------
// giflib's encoder
// ---------------------------------------------------------------------------

// What giflib's encoder writes: size, colour tables, the transparent
// index, interlacing and the colour index of every pixel (giflib_decode
// answers with a GiflibImage).
struct GiflibInput {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgb> global;    // empty: no global table
  std::vector<Rgb> local;     // empty: no local table
  int transparent = -1;       // graphic control with this transparent index
  bool interlaced = false;
  Bytes indices;              // width x height, row by row from the top
};

inline int append_output(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

inline ColorMapObject* make_map(const std::vector<Rgb>& colours) {
  if (colours.empty()) return nullptr;
  std::vector<GifColorType> entries(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) entries[i] = GifColorType{colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(static_cast<int>(colours.size()), entries.data());
}

// The rows of an interlaced image in the order they are transmitted.
inline std::vector<uint32_t> interlace_order(uint32_t height) {
  std::vector<uint32_t> rows;
  const uint32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  return rows;
}

inline Bytes giflib_encode(const GiflibInput& image) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_output, &error);
  if (!gif) return {};
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = make_map(image.global);
  ColorMapObject* local = make_map(image.local);
  bool ok = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0,
                              global) == GIF_OK;
  if (ok && image.transparent >= 0) {
    const uint8_t control[4] = {1, 0, 0, static_cast<uint8_t>(image.transparent)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height),
                              image.interlaced, local) == GIF_OK;
  std::vector<uint32_t> rows;
  if (image.interlaced) {
    rows = interlace_order(image.height);
  } else {
    for (uint32_t y = 0; y < image.height; ++y) rows.push_back(y);
  }
  Bytes line(image.width);
  for (uint32_t y : rows) {
    if (!ok) break;
    std::memcpy(line.data(), image.indices.data() + size_t{y} * image.width, image.width);
    ok = EGifPutLine(gif, line.data(), static_cast<int>(image.width)) == GIF_OK;
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return ok ? out : Bytes{};
}

// ---------------------------------------------------------------------------
// giflib's decoder
// ---------------------------------------------------------------------------

struct MemoryInput {
  const Bytes* bytes;
  size_t position;
};

inline int read_input(GifFileType* gif, GifByteType* data, int size) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t take = std::min(static_cast<size_t>(size), in->bytes->size() - in->position);
  std::memcpy(data, in->bytes->data() + in->position, take);
  in->position += take;
  return static_cast<int>(take);
}

struct GiflibImage {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes indices;               // de-interlaced, row by row
  std::vector<Rgb> colours;    // the image's own map, else the screen's
};

inline GiflibImage giflib_decode(const Bytes& bytes) {
  GiflibImage out;
  MemoryInput in{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, read_input, &error);
  if (!gif) return out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    out.ok = true;
    out.width = static_cast<uint32_t>(image.ImageDesc.Width);
    out.height = static_cast<uint32_t>(image.ImageDesc.Height);
    out.indices.assign(image.RasterBits, image.RasterBits + size_t{out.width} * out.height);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map)
      for (int i = 0; i < map->ColorCount; ++i)
        out.colours.push_back(Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  }
  DGifCloseFile(gif, &error);
  return out;
}

// ---------------------------------------------------------------------------
// Our own encoder
// ---------------------------------------------------------------------------

class BitWriter {
 public:
  void put(uint32_t code, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      if (code >> i & 1) m_bytes.back() |= static_cast<uint8_t>(1u << (m_bits % 8));
      ++m_bits;
    }
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  uint64_t m_bits = 0;
};

struct LzwOptions {
  uint32_t min_code_size = 8;
  bool leading_clear = true;
  // Raw codes sent first, at the first width (after the leading clear).
  std::vector<uint32_t> lead_codes;
  // Once the table holds 4096 entries: this many further codes at 12 bits,
  // adding nothing, before the clear code.
  uint32_t codes_before_clear_when_full = 0;
  bool end_code = true;
};

// Greedy LZW of the indices. Widths follow the decoder's table: one entry
// per code after the first since the last clear, one bit more once the next
// free code reaches the width's limit, 12 bits at most.
inline Bytes lzw_encode(const Bytes& indices, const LzwOptions& options) {
  const uint32_t m = options.min_code_size, clear = 1u << m, end = clear + 1;
  BitWriter out;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t encoder_next = clear + 2, decoder_next = clear + 2, width = m + 1;
  bool first_after_clear = true;
  uint32_t full_codes = 0;
  auto reset = [&] {
    table.clear();
    encoder_next = decoder_next = clear + 2;
    width = m + 1;
    first_after_clear = true;
    full_codes = 0;
  };
  auto emit = [&](uint32_t code) {
    out.put(code, width);
    if (code == clear) {
      reset();
      return;
    }
    if (code == end) return;
    if (first_after_clear) {
      first_after_clear = false;
      return;
    }
    if (decoder_next < 4096) {
      ++decoder_next;
      if (decoder_next == (1u << width) && width < 12) ++width;
    } else {
      ++full_codes;
    }
  };
  if (options.leading_clear) out.put(clear, width);
  for (uint32_t code : options.lead_codes) emit(code);
  size_t i = 0;
  while (i < indices.size()) {
    uint32_t code = indices[i++];
    while (i < indices.size()) {
      auto found = table.find({code, indices[i]});
      if (found == table.end()) break;
      code = found->second;
      ++i;
    }
    emit(code);
    if (i < indices.size() && encoder_next < 4096) table[{code, indices[i]}] = encoder_next++;
    if (decoder_next == 4096 && full_codes >= options.codes_before_clear_when_full && i < indices.size()) {
      emit(clear);
    }
  }
  if (options.end_code) out.put(end, width);
  return out.bytes();
}

// A whole file around a code stream: "GIF89a", the screen descriptor, a
// global table of `colours` grey entries (none for 0), the image
// descriptor, the minimum code size, the data in sub-blocks of at most
// 255 bytes, the block terminator and the trailer.
struct FileOptions {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t colours = 256;
  uint32_t min_code_size = 8;
  bool interlaced = false;
  Bytes extensions;  // blocks written before the image descriptor
  uint32_t sub_block = 255;
};

inline void put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline uint8_t table_bits(uint32_t colours) {
  uint8_t bits = 0;
  while ((2u << bits) < colours) ++bits;
  return bits;
}

inline Bytes gif_file(const Bytes& stream, const FileOptions& options) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, options.width);
  put16(out, options.height);
  out.push_back(options.colours ? static_cast<uint8_t>(0x80 | 0x70 | table_bits(options.colours)) : 0x70);
  out.push_back(0);
  out.push_back(0);
  if (options.colours) {
    for (uint32_t i = 0; i < (2u << table_bits(options.colours)); ++i)
      for (int k = 0; k < 3; ++k) out.push_back(static_cast<uint8_t>(i));
  }
  out.insert(out.end(), options.extensions.begin(), options.extensions.end());
  out.push_back(0x2C);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.width);
  put16(out, options.height);
  out.push_back(options.interlaced ? 0x40 : 0);
  out.push_back(static_cast<uint8_t>(options.min_code_size));
  for (size_t at = 0; at < stream.size(); at += options.sub_block) {
    const size_t size = std::min<size_t>(options.sub_block, stream.size() - at);
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(at),
               stream.begin() + static_cast<ptrdiff_t>(at + size));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

}  // namespace gif_fixture
