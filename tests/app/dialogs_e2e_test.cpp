// The file commands as a user meets them under the normal blocking loop,
// with real SDL events pushed into the window's queue from a second thread
// and the dialogs answered through the hooks tests put in their place:
//   - two documents open, the first one's tab clicked: File > Save writes
//     the first one; with the "Errors" page shown, the one shown last;
//   - after a dialog closes with the pointer outside the window (the
//     dialog took the pointer and the keyboard, as a chooser does on a
//     desktop without a window manager), the first click on the menu bar
//     opens its menu, and a click in the file-name box takes the typed text.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "gui/menu/menu.h"
#include "gui/tab_box/tab_box.h"
#include "gui/widgets/text_box.h"
#include "node/document/scene_document.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"
#include "support/app/app_teardown.h"
#include "support/app/end_to_end.h"
#include "support/app/sdl_input.h"
#include "support/gui/gui_harness.h"

namespace fs = std::filesystem;

namespace {

using app_harness::wait_for;

std::string scene_named(const char* name) {
  return std::string("<?xml version='1.0' encoding='utf-8' ?>\n<orx><CScene name='") + name +
         "' id='1' /></orx>\n";
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The application with a probe in its frame: it publishes what the script
// watches and runs the script's requests on the loop's thread.
class ProbedApp : public CAppView {
 public:
  void frame() override {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    CAppView::frame();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++frames_run;
    document_count = documents().size();
    current_tab = tab_box() ? tab_box()->current_tab() : -1;
    menu_open = menu_bar() && menu_bar()->sub_menu() && menu_bar()->sub_menu()->is_attached();
    box_focused = g_file_name_box && g_file_name_box->is_focused();
    box_text = g_file_name_box && g_file_name_box->text() ? g_file_name_box->text() : "";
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

  std::atomic<uint64_t> frames_run{0};
  size_t document_count = 0;
  int32_t current_tab = -1;
  bool menu_open = false;
  bool box_focused = false;
  std::string box_text;

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_tasks;
};

class DialogsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.use_in_this_process();
    std::ofstream(home_.root() / "first.orx") << scene_named("first");
    std::ofstream(home_.root() / "second.orx") << scene_named("second");
  }
  void TearDown() override {
    platform::set_file_dialog_hook(nullptr);
    platform::set_message_box_hook(nullptr);
    app_harness::end_app(app_);
  }
  std::string path_of(const char* name) const { return (home_.root() / name).string(); }

  void start(const std::vector<std::string>& arguments) {
    app_ = new ProbedApp();
    ASSERT_TRUE(app_->create_window(800, 600, 2, arguments));
    window_id_ = SDL_GetWindowID(platform::sdl_window_of(app_->window()));
  }

  // Runs the normal blocking loop while the script runs on a thread of its
  // own; the script's end, or a failed step in it, ends the loop.
  void run_script(const std::function<void()>& body) {
    std::thread script([&] {
      if (wait_for([this] { return app_->frames_run > 0; }))
        body();
      else
        ADD_FAILURE() << "no frame ran";
      PostQuitMessage(0);
    });
    EXPECT_EQ(app_->run_message_loop(), 0);
    script.join();
  }

  // A press and a release at the point, after a move there, as a mouse
  // sends them (window id 0: SDL's mouse focus, which a pointer that came
  // back into the window has again).
  void click(int x, int y) const {
    for (Uint32 kind : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
      app_harness::push_mouse(window_id_, kind, x, y);
  }
  static Point2i middle(const IntRect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // File, then the item of its menu (1 "Open ...", 2 "Save"), by where the
  // menus draw them.
  void choose_file_item(uint32_t item) {
    ProbedApp& app = *app_;
    CMenu* bar = app.menu_bar();
    const IntRect b = bar->get_bounds();
    const Point2i file = bar->item_position(0);
    click(b.left + file.x + 4, b.top + file.y + 4);
    ASSERT_TRUE(wait_for([&] { return app.read(app.menu_open); })) << "File did not open";
    const IntRect p = bar->sub_menu()->get_bounds();
    const Point2i at = bar->sub_menu()->item_position(item);
    click(p.left + at.x + 4, p.top + at.y + 4);
  }

  app_harness::TempHome home_{"dialogs", gui_harness::data_home()};
  ProbedApp* app_ = nullptr;
  Uint32 window_id_ = 0;
};

// The tab clicked is the document Save writes, not the one opened last;
// with the "Errors" page in front, the one whose page was shown last.
TEST_F(DialogsEndToEnd, SaveWritesTheDocumentWhosePageIsShown) {
  ASSERT_NO_FATAL_FAILURE(start({path_of("first.orx")}));
  std::atomic<int> asked{0};
  std::string answer;
  std::mutex answer_mutex;
  platform::set_file_dialog_hook([&](const platform::FileDialogRequest&) -> std::optional<std::string> {
    ++asked;
    std::lock_guard<std::mutex> lock(answer_mutex);
    return answer;
  });
  auto answer_with = [&](const std::string& path) {
    std::lock_guard<std::mutex> lock(answer_mutex);
    answer = path;
  };
  ProbedApp& app = *app_;
  run_script([&] {
    answer_with(path_of("second.orx"));
    ASSERT_NO_FATAL_FAILURE(choose_file_item(1));
    ASSERT_TRUE(wait_for([&] { return app.read(app.document_count) == 2; }));
    CTabBox* tabs = app.tab_box();
    ASSERT_EQ(app.read(app.current_tab), 2);  // Errors, first, second

    // The first document's tab.
    const Point2i first = middle(tabs->tab_rect(1));
    click(first.x, first.y);
    ASSERT_TRUE(wait_for([&] { return app.read(app.current_tab) == 1; }));
    answer_with(path_of("saved.orx"));
    ASSERT_NO_FATAL_FAILURE(choose_file_item(2));
    ASSERT_TRUE(wait_for([&] { return asked == 2 && fs::exists(path_of("saved.orx")); }));
    EXPECT_NE(read(path_of("saved.orx")).find("name='first'"), std::string::npos)
        << read(path_of("saved.orx"));

    // The "Errors" page in front: the first one was shown last.
    const Point2i errors = middle(tabs->tab_rect(0));
    click(errors.x, errors.y);
    ASSERT_TRUE(wait_for([&] { return app.read(app.current_tab) == 0; }));
    answer_with(path_of("saved again.orx"));
    ASSERT_NO_FATAL_FAILURE(choose_file_item(2));
    ASSERT_TRUE(wait_for([&] { return asked == 3 && fs::exists(path_of("saved again.orx")); }));
    EXPECT_NE(read(path_of("saved again.orx")).find("name='first'"), std::string::npos);
  });
}

// What the window system does while a chooser is up, as the window layer
// meets it: the pointer leaves for the dialog and the button pressed on
// the menu item is released over it, the dialog takes the keyboard, and
// nothing of it reaches the views (the modal loop drops the input). After
// the dialog, the pointer comes back where it was last seen in the window:
// the system reports it entering, but no move. The first press on the menu
// bar opens its menu all the same, and a press in the file-name box takes
// the text typed next, which comes without a window (no window manager
// gave the keyboard back). While the dialog is up the window holds no
// capture, which would give it the dialog's clicks.
TEST_F(DialogsEndToEnd, TheMenuAndTheBoxAnswerTheFirstClickAfterADialog) {
  ASSERT_NO_FATAL_FAILURE(start({path_of("first.orx")}));
  std::atomic<int> dialogs{0};
  std::atomic<bool> captured_during{false};
  const Uint32 id = window_id_;
  platform::set_file_dialog_hook([&](const platform::FileDialogRequest&) -> std::optional<std::string> {
    captured_during = captured_during || GetCapture() != nullptr;
    const auto window_event = [id](Uint8 what) {
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.windowID = id;
      e.window.event = what;
      SDL_PushEvent(&e);
    };
    window_event(SDL_WINDOWEVENT_LEAVE);
    app_harness::push_mouse(id, SDL_MOUSEMOTION, 900, 650);
    app_harness::push_mouse(id, SDL_MOUSEBUTTONUP, 900, 650);
    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    platform::pump_modal_messages();
    return path_of(("saved " + std::to_string(++dialogs) + ".orx").c_str());
  });
  ProbedApp& app = *app_;
  const auto back_in_the_window = [&] {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_ENTER;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  const auto press_and_release = [&](const Point2i& at) {
    app_harness::push_mouse(id, SDL_MOUSEBUTTONDOWN, at.x, at.y);
    app_harness::push_mouse(id, SDL_MOUSEBUTTONUP, at.x, at.y);
  };
  run_script([&] {
    // File > Save: the pop-up's item is chosen on the press.
    ASSERT_NO_FATAL_FAILURE(choose_file_item(2));
    ASSERT_TRUE(wait_for([&] { return dialogs == 1 && fs::exists(path_of("saved 1.orx")); }));
    EXPECT_FALSE(captured_during);
    ASSERT_TRUE(wait_for([&] { return !app.read(app.menu_open); }));

    CMenu* bar = app.menu_bar();
    const Point2i file = bar->item_position(0);
    back_in_the_window();
    press_and_release({bar->get_bounds().left + file.x + 4, bar->get_bounds().top + file.y + 4});
    EXPECT_TRUE(wait_for([&] { return app.read(app.menu_open); })) << "the press on File was not answered";

    // Save again from the open menu, then the box.
    const IntRect p = bar->sub_menu()->get_bounds();
    const Point2i save = bar->sub_menu()->item_position(2);
    click(p.left + save.x + 4, p.top + save.y + 4);
    ASSERT_TRUE(wait_for([&] { return dialogs == 2 && fs::exists(path_of("saved 2.orx")); }));
    back_in_the_window();
    press_and_release(middle(g_file_name_box->get_bounds()));
    EXPECT_TRUE(wait_for([&] { return app.read(app.box_focused); }))
        << "the press in the box was not answered";
    app_harness::push_text(0, "typed");
    EXPECT_TRUE(wait_for([&] { return app.read(app.box_text).find("typed") != std::string::npos; }))
        << app.read(app.box_text);
  });
}

}  // namespace
