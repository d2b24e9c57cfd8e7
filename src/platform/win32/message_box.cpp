#include "platform/win32/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"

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

// The button a box without a way out answers with: Cancel when there is
// one, else the default.
int escape_button(UINT type) {
  for (const Button& b : buttons_of(type)) {
    if (b.id == IDCANCEL) return IDCANCEL;
  }
  return platform::default_message_box_button(type);
}

int show_sdl_box(const platform::MessageBoxCall& call) {
  std::vector<Button> buttons = buttons_of(call.type);
  if (buttons.empty()) return 0;
  std::vector<SDL_MessageBoxButtonData> data;
  int default_id = platform::default_message_box_button(call.type);
  int cancel_id = escape_button(call.type);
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
    int chosen = show_sdl_box(call);
    if (chosen >= 0) return chosen;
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
