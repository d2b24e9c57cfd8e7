#include "platform/win32/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/dialog_program.h"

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
  const platform::DialogProgramRun run = platform::run_dialog_program(box.arguments, true);
  if (!run.started || run.status == 127) return BoxOutcome::kNoProgram;
  // A display it cannot open makes it end as Cancel would.
  if (run.errors.find("cannot open display") != std::string::npos) {
    std::fputs(run.errors.c_str(), stderr);
    return BoxOutcome::kNoDisplay;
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
// Without zenity, SDL shows a box of its own on X11, which answers Return
// and Escape with the buttons flagged for them. (SDL would try zenity
// first, in a form that drops the default.)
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
  if (SDL_ShowMessageBox(&box, &chosen) != 0) return -1;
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
        chosen = show_sdl_box(call);
        if (chosen >= 0) return chosen;
        break;
      case BoxOutcome::kNoDisplay:
        break;
    }
  }
  std::fprintf(stderr, "%s: %s\n", call.caption, call.text);
  std::fflush(stderr);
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
