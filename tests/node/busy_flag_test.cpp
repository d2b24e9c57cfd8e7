#include "node/util/busy_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/timer.h"

namespace {

constexpr uint64_t kMs = 1000000;  // nanoseconds

// Captures the debugger output and drives the millisecond clock by hand:
// every read of the clock advances it by `step_ms`, and `on_read` runs
// before the clock answers (to clear a flag at a given time).
class BusyFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_hook_ = platform::set_debug_output_hook([this](const char* text) { output_ += text; });
  }
  void TearDown() override {
    platform::set_clock_source(nullptr);
    platform::set_debug_output_hook(previous_hook_);
  }

  void use_manual_clock(uint64_t start_ms, uint64_t step_ms) {
    now_ms_ = start_ms;
    platform::set_clock_source([this, step_ms] {
      const uint64_t t = now_ms_;
      now_ms_ += step_ms;
      ++reads_;
      if (on_read_) on_read_(t);
      return t * kMs;
    });
  }

  std::string output_;
  uint64_t now_ms_ = 0;
  int reads_ = 0;
  std::function<void(uint64_t)> on_read_;
  platform::DebugOutputHook previous_hook_;
};

TEST_F(BusyFlagTest, NewFlagIsFreeAndWaitReturnsAtOnce) {
  use_manual_clock(0, 100);
  BusyFlag flag;
  EXPECT_EQ(flag.raw_value(), 0);
  flag.wait();
  EXPECT_LE(reads_, 1);
  EXPECT_EQ(output_, "");
}

TEST_F(BusyFlagTest, SetAndClearStoreOneAndZero) {
  BusyFlag flag;
  flag.set();
  EXPECT_EQ(flag.raw_value(), 1);
  EXPECT_TRUE(flag.is_busy());
  flag.clear();
  EXPECT_EQ(flag.raw_value(), 0);
}

// The limit is "more than 1000 ms": with the clock moving 100 ms a read,
// the wait sees 1000 ms elapsed and keeps going, then gives up at 1100.
TEST_F(BusyFlagTest, WaitOnAStuckFlagGivesUpAfterOneSecondWithOneMessage) {
  use_manual_clock(5000, 100);
  BusyFlag flag;
  flag.set();
  flag.wait();
  EXPECT_EQ(output_, "Thread timeout occured\n");
  EXPECT_EQ(now_ms_ - 100, 5000u + 1100u);  // the last time read
  EXPECT_TRUE(flag.is_busy());              // waiting changes nothing
}

// Started 500 ms before the 32-bit millisecond clock wraps, the wait still
// lasts just over a second: neither at once nor forever.
TEST_F(BusyFlagTest, ClockWrapAroundDoesNotShortenOrLengthenTheWait) {
  use_manual_clock((uint64_t{1} << 32) - 500, 100);
  BusyFlag flag;
  flag.set();
  flag.wait();
  EXPECT_EQ(output_, "Thread timeout occured\n");
  EXPECT_EQ(reads_, 12);  // the start, then 100 .. 1100 ms
}

TEST_F(BusyFlagTest, WaitReturnsWhenTheFlagIsClearedWithoutAMessage) {
  BusyFlag flag;
  flag.set();
  use_manual_clock(0, 10);
  on_read_ = [&flag](uint64_t t) {
    if (t >= 200) flag.clear();
  };
  flag.wait();
  EXPECT_EQ(output_, "");
  EXPECT_LT(now_ms_, 300u);
}

TEST_F(BusyFlagTest, ValuesOtherThanOneCountAsFree) {
  use_manual_clock(0, 100);
  BusyFlag flag;
  for (uint8_t value : {uint8_t{2}, uint8_t{0x80}, uint8_t{0xFF}}) {
    flag.store_raw(value);
    flag.wait();
    EXPECT_TRUE(flag.acquire());
    EXPECT_EQ(flag.raw_value(), 1);
  }
  EXPECT_EQ(output_, "");
}

// With the real clock: another thread frees the flag shortly after.
TEST_F(BusyFlagTest, WaitSeesAClearFromAnotherThread) {
  BusyFlag flag;
  flag.set();
  std::thread other([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.clear();
  });
  flag.wait();
  other.join();
  EXPECT_FALSE(flag.is_busy());
  EXPECT_EQ(output_, "");
}

TEST_F(BusyFlagTest, AcquireGivesUpLikeWaitAndStillTakesTheFlag) {
  use_manual_clock(0, 100);
  BusyFlag flag;
  flag.set();
  EXPECT_FALSE(flag.acquire());
  EXPECT_EQ(output_, "Thread timeout occured\n");
  EXPECT_TRUE(flag.is_busy());
}

// acquire() makes the wait and the set one step, so a scope is a real lock:
// no increment is lost between threads.
TEST_F(BusyFlagTest, ScopesExcludeEachOther) {
  // A clock that stands still: on a loaded machine a holder can be off its
  // core for over a second, and the give-up (tested above) would let a
  // waiter in. Here only the exclusion is under test.
  platform::set_clock_source([] { return uint64_t{0}; });
  BusyFlag flag;
  long counter = 0;
  constexpr int kThreads = 3, kRounds = 1000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        BusyFlag::Scope scope(flag);
        const long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_FALSE(flag.is_busy());
  EXPECT_EQ(output_, "");
}

}  // namespace
