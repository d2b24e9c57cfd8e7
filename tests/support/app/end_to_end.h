// What the end-to-end tests share, whether they start the real program in
// a process of its own or run the application's blocking loop here:
//   - TempHome: a temporary folder with a registry file naming the
//     program's home (one of its own linking the build's home, or one given);
//   - run_program: the program run offscreen on a scene with the hooks a
//     test gives, waited for with a time limit;
//   - Screenshot: a picture it wrote (or any image file), as 0xRRGGBB
//     pixels;
//   - expect_clean_exit: a run ended with status 0 and no sanitizer report;
//   - wait_for: a script's wait on a condition the loop makes true;
//   - read_text: a whole file; write_document: a scene file in a home.
//
//   TempHome home("e2e");
//   const ProgramRun run = run_program(home, scene, {.environment = {"HALVREN_EXIT_AFTER_FRAMES=10"}});
//   EXPECT_TRUE(run.exited_with(0)) << run.stderr_text;
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app_harness {

// The whole file; empty when there is none.
std::string read_text(const std::filesystem::path& path);

// A fresh folder /tmp/halvren_<name>_XXXXXX holding "registry.ini", which
// names the home directory. Removed with everything in it at the end.
class TempHome {
 public:
  // A home of its own, root()/home: its entries link to the build's home
  // (effect files, skin) but not to its log, so the program writes a log
  // of its own there.
  explicit TempHome(const std::string& name);
  // The registry names home_directory; the folder holds no home.
  TempHome(const std::string& name, const std::filesystem::path& home_directory);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // For the application made in this process: HALVREN_REGISTRY names this
  // registry until the folder is removed.
  void use_in_this_process();

  std::filesystem::path root() const { return m_root; }
  std::filesystem::path home() const { return m_home; }
  std::filesystem::path registry() const { return m_root / "registry.ini"; }
  std::filesystem::path log() const { return m_home / "log.txt"; }

 private:
  std::filesystem::path m_root, m_home;
  bool m_in_this_process = false;
};

struct RunOptions {
  // "NAME=value" entries (the test hooks among them), set after the ones
  // every run gets (the offscreen video driver, no message boxes, the
  // home's registry), so that they may replace those.
  std::vector<std::string> environment{};
  // Above zero: `signal` (SIGINT by default, which the window layer turns
  // into a close request, as it does SIGTERM) once the home's log shows the
  // scene's view was read and this long has passed since.
  std::chrono::milliseconds signal_after{0};
  // Set: `signal` once the condition holds (checked every 20 ms), for a
  // program stopped where the scene's view is never read.
  std::function<bool()> signal_when{};
  // What signal_after and signal_when send.
  int signal = SIGINT;
  // Empty: the build's own program.
  std::string program{};
  // Its standard error is kept in the run's stderr_text; without, it goes
  // where the test's goes. Its standard output is thrown away.
  bool capture_stderr = true;
  // Past this it is killed, and the test fails.
  std::chrono::seconds time_limit{120};
};

struct ProgramRun {
  int status = -1;  // as waitpid gives it; -1 when it was killed for time
  std::string stderr_text;
  // From the signal (signal_after or signal_when) to the program's end;
  // -1 without one.
  std::chrono::milliseconds ended_after_signal{-1};
  // The program's peak resident memory (the system's count, MiB); 0 when
  // it was killed for time. Under the sanitizers it holds their shadow
  // and quarantine too.
  double peak_mib = 0;
  bool exited_with(int code) const;
};

// Writes text to the file `name` in the home's folder and gives its path,
// the scene to hand run_program.
std::string write_document(const TempHome& home, const std::string& name, const std::string& text);

// Runs the program in the home's folder on the scene (a file or a URL; an
// empty one: no argument at all).
ProgramRun run_program(const TempHome& home, const std::string& scene, const RunOptions& options = {});

// A test failure, naming `what`, unless the run exited with status 0 and
// its standard error holds no sanitizer report.
void expect_clean_exit(const ProgramRun& run, const std::string& what);

// An image file (the program's PNG screenshots, the skin's GIF) as
// 0xRRGGBB pixels; no pixels when it could not be read.
struct Screenshot {
  explicit Screenshot(const std::filesystem::path& path);
  bool loaded() const { return !pixels.empty(); }
  uint32_t at(int x, int y) const {
    const unsigned char* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // red, green, blue, row by row
};

// Waits (on a script's thread, in short sleeps) until the condition holds;
// false after the timeout.
bool wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace app_harness
