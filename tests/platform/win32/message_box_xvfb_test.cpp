// Message boxes and the file chooser on a real X server (run under
// xvfb-run):
//   - answered by real key presses (xdotool through XTest): Return gives
//     the box's default button and Escape its escape answer, for every
//     default-button setting, in zenity's box (what runs where zenity is
//     installed) and in SDL's own (what runs where it is not);
//   - a text with '&' and '<' reaches zenity's box whole, not as markup;
//   - a quit (SIGTERM, SIGINT, the window's close) while the chooser or a
//     question is up ends the box within 3 s and leaves no zenity behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/message_box.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program's full path, found in PATH now: a case may hide PATH.
std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const fs::path candidate = fs::path(list.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// Runs the command; its exit status (-1 when it did not start or exit),
// with its first line of output or all of it when asked.
int run(const std::vector<std::string>& args, std::string* first_line = nullptr, std::string* all = nullptr) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return -1;
  }
  // Its few lines fit the pipe: read once it has ended, never up to the
  // end of the pipe, which SDL's box (a fork of this process that may have
  // copied the pipe) can keep open.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  if (first_line) *first_line = text.substr(0, text.find('\n'));
  if (all) *all = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole file; empty when there is none.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The visible top-level window titled title; empty while there is none.
std::string window_titled(const std::string& xdotool, const std::string& title) {
  std::string window;
  run({xdotool, "search", "--onlyvisible", "--maxdepth", "1", "--name", "^" + title + "$"}, &window);
  return window;
}

// The box's window: the visible top-level window titled caption (zenity's
// box), else the newest visible top-level window (SDL's box, whose title
// xdotool cannot read; nothing else of the test's is shown). Empty while
// there is none.
std::string find_box(const std::string& xdotool, const std::string& caption) {
  const std::string window = window_titled(xdotool, caption);
  if (!window.empty()) return window;
  std::string list;
  run({xdotool, "search", "--onlyvisible", "--maxdepth", "1", "--class", ""}, nullptr, &list);
  // The root comes first.
  const size_t first = list.find('\n');
  if (first == std::string::npos || first + 1 >= list.size()) return "";
  list.pop_back();
  return list.substr(list.find_last_of('\n') + 1);
}

// The children of this process whose command is name, from /proc.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == name)
      children.push_back(static_cast<pid_t>(std::atoi(stat.c_str())));
  }
  return children;
}

// This process's command, as its children's stat names it.
std::string own_name() {
  std::string own = read_text("/proc/self/comm");
  if (!own.empty() && own.back() == '\n') own.pop_back();
  return own;
}

// Kills this process's forked copies (SDL shows its box in one). A copy
// forked while another thread of the test held the sanitizer's allocator
// lock waits on it forever, before its window shows; killed, the box
// answers and the case fails instead of the test hanging.
void kill_forked_copies() {
  for (const pid_t pid : children_named(own_name())) ::kill(pid, SIGKILL);
}

// Presses the key in the box once it is shown, again after a while until
// the box has answered (a key that comes before the box takes input is
// lost). After 20 s it gives up and closes the box's connection to the
// server, so that a box that takes no keys fails the test rather than
// hanging it.
class KeyPresser {
 public:
  KeyPresser(std::string xdotool, std::string caption, std::string key)
      : m_thread([this, xdotool, caption, key] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          auto wait = [this](int milliseconds) {
            for (int i = 0; i < milliseconds / 20 && !m_answered; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          };
          while (!m_answered) {
            const std::string window = find_box(xdotool, caption);
            if (std::chrono::steady_clock::now() >= give_up) {
              m_gave_up = true;
              if (!window.empty()) run({xdotool, "windowkill", window});
              else kill_forked_copies();
              break;
            }
            if (window.empty()) {
              wait(40);
              continue;
            }
            m_shown = true;
            run({xdotool, "windowfocus", window});
            wait(150);
            if (m_answered) break;
            // Counted before it is sent: the box can answer, and the test
            // look at the count, before xdotool itself has exited.
            ++m_presses;
            run({xdotool, "key", key});
            wait(1000);
          }
        }) {}
  ~KeyPresser() {
    m_answered = true;
    m_thread.join();
  }
  void answered() { m_answered = true; }
  bool shown() const { return m_shown; }
  int presses() const { return m_presses; }
  bool gave_up() const { return m_gave_up; }

 private:
  std::atomic<bool> m_answered{false};
  std::atomic<bool> m_shown{false};
  std::atomic<bool> m_gave_up{false};
  std::atomic<int> m_presses{0};
  std::thread m_thread;
};

struct BoxCase {
  const char* name;
  UINT type;
  int on_return;
  int on_escape;
};

// Escape answers Cancel where the box has it, else No. A default past the
// set's last button is its first, as on Windows.
const BoxCase kCases[] = {
    {"yes/no, default 1", MB_YESNO | MB_DEFBUTTON1, IDYES, IDNO},
    {"yes/no, default 2", MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, IDNO, IDNO},
    {"yes/no, default 3", MB_YESNO | MB_DEFBUTTON3, IDYES, IDNO},
    {"yes/no/cancel, default 1", MB_YESNOCANCEL | MB_DEFBUTTON1, IDYES, IDCANCEL},
    {"yes/no/cancel, default 2", MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO, IDCANCEL},
    {"yes/no/cancel, default 3", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, IDCANCEL},
    {"ok/cancel, default 1", MB_OKCANCEL | MB_DEFBUTTON1, IDOK, IDCANCEL},
    {"ok/cancel, default 2", MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONERROR, IDCANCEL, IDCANCEL},
    {"ok/cancel, default 3", MB_OKCANCEL | MB_DEFBUTTON3, IDOK, IDCANCEL},
};

class MessageBoxXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = find_program("xdotool");
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is not installed";
    // The environment of every test answers boxes without showing them.
    ::unsetenv("HALVREN_NO_MESSAGE_BOX");
    // zenity starts in half the time without looking for the desktop's
    // accessibility bus, which a bare X server has not.
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  void TearDown() override {
    ::setenv("HALVREN_NO_MESSAGE_BOX", "1", 1);
    ::unsetenv("NO_AT_BRIDGE");
  }

  // Every case, answered with Return and then with Escape. False, having
  // asked nothing, when the route shows no box here.
  bool answer_every_case(const std::string& route) {
    int box = 0;
    for (const BoxCase& c : kCases) {
      for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + key);
        const std::string caption = route + " box " + std::to_string(++box);
        KeyPresser presser(xdotool_, caption, key);
        const int answer = MessageBoxA(nullptr, "Replace the file?", caption.c_str(), c.type);
        presser.answered();
        if (box == 1 && !presser.shown()) return false;
        // A box that never showed answered without a key: that is the
        // cause to report, not the answer.
        if (!presser.shown()) {
          ADD_FAILURE() << "the box was not shown (see its errors above)";
          continue;
        }
        EXPECT_FALSE(presser.gave_up()) << "the box took no key";
        EXPECT_GT(presser.presses(), 0) << "the box answered before any key";
        EXPECT_EQ(answer, std::string(key) == "Return" ? c.on_return : c.on_escape);
      }
    }
    return true;
  }

  // Runs body with a PATH that holds no zenity, for the layer and for SDL
  // alike, and puts the PATH back after it.
  template <class Body>
  static void without_zenity(const Body& body) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    const fs::path empty = fs::temp_directory_path() / ("halvren_no_zenity_" + std::to_string(::getpid()));
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    body();
    ::setenv("PATH", path.c_str(), 1);
    fs::remove_all(empty);
  }

  std::string xdotool_;
};

TEST_F(MessageBoxXvfbTest, ReturnAnswersTheDefaultAndEscapeTheEscapeAnswerInZenitysBox) {
  if (find_program("zenity").empty()) GTEST_SKIP() << "zenity is not installed";
  EXPECT_TRUE(answer_every_case("zenity")) << "zenity showed no box";
}

TEST_F(MessageBoxXvfbTest, ReturnAnswersTheDefaultAndEscapeTheEscapeAnswerInSdlsOwnBox) {
  bool shown = false;
  without_zenity([&] { shown = answer_every_case("SDL"); });
  if (!shown) GTEST_SKIP() << "SDL's box cannot show here (it needs the X server's core fonts, xfonts-base)";
}


// zenity reads a box's text as markup unless told not to, and shows an
// empty box for one it cannot parse. A stand-in "zenity" first on PATH
// keeps the arguments and runs the real one with its errors in a file.
TEST_F(MessageBoxXvfbTest, ATextWithMarkupCharactersIsShownWhole) {
  const std::string zenity = find_program("zenity");
  if (zenity.empty()) GTEST_SKIP() << "zenity is not installed";
  const fs::path folder = fs::temp_directory_path() / ("halvren_zenity_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path wrapper = folder / "zenity";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "printf '%s\\n' \"$@\" > '" << (folder / "arguments").string() << "'\n"
                         << "exec '" << zenity << "' \"$@\" 2> '" << (folder / "errors").string() << "'\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", (folder.string() + ":" + path).c_str(), 1);
  const std::string text = "R&D <draft>.orx already exists.\nDo you want to replace it?";
  int answer = 0;
  bool shown = false;
  {
    KeyPresser presser(xdotool_, "Confirm Save As", "Return");
    answer = MessageBoxA(nullptr, text.c_str(), "Confirm Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    presser.answered();
    shown = presser.shown();
  }
  ::setenv("PATH", path.c_str(), 1);
  const std::string arguments = read_text(folder / "arguments");
  const std::string errors = read_text(folder / "errors");
  fs::remove_all(folder);
  EXPECT_TRUE(shown) << errors;
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(arguments.find("\n--text=" + text + "\n"), std::string::npos) << arguments;
  // What the user would miss: GTK says so when it cannot set the text.
  EXPECT_EQ(errors.find("markup"), std::string::npos) << errors;
}

LRESULT plain_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

// A program with a window of its own (SDL on the X server, its SIGTERM and
// SIGINT handlers installed) that shows zenity's chooser or question.
class DialogQuitXvfbTest : public MessageBoxXvfbTest {
 protected:
  void SetUp() override {
    MessageBoxXvfbTest::SetUp();
    if (HasFatalFailure()) return;
    if (find_program("zenity").empty()) GTEST_SKIP() << "zenity is not installed";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(platform::ensure_sdl_video());
    static bool registered = false;
    if (!registered) {
      WNDCLASSA c{};
      c.lpfnWndProc = plain_procedure;
      c.lpszClassName = "DialogQuitTestClass";
      ASSERT_NE(RegisterClassA(&c), 0);
      registered = true;
    }
    window_ = CreateWindowExA(0, "DialogQuitTestClass", "main", WS_OVERLAPPEDWINDOW, 50, 50, 320, 240, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    struct sigaction action {};
    for (int number : {SIGTERM, SIGINT}) {
      ASSERT_EQ(::sigaction(number, nullptr, &action), 0);
      ASSERT_NE(action.sa_handler, SIG_DFL) << "SDL handles no " << strsignal(number);
    }
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    drain();
    MessageBoxXvfbTest::TearDown();
  }
  // Takes every message without dispatching it (the close request among
  // them, which would destroy the window).
  static void drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message == WM_PAINT) ValidateRect(message.hwnd, nullptr);
  }

  // Shows the dialog (show) while a second thread waits for the box
  // (box_processes gives its processes once it is up; up to 30 s), then
  // asks the program to end: the signal, or with 0 the window's close.
  // Should the box stay (a layer that does not answer quits), the thread
  // ends it after 20 s so that the test fails rather than hangs.
  struct QuitRun {
    std::vector<pid_t> boxes;  // empty: the box never showed
    std::chrono::steady_clock::duration answered_after{};
  };
  QuitRun quit_while_shown(const std::function<std::vector<pid_t>()>& box_processes, int signal,
                           const std::function<void()>& show) {
    using Clock = std::chrono::steady_clock;
    QuitRun result;
    std::atomic<bool> done{false};
    Clock::time_point asked;
    std::thread quitter([&] {
      const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
      while (!done && result.boxes.empty() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result.boxes = box_processes();
      }
      if (done) return;
      asked = Clock::now();
      if (signal != 0)
        ::kill(::getpid(), signal);
      else
        PostMessageA(window_, WM_CLOSE, 0, 0);
      while (!done && Clock::now() < asked + std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (pid_t pid : done ? std::vector<pid_t>{} : box_processes()) ::kill(pid, SIGKILL);
    });
    show();
    const Clock::time_point ended = Clock::now();
    done = true;
    quitter.join();
    result.answered_after = ended - asked;
    return result;
  }

  HWND window_ = nullptr;
};

TEST_F(DialogQuitXvfbTest, AQuitEndsTheChooserOrQuestionAndLeavesNoBox) {
  const struct {
    const char* name;
    bool chooser;
    int signal;  // 0: the window's close
  } cases[] = {
      {"chooser SIGTERM", true, SIGTERM},
      {"question SIGTERM", false, SIGTERM},
      {"question SIGINT", false, SIGINT},
      {"chooser close", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title = std::string("Quit test ") + c.name;
    // zenity's processes once its window shows.
    auto box = [&] {
      return window_titled(xdotool_, title).empty() ? std::vector<pid_t>{} : children_named("zenity");
    };
    char file[512] = "";
    BOOL chosen = TRUE;
    int answer = 0;
    const QuitRun run = quit_while_shown(box, c.signal, [&] {
      if (c.chooser) {
        OPENFILENAMEA record{};
        record.lStructSize = sizeof record;
        record.lpstrFile = file;
        record.nMaxFile = sizeof file;
        record.lpstrTitle = title.c_str();
        record.Flags = OFN_FILEMUSTEXIST;
        chosen = GetOpenFileNameA(&record);
      } else {
        // Yes is the default: a quit must not be taken for it.
        answer = MessageBoxA(nullptr, "Replace the file?", title.c_str(), MB_YESNO | MB_DEFBUTTON1);
      }
    });
    ASSERT_EQ(run.boxes.size(), 1u) << "the box never showed";
    EXPECT_LT(run.answered_after, std::chrono::seconds(3));
    if (c.chooser) {
      EXPECT_FALSE(chosen);
      EXPECT_EQ(CommDlgExtendedError(), 0u);
      EXPECT_STREQ(file, "");
    } else {
      EXPECT_EQ(answer, IDNO);
    }
    EXPECT_NE(::kill(run.boxes[0], 0), 0) << "zenity " << run.boxes[0] << " is still there";
    EXPECT_TRUE(children_named("zenity").empty());
    // The request stays for the message loop, which ends the program.
    EXPECT_TRUE(platform::quit_requested());
    drain();
  }
}

// Where zenity is missing, SDL's own box shows in a fork of the program;
// a signal ends that too, with the escape answer.
TEST_F(DialogQuitXvfbTest, ASignalEndsSdlsOwnBox) {
  const std::string own = own_name();
  int answer = 0;
  QuitRun run;
  without_zenity([&] {
    run = quit_while_shown([&] { return children_named(own); }, SIGTERM, [&] {
      answer = MessageBoxA(nullptr, "Replace the file?", "SDL quit test", MB_YESNO | MB_DEFBUTTON1);
    });
  });
  if (run.boxes.empty()) GTEST_SKIP() << "SDL's box cannot show here (it needs the X server's core fonts, xfonts-base)";
  EXPECT_LT(run.answered_after, std::chrono::seconds(3));
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(children_named(own).empty());
  EXPECT_TRUE(platform::quit_requested());
  drain();
}

}  // namespace
