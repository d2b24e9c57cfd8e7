// System services of the Win32 layer that are not about windows: the last
// error code and its system text, event objects, module handles and
// the process entry.
//
// Sections:
//   1. Last error and FormatMessageA (the system's message table for the
//      error codes the layer itself produces)
//   2. Event objects (CreateEventA, SetEvent, ResetEvent, WaitForSingleObject,
//      CloseHandle)
//   3. Process entry: the instance handle, the show command and the one
//      command line rebuilt from argv, for a WinMain-style entry
#pragma once

#include <string>

#include "platform/windows_types.h"

// ---- 1. Last error and system texts ----------------------------------------
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MR_MID_NOT_FOUND = 317;
constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr LONG ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr LONG ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

DWORD GetLastError();
void SetLastError(DWORD code);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// With FORMAT_MESSAGE_FROM_SYSTEM, writes the system text of the code
// (ending in CR LF, as Windows writes it) and returns its length without the
// terminator. Returns 0 with ERROR_MR_MID_NOT_FOUND for a code the table
// does not hold and with ERROR_INSUFFICIENT_BUFFER when the text does not
// fit. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char** that
// receives a block to give back with LocalFree. Other sources (strings,
// modules) and inserts are not supported: they return 0 with
// ERROR_INVALID_PARAMETER.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                     DWORD size, void* arguments);
using HLOCAL = void*;
HLOCAL LocalFree(HLOCAL memory);

// ---- 2. Event objects ----------------------------------------------------------
struct SECURITY_ATTRIBUTES;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// An event object: manual_reset keeps it signalled until ResetEvent, else a
// successful wait resets it. The name is ignored (no sharing across
// processes).
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
// Closes an event handle; FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL CloseHandle(HANDLE handle);

// ---- 3. Modules and the process entry ----------------------------------------
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The program's module handle (a fixed non-null value) for a null name;
// null for any other name.
HINSTANCE GetModuleHandleA(LPCSTR module_name);

namespace platform {
// The instance handle and show command kept for window-class registration
// and ShowWindow. Default: GetModuleHandleA(NULL) and SW_SHOWNORMAL.
HINSTANCE process_instance();
int process_show_command();
void set_process_entry(HINSTANCE instance, int show_command);

// One command line from argv[1..argc-1] as Windows would pass it to WinMain
// (without the program name): arguments joined by blanks, and an argument
// that is empty or contains a blank, tab, line break or quote wrapped in
// double quotes. Inside those quotes the Windows rules for backslashes
// hold: a double quote of the argument goes in as \", and a run of
// backslashes just before one (or before the closing quote) is doubled;
// other backslashes stand as they are. The program's splitter reads each
// argument back byte for byte (UTF-8, the program's text, in any script; a
// name that is not UTF-8 stays as it is too).
std::string build_command_line(int argc, const char* const* argv);

using WinMainFunction = int (*)(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show_command);
// Calls win_main as the system calls WinMain: the program's instance, no
// previous instance, the rebuilt command line and SW_SHOWNORMAL. Records
// the instance and show command first.
int run_win_main(int argc, const char* const* argv, WinMainFunction win_main);
}  // namespace platform
