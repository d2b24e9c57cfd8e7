// The backstop of a quit. Once the user has asked the program to end (a
// SIGTERM or SIGINT, the window closed, File > Exit), a watchdog thread
// gives it a grace period to end the usual way; past that, unless a file
// is being written, the watchdog ends the process where it stands. The
// checkpoints of long work (node/util/long_work.h) answer a quit first, at
// once and with their own line; the backstop is for work that has none (a
// library's own loop, the XML parser, a driver) and for what nobody has
// found yet.
//
// What the backstop needs from the rest of the program is cheap to give:
//   - WorkPhase: what the GUI thread is doing, for the line that says why
//     the program ended ("parsing /home/me/big.orx"): a few stores when a
//     phase begins and ends;
//   - FileWriting: a file being written; the backstop waits for it, so a
//     save in progress finishes whole;
//   - note_checkpoint: the last checkpoint the GUI thread passed and when;
//   - note_quit_asked: a quit was asked for (safe inside a signal handler).
// All of them do nothing until start_quit_backstop has run (the program
// calls it; the libraries' tests never do), and WorkPhase records only the
// thread that called it.
//
//   platform::WorkPhase phase("parsing", path);
//   xml.Parse(text);  // no checkpoint inside
//
// The watchdog's end runs on its own thread while the GUI thread may be in
// the middle of anything: the end it is given must write its line without
// waiting on locks the GUI thread could hold, and end the process without
// running destructors or exit handlers (_exit), which could race the
// blocked thread over the objects it is using.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What the GUI thread is doing while the object lives: the verb and what
// it works on ("loading", "/home/me/scene.orx"), shown joined by a blank.
// Phases nest; the innermost is the one reported. Made on another thread
// it records nothing.
class WorkPhase {
 public:
  explicit WorkPhase(const char* verb, std::string_view what = {});
  ~WorkPhase();
  WorkPhase(const WorkPhase&) = delete;
  WorkPhase& operator=(const WorkPhase&) = delete;

 private:
  bool m_recorded;
};

// A file being written while the object lives (any thread): the backstop
// does not end the program meanwhile. It is also a WorkPhase, "saving" the
// file.
class FileWriting {
 public:
  explicit FileWriting(std::string_view file);
  ~FileWriting();
  FileWriting(const FileWriting&) = delete;
  FileWriting& operator=(const FileWriting&) = delete;

 private:
  WorkPhase m_phase;
};

// The GUI thread has passed a checkpoint of long work named step (copied).
void note_checkpoint(const char* step);

// A quit was asked for: the watchdog's grace period starts, unless it has
// already. Async-signal-safe; does nothing before start_quit_backstop.
void note_quit_asked();

// What the program was doing when the grace period ran out.
struct UnansweredQuit {
  std::string phase;       // the innermost WorkPhase, or empty
  std::string checkpoint;  // the last checkpoint's step, or empty
  double seconds_since_checkpoint = 0.0;
  double seconds_since_quit = 0.0;
  std::string waited_for;  // the last file the watchdog waited for, or empty
};

struct QuitBackstop {
  std::chrono::milliseconds grace{2000};
  // Says why and ends the process; never returns (if it does, the watchdog
  // ends the process itself with status 0).
  void (*end)(const UnansweredQuit& what) = nullptr;
  // Says once, when the grace period is over, that the watchdog waits for
  // a file being written (the file's name).
  void (*waiting)(const std::string& file) = nullptr;
};

// Starts the watchdog thread (never stopped: the process ends with it),
// makes this thread the one whose phases are recorded, and puts a handler
// of its own in front of the handlers SIGTERM and SIGINT have (the window
// layer's, which turn them into a close request); a signal without a
// handler keeps its default action. Called once, on the GUI thread, once
// the window layer is up; later calls change nothing.
void start_quit_backstop(const QuitBackstop& backstop);

// The quit was answered: the message loop returned, and what follows is
// the program's own ending (its teardown, a sanitizer's checks at exit),
// which the watchdog never cuts short, however long it takes. Safe before
// start_quit_backstop and from any thread.
void quit_answered();

// Records the phases of the calling thread without a watchdog (tests).
void record_work_phases_on_this_thread();
// The innermost phase recorded, or empty.
std::string current_work_phase();
// The number of files being written now.
uint32_t files_being_written();

}  // namespace platform
