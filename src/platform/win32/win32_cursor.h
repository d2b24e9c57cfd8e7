// Cursors: the system cursors by IDC_ number, the current cursor, the
// show-cursor counter and the pointer position.
//
// SetCursor(NULL) hides the pointer with a transparent cursor, independent
// of ShowCursor's counter, as on Windows. The help and up-arrow cursors
// have no SDL counterpart and show the arrow.
#pragma once

#include "platform/win32/win32_window.h"
#include "platform/windows_types.h"

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)

// A system cursor for a null module and an IDC_ number; null (with
// ERROR_RESOURCE_NAME_NOT_FOUND) for anything else. The handle stays valid
// for the process's life.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Makes the cursor current and returns the previous one; null hides the
// pointer.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The display counter: the pointer shows while it is 0 or more. Returns the
// new count.
int ShowCursor(BOOL show);
// Moves the pointer to screen coordinates. While a DirectInput mouse is
// acquired exclusively (mouse look, SDL's relative mode) the move adds no
// motion: the position the next mouse messages report goes on from there,
// the hidden pointer is warped there where the system allows it (X11's raw
// motion, which relative mode reads, does not report the warp), and the
// pointer shows there when the mode ends.
BOOL SetCursorPos(int x, int y);
// The last pointer position the layer saw, in screen coordinates.
BOOL GetCursorPos(POINT* point);

namespace platform {
// The IDC_ number of a cursor handle from LoadCursorA (0 for none), and
// whether the current cursor hides the pointer: for tests.
int cursor_id(HCURSOR cursor);
bool cursor_hidden();
}  // namespace platform
