// A quit while the drawing thread fetches from a server that never
// answers: the real program, offscreen, fetching a document by URL, a
// gallery list a picture wall draws (one, and eight of them) or the
// picture a texture-noise modifier needs at once, itself or by waiting for
// the loader thread that fetches it for a material. A signal 1 s after the
// server got the request ends the program within 3 s, where the fetch
// alone would hold it for its whole 30 s time-out, with the reason in its
// log and the scene file untouched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/app/end_to_end.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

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
        {.signal_when = held, .signal_number = c.signal, .time_limit = std::chrono::seconds(90)});
    ASSERT_TRUE(asked.has_value()) << "the server was never asked for " << c.path << "\n" << run.stderr_text;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status << "\n"
                                                                       << run.stderr_text;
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

}  // namespace
