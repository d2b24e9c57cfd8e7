/*
 * Starts a dialog program with posix_spawnp, giving it /dev/null as standard input and
 * close-on-exec pipes for standard output and, when asked, standard error. While the program runs,
 * the pipes are polled every 30 ms, window messages are pumped and the quit flag is checked. A
 * quit that is already waiting means nothing is started. A quit during the run ends the program
 * through end_program and clears its output. Otherwise the program is reaped and its exit status
 * recorded.
 */
#include "platform/win32/dialog_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"

// Passed to posix_spawnp, so the program inherits this process's environment.
extern char** environ;

namespace {
// Ends the program started as pid: a polite SIGTERM, then SIGKILL when it
// is still there after a second; then reaps it.
void end_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int status = 0;
  while (true) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    // A reaped child, or a wait error other than EINTR, means there is nothing left to end.
    if (waited == pid || (waited < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // This blocking wait after SIGKILL, retried on EINTR, reaps the child so it is never left as a
  // zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

namespace platform {

DialogProgramRun run_dialog_program(const std::vector<std::string>& arguments, bool capture_errors) {
  DialogProgramRun run;
  if (arguments.empty()) return run;
  if (quit_requested()) {
    run.quit = true;
    return run;
  }
  int out[2];
  // The -1 entries let the read loop and the closing loop skip the error pipe when it was never
  // opened.
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  if (capture_errors && ::pipe2(err, O_CLOEXEC) != 0) {
    run.start_error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (capture_errors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (capture_errors) ::close(err[1]);
  if (spawned != 0) {
    run.start_error = spawned;
    ::close(out[0]);
    if (capture_errors) ::close(err[0]);
    return run;
  }
  run.started = true;

  // Both pipes are read until the program closes them, so that neither
  // fills while the other is waited on.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.output, &run.errors};
  int open = capture_errors ? 2 : 1;
  while (open > 0) {
    // The 30 ms timeout keeps windows painting and quits noticed while the program writes nothing.
    const int ready = ::poll(fds, capture_errors ? 2 : 1, 30);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[1024];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      // Past 65536 bytes the pipe is still drained, so the program never blocks, but the text is
      // dropped.
      if (texts[i]->size() < 65536) texts[i]->append(buffer, static_cast<size_t>(n));
    }
    if (sdl_video_running()) pump_modal_messages();
    if (quit_requested()) {
      run.quit = true;
      break;
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  if (run.quit) {
    end_program(pid);
    run.output.clear();
    run.errors.clear();
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit(1) gives 1; death by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace platform
