// The gallery sample read from a loopback server and saved into a local
// folder: the saved copy names every picture by the server's URLs, so the
// real program shows the copy exactly as it shows the URL, asking the
// server for the same files and nothing it does not have.
//
//   server (examples/)          http://127.0.0.1:PORT/gallery.orx
//     gallery.orx                 list  src  gallery/list.xml
//     gallery/list.xml            hook  src  images/rings.png
//     gallery/*.png               list.xml: gallery/sunrise.png, ...
//     images/rings.png
//
// This test loads the URL and saves it as the program's File > Save does;
// the sanitizer build's program then runs offscreen on the URL and on the
// copy, each ending with a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/file_commands.h"
#include "app/gallery/texture_list.h"
#include "app/scene_loading.h"
#include "node/document/scene_document.h"
#include "support/app/end_to_end.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using app_harness::read_text;
using app_harness::Screenshot;
using app_harness::TempHome;
using halvren_test::ScriptedServer;

// Every file under examples/ by its URL path; anything else is 404.
ScriptedServer::Responder examples_server() {
  std::map<std::string, ScriptedServer::Reply> replies;
  const fs::path root = test_paths::source("examples");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      replies["/" + entry.path().lexically_relative(root).generic_string()] =
          halvren_test::http_ok(read_text(entry.path()));
  return halvren_test::replies_by_path(std::move(replies));
}

// Runs the program offscreen on the scene for a number of frames and
// writes its last frame to shot; true when it exited 0.
bool run_with_screenshot(const TempHome& root, const std::string& scene, const fs::path& shot) {
  return app_harness::run_program(root, scene,
                                  {.environment = {"HALVREN_EXIT_AFTER_FRAMES=90", "HALVREN_FRAME_STEP_MS=20",
                                                   "HALVREN_SCREENSHOT=" + shot.string()},
                                   .capture_stderr = false})
      .exited_with(0);
}

int largest_channel_difference(uint32_t a, uint32_t b) {
  int largest = 0;
  for (int shift = 0; shift < 24; shift += 8)
    largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return largest;
}

// The request paths recorded from the given index on.
std::vector<std::string> paths_since(const ScriptedServer& server, size_t first) {
  std::vector<std::string> paths;
  const std::vector<std::string> requests = server.requests();
  for (size_t i = first; i < requests.size(); ++i) paths.push_back(halvren_test::request_path(requests[i]));
  return paths;
}

TEST(ExamplesEndToEndByUrl, AGallerySavedLocallyShowsWhatTheUrlShowed) {
  clear_registry();
  ASSERT_TRUE(register_program_classes());
  ScriptedServer server(examples_server());
  const std::string site = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  TempHome root("url_gallery");
  const fs::path copy = root.root() / "copy" / "gallery.orx";
  fs::create_directories(copy.parent_path());

  // Loaded and saved as the program does; the list reads its gallery when
  // first drawn, so it is asked for its elements before the save.
  {
    CSceneDocument* document = load_scene_file((site + "gallery.orx").c_str());
    ASSERT_NE(document, nullptr);
    auto* list = dynamic_cast<CTextureList*>(document->find_node_by_uid(20));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_count(), 4u);
    std::string why;
    ASSERT_TRUE(save_scene_file(document, copy.c_str(), &why)) << why;
    document->Release();
  }
  const std::string saved = read_text(copy);
  EXPECT_NE(saved.find("src='" + site + "gallery/list.xml' base='" + site + "'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("src='" + site + "images/rings.png'"), std::string::npos) << saved;

  // The program on the URL, then on the copy.
  const size_t before_url = server.requests().size();
  ASSERT_TRUE(run_with_screenshot(root, site + "gallery.orx", root.root() / "url.png"));
  const size_t before_copy = server.requests().size();
  ASSERT_TRUE(run_with_screenshot(root, copy.string(), root.root() / "copy.png"));
  std::vector<std::string> from_url = paths_since(server, before_url);
  const std::vector<std::string> from_copy = paths_since(server, before_copy);
  from_url.resize(before_copy - before_url);

  // The same pictures fetched, each a file the server has (no "\", no
  // "/./"): the copy asks for all but the document itself.
  const std::set<std::string> pictures = {"/gallery/list.xml",   "/gallery/sunrise.png", "/gallery/tree.png",
                                          "/gallery/tiles.png",  "/gallery/waves.png",   "/images/rings.png"};
  std::set<std::string> url_set(from_url.begin(), from_url.end());
  const std::set<std::string> copy_set(from_copy.begin(), from_copy.end());
  EXPECT_EQ(url_set.erase("/gallery.orx"), 1u);
  EXPECT_EQ(url_set, pictures);
  EXPECT_EQ(copy_set, pictures);

  // Drawn alike below the tab row (whose title is the document's name).
  const Screenshot url_shot(root.root() / "url.png");
  const Screenshot copy_shot(root.root() / "copy.png");
  ASSERT_EQ(url_shot.width, 800);
  ASSERT_EQ(copy_shot.width, 800);
  ASSERT_EQ(copy_shot.height, url_shot.height);
  int differing = 0, worst = 0;
  for (int y = 60; y < url_shot.height; ++y)
    for (int x = 0; x < url_shot.width; ++x) {
      const int difference = largest_channel_difference(url_shot.at(x, y), copy_shot.at(x, y));
      worst = std::max(worst, difference);
      if (difference > 8) ++differing;
    }
  std::printf("url gallery: %d pixels differ by more than 8, at most by %d\n", differing, worst);
  EXPECT_EQ(differing, 0);
  // And they are the pictures: the lone hook's orange rings, not a blank.
  EXPECT_GT(static_cast<int>((copy_shot.at(134, 470) >> 16) & 0xFF), 0xA0);
  clear_registry();
}

}  // namespace
