// The message loop on a real window and device: one present per loop pass
// even when a paint message and the frame's redraw fall in the same pass,
// an expose with nothing to redraw still presents, and quit ends the loop
// with its code in both modes.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/app_window.h"
#include "platform/win32_api.h"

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

}  // namespace
