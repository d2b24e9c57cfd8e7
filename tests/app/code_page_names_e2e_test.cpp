// File names with letters of the GUI's code page (é, ü, ñ, ß, a blank) and
// one with a character outside it (Ω), in a folder with an accented name:
//   - given on the command line (through the layer's command line and the
//     program's own splitting): each opens its file, and the file-name box
//     and the tab hold the name in the code page; the one outside the code
//     page opens nothing and the "Errors" page says why;
//   - chosen in the Open dialog (the chooser answers in UTF-8): each opens
//     its file; the one outside the code page is refused with the reason;
//   - typed into the file-name box as real text-input events, then Return,
//     under the normal blocking loop: each opens its file; the character
//     outside the code page types nothing, so the name in the box (which
//     names no file) fails with its name on the "Errors" page;
//   - drawn: the box shows "ü" as a letter of its own, exactly where "u"
//     would be, and only its dots differ.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "app/tokenizer.h"
#include "gui/tab_box/tab_box.h"
#include "gui/widgets/text_box.h"
#include "node/document/scene_document.h"
#include "platform/code_page.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"
#include "support/app/app_teardown.h"
#include "support/app/end_to_end.h"
#include "support/gui/gui_harness.h"

namespace fs = std::filesystem;

namespace {

using app_harness::wait_for;

std::string to_code_page(const std::string& utf8) {
  std::string text;
  EXPECT_EQ(platform::utf8_to_code_page(utf8, &text), platform::TextConversion::kConverted) << utf8;
  return text;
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
      if (m_picture_wanted && m_mark == 0) m_mark = drawn_count() + 1;
    }
    for (auto& task : tasks) task();
    if (!tasks.empty()) request_redraw_all();
    CAppView::frame();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++frames_run;
    box_text = g_file_name_box && g_file_name_box->text() ? g_file_name_box->text() : "";
    box_focused = g_file_name_box && g_file_name_box->is_focused();
    if (g_error_display) error_lines = g_error_display->lines();
    document_count = documents().size();
    document_name = current_document() ? current_document()->get_name() : "";
    last_tab = tab_box() && tab_box()->tab_count() > 0 ? tab_box()->tab_label(tab_box()->tab_count() - 1) : "";
    if (m_picture_wanted && drawn_count() >= m_mark) {
      picture = read_screen();
      m_picture_wanted = false;
    }
  }
  // Runs on the loop's thread at the start of the next frame.
  void run_on_loop(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    PostMessageA(window(), WM_NULL, 0, 0);  // the blocking loop runs a frame after a message
  }
  // Asks for the screen as drawn after the next whole redraw.
  void want_picture() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      picture = {};
      m_picture_wanted = true;
      m_mark = 0;
    }
    run_on_loop([] {});
  }
  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return field;
  }

  std::atomic<uint64_t> frames_run{0};
  std::string box_text;
  bool box_focused = false;
  std::vector<std::string> error_lines;
  size_t document_count = 0;
  std::string document_name, last_tab;
  ScreenPixels picture;

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_tasks;
  bool m_picture_wanted = false;
  uint64_t m_mark = 0;
};

class AccentedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.use_in_this_process();
    folder_ = home_.root() / "dossier \xC3\xA9t\xC3\xA9";
    fs::create_directories(folder_);
    for (const std::string& name : names())
      std::ofstream(folder_ / name) << "<?xml version='1.0' encoding='utf-8' ?>\n<orx><CScene id='1' /></orx>\n";
  }
  void TearDown() override { app_harness::end_app(app_); }

  // A blank, e acute, u umlaut, n tilde, sharp s; capital omega, which the
  // code page lacks.
  static std::vector<std::string> names() {
    return {"caf\xC3\xA9.orx", "a b \xC3\xBC.orx", "ma\xC3\xB1" "ana.orx", "Stra\xC3\x9F" "e.orx", "\xCE\xA9mega.orx"};
  }
  static bool outside(const std::string& name) { return name.starts_with("\xCE\xA9"); }
  std::string path_of(const std::string& name) const { return (folder_ / name).string(); }

  // The arguments the program's WinMain makes of the command line the
  // layer builds from argv.
  static std::vector<std::string> arguments_for(const std::string& argument) {
    static std::string line;
    const char* argv[] = {"halvren", argument.c_str()};
    platform::run_win_main(2, argv, [](HINSTANCE, HINSTANCE, LPSTR command_line, int) {
      line = command_line;
      return 0;
    });
    return split_command_line(line.c_str());
  }

  app_harness::TempHome home_{"accents", gui_harness::data_home()};
  fs::path folder_;
  ProbedApp* app_ = nullptr;
};

TEST_F(AccentedNames, EachNameOnTheCommandLineOpensItsFile) {
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> arguments = arguments_for(path_of(name));
    ASSERT_EQ(arguments.size(), 1u);
    app_ = new ProbedApp();
    ASSERT_TRUE(app_->create_window(800, 600, 2, arguments));
    ASSERT_NE(g_error_display, nullptr);
    if (outside(name)) {
      EXPECT_EQ(app_->current_document(), nullptr);
      const std::vector<std::string>& lines = g_error_display->lines();
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[0], "Failed to load scene\n");
      EXPECT_EQ(lines[1], std::string(platform::kNoCodePageMapping) + "\n");
      // The name as the page can show it; no file of that name was tried.
      EXPECT_EQ(lines[2], to_code_page(folder_.string()) + "/?mega.orx");
    } else {
      const std::string expected = to_code_page(path_of(name));
      ASSERT_NE(app_->current_document(), nullptr);
      EXPECT_EQ(app_->current_document()->get_name(), expected);
      EXPECT_EQ(g_file_name_box->text(), expected);
      ASSERT_EQ(app_->tab_box()->tab_count(), 2);
      EXPECT_STREQ(app_->tab_box()->tab_label(1), expected.c_str());
    }
    app_harness::end_app(app_);
  }
}

// The file chooser answers in UTF-8; Open loads the name it chose, or, for
// a name the code page cannot hold, says why and loads nothing.
TEST_F(AccentedNames, EachNameChosenInTheOpenDialogOpensItsFile) {
  app_ = new ProbedApp();
  ASSERT_TRUE(app_->create_window(800, 600, 2, {}));
  std::vector<std::string> boxes;
  const platform::MessageBoxHook previous_box = platform::set_message_box_hook([&boxes](const auto& call) {
    boxes.push_back(call.text);
    return IDOK;
  });
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    boxes.clear();
    const size_t opened = app_->documents().size();
    platform::set_file_dialog_hook([this, name](const platform::FileDialogRequest&) { return path_of(name); });
    file_command_handler().on_message(nullptr, file_command::kOpen);
    if (outside(name)) {
      EXPECT_EQ(app_->documents().size(), opened);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(platform::kNoCodePageMapping), std::string::npos) << boxes[0];
      continue;
    }
    ASSERT_EQ(app_->documents().size(), opened + 1);
    EXPECT_EQ(app_->current_document()->get_name(), to_code_page(path_of(name)));
    EXPECT_EQ(g_file_name_box->text(), to_code_page(path_of(name)));
    EXPECT_TRUE(boxes.empty());
  }
  platform::set_file_dialog_hook(nullptr);
  platform::set_message_box_hook(previous_box);
}

TEST_F(AccentedNames, EachNameTypedIntoTheBoxOpensItsFileAndShowsAsItIs) {
  app_ = new ProbedApp();
  ASSERT_TRUE(app_->create_window(800, 600, 2, arguments_for(path_of(names()[0]))));
  ASSERT_NE(app_->current_document(), nullptr);
  ProbedApp& app = *app_;
  const Uint32 window_id = SDL_GetWindowID(platform::sdl_window_of(app.window()));
  const IntRect box = g_file_name_box->get_bounds();

  auto push = [window_id](SDL_Event e) {
    e.key.windowID = window_id;  // the same place in every event kind used here
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  auto type = [&](const std::string& utf8) {
    // One text event per character, as a keyboard sends them.
    for (size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      std::memcpy(e.text.text, utf8.data() + i, length);
      e.text.windowID = window_id;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
      i += length;
    }
  };
  auto key = [&](SDL_Scancode code, SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    push(e);
  };
  auto click = [&](int x, int y) {
    for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window_id, e.motion.x = x, e.motion.y = y;
      } else {
        e.button.windowID = window_id, e.button.button = SDL_BUTTON_LEFT, e.button.clicks = 1;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x, e.button.y = y;
      }
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
  };
  // Pixels of the box's row in two pictures that differ, and their columns.
  struct Difference {
    int count = 0, left = 1 << 30, right = -1;
  };
  auto compare = [&box](const CAppView::ScreenPixels& a, const CAppView::ScreenPixels& b) {
    Difference d;
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) {
        const size_t i = (static_cast<size_t>(y) * a.width + x) * 4;
        if (std::memcmp(&a.rgba[i], &b.rgba[i], 3) == 0) continue;
        ++d.count;
        d.left = std::min(d.left, x);
        d.right = std::max(d.right, x);
      }
    return d;
  };
  auto picture = [&app] {
    app.want_picture();
    EXPECT_TRUE(wait_for([&app] { return !app.read(app.picture).rgba.empty(); }));
    return app.read(app.picture);
  };

  auto script_body = [&] {
    ASSERT_TRUE(wait_for([&] { return app.frames_run > 0; }));
    size_t opened = app.read(app.document_count);
    for (const std::string& name : names()) {
      SCOPED_TRACE(name);
      const std::string path = path_of(name);
      app.run_on_loop([] { g_file_name_box->set_text("", false); });
      click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      ASSERT_TRUE(wait_for([&] { return app.read(app.box_text).empty() && app.read(app.box_focused); }));
      type(path);
      // Typed as the box holds text: in the code page, and without what
      // the code page lacks.
      const std::string shown = outside(name) ? to_code_page(folder_.string()) + "/mega.orx" : to_code_page(path);
      ASSERT_TRUE(wait_for([&] { return app.read(app.box_text) == shown; })) << app.read(app.box_text);
      key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
      key(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
      if (outside(name)) {
        auto page_has = [&app](const std::string& text) {
          for (const std::string& line : app.read(app.error_lines))
            if (line.find(text) != std::string::npos) return true;
          return false;
        };
        ASSERT_TRUE(wait_for([&] { return page_has("Failed to load scene"); }));
        EXPECT_EQ(app.read(app.document_count), opened);
        EXPECT_TRUE(page_has(shown)) << "the page names what was tried";
        continue;
      }
      ASSERT_TRUE(wait_for([&] { return app.read(app.document_count) == opened + 1; })) << "not opened";
      ++opened;
      EXPECT_EQ(app.read(app.box_text), shown);
      EXPECT_EQ(app.read(app.document_name), shown);
      EXPECT_EQ(app.read(app.last_tab), shown);

      if (name == "a b \xC3\xBC.orx") {
        // The same text with "u" (both set alike, so the caret stands at the
        // start in both): the letters after it stay where they are, and
        // only that letter differs.
        std::string plain = shown;
        plain[plain.size() - 5] = 'u';
        app.run_on_loop([plain] { g_file_name_box->set_text(plain.c_str(), false); });
        const CAppView::ScreenPixels with_u = picture();
        app.run_on_loop([shown] { g_file_name_box->set_text(shown.c_str(), false); });
        const CAppView::ScreenPixels with_umlaut = picture();
        ASSERT_FALSE(with_umlaut.rgba.empty() || with_u.rgba.empty());
        const Difference d = compare(with_umlaut, with_u);
        EXPECT_GT(d.count, 1) << "the umlaut's dots are drawn";
        EXPECT_LE(d.right - d.left, 8) << "only one letter differs, from " << d.left << " to " << d.right;
      }
    }
  };
  // The script's end, or a failed step in it, ends the loop.
  std::thread script([&] {
    script_body();
    PostQuitMessage(0);
  });
  EXPECT_EQ(app.run_message_loop(), 0);
  script.join();
}

}  // namespace
