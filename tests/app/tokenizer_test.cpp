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
      // The backslash keeps the closing quote from closing: one argument
      // to the end of the line, backslash and inner quote kept.
      {"\"c:\\dir\\\" next", {"c:\\dir\\\" next"}},
      {"ab\"cd ef\"gh", {"ab\"cd ef\"gh"}},
      {"a b   ", {"a", "b"}},
      // The next scan starts where the previous one stopped, not inside
      // the trimmed quote and blank.
      {"'a ' b c", {"a", "b", "c"}},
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

TEST(TokenizerTest, ArgvRoundTripsThroughTheRebuiltCommandLine) {
  const std::vector<Args> argvs = {
      {"prog", "my scene.orx"},
      {"prog", "it's.orx", "-x", "--long=value"},
      {"prog", "a", "b c", "d"},
  };
  for (const Args& argv : argvs) {
    std::vector<const char*> pointers;
    for (const std::string& a : argv) pointers.push_back(a.c_str());
    const std::string line = platform::build_command_line(static_cast<int>(pointers.size()), pointers.data());
    EXPECT_EQ(split_command_line(line.c_str()), Args(argv.begin() + 1, argv.end())) << line;
  }
}

}  // namespace
