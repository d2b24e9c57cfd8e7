// The release program started offscreen on a document, in a process of its
// own, for the benchmarks that measure the browser whole. Its home is a
// temporary folder whose entries link to the build's home (effect files,
// skin) but which keeps a log of its own, so that each run's log can be
// read back; a registry file names it. HALVREN_PROGRAM and
// HALVREN_BUILD_HOME are compiled in (bench/CMakeLists.txt).
//
//   ProgramHome home("memory");
//   const ProgramRun run = run_program(home, scene, 8, "Mesh budget: ");
//   // run.ok, run.wall, run.cpu, run.peak_mib, run.log_lines
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct ProgramHome {
  // The folder is /tmp/halvren_<name>_XXXXXX.
  explicit ProgramHome(const std::string& name) {
    std::string pattern = "/tmp/halvren_" + name + "_XXXXXX";
    root = mkdtemp(pattern.data());
    std::filesystem::create_directories(home());
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(HALVREN_BUILD_HOME))
      if (entry.path().filename() != "log.txt")
        std::filesystem::create_symlink(entry.path(), home() / entry.path().filename());
    std::ofstream(root / "registry.ini")
        << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=" << home().string() << "\n";
  }
  ~ProgramHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path log() const { return home() / "log.txt"; }

  std::filesystem::path root;
};

struct ProgramRun {
  bool ok = false;  // it ended by itself with 0
  double wall = 0, cpu = 0, peak_mib = 0;
  std::vector<std::string> log_lines;  // the lines of its log that start with the prefix asked for
};

// Runs the program on the scene (a file or a URL) until it has drawn the
// frames, its output thrown away. The wall time runs from the fork to its
// end; the CPU time (user and system) and the peak resident size are the
// kernel's for the child alone.
inline ProgramRun run_program(const ProgramHome& home, const std::string& scene, int frames,
                              const std::string& log_prefix) {
  std::filesystem::remove(home.log());
  std::fflush(stdout);  // the child must not write the report's buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("HALVREN_NO_MESSAGE_BOX", "1", 1);
    setenv("HALVREN_REGISTRY", (home.root / "registry.ini").c_str(), 1);
    setenv("HALVREN_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(HALVREN_PROGRAM, HALVREN_PROGRAM, scene.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
  std::ifstream log(home.log());
  for (std::string line; std::getline(log, line);)
    if (line.rfind(log_prefix, 0) == 0) run.log_lines.push_back(line);
  return run;
}
