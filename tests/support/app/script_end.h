// The end of a script that runs on a thread of its own beside the
// application's blocking loop in this process.
//
// The script must not post the quit itself: a quit that waits while the
// loop's thread is inside long work (a mesh build, a draw, a present) ends
// the process at that work's checkpoint, as it does for the user, and on a
// busy machine the test would end with it, half run. So the script asks, and
// the probe's next frame, on the loop's own thread, lets the checkpoints go
// (the test's loop is to end by returning, not where it stands) and posts
// the quit. The frames the loop still runs for messages queued before the
// quit draw nothing. Should no frame come (a modal dialog's own loop holds
// the thread after a failed step), the script posts the quit itself after a
// while, so that nothing hangs.
//
//   // the probe:   void frame() override { if (end.take()) return; ... }
//   // the script:  body(); end.ask(app->window());
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "node/util/long_work.h"
#include "platform/win32/win32_api.h"

namespace app_harness {

class ScriptEnd {
 public:
  // On the script's thread, once, at its end.
  void ask(HWND window) {
    m_asked = true;
    PostMessageA(window, WM_NULL, 0, 0);  // a blocking loop draws a frame for it
    for (int waited = 0; waited < 1000 && !m_taken; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!m_taken.exchange(true)) PostQuitMessage(0);
  }
  // At the top of the probe's frame, on the loop's thread: true once the
  // script has ended and the quit is posted (the frame then does nothing).
  bool take() {
    if (!m_asked) return false;
    if (!m_taken.exchange(true)) {
      set_long_work_handler(nullptr);
      PostQuitMessage(0);
    }
    return true;
  }

 private:
  std::atomic<bool> m_asked{false};
  std::atomic<bool> m_taken{false};
};

}  // namespace app_harness
