// Windows: window classes, a real SDL window per Win32 window, its title,
// size, visibility and user data.
//
// A window's client area has exactly the width and height given to
// CreateWindowExA: the outer size of a Windows window (frame and caption
// around a smaller client) is deliberately not emulated. Windows are created
// with SDL_WINDOW_OPENGL so that the Direct3D stand-in can make its GL
// context on them (sdl_window_of). Child windows are not supported: every
// window is a top-level window. A title is UTF-8, the program's text, and
// goes to the system as it is.
//
// Messages, painting, capture and leave tracking live in win32_messages.h,
// cursors in win32_cursor.h.
#pragma once

#include <functional>

#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_system.h"
#include "platform/windows_types.h"

struct SDL_Window;

using ATOM = WORD;

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_POPUPWINDOW 0x80880000L

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// Window data offsets. The values are pointer-sized, so a window's user
// data can hold a pointer on a 64-bit build (SetWindowLongA takes and
// returns LONG_PTR here, like SetWindowLongPtrA).
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_USERDATA (-21)

// System colour indices (background brushes are given as index + 1).
#define COLOR_WINDOW 5

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<uintptr_t>(r) >> 16) == 0)

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

// Registers a class by name (names compare without letter case). Returns 0
// with ERROR_CLASS_ALREADY_EXISTS for a name already registered, or
// ERROR_INVALID_PARAMETER without a name or window procedure. The icon,
// cursor, brush and menu name are kept but unused: no icon, no menu bar, no
// background erase.
ATOM RegisterClassA(const WNDCLASSA* window_class);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);

// Creates a hidden SDL window whose client area is width x height at (x, y),
// resizable when the style has WS_THICKFRAME, then sends WM_CREATE (a
// result of -1 destroys the window and fails the creation); WS_VISIBLE
// shows it. Returns null with ERROR_CANNOT_FIND_WND_CLASS for an unknown
// class, or when SDL cannot make the window (the reason goes to the
// debugger output).
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Deactivates the window when it is active (WM_ACTIVATE), releases the
// capture, sends WM_DESTROY and WM_NCDESTROY, drops its queued messages and
// destroys the SDL window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);

// Shows or hides the window. A change of visibility sends WM_SHOWWINDOW
// (wParam TRUE or FALSE) first; the first showing then activates it
// (WM_ACTIVATE) and sends WM_SIZE and WM_MOVE, as Windows does, and
// invalidates the whole client area. Returns whether the window was
// visible before. The window system hiding or showing the window itself
// (an unmap, as some window managers do on minimising or on another
// workspace) posts WM_SHOWWINDOW too.
BOOL ShowWindow(HWND window, int command);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
BOOL GetClientRect(HWND window, RECT* rect);
// The client rectangle in screen coordinates (no frame is emulated).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);

// No icon resources exist: null for every name except the system icons.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);

namespace platform {
// Initialises SDL's video and events once (with the hints the layer needs:
// no automatic mouse capture, Windows' double-click time and distance) and
// keeps it up until shutdown_sdl_video. Every part of the platform layer
// that needs SDL video calls this first. Returns false when SDL cannot
// start; the reason goes to the debugger output.
bool ensure_sdl_video();
// Destroys the remaining windows without messages, frees the cursors and
// shuts SDL's video down. Afterwards InvalidateRect, PostMessageA and
// PostQuitMessage touch no SDL state; ensure_sdl_video starts it again.
void shutdown_sdl_video();
// Whether SDL video is up.
bool sdl_video_running();

// The SDL window behind a window handle; null for a handle that is not a
// live window. For the Direct3D stand-in, which makes its GL context on it.
SDL_Window* sdl_window_of(HWND window);
// The window handle of an SDL window id; null when none.
HWND window_from_sdl_id(uint32_t sdl_window_id);

// Called right before each SDL_CreateWindow, after the layer set its own GL
// attributes (double buffer, 24-bit depth, 8-bit stencil), so that the GL
// device can ask for others (they fix the window's pixel format). Returns
// the previous hook.
using WindowCreationHook = std::function<void()>;
WindowCreationHook set_window_creation_hook(WindowCreationHook hook);
}  // namespace platform
