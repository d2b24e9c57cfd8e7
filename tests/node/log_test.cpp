// The log stream: lines are whole, from any thread, and discarded before a
// stream is set.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/util/log.h"
#include "support/names_in_scripts.h"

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

// Names are logged as they are, in any script: the log is UTF-8, as the
// program's texts are. Control characters are escaped so a name cannot
// split or forge a line, and so is each byte that is not part of valid
// UTF-8, so the log stays valid UTF-8 and the byte can still be read.
TEST(Log, NamesAreWrittenAsTheyAreWithControlsAndStrayBytesEscaped) {
  struct Case {
    std::string name;
    std::string logged;
  };
  std::vector<Case> cases;
  for (const auto& [script, name] : halvren_test::kNamesInScripts) cases.push_back({name, name});
  cases.push_back({"a\nb\rc\td\x1b\x7F", "a\\nb\\rc\\td\\x1b\\x7f"});
  cases.push_back({"C1 \xC2\x85 \xC2\x9F", "C1 \\xc2\\x85 \\xc2\\x9f"});          // NEL, APC
  cases.push_back({"/tmp/C\xC3\x83\xC2\xA9line", "/tmp/C\xC3\x83\xC2\xA9line"});  // two letters stay two
  cases.push_back({"caf\xE9 \xFF", "caf\\xe9 \\xff"});                            // not UTF-8
  cases.push_back({"cut \xE2\x82", "cut \\xe2\\x82"});                            // half a character
  cases.push_back({"\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"});         // overlong, surrogate
  std::ostringstream out;
  set_log_stream(&out);
  for (const Case& c : cases) log_line() << log_name(c.name);
  set_log_stream(nullptr);
  std::string expected;
  for (const Case& c : cases) expected += c.logged + "\n";
  EXPECT_EQ(out.str(), expected);

  // Lines for the GUI's pages escape only the C0 controls and DEL and keep
  // every other byte for the page to show.
  EXPECT_EQ(escape_log_text("\xD0\x9A\xFC\n\xC2\x85"), "\xD0\x9A\xFC\\n\xC2\x85");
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
