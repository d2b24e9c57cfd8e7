// MessageBoxA and the fatal-error box of the physics library.
//
// With a display, MessageBoxA shows a modal box (it works before any
// window exists): zenity's, run as a program of its own while the
// program's windows keep painting, or SDL's own box where zenity cannot
// run. On either, Return answers the box's default button (MB_DEFBUTTONn)
// and Escape, or closing the box, its escape answer (Cancel, else No, else
// the default). With no display (no DISPLAY or WAYLAND_DISPLAY, SDL's
// offscreen or dummy video driver, or a display zenity cannot open), or
// when HALVREN_NO_MESSAGE_BOX is set, it writes "title: text" to standard
// error and returns the default button at once (IDOK for MB_OK). zenity's
// "cannot open display" from a local server whose socket is there (one too
// busy to answer in time) is tried twice more before the box counts as not
// shown. The text and title are UTF-8, the program's text, and are shown
// as they are, never read as markup. Tests install a hook that receives
// every call and answers it.
//
// A quit (a signal, a window's close) while zenity's box is up ends the box
// and answers the escape answer, as closing the box would: a question is
// declined, never taken as yes. With a quit already waiting no box is
// shown and the escape answer comes at once. SDL's own box runs a modal
// loop inside SDL (in a fork of the program): a SIGTERM or SIGINT ends it
// as well, with the escape answer, but a window's close that comes while it
// is up is only seen once the user answers the box.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#include "platform/windows_types.h"

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_TYPEMASK 0x0000000F
#define MB_ICONHAND 0x00000010
#define MB_ICONERROR 0x00000010
#define MB_ICONSTOP 0x00000010
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONWARNING 0x00000030
#define MB_ICONASTERISK 0x00000040
#define MB_ICONINFORMATION 0x00000040
#define MB_ICONMASK 0x000000F0
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#define MB_DEFMASK 0x00000F00
#define MB_APPLMODAL 0x00000000
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Shows the box; returns the id of the button chosen (0 for an unknown
// button set).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform {
struct MessageBoxCall {
  HWND owner;
  const char* text;     // never null ("" for a null text)
  const char* caption;  // "Error" for a null caption, as Windows titles it
  UINT type;
};
using MessageBoxHook = std::function<int(const MessageBoxCall& call)>;
// Installs a hook that replaces the box (an empty function restores the
// real one); returns the previous hook.
MessageBoxHook set_message_box_hook(MessageBoxHook hook);

// The id of the default button of a box type (MB_DEFBUTTONn of its set;
// the first button when the set has no n-th).
int default_message_box_button(UINT type);
// The id Escape answers with: Cancel when the set has it, else No, else
// the default button.
int escape_message_box_button(UINT type);

// Handlers with the physics library's error-handler signature: the error
// handler shows "ODE INTERNAL ERROR %d" with the message in an "Error" box
// and ends the process (abort); the debug handler does the same with
// "ODE DEBUG ERROR %d"; the message handler writes "ODE Message %d: ..." to
// the debugger output and returns. Install them with dSetErrorHandler,
// dSetDebugHandler and dSetMessageHandler.
[[noreturn]] void ode_error_handler(int number, const char* message, va_list arguments);
[[noreturn]] void ode_debug_handler(int number, const char* message, va_list arguments);
void ode_message_handler(int number, const char* message, va_list arguments);
// The text of the fatal box, for tests: "ODE INTERNAL ERROR <n>" (or
// "ODE DEBUG ERROR <n>" when debug) and the formatted message on its own
// line.
std::string ode_error_text(bool debug, int number, const char* message, va_list arguments);
}  // namespace platform
