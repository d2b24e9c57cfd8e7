// The message queue and the translation of SDL events into messages.
//
// Sections: queue helpers; event translation; GetMessageA and friends;
// painting; capture and leave tracking; modal pump.
#include "platform/win32/win32_messages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/utf8.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_state.h"

using platform::detail::find_window;
using platform::detail::layer;
using platform::detail::LayerState;
using platform::detail::WindowRecord;

// ---- Queue helpers ---------------------------------------------------------------------
namespace {
// Time stamp of the message most recently taken by take_message on this thread, returned by
// GetMessageTime; being thread_local, each thread sees only its own last message.
thread_local DWORD g_message_time = 0;
// The modifiers of the last key message taken from the queue.
thread_local unsigned g_message_modifiers = 0;

// The high bit of GetAsyncKeyState's result is set while the key is held, so this reports the
// state at the moment of the call, not at the time of any queued message.
bool key_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// Every message built here is stamped with the tick count and the layer's last known pointer
// position at creation, so a message taken later still carries the time and point of when it was
// made.
MSG make_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = w;
  m.lParam = l;
  m.time = GetTickCount();
  m.pt = layer().pointer_screen;
  return m;
}

// A window of -1 matches only messages with no window (thread messages), a null window matches
// any, and any other handle matches only itself. A range of 0..0 accepts every message; otherwise
// the bounds are inclusive, so WM_KEYFIRST..WM_KEYLAST takes both ends.
bool matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (window && m.hwnd != window) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Each coordinate is cut to 16 bits, so a negative value survives as its two's-complement low
// word: x = -5 becomes 0xFFFB, which signed extraction of the low word turns back into -5.
LPARAM point_lparam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }
}  // namespace

namespace platform::detail {
// Sampled when an input message is posted and stored beside it, so TranslateMessage can later see
// the modifiers as they were then. Left and right Alt get their own bits besides the general Alt
// bit.
unsigned current_modifiers() {
  unsigned m = 0;
  if (key_down(VK_SHIFT)) m |= kModShift;
  if (key_down(VK_CONTROL)) m |= kModControl;
  if (key_down(VK_MENU)) m |= kModAlt;
  if (key_down(VK_RMENU)) m |= kModRightAlt;
  if (key_down(VK_LMENU)) m |= kModLeftAlt;
  return m;
}

// Appends to the input queue, which take_message scans only after the posted queue. It takes no
// lock itself; every caller here already holds the layer mutex. It does not wake a waiter.
void post_input_locked(HWND window, UINT message, WPARAM w, LPARAM l) {
  layer().input.push_back(QueuedMessage{make_message(window, message, w, l), current_modifiers()});
}

// Clips the rectangle to the client area and drops it if nothing is left: {-10,-10,50,50} on a
// 100x80 window becomes {0,0,50,50}, while {120,0,150,10} becomes empty and is ignored. A null
// rect means the whole client area.
void invalidate_locked(WindowRecord* record, const RECT* rect, bool erase) {
  RECT r = rect ? *rect : RECT{0, 0, record->width, record->height};
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, record->width);
  r.bottom = std::min<LONG>(r.bottom, record->height);
  if (r.right <= r.left || r.bottom <= r.top) return;
  // A second invalidation grows the pending rectangle to the bounding box of both: {0,0,10,10}
  // then {20,20,30,30} gives {0,0,30,30}. Only the first one wakes a waiter, since later ones
  // merely enlarge a paint that is already due.
  if (record->update_pending) {
    RECT& u = record->update;
    u = RECT{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
             std::max(u.bottom, r.bottom)};
  } else {
    record->update = r;
    record->update_pending = true;
    wake_locked();
  }
  // The erase request is sticky: it stays set until BeginPaint or ValidateRect clears it, even if
  // later invalidations pass false.
  if (erase) record->erase_pending = true;
}
}  // namespace platform::detail

// ---- Event translation ------------------------------------------------------------------
namespace {
using platform::detail::post_input_locked;

// The window that receives mouse input from an SDL window: the capturing
// window while there is one. Converts the point to its client area.
WindowRecord* mouse_target(LayerState& s, uint32_t sdl_id, int* x, int* y) {
  // An SDL window id of 0 means the event belongs to no known window, so the capturing window, or
  // failing that the active one, receives it.
  WindowRecord* source = platform::detail::find_window_by_sdl_id(sdl_id);
  WindowRecord* capture = find_window(s.capture);
  if (!source && sdl_id == 0) source = capture ? capture : find_window(s.active);
  if (!source) return nullptr;
  // The point is moved from the source window's client coordinates into the capturing window's by
  // the difference of their positions: with the source at x = 100, the capture at x = 40 and a
  // point at x = 5, the capture receives x = 65.
  if (capture && capture != source) {
    *x += source->x - capture->x;
    *y += source->y - capture->y;
    return capture;
  }
  return source;
}

// Runs with the layer mutex held, called from translate_event for every window event except focus
// changes.
void translate_window_event(LayerState& s, const SDL_WindowEvent& e) {
  WindowRecord* record = platform::detail::find_window_by_sdl_id(e.windowID);
  if (!record) return;
  HWND h = record->handle;
  switch (e.event) {
    // ShowWindow has set the visibility it asked for already; a change
    // made by the window system is told as ShowWindow tells its own.
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_HIDDEN: {
      const bool shown = e.event == SDL_WINDOWEVENT_SHOWN;
      // Posting only on a real change keeps a visibility that ShowWindow already applied from
      // being reported a second time.
      if (record->visible != shown) post_input_locked(h, WM_SHOWWINDOW, shown ? TRUE : FALSE, 0);
      record->visible = shown;
      break;
    }
    // An expose repaints the whole client area without asking for an erase.
    case SDL_WINDOWEVENT_EXPOSED:
      platform::detail::invalidate_locked(record, nullptr, false);
      break;
    case SDL_WINDOWEVENT_MOVED:
      // The stored position is what mouse_target and the pointer's screen position are computed
      // from.
      record->x = e.data1;
      record->y = e.data2;
      post_input_locked(h, WM_MOVE, 0, point_lparam(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      record->width = e.data1;
      record->height = e.data2;
      // The wParam depends on the maximized flag that an earlier SDL_WINDOWEVENT_MAXIMIZED sets; a
      // class with CS_HREDRAW or CS_VREDRAW gets the whole area repainted with erase on every size
      // change.
      post_input_locked(h, WM_SIZE, record->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                        point_lparam(e.data1, e.data2));
      if (record->class_style & (CS_HREDRAW | CS_VREDRAW))
        platform::detail::invalidate_locked(record, nullptr, true);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      // As on Windows, a minimised window reports a client size of 0 x 0.
      record->minimized = true;
      post_input_locked(h, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      // Only the flag changes here; the WM_SIZE for the new size comes from the size-change event.
      record->maximized = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
      record->maximized = false;
      // Only a restore from minimized posts WM_SIZE, using the size stored before minimizing, and
      // repaints. A restore from maximized just clears the flag and leaves the size report to the
      // size-change event.
      if (record->minimized) {
        record->minimized = false;
        post_input_locked(h, WM_SIZE, SIZE_RESTORED, point_lparam(record->width, record->height));
        platform::detail::invalidate_locked(record, nullptr, true);
      }
      break;
    case SDL_WINDOWEVENT_ENTER:
      // pointer_inside is read by TrackMouseEvent and ReleaseCapture to decide whether a leave is
      // due.
      record->pointer_inside = true;
      break;
    case SDL_WINDOWEVENT_LEAVE:
      record->pointer_inside = false;
      // While captured the leave is reported when the capture ends.
      if (record->track_leave && s.capture != h) {
        record->track_leave = false;
        post_input_locked(h, WM_MOUSELEAVE, 0, 0);
      }
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // The WM_CLOSE goes to the window procedure; DefWindowProcA answers it with DestroyWindow.
      post_input_locked(h, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

// Everything a mouse button needs: its virtual key for the key-state table, its three messages,
// the XBUTTON value placed in the high word of wParam (0 for the first three buttons), and its
// index.
struct ButtonInfo {
  int virtual_key;
  UINT down, up, double_click;
  WPARAM xbutton;
  int index;  // DirectInput button
};

// Returns false for any other SDL button, and the caller then drops the event.
bool button_info(Uint8 button, ButtonInfo* info) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      *info = {VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, 0, 0};
      return true;
    case SDL_BUTTON_RIGHT:
      *info = {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, 0, 1};
      return true;
    case SDL_BUTTON_MIDDLE:
      *info = {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, 0, 2};
      return true;
    case SDL_BUTTON_X1:
      *info = {VK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON1, 3};
      return true;
    case SDL_BUTTON_X2:
      *info = {VK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON2, 4};
      return true;
    default:
      return false;
  }
}

// Gives the left or right virtual key for the six modifier scancodes and 0 for every other key;
// record_key receives it alongside the general key.
int sided_virtual_key(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_LSHIFT:
      return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT:
      return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL:
      return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL:
      return VK_RCONTROL;
    case SDL_SCANCODE_LALT:
      return VK_LMENU;
    case SDL_SCANCODE_RALT:
      return VK_RMENU;
    default:
      return 0;
  }
}

// Scan code of the last key, for the lParam of text characters.
int g_last_dik = 0;

// The key-state table and DirectInput are updated before the virtual-key check, so a key with no
// virtual key still reaches the DirectInput side and sets the scan code for later text. A press
// uses Alt as read after record_key, a release as read before it.
void translate_key(LayerState& s, const SDL_KeyboardEvent& e, bool down) {
  int vk = platform::virtual_key_from_sdl(e.keysym.sym, e.keysym.scancode);
  int dik = platform::dik_from_sdl_scancode(e.keysym.scancode);
  bool alt_before = key_down(VK_MENU);
  platform::record_key(vk, sided_virtual_key(e.keysym.scancode), dik, down);
  platform::detail::dinput_key(dik, down);
  g_last_dik = dik;
  if (vk == 0) return;
  WindowRecord* record = platform::detail::find_window_by_sdl_id(e.windowID);
  if (!record) record = find_window(s.active);
  if (!record) return;
  bool alt = down ? key_down(VK_MENU) : alt_before;
  bool control = key_down(VK_CONTROL);
  // Alt without Ctrl makes a system key, so Ctrl+Alt (as AltGr produces) stays an ordinary key;
  // F10 is a system key on its own.
  bool system = (alt && !control) || vk == VK_F10;
  // Packs the key message lParam: repeat count 1 in the low word, the scan code's low 7 bits in
  // bits 16 to 23, bit 24 when the scan code has 0x80 set, bit 29 for Alt, bit 30 for held-before,
  // bit 31 for release. Releasing scan code 0x1E without Alt gives 0xC01E0001.
  LPARAM l = 1 | ((dik & 0x7F) << 16);
  if (dik & 0x80) l |= 1 << 24;
  if (alt) l |= 1 << 29;
  if (!down)
    l |= (1u << 30) | (1u << 31);
  else if (e.repeat)
    l |= 1 << 30;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The DWORD cast keeps only the low 32 bits, so the value is the bit pattern zero-extended
  // rather than a sign-extended negative.
  post_input_locked(record->handle, message, static_cast<WPARAM>(vk),
                    static_cast<LPARAM>(static_cast<DWORD>(l)));
}

// AltGr is recognised as Ctrl together with right Alt; its text still goes through, while plain
// Ctrl combinations are dropped here.
void translate_text(LayerState& s, const SDL_TextInputEvent& e) {
  bool control = key_down(VK_CONTROL);
  bool alt_gr = control && key_down(VK_RMENU);
  // Ctrl+key makes control characters through TranslateMessage instead.
  if (control && !alt_gr) return;
  WindowRecord* record = platform::detail::find_window_by_sdl_id(e.windowID);
  if (!record) record = find_window(s.active);
  if (!record) return;
  // WM_SYSCHAR only when left Alt is down without Ctrl; right Alt alone gives WM_CHAR.
  UINT message = key_down(VK_LMENU) && !control ? WM_SYSCHAR : WM_CHAR;
  // The program's code page is UTF-8, so a character arrives as Windows
  // sends it to such a window: one WM_CHAR per byte, in order. Control
  // characters are not text (keys make those through TranslateMessage),
  // and bytes that are not whole UTF-8 are no character at all.
  const std::string_view text(e.text, strnlen(e.text, sizeof e.text));
  // Steps through the text one UTF-8 character at a time. A valid two-byte character posts two
  // messages, one per byte in order. A sequence that does not decode (length 0) posts nothing.
  // Each lParam carries a repeat count of 1 and the scan code of the last key event.
  for (size_t i = 0; i < text.size(); i = platform::utf8_next(text, i)) {
    const platform::Utf8Char c = platform::utf8_decode(text, i);
    if (c.length == 0 || platform::is_control_character(c.character)) continue;
    for (size_t k = 0; k < c.length; ++k)
      post_input_locked(record->handle, message, static_cast<unsigned char>(text[i + k]),
                        1 | ((g_last_dik & 0x7F) << 16));
  }
}
}  // namespace

namespace platform::detail {
// Holds the layer mutex for the whole translation except a focus change, which unlocks first and
// calls set_active_window without it. The wake event type only clears wake_pushed and produces no
// message; the nonzero test keeps an unset type from matching.
void translate_event(const SDL_Event& event) {
  LayerState& s = layer();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (event.type == s.wake_event && s.wake_event != 0) {
    s.wake_pushed = false;
    return;
  }
  switch (event.type) {
    case SDL_WINDOWEVENT: {
      const SDL_WindowEvent& e = event.window;
      if (e.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        WindowRecord* record = find_window_by_sdl_id(e.windowID);
        if (!record) return;
        HWND h = record->handle;
        bool gained = e.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        // Losing focus in a window that is no longer the active one is ignored, so it cannot clear
        // an activation that has already moved elsewhere.
        if (!gained && s.active != h) return;
        lock.unlock();
        set_active_window(gained ? h : nullptr, false);
        return;
      }
      translate_window_event(s, e);
      return;
    }
    case SDL_MOUSEMOTION: {
      int x = event.motion.x, y = event.motion.y;
      WindowRecord* target = mouse_target(s, event.motion.windowID, &x, &y);
      // Relative motion reaches DirectInput even when no window receives the move.
      dinput_mouse_motion(event.motion.xrel, event.motion.yrel);
      if (!target) return;
      // Under capture the pointer counts as inside only within the client bounds (x from 0 to
      // width-1); without capture, an SDL motion event always means inside.
      target->pointer_inside =
          s.capture == target->handle ? (x >= 0 && y >= 0 && x < target->width && y < target->height) : true;
      s.pointer_screen = POINT{target->x + x, target->y + y};
      post_input_locked(target->handle, WM_MOUSEMOVE, platform::mouse_key_flags(), point_lparam(x, y));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      ButtonInfo info;
      if (!button_info(event.button.button, &info)) return;
      bool down = event.type == SDL_MOUSEBUTTONDOWN;
      platform::record_button(info.virtual_key, down);
      dinput_mouse_button(info.index, down);
      int x = event.button.x, y = event.button.y;
      WindowRecord* target = mouse_target(s, event.button.windowID, &x, &y);
      if (!target) return;
      s.pointer_screen = POINT{target->x + x, target->y + y};
      UINT message = info.up;
      if (down) {
        // Click counts 2, 4, 6 give a double click and 3 gives a plain down, so a triple click is
        // down, double, down. The double-click message is used only for a class with CS_DBLCLKS.
        bool second = event.button.clicks >= 2 && event.button.clicks % 2 == 0;
        message = second && (target->class_style & CS_DBLCLKS) ? info.double_click : info.down;
      }
      post_input_locked(target->handle, message, platform::mouse_key_flags() | (info.xbutton << 16),
                        point_lparam(x, y));
      return;
    }
    case SDL_MOUSEWHEEL: {
      const SDL_MouseWheelEvent& e = event.wheel;
      // Precise deltas are scaled by WHEEL_DELTA and rounded, so preciseY 0.5 gives 60; without
      // one, whole steps are used, so y = 1 gives 120. A flipped direction negates both, and
      // clamping keeps each value within the 16 bits of the wParam high word.
      float sign = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      int vertical =
          e.preciseY != 0.0f ? static_cast<int>(std::lround(e.preciseY * WHEEL_DELTA)) : e.y * WHEEL_DELTA;
      int horizontal =
          e.preciseX != 0.0f ? static_cast<int>(std::lround(e.preciseX * WHEEL_DELTA)) : e.x * WHEEL_DELTA;
      vertical = std::clamp(static_cast<int>(sign * vertical), -32768, 32767);
      horizontal = std::clamp(static_cast<int>(sign * horizontal), -32768, 32767);
      dinput_mouse_wheel(vertical);
      // The point starts at 0,0 because the message takes its position from pointer_screen
      // instead; mouse_target is used here only to choose the window.
      int x = 0, y = 0;
      WindowRecord* target = mouse_target(s, e.windowID, &x, &y);
      if (!target) return;
      // Wheel messages carry screen coordinates.
      LPARAM where = point_lparam(s.pointer_screen.x, s.pointer_screen.y);
      WPARAM flags = platform::mouse_key_flags();
      if (vertical) post_input_locked(target->handle, WM_MOUSEWHEEL, MAKEWPARAM(flags, vertical), where);
      if (horizontal) post_input_locked(target->handle, WM_MOUSEHWHEEL, MAKEWPARAM(flags, horizontal), where);
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      translate_key(s, event.key, event.type == SDL_KEYDOWN);
      return;
    case SDL_TEXTINPUT:
      translate_text(s, event.text);
      return;
    case SDL_QUIT:
      // A quit request from outside (a signal): ask every window to close.
      for (auto& [handle, record] : s.windows) post_input_locked(handle, WM_CLOSE, 0, 0);
      return;
    default:
      return;
  }
}
}  // namespace platform::detail

// ---- GetMessageA and friends ----------------------------------------------------------
namespace {
// Translates every SDL event waiting (GUI thread, SDL video up).
void pump_sdl() {
  if (!platform::sdl_video_running()) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) platform::detail::translate_event(event);
}

// Pumps SDL first, then takes the first match in this order: posted messages, input messages, the
// quit request, a paint, then a due timer. Paint is generated rather than queued and is never
// removed here; it keeps coming until BeginPaint or ValidateRect clears update_pending.
bool take_message(MSG* out, HWND window, UINT first, UINT last, bool remove) {
  pump_sdl();
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto* queue : {&s.posted, &s.input}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (!matches(it->msg, window, first, last)) continue;
      *out = it->msg;
      // Modifiers are saved only for key messages, so TranslateMessage on this thread works from
      // the key message taken most recently.
      if (out->message >= WM_KEYFIRST && out->message <= WM_KEYLAST) g_message_modifiers = it->modifiers;
      if (remove) queue->erase(it);
      g_message_time = out->time;
      return true;
    }
  }
  if (s.quit_pending) {
    *out = make_message(nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0);
    if (remove) s.quit_pending = false;
    g_message_time = out->time;
    return true;
  }
  // A filter of 0..0 or one that spans WM_PAINT lets a paint out; a filter like
  // WM_KEYFIRST..WM_KEYLAST never yields one.
  bool paint_in_range = (first == 0 && last == 0) || (first <= WM_PAINT && WM_PAINT <= last);
  if (paint_in_range) {
    for (auto& [handle, record] : s.windows) {
      if (!record->update_pending || !record->visible || record->minimized) continue;
      if (window && window != handle) continue;
      *out = make_message(handle, WM_PAINT, 0, 0);
      g_message_time = out->time;
      return true;
    }
  }
  bool timer_in_range = (first == 0 && last == 0) || (first <= WM_TIMER && WM_TIMER <= last);
  if (timer_in_range && !s.timers.empty()) {
    const uint64_t now = platform::monotonic_nanoseconds();
    for (platform::detail::TimerRecord& timer : s.timers) {
      if (timer.due_ns > now) continue;
      const bool thread_only = window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
      if (thread_only ? timer.window != nullptr : (window && timer.window != window)) continue;
      *out = make_message(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc));
      // However late it is taken, the next one is a whole interval away.
      if (remove) timer.due_ns = now + timer.interval_ns;
      g_message_time = out->time;
      return true;
    }
  }
  return false;
}

// Nanoseconds until the first timer falls due (0 when one is due), or
// UINT64_MAX without timers.
uint64_t next_timer_wait_locked(LayerState& s) {
  // Timers already overdue count as 0, so the minimum is 0 whenever any timer is due.
  if (s.timers.empty()) return UINT64_MAX;
  const uint64_t now = platform::monotonic_nanoseconds();
  uint64_t wait = UINT64_MAX;
  for (const platform::detail::TimerRecord& timer : s.timers)
    wait = std::min(wait, timer.due_ns > now ? timer.due_ns - now : 0);
  return wait;
}

bool window_filter_valid(HWND window) {
  // Null and -1 are filter values, not windows, and are accepted without a lookup.
  if (!window || window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
  return IsWindow(window) != FALSE;
}

// Anything for GetMessageA to take without SDL: posted messages, the quit
// request or a paint.
bool something_queued_locked(LayerState& s) {
  // Timers are left out on purpose; the caller handles them through the wait timeout.
  if (!s.posted.empty() || !s.input.empty() || s.quit_pending) return true;
  for (auto& [handle, record] : s.windows) {
    if (record->update_pending && record->visible) return true;
  }
  return false;
}
}  // namespace

// Returns -1 for a null message pointer or an unknown window, 0 for WM_QUIT and 1 otherwise. Each
// pass tries take_message, then sleeps until something may have arrived and loops to try again.
// Without SDL video it waits on the layer condition variable; with video it waits in SDL with the
// lock released.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last) {
  if (!message || !window_filter_valid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    if (take_message(message, window, first, last, true)) return message->message == WM_QUIT ? 0 : 1;
    LayerState& s = layer();
    uint64_t wait_ns;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      wait_ns = next_timer_wait_locked(s);
      if (!s.video) {
        auto ready = [&s] { return s.video || something_queued_locked(s); };
        if (wait_ns == UINT64_MAX) {
          s.wake.wait(lock, ready);
        } else {
          s.wake.wait_for(lock, std::chrono::nanoseconds(wait_ns), ready);
        }
        // The wait result is not used; the next pass through take_message decides whether anything
        // arrived.
        continue;
      }
    }
    SDL_Event event;
    if (wait_ns == UINT64_MAX) {
      if (SDL_WaitEvent(&event)) platform::detail::translate_event(event);
    } else {
      // Rounded up: a timer is never taken before it is due.
      const int ms = static_cast<int>(std::min<uint64_t>((wait_ns + 999999) / 1000000, 1u << 30));
      if (ms > 0 ? SDL_WaitEventTimeout(&event, ms) : SDL_PollEvent(&event))
        platform::detail::translate_event(event);
    }
  }
}

// Never waits. Only the PM_REMOVE bit of the flags is looked at.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  if (!message || !window_filter_valid(window)) return FALSE;
  return take_message(message, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Key-ups return TRUE without posting anything, and any other non-key-down message returns FALSE.
BOOL TranslateMessage(const MSG* message) {
  if (!message) return FALSE;
  UINT m = message->message;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return FALSE;
  // The modifiers as they were when the key went down, not as they are now.
  bool control = g_message_modifiers & platform::detail::kModControl;
  bool alt = g_message_modifiers & platform::detail::kModAlt;
  int vk = static_cast<int>(message->wParam);
  int c = 0;
  // Backspace gives 8, or 127 with Ctrl; Return gives 13, or 10 with Ctrl; Escape is always 27.
  // Ctrl+Tab gives 0, so no character is posted.
  switch (vk) {
    case VK_BACK:
      c = control ? 127 : 8;
      break;
    case VK_TAB:
      c = control ? 0 : 9;
      break;
    case VK_RETURN:
      c = control ? 10 : 13;
      break;
    case VK_ESCAPE:
      c = 27;
      break;
    case VK_CANCEL:
      c = control ? 3 : 0;
      break;
    default:
      // Alt excluded so AltGr combinations make no control character. Ctrl+C gives 'C' - 'A' + 1 =
      // 3, and the three bracket and backslash OEM keys give 27, 28 and 29.
      if (control && !alt) {
        if (vk >= 'A' && vk <= 'Z')
          c = vk - 'A' + 1;
        else if (vk == VK_OEM_4)
          c = 27;
        else if (vk == VK_OEM_5)
          c = 28;
        else if (vk == VK_OEM_6)
          c = 29;
      }
      break;
  }
  if (c == 0) return TRUE;
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!find_window(message->hwnd)) return TRUE;
  // The character goes to the posted queue, which take_message scans first, so it arrives before
  // any input still queued. It copies the key's lParam and modifiers, and posts without waking a
  // waiter.
  s.posted.push_back(
      platform::detail::QueuedMessage{make_message(message->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR,
                                                   static_cast<WPARAM>(c), message->lParam),
                                      g_message_modifiers});
  return TRUE;
}

// The procedure is looked up under the lock but called without it, so it can call back into
// functions that take the layer mutex. An unknown window gets 0 and nothing is called.
LRESULT SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l) {
  WNDPROC proc = nullptr;
  {
    LayerState& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (record) proc = record->proc;
  }
  return proc ? proc(window, message, w, l) : 0;
}

LRESULT DispatchMessageA(const MSG* message) {
  // A timer with a procedure calls it directly, with the current tick count as the time argument,
  // even when it has no window. Other messages without a window are dropped, returning 0.
  if (message && message->message == WM_TIMER && message->lParam) {
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (!message || !message->hwnd) return 0;
  return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A null window is allowed and makes a thread message, which the -1 filter selects. Posted
  // messages carry no modifiers.
  if (window && !find_window(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  s.posted.push_back(platform::detail::QueuedMessage{make_message(window, message, w, l), 0});
  platform::detail::wake_locked();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Repeated calls keep only the last exit code, and a single WM_QUIT results until one is
  // removed.
  s.quit_pending = true;
  s.quit_code = exit_code;
  platform::detail::wake_locked();
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    // An Alt+F4 key-down reaching this procedure posts WM_CLOSE, which, when it also reaches here,
    // ends in DestroyWindow.
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      // Painting through BeginPaint clears the pending update, so a procedure that leaves WM_PAINT
      // to this default stops it from repeating.
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CANCELMODE:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_SYSKEYDOWN:
      if (w == VK_F4 && (l & (1 << 29))) PostMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

// Reports the time of the last message taken on the calling thread, not of the one being
// dispatched.
DWORD GetMessageTime() { return g_message_time; }

// ---- Painting ------------------------------------------------------------------------------
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Without SDL video running, invalidation is refused and no paint is ever scheduled.
  if (!s.video) return FALSE;
  WindowRecord* record = find_window(window);
  if (!record) return FALSE;
  platform::detail::invalidate_locked(record, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record) return FALSE;
  // The update is cleared only when the rectangle covers all of it, or when rect is null; a
  // partial rectangle leaves the pending update unchanged rather than shrinking it.
  if (!rect || (rect->left <= record->update.left && rect->top <= record->update.top &&
                rect->right >= record->update.right && rect->bottom >= record->update.bottom)) {
    record->update_pending = false;
    record->erase_pending = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL /*erase*/) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowRecord* record = find_window(window);
  if (!record) return FALSE;
  // The erase argument has no effect; with nothing pending the rectangle is all zeros and the
  // result is FALSE.
  if (rect) *rect = record->update_pending ? record->update : RECT{0, 0, 0, 0};
  return record->update_pending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  {
    LayerState& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (!record) return FALSE;
    // Nothing is sent for a hidden window or one with no pending update; the lock is released
    // before WM_PAINT goes straight to the procedure, bypassing the queue.
    if (!record->update_pending || !record->visible) return TRUE;
  }
  SendMessageA(window, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  bool erase;
  {
    LayerState& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowRecord* record = find_window(window);
    if (!record) return nullptr;
    // Taking the update clears it, so the WM_PAINT being handled is not generated again. With
    // nothing pending, rcPaint is empty.
    paint->rcPaint = record->update_pending ? record->update : RECT{0, 0, 0, 0};
    erase = record->erase_pending;
    record->update_pending = false;
    record->erase_pending = false;
  }
  // The window's own value, kept by callers; nothing draws through it.
  paint->hdc = reinterpret_cast<HDC>(window);
  if (erase)
    paint->fErase = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
  return paint->hdc;
}

BOOL EndPaint(HWND /*window*/, const PAINTSTRUCT* /*paint*/) { return TRUE; }

// ---- Timers --------------------------------------------------------------------------------
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (window && !find_window(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The interval is at least USER_TIMER_MINIMUM milliseconds, converted to nanoseconds; a request
  // of 0 ms gets the minimum.
  const uint64_t interval = uint64_t{std::max<UINT>(elapse_ms, USER_TIMER_MINIMUM)} * 1000000u;
  const uint64_t due = platform::monotonic_nanoseconds() + interval;
  if (window) {
    // Setting an existing window timer again replaces it in place, including its procedure, and
    // restarts its countdown from now.
    for (platform::detail::TimerRecord& timer : s.timers)
      if (timer.window == window && timer.id == id) {
        timer = platform::detail::TimerRecord{window, id, interval, due, proc};
        platform::detail::wake_locked();
        return id;
      }
  } else {
    // A thread timer ignores the id given and takes the next one from the layer's counter.
    id = s.next_thread_timer++;
  }
  s.timers.push_back(platform::detail::TimerRecord{window, id, interval, due, proc});
  // A GetMessageA blocked on another thread waits for the new timer too.
  platform::detail::wake_locked();
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A thread timer is removed only by passing a null window together with the id SetTimer
  // returned.
  const size_t removed = std::erase_if(
      s.timers, [&](const platform::detail::TimerRecord& t) { return t.window == window && t.id == id; });
  return removed ? TRUE : FALSE;
}

// ---- Capture and leave tracking ----------------------------------------------------------
HWND SetCapture(HWND window) {
  LayerState& s = layer();
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = s.capture;
    // An unknown window leaves the capture unchanged and just reports the current holder.
    if (!find_window(window)) return previous;
    s.capture = window;
    if (s.video) SDL_CaptureMouse(SDL_TRUE);  // may be refused (offscreen); the layer routes by itself
  }
  // WM_CAPTURECHANGED is sent after the lock is released, with the new owner in lParam, and is
  // skipped when the same window captures again.
  if (previous && previous != window)
    SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

BOOL ReleaseCapture() {
  LayerState& s = layer();
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = s.capture;
    s.capture = nullptr;
    if (s.video) SDL_CaptureMouse(SDL_FALSE);
    WindowRecord* record = find_window(previous);
    // A leave held back while the window had capture is delivered now, but only if the pointer is
    // outside its client area.
    if (record && record->track_leave && !record->pointer_inside) {
      record->track_leave = false;
      platform::detail::post_input_locked(previous, WM_MOUSELEAVE, 0, 0);
    }
  }
  // Sent with lParam 0 because no window takes over the capture. The function returns TRUE even
  // when nothing was captured.
  if (previous) SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.capture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  // cbSize must equal the structure size exactly, or the call fails with ERROR_INVALID_PARAMETER.
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (track->dwFlags & TME_QUERY) {
    WindowRecord* record = nullptr;
    // With several windows tracking, the last one in the iteration order of the window map is
    // reported.
    for (auto& [handle, r] : s.windows) {
      if (r->track_leave || r->track_hover) record = r.get();
    }
    track->dwFlags = 0;
    track->hwndTrack = record ? record->handle : nullptr;
    if (record) {
      track->dwFlags = (record->track_leave ? TME_LEAVE : 0) | (record->track_hover ? TME_HOVER : 0);
      track->dwHoverTime = record->hover_time;
    }
    return TRUE;
  }
  WindowRecord* record = find_window(track->hwndTrack);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Cancel clears only the kinds named in the same flags and leaves the others armed.
  if (track->dwFlags & TME_CANCEL) {
    if (track->dwFlags & TME_LEAVE) record->track_leave = false;
    if (track->dwFlags & TME_HOVER) record->track_hover = false;
    return TRUE;
  }
  if (track->dwFlags & TME_HOVER) {
    record->track_hover = true;
    record->hover_time = track->dwHoverTime;
  }
  if (track->dwFlags & TME_LEAVE) {
    // If the pointer is already outside and the window lacks capture, the leave is posted at once
    // and tracking is not armed; otherwise it is armed for the next leave or for the end of
    // capture.
    if (!record->pointer_inside && s.capture != record->handle) {
      platform::detail::post_input_locked(record->handle, WM_MOUSELEAVE, 0, 0);
    } else {
      record->track_leave = true;
    }
  }
  return TRUE;
}

namespace platform {
// Pumps SDL first, then reports a pending quit or any queued WM_CLOSE without removing anything,
// so the normal message loop still receives them.
bool quit_requested() {
  pump_sdl();
  LayerState& s = layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.quit_pending) return true;
  for (const auto* queue : {&s.posted, &s.input})
    for (const platform::detail::QueuedMessage& q : *queue)
      if (q.msg.message == WM_CLOSE) return true;
  return false;
}

// Remembers the active window so the destructor can restore it, and tells the capturing window, or
// else the active one, to cancel any mode in progress. Capture is then dropped if the procedure
// did not already release it.
ModalDialogScope::ModalDialogScope() {
  if (!sdl_video_running()) return;
  HWND told = nullptr;
  {
    LayerState& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_active = s.active;
    told = s.capture ? s.capture : s.active;
  }
  if (told) SendMessageA(told, WM_CANCELMODE, 0, 0);
  if (GetCapture()) ReleaseCapture();
}

ModalDialogScope::~ModalDialogScope() {
  // Activation is restored only if the saved window still exists and something else has become
  // active in the meantime.
  if (!m_active || !IsWindow(m_active) || GetActiveWindow() == m_active) return;
  platform::detail::set_active_window(m_active, true);
}

// Keeps windows alive during a modal loop: WM_SIZE, WM_MOVE and WM_ACTIVATE are taken out to be
// dispatched, keyboard, mouse and leave input is discarded, and every other input message stays
// queued in order. The posted queue is not touched.
void pump_modal_messages() {
  pump_sdl();
  std::deque<MSG> run;
  {
    LayerState& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::deque<platform::detail::QueuedMessage> keep;
    for (const platform::detail::QueuedMessage& q : s.input) {
      const MSG& m = q.msg;
      bool input = (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
                   (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) || m.message == WM_MOUSELEAVE;
      if (m.message == WM_SIZE || m.message == WM_MOVE || m.message == WM_ACTIVATE) {
        run.push_back(m);
      } else if (!input) {
        keep.push_back(q);
      }
    }
    s.input.swap(keep);
    for (auto& [handle, record] : s.windows) {
      // A paint is added for each visible, unminimized window with an update pending; a procedure
      // that does not validate gets another on the next pump.
      if (record->update_pending && record->visible && !record->minimized) {
        run.push_back(make_message(handle, WM_PAINT, 0, 0));
      }
    }
  }
  // Dispatched after the lock is released, since window procedures call back into functions that
  // take it.
  for (const MSG& m : run) DispatchMessageA(&m);
}
}  // namespace platform
