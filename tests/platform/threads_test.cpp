// The loader barrier pattern: threads parked for good at a barrier that is
// never destroyed let the process exit cleanly, with one and with two
// threads waiting (a destroyed barrier would hang the exit).
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenThreads/Barrier>
#include <OpenThreads/Mutex>
#include <OpenThreads/ScopedLock>
#include <OpenThreads/Thread>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

platform::NeverDestroyed<OpenThreads::Barrier> g_barrier;

// A loader-like thread: finishes its job, then blocks with a count of 3.
class ParkingThread : public OpenThreads::Thread {
 public:
  void run() override { g_barrier->block(3); }
};

// Runs in a child process: parks `parked` threads, then exits through the
// normal path (static destructors and exit handlers).
[[noreturn]] void park_and_exit(int parked) {
  platform::init_threads();
  for (int i = 0; i < parked; ++i) (new ParkingThread)->start();  // never destroyed, as the loaders
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_barrier->numThreadsCurrentlyBlocked() < parked && std::chrono::steady_clock::now() < deadline)
    OpenThreads::Thread::YieldCurrentThread();
  std::exit(g_barrier->numThreadsCurrentlyBlocked() == parked ? 0 : 3);
}

// The child's exit status, or -1 when it had not exited within the time.
int run_child(int parked) {
  const pid_t pid = fork();
  if (pid == 0) park_and_exit(parked);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(Threads, ProcessExitsWithOneThreadParkedAtTheBarrier) { EXPECT_EQ(run_child(1), 0); }

TEST(Threads, ProcessExitsWithTwoThreadsParkedAtTheBarrier) { EXPECT_EQ(run_child(2), 0); }

TEST(Threads, ThirdArrivalReleasesAllAndTheMutexGuardsAFlag) {
  platform::init_threads();
  platform::init_threads();  // idempotent
  static platform::NeverDestroyed<OpenThreads::Barrier> barrier;
  static OpenThreads::Mutex mutex;
  static int passed = 0;
  struct Worker : OpenThreads::Thread {
    void run() override {
      barrier->block(3);
      OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
      ++passed;
    }
  };
  Worker a, b, c;
  a.start();
  b.start();
  while (barrier->numThreadsCurrentlyBlocked() < 2) OpenThreads::Thread::YieldCurrentThread();
  {
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex);
    EXPECT_EQ(passed, 0);
  }
  c.start();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(passed, 3);
}

}  // namespace
