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
//
// A thread that waits on a condition for other threads (a loader's fetch,
// decodes to give back their budget) waits with wait_answering_quit, which
// runs the checkpoint between slices of the wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// `step` names the work just done, for the log.
using LongWorkHandler = void (*)(const char* step);
void set_long_work_handler(LongWorkHandler handler);
void long_work_checkpoint(const char* step);

// Waits on the condition (with the lock held by the caller) until done()
// holds, in slices of 50 ms with the checkpoint between them, the lock let
// go around it: a quit is answered within a slice of a long wait, not when
// what is awaited comes.
template <typename Done>
void wait_answering_quit(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, const char* step,
                         Done done) {
  while (!condition.wait_for(lock, std::chrono::milliseconds(50), done)) {
    lock.unlock();
    long_work_checkpoint(step);
    lock.lock();
  }
}
