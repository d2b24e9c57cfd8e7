// Compiled into every test program. CTest runs a program's tests in one
// process (tests/one_process.sh run): a sanitizer process costs about half
// a CPU-second to start and end, more than most tests take. That run names a
// folder in HALVREN_TEST_RESULTS; each test's output (gtest's own lines, the
// test's prints, a sanitizer's report) then goes to a file of its own there,
// and CTest's entry for the test shows it and passes or fails as the test
// did (tests/one_process.sh show).
//
// A file's name is the test's full name ("Suite.Test", or
// "Prefix/Suite.Test/3", in folders) with its outcome as the extension:
// ".log" while the test runs, then ".passed", ".failed" or ".skipped". A
// test left at ".log" was running when the process ended; its entry runs it
// again alone.
//
// A test that ends the process (exit, with any status) has not passed: it
// never got to its end, and the tests after it never ran. An exit handler
// says so, marks the test failed (its file becomes ".failed") and ends the
// process with status 1, in the one-process run and when the test runs
// alone. Without it an exit(0) left the program's entry green and the
// test's lone rerun passing. Processes a test forks or starts (death tests
// among them) end as they like.
//
// After the last test the leak checker looks for blocks left unreachable.
// A scan of the whole heap costs more than most tests take (it was over
// half of a program's run when done after every test), so it runs once;
// when it finds leaks, the files of the tests that passed are removed, so
// that each test's entry runs it alone and the leak is charged to the test
// that made it, as it would be if every test had a process of its own.
// LeakSanitizer scans once more at exit, after the static destructors: a
// leak that only they make fails the program's entry alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sanitizers.h"

#ifdef HALVREN_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#define HALVREN_CHECK_LEAKS_AFTER_RUN 1
#endif

namespace {

using testing::EmptyTestEventListener;
using testing::TestEventListener;
using testing::TestInfo;
using testing::TestPartResult;
using testing::TestSuite;
using testing::UnitTest;

// The test now running, for the exit handler. Never destroyed: the handler
// may run after the static destructors of this file.
struct Running {
  std::string name;   // "Suite.Test"; empty between tests
  pid_t process = 0;  // the process that started it
  std::string file;   // its file without ".log", in a one-process run
  int report = -1;    // the run's own standard error, in a one-process run
};
Running& running() {
  static auto* state = new Running();
  return *state;
}

// Runs at exit. A test is still running only when it ended the process
// itself: say so, mark it failed and end with status 1 whatever the status
// it asked for. A child of the test (a fork, a death test's process) keeps
// its own exit.
void exit_during_test() {
  const Running& test = running();
  if (test.name.empty() || test.process != getpid() || !GTEST_FLAG_GET(internal_run_death_test).empty())
    return;
  const std::string message =
      test.name + " ended the process (it called exit) before it finished, so it did not pass.\n";
  std::fflush(stdout);
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  if (!test.file.empty()) {
    std::rename((test.file + ".log").c_str(), (test.file + ".failed").c_str());
    // The program's entry says it too (its output is the run's own).
    [[maybe_unused]] const ssize_t written = write(test.report, message.data(), message.size());
  }
  std::_Exit(1);
}

// Keeps running() up to date around each test.
class ExitWatch : public EmptyTestEventListener {
 public:
  // GoogleTest has made its premature-exit file by now (tests/
  // one_process.sh). A test that runs this program again must not make and
  // remove the same file, which would hide this process ending early.
  void OnTestProgramStart(const UnitTest&) override { unsetenv("TEST_PREMATURE_EXIT_FILE"); }
  void OnTestStart(const TestInfo& test) override {
    running().name = std::string(test.test_suite_name()) + "." + test.name();
    running().process = getpid();
  }
  void OnTestEnd(const TestInfo&) override { running().name.clear(); }
};

// Wraps gtest's printer so that what it prints about a test lands in that
// test's file along with the test's own output.
class ResultFiles : public TestEventListener {
 public:
  ResultFiles(std::string folder, TestEventListener* printer)
      : folder_(std::move(folder)), printer_(printer) {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    err_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  }
  ~ResultFiles() override { delete printer_; }

  void OnTestProgramStart(const UnitTest& unit) override { printer_->OnTestProgramStart(unit); }
  void OnTestIterationStart(const UnitTest& unit, int i) override {
    printer_->OnTestIterationStart(unit, i);
  }
  void OnEnvironmentsSetUpStart(const UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpStart(unit);
  }
  void OnEnvironmentsSetUpEnd(const UnitTest& unit) override { printer_->OnEnvironmentsSetUpEnd(unit); }
  void OnTestSuiteStart(const TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
  void OnTestPartResult(const TestPartResult& result) override { printer_->OnTestPartResult(result); }
  void OnTestSuiteEnd(const TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
  void OnEnvironmentsTearDownStart(const UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const UnitTest& unit, int i) override { printer_->OnTestIterationEnd(unit, i); }
  void OnTestProgramEnd(const UnitTest& unit) override {
    printer_->OnTestProgramEnd(unit);
#ifdef HALVREN_CHECK_LEAKS_AFTER_RUN
    // Every test object is gone by now, so whatever the tests held is freed.
    if (__lsan_do_recoverable_leak_check() != 0) {
      for (const std::string& file : passed_) std::remove(file.c_str());
      std::fprintf(stderr,
                   "The tests left the leaks above. Each test's own entry runs it alone, in a process of its "
                   "own, to tell which test left them.\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
#endif
  }

  void OnTestStart(const TestInfo& test) override {
    base_ = folder_ + "/" + test.test_suite_name() + "." + test.name();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(base_).parent_path(), ignored);
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = open((base_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file >= 0) {
      dup2(file, 1);
      dup2(file, 2);
      close(file);
    }
    running().file = base_;
    running().report = err_;
    printer_->OnTestStart(test);
  }

  void OnTestEnd(const TestInfo& test) override {
    printer_->OnTestEnd(test);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    const testing::TestResult& result = *test.result();
    const std::string file = base_ + (result.Failed() ? ".failed" : result.Skipped() ? ".skipped" : ".passed");
    std::rename((base_ + ".log").c_str(), file.c_str());
    if (!result.Failed()) passed_.push_back(file);
  }

 private:
  std::string folder_;
  TestEventListener* printer_;
  std::string base_;
  std::vector<std::string> passed_;  // the files of tests that passed or were skipped
  int out_ = -1;
  int err_ = -1;
};

struct Install {
  Install() {
    testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
    listeners.Append(new ExitWatch());
    std::atexit(exit_during_test);
    const char* folder = std::getenv("HALVREN_TEST_RESULTS");
    if (!folder || !*folder) return;
    std::string name = folder;
    // Programs a test starts (death tests, a test that runs its own binary
    // again) run as if started by hand.
    unsetenv("HALVREN_TEST_RESULTS");
    TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer) listeners.Append(new ResultFiles(name, printer));
  }
};
const Install g_install;

}  // namespace
