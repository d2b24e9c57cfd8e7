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
// as any other.
// Then what the user sees: the box, the tab and the "Errors" page draw each
// letter of such a name (Latin, Greek, Cyrillic), and the placeholder only
// for what the font lacks (CJK, emoji); typed characters are edited whole
// (Backspace, typing over a selection).
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/file_commands.h"
#include "app/tokenizer.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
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
#include "render/font.h"
#include "support/app/app_teardown.h"
#include "support/app/end_to_end.h"
#include "support/app/script_end.h"
#include "support/app/sdl_input.h"
#include "support/gui/gui_harness.h"
#include "support/names_in_scripts.h"

namespace fs = std::filesystem;

namespace {

using app_harness::wait_for;
using Pixels = CAppView::ScreenPixels;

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
    if (script_end.take()) return;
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
    box_caret = g_file_name_box ? g_file_name_box->caret() : 0;
    box_anchor = g_file_name_box ? g_file_name_box->anchor() : 0;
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

  // The script's end, taken at the start of a frame.
  app_harness::ScriptEnd script_end;
  std::atomic<uint64_t> frames_run{0};
  std::string box_text;
  bool box_focused = false;
  int32_t box_caret = 0, box_anchor = 0;
  std::vector<std::string> error_lines;
  size_t document_count = 0;
  std::string document_name, last_tab;

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_tasks;
};

// The window as a whole redraw draws it now. Only while the loop does not
// run: the picture is drawn and read on this thread, so it shows every
// change made before it.
Pixels redrawn(CAppView& app) {
  app.invalidate_and_present();
  return app.read_screen();
}

// The pixels that differ between two pictures in a rectangle, and the
// columns they span.
struct Difference {
  int count = 0;
  int left = std::numeric_limits<int>::max();
  int right = -1;
};
Difference compare(const Pixels& a, const Pixels& b, const IntRect& r) {
  Difference d;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 4;
      if (std::memcmp(&a.rgba[i], &b.rgba[i], 3) == 0) continue;
      ++d.count;
      d.left = std::min(d.left, x);
      d.right = std::max(d.right, x);
    }
  return d;
}

// A line of text as a view draws it: the columns of each character's
// advance (from the font's measures) and the rows of the line.
struct DrawnLine {
  std::vector<std::string> characters;
  std::vector<int> starts;  // character i spans [starts[i], starts[i + 1])
  int top = 0, bottom = 0;
  int slack = 0;  // how far a glyph's ink may reach past its advance: the spacing
  IntRect cells(size_t first, size_t count) const {
    return {starts[first], top, starts[first + count], bottom};
  }
};
DrawnLine drawn_line(IFont* font, const std::string& text, int x0, int top, int bottom) {
  DrawnLine line;
  for (size_t i = 0; i < text.size(); i = platform::utf8_next(text, i))
    line.characters.push_back(text.substr(i, platform::utf8_next(text, i) - i));
  for (size_t n = 0; n <= line.characters.size(); ++n)
    line.starts.push_back(x0 + font_text_width(font, text.c_str(), static_cast<int32_t>(n)));
  line.top = top;
  line.bottom = bottom;
  line.slack = font->get_spacing() + 1;
  return line;
}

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

  // A new application on the arguments, its window's id kept for input.
  void start(const std::vector<std::string>& arguments) {
    app_ = new ProbedApp();
    ASSERT_TRUE(app_->create_window(800, 600, 2, arguments));
    window_id_ = SDL_GetWindowID(platform::sdl_window_of(app_->window()));
  }

  // The document, its tab and the box all hold the path as it is.
  void expect_shown(const std::string& path) {
    ASSERT_NE(app_->current_document(), nullptr);
    EXPECT_EQ(app_->current_document()->get_name(), path);
    EXPECT_EQ(g_file_name_box->text(), path);
    ASSERT_GT(app_->tab_box()->tab_count(), 1);
    EXPECT_EQ(app_->tab_box()->tab_label(app_->tab_box()->tab_count() - 1), path);
  }

  // Runs the normal blocking loop while the script runs on a thread of its
  // own, from the loop's first frame on (what the probe publishes is then
  // the application's). The script's end, or a failed step in it, ends the
  // loop.
  void run_script(const std::function<void()>& body) {
    std::thread script([&] {
      if (wait_for([this] { return app_->frames_run > 0; }))
        body();
      else
        ADD_FAILURE() << "no frame ran";
      app_->script_end.ask(app_->window());
    });
    EXPECT_EQ(app_->run_message_loop(), 0);
    script.join();
  }

  // Input as the window system sends it. Text: one event per character, as
  // a keyboard sends them.
  void type(const std::string& utf8) const {
    for (size_t i = 0; i < utf8.size(); i = platform::utf8_next(utf8, i))
      app_harness::push_text(window_id_, utf8.substr(i, platform::utf8_next(utf8, i) - i).c_str());
  }
  void key(SDL_Scancode code, SDL_Keycode sym, bool down) const {
    app_harness::push_key(window_id_, code, sym, down);
  }
  void press(SDL_Scancode code, SDL_Keycode sym) const {
    key(code, sym, true);
    key(code, sym, false);
  }
  void click(int x, int y) const {
    for (Uint32 kind : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
      app_harness::push_mouse(window_id_, kind, x, y);
  }
  // In the loop's script: the box focused and emptied.
  void focus_empty_box() {
    ProbedApp& app = *app_;
    const IntRect box = g_file_name_box->get_bounds();
    app.run_on_loop([] { g_file_name_box->set_text("", false); });
    click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    ASSERT_TRUE(wait_for([&] { return app.read(app.box_text).empty() && app.read(app.box_focused); }));
  }

  app_harness::TempHome home_{"scripts", gui_harness::data_home()};
  fs::path folder_;
  ProbedApp* app_ = nullptr;
  Uint32 window_id_ = 0;
};

TEST_F(NamesInAnyScript, EachNameOnTheCommandLineOpensItsFile) {
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> arguments = arguments_for(path_of(name));
    ASSERT_EQ(arguments, std::vector<std::string>{path_of(name)});
    ASSERT_NO_FATAL_FAILURE(start(arguments));
    expect_shown(path_of(name));
    EXPECT_EQ(app_->tab_box()->tab_count(), 2);
    app_harness::end_app(app_);
  }
  // A backslash in a file's name is part of it where reading it as a
  // separator finds nothing.
  const std::string backslash = path_of("back\\slash.orx");
  std::ofstream(backslash) << kScene;
  ASSERT_NO_FATAL_FAILURE(start(arguments_for(backslash)));
  expect_shown(backslash);
  app_harness::end_app(app_);
  // A name that names no file fails as any other, with the system's words,
  // and the page names it as it is.
  const std::string missing = path_of("\xE6\x97\xA5\xE6\x9C\xAC.orx");
  ASSERT_NO_FATAL_FAILURE(start(arguments_for(missing)));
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
  ASSERT_NO_FATAL_FAILURE(start({}));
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
            (std::vector<std::string>{"Failed to save scene " + copy + "\n", "Input/output error\n"}));
  EXPECT_NE(log.str().find("Failed to save scene " + copy +
                           ": Input/output error (renaming the new file over " + copy + ")"),
            std::string::npos)
      << log.str();

  platform::set_file_dialog_hook(nullptr);
  platform::set_message_box_hook(previous_box);
}

TEST_F(NamesInAnyScript, EachNameTypedIntoTheBoxOpensItsFile) {
  ASSERT_NO_FATAL_FAILURE(start(arguments_for(path_of(names()[0]))));
  ASSERT_NE(app_->current_document(), nullptr);
  ProbedApp& app = *app_;
  run_script([&] {
    size_t opened = app.read(app.document_count);
    for (const std::string& name : names()) {
      SCOPED_TRACE(name);
      const std::string path = path_of(name);
      ASSERT_NO_FATAL_FAILURE(focus_empty_box());
      type(path);
      ASSERT_TRUE(wait_for([&] { return app.read(app.box_text) == path; })) << app.read(app.box_text);
      press(SDL_SCANCODE_RETURN, SDLK_RETURN);
      ASSERT_TRUE(wait_for([&] { return app.read(app.document_count) == opened + 1; }))
          << "not opened; the page says: "
          << (app.read(app.error_lines).empty() ? "" : app.read(app.error_lines)[0]);
      ++opened;
      EXPECT_EQ(app.read(app.box_text), path);
      EXPECT_EQ(app.read(app.document_name), path);
      EXPECT_EQ(app.read(app.last_tab), path);
    }
  });
}

// Through the real queue: each typed character's bytes arrive a WM_CHAR
// each and go in as one character; Backspace takes a whole character; a
// character typed over a selection replaces it, once.
TEST_F(NamesInAnyScript, TypedCharactersAreEditedWhole) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ProbedApp& app = *app_;
  // Куб 🍩, ф, Σ
  const std::string cube = "\xD0\x9A\xD1\x83\xD0\xB1", donut = "\xF0\x9F\x8D\xA9";
  const std::string ef = "\xD1\x84", sigma = "\xCE\xA3";
  auto box_is = [&](const std::string& text, int32_t caret, int32_t anchor) {
    return wait_for([&] {
      return app.read(app.box_text) == text && app.read(app.box_caret) == caret && app.read(app.box_anchor) == anchor;
    }) || (ADD_FAILURE() << "the box holds \"" << app.read(app.box_text) << "\", caret " << app.read(app.box_caret)
                         << ", anchor " << app.read(app.box_anchor) << "; expected \"" << text << "\", " << caret
                         << ", " << anchor,
           false);
  };
  run_script([&] {
    ASSERT_NO_FATAL_FAILURE(focus_empty_box());
    type(cube + donut);
    ASSERT_TRUE(box_is(cube + donut, 4, 4));
    press(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    ASSERT_TRUE(box_is(cube, 3, 3));
    // Shift+Left selects the last letter; ф replaces it.
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    ASSERT_TRUE(box_is(cube, 2, 3));
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    type(ef);
    ASSERT_TRUE(box_is(cube.substr(0, 4) + ef, 3, 3));
    // Shift+Home selects all of it; a four-byte character replaces it.
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    press(SDL_SCANCODE_HOME, SDLK_HOME);
    ASSERT_TRUE(box_is(cube.substr(0, 4) + ef, 0, 3));
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    type(donut);
    ASSERT_TRUE(box_is(donut, 1, 1));
    type(sigma);
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    press(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    ASSERT_TRUE(box_is(sigma, 0, 0));
  });
}

// What the user sees of a name: the box, the tab and the "Errors" page draw
// every letter of it (Latin, Greek, Cyrillic, the sign №) and the font's
// placeholder only for what the font lacks (CJK, emoji). The name's picture
// is compared with those of names that differ in places of equal width:
// two letters swapped, or a letter for another, change the picture there
// and only there; a character the font lacks swapped for another it lacks
// changes nothing (both are the same placeholder).
TEST_F(NamesInAnyScript, TheBoxTheTabAndTheErrorsPageDrawEachLetter) {
  // Куб Σφαίρα 円環 🍩 Würfel №5 ✓
  const std::string shown =
      "\xD0\x9A\xD1\x83\xD0\xB1 \xCE\xA3\xCF\x86\xCE\xB1\xCE\xAF\xCF\x81\xCE\xB1 \xE5\x86\x86\xE7\x92\xB0 "
      "\xF0\x9F\x8D\xA9 W\xC3\xBCrfel \xE2\x84\x96" "5 \xE2\x9C\x93";
  std::vector<std::string> characters;
  for (size_t i = 0; i < shown.size(); i = platform::utf8_next(shown, i))
    characters.push_back(shown.substr(i, platform::utf8_next(shown, i) - i));
  ASSERT_EQ(characters.size(), 27u);
  struct Variant {
    const char* what;
    size_t first, count;  // the characters that differ
    bool same;            // the picture stays the same
    std::string name;
  };
  auto swapped = [&](size_t i) {
    std::vector<std::string> c = characters;
    std::swap(c[i], c[i + 1]);
    std::string name;
    for (const std::string& one : c) name += one;
    return name;
  };
  auto replaced = [&](size_t i, const std::string& by) {
    std::string name;
    for (size_t k = 0; k < characters.size(); ++k) name += k == i ? by : characters[k];
    return name;
  };
  const Variant variants[] = {
      {"two Cyrillic letters swapped", 0, 2, false, swapped(0)},
      {"two Greek letters swapped", 5, 2, false, swapped(5)},
      {"u for \xC3\xBC", 17, 1, false, replaced(17, "u")},
      {"two CJK characters swapped", 11, 2, true, swapped(11)},
      {"another emoji", 14, 1, true, replaced(14, "\xF0\x9F\x8D\x95")},  // 🍕
  };
  ASSERT_EQ(characters[17], "\xC3\xBC");

  // Each name opens from the command line in an application of its own,
  // so its tab stands where the others' do; the box has the focus, its
  // caret at the start. The page shows the name as a line of its own.
  struct Pictures {
    Pixels window, page;
  };
  auto show = [&](const std::string& name, const std::function<void()>& more = {}) {
    const std::string path = (home_.root() / (name + ".orx")).string();
    std::ofstream(path) << kScene;
    Pictures pictures;
    start(arguments_for(path));
    if (!app_->current_document()) {
      ADD_FAILURE() << path << " did not open";
      return pictures;
    }
    g_file_name_box->request_focus();
    g_file_name_box->set_caret(0, false);
    pictures.window = redrawn(*app_);
    if (more) more();
    g_error_display->clear();
    g_error_display->add_text(path.c_str());
    g_error_display->bring_forward();
    pictures.page = redrawn(*app_);
    app_harness::end_app(app_);
    return pictures;
  };

  // Where each view draws the name, and the pictures of an empty box and
  // an empty page.
  struct View {
    const char* what;
    DrawnLine line;
    int right;  // what lies right of this is not the view's
    bool on_page;
  };
  std::vector<View> views;
  Pixels empty_box, empty_page;
  size_t at = 0;  // the name's first character in the path
  const Pictures original = show(shown, [&] {
    const std::string path = g_file_name_box->text();
    at = platform::utf8_length(path) - characters.size() - 4;
    const IntRect text = g_file_name_box->text_rect();
    views.push_back({"box",
                     drawn_line(g_file_name_box->font(), path, text.left - g_file_name_box->scroll(), text.top,
                                text.bottom),
                     text.right, false});
    CTabBox* tabs = app_->tab_box();
    IStyle* style = tabs->tab_style_for(1);
    const IntRect tab = tabs->tab_rect(1);
    views.push_back({"tab",
                     drawn_line(style->get_font(), path, tab.left + style->get_padding()->left,
                                tab.top + style->get_padding()->top, tab.bottom),
                     tab.right, false});
    const IntRect page = g_error_display->get_bounds();
    IFont* font = get_default_font();
    const int top = page.top + CErrorDisplay::kInset;
    views.push_back({"page", drawn_line(font, path, page.left + CErrorDisplay::kInset, top,
                                        top + font_line_height(font)),
                     page.right, true});
    g_file_name_box->set_text("", false);
    empty_box = redrawn(*app_);
    g_error_display->clear();
    g_error_display->bring_forward();
    empty_page = redrawn(*app_);
  });
  ASSERT_EQ(views.size(), 3u);
  ASSERT_FALSE(original.window.rgba.empty() || original.page.rgba.empty());

  std::vector<Pictures> others;
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.what);
    others.push_back(show(variant.name));
    ASSERT_FALSE(others.back().window.rgba.empty() || others.back().page.rgba.empty());
  }

  for (const View& view : views) {
    SCOPED_TRACE(view.what);
    const DrawnLine& line = view.line;
    // The view shows the name up to the sign №.
    ASSERT_LE(line.starts[at + 24], view.right);
    const IntRect whole{line.starts[0], line.top, view.right, line.bottom};
    const Pixels& with = view.on_page ? original.page : original.window;

    // Every character but the blanks leaves ink in its cell.
    if (view.what != std::string("tab")) {
      const Pixels& without = view.on_page ? empty_page : empty_box;
      for (size_t i = 0; i < line.characters.size() && line.starts[i + 1] <= view.right; ++i) {
        if (line.characters[i] == " ") continue;
        EXPECT_GT(compare(with, without, line.cells(i, 1)).count, 0) << "no ink for " << line.characters[i];
      }
    }

    for (size_t v = 0; v < others.size(); ++v) {
      const Variant& variant = variants[v];
      SCOPED_TRACE(variant.what);
      const Difference d = compare(with, view.on_page ? others[v].page : others[v].window, whole);
      if (variant.same) {
        EXPECT_EQ(d.count, 0) << "columns " << d.left << " to " << d.right;
        continue;
      }
      const IntRect cells = line.cells(at + variant.first, variant.count);
      EXPECT_GT(d.count, 0) << "the letters are drawn, not placeholders";
      EXPECT_GE(d.left, cells.left - line.slack);
      EXPECT_LT(d.right, cells.right + line.slack) << "only they differ, from column " << cells.left;
    }
  }
}

}  // namespace
