// Message boxes through zenity, or SDL's own box where zenity cannot run.
//
// Sections: the hook, the display and the button sets; zenity (its
// arguments, running it, a display too busy to open); SDL's own box (a
// signal's watch while it is up); MessageBoxA; the physics library's
// handlers.
#include "platform/win32/message_box.h"

#include <SDL.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/dialog_program.h"
#include "platform/win32/win32_messages.h"

namespace {
std::mutex g_hook_mutex;
platform::MessageBoxHook& hook() {
  static platform::MessageBoxHook h;
  return h;
}

bool has_display() {
  if (std::getenv("HALVREN_NO_MESSAGE_BOX")) return false;
  if (const char* driver = std::getenv("SDL_VIDEODRIVER")) {
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) return false;
  }
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// A box that is not shown still says what it would have: on standard
// error, where a terminal or the session's log keeps it.
void write_unshown(const platform::MessageBoxCall& call) {
  std::fprintf(stderr, "%s: %s\n", call.caption, call.text);
  std::fflush(stderr);
}

// Whether DISPLAY names a local X server whose socket is there. zenity's
// "cannot open display" is then a passing failure (a server too busy to
// take the connection in time), worth another try; without the socket
// there is no server to wait for.
bool local_x_server_listening() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return false;
  const char* colon = std::strrchr(display, ':');
  if (!colon) return false;
  const std::string host(display, static_cast<size_t>(colon - display));
  if (!host.empty() && host != "unix") return false;
  std::string number;
  for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p) number += *p;
  if (number.empty()) return false;
  return ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

struct Button {
  int id;
  const char* label;
};

std::vector<Button> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {{IDOK, "OK"}};
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {};
  }
}

const char* icon_name(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      return "dialog-error";
    case MB_ICONWARNING:
      return "dialog-warning";
    case MB_ICONQUESTION:
      return "dialog-question";
    default:
      return "dialog-information";
  }
}

// ---- zenity -------------------------------------------------------------------------------
// A question box of zenity focuses its OK button, or its Cancel button with
// --default-cancel; Return presses the focused button, and Escape, like
// closing the window, answers as Cancel. Its extra buttons can be neither
// (a box of extra buttons alone focuses the first, whatever the default).
// So the escape answer takes the Cancel place, the default button the OK
// place (or, when the two are one, the Cancel place with the focus, and the
// first other button the OK place), and the remaining buttons are extras,
// which print their label. Labels, not places, tell the user which is
// which.
struct ZenityBox {
  std::vector<std::string> arguments;
  int ok_id = 0;
  int cancel_id = 0;
  std::vector<Button> extras;
};

ZenityBox zenity_box(const platform::MessageBoxCall& call) {
  ZenityBox box;
  const std::vector<Button> buttons = buttons_of(call.type);
  const int default_id = platform::default_message_box_button(call.type);
  const int escape_id = platform::escape_message_box_button(call.type);
  std::vector<std::string>& a = box.arguments;
  a.push_back("zenity");
  if (buttons.size() == 1) {
    // One button answers everything.
    const UINT icon = call.type & MB_ICONMASK;
    a.push_back(icon == MB_ICONERROR ? "--error" : icon == MB_ICONWARNING ? "--warning" : "--info");
    a.push_back(std::string("--ok-label=") + buttons[0].label);
    box.ok_id = box.cancel_id = buttons[0].id;
  } else {
    a.push_back("--question");
    a.push_back(std::string("--icon-name=") + icon_name(call.type));
    box.cancel_id = escape_id;
    box.ok_id = default_id;
    if (default_id == escape_id) {
      a.push_back("--default-cancel");
      for (const Button& b : buttons)
        if (b.id != escape_id) {
          box.ok_id = b.id;
          break;
        }
    }
    for (const Button& b : buttons) {
      if (b.id == box.ok_id)
        a.push_back(std::string("--ok-label=") + b.label);
      else if (b.id == box.cancel_id)
        a.push_back(std::string("--cancel-label=") + b.label);
      else
        box.extras.push_back(b);
    }
    for (const Button& b : box.extras) a.push_back(std::string("--extra-button=") + b.label);
  }
  a.push_back("--no-markup");
  a.push_back(std::string("--title=") + call.caption);
  a.push_back(std::string("--text=") + call.text);
  return box;
}

enum class BoxOutcome { kAnswered, kNoProgram, kNoDisplay };

BoxOutcome show_zenity_box(const platform::MessageBoxCall& call, int* chosen) {
  if (buttons_of(call.type).empty()) {
    *chosen = 0;  // an unknown set, as SDL's box answers it: nothing shown
    return BoxOutcome::kAnswered;
  }
  const ZenityBox box = zenity_box(call);
  platform::DialogProgramRun run;
  // A display it cannot open makes it end as Cancel would. A server that
  // is there but busy gets two more tries, a while apart.
  for (int attempt = 0;; ++attempt) {
    run = platform::run_dialog_program(box.arguments, true);
    if (run.quit) {
      write_unshown(call);
      *chosen = box.cancel_id;
      return BoxOutcome::kAnswered;
    }
    if (!run.started || run.status == 127) return BoxOutcome::kNoProgram;
    if (run.errors.find("cannot open display") == std::string::npos) break;
    if (attempt == 2 || !local_x_server_listening()) {
      std::fputs(run.errors.c_str(), stderr);
      std::fputs("Message box: the display could not be opened, so the box was not shown\n", stderr);
      return BoxOutcome::kNoDisplay;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 300 : 1000));
  }
  std::string label = run.output;
  while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
  if (run.status == 0) {
    *chosen = box.ok_id;
    return BoxOutcome::kAnswered;
  }
  if (run.status != 1 && run.status != 5) {  // 5: a time-out, which the box never sets
    std::fputs(run.errors.c_str(), stderr);
    return BoxOutcome::kNoProgram;
  }
  *chosen = box.cancel_id;
  for (const Button& b : box.extras)
    if (label == b.label) *chosen = b.id;
  return BoxOutcome::kAnswered;
}

// ---- SDL's own box ------------------------------------------------------------------------
// SDL's box on X11 is a fork of this process that SDL waits for: nothing of
// the layer runs meanwhile, and a window's close stays unseen until the box
// is answered. A signal still arrives. While the box is up SIGTERM and
// SIGINT pass a handler of ours first, which wakes a watcher thread and
// then calls SDL's handler (which leaves the quit for the message loop, as
// ever); the watcher ends the box: the processes of this program's own
// name started since the box was asked for. Without SDL's handlers (no
// SDL events running) the signal's default action ends the program and
// nothing is watched.
std::atomic<int> g_quit_signal_pipe{-1};
struct sigaction g_previous_quit_actions[2];

void on_quit_signal(int number) {
  const int saved = errno;
  const int fd = g_quit_signal_pipe.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  const struct sigaction& previous = g_previous_quit_actions[number == SIGTERM ? 0 : 1];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
    previous.sa_handler(number);
  errno = saved;
}

// This process's children named as it is (a fork keeps its name).
std::vector<pid_t> forked_children() {
  std::vector<pid_t> children;
  char own[64] = "";
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (!std::fgets(own, sizeof own, f)) own[0] = 0;
    std::fclose(f);
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char stat[512] = "";
    const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = 0;
    const char* open = std::strchr(stat, '(');
    const char* close = std::strrchr(stat, ')');
    if (!open || !close || close < open) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid()) continue;
    if (std::string(open + 1, close) + "\n" == own) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

class SdlBoxQuitWatch {
 public:
  SdlBoxQuitWatch() {
    struct sigaction current[2];
    if (::sigaction(SIGTERM, nullptr, &current[0]) != 0 || ::sigaction(SIGINT, nullptr, &current[1]) != 0) return;
    for (const struct sigaction& c : current)
      if ((c.sa_flags & SA_SIGINFO) || c.sa_handler == SIG_DFL || c.sa_handler == SIG_IGN) return;
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_before = forked_children();
    g_previous_quit_actions[0] = current[0];
    g_previous_quit_actions[1] = current[1];
    g_quit_signal_pipe = m_pipe[1];
    struct sigaction ours {};
    ours.sa_handler = on_quit_signal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &ours, nullptr);
    ::sigaction(SIGINT, &ours, nullptr);
    m_installed = true;
    m_thread = std::thread([this] { watch(); });
    // SDL shows its box in a forked copy of the program. A fork while the
    // new thread is still starting (allocating its own state) can leave the
    // copy with an allocator locked by a thread it does not have, under a
    // sanitizer's allocator, which takes no lock around a fork: it then
    // waits forever. So the box starts only once the watch waits in poll.
    std::unique_lock<std::mutex> lock(m_ready_mutex);
    m_ready_changed.wait(lock, [this] { return m_ready; });
  }
  ~SdlBoxQuitWatch() {
    if (!m_installed) return;
    // SDL's handler puts itself back when it runs; either way SDL's is
    // the one left.
    ::sigaction(SIGTERM, &g_previous_quit_actions[0], nullptr);
    ::sigaction(SIGINT, &g_previous_quit_actions[1], nullptr);
    g_quit_signal_pipe = -1;
    m_stop = true;
    m_thread.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
  }
  SdlBoxQuitWatch(const SdlBoxQuitWatch&) = delete;
  SdlBoxQuitWatch& operator=(const SdlBoxQuitWatch&) = delete;
  bool quit() const { return m_quit; }

 private:
  void watch() {
    {
      std::lock_guard<std::mutex> lock(m_ready_mutex);
      m_ready = true;
    }
    m_ready_changed.notify_one();
    while (!m_stop) {
      pollfd fd{m_pipe[0], POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char bytes[16];
      while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
      }
      m_quit = true;
      for (pid_t pid : forked_children())
        if (std::find(m_before.begin(), m_before.end(), pid) == m_before.end()) ::kill(pid, SIGKILL);
    }
  }

  int m_pipe[2] = {-1, -1};
  bool m_installed = false;
  std::vector<pid_t> m_before;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_quit{false};
  std::mutex m_ready_mutex;
  std::condition_variable m_ready_changed;
  bool m_ready = false;
  std::thread m_thread;
};

// Without zenity, SDL shows a box of its own on X11, which answers Return
// and Escape with the buttons flagged for them. (SDL would try zenity
// first, in a form that drops the default.) A quit that ended it answers
// the escape answer.
int show_sdl_box(const platform::MessageBoxCall& call) {
  std::vector<Button> buttons = buttons_of(call.type);
  if (buttons.empty()) return 0;
  std::vector<SDL_MessageBoxButtonData> data;
  int default_id = platform::default_message_box_button(call.type);
  int cancel_id = platform::escape_message_box_button(call.type);
  for (const Button& b : buttons) {
    Uint32 flags = 0;
    if (b.id == default_id) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (b.id == cancel_id) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back({flags, b.id, b.label});
  }
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  switch (call.type & MB_ICONMASK) {
    case MB_ICONERROR:
      flags = SDL_MESSAGEBOX_ERROR;
      break;
    case MB_ICONWARNING:
      flags = SDL_MESSAGEBOX_WARNING;
      break;
    default:
      break;
  }
  SDL_MessageBoxData box{flags,       nullptr, call.caption, call.text, static_cast<int>(data.size()),
                         data.data(), nullptr};
  int chosen = 0;
  SdlBoxQuitWatch watch;
  const int shown = SDL_ShowMessageBox(&box, &chosen);
  if (watch.quit()) return cancel_id;
  if (shown != 0) return -1;
  return chosen < 0 ? cancel_id : chosen;
}
}  // namespace

namespace platform {
MessageBoxHook set_message_box_hook(MessageBoxHook h) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  MessageBoxHook previous = std::move(hook());
  hook() = std::move(h);
  return previous;
}

int default_message_box_button(UINT type) {
  std::vector<Button> buttons = buttons_of(type);
  if (buttons.empty()) return 0;
  size_t index = (type & MB_DEFMASK) >> 8;
  if (index >= buttons.size()) index = 0;
  return buttons[index].id;
}

int escape_message_box_button(UINT type) {
  for (int id : {IDCANCEL, IDNO})
    for (const Button& b : buttons_of(type))
      if (b.id == id) return id;
  return default_message_box_button(type);
}
}  // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  platform::MessageBoxCall call{owner, text ? text : "", caption ? caption : "Error", type};
  const platform::ModalDialogScope modal;
  platform::MessageBoxHook h;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    h = hook();
  }
  if (h) return h(call);
  if (has_display()) {
    int chosen = 0;
    switch (show_zenity_box(call, &chosen)) {
      case BoxOutcome::kAnswered:
        return chosen;
      case BoxOutcome::kNoProgram:
        // SDL's box is modal inside SDL: nothing here runs until it is
        // answered, so it is not shown once a quit waits.
        if (platform::quit_requested()) {
          write_unshown(call);
          return platform::escape_message_box_button(type);
        }
        chosen = show_sdl_box(call);
        if (chosen >= 0) return chosen;
        break;
      case BoxOutcome::kNoDisplay:
        break;
    }
  }
  write_unshown(call);
  return platform::default_message_box_button(type);
}

namespace platform {
std::string ode_error_text(bool debug, int number, const char* message, va_list arguments) {
  char head[64];
  std::snprintf(head, sizeof head, debug ? "ODE DEBUG ERROR %d" : "ODE INTERNAL ERROR %d", number);
  std::string text = head;
  if (message) {
    va_list copy;
    va_copy(copy, arguments);
    char body[1024];
    std::vsnprintf(body, sizeof body, message, copy);
    va_end(copy);
    text += "\n";
    text += body;
  }
  return text;
}

void ode_error_handler(int number, const char* message, va_list arguments) {
  std::string text = ode_error_text(false, number, message, arguments);
  MessageBoxA(nullptr, text.c_str(), "Error", MB_OK | MB_ICONERROR);
  std::abort();
}

void ode_debug_handler(int number, const char* message, va_list arguments) {
  std::string text = ode_error_text(true, number, message, arguments);
  MessageBoxA(nullptr, text.c_str(), "Error", MB_OK | MB_ICONERROR);
  std::abort();
}

void ode_message_handler(int number, const char* message, va_list arguments) {
  char body[1024] = "";
  if (message) std::vsnprintf(body, sizeof body, message, arguments);
  std::string text = "ODE Message " + std::to_string(number) + ": " + body + "\n";
  OutputDebugStringA(text.c_str());
}
}  // namespace platform
