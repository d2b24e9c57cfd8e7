#include "support/app/end_to_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

// The tests' own PNG reader, kept apart from the one the program links, so
// that a fault in the program's decoding cannot hide in what the tests see.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace app_harness {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string write_document(const TempHome& home, const std::string& name, const std::string& text) {
  const fs::path path = home.root() / name;
  std::ofstream(path) << text;
  return path.string();
}

// ---------------------------------------------------------------------------
// TempHome
// ---------------------------------------------------------------------------

namespace {

fs::path make_folder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("halvren_" + name + "_XXXXXX")).string();
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << pattern << ": " << std::strerror(errno);
  return made ? fs::path(made) : fs::path();
}

void write_registry(const fs::path& registry, const fs::path& home) {
  std::ofstream(registry) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory=" << home.string()
                          << "\n";
}

}  // namespace

TempHome::TempHome(const std::string& name) : m_root(make_folder(name)), m_home(m_root / "home") {
  fs::create_directories(m_home);
  for (const fs::directory_entry& entry : fs::directory_iterator(test_paths::build("home")))
    if (entry.path().filename() != "log.txt")
      fs::create_symlink(entry.path(), m_home / entry.path().filename());
  write_registry(registry(), m_home);
}

TempHome::TempHome(const std::string& name, const fs::path& home_directory)
    : m_root(make_folder(name)), m_home(home_directory) {
  write_registry(registry(), m_home);
}

TempHome::~TempHome() {
  if (m_in_this_process) ::unsetenv("HALVREN_REGISTRY");
  std::error_code ignored;
  if (!m_root.empty()) fs::remove_all(m_root, ignored);
}

void TempHome::use_in_this_process() {
  ::setenv("HALVREN_REGISTRY", registry().c_str(), 1);
  m_in_this_process = true;
}

// ---------------------------------------------------------------------------
// run_program
// ---------------------------------------------------------------------------

bool ProgramRun::exited_with(int code) const {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

void expect_clean_exit(const ProgramRun& run, const std::string& what) {
  EXPECT_TRUE(run.exited_with(0)) << what << " status " << run.status;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    EXPECT_EQ(run.stderr_text.find(report), std::string::npos) << what << ":\n" << run.stderr_text;
}

namespace {

// The environment `entries` ("NAME=value") make of this process's own: an
// entry replaces the variable of its name, or comes after the others.
std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
  for (const std::string& entry : entries) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    auto same = std::find_if(environment.begin(), environment.end(),
                             [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    if (same != environment.end())
      *same = entry;
    else
      environment.push_back(entry);
  }
  return environment;
}

}  // namespace

ProgramRun run_program(const TempHome& home, const std::string& scene, const RunOptions& options) {
  const std::string program = options.program.empty() ? test_paths::program() : options.program;
  const fs::path err = home.root() / "stderr.txt";
  // Everything the child needs is made here, before the fork: the test's
  // other threads (a scripted server) may hold the allocator's lock at the
  // moment of the fork, and a child that allocated would wait for it for
  // ever. Between the fork and the exec the child only makes system calls.
  //
  // The program gets the tests' own sanitizer default (test_environment.cpp):
  // the leak checker's bookkeeping of dynamic thread-local storage can end
  // a clean run in "LeakSanitizer has encountered a fatal error", depending
  // on where the heap put a module's block. Keys the environment names
  // still win, as they come later.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> entries = {
      "SDL_VIDEODRIVER=offscreen",
      "HALVREN_NO_MESSAGE_BOX=1",
      "HALVREN_REGISTRY=" + home.registry().string(),
      "ASAN_OPTIONS=intercept_tls_get_addr=0" + (asan && *asan ? ":" + std::string(asan) : std::string()),
  };
  entries.insert(entries.end(), options.environment.begin(), options.environment.end());
  std::vector<std::string> environment = environment_with(entries);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_arg = program, scene_arg = scene;
  std::vector<char*> argv = {program_arg.data()};
  if (!scene.empty()) argv.push_back(scene_arg.data());
  argv.push_back(nullptr);
  const std::string root = home.root().string();
  const int err_fd =
      options.capture_stderr ? open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(root.c_str()) != 0) _exit(126);
    if (options.capture_stderr && (err_fd < 0 || dup2(err_fd, 2) < 0)) _exit(126);
    if (null_fd < 0 || dup2(null_fd, 1) < 0) _exit(126);
    execve(program_arg.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (err_fd >= 0) close(err_fd);
  if (null_fd >= 0) close(null_fd);
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> signalled_at;
  for (;;) {
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      run.status = status;
      run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
      if (signalled_at)
        run.ended_after_signal = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - *signalled_at);
      break;
    }
    if (options.signal_when && !signalled_at && options.signal_when()) {
      kill(pid, options.signal);
      signalled_at = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() - start > options.time_limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << scene << " did not end within " << options.time_limit.count() << " s";
      break;
    }
    if (options.signal_after.count() > 0 && !signalled_at &&
        read_text(home.log()).find("of type C3DView") != std::string::npos) {
      std::this_thread::sleep_for(options.signal_after);
      kill(pid, options.signal);
      signalled_at = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (options.capture_stderr) run.stderr_text = read_text(err);
  return run;
}

// ---------------------------------------------------------------------------
// Screenshot, wait_for
// ---------------------------------------------------------------------------

Screenshot::Screenshot(const fs::path& path) {
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (data) pixels.assign(data, data + static_cast<size_t>(width) * height * 3);
  stbi_image_free(data);
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace app_harness
