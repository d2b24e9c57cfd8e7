// The GIF decoder against giflib: files giflib writes and code streams only
// our own encoder writes, decoded by both and compared index for index;
// hostile files; every truncated prefix of three fixtures.
#include "render/textures/gif_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "render/textures/gif_fixtures.h"

namespace {

using gif_fixture::Bytes;
using gif_fixture::Rgb;

// Decodes bytes through a FILE* and counts the invalid-code messages.
struct Outcome {
  GifDecoded result;
  int invalid_messages = 0;
};

Outcome decode(const Bytes& bytes) {
  Outcome outcome;
  // Only messages equal to kGifInvalidCodeMessage are counted; the previous hook is put back after
  // decoding so tests do not leak hooks into each other.
  platform::DebugOutputHook previous = platform::set_debug_output_hook([&](const char* text) {
    if (std::string(text) == kGifInvalidCodeMessage) ++outcome.invalid_messages;
  });
  // fmemopen refuses a size of 0; one byte of nothing stands in for it.
  static uint8_t nothing = 0;
  FILE* file = bytes.empty() ? fmemopen(&nothing, 1, "rb") : fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  // Reads the single byte, so the decoder starts at the end of the file, as it would with an empty
  // one.
  if (bytes.empty()) std::fgetc(file);
  outcome.result = gif_decode_file(file);
  std::fclose(file);
  platform::set_debug_output_hook(previous);
  return outcome;
}

// One index byte per pixel, rows joined without the padding up to the stride.
Bytes indices_of(const GifDecoded& decoded) {
  const ImageBuffer& image = decoded.indices;
  Bytes out;
  for (uint32_t y = 0; y < image.height(); ++y)
    out.insert(out.end(), image.data() + size_t{y} * image.stride(),
               image.data() + size_t{y} * image.stride() + image.width());
  return out;
}

// The palette as giflib's colours would be stored: {blue, green, red, 255}.
Bytes as_entries(const std::vector<Rgb>& colours) {
  Bytes out;
  for (const Rgb& c : colours) out.insert(out.end(), {c.b, c.g, c.r, 255});
  return out;
}

// 256 entries {i, i, i, 255}: the palette expected when the file carries no colour table.
Bytes grey_ramp() {
  Bytes out;
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 255});
  return out;
}

// Decodes with both readers and compares indices (and, when asked, the
// palette with giflib's colour map).
void expect_same_as_giflib(const Bytes& file, bool compare_palette = true) {
  ASSERT_FALSE(file.empty());
  const gif_fixture::GiflibImage oracle = gif_fixture::giflib_decode(file);
  ASSERT_TRUE(oracle.ok);
  const Outcome ours = decode(file);
  ASSERT_EQ(ours.result.header, GifHeader::kImage) << ours.result.error;
  EXPECT_EQ(ours.invalid_messages, 0);
  EXPECT_EQ(ours.result.size.width, oracle.width);
  EXPECT_EQ(ours.result.size.height, oracle.height);
  EXPECT_EQ(indices_of(ours.result), oracle.indices);
  if (compare_palette) {
    EXPECT_EQ(ours.result.palette, as_entries(oracle.colours));
  }
}

// ---------------------------------------------------------------------------
// Bits and rows
// ---------------------------------------------------------------------------

TEST(GifBits, ReadLeastSignificantBitFirstAndZeroPastTheEnd) {
  const uint8_t data[] = {0xAB, 0xCD, 0x01};
  struct Case {
    uint32_t count;
    uint32_t expected;
  };
  // 0xAB = 1010 1011: the first 3 bits are 011, the next 5 are 10101.
  const Case cases[] = {{3, 0x3}, {5, 0x15}, {12, 0x1CD}, {4, 0x0}, {9, 0x0}};
  uint64_t position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(gif_read_bits(data, sizeof data, &position, c.count), c.expected);
  }
  // The position still advances past the data: 3 + 5 + 12 + 4 + 9 = 33.
  EXPECT_EQ(position, 33u);
}

TEST(GifRows, InterlaceOrderOfSixteenRows) {
  std::vector<uint32_t> rows{0};
  while (rows.back() < 16) rows.push_back(gif_interlaced_next_row(rows.back(), 16));
  rows.pop_back();
  // The four passes: every 8th row from 0, every 8th from 4, every 4th from 2 and every 2nd from
  // 1.
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}));
}

TEST(GifRows, NextRowMovesAnInterlacedWriter) {
  ImageBuffer image({2, 5}, &pixel_format_index8);
  ImageRowWriter writer = make_row_writer(image);
  // Each call stores one index and, at the end of a row, moves the writer to the next row in
  // interlace order.
  for (uint8_t i = 0; i < 10; ++i) gif_next_row(&writer, i, true);
  // Transmitted rows 0, 4, 2, 1, 3.
  EXPECT_EQ(Bytes(image.data(), image.data() + 10), (Bytes{0, 1, 6, 7, 4, 5, 8, 9, 2, 3}));
  // After the tenth index, the last row of the last pass, the writer is full and refuses more.
  EXPECT_EQ(gif_next_row(&writer, 1, true), -1);
}

// ---------------------------------------------------------------------------
// Files giflib writes
// ---------------------------------------------------------------------------

TEST(GifAgainstGiflib, GlobalTablesOfEachSize) {
  for (uint32_t colours : {2u, 4u, 16u, 256u}) {
    SCOPED_TRACE(colours);
    gif_fixture::GiflibInput image;
    image.width = 37;
    image.height = 23;
    image.global = gif_fixture::random_colours(colours, colours);
    image.indices = gif_fixture::random_indices(37, 23, colours, colours + 1);
    const Bytes file = gif_fixture::giflib_encode(image);
    expect_same_as_giflib(file);
    // The palette holds four bytes for each table entry.
    EXPECT_EQ(decode(file).result.palette.size(), colours * 4);
  }
}

TEST(GifAgainstGiflib, NoColourTableGivesTheGreyRamp) {
  // giflib's encoder always writes a table somewhere: this file is ours.
  const Bytes indices = gif_fixture::random_indices(20, 10, 256, 5);
  gif_fixture::FileOptions options;
  options.width = 20;
  options.height = 10;
  options.colours = 0;
  // colours = 0 writes no table at all, so the grey ramp's only source is the decoder.
  const Bytes file = gif_fixture::gif_file(gif_fixture::lzw_encode(indices, {}), options);
  expect_same_as_giflib(file, false);
  EXPECT_EQ(decode(file).result.palette, grey_ramp());
}

TEST(GifAgainstGiflib, TransparentIndexClearsThatEntrysAlpha) {
  gif_fixture::GiflibInput image;
  image.width = 8;
  image.height = 8;
  image.global = gif_fixture::random_colours(16, 3);
  image.transparent = 3;
  image.indices = gif_fixture::random_indices(8, 8, 16, 4);
  const Bytes file = gif_fixture::giflib_encode(image);
  expect_same_as_giflib(file, false);
  Bytes expected = as_entries(image.global);
  // Only the alpha byte of entry 3 is cleared; its colour bytes stay.
  expected[3 * 4 + 3] = 0;
  EXPECT_EQ(decode(file).result.palette, expected);
}

TEST(GifAgainstGiflib, LocalTableIsThePalette) {
  for (bool with_global : {false, true}) {
    SCOPED_TRACE(with_global);
    gif_fixture::GiflibInput image;
    image.width = 9;
    image.height = 7;
    // With both tables present the local one still wins.
    if (with_global) image.global = gif_fixture::random_colours(256, 8);
    image.local = gif_fixture::random_colours(4, 9);
    image.indices = gif_fixture::random_indices(9, 7, 4, 10);
    const Bytes file = gif_fixture::giflib_encode(image);
    expect_same_as_giflib(file);
    EXPECT_EQ(decode(file).result.palette, as_entries(image.local));
  }
}

TEST(GifAgainstGiflib, InterlacedRowsLandInPlace) {
  // Heights 1 to 17 cover every set of empty and non-empty passes, including a height over 16 that
  // starts a third row in the first pass.
  for (uint32_t height = 1; height <= 17; ++height) {
    SCOPED_TRACE(height);
    gif_fixture::GiflibInput image;
    image.width = 5;
    image.height = height;
    image.global = gif_fixture::random_colours(32, height);
    image.interlaced = true;
    // Each row is filled with its own number, so a misplaced row shows.
    for (uint32_t y = 0; y < height; ++y)
      image.indices.insert(image.indices.end(), 5, static_cast<uint8_t>(y));
    const Bytes file = gif_fixture::giflib_encode(image);
    expect_same_as_giflib(file);
    EXPECT_EQ(indices_of(decode(file).result), image.indices);
  }
}

// ---------------------------------------------------------------------------
// Code streams giflib never writes
// ---------------------------------------------------------------------------

struct StreamCase {
  const char* name;
  uint32_t width, height, colours;
  gif_fixture::LzwOptions lzw;
};

TEST(GifAgainstGiflib, CodeStreamsOfOurOwnEncoder) {
  gif_fixture::LzwOptions full_then_clear;
  gif_fixture::LzwOptions deferred;
  // Lets the encoder go on emitting codes for 5000 steps after the table is full before it sends a
  // clear.
  deferred.codes_before_clear_when_full = 5000;
  gif_fixture::LzwOptions clear_clear;
  clear_clear.lead_codes = {256, 256};
  gif_fixture::LzwOptions no_leading_clear;
  no_leading_clear.leading_clear = false;
  gif_fixture::LzwOptions small_codes;
  small_codes.min_code_size = 2;
  const StreamCase cases[] = {
      {"4096 entries then clear", 120, 100, 256, full_then_clear},
      {"clear deferred for 5000 codes", 150, 120, 256, deferred},
      {"clear, clear", 30, 20, 256, clear_clear},
      {"no leading clear", 30, 20, 256, no_leading_clear},
      {"runs of one index (KwKwK after width steps)", 64, 64, 1, small_codes},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes indices = gif_fixture::random_indices(c.width, c.height, c.colours, 77);
    gif_fixture::FileOptions options;
    options.width = c.width;
    options.height = c.height;
    // A minimum code size of 2 holds 4 colours; the other cases use 8-bit codes and a full
    // 256-entry table.
    options.colours = c.lzw.min_code_size == 2 ? 4 : 256;
    options.min_code_size = c.lzw.min_code_size;
    const Bytes file = gif_fixture::gif_file(gif_fixture::lzw_encode(indices, c.lzw), options);
    expect_same_as_giflib(file, false);
    EXPECT_EQ(indices_of(decode(file).result), indices);
  }
}

TEST(GifDecoderStream, ClearThenEndWritesNothing) {
  gif_fixture::FileOptions options;
  options.width = 4;
  options.height = 2;
  // No indices: the encoder writes only a clear and an end code, and the 4 × 2 image is all zeros
  // with decoding counted as finished.
  const Outcome outcome = decode(gif_fixture::gif_file(gif_fixture::lzw_encode({}, {}), options));
  EXPECT_TRUE(outcome.result.decoded);
  EXPECT_EQ(outcome.invalid_messages, 0);
  EXPECT_EQ(indices_of(outcome.result), Bytes(8, 0));
}

TEST(GifDecoderStream, LastCodeEndingExactlyAtTheDataIsKept) {
  // m = 3: four 4-bit codes (clear, 1, 2, 3) fill two bytes exactly, and
  // there is no end code.
  gif_fixture::BitWriter bits;
  // With m = 3 the codes start at 4 bits and clear is 8; four codes make 16 bits, so the last one
  // ends on the data's final bit.
  for (uint32_t code : {8u, 1u, 2u, 3u}) bits.put(code, 4);
  ASSERT_EQ(bits.bytes().size(), 2u);
  gif_fixture::FileOptions options;
  options.width = 3;
  options.height = 1;
  options.colours = 8;
  options.min_code_size = 3;
  const Outcome outcome = decode(gif_fixture::gif_file(bits.bytes(), options));
  EXPECT_EQ(indices_of(outcome.result), (Bytes{1, 2, 3}));
}

TEST(GifDecoderStream, DecodingStopsAtTheCodeThatFillsTheImage) {
  // Two literals and then codes that would expand far past a 4 x 1 image.
  gif_fixture::BitWriter bits;
  // m = 2: 3-bit codes, clear 4, end 5, first new entry 6.
  bits.put(4, 3);  // clear
  bits.put(1, 3);
  bits.put(1, 3);  // defines 6 = {1, 1}
  // 1, 1 and then {1, 1} are four indices, filling the 4 × 1 image.
  bits.put(6, 3);  // {1, 1}: the image is full
  for (int i = 0; i < 2000; ++i) bits.put(7, 4);
  gif_fixture::FileOptions options;
  options.width = 4;
  options.height = 1;
  options.colours = 4;
  options.min_code_size = 2;
  const Outcome outcome = decode(gif_fixture::gif_file(bits.bytes(), options));
  EXPECT_EQ(indices_of(outcome.result), (Bytes{1, 1, 1, 1}));
  // Four codes read, clear included; none of the 2000 codes of 7 after them are touched.
  EXPECT_EQ(outcome.result.codes, 4u);
}

// The code stream is read through a window of some kilobytes: data many
// windows long, in sub-blocks of every size, with codes and sub-blocks
// straddling the window's refills.
TEST(GifDecoderStream, DataManyReadWindowsLong) {
  gif_fixture::GiflibInput image;
  image.width = 700;
  image.height = 500;
  image.global = gif_fixture::random_colours(256, 5);
  image.indices = gif_fixture::random_indices(700, 500, 256, 6);
  const Bytes from_giflib = gif_fixture::giflib_encode(image);
  // Over 300,000 bytes of compressed data, many times the read window.
  ASSERT_GT(from_giflib.size(), 300000u);
  expect_same_as_giflib(from_giflib);
  EXPECT_EQ(indices_of(decode(from_giflib).result), image.indices);

  const Bytes indices = gif_fixture::random_indices(300, 200, 256, 8);
  const Bytes stream = gif_fixture::lzw_encode(indices, {});
  // Sub-block sizes of 1, 7 and 254 put sub-block boundaries at varying points of each window
  // refill and inside codes.
  for (uint32_t sub_block : {1u, 7u, 254u}) {
    SCOPED_TRACE(sub_block);
    gif_fixture::FileOptions options;
    options.width = 300;
    options.height = 200;
    options.sub_block = sub_block;
    const Outcome outcome = decode(gif_fixture::gif_file(stream, options));
    EXPECT_TRUE(outcome.result.decoded);
    EXPECT_EQ(indices_of(outcome.result), indices);
  }
}

TEST(GifDecoderStream, SubBlocksEndingAtTheEndOfTheFile) {
  // No terminator and no trailer: the data ends with the file, which is
  // still the whole image.
  const Bytes indices = gif_fixture::random_indices(300, 200, 256, 9);
  gif_fixture::FileOptions options;
  options.width = 300;
  options.height = 200;
  Bytes file = gif_fixture::gif_file(gif_fixture::lzw_encode(indices, {}), options);
  // Drops the terminating zero sub-block and the 0x3B trailer.
  file.resize(file.size() - 2);
  const Outcome outcome = decode(file);
  EXPECT_TRUE(outcome.result.decoded);
  EXPECT_EQ(outcome.invalid_messages, 0);
  EXPECT_EQ(indices_of(outcome.result), indices);
}

// Wherever decoding stops, the file is left after the data's terminator,
// where the trailer comes next: at the code that fills the image, before
// the end code and kilobytes of further sub-blocks; with the read window
// filled exactly at the end of a sub-block (16 KiB of 128-byte sub-blocks);
// and with a writer that has no rows left, so nothing is decoded at all.
TEST(GifDecoderStream, TheFileIsLeftAfterTheImageData) {
  const Bytes large = gif_fixture::lzw_encode(gif_fixture::random_indices(300, 200, 256, 10), {});
  const Bytes small = gif_fixture::lzw_encode(gif_fixture::random_indices(10, 10, 256, 11), {});
  // 0xFF filler after the image's own codes: each case checks that the decoder skips it instead of
  // decoding it.
  const auto with_more = [](Bytes data, size_t extra) {
    data.insert(data.end(), extra, 0xFF);
    return data;
  };
  const struct {
    const char* name;
    uint32_t side;
    Bytes data;
    uint32_t sub_block;
    bool rows_left;
  } cases[] = {
      {"the image's own data", 300, large, 255, true},
      {"5000 bytes more", 300, with_more(large, 5000), 255, true},
      {"20 KB more in 128-byte sub-blocks", 10, with_more(small, 20000), 128, true},
      {"128-byte sub-blocks, no rows left", 10, with_more(small, 20000), 128, false},
      {"no rows left", 10, small, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gif_fixture::FileOptions options;
    options.width = options.height = c.side;
    options.sub_block = c.sub_block;
    Bytes file = gif_fixture::gif_file(c.data, options);
    FILE* in = fmemopen(file.data(), file.size(), "rb");
    GifDecoder decoder;
    ImageSize size{};
    ASSERT_EQ(decoder.parse_header(in, &size), GifHeader::kImage);
    ImageBuffer image(size, &pixel_format_index8);
    ImageRowWriter writer = make_row_writer(image);
    // Marks the writer full, so decode_image has no rows to write and must still skip all the
    // data.
    if (!c.rows_left) writer.y = writer.height;
    EXPECT_TRUE(decoder.decode_image(in, &writer));
    // 0x3B is the GIF trailer, and EOF after it shows nothing else was left unread.
    EXPECT_EQ(std::fgetc(in), 0x3B);
    EXPECT_EQ(std::fgetc(in), EOF);
    std::fclose(in);
  }
}

// ---------------------------------------------------------------------------
// Hostile files
// ---------------------------------------------------------------------------

Bytes with_min_code_size(uint32_t m) {
  gif_fixture::FileOptions options;
  options.width = 4;
  options.height = 4;
  options.min_code_size = m;
  // Twenty bytes of 0x55 as code data, enough for the minimum code size to be checked before
  // anything else.
  return gif_fixture::gif_file(Bytes(20, 0x55), options);
}

// Bytes of a 4 x 2 image with 4 colours around raw codes of 3 bits (m = 2:
// clear 4, end 5, first entry 6).
Bytes with_codes(const std::vector<uint32_t>& codes) {
  gif_fixture::BitWriter bits;
  for (uint32_t code : codes) bits.put(code, 3);
  gif_fixture::FileOptions options;
  options.width = 4;
  options.height = 2;
  options.colours = 4;
  options.min_code_size = 2;
  return gif_fixture::gif_file(bits.bytes(), options);
}

Bytes graphic_control(std::initializer_list<uint8_t> first_block) {
  // 0x21 0xF9 introduce a graphic control extension, followed by the block's size byte; the zero
  // after the block ends the extension.
  Bytes out = {0x21, 0xF9, static_cast<uint8_t>(first_block.size())};
  for (uint8_t byte : first_block) out.push_back(byte);
  out.push_back(0);
  return out;
}

TEST(GifHostile, InvalidCodeStreamsStopWithOneMessage) {
  Bytes ends_before_m = with_min_code_size(2);
  // 13 bytes of header and screen descriptor, 768 of global table and 10 of image descriptor: the
  // file stops where the minimum code size byte would be.
  ends_before_m.resize(13 + 256 * 3 + 10);  // the image descriptor is whole, m is not there
  struct Case {
    const char* name;
    Bytes file;
    Bytes indices;
  };
  const Case cases[] = {
      {"m 0", with_min_code_size(0), Bytes(16, 0)},
      {"m 1", with_min_code_size(1), Bytes(16, 0)},
      {"m 9", with_min_code_size(9), Bytes(16, 0)},
      {"m 12", with_min_code_size(12), Bytes(16, 0)},
      {"m 13", with_min_code_size(13), Bytes(16, 0)},
      {"file ends before m", ends_before_m, Bytes(16, 0)},
      {"code above next", with_codes({4, 1, 7}), Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
      {"next with no previous code", with_codes({4, 6}), Bytes(8, 0)},
      {"a non-literal after a clear", with_codes({4, 1, 2, 4, 6}), Bytes{1, 2, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = decode(c.file);
    ASSERT_EQ(outcome.result.header, GifHeader::kImage);
    EXPECT_FALSE(outcome.result.decoded);
    // Each case stops with exactly one invalid-code message, never one per remaining code.
    EXPECT_EQ(outcome.invalid_messages, 1);
    EXPECT_EQ(indices_of(outcome.result), c.indices);
  }
}

TEST(GifHostile, HeadersThatCreateNothing) {
  gif_fixture::FileOptions wide;
  wide.width = 16385;
  wide.height = 1;
  // 8192 × 8193 = 67,117,056 pixels, just over 2^26 = 67,108,864.
  gif_fixture::FileOptions many;  // 8192 x 8193 > 2^26 pixels
  many.width = 8192;
  many.height = 8193;
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  Bytes in_screen = with_min_code_size(2);
  // Ten bytes end inside the 13 bytes of header and logical screen descriptor.
  in_screen.resize(10);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"16385 wide", gif_fixture::gif_file({}, wide)},
      {"over 2^26 pixels", gif_fixture::gif_file({}, many)},
      {"PNG bytes", png},
      {"file ending in the screen descriptor", in_screen},
      {"empty file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = decode(c.file);
    EXPECT_EQ(outcome.result.header, GifHeader::kFailed);
    EXPECT_FALSE(outcome.result.error.empty());
  }
}

TEST(GifHostile, ExtensionsAndSizes) {
  gif_fixture::FileOptions options;
  options.width = 4;
  options.height = 2;
  options.colours = 4;
  options.min_code_size = 2;
  gif_fixture::LzwOptions lzw;
  lzw.min_code_size = 2;
  const Bytes stream = gif_fixture::lzw_encode({0, 1, 2, 3, 3, 2, 1, 0}, lzw);
  struct Case {
    const char* name;
    Bytes extensions;
    int transparent;  // entry whose alpha is 0, or -1
  };
  const Case cases[] = {
      {"graphic control size 0", {0x21, 0xF9, 0}, -1},
      {"graphic control size 2", graphic_control({1, 0}), -1},
      {"graphic control size 9", graphic_control({1, 0, 0, 2, 9, 9, 9, 9, 9}), 2},
      {"transparent index 7 with 4 entries", graphic_control({1, 0, 0, 7}), -1},
      {"two graphic controls: the last applies",
       [] {
         Bytes b = graphic_control({1, 0, 0, 1});
         Bytes c = graphic_control({1, 0, 0, 3});
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       3},
      {"a comment", {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.extensions = c.extensions;
    const Outcome outcome = decode(gif_fixture::gif_file(stream, options));
    ASSERT_EQ(outcome.result.header, GifHeader::kImage);
    EXPECT_EQ(indices_of(outcome.result), (Bytes{0, 1, 2, 3, 3, 2, 1, 0}));
    // 4 entries at 4 bytes each.
    ASSERT_EQ(outcome.result.palette.size(), 16u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outcome.result.palette[i * 4 + 3], i == c.transparent ? 0 : 255) << i;
  }
}

TEST(GifHostile, ZeroSidesGiveAnEmptyImageAndDecodeNothing) {
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    gif_fixture::FileOptions options;
    options.width = w;
    options.height = h;
    // 50 bytes of data follow, yet no code is read, since the image has no pixels to fill.
    const Outcome outcome = decode(gif_fixture::gif_file(Bytes(50, 0xAA), options));
    EXPECT_EQ(outcome.result.header, GifHeader::kImage);
    EXPECT_TRUE(outcome.result.indices.empty());
    EXPECT_EQ(outcome.result.codes, 0u);
  }
}

TEST(GifHostile, TrailerAfterTheGlobalTableGivesPaletteAndScreenSize) {
  Bytes file = with_min_code_size(2);
  // Cuts the file after the global table, then appends the trailer, so no image descriptor
  // follows.
  file.resize(13 + 256 * 3);
  file.push_back(0x3B);
  const Outcome outcome = decode(file);
  EXPECT_EQ(outcome.result.header, GifHeader::kNoImage);
  EXPECT_EQ(outcome.result.size.width, 4u);
  EXPECT_EQ(outcome.result.palette, grey_ramp());  // the fixture's table is grey too
  // No image was decoded, yet the indices hold the 4 × 4 screen size, all zeros.
  EXPECT_EQ(indices_of(outcome.result), Bytes(16, 0));
}

TEST(GifHostile, SubBlockPastTheEndKeepsWhatIsThere) {
  Bytes file = with_codes({4, 1, 2});
  // Announce 200 bytes in the (only) sub-block and cut the file after it.
  const size_t block = file.size() - 2 - 2 - 1;
  file[block] = 200;
  // Removes the terminator and the trailer, leaving 2 of the announced 200 bytes.
  file.pop_back();
  file.pop_back();
  const Outcome outcome = decode(file);
  EXPECT_EQ(outcome.result.header, GifHeader::kImage);
  // The codes in the 2 bytes that are present still decode to 1 and 2.
  EXPECT_EQ(indices_of(outcome.result), (Bytes{1, 2, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Truncated files
// ---------------------------------------------------------------------------

// Every prefix of the file decodes without a crash or a hang; whatever it
// decodes is the full image's indices in transmission order, then zeros.
void expect_prefixes_decode_in_order(const Bytes& file, uint32_t width, uint32_t height, bool interlaced,
                                     size_t step = 1) {
  const Outcome full = decode(file);
  ASSERT_TRUE(full.result.decoded);
  const Bytes all = indices_of(full.result);
  std::vector<uint32_t> rows;
  if (interlaced) {
    rows = gif_fixture::interlace_order(height);
  } else {
    for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
  }
  Bytes transmitted;
  // The full image's indices rearranged in the order their rows were sent, so a prefix's output
  // can be matched from the start.
  for (uint32_t y : rows) transmitted.insert(transmitted.end(), all.begin() + y * width, all.begin() + (y + 1) * width);
  for (size_t length = 0; length < file.size(); length += step) {
    const Outcome outcome = decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)));
    // Prefixes that end before the image descriptor produce no image and are skipped.
    if (outcome.result.header != GifHeader::kImage) continue;
    const Bytes got = indices_of(outcome.result);
    Bytes got_transmitted;
    for (uint32_t y : rows) got_transmitted.insert(got_transmitted.end(), got.begin() + y * width, got.begin() + (y + 1) * width);
    size_t same = 0;
    while (same < got_transmitted.size() && got_transmitted[same] == transmitted[same]) ++same;
    for (size_t i = same; i < got_transmitted.size(); ++i)
      ASSERT_EQ(got_transmitted[i], 0) << "prefix of " << length << " bytes, index " << i;
  }
}

TEST(GifTruncated, EveryPrefixOfThreeFixtures) {
  gif_fixture::GiflibInput plain;
  plain.width = 23;
  plain.height = 11;
  plain.global = gif_fixture::random_colours(16, 1);
  plain.indices = gif_fixture::random_indices(23, 11, 16, 2);
  expect_prefixes_decode_in_order(gif_fixture::giflib_encode(plain), 23, 11, false);

  gif_fixture::GiflibInput interlaced = plain;
  interlaced.interlaced = true;
  expect_prefixes_decode_in_order(gif_fixture::giflib_encode(interlaced), 23, 11, true);

  gif_fixture::FileOptions options;
  options.width = 23;
  options.height = 11;
  options.colours = 16;
  options.min_code_size = 4;
  // A graphic control with transparent index 5 and a two-block comment come before the image, so
  // cuts also land inside extensions.
  options.extensions = graphic_control({1, 0, 0, 5});
  const Bytes comment = {0x21, 0xFE, 4, 'n', 'o', 't', 'e', 0};
  options.extensions.insert(options.extensions.end(), comment.begin(), comment.end());
  gif_fixture::LzwOptions lzw;
  lzw.min_code_size = 4;
  expect_prefixes_decode_in_order(gif_fixture::gif_file(gif_fixture::lzw_encode(plain.indices, lzw), options), 23,
                                  11, false);
}

TEST(GifTruncated, PrefixesOfDataManyReadWindowsLong) {
  // Cuts every 251 bytes land at every point of a sub-block and at several
  // of the read window.
  gif_fixture::GiflibInput image;
  image.width = 300;
  image.height = 200;
  image.global = gif_fixture::random_colours(256, 11);
  image.indices = gif_fixture::random_indices(300, 200, 256, 12);
  // 251 does not divide the sub-block length, so the cuts fall at varying offsets within
  // sub-blocks.
  expect_prefixes_decode_in_order(gif_fixture::giflib_encode(image), 300, 200, false, 251);
}

}  // namespace
