// CPalette on the recording device: the RIFF file writer and reader, the
// colour lookups, the binary record, the save hook and the device objects.
//
// Sections:
//   1. Fixture and helpers
//   2. RIFF palette files
//   3. Colours
//   4. Binary records
//   5. The save hook
//   6. Device objects
#include "render/textures/palette.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// 1. Fixture and helpers
// ---------------------------------------------------------------------------

// Entries {b, g, r, a} that differ in every byte.
Bytes entries_of(uint32_t count) {
  // Entry i is {i, 3i + 1, 7i + 2, 255 - i}, each cut to a byte; entry 3, for instance, is {3, 10,
  // 23, 252}.
  Bytes out;
  for (uint32_t i = 0; i < count; ++i)
    for (uint8_t byte : {uint8_t(i), uint8_t(i * 3 + 1), uint8_t(i * 7 + 2), uint8_t(255 - i)}) out.push_back(byte);
  return out;
}

// Little-endian: least significant byte first.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A RIFF palette file announcing `count` entries, holding `entries` (given
// as file bytes r, g, b, flags).
Bytes riff(uint16_t count, const Bytes& entries, const char* riff_tag = "RIFF", const char* pal_tag = "PAL ") {
  // The RIFF size is 16 + 4*count and the data size 4 + 4*count, both from count and not from
  // entries.size(), so a file can announce more entries than it holds. For count 2 the sizes are
  // 24 and 12, the header 24 bytes and the whole file 32.
  Bytes out(riff_tag, riff_tag + 4);
  for (uint8_t b : le32(16 + 4 * count)) out.push_back(b);
  out.insert(out.end(), pal_tag, pal_tag + 4);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  for (uint8_t b : le32(4 + 4 * count)) out.push_back(b);
  // Two fixed bytes, then the entry count as a 16-bit little-endian value.
  out.insert(out.end(), {0x00, 0x03, uint8_t(count), uint8_t(count >> 8)});
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// Each test gets a recording device set as the global device, a render context, a per-process
// temporary directory and the log sent into log_; TearDown removes the directory.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    directory_ = fs::temp_directory_path() / ("halvren_palette_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    set_log_stream(&log_);
  }
  void TearDown() override {
    set_log_stream(nullptr);
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    fs::remove_all(directory_);
  }
  std::string path(const std::string& name) const { return (directory_ / name).string(); }
  void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file; a missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  Bytes uploaded(IDirect3DTexture9* texture) {
    const std::vector<BYTE>* level = platform::d3d9_recording_log(device_)->texture_level(texture, 0);
    return level ? Bytes(level->begin(), level->end()) : Bytes();
  }
  Bytes entries(CPalette& palette) {
    // Copies entry_count times four bytes, or nothing when the palette has no entry storage.
    return palette.entries() ? Bytes(palette.entries(), palette.entries() + palette.entry_count() * 4) : Bytes();
  }
  // A palette of count entries holding entries_of(count).
  CPalette* filled(uint32_t count) {
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // null lock skips the copy and the expectation fails the test.
    auto* palette = new CPalette(context_.get(), count, &pixel_format_argb8);
    palette->AddRef();
    uint8_t* bits = palette->lock();
    EXPECT_NE(bits, nullptr);
    if (bits) std::memcpy(bits, entries_of(count).data(), count * 4);
    palette->unlock();
    return palette;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
  std::ostringstream log_;
};

// ---------------------------------------------------------------------------
// 2. RIFF palette files
// ---------------------------------------------------------------------------

TEST(RiffPalette, WriterIsByteExact) {
  // 256 entries give 24 header bytes plus 1024 = 1048; the RIFF size is 16 + 1024 = 1040 and the
  // data size 4 + 1024 = 1028.
  const Bytes file256 = encode_riff_palette(entries_of(256).data(), 256);
  ASSERT_EQ(file256.size(), 1048u);
  Bytes header256 = riff(256, {});
  EXPECT_EQ(Bytes(file256.begin(), file256.begin() + 24), header256);
  EXPECT_EQ(Bytes(file256.begin() + 4, file256.begin() + 8), le32(1040));
  EXPECT_EQ(Bytes(file256.begin() + 16, file256.begin() + 20), le32(1028));
  // Entry 0 {b 0, g 1, r 2, a 255} as red, green, blue, alpha.
  EXPECT_EQ(Bytes(file256.begin() + 24, file256.begin() + 28), (Bytes{2, 1, 0, 255}));

  // 16 entries give 24 + 64 = 88 bytes, with sizes 80 and 68.
  const Bytes file16 = encode_riff_palette(entries_of(16).data(), 16);
  ASSERT_EQ(file16.size(), 88u);
  EXPECT_EQ(Bytes(file16.begin() + 4, file16.begin() + 8), le32(80));
  EXPECT_EQ(Bytes(file16.begin() + 16, file16.begin() + 20), le32(68));
}

// Each case reads into 256 entries prefilled with 0xEE and a copied count set to 99. A count above
// the bytes copies only the whole entries present, a trailing partial entry is ignored, 300
// entries are cut to the capacity of 256, and a file under 24 bytes or with a wrong tag is
// refused.
TEST(RiffPalette, ReaderTable) {
  const Bytes rgba = {10, 20, 30, 40, 50, 60, 70, 80};
  const Bytes bgra = {30, 20, 10, 40, 70, 60, 50, 80};
  Bytes many;
  for (int i = 0; i < 300; ++i) many.insert(many.end(), {uint8_t(i), 0, 0, 1});
  struct Case {
    const char* name;
    Bytes file;
    bool accepted;
    uint32_t copied;
  };
  const Case cases[] = {
      {"valid", riff(2, rgba), true, 2},
      {"16 entries into 256", riff(16, entries_of(16)), true, 16},
      {"300 cut to 256", riff(300, many), true, 256},
      {"count above the bytes", riff(5, rgba), true, 2},
      {"a partial last entry", [&] { Bytes b = riff(3, rgba); b.push_back(1); return b; }(), true, 2},
      {"23 bytes", [] { Bytes b = riff(0, {}); b.pop_back(); return b; }(), false, 0},
      {"wrong RIFF", riff(2, rgba, "RIFX"), false, 0},
      {"wrong PAL ", riff(2, rgba, "RIFF", "PAL!"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes entries(256 * 4, 0xEE);
    uint32_t copied = 99;
    EXPECT_EQ(parse_riff_palette(c.file.data(), c.file.size(), entries.data(), 256, &copied), c.accepted);
    EXPECT_EQ(copied, c.copied);
    // Nothing past the copied entries may be written.
    for (size_t i = c.copied * 4; i < entries.size(); ++i) ASSERT_EQ(entries[i], 0xEE) << i;
  }
  Bytes entries(8);
  // File order r, g, b, flags becomes b, g, r, a: {10, 20, 30, 40} reads as {30, 20, 10, 40}; the
  // count pointer may be left out.
  ASSERT_TRUE(parse_riff_palette(riff(2, rgba).data(), 32, entries.data(), 2));
  EXPECT_EQ(entries, bgra);
  // The flags byte is the alpha: a foreign file with flags 0 loads clear.
  ASSERT_TRUE(parse_riff_palette(riff(1, {1, 2, 3, 0}).data(), 28, entries.data(), 2));
  EXPECT_EQ(entries[3], 0);
}

// A prefix is accepted from 24 bytes on and copies its whole entries: 31 bytes copy (31 - 24) / 4
// = 1 entry.
TEST(RiffPalette, EveryTruncatedPrefix) {
  const Bytes file = riff(16, entries_of(16));
  for (size_t size = 0; size < file.size(); ++size) {
    // An exact-size copy, so the sanitizer sees any read past it.
    std::unique_ptr<uint8_t[]> data(new uint8_t[size + 1]);
    std::memcpy(data.get(), file.data(), size);
    Bytes entries(16 * 4, 0);
    uint32_t copied = 0;
    // Short prefixes must be refused.
    EXPECT_EQ(parse_riff_palette(data.get(), size, entries.data(), 16, &copied), size >= 24);
    EXPECT_EQ(copied, size >= 24 ? (size - 24) / 4 : 0);
  }
}

// The src file is read at the first prepare; the device texture always holds 256 entries, 1024
// bytes, with the two loaded entries first in converted order.
TEST_F(PaletteTest, SrcFileLoadsAtTheFirstPreparationAndUploads) {
  write_file("p.pal", riff(2, {10, 20, 30, 40, 50, 60, 70, 80}));
  CPalette palette;
  palette.set_src(path("p.pal"));
  palette.prepare(context_.get());
  const Bytes expected = {30, 20, 10, 40, 70, 60, 50, 80};
  EXPECT_EQ(Bytes(palette.entries(), palette.entries() + 8), expected);
  ASSERT_NE(palette.device_texture(), nullptr);
  const Bytes upload = uploaded(palette.device_texture());
  ASSERT_EQ(upload.size(), 256u * 4);
  EXPECT_EQ(Bytes(upload.begin(), upload.begin() + 8), expected);

  // A file that is no palette leaves the entries as they were.
  write_file("bad.pal", Bytes(23, 'R'));
  // release drops the device objects, so the next prepare reads the new src; the 23-byte file is
  // refused, the old entries stay and the log says why.
  palette.set_src(path("bad.pal"));
  palette.release();
  palette.prepare(context_.get());
  EXPECT_EQ(Bytes(palette.entries(), palette.entries() + 8), expected);
  EXPECT_NE(log_.str().find("is not a RIFF palette"), std::string::npos);
}

// A palette file that does not load leaves the colours as they were and
// says why on the "Errors" page, once however often it is loaded again:
// cut short, not a palette, empty, missing, of a scheme not fetched.
TEST_F(PaletteTest, APaletteThatDoesNotLoadSaysWhyOnce) {
  const Bytes file = riff(2, {10, 20, 30, 40, 50, 60, 70, 80});
  const std::string body(file.begin(), file.end());
  // Every request is answered with a Content-Length of the full 32 bytes but only the first 20
  // bytes of body, so the fetch ends short.
  halvren_test::ScriptedServer server([&](const std::string&) {
    return halvren_test::ScriptedServer::Reply{
        {{"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 20)}}};
  });
  const std::string cut = "http://127.0.0.1:" + std::to_string(server.port()) + "/cut.pal";
  write_file("bad.pal", Bytes(23, 'R'));
  write_file("empty.pal", {});
  const struct {
    std::string src;
    std::string what;
  } cases[] = {
      {cut, "could not be fetched: HTTP body ended after 20 of the 32 bytes its Content-Length announced"},
      {path("bad.pal"), "is not a RIFF palette"},
      {path("empty.pal"), "is empty"},
      {path("missing.pal"), "could not be fetched: File not found (No such file or directory)"},
      {"ftp://127.0.0.1/a.pal", "could not be fetched: URL not fetched: only http:// URLs are fetched"},
  };
  // Earlier notices are drained so the first case sees only its own.
  take_notices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    // filled(4) gives known colours to check they survive the failed load.
    CPalette* palette = filled(4);
    const Bytes before = entries(*palette);
    palette->set_src(c.src);
    // The first load gives one notice naming the palette, its UID #0 and its src; the second load
    // of the same src gives none.
    for (int load = 0; load < 2; ++load) {
      // A release (a device reset) loads "src" again at the next preparation.
      palette->release();
      palette->prepare(context_.get());
      EXPECT_EQ(entries(*palette), before);
      const std::vector<std::string> notices = take_notices();
      if (load == 0)
        EXPECT_EQ(notices, std::vector<std::string>{"Palette: CPalette #0 (" + c.src + ") " + c.what +
                                                    "; its colours stay as they were."});
      else
        EXPECT_TRUE(notices.empty());
    }
    palette->Release();
  }
}

// ---------------------------------------------------------------------------
// 3. Colours
// ---------------------------------------------------------------------------

TEST_F(PaletteTest, ColourLookupsNeverLeaveTheEntries) {
  // The 256 entries let every in-range position select a real entry.
  CPalette* palette = filled(256);
  const Bytes all = entries_of(256);
  auto entry = [&](uint32_t i) { return Bytes(all.begin() + i * 4, all.begin() + i * 4 + 4); };
  auto grey = [](uint8_t i) { return Bytes{i, i, i, 255}; };
  struct Case {
    float position;
    Bytes expected;
  };
  // A position is cut to an index: 3.7 and 0.5 read entries 3 and 0. Below zero or NaN gives grey
  // 0, and 256 or above gives grey 255, so no lookup reads outside the entries.
  const Case cases[] = {
      {3.7f, entry(3)},
      {0.5f, entry(0)},
      {-0.5f, grey(0)},
      {std::numeric_limits<float>::quiet_NaN(), grey(0)},
      {1e30f, grey(255)},
      {256.0f, grey(255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Bytes out(4, 0xEE);
    palette->colour_at(out.data(), c.position);
    EXPECT_EQ(out, c.expected);
  }
  Bytes out(4);
  // 255 is the last entry; 300 lies past the 256 entries and yields grey 255.
  palette->colour_of_index(out.data(), 255);
  EXPECT_EQ(out, entry(255));
  palette->colour_of_index(out.data(), 300);
  EXPECT_EQ(out, grey(255));
  palette->Release();

  CPalette empty;  // never prepared: no entries
  // A palette without entries gives the index's grey: 7 becomes {7, 7, 7, 255}.
  empty.colour_of_index(out.data(), 7);
  EXPECT_EQ(out, grey(7));
}

// ---------------------------------------------------------------------------
// 4. Binary records
// ---------------------------------------------------------------------------

class PaletteDocumentTest : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    reset_registry_with_stand_ins();
    g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_palette, 4});
  }
  void TearDown() override {
    clear_registry();
    PaletteTest::TearDown();
  }
  CSceneDocument* read_binary(const Bytes& bytes) {
    // Empty input skips the write; the rewind lets the reader start at byte 0.
    FILE* file = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    auto* document = new CSceneDocument;
    document->AddRef();
    // The document is returned even when reading stops part way, so tests can see what was read
    // before the stop.
    document->read_binary(file);
    std::fclose(file);
    return document;
  }
  CPalette* palette_of(CSceneDocument* document, uint32_t uid) {
    return dynamic_cast<CPalette*>(document->find_node_by_uid(uid));
  }
  // A palette record (UID 5) announcing `count` entries and holding
  // `entries`, then a leaf record (UID 6), the end marker.
  Bytes document_bytes(uint32_t count, const Bytes& entries) {
    SceneBytes bytes;
    bytes.record(CPalette::kClassKey, 0, 5, "pal").u32(count).raw(entries);
    bytes.record(stand_in::kLeaf, 0, 6, "leaf").end();
    return bytes.bytes();
  }
};

// Every case leaves palette 5 with its name. Four entries are kept and uploaded; counts of 0 and
// 20,000 leave no entries, yet the record is still passed over so the leaf is read; 70,000 and a
// count beyond the file's bytes lose the leaf and log that the file ends.
TEST_F(PaletteDocumentTest, RecordsTable) {
  struct Case {
    const char* name;
    uint32_t count;
    Bytes entries;
    bool has_entries;
    bool leaf_read;
  };
  const Case cases[] = {
      {"4 entries", 4, entries_of(4), true, true},
      {"count 0", 0, {}, false, true},
      {"20,000: the layer refuses the surface", 20000, Bytes(80000, 7), false, true},
      {"70,000", 70000, Bytes(280000, 7), false, false},
      {"count beyond the file", 100, entries_of(4), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    CSceneDocument* document = read_binary(document_bytes(c.count, c.entries));
    CPalette* palette = palette_of(document, 5);
    ASSERT_NE(palette, nullptr);
    EXPECT_STREQ(palette->get_name(), "pal");
    EXPECT_EQ(document->find_node_by_uid(6) != nullptr, c.leaf_read) << log_.str();
    if (!c.leaf_read) {
      EXPECT_NE(log_.str().find("Binary scene: the file ends"), std::string::npos) << log_.str();
    }
    if (c.has_entries) {
      EXPECT_EQ(entries(*palette), c.entries);
      // The device texture here holds exactly the four recorded entries, 16 bytes.
      EXPECT_EQ(uploaded(palette->device_texture()), c.entries);
    } else {
      EXPECT_EQ(palette->entries(), nullptr);
      Bytes out(4);
      // With no entries a lookup still answers with grey: index 2 gives {2, 2, 2, 255}.
      palette->colour_of_index(out.data(), 2);
      EXPECT_EQ(out, (Bytes{2, 2, 2, 255}));
    }
    document->Release();
  }
}

// Each prefix of a whole record is read; whatever palette a cut leaves must still answer a colour
// lookup and release cleanly.
TEST_F(PaletteDocumentTest, EveryTruncatedPrefixOfARecord) {
  const Bytes whole = document_bytes(4, entries_of(4));
  for (size_t size = 0; size < whole.size(); ++size) {
    CSceneDocument* document = read_binary(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
    if (CPalette* palette = palette_of(document, 5)) {
      Bytes out(4);
      palette->colour_of_index(out.data(), 3);
    }
    document->Release();
  }
}

// ---------------------------------------------------------------------------
// 5. The save hook
// ---------------------------------------------------------------------------

TEST_F(PaletteTest, SaveHookWritesBesideTheDocumentOnly) {
  struct Case {
    const char* src;
    const char* written;  // file name in the directory; "src" becomes it
  };
  // A src is kept only when it is a bare file name; empty, a path with folders, parent steps, an
  // absolute path, a URL, a trailing separator or ".." all become palette_<uid>.pal, here
  // palette_12.pal.
  const Case cases[] = {
      {"", "palette_12.pal"},
      {"x.pal", "x.pal"},
      {"sub\\x.pal", "palette_12.pal"},
      {"..\\..\\x.pal", "palette_12.pal"},
      {"/elsewhere/x.pal", "palette_12.pal"},
      {"http://host/p/x.pal", "palette_12.pal"},
      {"dir\\", "palette_12.pal"},
      {"..", "palette_12.pal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    const fs::path dir = directory_ / "save";
    // A fresh folder for each case, so the file count below belongs to that case alone.
    fs::remove_all(dir);
    fs::create_directories(dir);
    CPalette* palette = filled(16);
    palette->set_uid(12);
    palette->set_src(c.src);
    // The 16-entry file written is byte for byte what encode_riff_palette makes.
    palette->on_save(dir.c_str());
    EXPECT_EQ(palette->src(), c.written);
    EXPECT_EQ(read_file(dir / c.written), encode_riff_palette(entries_of(16).data(), 16));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    palette->Release();
  }
  // No case wrote x.pal into the fixture directory, one level above the save folder.
  EXPECT_FALSE(fs::exists(directory_ / "x.pal"));
}

TEST_F(PaletteTest, SaveHookWithoutEntriesOrDirectoryWritesNothing) {
  const fs::path dir = directory_ / "none";
  fs::create_directories(dir);
  // An unprepared palette has no entries, so on_save writes nothing and src stays empty.
  CPalette unprepared;
  unprepared.set_uid(12);
  unprepared.on_save(dir.c_str());
  EXPECT_EQ(unprepared.src(), "");
  CPalette* palette = filled(4);
  palette->set_src("keep.pal");
  // A null or empty folder writes nothing and keeps src.
  palette->on_save(nullptr);
  palette->on_save("");
  EXPECT_EQ(palette->src(), "keep.pal");
  EXPECT_TRUE(fs::is_empty(dir));
  // A directory that cannot be written to: a log line naming the file.
  palette->on_save(path("no/such/dir").c_str());
  EXPECT_NE(log_.str().find("could not write"), std::string::npos);
  EXPECT_NE(log_.str().find("keep.pal"), std::string::npos);
  EXPECT_EQ(palette->src(), "keep.pal");
  palette->Release();
}

TEST_F(PaletteDocumentTest, BinaryPaletteSavedAsXmlReloadsItsColours) {
  // A binary record leaves src empty; writing XML with no folder keeps it empty, while writing
  // with a folder makes palette_5.pal, 1048 bytes for 256 entries, and points src at it.
  CSceneDocument* document = read_binary(document_bytes(256, entries_of(256)));
  ASSERT_NE(palette_of(document, 5), nullptr);
  std::ostringstream plain;
  write_xml_document(document, plain);  // no directory: nothing written
  EXPECT_EQ(palette_of(document, 5)->src(), "");

  const fs::path saved = directory_ / "saved";
  fs::create_directories(saved);
  std::ostringstream out;
  write_xml_document(document, out, saved.c_str());
  document->Release();
  EXPECT_EQ(fs::file_size(saved / "palette_5.pal"), 1048u);
  EXPECT_NE(out.str().find("src='palette_5.pal'"), std::string::npos) << out.str();

  const std::string text = out.str();
  // The document path names a file in the saved folder, where the relative src was written.
  CSceneDocument* reloaded = load_xml_scene_from_text(text.data(), text.size(), (saved / "scene.orx").c_str());
  ASSERT_NE(reloaded, nullptr) << log_.str();
  CPalette* palette = palette_of(reloaded, 5);
  ASSERT_NE(palette, nullptr);
  // Entries load at prepare, so the check follows it.
  palette->prepare(context_.get());
  EXPECT_EQ(entries(*palette), entries_of(256));
  reloaded->Release();
}

// Two documents whose palettes have one UID and other colours, saved into
// one folder: the second never rewrites the first's palette file, both
// reopen with their own colours, and saving the first again into the same
// place makes no new file.
TEST_F(PaletteDocumentTest, DocumentsSavedIntoOneFolderKeepEachOthersPalettes) {
  Bytes other_colours = entries_of(256);
  // XOR with 0x5A changes every byte, so the two palettes differ throughout.
  for (uint8_t& byte : other_colours) byte = static_cast<uint8_t>(byte ^ 0x5A);
  CSceneDocument* first = read_binary(document_bytes(256, entries_of(256)));
  CSceneDocument* second = read_binary(document_bytes(256, other_colours));
  const fs::path folder = directory_ / "folder";
  fs::create_directories(folder);
  // Writes the XML with the folder as the save folder, stores the text under name and returns it.
  auto save = [&folder](CSceneDocument* document, const char* name) {
    std::ostringstream out;
    write_xml_document(document, out, folder.c_str());
    std::ofstream(folder / name) << out.str();
    return out.str();
  };
  auto listing = [&folder] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  // The first save takes palette_5.pal; the second, with the same UID but other colours, gets
  // palette_5_2.pal and leaves the first file unchanged.
  save(first, "a.orx");
  const Bytes first_file = read_file(folder / "palette_5.pal");
  EXPECT_EQ(first_file, encode_riff_palette(entries_of(256).data(), 256));
  const std::string second_text = save(second, "b.orx");
  EXPECT_EQ(read_file(folder / "palette_5.pal"), first_file) << "the second save rewrote the first's palette";
  EXPECT_EQ(read_file(folder / "palette_5_2.pal"), encode_riff_palette(other_colours.data(), 256));
  EXPECT_NE(second_text.find("src='palette_5_2.pal'"), std::string::npos) << second_text;

  const std::vector<std::string> before = listing();
  EXPECT_EQ(before, (std::vector<std::string>{"a.orx", "b.orx", "palette_5.pal", "palette_5_2.pal"}));
  // Saving the first document again reuses palette_5.pal: no new file, and its write time is
  // unchanged.
  const auto written_at = fs::last_write_time(folder / "palette_5.pal");
  save(first, "a.orx");
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(fs::last_write_time(folder / "palette_5.pal"), written_at);
  first->Release();
  second->Release();

  // Each document is reopened from disk and must prepare with its own colours.
  for (const auto& [name, colours] :
       {std::pair{"a.orx", entries_of(256)}, std::pair{"b.orx", other_colours}}) {
    SCOPED_TRACE(name);
    CSceneDocument* reopened = load_xml_scene((folder / name).c_str());
    ASSERT_NE(reopened, nullptr) << log_.str();
    CPalette* palette = palette_of(reopened, 5);
    ASSERT_NE(palette, nullptr);
    palette->prepare(context_.get());
    EXPECT_EQ(entries(*palette), colours);
    reopened->Release();
  }
}

// ---------------------------------------------------------------------------
// 6. Device objects
// ---------------------------------------------------------------------------

TEST_F(PaletteTest, ReleaseKeepsColoursAndRecreatesTheTexture) {
  // release drops the device texture but keeps the entries; prepare makes a new texture and
  // uploads the same 32 bytes.
  CPalette* palette = filled(8);
  IDirect3DTexture9* before = palette->device_texture();
  ASSERT_NE(before, nullptr);
  palette->release();
  EXPECT_EQ(palette->device_texture(), nullptr);
  EXPECT_EQ(entries(*palette), entries_of(8));
  palette->prepare(context_.get());
  ASSERT_NE(palette->device_texture(), nullptr);
  EXPECT_EQ(entries(*palette), entries_of(8));
  EXPECT_EQ(uploaded(palette->device_texture()), entries_of(8));
  palette->Release();
}

TEST_F(PaletteTest, LocksAndBind) {
  CPalette* palette = filled(8);
  // A lock is exclusive: while it is held, lock and lock_range both return null.
  uint8_t* whole = palette->lock();
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(palette->lock(), nullptr);  // already locked
  EXPECT_EQ(palette->lock_range(0, 1), nullptr);
  palette->unlock();
  // lock_range(2, 3) covers entries 2 to 4, 12 bytes; after unlock the upload shows them from byte
  // 8, entry 2's first byte.
  uint8_t* range = palette->lock_range(2, 3);
  ASSERT_NE(range, nullptr);
  std::memset(range, 0xAB, 12);
  palette->unlock();
  EXPECT_EQ(uploaded(palette->device_texture())[8], 0xAB);
  // Entries 6 to 8 run past the eight entries, and a range starting at 8 starts past the end.
  EXPECT_EQ(palette->lock_range(6, 3), nullptr);  // leaves the entries
  EXPECT_EQ(palette->lock_range(8, 1), nullptr);

  palette->bind(3, 0, context_.get());
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(3, &bound);
  EXPECT_EQ(bound, palette->device_texture());
  if (bound) bound->Release();
  palette->Release();

  CPalette no_device;  // default: 256 entries, nothing made until prepared
  EXPECT_EQ(no_device.lock(), nullptr);
  EXPECT_EQ(no_device.entry_count(), 256u);
  // The stage-0 preview samples s0 at t0 and writes the sample unchanged as the output colour.
  EXPECT_STREQ(no_device.preview_shader(0),
               "ps_2_0 \t\t\t   dcl_2d s0 \t\t\t   dcl t0.xy \t\t\t   texld r1, t0, s0 \t\t\t   mov oC0, r1");
}

}  // namespace
