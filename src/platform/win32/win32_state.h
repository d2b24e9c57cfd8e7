// Internal state shared by the window, message, cursor and DirectInput
// parts of the Win32 layer. Not for use above src/platform.
//
// One mutex guards everything here: window records, the queues, the quit
// request, activation and capture. Window procedures are never called with
// it held.
#pragma once

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"

namespace platform::detail {
struct WindowRecord {
  HWND handle = nullptr;
  SDL_Window* sdl = nullptr;
  uint32_t sdl_id = 0;
  WNDPROC proc = nullptr;
  UINT class_style = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  std::string title;
  int x = 0, y = 0;           // client origin on the screen
  int width = 0, height = 0;  // client size
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // Update region (kept as its bounding rectangle).
  bool update_pending = false;
  bool erase_pending = false;
  RECT update{};
  // Pointer and leave tracking.
  bool pointer_inside = false;
  bool track_leave = false;
  bool track_hover = false;
  DWORD hover_time = 0;
};

// A queued message and the modifier keys down when it was made, which
// TranslateMessage reads as Windows reads the synchronous key state.
struct QueuedMessage {
  MSG msg;
  unsigned modifiers;
};
// A timer (SetTimer): due when the layer's clock reaches due_ns.
struct TimerRecord {
  HWND window = nullptr;
  UINT_PTR id = 0;
  uint64_t interval_ns = 0;
  uint64_t due_ns = 0;
  TIMERPROC proc = nullptr;
};

constexpr unsigned kModShift = 1, kModControl = 2, kModAlt = 4, kModRightAlt = 8, kModLeftAlt = 16;

struct LayerState {
  std::mutex mutex;
  std::condition_variable wake;  // wakes GetMessageA while SDL video is down
  std::map<HWND, std::unique_ptr<WindowRecord>> windows;
  uintptr_t next_handle = 0x10000;
  std::deque<QueuedMessage> posted;
  std::deque<QueuedMessage> input;
  bool quit_pending = false;
  int quit_code = 0;
  bool video = false;
  Uint32 wake_event = 0;
  bool wake_pushed = false;
  HWND active = nullptr;
  HWND capture = nullptr;
  POINT pointer_screen{};  // last pointer position seen, screen coordinates
  std::deque<TimerRecord> timers;
  UINT_PTR next_thread_timer = 1;  // ids of timers without a window
};

LayerState& layer();
// With the mutex held: the live record of a handle, or null.
WindowRecord* find_window(HWND window);
WindowRecord* find_window_by_sdl_id(uint32_t id);
// With the mutex held: wakes a blocked GetMessageA (one SDL user event
// while none is pending, or the condition variable without SDL).
void wake_locked();
// With the mutex held: queues an input message.
void post_input_locked(HWND window, UINT message, WPARAM w, LPARAM l);
// With the mutex held: adds a rectangle (null: everything) to the update
// region.
void invalidate_locked(WindowRecord* record, const RECT* rect, bool erase);

// Turns one SDL event into queued messages (GUI thread).
void translate_event(const SDL_Event& event);
// The modifier keys down now, from the key table (kMod... bits).
unsigned current_modifiers();
// Moves the activation to window (null: none); the messages are sent at
// once (send true) or queued. Deactivation clears the key table and tells
// DirectInput.
void set_active_window(HWND window, bool send);

// Cursor part: frees the SDL cursors before SDL video goes down.
void release_cursors();
// DirectInput part: input seen by the translation, and the deactivation.
void dinput_mouse_motion(int dx, int dy);
void dinput_mouse_button(int index, bool down);
void dinput_mouse_wheel(int delta);
void dinput_key(int dik, bool down);
void dinput_window_deactivated(HWND window);
// Whether a DirectInput mouse is acquired with the exclusive level.
bool dinput_mouse_exclusive();
}  // namespace platform::detail
