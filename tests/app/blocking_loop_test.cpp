// The application's blocking loop on a clock and a message source of the
// test's: frames keep coming without input while anything shown can change
// by itself (a falling body, live particles at any depth below the scene, a
// camera under mouse look, a texture load that finishes), and the loop
// blocks once nothing can, also when the first frame's redraw had to wait
// for the redraw throttle, and while the page shown is not the moving
// current document's.
//
// The source takes the window system's real messages (paints, timers,
// posted wake-ups); while none is queued it moves the clock on by 1 ms, and
// half a second of clock time without a message counts as the loop
// blocking.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_view.h"
#include "app/mouse_look.h"
#include "app/scene_loading.h"
#include "gui/tab_box/tab_box.h"
#include "node/document/scene_document.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_window.h"
#include "render/textures/texture_loader.h"
#include "support/app/app_teardown.h"
#include "support/gui/gui_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_now_ns{0};

constexpr uint64_t kMs = 1'000'000;

// Real messages; the clock moves while none is queued.
class SteppedSource : public CAppWindowBase::MessageSource {
 public:
  explicit SteppedSource(uint64_t end_ns) : m_end(end_ns) {}

  BOOL get(MSG* message) override {
    for (uint64_t idle = 0;; ++idle) {
      if (PeekMessageA(message, nullptr, 0, 0, PM_REMOVE)) return message->message == WM_QUIT ? 0 : 1;
      if (idle >= kBlockedAfterMs) {
        // Loads run on threads in real time; one that ends posts a wake-up.
        if (wait_for_a_load_to_wake(message)) return 1;
        blocked = true;
        return 0;
      }
      if (g_now_ns >= m_end) return 0;
      g_now_ns += kMs;
    }
  }
  BOOL peek(MSG* message) override {
    if (PeekMessageA(message, nullptr, 0, 0, PM_REMOVE)) return TRUE;
    if (g_now_ns >= m_end) {
      *message = MSG{};
      message->message = WM_QUIT;
      return TRUE;
    }
    // Each polled frame takes a millisecond.
    g_now_ns += kMs;
    return FALSE;
  }

  bool blocked = false;

 private:
  static constexpr uint64_t kBlockedAfterMs = 500;

  static bool wait_for_a_load_to_wake(MSG* message) {
    wait_until_no_texture_load_runs();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < give_up) {
      if (PeekMessageA(message, nullptr, 0, 0, PM_REMOVE)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  uint64_t m_end;
};

// A camera, a 3D view filling the page and what the case adds to the scene
// (with the materials and meshes it needs before the scene).
std::string document(const std::string& before_scene, const std::string& in_scene) {
  return "<orx>\n"
         "  <CSimpleLitMaterial id='20' diffuse='argb(1,0.9,0.3,0.2)' />\n"
         "  <CCubeGenerator id='40' material='get_node_from_uid(20)' />\n" +
         before_scene +
         "  <CScene id='1'>\n"
         "    <CCamera id='2' position='p(0,0,10)' />\n"
         "    <CPointLight id='3' position='p(-5,-6,8)' intensity='1' />\n" +
         in_scene +
         "  </CScene>\n"
         "  <C3DView id='100' bounds='rect(0,0,800,600)' scene='get_node_from_uid(1)' "
         "camera='get_node_from_uid(2)' />\n"
         "</orx>\n";
}

const std::string kCube = "    <CRenderInstance id='10' mesh='get_node_from_uid(40)' />\n";
const std::string kParticles = "    <CParticleSystem id='10' rate='0.05' />\n";

struct Case {
  const char* name;
  std::string orx;
  enum Start { kNothing, kMouseLook, kOneRequest } start;
  // Frames keep coming for the whole second; otherwise the loop blocks
  // after drawing this many frames (-1: at least one).
  bool keeps_drawing;
  int drawn_then_blocks;
};

class BlockingLoopTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvren_blocking_loop_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "registry.ini")
        << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=" << gui_harness::data_home() << "\n";
    ::setenv("HALVREN_REGISTRY", (dir_ / "registry.ini").c_str(), 1);
    g_now_ns = 1'000 * kMs;
    previous_ = platform::set_clock_source([] { return g_now_ns.load(); });
  }
  void TearDown() override {
    app_harness::end_app(app_);
    platform::set_clock_source(previous_);
    ::unsetenv("HALVREN_REGISTRY");
    fs::remove_all(dir_);
  }

  // Runs the loop on the stepped clock for a second of it, or the time
  // given (or until it blocks); the frames drawn meanwhile.
  uint64_t run_for_a_second(bool* blocked, uint64_t milliseconds = 1'000) {
    SteppedSource source(g_now_ns + milliseconds * kMs);
    app_->set_message_source(&source);
    const uint64_t drawn = app_->drawn_count();
    app_->run_message_loop();
    app_->set_message_source(nullptr);
    *blocked = source.blocked;
    return app_->drawn_count() - drawn;
  }

  // A click on tab index of the application's tab box, as the window
  // system delivers it.
  void click_tab(int32_t index) {
    CTabBox* tabs = app_->tab_box();
    ASSERT_NE(tabs, nullptr);
    ASSERT_LT(index, tabs->tab_count());
    const IntRect r = tabs->tab_rect(index);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(app_->window(), WM_MOUSEMOVE, 0, at);
    SendMessageA(app_->window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(app_->window(), WM_LBUTTONUP, 0, at);
    ASSERT_EQ(tabs->current_tab(), index);
  }

  fs::path dir_;
  CAppView* app_ = nullptr;
  platform::ClockSource previous_;
};

TEST_P(BlockingLoopTest, FramesComeWithoutInputOnlyWhileSomethingCanChange) {
  const Case& c = GetParam();
  const fs::path scene = dir_ / "scene.orx";
  std::ofstream(scene) << c.orx;
  app_ = new CAppView();
  ASSERT_TRUE(app_->create_window(800, 600, 2, {scene.string()}));
  ASSERT_NE(app_->current_document(), nullptr);
  ASSERT_TRUE(app_->blocking());
  // The window's first paint draws whatever the throttle says, and before
  // any load was handed over: handled here, it draws nothing the loop must.
  MSG paint{};
  if (PeekMessageA(&paint, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&paint);

  if (c.start == Case::kMouseLook) {
    // A right press in the view turns mouse look on; no input follows.
    const LPARAM centre = MAKELPARAM(400, 330);
    SendMessageA(app_->window(), WM_MOUSEMOVE, 0, centre);
    SendMessageA(app_->window(), WM_RBUTTONDOWN, MK_RBUTTON, centre);
    SendMessageA(app_->window(), WM_RBUTTONUP, 0, centre);
    ASSERT_TRUE(mouse_look_controller().is_mouse_look_on());
  } else if (c.start == Case::kOneRequest) {
    // The first frame's redraw waits for the throttle: it must still come.
    app_->current_document()->get_view()->invalidate(0);
  }

  SteppedSource source(g_now_ns + 1'000 * kMs);
  app_->set_message_source(&source);
  const uint64_t drawn = app_->drawn_count();
  app_->run_message_loop();
  app_->set_message_source(nullptr);
  const uint64_t drawn_in_loop = app_->drawn_count() - drawn;

  if (c.keeps_drawing) {
    EXPECT_FALSE(source.blocked);
    // One for each of the 60 updates a second that moved something (one
    // may fall just outside the second), at most 120 a second.
    EXPECT_GE(drawn_in_loop, 58u);
    EXPECT_LE(drawn_in_loop, 121u);
  } else {
    EXPECT_TRUE(source.blocked);
    if (c.drawn_then_blocks < 0)
      EXPECT_GE(drawn_in_loop, 1u);
    else
      EXPECT_EQ(drawn_in_loop, static_cast<uint64_t>(c.drawn_then_blocks));
  }
  if (c.start == Case::kMouseLook) mouse_look_controller().release();
}

// Only the current document (the last opened) is updated. With another
// page in front (the first document's, whose particles stand still, or the
// "Errors" page), the moving current document keeps nothing awake: its
// view's requests go nowhere, so there is no timer and no redraw. Its tab
// shown again, it moves again.
TEST_F(BlockingLoopTest, AMovingDocumentBehindAnotherTabKeepsNothingAwakeUntilItsTabIsShown) {
  struct PageCase {
    const char* name;
    int32_t tab;  // 0 "Errors", 1 the first document, 2 the current one
  };
  const PageCase cases[] = {{"the first document's page", 1}, {"the Errors page", 0}};
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path first = dir_ / "first.orx";
    const fs::path second = dir_ / "second.orx";
    std::ofstream(first) << document("", kParticles);
    std::ofstream(second) << document("", kParticles);
    app_ = new CAppView();
    ASSERT_TRUE(app_->create_window(800, 600, 2, {first.string()}));
    app_->attach_scene(load_scene_file(second.string().c_str()));
    CSceneDocument* current = app_->current_document();
    ASSERT_NE(current, app_->documents().front());
    ASSERT_EQ(app_->tab_box()->tab_count(), 3);

    click_tab(c.tab);
    bool blocked = false;
    const uint64_t drawn_behind = run_for_a_second(&blocked);
    EXPECT_TRUE(blocked);
    // The page that came to the front, and nothing after it.
    EXPECT_LE(drawn_behind, 2u);
    EXPECT_EQ(app_->current_document(), current) << "a tab shown does not change what Save writes";

    click_tab(2);
    const uint64_t drawn_in_front = run_for_a_second(&blocked);
    EXPECT_FALSE(blocked);
    EXPECT_GE(drawn_in_front, 58u);
    EXPECT_LE(drawn_in_front, 121u);
    TearDown();
    SetUp();
  }
}

// A minimised or hidden window with a moving document draws nothing and
// keeps no timer, so the loop blocks; shown again, it draws and moves on.
// The window system's events come through the layer, as X11 reports them:
// an unmap is hidden and minimised, a map shown and restored.
TEST_F(BlockingLoopTest, AHiddenWindowDrawsNothingAndKeepsNothingAwakeUntilItIsShown) {
  struct EventCase {
    const char* name;
    std::vector<Uint8> hide;
    std::vector<Uint8> show;
  };
  const EventCase cases[] = {
      {"minimised", {SDL_WINDOWEVENT_MINIMIZED}, {SDL_WINDOWEVENT_RESTORED}},
      {"hidden", {SDL_WINDOWEVENT_HIDDEN}, {SDL_WINDOWEVENT_SHOWN}},
      {"unmapped",
       {SDL_WINDOWEVENT_HIDDEN, SDL_WINDOWEVENT_MINIMIZED},
       {SDL_WINDOWEVENT_SHOWN, SDL_WINDOWEVENT_RESTORED}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scene = dir_ / "scene.orx";
    std::ofstream(scene) << document("", kParticles);
    app_ = new CAppView();
    ASSERT_TRUE(app_->create_window(800, 600, 2, {scene.string()}));
    const Uint32 window_id = SDL_GetWindowID(platform::sdl_window_of(app_->window()));
    auto push = [window_id](const std::vector<Uint8>& events) {
      for (Uint8 kind : events) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = window_id;
        e.window.event = kind;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
      }
    };
    // A tenth of a second of clock time: six updates that move the
    // particles, each drawn.
    bool blocked = false;
    EXPECT_GE(run_for_a_second(&blocked, 100), 5u);
    EXPECT_FALSE(blocked);

    push(c.hide);
    const uint64_t updates = app_->update_count();
    EXPECT_EQ(run_for_a_second(&blocked), 0u);
    EXPECT_TRUE(blocked) << "frames kept coming";
    EXPECT_EQ(app_->update_count(), updates);

    push(c.show);
    EXPECT_GE(run_for_a_second(&blocked, 100), 5u);
    EXPECT_FALSE(blocked);
    TearDown();
    SetUp();
  }
}

// The exit hook counts frames the screen shows, not turns of the polling
// loop: 30 frames are 30 redraws' worth of clock time, with the frame-step
// hook (20 ms a frame) or without it (a redraw at most every 1/120 s), in a
// scene that moves and in one that does not.
TEST_F(BlockingLoopTest, TheExitHookCountsFramesShown) {
  struct HookCase {
    const char* name;
    std::string orx;
    double step_ms;
    bool moves;
  };
  const std::string particles = document("", kParticles);
  const HookCase cases[] = {{"particles, real clock", particles, 0.0, true},
                            {"particles, stepped clock", particles, 20.0, true},
                            {"still, real clock", document("", kCube), 0.0, false}};
  constexpr uint64_t kFrames = 30;
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scene = dir_ / "scene.orx";
    std::ofstream(scene) << c.orx;
    app_ = new CAppView();
    FrameHooks hooks;
    hooks.exit_after_frames = kFrames;
    hooks.frame_step_seconds = c.step_ms / 1000.0;
    app_->set_hooks(hooks);
    app_->set_polling_forced(true);
    ASSERT_TRUE(app_->create_window(800, 600, 2, {scene.string()}));
    const uint64_t drawn = app_->drawn_count();
    const uint64_t start_ns = g_now_ns;
    SteppedSource source(start_ns + 10'000 * kMs);
    app_->set_message_source(&source);
    app_->run_message_loop();
    app_->set_message_source(nullptr);

    EXPECT_EQ(app_->shown_frame_count(), kFrames);
    EXPECT_LT(g_now_ns, start_ns + 10'000 * kMs) << "the hook never ended the run";
    // A moving scene is drawn after every update: each frame with the
    // stepped clock, every second one on the real clock, where the redraw
    // is due twice as often as the update.
    if (c.moves) {
      EXPECT_GE(app_->drawn_count() - drawn, c.step_ms == 0.0 ? kFrames / 2 - 1 : kFrames - 1);
    }
    // Each frame but the first waits for its redraw's time on the real
    // clock (the stepped one moves the frame clock, not the real one).
    if (c.step_ms == 0.0) {
      EXPECT_GE(g_now_ns - start_ns, (kFrames - 1) * 8 * kMs);
    }
    TearDown();
    SetUp();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, BlockingLoopTest,
    ::testing::Values(
        Case{"FallingBody",
             document("", "    <CPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' mass='1' />\n"),
             Case::kNothing, true, 0},
        Case{"ParticlesOnly", document("", kParticles), Case::kNothing, true, 0},
        Case{"ParticlesInARenderGroup",
             document("", "    <CRenderGroup id='11'>\n  " + kParticles + "    </CRenderGroup>\n"), Case::kNothing,
             true, 0},
        Case{"ParticlesInAGroupInAGroup",
             document("", "    <CRenderGroup id='11'>\n      <CRenderGroup id='12'>\n    " + kParticles +
                              "      </CRenderGroup>\n    </CRenderGroup>\n"),
             Case::kNothing, true, 0},
        Case{"MouseLook", document("", kCube), Case::kMouseLook, true, 0},
        Case{"TextureLoad",
             document(
                 "  <CTexture id='30' src='" + test_paths::source("examples/images/checker.png") + "' />\n"
                 "  <CSimpleLitMaterial id='21' diffuse='argb(1,1,1,1)' texture='get_node_from_uid(30)' />\n"
                 "  <CCubeGenerator id='41' material='get_node_from_uid(21)' />\n",
                 "    <CRenderInstance id='10' mesh='get_node_from_uid(41)' />\n"),
             Case::kNothing, false, -1},
        Case{"NothingMoves", document("", kCube), Case::kNothing, false, 0},
        Case{"NothingMovesAfterAThrottledFirstFrame", document("", kCube), Case::kOneRequest, false, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
