// Message boxes on a real X server (run under xvfb-run), answered by real
// key presses (xdotool through XTest): Return gives the box's default
// button and Escape its escape answer, for every default-button setting,
// in zenity's box (what runs where zenity is installed) and in SDL's own
// (what runs where it is not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/message_box.h"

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

// The box's window: the visible top-level window titled caption (zenity's
// box), else the newest visible top-level window (SDL's box, whose title
// xdotool cannot read; nothing else of the test's is shown). Empty while
// there is none.
std::string find_box(const std::string& xdotool, const std::string& caption) {
  std::string window;
  run({xdotool, "search", "--onlyvisible", "--maxdepth", "1", "--name", "^" + caption + "$"}, &window);
  if (!window.empty()) return window;
  std::string list;
  run({xdotool, "search", "--onlyvisible", "--maxdepth", "1", "--class", ""}, nullptr, &list);
  // The root comes first.
  const size_t first = list.find('\n');
  if (first == std::string::npos || first + 1 >= list.size()) return "";
  list.pop_back();
  return list.substr(list.find_last_of('\n') + 1);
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
        EXPECT_FALSE(presser.gave_up()) << "the box took no key";
        EXPECT_GT(presser.presses(), 0) << "the box answered before any key";
        EXPECT_EQ(answer, std::string(key) == "Return" ? c.on_return : c.on_escape);
      }
    }
    return true;
  }

  std::string xdotool_;
};

TEST_F(MessageBoxXvfbTest, ReturnAnswersTheDefaultAndEscapeTheEscapeAnswerInZenitysBox) {
  if (find_program("zenity").empty()) GTEST_SKIP() << "zenity is not installed";
  EXPECT_TRUE(answer_every_case("zenity")) << "zenity showed no box";
}

TEST_F(MessageBoxXvfbTest, ReturnAnswersTheDefaultAndEscapeTheEscapeAnswerInSdlsOwnBox) {
  // A PATH without zenity, for the layer and for SDL alike.
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  const fs::path empty = fs::temp_directory_path() / ("halvren_no_zenity_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  const bool shown = answer_every_case("SDL");
  ::setenv("PATH", path.c_str(), 1);
  fs::remove_all(empty);
  if (!shown) GTEST_SKIP() << "SDL's box cannot show here (it needs the X server's core fonts, xfonts-base)";
}

}  // namespace
