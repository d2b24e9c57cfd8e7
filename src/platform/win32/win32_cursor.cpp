#include "platform/win32/win32_cursor.h"

#include <mutex>

#include "platform/win32/win32_state.h"

namespace {
struct CursorEntry {
  int id;
  int system_cursor;  // SDL_SystemCursor
};

// The system cursors, by IDC_ number. HCURSOR values point into this table.
CursorEntry g_cursors[] = {
    {32512, SDL_SYSTEM_CURSOR_ARROW},     {32513, SDL_SYSTEM_CURSOR_IBEAM},
    {32514, SDL_SYSTEM_CURSOR_WAIT},      {32515, SDL_SYSTEM_CURSOR_CROSSHAIR},
    {32516, SDL_SYSTEM_CURSOR_ARROW},     {32642, SDL_SYSTEM_CURSOR_SIZENWSE},
    {32643, SDL_SYSTEM_CURSOR_SIZENESW},  {32644, SDL_SYSTEM_CURSOR_SIZEWE},
    {32645, SDL_SYSTEM_CURSOR_SIZENS},    {32646, SDL_SYSTEM_CURSOR_SIZEALL},
    {32648, SDL_SYSTEM_CURSOR_NO},        {32649, SDL_SYSTEM_CURSOR_HAND},
    {32650, SDL_SYSTEM_CURSOR_WAITARROW}, {32651, SDL_SYSTEM_CURSOR_ARROW},
};

std::mutex g_cursor_mutex;
SDL_Cursor* g_sdl_cursors[SDL_NUM_SYSTEM_CURSORS] = {};
SDL_Cursor* g_blank = nullptr;
HCURSOR g_current = nullptr;
bool g_current_set = false;
int g_show_count = 0;

CursorEntry* entry_of(HCURSOR cursor) {
  for (CursorEntry& e : g_cursors) {
    if (reinterpret_cast<HCURSOR>(&e) == cursor) return &e;
  }
  return nullptr;
}

// With the cursor mutex held: gives SDL the current cursor.
void apply_locked() {
  if (!platform::sdl_video_running() || !g_current_set) return;
  CursorEntry* entry = entry_of(g_current);
  SDL_Cursor* cursor = nullptr;
  if (entry) {
    SDL_Cursor*& slot = g_sdl_cursors[entry->system_cursor];
    if (!slot) slot = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(entry->system_cursor));
    cursor = slot;
  } else {
    if (!g_blank) {
      static const Uint8 zero[4] = {};  // 1 x 1: transparent data and mask
      g_blank = SDL_CreateCursor(zero, zero, 8, 1, 0, 0);
    }
    cursor = g_blank;
  }
  if (cursor) SDL_SetCursor(cursor);
}
}  // namespace

namespace platform::detail {
void release_cursors() {
  std::lock_guard<std::mutex> lock(g_cursor_mutex);
  for (SDL_Cursor*& c : g_sdl_cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
  if (g_blank) SDL_FreeCursor(g_blank);
  g_blank = nullptr;
}
}  // namespace platform::detail

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (!instance && IS_INTRESOURCE(name)) {
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    for (CursorEntry& e : g_cursors) {
      if (e.id == id) return reinterpret_cast<HCURSOR>(&e);
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(g_cursor_mutex);
  HCURSOR previous = g_current;
  g_current = entry_of(cursor) ? cursor : nullptr;
  g_current_set = true;
  apply_locked();
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lock(g_cursor_mutex);
  return g_current;
}

int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> lock(g_cursor_mutex);
  g_show_count += show ? 1 : -1;
  if (platform::sdl_video_running()) SDL_ShowCursor(g_show_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_show_count;
}

BOOL SetCursorPos(int x, int y) {
  if (!platform::sdl_video_running()) return FALSE;
  auto& s = platform::detail::layer();
  if (platform::detail::dinput_mouse_exclusive()) {
    // An exclusive mouse (mouse look) hides the pointer, and SDL reports
    // relative motion. SDL's own position moves without a motion event (on
    // Windows DirectInput does not see a warp either): the positions of the
    // next mouse messages go on from here, and the pointer shows up here
    // when relative mode ends. The hidden pointer itself goes there too
    // where the system allows it (X11's raw motion, which relative mode
    // reads, does not report a warp).
    if (SDL_GetRelativeMouseMode()) {
      SDL_WarpMouseGlobal(x, y);
      SDL_Window* sdl = nullptr;
      int client_x = 0, client_y = 0;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (const platform::detail::WindowRecord* record =
                platform::detail::find_window(s.capture ? s.capture : s.active)) {
          sdl = record->sdl;
          client_x = x - record->x;
          client_y = y - record->y;
        }
      }
      if (sdl) SDL_WarpMouseInWindow(sdl, client_x, client_y);
    }
  } else {
    SDL_WarpMouseGlobal(x, y);  // refused by drivers without a pointer; Windows reports success all the same
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pointer_screen = POINT{x, y};
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  auto& s = platform::detail::layer();
  std::lock_guard<std::mutex> lock(s.mutex);
  *point = s.pointer_screen;
  return TRUE;
}

namespace platform {
int cursor_id(HCURSOR cursor) {
  CursorEntry* entry = entry_of(cursor);
  return entry ? entry->id : 0;
}

bool cursor_hidden() {
  std::lock_guard<std::mutex> lock(g_cursor_mutex);
  return g_current_set && !g_current;
}
}  // namespace platform
