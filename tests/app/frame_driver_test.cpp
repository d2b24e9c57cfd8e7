// The frame driver on an injected clock: document updates at 60 a second
// on average at any frame rate from 60 Hz up (also after 40 hours of
// program time), redraws at most 120 a second, every frame without a
// document, the elapsed time (0 first, capped at 0.2 s), the frame-rate
// text and a shut-down driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/app_view.h"
#include "node/document/scene_document.h"
#include "platform/win32/timer.h"
#include "scene/frame_clock.h"

namespace {

std::atomic<uint64_t> g_now_ns{0};

class FrameDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now_ns = 0;
    previous_ = platform::set_clock_source([] { return g_now_ns.load(); });
  }
  void TearDown() override { platform::set_clock_source(previous_); }
  // Frames every step_ms for seconds of clock time, starting at start_s.
  static void run(CAppView& app, double start_s, double step_ms, double seconds) {
    const uint64_t start = static_cast<uint64_t>(start_s * 1e9);
    const uint64_t step = static_cast<uint64_t>(step_ms * 1e6);
    const uint64_t frames = static_cast<uint64_t>(std::llround(seconds * 1000.0 / step_ms));
    for (uint64_t i = 0; i <= frames; ++i) {
      g_now_ns = start + i * step;
      app.frame();
    }
  }
  static void attach_document(CAppView& app) {
    auto* document = new CSceneDocument;
    document->AddRef();
    app.attach_scene(document);
  }

  platform::ClockSource previous_;
};

TEST_F(FrameDriverTest, SixtyUpdatesASecondAtAnyFrameRateAndRedrawsAtMost120) {
  struct Case {
    double start_s, step_ms, seconds;
    uint64_t updates, redraws;
  };
  // Redraws need 1/120 s since the last: frames 5 ms apart redraw every
  // second frame. 16.6 ms frames come right at the update step and still
  // update every 1/60 s on average; so do frames after 40 hours of program
  // time (a float clock would move in steps of 1/64 s there).
  const Case cases[] = {{0.0, 5.0, 10.0, 600, 1000},
                        {0.0, 16.6, 9.96, 598, 600},
                        {40.0 * 3600.0, 5.0, 10.0, 600, 1000}};
  for (const Case& c : cases) {
    CAppView app;
    attach_document(app);
    run(app, c.start_s, c.step_ms, c.seconds);
    EXPECT_NEAR(static_cast<double>(app.update_count()), static_cast<double>(c.updates), 1.0) << c.step_ms;
    EXPECT_NEAR(static_cast<double>(app.redraw_count()), static_cast<double>(c.redraws), 1.0) << c.step_ms;
  }
}

TEST_F(FrameDriverTest, WithoutADocumentEveryFrameRedrawsAndNothingUpdates) {
  CAppView app;
  run(app, 0.0, 2.0, 0.1);
  EXPECT_EQ(app.redraw_count(), app.frame_count());
  EXPECT_EQ(app.update_count(), 0u);
}

TEST_F(FrameDriverTest, ElapsedStartsAtZeroAndAStallCountsAsAFifthOfASecond) {
  CAppView app;
  g_now_ns = 1'000'000'000;
  app.frame();
  EXPECT_EQ(g_frame_clock.get_elapsed(), 0.0f);
  g_now_ns = 1'010'000'000;
  app.frame();
  EXPECT_NEAR(g_frame_clock.get_elapsed(), 0.01f, 1e-6f);
  g_now_ns = 4'010'000'000;
  app.frame();
  EXPECT_FLOAT_EQ(g_frame_clock.get_elapsed(), 0.2f);
  EXPECT_NEAR(g_frame_clock.get_time(), 4.01f, 1e-5f);
}

TEST_F(FrameDriverTest, FrameRateTextChangesOnlyAfterMoreThanASecond) {
  CAppView app;
  attach_document(app);
  run(app, 0.0, 10.0, 1.0);  // the last frame exactly 1 s after the first
  EXPECT_EQ(app.fps_text(), "");
  g_now_ns = 1'010'000'000;
  app.frame();
  // 102 frames over 1.01 s.
  EXPECT_EQ(app.fps_text(), "FPS: 100.990097");
  const std::string first = app.fps_text();
  for (int i = 2; i <= 50; ++i) {
    g_now_ns = 1'010'000'000 + static_cast<uint64_t>(i) * 10'000'000;
    app.frame();
  }
  EXPECT_EQ(app.fps_text(), first);
}

TEST_F(FrameDriverTest, AfterShutdownAFrameDoesNothing) {
  CAppView app;
  attach_document(app);
  run(app, 0.0, 10.0, 0.1);
  const uint64_t frames = app.frame_count();
  const uint64_t updates = app.update_count();
  app.shutdown();
  run(app, 1.0, 10.0, 0.1);
  EXPECT_EQ(app.frame_count(), frames);
  EXPECT_EQ(app.update_count(), updates);
}

}  // namespace
