// A quit while the drawing thread fetches from a server that never
// answers: the real program, offscreen, fetching a document by URL, a
// gallery list a picture wall draws (one, and eight of them) or the
// picture a texture-noise modifier needs at once, itself or by waiting for
// the loader thread that fetches it for a material. A signal 1 s after the
// server got the request ends the program within 3 s, where the fetch
// alone would hold it for its whole 30 s time-out, with the reason in its
// log and the scene file untouched.
//
// And a quit while a loader thread decodes a large picture of each format
// the loaders read: the exit does not wait for the decode, which goes on
// while the process ends, so it must touch nothing the exit has torn down.
// The program ends with status 0 and no sanitizer report.
#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app/end_to_end.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using app_harness::expect_clean_exit;
using app_harness::read_text;
using app_harness::TempHome;
using halvren_test::ScriptedServer;

// A scene whose view draws the given nodes in a scene of its own.
std::string scene_around(const std::string& outside, const std::string& inside) {
  return "<orx>\n" + outside +
         "  <CScene id='1' name='scene'>\n    <CCamera id='2' name='camera' position='p(0,0,10)' />\n" +
         inside +
         "  </CScene>\n  <C3DView id='100' name='view' bounds='rect(0,0,800,600)' "
         "scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)' />\n</orx>\n";
}

// Gallery lists from the server, each shown on a picture wall.
std::string lists_scene(const std::string& site, int count) {
  std::string lists, walls;
  for (int i = 0; i < count; ++i) {
    const std::string list_id = std::to_string(20 + i);
    lists += "  <CTextureList id='" + list_id + "' name='list " + list_id + "' src='" + site + "list" +
             list_id + ".xml' />\n";
    walls += "    <CPictureWall id='" + std::to_string(40 + i) + "' name='wall' list='get_node_from_uid(" +
             list_id + ")' image_scale='1' wall_rect='rect(-4,-3,4,3)' />\n";
  }
  return scene_around(lists, walls);
}

// A grid displaced by a picture from the server. Painted too, the picture
// is fetched by a loader thread, which the modifier then waits for.
std::string noise_scene(const std::string& site, bool painted) {
  const std::string material = painted ? " material='get_node_from_uid(22)'" : "";
  return scene_around("  <CTexture id='30' name='bumps' src='" + site +
                          "bumps.png' />\n"
                          "  <CSimpleLitMaterial id='22' name='painted' diffuse='argb(1,1,1,1)' "
                          "texture='get_node_from_uid(30)' />\n"
                          "  <CGridGenerator id='50' name='grid' x_segs='4' y_segs='4'" +
                          material +
                          " />\n"
                          "  <CSelectAll id='51' mesh='get_node_from_uid(50)' />\n"
                          "  <CTextureNoise id='52' name='noise' mesh='get_node_from_uid(51)' height='1' "
                          "texture='get_node_from_uid(30)' />\n",
                      // The painted grid draws first and starts the loader.
                      (painted ? "    <CRenderInstance id='11' name='flat grid' mesh='get_node_from_uid(50)' "
                                 "position='p(3,0,0)' />\n"
                               : std::string()) +
                          "    <CRenderInstance id='10' name='bumpy grid' mesh='get_node_from_uid(52)' />\n");
}

TEST(QuitWhileFetchingEndToEnd, ASignalEndsTheProgramWhateverTheDrawingThreadFetches) {
  enum class Kind { kDocument, kLists, kNoise, kPaintedNoise };
  const struct {
    const char* what;
    Kind kind;
    int lists;
    int signal;
    const char* path;  // the request the program is held in
    const char* step;  // where the program answers the quit
  } cases[] = {
      {"the document by URL", Kind::kDocument, 0, SIGTERM, "/scene.orx", "fetching"},
      {"a gallery list", Kind::kLists, 1, SIGTERM, "/list20.xml", "fetching"},
      {"eight gallery lists, a close request", Kind::kLists, 8, SIGINT, "/list20.xml", "fetching"},
      // The noise modifier's own load runs on a loader thread while the
      // drawing thread waits for it.
      {"a texture-noise picture", Kind::kNoise, 0, SIGTERM, "/bumps.png",
       "waiting for a picture to load"},
      {"a texture-noise picture a loader fetches", Kind::kPaintedNoise, 0, SIGTERM, "/bumps.png",
       "waiting for a picture to load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer silent({}, ScriptedServer::Ending::kStall);
    const std::string site = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    TempHome home("quit_fetch");
    const fs::path scene_file = home.root() / "scene.orx";
    std::string scene = site + "scene.orx";
    if (c.kind != Kind::kDocument) {
      const std::string text = c.kind == Kind::kLists ? lists_scene(site, c.lists)
                                                      : noise_scene(site, c.kind == Kind::kPaintedNoise);
      std::ofstream(scene_file, std::ios::binary) << text;
      scene = scene_file.string();
    }
    const std::string before = read_text(scene_file);

    // 1 s after the request came, the program is well inside the fetch.
    std::optional<std::chrono::steady_clock::time_point> asked;
    auto held = [&] {
      if (!asked && halvren_test::requests_for(silent, c.path) > 0) asked = std::chrono::steady_clock::now();
      return asked && std::chrono::steady_clock::now() - *asked >= std::chrono::seconds(1);
    };
    const app_harness::ProgramRun run = app_harness::run_program(
        home, scene,
        {.signal_when = held, .signal = c.signal, .time_limit = std::chrono::seconds(90)});
    ASSERT_TRUE(asked.has_value()) << "the server was never asked for " << c.path << "\n" << run.stderr_text;
    EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << "\n" << run.stderr_text;
    EXPECT_GE(run.ended_after_signal.count(), 0);
    EXPECT_LT(run.ended_after_signal, std::chrono::seconds(3));
    const std::string log = read_text(home.log());
    const std::string step =
        std::string(c.step) +
        (std::string(c.step) == "fetching" ? " " + site.substr(0, site.size() - 1) + c.path : "");
    EXPECT_NE(log.find("Quit requested while " + step + ":"), std::string::npos) << log;
    EXPECT_EQ(read_text(scene_file), before) << "a quit changes nothing";
    std::printf("%s: ended %lld ms after the signal\n", c.what,
                static_cast<long long>(run.ended_after_signal.count()));
    std::fflush(stdout);  // before the next run forks with it
  }
}


// ---------------------------------------------------------------------------
// Large pictures made at test time, each of one colour (or one pattern) so
// that its file stays small while its decode takes a second or more.

using Bytes = std::vector<uint8_t>;

void put_le(Bytes& b, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(value >> (8 * i)));
}

// Radiance HDR, every scanline in the adaptive run-length form.
Bytes hdr_picture(uint32_t side) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(side) + " +X " +
                           std::to_string(side) + "\n";
  Bytes line{2, 2, uint8_t(side >> 8), uint8_t(side)};
  for (const uint8_t value : {100, 150, 200, 128})
    for (uint32_t left = side; left > 0;) {
      const uint32_t run = std::min<uint32_t>(left, 127);
      line.push_back(uint8_t(128 + run));
      line.push_back(value);
      left -= run;
    }
  Bytes b(head.begin(), head.end());
  b.reserve(b.size() + line.size() * side);
  for (uint32_t y = 0; y < side; ++y) b.insert(b.end(), line.begin(), line.end());
  return b;
}

void append_png(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

Bytes png_picture(uint32_t side, int bit_depth, bool interlaced) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, side, side, bit_depth, PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  const Bytes row(size_t{side} * 3 * size_t(bit_depth / 8), 0x60);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Bits into a JPEG scan's entropy-coded bytes, a 0xFF followed by a 0.
struct ScanBits {
  Bytes& out;
  uint32_t byte = 0;
  int count = 0;
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte = (byte << 1) | ((bits >> i) & 1);
      if (++count < 8) continue;
      out.push_back(uint8_t(byte));
      if (byte == 0xFF) out.push_back(0);
      byte = 0;
      count = 0;
    }
  }
  void pad() {  // with ones, to the byte
    while (count != 0) put(1, 1);
  }
};

void put_segment(Bytes& b, uint8_t marker, const Bytes& body) {
  b.insert(b.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
  b.insert(b.end(), body.begin(), body.end());
}

// A progressive JPEG of one grey, written by hand: its DC scan, then each
// AC coefficient in four scans of successive approximation (its two high
// bits, then one bit at a time), 253 scans, each a few runs of empty bands
// over every block. The file is some 160 KB; the decoder keeps every
// coefficient until the last scan (128 MiB) and walks them all in each
// scan, which takes seconds in any build: its work is memory traffic, in
// the system's own library, which no build of the program makes faster.
// (A picture made by the library's encoder is decoded in a fraction of a
// second by an optimised build, before the signal comes.)
Bytes progressive_jpeg_picture(uint32_t width, uint32_t height) {
  constexpr int kLevels = 4;
  Bytes b{0xFF, 0xD8};
  Bytes quantisation{0x00};
  quantisation.resize(65, 1);
  put_segment(b, 0xDB, quantisation);
  put_segment(b, 0xC2,
              {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0});
  // DC: the one difference, 0, coded "0". AC: the end-of-band runs of 2^r
  // blocks and more (r from 0 to 14), each coded as r in 4 bits.
  Bytes dc_table{0x00, 1};
  dc_table.resize(17, 0);
  dc_table.push_back(0);
  put_segment(b, 0xC4, dc_table);
  Bytes ac_table{0x10, 0, 0, 0, 15};
  ac_table.resize(17, 0);
  for (uint8_t r = 0; r < 15; ++r) ac_table.push_back(uint8_t(r << 4));
  put_segment(b, 0xC4, ac_table);
  const uint64_t blocks = uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  auto scan = [&](int first, int last, int high, int low) {
    put_segment(b, 0xDA, {1, 1, 0x00, uint8_t(first), uint8_t(last), uint8_t((high << 4) | low)});
  };
  scan(0, 0, 0, 0);
  ScanBits dc{b};
  for (uint64_t i = 0; i < blocks; ++i) dc.put(0, 1);
  dc.pad();
  for (int k = 1; k <= 63; ++k) {
    for (int low = kLevels - 1; low >= 0; --low) {
      scan(k, k, low == kLevels - 1 ? 0 : low + 1, low);
      ScanBits ac{b};
      for (uint64_t left = blocks; left > 0;) {
        const uint32_t run = uint32_t(std::min<uint64_t>(left, 32767));
        int r = 0;
        while ((2u << r) <= run) ++r;
        ac.put(uint32_t(r), 4);
        ac.put(run - (1u << r), r);
        left -= run;
      }
      ac.pad();
    }
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// One bit a pixel over a two-entry palette: the whole-image decoder makes
// four bytes of each.
Bytes bmp_picture(uint32_t width, uint32_t height) {
  const uint32_t row = (width + 31) / 32 * 4;
  Bytes b{'B', 'M'};
  put_le(b, 62 + row * height, 4);
  put_le(b, 0, 4);
  put_le(b, 62, 4);
  for (const uint32_t field : {40u, width, height}) put_le(b, field, 4);
  put_le(b, 1, 2);  // planes
  put_le(b, 1, 2);  // bits a pixel
  for (const uint32_t field : {0u, row * height, 2835u, 2835u, 2u, 0u}) put_le(b, field, 4);
  put_le(b, 0x00204080, 4);
  put_le(b, 0x00C08040, 4);
  b.resize(b.size() + size_t{row} * height, 0x55);
  return b;
}

// Run-length TGA, 24-bit, in runs of 128 pixels.
Bytes tga_picture(uint32_t side) {
  Bytes b{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le(b, side, 2);
  put_le(b, side, 2);
  b.push_back(24);
  b.push_back(0x20);  // top-down
  const uint64_t pixels = uint64_t{side} * side;
  for (uint64_t done = 0; done < pixels; done += 128) b.insert(b.end(), {0xFF, 40, 80, 120});
  return b;
}

// DXT1, one level.
Bytes dds_picture(uint32_t side) {
  Bytes b{'D', 'D', 'S', ' '};
  for (const uint32_t field : {124u, 0x81007u, side, side, side * side / 2, 0u, 0u}) put_le(b, field, 4);
  for (int i = 0; i < 11; ++i) put_le(b, 0, 4);
  put_le(b, 32, 4);
  put_le(b, 4, 4);  // a FourCC
  b.insert(b.end(), {'D', 'X', 'T', '1'});
  for (int i = 0; i < 5; ++i) put_le(b, 0, 4);
  for (const uint32_t field : {0x1000u, 0u, 0u, 0u, 0u}) put_le(b, field, 4);
  const size_t start = b.size();
  b.resize(start + size_t{side} * side / 2, 0);
  for (size_t i = start; i < b.size(); i += 8) b[i] = 0x1F, b[i + 1] = 0xF8;  // red blocks
  return b;
}

// A textured grid drawn in the view: its first frame starts the loader.
std::string picture_scene(const std::string& src) {
  return scene_around("  <CTexture id='30' name='picture' src='" + src +
                          "' />\n"
                          "  <CSimpleLitMaterial id='22' name='painted' diffuse='argb(1,1,1,1)' "
                          "texture='get_node_from_uid(30)' />\n"
                          "  <CGridGenerator id='50' name='grid' x_segs='4' y_segs='4' "
                          "material='get_node_from_uid(22)' />\n",
                      "    <CRenderInstance id='10' name='grid' mesh='get_node_from_uid(50)' />\n");
}

// A quit while a loader thread decodes: the program ends at once, leaving
// the decode to the process's end, and neither the decode nor the exit
// reads what the other has freed. The picture of each row takes a second
// or more to decode under the sanitizers (the JPEG in any build); the
// signal comes 200 ms after its fetch began, and the log confirms that the
// decode was still running when the program ended.
TEST(QuitWhileFetchingEndToEnd, AQuitDuringAPictureDecodeEndsCleanly) {
  const struct {
    const char* what;
    const char* file;
    Bytes (*make)();
    bool by_frames;  // ended by the frame hook rather than a signal
  } cases[] = {
      {"PNG, 8192 x 8192", "picture.png", [] { return png_picture(8192, 8, false); }, false},
      {"PNG, 16-bit and interlaced, 8192 x 8192", "picture.png", [] { return png_picture(8192, 16, true); },
       false},
      {"progressive JPEG of 253 scans, 8192 x 8192", "picture.jpg",
       [] { return progressive_jpeg_picture(8192, 8192); }, false},
      {"run-length HDR, 8192 x 8192", "picture.hdr", [] { return hdr_picture(8192); }, false},
      {"run-length HDR, 8192 x 8192, the frame hook", "picture.hdr", [] { return hdr_picture(8192); }, true},
      {"1-bit BMP, 8192 x 4096", "picture.bmp", [] { return bmp_picture(8192, 4096); }, false},
      {"run-length TGA, 8192 x 8192", "picture.tga", [] { return tga_picture(8192); }, false},
      {"DXT1 DDS, 4096 x 4096", "picture.dds", [] { return dds_picture(4096); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home("quit_decode");
    const fs::path scene_file = home.root() / "scene.orx";
    std::ofstream(scene_file, std::ios::binary) << picture_scene(c.file);
    {
      const Bytes picture = c.make();
      std::ofstream(home.root() / c.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    }
    const std::string fetching = "Attempting to connect to: " + (home.root() / c.file).string();
    std::optional<std::chrono::steady_clock::time_point> fetched;
    auto decoding = [&] {
      if (!fetched && read_text(home.log()).find(fetching) != std::string::npos)
        fetched = std::chrono::steady_clock::now();
      return fetched && std::chrono::steady_clock::now() - *fetched >= std::chrono::milliseconds(200);
    };
    app_harness::RunOptions options{.time_limit = std::chrono::seconds(60)};
    if (c.by_frames) {
      options.environment = {"HALVREN_EXIT_AFTER_FRAMES=2"};
    } else {
      options.signal_when = decoding;
      options.signal = SIGTERM;
    }
    const auto start = std::chrono::steady_clock::now();
    const app_harness::ProgramRun run = app_harness::run_program(home, scene_file.string(), options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    expect_clean_exit(run, c.what);
    // A hang guard: the exit is measured by hand, not here.
    if (!c.by_frames) EXPECT_LT(run.ended_after_signal, std::chrono::seconds(20));
    const std::string log = read_text(home.log());
    EXPECT_NE(log.find(fetching), std::string::npos) << log;
    // The signal came while the loader decoded: the teardown says it left
    // that load to the process's end, or, where the frame drawn meanwhile
    // had grown long (a busy machine), the drawing's checkpoint ended the
    // program at once, with no teardown to say it.
    const bool left_to_the_end =
        log.find("Texture loader: 1 load(s) still fetching or decoding end with the program") != std::string::npos;
    const bool ended_while_drawing = log.find("Quit requested while drawing:") != std::string::npos;
    EXPECT_TRUE(left_to_the_end || ended_while_drawing) << "the decode ended before the program did:\n" << log;
    std::printf("%s: ended %lld ms after the signal, %lld ms after the start\n", c.what,
                static_cast<long long>(run.ended_after_signal.count()), static_cast<long long>(took.count()));
    std::fflush(stdout);  // before the next run forks with it
  }
}

}  // namespace
