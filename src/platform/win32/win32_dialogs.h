// The common open and save dialogs.
//
// The desktop's file chooser runs as a separate process, zenity, started
// with posix_spawn and an argument vector (never a shell): the record's
// title, initial directory or file and its filter list (the selected
// filter first, since the chooser cannot preselect one). While it runs the
// window layer keeps painting (pump_modal_messages). Cancel returns FALSE;
// so does a chooser that cannot start (zenity missing), after a line on the
// debugger output, with CDERR_DIALOGFAILURE as the extended error and the
// program and the system's words kept for the caller
// (file_dialog_failure). The layer
// then applies the record's Flags as Windows does: the default extension,
// OFN_PATHMUSTEXIST and OFN_FILEMUSTEXIST (a name that does not exist is
// refused with a message box) and, for Save, OFN_OVERWRITEPROMPT (a Yes/No
// box before replacing a file). It adds no flag of its own.
//
// The default extension is given without its dot on Windows, which appends
// up to three characters after a dot of its own; a leading dot is skipped
// here so that ".3d" gives "name.3d" rather than "name..3d".
//
// The chooser and the record both speak UTF-8, the program's text: the
// title, filters and initial name go out as they are and the chosen name
// comes back as it is, whatever its script; no name is refused for its
// characters.
//
// An answer that is not a path from the root ("(null)", which the chooser
// prints for a name that is not UTF-8, an empty or a relative one) or that
// holds U+FFFD in a folder that does not exist is never taken as a name:
// the dialog fails with FNERR_INVALIDFILENAME and the answer is kept for
// the caller to say what went wrong (unreturned_file_dialog_name).
//
// A quit while the chooser or one of its questions is up (a signal, a
// window's close) ends the chooser (dialog_program.h) and the dialog
// returns FALSE as on cancel, having written nothing into the record.
//
// Tests install a hook that answers in place of the chooser.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_types.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// The layer's record; lStructSize must be sizeof(OPENFILENAMEA) (larger
// than Windows' 76 bytes because of pointer-sized fields).
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of "name\0patterns\0", ended by an extra \0; patterns separated by ';'
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPSTR lpstrFile;     // in: initial name; out: the chosen path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;  // out: the file name without its directory (optional)
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
};
using OPENFILENAME = OPENFILENAMEA;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_ENABLEHOOK 0x00000020
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_EXPLORER 0x00080000

// Extended errors.
#define CDERR_GENERALCODES 0x0000
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_DIALOGFAILURE 0xFFFF
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

// TRUE with the chosen path in lpstrFile (nFileOffset, nFileExtension and
// lpstrFileTitle filled), FALSE on cancel, refusal or failure; see
// CommDlgExtendedError. A path longer than nMaxFile fails with
// FNERR_BUFFERTOOSMALL and the size needed in the first two bytes.
BOOL GetOpenFileNameA(OPENFILENAMEA* record);
BOOL GetSaveFileNameA(OPENFILENAMEA* record);
// The extended error of the last dialog call: 0 after success or cancel.
DWORD CommDlgExtendedError();

namespace platform {
struct FileDialogRequest {
  bool save;
  std::vector<std::string> arguments;  // the chooser's argument vector, program name first
};
// Answers a request with a path, or nothing for cancel (an empty path is
// an answer that names nothing, not a cancel).
using FileDialogHook = std::function<std::optional<std::string>(const FileDialogRequest& request)>;
// Installs a hook in place of the chooser (an empty function restores it);
// returns the previous hook.
FileDialogHook set_file_dialog_hook(FileDialogHook hook);
// The name chosen in the last dialog that failed with FNERR_BUFFERTOOSMALL,
// which Windows does not hand back, so that the caller can say which name
// was too long, or the chooser's answer as it stood after
// FNERR_INVALIDFILENAME; empty after any other outcome.
std::string unreturned_file_dialog_name();
// Why the last dialog, which failed with CDERR_DIALOGFAILURE, showed no
// chooser: its program ("zenity") and the system's words ("No such file or
// directory"); both empty after any other outcome.
struct FileDialogFailure {
  std::string program;
  std::string reason;
};
FileDialogFailure file_dialog_failure();
// The chooser's argument vector for a record.
std::vector<std::string> file_dialog_arguments(const OPENFILENAMEA& record, bool save);
// The program the chooser runs ("zenity", looked up on PATH); tests may
// name another.
void set_file_chooser_program(const std::string& program);
}  // namespace platform
