// The embedded image stream: a table of byte fixtures checking the image
// and the file position after the call, every truncated prefix of a full
// stream, texture records inside ".3d" files read by the binary scene
// reader, and the row writers.
//
// A stream, byte by byte (little-endian words):
//
//   20 bytes (not read), width, height, pixel type          header
//   type size body                                          chunks
//   03 00 00 00  00 00 00 00                                end chunk
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "render/textures/embedded_image.h"
#include "support/scene/scene_stand_ins.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value as four bytes, least significant first, so the streams built here are
// little-endian whatever the machine's order.
void put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds a stream in memory: the constructor writes the 32-byte header, and each call after it
// appends one chunk or raw bytes, returning the same object so calls chain.
class Stream {
 public:
  Stream(uint32_t width, uint32_t height, uint32_t pixel_type) {
    // The 20 unread bytes are given distinct non-zero values, so a reader that took width or
    // height from them would get the wrong numbers.
    for (int i = 0; i < 20; ++i) m_bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    put32(m_bytes, width);
    put32(m_bytes, height);
    put32(m_bytes, pixel_type);
  }
  // The size field is written as given and is independent of the body's length, so a fixture can
  // make a chunk claim more or fewer bytes than follow it.
  Stream& chunk(uint32_t type, uint32_t size, const Bytes& body = {}) {
    put32(m_bytes, type);
    put32(m_bytes, size);
    return raw(body);
  }
  // A chunk whose size field tells the truth.
  Stream& sized(uint32_t type, const Bytes& body) { return chunk(type, static_cast<uint32_t>(body.size()), body); }
  // Type 3 with size 0 and no body: the 8-byte end chunk shown in the layout above.
  Stream& end() { return chunk(3, 0); }
  Stream& raw(const Bytes& body) {
    m_bytes.insert(m_bytes.end(), body.begin(), body.end());
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

// Values wrap modulo 256, so 500 bytes from 3 run 3, 4, …, 255, 0, 1, …
Bytes counting(size_t size, uint8_t first = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The image's pixel bytes, row after row.
Bytes pixels_of(const ImageBuffer& image) {
  // Copies only width × bytes-per-pixel bytes of each row, so any padding up to the stride is left
  // out of the comparison.
  Bytes out;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.data() + size_t{y} * image.stride();
    out.insert(out.end(), row, row + size_t{image.width()} * image.bytes_per_pixel());
  }
  return out;
}

// Position stays -1 and the image null when no file could be opened, which fails every position
// check below.
struct ReadResult {
  std::unique_ptr<ImageBuffer> image;
  long position = -1;
  bool at_eof = false;
};

ReadResult read_stream(const Bytes& bytes) {
  ReadResult result;
  // fmemopen refuses an empty buffer: a one-byte buffer with a size of 0
  // is not possible either, so an empty input is a tmpfile.
  FILE* file = bytes.empty() ? std::tmpfile()
                             : fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!file) return result;
  // The position and the end-of-file flag are read right after the call, before anything else
  // touches the file, so they show exactly where the reader stopped.
  result.image = read_embedded_image(file);
  result.position = std::ftell(file);
  result.at_eof = std::feof(file) != 0;
  std::fclose(file);
  return result;
}

// Bytes that follow a stream in the file: a position equal to the stream's length shows that the
// reader stopped before them.
const Bytes kSentinel = {'N', 'E', 'X', 'T'};

class EmbeddedImageTest : public ::testing::Test {
 protected:
  // Log output goes to the fixture's string for the length of each test and is detached in
  // TearDown, so messages cannot reach a stream that no longer exists.
  void SetUp() override { set_log_stream(&log); }
  void TearDown() override { set_log_stream(nullptr); }
  std::ostringstream log;
};

// ---------------------------------------------------------------------------
// Fixture table
// ---------------------------------------------------------------------------

struct Case {
  const char* name;
  Bytes stream;
  // Expected image: null format for none.
  const CPixelFormat* format;
  uint32_t width, height;
  Bytes pixels;
  // The stream is followed by kSentinel, and the position after the call is
  // the stream's end; unless ends_file, when nothing follows and the
  // position is the end of the file with its end-of-file indicator set.
  bool ends_file = false;
};

// Encodes in the machine's order, unlike put32, because the expected pixels are the words as they
// sit in the image's memory.
Bytes le16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);  // the machine's order, as the image holds it
    out.push_back(b[0]), out.push_back(b[1]);
  }
  return out;
}

// 16 x 16 truecolour whose 1024 pixel bytes are cut after 500: 125 pixels.
Case cut_pixels_case() {
  // 500 bytes are 125 four-byte pixels: 7 full rows of 16 and 13 pixels of the eighth, which is
  // where the "after 7 of 16 rows" message below comes from.
  Bytes stream_pixels = counting(500, 3);
  Bytes expected(16 * 16 * 4, 0);
  for (size_t p = 0; p < 125; ++p) {
    // Each expected pixel swaps the stream's first and third bytes and sets the fourth to 255; the
    // stream's own fourth byte is dropped.
    expected[4 * p + 0] = stream_pixels[4 * p + 2];
    expected[4 * p + 1] = stream_pixels[4 * p + 1];
    expected[4 * p + 2] = stream_pixels[4 * p + 0];
    expected[4 * p + 3] = 255;
  }
  Stream s(16, 16, 4);
  // The pixel chunk claims 1024 bytes but only 500 follow, so the file ends inside the pixels and
  // the remaining 131 pixels stay zero.
  s.chunk(1, 1024, filled(1024, 9)).chunk(2, 1024, stream_pixels);
  return {"cut inside the pixels", s.bytes(), &pixel_format_argb8, 16, 16, expected, true};
}

std::vector<Case> cases() {
  std::vector<Case> c;
  // {10, 20, 30, 40} becomes {30, 20, 10, 255}: bytes one and three swap and alpha is forced to
  // 255.
  c.push_back({"truecolour 2 x 1", Stream(2, 1, 4).chunk(2, 8, {10, 20, 30, 40, 50, 60, 70, 80}).end().bytes(),
               &pixel_format_argb8, 2, 1, {30, 20, 10, 255, 70, 60, 50, 255}});
  c.push_back({"index 3 x 2", Stream(3, 2, 1).sized(2, {1, 2, 3, 250, 251, 252}).end().bytes(),
               &pixel_format_index8, 3, 2, {1, 2, 3, 250, 251, 252}});
  // The type 7 chunk is skipped by its size of 12, and only the first pixel chunk fills the image;
  // the second, {9, 9, 9}, is skipped.
  c.push_back({"second pixel chunk and type 7 skipped",
               Stream(2, 1, 1).chunk(7, 12, filled(12, 0xEE)).sized(2, {5, 6}).sized(2, {9, 9, 9}).end().bytes(),
               &pixel_format_index8, 2, 1, {5, 6}});
  c.push_back({"palette 0 takes 64 bytes whatever its size",
               Stream(1, 1, 1).chunk(0, 999, filled(64, 0x77)).sized(2, {42}).end().bytes(), &pixel_format_index8,
               1, 1, {42}});
  c.push_back({"palette 1 takes 1024 bytes whatever its size",
               Stream(1, 1, 1).chunk(1, 0, filled(1024, 0x77)).sized(2, {43}).end().bytes(), &pixel_format_index8,
               1, 1, {43}});
  // The first pixel chunk is read for width × height × bytes-per-pixel bytes, here 2, even though
  // its size field says 0.
  c.push_back({"first pixel chunk ignores its size", Stream(2, 1, 1).chunk(2, 0, {7, 8}).end().bytes(),
               &pixel_format_index8, 2, 1, {7, 8}});
  // Type 3 ends the stream and its 5-byte body is skipped, so the position lands after those
  // bytes, where kSentinel starts.
  c.push_back({"end chunk body skipped", Stream(1, 1, 1).sized(2, {1}).chunk(3, 5, filled(5, 0)).bytes(),
               &pixel_format_index8, 1, 1, {1}});
  // Pixel type 5 reads 16-bit little-endian words: bytes 0x34 0x12 give 0x1234.
  c.push_back({"luminance 2 x 1", Stream(2, 1, 5).sized(2, {0x34, 0x12, 0x78, 0x56}).end().bytes(),
               &pixel_format_l16, 2, 1, le16s({0x1234, 0x5678})});
  c.push_back({"no pixel chunk: zeros", Stream(2, 2, 1).end().bytes(), &pixel_format_index8, 2, 2, {0, 0, 0, 0}});
  // Each refused pixel type yields no image, yet the stream is still read through its end chunk,
  // since these cases expect the position at the stream's end.
  for (uint32_t type : {0u, 2u, 3u, 6u, 0xFFFFFFFFu}) {
    c.push_back({"refused pixel type",
                 Stream(2, 1, type).chunk(0, 64, filled(64, 1)).sized(2, {1, 2, 3, 4, 5, 6, 7, 8}).end().bytes(),
                 nullptr, 0, 0, {}});
  }
  c.push_back({"side above the limit", Stream(16385, 1, 1).sized(2, {1, 2, 3, 4}).end().bytes(), nullptr, 0, 0, {}});
  // 8193 × 8193 is 67,125,249 pixels; with one side at most 16384, this case checks a refusal
  // based on the product of the sides.
  c.push_back({"8193 x 8193 truecolour", Stream(8193, 8193, 4).sized(2, {1, 2, 3, 4}).end().bytes(), nullptr, 0, 0,
               {}});
  c.push_back({"zero width", Stream(0, 4, 1).sized(2, {1, 2}).end().bytes(), nullptr, 0, 0, {}});
  c.push_back({"zero height", Stream(4, 0, 4).sized(2, {}).end().bytes(), nullptr, 0, 0, {}});
  // One million four-byte pixels need 4,000,000 bytes and the file has under 100, so the image is
  // refused before any allocation.
  c.push_back({"more pixels than the file holds", Stream(1000, 1000, 4).sized(2, filled(50, 1)).end().bytes(),
               nullptr, 0, 0, {}});
  // Ends of the file.
  c.push_back({"chunk size past the end", Stream(1, 1, 1).chunk(7, 0xFFFFFFFF).raw(kSentinel).bytes(),
               &pixel_format_index8, 1, 1, {0}, true});
  // A stream that is refused still has its chunks skipped: the oversized chunk leaves the position
  // at the end of the file.
  c.push_back({"refused stream with a chunk past the end",
               Stream(1, 1, 2).chunk(2, 0xFFFFFFF0).raw(kSentinel).bytes(), nullptr, 0, 0, {}, true});
  c.push_back({"header of 20 bytes", Bytes(20, 0), nullptr, 0, 0, {}, true});
  // Drops the last byte of the pixel type, so only the pixel-type word is incomplete.
  Bytes header_31 = Stream(1, 1, 1).bytes();
  header_31.pop_back();
  c.push_back({"header of 31 bytes", header_31, nullptr, 0, 0, {}, true});
  c.push_back(cut_pixels_case());
  c.push_back({"no end chunk", Stream(1, 1, 1).sized(2, {9}).bytes(), &pixel_format_index8, 1, 1, {9}, true});
  // Palette 1 needs 1024 bytes and gets 100, but the pixels were read first, so the image is kept.
  c.push_back({"cut inside a palette", Stream(1, 1, 1).sized(2, {9}).chunk(1, 0, filled(100, 0)).bytes(),
               &pixel_format_index8, 1, 1, {9}, true});
  // Three of the eight bytes of a chunk header: the image is kept and the file is at its end.
  c.push_back({"cut inside a chunk header", Stream(1, 1, 1).sized(2, {9}).raw({3, 0, 0}).bytes(),
               &pixel_format_index8, 1, 1, {9}, true});
  return c;
}

TEST_F(EmbeddedImageTest, FixtureTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes file = c.stream;
    // kSentinel is appended only for streams that should stop on their own; the ends_file cases
    // must run to the end of the file.
    if (!c.ends_file) file.insert(file.end(), kSentinel.begin(), kSentinel.end());
    ReadResult got = read_stream(file);
    // The expected position is the whole file for ends_file cases and the stream's length
    // otherwise, which is where kSentinel starts.
    EXPECT_EQ(got.position, static_cast<long>(c.ends_file ? file.size() : c.stream.size()));
    EXPECT_EQ(got.at_eof, c.ends_file);
    if (!c.format) {
      EXPECT_EQ(got.image, nullptr);
      continue;
    }
    ASSERT_NE(got.image, nullptr);
    EXPECT_EQ(got.image->format(), c.format);
    EXPECT_EQ(got.image->width(), c.width);
    EXPECT_EQ(got.image->height(), c.height);
    EXPECT_EQ(pixels_of(*got.image), c.pixels);
  }
}

TEST_F(EmbeddedImageTest, StreamsNotReadWholeAreLogged) {
  // Pixel type 6 is refused with a message that names the type.
  read_stream(Stream(2, 1, 6).sized(2, {1, 2}).end().bytes());
  EXPECT_NE(log.str().find("Embedded image: pixel type 6 is not supported"), std::string::npos) << log.str();
  log.str("");
  read_stream(cut_pixels_case().stream);
  EXPECT_NE(log.str().find("after 7 of 16 rows"), std::string::npos) << log.str();
  log.str("");
  // A stream read in full, pixels and end chunk included, must log nothing.
  read_stream(Stream(1, 1, 1).sized(2, {1}).end().bytes());
  EXPECT_EQ(log.str(), "");
}

TEST_F(EmbeddedImageTest, HeaderReader) {
  Bytes bytes = Stream(7, 9, 4).bytes();
  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  EmbeddedImageHeader header;
  EXPECT_TRUE(read_embedded_image_header(file, &header));
  EXPECT_EQ(header.width, 7u);
  EXPECT_EQ(header.height, 9u);
  EXPECT_EQ(header.pixel_type, 4u);
  EXPECT_EQ(header.format, &pixel_format_argb8);
  // 20 unread bytes plus three words: the header reader leaves the file at byte 32, the first
  // chunk.
  EXPECT_EQ(std::ftell(file), 32);
  std::fclose(file);

  bytes = Stream(7, 9, 6).bytes();
  file = fmemopen(bytes.data(), bytes.size(), "rb");
  // Type 6 fails the header read, and the format field is reset to null rather than left from the
  // earlier call.
  EXPECT_FALSE(read_embedded_image_header(file, &header));
  EXPECT_EQ(header.format, nullptr);
  std::fclose(file);
}

TEST_F(EmbeddedImageTest, TextureRecordReadsTheBaseRecordFirst) {
  reset_registry_with_stand_ins();
  INode* node = g_class_registry.create_by_key(stand_in::kLeaf);
  ASSERT_NE(node, nullptr);
  node->AddRef();

  // The base record comes before the stream: a little-endian word, then the node's name ending in
  // a zero byte.
  Bytes record = {0x44, 0x33, 0x22, 0x11, 'w', 'a', 'l', 'l', 0};
  const Bytes stream = Stream(1, 1, 1).sized(2, {6}).end().bytes();
  record.insert(record.end(), stream.begin(), stream.end());
  record.insert(record.end(), kSentinel.begin(), kSentinel.end());
  FILE* file = fmemopen(record.data(), record.size(), "rb");
  std::unique_ptr<ImageBuffer> image = read_texture_record(node, file);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(*image), Bytes{6});
  EXPECT_STREQ(node->get_name(), "wall");
  // The reader stops at the stream's end chunk, just before kSentinel.
  EXPECT_EQ(std::ftell(file), static_cast<long>(record.size() - kSentinel.size()));
  std::fclose(file);

  // Cut inside the name: no name, no stream, the file at its end.
  Bytes cut = {0x44, 0x33, 0x22, 0x11, 'r', 'o'};
  node->set_name("");
  file = fmemopen(cut.data(), cut.size(), "rb");
  EXPECT_EQ(read_texture_record(node, file), nullptr);
  EXPECT_TRUE(std::feof(file));
  // The partial name "ro" is not given to the node when the file ends before its zero byte.
  EXPECT_STRNE(node->get_name(), "ro");
  std::fclose(file);

  node->Release();
  clear_registry();
}

// Both palettes, the pixels, an unknown chunk and the end chunk, cut after
// every length: the image is null or holds the pixels the prefix has and
// zeros after them, and the position never passes the prefix.
TEST_F(EmbeddedImageTest, EveryTruncatedPrefix) {
  const Bytes stream_pixels = counting(4 * 3 * 4, 10);
  // Layout: header 32, palette 0 at 32–103, palette 1 at 104–1135, type 9 at 1136–1148, pixel
  // chunk header at 1149–1156, 48 pixel bytes from 1157, end chunk 1205–1212; 1213 bytes in all.
  const Bytes full = Stream(4, 3, 4)
                         .chunk(0, 64, filled(64, 1))
                         .chunk(1, 1024, filled(1024, 2))
                         .chunk(9, 5, filled(5, 3))
                         .sized(2, stream_pixels)
                         .end()
                         .bytes();
  // 1213 − 8 − 48 = 1157, the offset of the first pixel byte.
  const size_t pixel_offset = full.size() - 8 - stream_pixels.size();
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    ReadResult got = read_stream(Bytes(full.begin(), full.begin() + n));
    EXPECT_EQ(got.position, static_cast<long>(n));
    // Only the full stream stops on its end chunk without reaching the end of the file.
    EXPECT_EQ(got.at_eof, n < full.size());
    // Refused when the prefix cannot hold the pixels after the header.
    bool expect_image = n >= 32 + stream_pixels.size();
    ASSERT_EQ(got.image != nullptr, expect_image);
    if (!got.image) continue;
    // Only whole pixels count: with n = 1167, ten bytes are present, giving two pixels, and the
    // half of a third stays zero.
    size_t whole = n > pixel_offset ? std::min<size_t>((n - pixel_offset) / 4, 12) : 0;
    Bytes expected(48, 0);
    for (size_t p = 0; p < whole; ++p) {
      expected[4 * p] = stream_pixels[4 * p + 2];
      expected[4 * p + 1] = stream_pixels[4 * p + 1];
      expected[4 * p + 2] = stream_pixels[4 * p];
      expected[4 * p + 3] = 255;
    }
    ASSERT_EQ(pixels_of(*got.image), expected);
  }
}

// ---------------------------------------------------------------------------
// Texture records in ".3d" files
// ---------------------------------------------------------------------------

constexpr uint32_t kTexture = 990060;

// Reads its body as the texture classes do.
class StandInTexture : public TestSource {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kTexture);
    return id;
  }
  const char* get_class_name() override { return "CStandInTexture"; }
  // A null result, for a refused or truncated stream, leaves the image empty; a non-null one is
  // moved in.
  void read_binary(FILE* file) override {
    if (auto read = read_texture_record(this, file)) image = std::move(*read);
  }
  ImageBuffer image;
};

class SceneFile {
 public:
  SceneFile() {
    // The file signature "MRDL" followed by a little-endian word 2, ahead of the records.
    m_bytes = {'M', 'R', 'D', 'L', 2, 0, 0, 0};
  }
  // A record header and the base record.
  SceneFile& record(uint32_t code, uint32_t children, uint32_t uid, const char* name = "") {
    // Record header: class code, a zero word, child count and uid; then the base record that
    // read_texture_record expects, a word and a name with a zero byte.
    put32(m_bytes, code);
    put32(m_bytes, 0);
    put32(m_bytes, children);
    put32(m_bytes, uid);
    put32(m_bytes, 0x11223344);
    for (const char* p = name; *p; ++p) m_bytes.push_back(static_cast<uint8_t>(*p));
    m_bytes.push_back(0);
    return *this;
  }
  SceneFile& texture(uint32_t uid, const Bytes& stream) {
    record(kTexture, 0, uid, "tex");
    m_bytes.insert(m_bytes.end(), stream.begin(), stream.end());
    return *this;
  }
  SceneFile& end() {
    // The word written after the last record; link entries follow it.
    put32(m_bytes, 0xD00FDAAB);
    return *this;
  }
  // Output 0 of `from` to input `input` of `to`.
  SceneFile& link(uint32_t from, uint32_t to, uint32_t input) {
    for (uint32_t v : {from, 1u, 1u, to, input}) put32(m_bytes, v);
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

class TextureRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({kTexture, "CStandInTexture", "texture", &create_node_of<StandInTexture>, 40});
    set_log_stream(&log);
  }
  void TearDown() override {
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }
  // Each call drops the previous document and clears the log, so one test can read several files
  // in turn.
  void read(const Bytes& bytes) {
    drop();
    log.str("");
    FILE* file = std::tmpfile();
    // An empty input writes nothing, and the document reads from an empty file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
  }
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }
  // Null when the uid is absent or the node is not a StandInTexture.
  StandInTexture* texture(uint32_t uid) { return dynamic_cast<StandInTexture*>(document->find_node_by_uid(uid)); }
  TestLeaf* leaf(uint32_t uid) { return dynamic_cast<TestLeaf*>(document->find_node_by_uid(uid)); }
  bool has_view() { return document->find_node_by_uid(default_view::kViewUid) != nullptr; }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

TEST_F(TextureRecordTest, RecordsAfterTheStreamAreRead) {
  struct Row {
    const char* name;
    Bytes stream;
    const CPixelFormat* format;  // null: no image
    Bytes pixels;
  };
  const Row rows[] = {
      {"accepted", Stream(2, 1, 4).sized(2, {10, 20, 30, 40, 50, 60, 70, 80}).end().bytes(), &pixel_format_argb8,
       {30, 20, 10, 255, 70, 60, 50, 255}},
      {"refused pixel type", Stream(2, 1, 2).chunk(1, 4, filled(1024, 5)).sized(2, filled(4, 1)).end().bytes(),
       nullptr, {}},
      {"luminance", Stream(1, 2, 5).sized(2, {1, 2, 3, 4}).end().bytes(), &pixel_format_l16, le16s({0x0201, 0x0403})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A leaf record and a link follow the texture, so each row checks that the reader lands
    // exactly at the stream's end, including when the stream is refused.
    read(SceneFile().texture(1, row.stream).record(stand_in::kLeaf, 0, 2, "after").end().link(1, 2, 1).bytes());
    StandInTexture* tex = texture(1);
    ASSERT_NE(tex, nullptr);
    EXPECT_STREQ(tex->get_name(), "tex");
    TestLeaf* after = leaf(2);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->get_name(), "after");
    EXPECT_EQ(after->links[1].source, tex) << log.str();
    EXPECT_TRUE(has_view());
    if (!row.format) {
      EXPECT_TRUE(tex->image.empty());
      continue;
    }
    EXPECT_EQ(tex->image.format(), row.format);
    EXPECT_EQ(pixels_of(tex->image), row.pixels);
  }
}

// The group declares two children, texture 2 and leaf 3; leaf 4 comes after them at the group's
// own level; texture 2 feeds input 0 of leaf 3.
Bytes group_file() {
  return SceneFile()
      .record(stand_in::kGroup, 2, 1)
      .texture(2, Stream(1, 1, 1).chunk(0, 0, filled(64, 0)).sized(2, {77}).end().bytes())
      .record(stand_in::kLeaf, 0, 3)
      .record(stand_in::kLeaf, 0, 4)
      .end()
      .link(2, 3, 0)
      .bytes();
}

TEST_F(TextureRecordTest, TextureAsAGroupChild) {
  read(group_file());
  auto* group = dynamic_cast<TestGroup*>(document->find_node_by_uid(1));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->get_child_count(), 2u);
  StandInTexture* tex = texture(2);
  ASSERT_EQ(group->get_child(0), tex);
  EXPECT_EQ(group->get_child(1), leaf(3));
  ASSERT_NE(leaf(4), nullptr);
  // Leaf 4 shares the group's parent, so the child count of 2 ended the group after leaf 3.
  EXPECT_EQ(leaf(4)->get_parent(), group->get_parent());  // the sibling is in the scene
  EXPECT_EQ(pixels_of(tex->image), Bytes{77});
  EXPECT_EQ(leaf(3)->links[0].source, tex);
}

TEST_F(TextureRecordTest, ChunkPastTheEndEndsTheRead) {
  // The texture's stream claims almost 2 GB in a type 7 chunk, so leaf 3's record is never
  // reached, while leaf 1, which comes before it, is still built.
  read(SceneFile()
           .record(stand_in::kLeaf, 0, 1, "before")
           .texture(2, Stream(1, 1, 1).chunk(7, 0x7FFFFFF0).bytes())
           .record(stand_in::kLeaf, 0, 3)
           .end()
           .bytes());
  EXPECT_NE(leaf(1), nullptr);
  EXPECT_EQ(leaf(3), nullptr);
  EXPECT_NE(log.str().find("Binary scene: the file ends inside the body of node"), std::string::npos) << log.str();
}

TEST_F(TextureRecordTest, EveryTruncatedPrefixOfAFile) {
  const Bytes full = group_file();
  // Every shorter length is read, from the empty file up; the full file is covered by
  // TextureAsAGroupChild.
  for (size_t n = 0; n < full.size(); ++n) read(Bytes(full.begin(), full.begin() + n));
  SUCCEED();  // ASan and LeakSanitizer watch for faults
}

// ---------------------------------------------------------------------------
// Row writers
// ---------------------------------------------------------------------------

TEST(RowWriter, EightBitRowsThenOverflow) {
  // Three pixels per row and two rows: six stores fit.
  ImageBuffer image({3, 2}, &pixel_format_index8);
  ImageRowWriter writer = make_row_writer(image);
  // 0 for a store inside a row, 1 for the store that ends a row, -1 once both rows are full.
  const int expected[] = {0, 0, 1, 0, 0, 1, -1, -1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(put_pixel8(&writer, static_cast<uint8_t>(i + 1)), expected[i]) << i;
    // The overflow flag is set only by stores made after the image is full.
    EXPECT_EQ(writer.overflow, i >= 6 ? 1 : 0) << i;
  }
  EXPECT_EQ(pixels_of(image), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(RowWriter, ThirtyTwoBitRowsFollowThePitch) {
  uint32_t memory[3 * 2] = {};
  // A 12-byte stride over two four-byte pixels gives a pitch of 3 in 32-bit units, so the third
  // word of each row is never written.
  ImageBuffer view(reinterpret_cast<uint8_t*>(memory), 12, {2, 2}, &pixel_format_argb8);
  ImageRowWriter writer = make_row_writer(view);
  EXPECT_EQ(writer.pitch, 3u);
  for (uint32_t v : {11u, 12u, 21u, 22u}) put_pixel32(&writer, v);
  EXPECT_EQ(put_pixel32(&writer, 99), -1);
  const uint32_t expected[6] = {11, 12, 0, 21, 22, 0};
  EXPECT_EQ(std::memcmp(memory, expected, sizeof memory), 0);
}

// A writer with a zero side must refuse the first store and leave the memory untouched.
TEST(RowWriter, ZeroSidesStoreNothing) {
  uint8_t memory[4] = {};
  ImageRowWriter writer;
  writer.data = writer.row = memory;
  writer.width = 0;
  writer.height = 4;
  writer.pitch = 0;
  EXPECT_EQ(put_pixel8(&writer, 5), -1);
  EXPECT_EQ(writer.overflow, 1);
  writer = {};
  writer.data = writer.row = memory;
  writer.width = 4;
  writer.height = 0;
  EXPECT_EQ(put_pixel32(&writer, 5), -1);
  EXPECT_EQ(std::memcmp(memory, "\0\0\0\0", 4), 0);
}

}  // namespace
