// The application started on a real (offscreen) window with the committed
// home directory: the GUI it builds and how it follows a resize, what the
// "Errors" page says after a start without a scene or with one it cannot
// load, and documents shown as tab pages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "app/scene_loading.h"
#include "gui/menu/menu.h"
#include "gui/tab_box/tab_box.h"
#include "gui/widgets/text_box.h"
#include "node/document/scene_document.h"
#include "node/util/log.h"
#include "scene/input/cursor.h"
#include "scene/render_objects/render_object.h"
#include "support/app/app_teardown.h"
#include "support/gui/gui_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const std::string kWelcome = test_paths::source("examples/welcome.orx");

// A registry naming the committed home directory (skin and effects).
class AppGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = fs::temp_directory_path() / ("halvren_app_gui_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(registry_) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=" << gui_harness::data_home()
                             << "\n";
    ::setenv("HALVREN_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override {
    app_harness::end_app(app_);
    ::unsetenv("HALVREN_REGISTRY");
    fs::remove(registry_);
  }
  CAppView& start(const std::vector<std::string>& arguments) {
    app_ = new CAppView();
    EXPECT_TRUE(app_->create_window(800, 600, 2, arguments));
    return *app_;
  }
  static Lines errors() { return g_error_display ? g_error_display->lines() : Lines{"(no display)"}; }

  fs::path registry_;
  CAppView* app_ = nullptr;
};

// The process-wide render objects exist from start-up on, whatever the
// command line.
TEST_F(AppGuiTest, StartUpBuildsTheProcessWideRenderObjects) {
  EXPECT_FALSE(process_render_objects_built());
  start({});
  EXPECT_TRUE(process_render_objects_built());
  const ProcessRenderObjects& objects = process_render_objects();
  ASSERT_NE(objects.point_list, nullptr);
  EXPECT_EQ(objects.point_list->shape()->count(), 4u);
  ASSERT_NE(objects.box, nullptr);
  ASSERT_NE(objects.grid, nullptr);
}

// Without a home in the registry the home is the current directory; one
// the system cannot name (removed under the process) is logged with the
// system's reason, and the home names it as "." rather than the root.
TEST_F(AppGuiTest, ACurrentDirectoryWithoutANameIsReportedAndTheHomeIsNotTheRoot) {
  std::ofstream(registry_) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nOther=1\n";
  const fs::path before = fs::current_path();
  const fs::path gone = fs::temp_directory_path() / ("halvren_gone_" + std::to_string(::getpid()));
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);
  std::ostringstream log;
  set_log_stream(&log);
  CAppView& app = start({});
  set_log_stream(nullptr);
  fs::current_path(before);
  EXPECT_EQ(app.home_directory(), ".\\");
  EXPECT_NE(log.str().find("The current directory is not known (The system cannot find the path specified.)"),
            std::string::npos)
      << log.str();
}

TEST_F(AppGuiTest, WithoutArgumentsTheGuiIsLaidOutAndAsksForAFile) {
  CAppView& app = start({});
  ASSERT_NE(app.menu_bar(), nullptr);
  ASSERT_NE(app.tab_box(), nullptr);
  ASSERT_NE(app.fps_label(), nullptr);
  ASSERT_NE(g_file_name_box, nullptr);
  EXPECT_EQ(errors(), (Lines{"Load a file to begin\n"}));
  EXPECT_EQ(app.tab_box()->current_page(), static_cast<IView*>(g_error_display));
  EXPECT_STREQ(app.tab_box()->tab_label(0), "Errors");
  EXPECT_EQ(file_command_handler().app_view(), &app);
  ASSERT_NE(app.ray_object(), nullptr);
  EXPECT_EQ(app.ray_object()->get_uid(), 0xFEFEFEFEu);
  EXPECT_EQ(app.ray_object()->get_parent(), nullptr);
  // The bar shows four items; "Help" lies past them. Import draws its
  // glyphs from a collection of its own.
  EXPECT_EQ(app.menu_bar()->list(), app_menus::top());
  EXPECT_EQ(app_menus::top()->get_count(), 4u);
  EXPECT_STREQ(app_menus::top_elements()[4].text(), "Help");
  EXPECT_NE(app_menus::import_list()->get_glyphs(), nullptr);
  EXPECT_EQ(app_menus::file()->get_glyphs(), nullptr);

  const IntRect bar = app.menu_bar()->get_bounds();
  const int32_t w = bar.right - bar.left, h = bar.bottom - bar.top;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  auto expect_layout = [&](int32_t width, int32_t height) {
    SCOPED_TRACE(width);
    const IntRect box = g_file_name_box->get_bounds();
    EXPECT_EQ(box.left, w);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, width - 150);
    EXPECT_EQ(box.bottom, h);
    const IntRect label = app.fps_label()->get_bounds();
    EXPECT_EQ(label.left, width - 151);
    EXPECT_EQ(label.right, width);
    EXPECT_EQ(label.top, 0);
    EXPECT_EQ(label.bottom, h);
    const IntRect tabs = app.tab_box()->get_bounds();
    EXPECT_EQ(tabs.left, 0);
    EXPECT_EQ(tabs.top, h);
    EXPECT_EQ(tabs.right, width);
    EXPECT_EQ(tabs.bottom, height);
    const IntRect page = g_error_display->get_bounds();
    EXPECT_EQ(page.right, width - 3);
    EXPECT_EQ(page.bottom, height - 3);
  };
  expect_layout(800, 600);
  app.on_size(1000, 700);
  expect_layout(1000, 700);
}

TEST_F(AppGuiTest, AnUnknownExtensionSaysWhyOnTheErrorsPage) {
  start({"scene.obj"});
  // One "Failed to load scene" per failure with its reasons, then the name
  // given.
  EXPECT_EQ(errors(), (Lines{"Unrecongnised extension\n", "Failed to load scene\n",
                             "Scene scene.obj: its name does not end in .orx, .xml or .3d.\n", "", "scene.obj",
                             "\n"}));
  EXPECT_EQ(app_->current_document(), nullptr);
}

TEST_F(AppGuiTest, DocumentsBecomeTabPagesAndAFailureBringsTheErrorsForward) {
  CAppView& app = start({kWelcome});
  CSceneDocument* first = app.current_document();
  ASSERT_NE(first, nullptr) << (errors().empty() ? "" : errors()[0]);
  CTabBox* tabs = app.tab_box();
  ASSERT_EQ(tabs->tab_count(), 2);
  EXPECT_STREQ(tabs->tab_label(1), kWelcome.c_str());
  EXPECT_EQ(tabs->current_page(), first->get_view());
  EXPECT_STREQ(g_file_name_box->text(), kWelcome.c_str());
  EXPECT_TRUE(errors().empty());

  // The frame driver updates the current document and fills the label.
  FrameHooks hooks;
  hooks.frame_step_seconds = 0.02;
  app.set_hooks(hooks);
  const uint64_t updates = app.update_count();
  for (int i = 0; i < 70; ++i) app.frame();
  EXPECT_GT(app.update_count(), updates);
  ASSERT_NE(app.fps_label()->get_text(), nullptr);
  EXPECT_EQ(app.fps_label()->get_text(), app.fps_text());

  // A second document: a second page, now current.
  file_command_handler().open_file(nullptr, kWelcome.c_str());
  ASSERT_EQ(tabs->tab_count(), 3);
  ASSERT_NE(app.current_document(), first);
  EXPECT_EQ(tabs->current_page(), app.current_document()->get_view());

  // A failed load shows the "Errors" page.
  file_command_handler().open_file(nullptr, "missing.3d");
  EXPECT_EQ(tabs->current_page(), static_cast<IView*>(g_error_display));
  EXPECT_EQ(errors(), (Lines{"Failed to load scene\n", "Binary scene missing.3d: it could not be opened.\n",
                             "File not found.\n", "No such file or directory\n", ""}));
  EXPECT_EQ(tabs->tab_count(), 3);
}

}  // namespace
