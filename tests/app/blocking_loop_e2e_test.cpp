// The application as a user meets it: the normal blocking message loop, no
// test hooks, real SDL events pushed into the offscreen window's queue from
// a second thread while the loop runs on this one. Pictures are taken of
// the frames the loop draws on its own:
//   - physics.orx with no input: the bodies have moved between the frames
//     drawn 0.5 s and 2 s after the start; holding W for 0.1 s under mouse
//     look flies the camera forward;
//   - physics.orx under mouse look: the pointer far outside the view, a
//     right click still ends it and W no longer reaches the file-name box;
//   - gui.orx after resizes: nothing black shows through the top row's
//     borders;
//   - gui.orx, where nothing moves: "abc" typed into the file-name box shows
//     in the first frame drawn after the last character, and a pressed
//     roll-down header button shows pressed in the first frame drawn after
//     the press.
#include <SDL.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/mouse_look.h"
#include "gui/roll_down/roll_down.h"
#include "gui/view/view_group.h"
#include "gui/widgets/text_box.h"
#include "node/document/scene_document.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_window.h"
#include "scene/camera.h"
#include "support/app/app_teardown.h"
#include "support/app/end_to_end.h"
#include "support/app/script_end.h"
#include "support/app/sdl_input.h"
#include "support/gui/gui_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using app_harness::Screenshot;
using app_harness::wait_for;

// Pixels of the rectangle that differ by more than 24 in a channel.
int differences(const Screenshot& a, const Screenshot& b, int left, int top, int right, int bottom) {
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
        if (std::abs(int{a.pixels[i]} - int{b.pixels[i]}) > 24) {
          ++count;
          break;
        }
      }
  return count;
}

// The application with a probe in its frame: it publishes what the script
// watches and takes the pictures the script asks for, on the loop's thread.
class ProbedApp : public CAppView {
 public:
  struct ShotRequest {
    fs::path path;
    // Checked at the start of each frame; the picture is of the first frame
    // drawn after it held. Null: at once.
    std::function<bool()> ready;
    // The whole window is drawn again for it (a picture of the screen as it
    // stands; the script wakes the loop).
    bool redraw = false;
  };

  void frame() override {
    if (script_end.take()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_shot && !m_marked && (!m_shot->ready || m_shot->ready())) {
        m_marked = true;
        m_mark = drawn_count();
        if (m_shot->redraw) request_redraw_all();
      }
    }
    CAppView::frame();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++frames_run;
    drawn = drawn_count();
    look_on = mouse_look_controller().is_mouse_look_on();
    blocking_loop = blocking();
    if (camera) camera_position = *camera->get_position();
    box_focused = g_file_name_box && g_file_name_box->is_focused();
    box_text = g_file_name_box && g_file_name_box->text() ? g_file_name_box->text() : "";
    pointer_shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    if (m_shot && m_marked && drawn_count() > m_mark) {
      shot_ok = write_screenshot(m_shot->path.string());
      m_shot.reset();
      m_marked = false;
    }
  }

  void ask_for_shot(ShotRequest request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    shot_ok = false;
    m_marked = false;
    m_shot = std::make_unique<ShotRequest>(std::move(request));
  }
  bool shot_pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shot != nullptr;
  }
  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return field;
  }

  // The script's end, taken at the start of a frame.
  app_harness::ScriptEnd script_end;
  // Published after every frame.
  std::atomic<uint64_t> frames_run{0};
  uint64_t drawn = 0;
  bool look_on = false;
  bool blocking_loop = true;
  bool shot_ok = false;
  bool box_focused = false;
  std::string box_text;
  bool pointer_shown = true;
  CCamera* camera = nullptr;  // read on the loop's thread only
  Point3 camera_position{0, 0, 0};

 private:
  std::mutex m_mutex;
  std::unique_ptr<ShotRequest> m_shot;
  bool m_marked = false;
  uint64_t m_mark = 0;
};

class BlockingLoopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { home_.use_in_this_process(); }
  void TearDown() override { app_harness::end_app(app_); }

  ProbedApp& start(const std::string& example) {
    app_ = new ProbedApp();
    EXPECT_TRUE(app_->create_window(800, 600, 2, {test_paths::source("examples/" + example)}));
    EXPECT_NE(app_->current_document(), nullptr);
    window_id_ = SDL_GetWindowID(platform::sdl_window_of(app_->window()));
    return *app_;
  }

  // Runs the loop here while the script runs on a second thread; the
  // script's end (or a failed wait in it) ends the loop.
  void run(const std::function<void()>& script) {
    std::thread driver([&] {
      script();
      app_->script_end.ask(app_->window());
    });
    EXPECT_EQ(app_->run_message_loop(), 0);
    driver.join();
  }

  // A picture of the first frame drawn after ready holds; with redraw, of
  // the whole window drawn again now.
  Screenshot shot(const std::string& name, std::function<bool()> ready, bool redraw = false) {
    ask_for_shot(name, std::move(ready), redraw);
    return await_shot(name);
  }
  void ask_for_shot(const std::string& name, std::function<bool()> ready, bool redraw = false) {
    app_->ask_for_shot({home_.root() / (name + ".png"), std::move(ready), redraw});
    if (redraw) PostMessageA(app_->window(), WM_NULL, 0, 0);
  }
  Screenshot await_shot(const std::string& name) {
    const bool taken = wait_for([&] { return !app_->shot_pending(); });
    EXPECT_TRUE(taken) << "no frame was drawn for " << name;
    EXPECT_TRUE(app_->read(app_->shot_ok)) << name;
    return Screenshot(home_.root() / (name + ".png"));
  }

  void push_mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    app_harness::push_mouse(window_id_, type, x, y, button);
  }
  void push_key(SDL_Scancode code, SDL_Keycode sym, bool down) { app_harness::push_key(window_id_, code, sym, down); }
  void push_text(const char* text) { app_harness::push_text(window_id_, text); }

  // The pictures go in its folder.
  app_harness::TempHome home_{"loop_e2e", gui_harness::data_home()};
  ProbedApp* app_ = nullptr;
  Uint32 window_id_ = 0;
};

TEST_F(BlockingLoopEndToEnd, PhysicsMovesWithoutInputAndWFliesTheCamera) {
  ProbedApp& app = start("physics.orx");
  INode* camera_node = app.current_document()->find_node_by_uid(2);
  ASSERT_NE(camera_node, nullptr);
  app.camera = dynamic_cast<CCamera*>(camera_node);
  ASSERT_NE(app.camera, nullptr);

  run([&] {
    // The 3D view under the menu bar and the tab row.
    const int top = 60, bottom = 590;
    ASSERT_TRUE(wait_for([&] { return app.frames_run > 0; }));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + 500ms);
    const Screenshot early = shot("early", nullptr);
    const uint64_t drawn_early = app.read(app.drawn);
    std::this_thread::sleep_until(started + 2s);
    const Screenshot late = shot("late", nullptr);
    ASSERT_TRUE(early.loaded() && late.loaded());
    EXPECT_TRUE(app.read(app.blocking_loop));
    EXPECT_GT(differences(late, early, 0, top, 800, bottom), 200) << "the bodies did not move";
    // Frames kept coming between the pictures (a few a second at least,
    // even in a slow build on a busy machine).
    EXPECT_GE(app.read(app.drawn) - drawn_early, 3u);

    // Mouse look on, W held for 0.1 s, mouse look off.
    push_mouse(SDL_MOUSEMOTION, 400, 330);
    push_mouse(SDL_MOUSEBUTTONDOWN, 400, 330, SDL_BUTTON_RIGHT);
    push_mouse(SDL_MOUSEBUTTONUP, 400, 330, SDL_BUTTON_RIGHT);
    ASSERT_TRUE(wait_for([&] { return app.read(app.look_on); }));
    const Point3 before = app.read(app.camera_position);
    push_key(SDL_SCANCODE_W, SDLK_w, true);
    std::this_thread::sleep_for(100ms);
    // The keyboard is read once a frame, as its state: in a sanitizer build
    // on a busy machine a frame can outlast the 0.1 s, and a key pressed
    // and released between two reads was never seen held. So the key stays
    // down until two frames have been drawn with it.
    const uint64_t held_from = app.read(app.drawn);
    ASSERT_TRUE(wait_for([&] { return app.read(app.drawn) > held_from + 2; }));
    push_key(SDL_SCANCODE_W, SDLK_w, false);
    const uint64_t frames = app.frames_run;
    ASSERT_TRUE(wait_for([&] { return app.frames_run > frames + 2; }));
    const Point3 after = app.read(app.camera_position);
    push_mouse(SDL_MOUSEBUTTONDOWN, 400, 330, SDL_BUTTON_RIGHT);
    push_mouse(SDL_MOUSEBUTTONUP, 400, 330, SDL_BUTTON_RIGHT);
    ASSERT_TRUE(wait_for([&] { return !app.read(app.look_on); }));
    EXPECT_TRUE(app.read(app.blocking_loop));
    // The camera looks along -z.
    EXPECT_LT(after.z, before.z - 0.5f) << "from z " << before.z << " to " << after.z;
  });
}

// Mouse look keeps the view's capture while the hidden pointer wanders:
// over the file-name box a left click does not focus it, a right click
// still ends mouse look and shows the pointer, and W typed afterwards goes
// to the view, not into the box.
TEST_F(BlockingLoopEndToEnd, MouseLookEndsByARightClickWhereverThePointerIs) {
  ProbedApp& app = start("physics.orx");
  ASSERT_NE(g_file_name_box, nullptr);
  const IntRect box = g_file_name_box->get_bounds();
  run([&] {
    ASSERT_TRUE(wait_for([&] { return app.frames_run > 0; }));
    push_mouse(SDL_MOUSEMOTION, 400, 330);
    push_mouse(SDL_MOUSEBUTTONDOWN, 400, 330, SDL_BUTTON_RIGHT);
    push_mouse(SDL_MOUSEBUTTONUP, 400, 330, SDL_BUTTON_RIGHT);
    ASSERT_TRUE(wait_for([&] { return app.read(app.look_on) && !app.read(app.pointer_shown); }));
    const std::string text = app.read(app.box_text);

    // Far up and right, over the file-name box, and out of the window.
    const int bx = (box.left + box.right) / 2, by = (box.top + box.bottom) / 2;
    push_mouse(SDL_MOUSEMOTION, bx, by);
    push_mouse(SDL_MOUSEMOTION, 900, -40);
    push_mouse(SDL_MOUSEMOTION, bx, by);
    push_mouse(SDL_MOUSEBUTTONDOWN, bx, by);
    push_mouse(SDL_MOUSEBUTTONUP, bx, by);
    push_mouse(SDL_MOUSEBUTTONDOWN, bx, by, SDL_BUTTON_RIGHT);
    push_mouse(SDL_MOUSEBUTTONUP, bx, by, SDL_BUTTON_RIGHT);
    ASSERT_TRUE(wait_for([&] { return !app.read(app.look_on); })) << "a right click over the box left mouse look on";
    ASSERT_TRUE(wait_for([&] { return app.read(app.pointer_shown); }));
    EXPECT_TRUE(app.read(app.blocking_loop));
    EXPECT_FALSE(app.read(app.box_focused));

    push_key(SDL_SCANCODE_W, SDLK_w, true);
    push_text("w");
    push_key(SDL_SCANCODE_W, SDLK_w, false);
    const uint64_t frames = app.frames_run;
    ASSERT_TRUE(wait_for([&] { return app.frames_run > frames + 3; }));
    EXPECT_FALSE(app.read(app.box_focused));
    EXPECT_EQ(app.read(app.box_text), text);
  });
}

// The skin's frame leaves a few texels of the top row's widgets
// transparent (the rounded ends of the file-name box's borders); they show
// the back buffer's clear colour, after a resize as at the start, never
// the black of a new back buffer.
TEST_F(BlockingLoopEndToEnd, AResizeLeavesNoBlackInTheTopRowsBorders) {
  ProbedApp& app = start("gui.orx");
  ASSERT_NE(g_file_name_box, nullptr);
  const int bottom_row = g_file_name_box->get_bounds().bottom - 2;
  auto black_in_borders = [bottom_row](const Screenshot& picture) {
    int count = 0;
    for (int y : {0, bottom_row})
      for (int x = 0; x < picture.width; ++x) {
        const unsigned char* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
        if (p[0] < 16 && p[1] < 16 && p[2] < 16) ++count;
      }
    return count;
  };
  run([&] {
    ASSERT_TRUE(wait_for([&] { return app.frames_run > 0; }));
    const Screenshot before = shot("before resizing", nullptr, true);
    ASSERT_TRUE(before.loaded());
    EXPECT_EQ(black_in_borders(before), 0);
    for (const auto& [width, height] : {std::pair{900, 650}, std::pair{700, 500}}) {
      PostMessageA(app.window(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
      const Screenshot after = shot(
          "resized to " + std::to_string(width),
          [&app, right = width] { return app.bounds().right == right; }, true);
      ASSERT_TRUE(after.loaded());
      EXPECT_EQ(after.width, width);
      EXPECT_EQ(black_in_borders(after), 0) << width;
    }
  });
}

// The first roll-down of the tree below the view, front to back.
CRollDown* first_roll_down(IView* view) {
  if (auto* roll_down = dynamic_cast<CRollDown*>(view)) return roll_down;
  if (auto* group = dynamic_cast<CViewGroupBase*>(view))
    for (const CViewChild& child : group->children())
      if (CRollDown* found = first_roll_down(child.view)) return found;
  return nullptr;
}

TEST_F(BlockingLoopEndToEnd, TypingAndPressingShowInTheNextFrameWhereNothingMoves) {
  ProbedApp& app = start("gui.orx");
  ASSERT_NE(g_file_name_box, nullptr);
  const IntRect box = g_file_name_box->get_bounds();
  // The third button of the roll-down's first header, which only shows
  // that it is pressed.
  CRollDown* roll_down = first_roll_down(app.current_document()->get_view());
  ASSERT_NE(roll_down, nullptr);
  const IntRect pressed{roll_down->button_left(3), roll_down->get_bounds().top, roll_down->button_right(3),
                        roll_down->get_bounds().top + default_roll_down_style().header_height};

  run([&] {
    // Into the file-name box, then "abc".
    const int bx = (box.left + box.right) / 2, by = (box.top + box.bottom) / 2;
    push_mouse(SDL_MOUSEMOTION, bx, by);
    push_mouse(SDL_MOUSEBUTTONDOWN, bx, by);
    push_mouse(SDL_MOUSEBUTTONUP, bx, by);
    ASSERT_TRUE(wait_for([&] { return app.read(app.box_focused) && !GetCapture(); }));
    const Screenshot before = shot("before typing", nullptr, true);
    EXPECT_TRUE(app.read(app.blocking_loop));
    ask_for_shot("typed", [] { return std::strstr(g_file_name_box->text(), "abc") != nullptr; });
    push_text("a");
    push_text("b");
    push_text("c");
    const Screenshot typed = await_shot("typed");
    const Screenshot settled = shot("settled", nullptr, true);
    ASSERT_TRUE(before.loaded() && typed.loaded() && settled.loaded());
    EXPECT_GT(differences(typed, before, box.left, box.top, box.right, box.bottom), 10);
    EXPECT_EQ(differences(typed, settled, box.left, box.top, box.right, box.bottom), 0);

    // A press on the button (the pointer over it first: hovering has a
    // look of its own).
    const int px = (pressed.left + pressed.right) / 2, py = (pressed.top + pressed.bottom) / 2;
    push_mouse(SDL_MOUSEMOTION, px, py);
    std::this_thread::sleep_for(100ms);
    const Screenshot hovered = shot("hovered", nullptr, true);
    ask_for_shot("pressed", [&app] { return (app.context().mouse_state()->buttons & 1u) != 0; });
    push_mouse(SDL_MOUSEBUTTONDOWN, px, py);
    const Screenshot down = await_shot("pressed");
    push_mouse(SDL_MOUSEBUTTONUP, px, py);
    ASSERT_TRUE(hovered.loaded() && down.loaded());
    EXPECT_GT(differences(down, hovered, pressed.left, pressed.top, pressed.right + 1, pressed.bottom + 1),
              5);
  });
}

}  // namespace
