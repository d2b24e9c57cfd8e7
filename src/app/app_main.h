// The process entry and the program's life: the command line, the log,
// the window and its loop, and the teardown in the order the lower layers
// need.
//
//   int main(int argc, char** argv) { return platform::run_win_main(argc, argv, WinMain); }
#pragma once

#include <string>
#include <vector>

#include "platform/windows_types.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show_command);

// Opens the log, creates the window, runs the loop, tears down; the quit
// code, or 1 when the window or device cannot be made.
int app_main(const std::vector<std::string>& arguments);

// Where the log goes when the registry names no home: the user's state
// directory ($XDG_STATE_HOME/halvren/log.txt, else
// ~/.local/state/halvren/log.txt), made when missing; "" when there is no
// such place.
std::string state_log_path();
