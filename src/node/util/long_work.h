// Checkpoints in work that can hold the GUI thread for seconds between two
// messages: the build of a large mesh, then its drawing buffers. The work
// calls long_work_checkpoint() between its steps; the program says what a
// checkpoint does (the shell ends the process there when the user closed
// the window or a signal asked it to end meanwhile, app_view.cpp). Without
// a handler a checkpoint does nothing, so the libraries and their tests
// run as ever.
//
//   set_long_work_handler([](const char* step) { ... });
//   build_positions(); long_work_checkpoint("building a mesh");
#pragma once

// `step` names the work just done, for the log.
using LongWorkHandler = void (*)(const char* step);
void set_long_work_handler(LongWorkHandler handler);
void long_work_checkpoint(const char* step);
