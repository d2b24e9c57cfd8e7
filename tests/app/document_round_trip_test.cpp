// Every sample document and every GUI test document, as a user saves it:
// opened in the application, saved into a new directory, opened from
// there and saved again. The two saves are the same bytes, the reopened
// document has the nodes, UIDs and links of the first, and its page looks
// as the first one did.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_view.h"
#include "app/file_commands.h"
#include "app/scene_loading.h"
#include "gui/tab_box/tab_box.h"
#include "node/document/scene_document.h"
#include "node/node_iterator.h"
#include "node/ports.h"
#include "node/util/user_report.h"
#include "render/textures/texture_loader.h"
#include "support/app/app_teardown.h"
#include "support/gui/gui_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = test_paths::source_dir();

// The documents of the table: whatever examples/ holds, and the GUI
// documents of the fuzz corpus (views, widgets, tables, glyphs).
std::vector<std::string> documents() {
  std::vector<std::string> names;
  for (const char* folder : {"examples", "fuzz/corpus/gui_document"})
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource / folder))
      if (entry.path().extension() == ".orx") names.push_back((fs::path(folder) / entry.path().filename()).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One line per node, depth first: class, UID, name, and each input's link
// (source UID and output index) or "-".
std::vector<std::string> describe(INode* node) {
  std::vector<std::string> lines;
  INodeGroup* group = node_group_of(node);
  for (uint32_t i = 0; group && i < group->get_child_count(); ++i) {
    INode* child = group->get_child(i);
    std::string line = std::string(child->get_class_name()) + " #" + std::to_string(child->get_uid()) + " '" +
                       child->get_name() + "'";
    for (uint32_t input = 0; input < child->get_input_count(); ++input) {
      PortHandle port = input_port(child, input);
      PortHandle peer = port ? port_peer(port.get()) : nullptr;
      line += peer && peer->get_owner()
                  ? " " + std::to_string(peer->get_owner()->get_uid()) + "." + std::to_string(peer->get_index())
                  : " -";
    }
    lines.push_back(line);
    for (const std::string& below : describe(child)) lines.push_back("  " + below);
  }
  return lines;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool loaded() const { return !rgba.empty(); }
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The application on a real (offscreen) window with the committed home.
// One application shows every document (the physics library is opened once
// a process): each opened document becomes the current tab page.
class Application {
 public:
  Application() {
    m_app = new CAppView();
    m_created = m_app->create_window(800, 600, 2, {});
  }
  ~Application() {
    wait_until_no_texture_load_runs();
    app_harness::end_app(m_app);
  }
  // Opens the document as File > Open does; null when it did not load.
  CSceneDocument* open(const fs::path& path) {
    if (!m_created) return nullptr;
    CSceneDocument* document = load_scene_file(path.c_str());
    if (!document) return nullptr;
    m_app->attach_scene(document);
    return m_app->current_document();
  }

  // The window drawn until the images it asks for have loaded: a frame
  // after which no load ran and none was handed over showed them all (a
  // drawing may ask for more images, so at most seven frames). The
  // documents are not updated: a physics world would not step the same way
  // twice in one process (its solver draws from one shared generator), and
  // the saved state is the state the document opened in. The pixels are
  // read as a screenshot reads them, without the PNG file (encoding and
  // decoding it was a third of this test's time).
  Picture picture() {
    bool settled = false;
    for (int pass = 0; pass < 7 && !settled; ++pass) {
      m_app->invalidate_and_present();
      wait_until_no_texture_load_runs();
      settled = deliver_texture_loads() == 0 && pass > 0;
    }
    CAppView::ScreenPixels screen = m_app->read_screen();
    Picture picture;
    picture.width = static_cast<int>(screen.width);
    picture.height = static_cast<int>(screen.height);
    picture.rgba = std::move(screen.rgba);
    return picture;
  }
  // The page of the tab box: the document's view (the tab row above it
  // names the document by its path, which differs).
  IntRect page() const { return m_app->tab_box() ? m_app->tab_box()->page_rect() : IntRect{0, 0, 0, 0}; }

 private:
  CAppView* m_app = nullptr;
  bool m_created = false;
};

// One document: opened, saved into root/first, reopened from there and
// saved into root/second (a sibling, so relative names read the same).
void round_trip(Application& application, const fs::path& original, const fs::path& root) {
  const fs::path name = original.filename();
  const fs::path first = root / "first" / name;
  const fs::path second = root / "second" / name;

  // Each document is saved once it has been shown (its view laid out in
  // the page, its images and galleries loaded), as a user saves it.
  CSceneDocument* document = application.open(original);
  ASSERT_NE(document, nullptr) << "not loaded";
  const Picture before = application.picture();
  const IntRect page = application.page();
  const std::vector<std::string> nodes = describe(document);
  std::string why;
  ASSERT_TRUE(save_scene_file(document, first.c_str(), &why)) << why;

  CSceneDocument* reopened = application.open(first);
  ASSERT_NE(reopened, nullptr) << read(first);
  const Picture after = application.picture();
  EXPECT_EQ(describe(reopened), nodes);
  ASSERT_TRUE(save_scene_file(reopened, second.c_str(), &why)) << why;
  EXPECT_EQ(read(second), read(first));

  // The page as it was: every pixel within a small tolerance, but for a
  // few (edges that a last-bit difference moves by one pixel).
  ASSERT_TRUE(before.loaded() && after.loaded());
  ASSERT_EQ(before.width, after.width);
  int differing = 0, total = 0;
  for (int y = std::max(page.top, 0); y < std::min(page.bottom, before.height); ++y) {
    for (int x = std::max(page.left, 0); x < std::min(page.right, before.width); ++x) {
      ++total;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(before.at(x, y)[c]) - int(after.at(x, y)[c])) > 8) {
          ++differing;
          break;
        }
      }
    }
  }
  EXPECT_LE(differing, total / 1000) << differing << " of " << total << " pixels differ";
}

// The table: every document of documents().
TEST(DocumentRoundTrip, EveryDocumentSavedElsewhereReopensAsItWas) {
  const fs::path root = fs::temp_directory_path() / ("halvren_round_trip_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "first");
  fs::create_directories(root / "second");
  const fs::path registry = root / "registry.ini";
  std::ofstream(registry) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=" << gui_harness::data_home()
                          << "\n";
  ::setenv("HALVREN_REGISTRY", registry.c_str(), 1);
  {
    Application application;
    const std::vector<std::string> names = documents();
    ASSERT_GT(names.size(), 8u);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      round_trip(application, kSource / name, root);
    }
  }
  ::unsetenv("HALVREN_REGISTRY");
  fs::remove_all(root);
}

// Binary documents, saved as XML (the only way to convert one): the
// reader's own scene, UID 0, gets a UID of its own, so the reopened
// document has every node and link, the default view's scene among them.
TEST(DocumentRoundTrip, BinaryDocumentsSavedAsXmlReopenWithEveryLink) {
  const fs::path root = fs::temp_directory_path() / ("halvren_binary_trip_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path registry = root / "registry.ini";
  std::ofstream(registry) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory="
                          << gui_harness::data_home() << "\n";
  ::setenv("HALVREN_REGISTRY", registry.c_str(), 1);
  {
    Application application;
    for (const char* name : {"default_widths.3d", "groups_and_particles.3d", "instances.3d",
                             "lights_camera_cursor.3d", "palette_indexed_gradient.3d", "texture_argb8.3d"}) {
      SCOPED_TRACE(name);
      take_notices();
      CSceneDocument* document = application.open(kSource / "fuzz/corpus/binary_scene" / name);
      ASSERT_NE(document, nullptr);
      // Nothing in these documents clashes: the light collection every
      // scene holds has a UID the program gives, not the document.
      for (const std::string& notice : take_notices())
        EXPECT_EQ(notice.find("two nodes have the UID"), std::string::npos) << notice;
      const fs::path saved = root / (fs::path(name).stem().string() + ".orx");
      std::string why;
      ASSERT_TRUE(save_scene_file(document, saved.c_str(), &why)) << why;
      EXPECT_EQ(read(saved).find("id='0'"), std::string::npos);
      CSceneDocument* reopened = application.open(saved);
      ASSERT_NE(reopened, nullptr) << read(saved);
      EXPECT_EQ(describe(reopened), describe(document)) << read(saved);
      PortHandle scene_input = input_port(reopened->get_view_node(), 0);
      PortHandle scene = scene_input ? port_peer(scene_input.get()) : nullptr;
      ASSERT_NE(scene, nullptr) << "the view has no scene";
      EXPECT_STREQ(scene->get_owner()->get_class_name(), "CScene");
    }
  }
  ::unsetenv("HALVREN_REGISTRY");
  fs::remove_all(root);
}

}  // namespace
