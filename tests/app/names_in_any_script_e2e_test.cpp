// Documents named in any script, in a folder whose name mixes Cyrillic,
// Greek, CJK and an emoji, as the program meets them:
//   - given on the command line (through the layer's command line and the
//     program's own splitting);
//   - chosen in the Open dialog;
//   - typed into the file-name box as real text-input events (each
//     character's UTF-8 reaching the box a byte a message), then Return,
//     under the normal blocking loop;
//   - saved through Save into another such folder and opened from there;
//     and a save that fails there names the file once, as it is.
// Each opens its file, and the document, its tab and the box hold the name
// byte for byte. A name that names no file fails with the system's reason,
// as any other. How the glyphs are drawn is the font's business and is not
// looked at here.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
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
#include "node/util/log.h"
#include "platform/utf8.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"
#include "support/app/app_teardown.h"
#include "support/app/end_to_end.h"
#include "support/app/sdl_input.h"
#include "support/gui/gui_harness.h"
#include "support/names_in_scripts.h"

namespace fs = std::filesystem;

namespace {

using app_harness::wait_for;

// Куб Σφαίρα 円環 🍩 and Ωμέγα 日本 сцена
const char kFolder[] =
    "\xD0\x9A\xD1\x83\xD0\xB1 \xCE\xA3\xCF\x86\xCE\xB1\xCE\xAF\xCF\x81\xCE\xB1 "
    "\xE5\x86\x86\xE7\x92\xB0 \xF0\x9F\x8D\xA9";
const char kOtherFolder[] =
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC "
    "\xD1\x81\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0";
const char kScene[] = "<?xml version='1.0' encoding='utf-8' ?>\n<orx><CScene id='1' /></orx>\n";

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
    if (!tasks.empty()) request_redraw_all();
    CAppView::frame();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++frames_run;
    box_text = g_file_name_box && g_file_name_box->text() ? g_file_name_box->text() : "";
    box_focused = g_file_name_box && g_file_name_box->is_focused();
    if (g_error_display) error_lines = g_error_display->lines();
    document_count = documents().size();
    document_name = current_document() ? current_document()->get_name() : "";
    last_tab =
        tab_box() && tab_box()->tab_count() > 0 ? tab_box()->tab_label(tab_box()->tab_count() - 1) : "";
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
  std::string box_text;
  bool box_focused = false;
  std::vector<std::string> error_lines;
  size_t document_count = 0;
  std::string document_name, last_tab;

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_tasks;
};

class NamesInAnyScript : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.use_in_this_process();
    folder_ = home_.root() / kFolder;
    fs::create_directories(folder_);
    fs::create_directories(home_.root() / kOtherFolder);
    for (const std::string& name : names()) std::ofstream(folder_ / name) << kScene;
  }
  void TearDown() override { app_harness::end_app(app_); }

  // One document for each script.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [script, name] : halvren_test::kNamesInScripts)
      out.push_back(std::string(name) + ".orx");
    return out;
  }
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

  // The document, its tab and the box all hold the path as it is.
  void expect_shown(const std::string& path) {
    ASSERT_NE(app_->current_document(), nullptr);
    EXPECT_EQ(app_->current_document()->get_name(), path);
    EXPECT_EQ(g_file_name_box->text(), path);
    ASSERT_GT(app_->tab_box()->tab_count(), 1);
    EXPECT_EQ(app_->tab_box()->tab_label(app_->tab_box()->tab_count() - 1), path);
  }

  app_harness::TempHome home_{"scripts", gui_harness::data_home()};
  fs::path folder_;
  ProbedApp* app_ = nullptr;
};

TEST_F(NamesInAnyScript, EachNameOnTheCommandLineOpensItsFile) {
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> arguments = arguments_for(path_of(name));
    ASSERT_EQ(arguments, std::vector<std::string>{path_of(name)});
    app_ = new ProbedApp();
    ASSERT_TRUE(app_->create_window(800, 600, 2, arguments));
    expect_shown(path_of(name));
    EXPECT_EQ(app_->tab_box()->tab_count(), 2);
    app_harness::end_app(app_);
  }
  // A name that names no file fails as any other, with the system's words,
  // and the page names it as it is.
  const std::string missing = path_of("\xE6\x97\xA5\xE6\x9C\xAC.orx");
  app_ = new ProbedApp();
  ASSERT_TRUE(app_->create_window(800, 600, 2, arguments_for(missing)));
  EXPECT_EQ(app_->current_document(), nullptr);
  const std::vector<std::string>& lines = g_error_display->lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Failed to load scene\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No such file or directory\n"), lines.end());
  EXPECT_EQ(lines[lines.size() - 2], missing);
}

// Open takes the chooser's name as it is; Save writes into another folder
// named in other scripts, and that copy opens again. A save that fails
// there says so on the page and in the log with the name as it is.
TEST_F(NamesInAnyScript, OpenAndSaveThroughTheDialogsKeepEachName) {
  app_ = new ProbedApp();
  ASSERT_TRUE(app_->create_window(800, 600, 2, {}));
  std::vector<std::string> boxes;
  const platform::MessageBoxHook previous_box = platform::set_message_box_hook([&boxes](const auto& call) {
    boxes.push_back(call.text);
    return IDYES;
  });
  auto choose = [](const std::string& path) {
    platform::set_file_dialog_hook([path](const platform::FileDialogRequest&) { return path; });
  };
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    choose(path_of(name));
    file_command_handler().on_message(nullptr, file_command::kOpen);
    expect_shown(path_of(name));

    const std::string copy = (home_.root() / kOtherFolder / name).string();
    choose(copy);
    file_command_handler().on_message(nullptr, file_command::kSave);
    ASSERT_TRUE(fs::exists(copy));
    choose(copy);
    file_command_handler().on_message(nullptr, file_command::kOpen);
    expect_shown(copy);
  }
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  const std::string copy = (home_.root() / kOtherFolder / names()[0]).string();
  std::ostringstream log;
  set_log_stream(&log);
  set_save_fault(SaveFault::kRename);
  choose(copy);
  file_command_handler().on_message(nullptr, file_command::kSave);
  set_save_fault(SaveFault::kNone);
  set_log_stream(nullptr);
  EXPECT_EQ(g_error_display->lines(),
            (std::vector<std::string>{"Failed to save scene ", copy, "\n", "Input/output error\n"}));
  EXPECT_NE(log.str().find("Failed to save scene " + copy +
                           ": Input/output error (renaming the new file over " + copy + ")"),
            std::string::npos)
      << log.str();

  platform::set_file_dialog_hook(nullptr);
  platform::set_message_box_hook(previous_box);
}

TEST_F(NamesInAnyScript, EachNameTypedIntoTheBoxOpensItsFile) {
  app_ = new ProbedApp();
  ASSERT_TRUE(app_->create_window(800, 600, 2, arguments_for(path_of(names()[0]))));
  ASSERT_NE(app_->current_document(), nullptr);
  ProbedApp& app = *app_;
  const Uint32 window_id = SDL_GetWindowID(platform::sdl_window_of(app.window()));
  const IntRect box = g_file_name_box->get_bounds();

  auto type = [&](const std::string& utf8) {
    // One text event per character, as a keyboard sends them.
    for (size_t i = 0; i < utf8.size(); i = platform::utf8_next(utf8, i))
      app_harness::push_text(window_id, utf8.substr(i, platform::utf8_next(utf8, i) - i).c_str());
  };
  auto key = [&](SDL_Scancode code, SDL_Keycode sym, bool down) {
    app_harness::push_key(window_id, code, sym, down);
  };
  auto click = [&](int x, int y) {
    for (Uint32 kind : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
      app_harness::push_mouse(window_id, kind, x, y);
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
      ASSERT_TRUE(wait_for([&] { return app.read(app.box_text) == path; })) << app.read(app.box_text);
      key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
      key(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
      ASSERT_TRUE(wait_for([&] { return app.read(app.document_count) == opened + 1; }))
          << "not opened; the page says: "
          << (app.read(app.error_lines).empty() ? "" : app.read(app.error_lines)[0]);
      ++opened;
      EXPECT_EQ(app.read(app.box_text), path);
      EXPECT_EQ(app.read(app.document_name), path);
      EXPECT_EQ(app.read(app.last_tab), path);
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
