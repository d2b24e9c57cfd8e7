// The quit's backstop: the record of what the GUI thread does (nested
// phases, this thread only, long texts cut), and the watchdog in a child
// process held where nothing answers a quit: a signal ends it after the
// grace period with status 0, once the file it writes is written, after
// the handler that stood before (as the window layer's, which puts itself
// back as it runs) has had the signal too. A signal without a handler
// keeps its default action. A quit the program answers (its loop returned)
// is left to end the usual way, however long that takes.
#include "platform/quit_backstop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(QuitBackstop, RecordsTheInnermostPhaseOfItsOwnThread) {
  platform::record_work_phases_on_this_thread();
  EXPECT_EQ(platform::current_work_phase(), "");
  {
    const platform::WorkPhase loading("loading", "/home/me/scene.orx");
    EXPECT_EQ(platform::current_work_phase(), "loading /home/me/scene.orx");
    {
      const platform::WorkPhase parsing("parsing");
      EXPECT_EQ(platform::current_work_phase(), "parsing");
      std::thread([] { const platform::WorkPhase elsewhere("fetching", "http://host/x.png"); }).join();
      EXPECT_EQ(platform::current_work_phase(), "parsing");
    }
    EXPECT_EQ(platform::current_work_phase(), "loading /home/me/scene.orx");
    {
      const platform::FileWriting writing("/home/me/saved.orx");
      EXPECT_EQ(platform::files_being_written(), 1u);
      EXPECT_EQ(platform::current_work_phase(), "saving /home/me/saved.orx");
    }
    EXPECT_EQ(platform::files_being_written(), 0u);
    const platform::WorkPhase deep("reading", std::string(1000, 'x'));
    const std::string cut = platform::current_work_phase();
    EXPECT_LT(cut.size(), 256u);
    EXPECT_EQ(cut.substr(0, 9), "reading x");
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  }
  EXPECT_EQ(platform::current_work_phase(), "");
}

// ---------------------------------------------------------------------------
// The watchdog, in a child process that reports through a pipe.

int g_report = -1;
std::atomic<bool> g_prior_ran{false};
std::atomic<bool> g_file_written{false};

// As the window layer's handler: notes the signal and puts itself back.
void prior_handler(int number) {
  ::signal(number, prior_handler);
  g_prior_ran = true;
}

void report(const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(g_report, text.data(), text.size());
}

void end_child(const platform::UnansweredQuit& what) {
  report("end: " + what.phase + "; checkpoint " + what.checkpoint + "; prior " +
         (g_prior_ran ? "ran" : "did not run") + "; file " + (g_file_written ? "written" : "not written") +
         "\n");
  ::_exit(0);
}

void child_waits(const std::string& file) { report("waiting for " + file + "\n"); }

// The child: a handler of its own (or none), the backstop, a file written
// for a while, then held in a phase with no checkpoint until it is ended.
// One that answers the quit instead takes five grace periods over its own
// end, with status 3.
[[noreturn]] void held_child(int report_fd, int ready_fd, bool handler, bool answers) {
  g_report = report_fd;
  // Whatever the test program's earlier tests left in place goes.
  ::signal(SIGTERM, handler ? prior_handler : SIG_DFL);
  ::signal(SIGINT, handler ? prior_handler : SIG_DFL);
  platform::start_quit_backstop({std::chrono::milliseconds(200), end_child, child_waits});
  platform::note_checkpoint("building a mesh");
  const platform::WorkPhase phase("holding", "the test");
  [[maybe_unused]] const ssize_t n = ::write(ready_fd, "r", 1);
  if (answers) {
    while (!g_prior_ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::quit_answered();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::_exit(3);
  }
  {
    const platform::FileWriting writing("saved.orx");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    g_file_written = true;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(QuitBackstop, ASignalEndsAHeldProcessOnceItsFileIsWritten) {
  const struct {
    const char* what;
    int signal;
    bool handler;
    bool answers;
  } cases[] = {
      {"SIGTERM", SIGTERM, true, false},
      {"SIGINT", SIGINT, true, false},
      {"SIGTERM without a handler", SIGTERM, false, false},
      {"SIGTERM answered by the program", SIGTERM, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int report_pipe[2], ready_pipe[2];
    ASSERT_EQ(::pipe(report_pipe), 0);
    ASSERT_EQ(::pipe(ready_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) held_child(report_pipe[1], ready_pipe[1], c.handler, c.answers);
    ::close(report_pipe[1]);
    ::close(ready_pipe[1]);
    char ready = 0;
    ASSERT_EQ(::read(ready_pipe[0], &ready, 1), 1);
    ::kill(child, c.signal);
    // A hang guard: the child ends 0.6 s in, once its file is written.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child was still running";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(report_pipe[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    ::close(report_pipe[0]);
    ::close(ready_pipe[0]);
    if (!c.handler) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
      EXPECT_EQ(text, "");
      continue;
    }
    if (c.answers) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(text,
              "waiting for saved.orx\n"
              "end: holding the test; checkpoint building a mesh; prior ran; file written\n");
  }
}

}  // namespace
