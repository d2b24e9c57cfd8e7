// The program the runner's own test runs (tests/runner/one_process_check.sh):
// one test for each way a test can end. The check picks them with a filter;
// none of them is a test of the project, so CTest lists none of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// A block nothing points to any more: made on a thread that has ended, so
// no stack or register the leak checker scans still holds its address.
void leak_a_block() {
  std::thread([] {
    int* volatile block = new int[4];
    block[0] = 1;
  }).join();
}

// Leaks from its destructor, after every test has ended, once armed.
struct LeakAtExit {
  bool armed = false;
  ~LeakAtExit() {
    if (armed) leak_a_block();
  }
};
LeakAtExit g_leak_at_exit;

TEST(Fixture, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Fixture, CallsExitZero) { std::exit(0); }

TEST(Fixture, EndsWithStatusZeroWithoutExitHandlers) { _exit(0); }

TEST(Fixture, FailsAnAssertion) { EXPECT_EQ(1 + 1, 3) << "planted"; }

TEST(Fixture, Crashes) { std::raise(SIGSEGV); }

TEST(Fixture, Leaks) { leak_a_block(); }

TEST(Fixture, LeaksAtExit) { g_leak_at_exit.armed = true; }

TEST(Fixture, PassesLast) { EXPECT_EQ(2 + 2, 4); }

}  // namespace
