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

// Names are logged readable: control characters escaped, the program's
// code page written as the log's UTF-8.
TEST(Log, NamesAreEscapedAndWrittenInUtf8) {
  struct Case {
    std::string name;
    const char* logged;
  } cases[] = {
      {"/tmp/x/a b \xFC.orx", "/tmp/x/a b \xC3\xBC.orx"},
      {"caf\xE9 \x80 \x93q\x94", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"a\nb\rc\td\x1b\x7F", "a\\nb\\rc\\td\\x1b\\x7f"},
      {"hole \x81\x8D\x8F\x90\x9D", "hole \\x81\\x8d\\x8f\\x90\\x9d"},
      {"\xC3\xBC", "\xC3\x83\xC2\xBC"},  // two letters of the code page
  };
  std::ostringstream out;
  set_log_stream(&out);
  for (const Case& c : cases) log_line() << log_name(c.name);
  set_log_stream(nullptr);
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.logged) + "\n";
  EXPECT_EQ(out.str(), expected);

  // A text that is UTF-8 already keeps its letters; what is not UTF-8 is
  // escaped.
  std::ostringstream utf8;
  set_log_stream(&utf8);
  log_line() << log_utf8("\xCE\xA9mega \xC3\xBC\n\xFF\xE2\x82");
  set_log_stream(nullptr);
  EXPECT_EQ(utf8.str(), "\xCE\xA9mega \xC3\xBC\\n\\xff\\xe2\\x82\n");
  // Lines for the GUI's pages stay in the code page.
  EXPECT_EQ(escape_log_text("\xFC\n"), "\xFC\\n");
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
