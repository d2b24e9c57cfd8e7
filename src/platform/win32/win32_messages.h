// Window messages: the message queue, the window procedure, painting, mouse
// capture and leave tracking.
//
// SDL events become Win32 messages with Windows' numbers and wParam/lParam
// packing: mouse messages carry the MK_ flags in wParam and client
// coordinates in lParam (16-bit words, so negative coordinates read as
// large unsigned values), the wheel a delta in multiples of 120, key
// messages the virtual key, the scan code and the repeat and transition
// bits. A second press within Windows' double-click time and distance
// becomes WM_xBUTTONDBLCLK for classes with CS_DBLCLKS. Printable text
// arrives as for a window whose ANSI code page is UTF-8: each byte of a
// character's UTF-8 as one WM_CHAR, in order (the receiver puts a
// character's bytes together); TranslateMessage adds the control
// characters Windows makes from keys (backspace 8, tab 9, return 13,
// escape 27, Ctrl+letter 1..26).
//
// The queue gives, in Windows' order: posted messages, input messages, the
// quit message, WM_PAINT for a window with an update region, then WM_TIMER
// for a timer that is due (painting and timers have the lowest priority).
// InvalidateRect, PostMessageA and PostQuitMessage may be called from any
// thread and wake a blocked GetMessageA; a blocked GetMessageA also wakes
// when a timer falls due.
//
// Sections: constants and records; the queue; painting; timers; capture and
// leave tracking; helpers.
#pragma once

#include <string>

#include "platform/windows_types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// ---- Messages -----------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_XBUTTONDBLCLK 0x020D
#define WM_MOUSEHWHEEL 0x020E
#define WM_MOUSELAST 0x020E
#define WM_CAPTURECHANGED 0x0215
#define WM_MOUSEHOVER 0x02A1
#define WM_MOUSELEAVE 0x02A3
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE states (low word of wParam).
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SIZE kinds (wParam).
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Mouse-message key flags (wParam).
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))
#define GET_X_LPARAM(l) (static_cast<int>(static_cast<short>(LOWORD(l))))
#define GET_Y_LPARAM(l) (static_cast<int>(static_cast<short>(HIWORD(l))))

// PeekMessageA flags.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// ---- The queue ------------------------------------------------------------------------
// Waits for a message for the window (null: any; -1: messages posted
// without a window) within [first, last] (0, 0: all). Returns 0 for
// WM_QUIT, -1 for a handle that is not a window, else nonzero. Without SDL
// video it waits for other threads to post.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
// Takes (PM_REMOVE) or looks at (PM_NOREMOVE) the next message without
// waiting. WM_PAINT stays until the window is validated.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// Adds WM_CHAR / WM_SYSCHAR for the control characters of a key-down;
// returns TRUE for key messages.
BOOL TranslateMessage(const MSG* message);
// Calls the window procedure; returns its result (0 for a message without
// a live window).
LRESULT DispatchMessageA(const MSG* message);
// From any thread. FALSE for a handle that is neither null nor a window.
BOOL PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
// Calls the window procedure at once (on the calling thread).
LRESULT SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
// Asks the queue for WM_QUIT with the code; from any thread.
void PostQuitMessage(int exit_code);
// The default processing: WM_CLOSE destroys the window, WM_PAINT validates
// it, WM_ERASEBKGND answers 1, WM_NCCREATE TRUE, Alt+F4 closes the window;
// everything else answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l);
DWORD GetMessageTime();

// ---- Painting -------------------------------------------------------------------------
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// Adds the rectangle (null: the whole client area) to the window's update
// region, from any thread; wakes a blocked GetMessageA. Does nothing for a
// destroyed window or when SDL video is down.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the window has an update region.
BOOL UpdateWindow(HWND window);
// Validates the update region and reports it; sends WM_ERASEBKGND first
// when erasing was asked. The device context is a handle of the window that
// is only for keeping: the GL device does the drawing.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---- Timers ---------------------------------------------------------------------------
// USER_TIMER_MINIMUM: shorter intervals are raised to it, as Windows does.
#define USER_TIMER_MINIMUM 0x0000000A
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// A timer of the window with the id (setting it again restarts it), or,
// for a null window, a new timer of the thread whose id is returned. Once
// elapse_ms have passed and nothing else waits, the queue gives WM_TIMER
// (wParam the id, lParam the procedure); it comes again every elapse_ms
// until KillTimer, and a timer that fell due several times gives one
// message. Dispatching a WM_TIMER with a procedure calls the procedure.
// Times follow the layer's clock (platform::monotonic_nanoseconds). 0 for
// a handle that is not a window.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
// FALSE when the window has no timer with the id.
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Capture and leave tracking ----------------------------------------------------
// While captured, every mouse message goes to the capturing window, with
// coordinates relative to its client area, and no WM_MOUSELEAVE is
// produced; a leave that happened meanwhile is reported on ReleaseCapture.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF

struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};

// One-shot leave tracking: WM_MOUSELEAVE is posted when the pointer leaves
// the client area (at once when it is already outside). Hover tracking is
// accepted but WM_MOUSEHOVER is never produced.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

namespace platform {

// Whether a request to end the program waits unanswered in the queue: a
// window's WM_CLOSE or the quit request. What SDL holds (a window closed
// by the user or the window manager, a signal that asked the program to
// end) is taken into the queue first; nothing is dispatched or removed.
// For work on the GUI thread that runs long between two messages.
bool quit_requested();

// Runs the queue as a modal loop does while a system dialog is open:
// paints, sizes, moves and activations are dispatched; mouse and keyboard
// input is dropped (the dialog has it); other messages stay queued.
void pump_modal_messages();

// One modal dialog (a file chooser, a message box, or what a test answers
// in their place), on the windows' thread. As Windows does for the owner
// of a modal dialog: when it starts, the window that holds the mouse
// capture, or else the active one, is sent WM_CANCELMODE and the capture
// ends, so the dialog gets the pointer (with a capture held the window
// system gives the window every click, the dialog's too) and the window
// knows that the releases of what was pressed go to the dialog; when it
// ends, the window that was active is active again (WM_ACTIVATE, sent),
// though the window system may not say so (no window manager gives the
// keyboard back), so that keys reach it again. Without video it does
// nothing.
class ModalDialogScope {
 public:
  ModalDialogScope();
  ~ModalDialogScope();
  ModalDialogScope(const ModalDialogScope&) = delete;
  ModalDialogScope& operator=(const ModalDialogScope&) = delete;

 private:
  HWND m_active = nullptr;
};
}  // namespace platform
