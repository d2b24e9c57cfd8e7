// The message loop on a real window and device: one present per loop pass
// even when a paint message and the frame's redraw fall in the same pass,
// an expose with nothing to redraw still presents, quit ends the loop with
// its code in both modes, a texture load that ends while the loop blocks
// wakes it so the next frame delivers the load, and a close from outside
// ends the blocking loop. A quit that waits while long work holds the
// thread ends the process at the work's next checkpoint, as does one that
// comes while the drawing thread waits for a picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/app_view.h"
#include "app/app_window.h"
#include "mesh/mesh_builder.h"
#include "node/document/resource_fetcher.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/net/winsock.h"
#include "render/modifiers/texture_noise.h"
#include "render/render_context.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_window.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "support/scripted_server.h"
#include "support/test_paths.h"

namespace {

// Every frame redraws what was asked and asks again (as a 3D view showing
// a camera does), so each blocking pass has a paint message and a redraw.
// Destroying a window posts the quit message; the next loop must not see it.
void destroy_and_drain(HWND window) {
  DestroyWindow(window);
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class CountingWindow : public CAppWindowBase {
 public:
  void frame() override {
    ++frames;
    redraw();
    if (frames == last_frame) {
      PostQuitMessage(7);
      return;
    }
    if (keep_asking) request_redraw_all();
  }
  uint64_t frames = 0;
  uint64_t last_frame = 30;
  bool keep_asking = true;
};

TEST(AppLoopTest, OnePresentPerPassWhenPaintAndRedrawMeet) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking);
    CountingWindow window;
    ASSERT_TRUE(window.create_window(320, 240, 2, {}));
    window.set_blocking(blocking);
    const uint64_t before = window.present_count();
    EXPECT_EQ(window.run_message_loop(), 7);
    EXPECT_EQ(window.frames, 30u);
    // Each frame's redraw presents once; the paint messages that brought
    // the frames add nothing. (A first paint may present the first frame.)
    EXPECT_LE(window.present_count() - before, window.frames + 1);
    EXPECT_GE(window.present_count() - before, window.frames);
    destroy_and_drain(window.window());
  }
}

TEST(AppLoopTest, AnExposeWithNothingToRedrawStillPresents) {
  CountingWindow window;
  window.keep_asking = false;
  window.last_frame = 1;
  ASSERT_TRUE(window.create_window(320, 240, 2, {}));
  // Drain what creation queued, then an expose: its pass's frame draws
  // nothing, so the paint's own present is the one.
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  InvalidateRect(window.window(), nullptr, TRUE);
  const uint64_t before = window.present_count();
  EXPECT_EQ(window.run_message_loop(), 7);
  EXPECT_EQ(window.present_count() - before, 1u);
  destroy_and_drain(window.window());
}

std::atomic<HWND> g_wake_target{nullptr};
std::atomic<int> g_wakes{0};
void wake_loop() {
  ++g_wakes;
  if (HWND window = g_wake_target.load()) PostMessageA(window, WM_NULL, 0, 0);
}

// Nothing asks for frames: only messages run them. Each frame delivers
// finished loads; the first frame that finds the texture loaded quits.
class DeliveringWindow : public CAppWindowBase {
 public:
  void frame() override {
    deliver_texture_loads();
    if (texture && texture->source_size()->width != 0) PostQuitMessage(7);
    else if (gave_up) PostQuitMessage(1);
  }
  CTexture* texture = nullptr;
  std::atomic<bool> gave_up{false};
};

TEST(AppLoopTest, ATextureLoadEndingWhileTheLoopBlocksWakesIt) {
  DeliveringWindow window;
  ASSERT_TRUE(window.create_window(320, 240, 2, {}));
  g_wake_target = window.window();
  g_wakes = 0;
  set_texture_load_wake(&wake_loop);
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);

  CTexture texture;
  texture.set_src(test_paths::source("examples/images/checker.png").c_str());
  window.texture = &texture;
  texture.prepare(window.context().render_context());
  // Without the wake the loop would block for good: a watchdog ends it.
  std::atomic<bool> finished{false};
  std::thread watchdog([&window, &finished] {
    for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished) return;
    window.gave_up = true;
    PostMessageA(window.window(), WM_NULL, 0, 0);
  });
  const int code = window.run_message_loop();
  finished = true;
  watchdog.join();
  EXPECT_EQ(code, 7) << "the load was not delivered before the watchdog";
  EXPECT_GE(g_wakes.load(), 1);
  EXPECT_EQ(texture.source_size()->width, 64u);
  set_texture_load_wake(nullptr);
  g_wake_target = nullptr;
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  window.texture = nullptr;
  destroy_and_drain(window.window());
}

// The window closed by the user or the window manager, or a signal (SDL's
// quit event): the blocking loop takes the close, the window goes and the
// loop ends with 0, without another message to wake it.
TEST(AppLoopTest, ACloseFromOutsideEndsTheBlockingLoop) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "a signal" : "the window closed");
    CountingWindow window;
    window.keep_asking = false;
    window.last_frame = 0;
    ASSERT_TRUE(window.create_window(320, 240, 2, {}));
    SDL_Event event{};
    if (signal) {
      event.type = SDL_QUIT;
    } else {
      event.type = SDL_WINDOWEVENT;
      event.window.event = SDL_WINDOWEVENT_CLOSE;
      event.window.windowID = SDL_GetWindowID(platform::sdl_window_of(window.window()));
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    // Were the close not taken, the loop would block for good.
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished] {
      for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!finished) PostQuitMessage(9);
    });
    const int code = window.run_message_loop();
    finished = true;
    watchdog.join();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(IsWindow(window.window()));
    destroy_and_drain(window.window());
  }
}

// Long work on the GUI thread asks at its checkpoints whether a quit waits:
// with none it goes on; with one the process ends there, with the quit's
// code and a line in the log.
TEST(AppQuitDuringLongWork, AWaitingQuitEndsTheProcessAtTheCheckpoint) {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  end_program_if_quit_requested("nothing");  // no quit waits: it returns
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_log_stream(&std::cerr);
        PostQuitMessage(0);
        end_program_if_quit_requested("building a test mesh");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "Quit requested while building a test mesh: the program ends");
}

// The drawing thread inside a mesh build, waiting for a picture that
// another texture fetches (a noise modifier reading the picture a hook
// shows) from a server that holds its reply: a quit is answered at the
// wait's next checkpoint, not when the fetch gives up. Runs in the death
// test's child; ends the process one way or another.
//
// As in the shell, only the drawing thread's checkpoints end the process:
// the loader thread waiting for the fetch it shares passes checkpoints of
// the same name, and a quit answered there would hide a drawing thread
// that never looks.
std::thread::id g_drawing_thread;

[[noreturn]] void wait_for_a_held_picture_with_a_quit_pending() {
  g_drawing_thread = std::this_thread::get_id();
  set_log_stream(&std::cerr);
  // A wait that never looks for the quit fails here rather than hangs.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(3);
  }).detach();
  CResourceFetcher::set_timeout_ms(120000);
  // Never destroyed: the process ends while it holds the reply.
  auto* server = new halvren_test::ScriptedServer(
      [](const std::string&) { return halvren_test::http_ok("never sent"); });
  server->hold();
  const uint16_t port = server->port();
  platform::set_port_map([port](uint16_t p) { return p == 80 ? port : p; });
  IDirect3DDevice9* device = nullptr;
  if (platform::create_recording_device(16, 16, &device) != D3D_OK) std::_Exit(5);
  g_d3d_device = device;
  CRenderContext context(device);
  CTexture shown;
  shown.set_src("http://127.0.0.1/picture.png");
  shown.prepare(&context);
  server->wait_for_requests(1);

  auto* needed = new CTexture;
  needed->AddRef();
  needed->set_src("http://127.0.0.1/picture.png");
  CMeshBuilder mesh;
  const Point3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.add_vertices(points, 3);
  const uint32_t face = mesh.add_polygon(0, 0);
  for (uint32_t v = 0; v < 3; ++v) mesh.add_edge(face, v);
  auto* noise = new CTextureNoise;
  noise->AddRef();
  noise->get_input_storage(0)->local = &mesh;
  noise->get_input_storage(2)->local = static_cast<tessaline::ITexture*>(needed);
  set_long_work_handler([](const char* step) {
    if (std::this_thread::get_id() == g_drawing_thread) end_program_if_quit_requested(step);
  });
  PostQuitMessage(0);
  noise->get_output(0);
  std::_Exit(4);
}

TEST(AppQuitDuringLongWork, AQuitWhileTheDrawingThreadWaitsForAPictureEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wait_for_a_held_picture_with_a_quit_pending(), ::testing::ExitedWithCode(0),
              "Quit requested while waiting for a picture");
}

}  // namespace
