// Window classes and windows over SDL.
//
// Sections: layer state and SDL start-up; classes; creation and
// destruction; showing and activation; window data.
#include "platform/win32/win32_window.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/win32/debug_output.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_state.h"

// ---- Layer state and SDL start-up ---------------------------------------------------
namespace platform::detail {
// The single layer state that windows, queues, timers, activation and capture share; its mutex
// guards every field this file reads or writes.
LayerState& layer() {
  static LayerState* state = new LayerState;  // outlives every static destructor
  return *state;
}

// Every caller in this file holds layer().mutex, and the pointer stays valid only while the record
// is still in the map.
WindowRecord* find_window(HWND window) {
  auto& windows = layer().windows;
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second.get();
}

// A linear scan over all live windows. It returns null for an id that no window has, for example
// after DestroyWindow has removed the record.
WindowRecord* find_window_by_sdl_id(uint32_t id) {
  for (auto& [handle, record] : layer().windows) {
    if (record->sdl_id == id) return record.get();
  }
  return nullptr;
}

// Touches layer state without locking, so the caller must hold layer().mutex. wake_pushed keeps at
// most one wake event in SDL's queue and is set only when SDL_PushEvent returns 1. A filtered or
// failed push is therefore tried again on the next call, and waiters on the condition variable are
// woken either way.
void wake_locked() {
  LayerState& s = layer();
  if (s.video && !s.wake_pushed) {
    SDL_Event event{};
    event.type = s.wake_event;
    if (SDL_PushEvent(&event) == 1) s.wake_pushed = true;
  }
  s.wake.notify_all();
}
}  // namespace platform::detail

using platform::detail::find_window;
using platform::detail::layer;
using platform::detail::WindowRecord;

namespace {
// Guards only the creation hook; it is separate from the layer mutex, so the hook can be swapped
// while no layer lock is held.
std::mutex g_hook_mutex;
platform::WindowCreationHook& creation_hook() {
  static platform::WindowCreationHook hook;
  return hook;
}

// Each message becomes one line of debugger output.
void debug_line(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }
}  // namespace

namespace platform {
// The layer mutex is held through the whole start-up, so two threads calling at once start SDL
// only once. A failed start leaves video false, so the next call tries again.
bool ensure_sdl_video() {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.video) return true;
  // Win32 captures the mouse only when asked; double clicks follow
  // Windows' defaults (500 ms, a 4 x 4 pixel rectangle).
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, "500");
  // A radius of 2 pixels on each side of the first click spans the 4 x 4 rectangle named above.
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
  // Closing a window is the window procedure's business, not a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // SDL_InitSubSystem returns 0 on success.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    debug_line(std::string("SDL video could not start: ") + SDL_GetError());
    return false;
  }
  // One user event type is reserved for wake_locked. wake_pushed is reset because no wake event
  // can be pending in a freshly started queue.
  s.wake_event = SDL_RegisterEvents(1);
  s.wake_pushed = false;
  s.video = true;
  return true;
}

// Video is checked under the mutex, which is then dropped for detail::release_cursors and taken
// again for the teardown.
void shutdown_sdl_video() {
  auto& s = layer();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.video) return;
  }
  detail::release_cursors();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Relative mouse mode is switched off before the windows it may be bound to are destroyed.
  SDL_SetRelativeMouseMode(SDL_FALSE);
  for (auto& [handle, record] : s.windows) {
    if (record->sdl) SDL_DestroyWindow(record->sdl);
  }
  // Records, both message queues and the timers go together, and active and capture are nulled, so
  // no stale handle survives a restart by ensure_sdl_video.
  s.windows.clear();
  s.input.clear();
  s.posted.clear();
  s.timers.clear();
  s.active = nullptr;
  s.capture = nullptr;
  s.video = false;
  s.wake_pushed = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  clear_key_state();
}

bool sdl_video_running() {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.video;
}

// The lock is released before returning. The pointer stays usable until DestroyWindow or
// shutdown_sdl_video destroys the SDL window.
SDL_Window* sdl_window_of(HWND window) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  return record ? record->sdl : nullptr;
}

HWND window_from_sdl_id(uint32_t id) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = detail::find_window_by_sdl_id(id);
  return record ? record->handle : nullptr;
}

// The swap happens under g_hook_mutex and the old hook is handed back, so a caller can restore it
// later; an empty function turns the hook off.
WindowCreationHook set_window_creation_hook(WindowCreationHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  WindowCreationHook previous = std::move(creation_hook());
  creation_hook() = std::move(hook);
  return previous;
}
}  // namespace platform

// ---- Classes --------------------------------------------------------------------------
namespace {
// strcasecmp compares ASCII letters without case, so "MyClass" and "MYCLASS" are one key, and
// registering the second fails with ERROR_CLASS_ALREADY_EXISTS.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// A copy of the registered WNDCLASSA with its string pointers nulled, plus the atom handed out for
// it.
struct ClassRecord {
  WNDCLASSA data;
  ATOM atom;
};

// Guards the class map and g_next_atom.
std::mutex g_class_mutex;
std::map<std::string, ClassRecord, NoCaseLess>& classes() {
  // Allocated once and never freed, so the registry still exists during static destruction.
  static auto* map = new std::map<std::string, ClassRecord, NoCaseLess>;
  return *map;
}
// Atoms start at 0xC000 and grow by one per successful registration; unregistering a class does
// not hand its atom out again.
ATOM g_next_atom = 0xC000;
}  // namespace

// IS_INTRESOURCE rejects atom-style names whose upper bits are zero, because classes are found
// only by their string name.
ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc ||
      IS_INTRESOURCE(window_class->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_class_mutex);
  std::string name = window_class->lpszClassName;
  if (classes().count(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRecord record{*window_class, g_next_atom++};
  record.data.lpszClassName = nullptr;  // names are not kept beyond the call
  // The menu name is a caller's pointer too and is not copied.
  record.data.lpszMenuName = nullptr;
  classes().emplace(name, record);
  return record.atom;
}

// The instance is ignored because the class map is process-wide. A null or integer name fails
// without setting the last error.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE /*instance*/) {
  if (!class_name || IS_INTRESOURCE(class_name)) return FALSE;
  std::lock_guard<std::mutex> lock(g_class_mutex);
  // Windows that already exist keep running, since each copied the class's procedure and style
  // into its own record at creation.
  if (classes().erase(class_name) == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  return TRUE;
}

// ---- Creation and destruction -------------------------------------------------------
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The class data is copied under the class mutex, so unregistering the class during creation
  // cannot affect this window.
  WNDCLASSA window_class{};
  {
    std::lock_guard<std::mutex> lock(g_class_mutex);
    auto it = class_name && !IS_INTRESOURCE(class_name) ? classes().find(class_name) : classes().end();
    if (it == classes().end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window_class = it->second.data;
  }
  if (!platform::ensure_sdl_video()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // CW_USEDEFAULT or a size of zero or less gives 640 x 480; width 0 with height 300, for example,
  // makes a 640 x 300 window.
  if (width == CW_USEDEFAULT || width <= 0) width = 640;
  if (height == CW_USEDEFAULT || height <= 0) height = 480;
  // A CW_USEDEFAULT coordinate lets SDL place the window.
  int sdl_x = x == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x;
  int sdl_y = y == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : y;

  // These are set before the hook runs, so the hook can override any of them.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  platform::WindowCreationHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    // The hook is copied under its mutex and called after it is released, so a hook that calls
    // set_window_creation_hook does not block on the non-recursive mutex.
    hook = creation_hook();
  }
  if (hook) hook();

  // The window always starts hidden; WS_VISIBLE is acted on only after WM_CREATE, so the procedure
  // sees WM_CREATE before any show messages.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  // Any caption bit keeps the border. WS_POPUPWINDOW (0x80880000) includes WS_BORDER, which
  // overlaps WS_CAPTION, so it stays bordered, while plain WS_POPUP is borderless.
  if ((style & WS_POPUP) && !(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  const char* title = window_name ? window_name : "";
  SDL_Window* sdl = SDL_CreateWindow(title, sdl_x, sdl_y, width, height, flags);
  if (!sdl) {
    debug_line(std::string("CreateWindowExA: SDL could not make the window: ") + SDL_GetError());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  auto record = std::make_unique<WindowRecord>();
  record->sdl = sdl;
  record->sdl_id = SDL_GetWindowID(sdl);
  record->proc = window_class.lpfnWndProc;
  record->class_style = window_class.style;
  // Visibility lives in record->visible instead, and GetWindowLongPtrA ORs it back into the style.
  record->style = style & ~WS_VISIBLE;
  record->ex_style = ex_style;
  record->instance = instance;
  // The menu argument becomes the window id that GWL_ID reads and writes.
  record->id = reinterpret_cast<LONG_PTR>(menu);
  record->title = title;
  // Position and size are read back from SDL, so an SDL-chosen position becomes real coordinates.
  SDL_GetWindowPosition(sdl, &record->x, &record->y);
  SDL_GetWindowSize(sdl, &record->width, &record->height);

  HWND handle;
  {
    auto& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Handles come from a counter that steps by 4 and is never wound back, so a destroyed window's
    // handle is not handed out again in this run.
    handle = reinterpret_cast<HWND>(s.next_handle);
    s.next_handle += 4;
    record->handle = handle;
    // The record is published before WM_CREATE, so the procedure can already use the handle with
    // the functions here.
    s.windows.emplace(handle, std::move(record));
  }

  // The initialiser follows CREATESTRUCTA's field order, in which cy and cx come before y and x.
  CREATESTRUCTA create{
      param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
      window_name, class_name, ex_style};
  // A procedure that returns -1 refuses creation. DestroyWindow then still sends WM_DESTROY and
  // WM_NCDESTROY before the null result.
  if (SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // ShowWindow with SW_SHOW activates the window and sends WM_SHOWWINDOW, WM_SIZE and WM_MOVE.
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

// Works in three steps: hide and note activation and capture under the lock, send the messages
// with the lock released, since the procedure they reach may call locking functions here, then
// remove the record under the lock again.
BOOL DestroyWindow(HWND window) {
  auto& s = layer();
  bool active, captured;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (record->sdl) SDL_HideWindow(record->sdl);
    record->visible = false;
    active = s.active == window;
    captured = s.capture == window;
  }
  // The window is deactivated while it still exists, so it receives WM_ACTIVATE with WA_INACTIVE
  // before WM_DESTROY.
  if (active) platform::detail::set_active_window(nullptr, true);
  if (captured) ReleaseCapture();
  SendMessageA(window, WM_DESTROY, 0, 0);
  SendMessageA(window, WM_NCDESTROY, 0, 0);

  std::unique_ptr<WindowRecord> gone;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return TRUE;  // destroyed again from its own WM_DESTROY
    // The record leaves the map under the lock, but its SDL window is destroyed after the lock is
    // released.
    gone = std::move(it->second);
    s.windows.erase(it);
    // Messages addressed to the window are dropped from both queues, and its timers go too, so
    // none of them reaches a dead handle.
    auto drop = [window](std::deque<platform::detail::QueuedMessage>& queue) {
      for (auto m = queue.begin(); m != queue.end();) m = m->msg.hwnd == window ? queue.erase(m) : m + 1;
    };
    drop(s.posted);
    drop(s.input);
    std::erase_if(s.timers, [window](const platform::detail::TimerRecord& t) { return t.window == window; });
    // These are checked again because the messages sent above could have changed activation or
    // capture.
    if (s.capture == window) s.capture = nullptr;
    if (s.active == window) s.active = nullptr;
  }
  if (gone->sdl) SDL_DestroyWindow(gone->sdl);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  return find_window(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  // Reads the flag kept by ShowWindow, not SDL's own window state.
  return record && record->visible ? TRUE : FALSE;
}

// ---- Showing and activation -----------------------------------------------------------
namespace platform::detail {
// A null window only deactivates, an unknown window is ignored and re-activating the active window
// does nothing. With send true, WM_ACTIVATE is sent after unlocking; otherwise it is posted to the
// input queue while the lock is still held.
void set_active_window(HWND window, bool send) {
  auto& s = layer();
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (window && !find_window(window)) return;
    previous = s.active;
    if (previous == window) return;
    s.active = window;
    if (!send) {
      // The previous window may be gone already, so its message is posted only when its record
      // still exists.
      if (previous && find_window(previous)) {
        post_input_locked(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
      }
      if (window) post_input_locked(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    }
  }
  // Key state is cleared and the input layer told on every change away from a window, even when
  // that window has been destroyed.
  if (previous) {
    clear_key_state();
    dinput_window_deactivated(previous);
  }
  if (send) {
    if (previous) SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    if (window) SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  }
}
}  // namespace platform::detail

// SDL calls run under the lock; every message is sent after the lock is released.
BOOL ShowWindow(HWND window, int command) {
  auto& s = layer();
  bool was_visible, now_visible;
  int width, height, x, y;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = record->visible;
    switch (command) {
      case SW_HIDE:
        SDL_HideWindow(record->sdl);
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        SDL_ShowWindow(record->sdl);
        SDL_MinimizeWindow(record->sdl);
        break;
      case SW_MAXIMIZE:
        SDL_ShowWindow(record->sdl);
        SDL_MaximizeWindow(record->sdl);
        break;
      case SW_RESTORE:
        SDL_ShowWindow(record->sdl);
        SDL_RestoreWindow(record->sdl);
        break;
      default:
        SDL_ShowWindow(record->sdl);
        break;
    }
    // Any command except SW_HIDE, minimising included, counts as visible.
    record->visible = command != SW_HIDE;
    now_visible = record->visible;
    width = record->width;
    height = record->height;
    x = record->x;
    y = record->y;
    // The first showing invalidates the whole client area, so a paint follows.
    if (now_visible && !was_visible) invalidate_locked(record, nullptr, true);
  }
  // Nothing is sent when visibility does not change: SW_SHOW on a window that is already visible
  // just returns TRUE.
  if (now_visible != was_visible) SendMessageA(window, WM_SHOWWINDOW, now_visible ? TRUE : FALSE, 0);
  if (!now_visible && was_visible) {
    bool active;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      active = s.active == window;
    }
    // Hiding the active window leaves no window active.
    if (active) platform::detail::set_active_window(nullptr, true);
  }
  if (now_visible && !was_visible) {
    // SW_SHOWNA, SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE show a window without taking activation.
    bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE;
    if (activate) platform::detail::set_active_window(window, true);
    // Size and position were copied under the lock; MAKELPARAM(640, 480) puts the width in the low
    // word and the height in the high word.
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    SendMessageA(window, WM_MOVE, 0, MAKELPARAM(x, y));
  }
  return was_visible ? TRUE : FALSE;
}

HWND GetActiveWindow() {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.active;
}

// No foreground separate from the active window is kept.
HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND window) {
  {
    auto& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (!record) return FALSE;
    // The window is raised under the lock and activated after the lock is released, since
    // activation sends messages.
    SDL_RaiseWindow(record->sdl);
  }
  platform::detail::set_active_window(window, true);
  return TRUE;
}

// ---- Window data ------------------------------------------------------------------------
BOOL SetWindowTextA(HWND window, LPCSTR text) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A null text sets an empty title.
  record->title = text ? text : "";
  SDL_SetWindowTitle(record->sdl, record->title.c_str());
  return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record || !buffer || size <= 0) return 0;
  // Copies at most size - 1 bytes plus a terminator: the title "Hello" with size 4 writes "Hel"
  // and returns 3, and size 1 writes only the terminator.
  size_t n = std::min(record->title.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, record->title.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL GetClientRect(HWND window, RECT* rect) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{0, 0, record->minimized ? 0 : record->width, record->minimized ? 0 : record->height};
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{record->x, record->y, record->x + record->width, record->y + record->height};
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record || !point) return FALSE;
  // With no frame, only the window's position is added: client point (10, 20) in a window at (100,
  // 50) becomes (110, 70).
  point->x += record->x;
  point->y += record->y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record || !point) return FALSE;
  point->x -= record->x;
  point->y -= record->y;
  return TRUE;
}

// The last error is set to 0 on success, so a caller can tell a previous value of 0 from a
// failure.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_USERDATA:
      previous = record->user_data;
      record->user_data = value;
      break;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(record->proc);
      // A zero procedure is refused, but the old one is still returned.
      if (value) record->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      previous = record->style;
      // The style is only stored; the SDL window's border and resizability do not follow it.
      record->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      previous = record->ex_style;
      record->ex_style = static_cast<DWORD>(value);
      break;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(record->instance);
      record->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWL_ID:
      previous = record->id;
      record->id = value;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  SetLastError(0);
  return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  auto& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA:
      return record->user_data;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record->proc);
    case GWL_STYLE:
      // WS_VISIBLE was stripped at creation and is rebuilt here from the visible flag.
      return record->style | (record->visible ? WS_VISIBLE : 0);
    case GWL_EXSTYLE:
      return record->ex_style;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(record->instance);
    case GWL_ID:
      return record->id;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Since these take and return LONG_PTR, the plain forms simply forward to the pointer forms.
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
  return SetWindowLongPtrA(window, index, value);
}
LONG_PTR GetWindowLongA(HWND window, int index) { return GetWindowLongPtrA(window, index); }

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  // The system icons exist (as handles only); no module holds icon resources.
  if (!instance && IS_INTRESOURCE(name)) {
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    // Ids 32512 (IDI_APPLICATION) to 32518 come back as the handle itself; every other name fails.
    if (id >= 32512 && id <= 32518) return reinterpret_cast<HICON>(id);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}
