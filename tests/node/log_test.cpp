// The log stream: lines are whole, from any thread, and discarded before a
// stream is set.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/util/log.h"

namespace {

TEST(Log, DiscardsLinesBeforeAStreamIsSet) {
  set_log_stream(nullptr);
  log_line() << "into the void " << 42;  // must not crash
  std::ostringstream out;
  set_log_stream(&out);
  log_line() << "About to register nodes";
  log_line() << "uid " << 12 << " float " << 1.5f;
  log_text() << 10061;
  set_log_stream(nullptr);
  EXPECT_EQ(out.str(), "About to register nodes\nuid 12 float 1.5\n10061");
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  std::ostringstream out;
  set_log_stream(&out);
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log_line() << "thread " << t << " line " << i << " end";
    });
  }
  for (auto& th : threads) th.join();
  set_log_stream(nullptr);

  std::istringstream in(out.str());
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char end[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %3s", &t, &i, end), 3) << line;
    ASSERT_STREQ(end, "end") << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]) << "lines of one thread keep their order";
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
