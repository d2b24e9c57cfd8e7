// The command-line tokenizer and WinMain's argument list.
#include "app/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_system.h"

namespace {

using Args = std::vector<std::string>;

TEST(TokenizerTest, CommandLinesSplitAsWinMainSplitsThem) {
  struct Case {
    const char* line;
    Args expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"\"c:\\my scenes\\a b.orx\"", {"c:\\my scenes\\a b.orx"}},
      {"  'two words'   third  ", {"two words", "third"}},
      {"\"\"", {}},
      {"'' \"\" x", {"x"}},
      // One backslash before the closing quote makes it a character: the
      // quote stays open to the end of the line.
      {"\"c:\\dir\\\" next", {"c:\\dir\" next"}},
      // Two stand for one, and the quote closes.
      {"\"c:\\dir\\\\\" next", {"c:\\dir\\", "next"}},
      // Quotes group in the middle of a word too, and go.
      {"ab\"cd ef\"gh", {"abcd efgh"}},
      {"a b   ", {"a", "b"}},
      // Blanks inside quotes are the argument's own.
      {"'a ' b c", {"a ", "b", "c"}},
      // Each kind of quote is a character inside the other.
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      // Backslashes before anything but a quote are characters.
      {"c:\\a\\\\b\\ x\\", {"c:\\a\\\\b\\", "x\\"}},
      {"a\\\"b", {"a\"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}

TEST(TokenizerTest, AtMost255Arguments) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "w" + std::to_string(i) + " ";
  const Args args = split_command_line(line.c_str());
  ASSERT_EQ(args.size(), 255u);
  EXPECT_EQ(args.back(), "w254");
}

TEST(TokenizerTest, SeparatorStringModeAndNoSeparators) {
  CTokenizer by_string("::", nullptr, nullptr, 0, CTokenizer::kSeparatorString);
  by_string.set_text("a::b:c::::d");
  std::vector<std::string> got;
  for (auto t = by_string.next_token(); t.text; t = by_string.next_token()) got.emplace_back(t.text, t.length);
  EXPECT_EQ(got, (Args{"a", "b:c", "", "d"}));

  CTokenizer whole(nullptr, " ", nullptr, 0, CTokenizer::kAnySeparator);
  whole.set_text("  one two  ");
  auto t = whole.next_token();
  ASSERT_NE(t.text, nullptr);
  EXPECT_EQ(std::string(t.text, t.length), "one two");
  EXPECT_EQ(whole.next_token().text, nullptr);
  EXPECT_EQ(whole.position(), CTokenizer::kFinished);
}

// Whatever quotes, blanks and backslashes an argument holds, it comes back
// from the joined line byte for byte, alone or among others.
TEST(TokenizerTest, ArgvRoundTripsThroughTheRebuiltCommandLine) {
  const std::vector<std::string> awkward = {
      "my scene.orx",
      "it's.orx",
      "'quoted'.orx",
      "/some/dir/x\"y z.orx",
      "\"",
      "'",
      "\"'\"'",
      "trailing\\",
      "trailing blank\\",
      "c:\\my dir\\",
      "two\\\\",
      "\\\"",
      "a\\\\\"b\\c",
      "\\\\server\\share",
      " lead and trail ",
      "tab\there",
      "line\nbreak",
      "\xD0\x96\xE6\x97\xA5 \"\xF0\x9F\x8D\xA9\"",
      "--long=value",
  };
  std::vector<Args> argvs;
  for (const std::string& a : awkward) argvs.push_back({"prog", a});
  argvs.push_back({"prog", "a", "b c", "d"});
  argvs.push_back(Args{"prog"});
  argvs.back().insert(argvs.back().end(), awkward.begin(), awkward.end());
  for (const Args& argv : argvs) {
    std::vector<const char*> pointers;
    for (const std::string& a : argv) pointers.push_back(a.c_str());
    const std::string line = platform::build_command_line(static_cast<int>(pointers.size()), pointers.data());
    EXPECT_EQ(split_command_line(line.c_str()), Args(argv.begin() + 1, argv.end())) << line;
  }
}

}  // namespace
