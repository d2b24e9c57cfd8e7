// The application with a probe in its frame, for end-to-end tests that run
// its blocking loop on the test's thread while a script drives it from a
// thread of its own: the probe runs the script's requests on the loop's
// thread at the start of a frame, and after the frame publishes what the
// script watches (a subclass's publish(), under the lock read() takes).
//
//   class ProbedApp : public app_harness::ScriptedApp {
//     void publish() override { box_text = ...; }
//    public:
//     std::string box_text;
//   };
//   app->run_script([&] { ...; ASSERT_TRUE(wait_for([&] { return app->read(app->box_text) == "x"; })); });
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_view.h"
#include "support/app/end_to_end.h"
#include "support/app/script_end.h"

namespace app_harness {

class ScriptedApp : public CAppView {
 public:
  void frame() final {
    if (m_script_end.take()) return;
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    if (!tasks.empty() && m_redraw_after_tasks) request_redraw_all();
    CAppView::frame();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++frames_run;
    publish();
  }

  // Runs on the loop's thread at the start of the next frame.
  void run_on_loop(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    PostMessageA(window(), WM_NULL, 0, 0);  // the blocking loop runs a frame after a message
  }

  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return field;
  }

  // Runs the blocking loop here while the script runs on a thread of its
  // own, from the loop's first frame on (what publish() gives is then the
  // application's). The script's end, or a failed step in it, ends the
  // loop.
  void run_script(const std::function<void()>& body) {
    std::thread script([&] {
      if (wait_for([this] { return frames_run > 0; }))
        body();
      else
        ADD_FAILURE() << "no frame ran";
      m_script_end.ask(window());
    });
    EXPECT_EQ(run_message_loop(), 0);
    script.join();
  }

  std::atomic<uint64_t> frames_run{0};

 protected:
  // After every frame, under the lock: copies what the script watches.
  virtual void publish() {}
  // Whether the frame after a request redraws the whole window (for
  // requests that change what it shows without asking for a redraw).
  void set_redraw_after_tasks(bool redraw) { m_redraw_after_tasks = redraw; }

 private:
  ScriptEnd m_script_end;
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_tasks;
  bool m_redraw_after_tasks = false;
};

}  // namespace app_harness
