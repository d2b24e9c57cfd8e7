// The desktop's dialogs run as programs of their own (zenity): the file
// chooser (win32_dialogs.h) and the message boxes (message_box.h). This
// starts one with posix_spawnp and an argument vector (never a shell),
// standard input from /dev/null, and reads what it writes while the
// program's windows keep painting, as under the modal loop of a system
// dialog (pump_modal_messages, on the thread that runs the windows).
//
// A quit (a signal SDL turned into a close request, a window's close, the
// quit message) is answered while the program runs: the layer ends it,
// reaps it and reports the run as ended by the quit, which the callers
// answer as a cancel; with a quit already waiting nothing is started at
// all. The request itself stays queued, so the message loop ends the
// program next. The program stays in this one's process group, so that a
// Ctrl+C at the terminal ends it too, even before SDL takes the signals.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct DialogProgramRun {
  // False when the program could not start (not installed, not
  // executable), with the reason in start_error (an errno value), or was
  // not started because a quit was waiting (quit); the other fields are
  // then empty.
  bool started = false;
  int start_error = 0;
  // The exit status; -1 when the program did not exit by itself (a
  // signal). 127 is a program that started but could not run.
  int status = -1;
  std::string output;  // standard output, at most 64 KiB
  std::string errors;  // standard error, at most 64 KiB, when asked for
  // True when a quit ended the program (or kept it from starting): its
  // answer, if any, is thrown away and the other fields say nothing.
  bool quit = false;
};

// Runs arguments[0] (looked up in PATH) with the arguments. With
// capture_errors its standard error is read into errors; otherwise it
// writes to the program's own.
DialogProgramRun run_dialog_program(const std::vector<std::string>& arguments, bool capture_errors);

}  // namespace platform
