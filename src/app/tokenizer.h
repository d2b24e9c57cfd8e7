// A small splitter of text into tokens, and the command line's splitter.
//
//   CTokenizer tokens(" ", "\"' ", "\"'", '\\', CTokenizer::kAnySeparator);
//   tokens.set_text(line);
//   for (Token t = tokens.next_token(); t.text; t = tokens.next_token()) ...
//
// Tokens point into the text: they are neither copied nor unescaped.
// Quotes group separators into a token, an escape character inside a
// quote keeps the next character from closing it, and trim characters are
// dropped only at a token's two ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTokenizer {
 public:
  // Mode 1: any single separator character separates and runs of them
  // count as one. Mode 2: the whole separator string is one separator.
  // Mode 0: nothing separates (the whole text is one token).
  static constexpr uint32_t kNoSeparator = 0;
  static constexpr uint32_t kAnySeparator = 1;
  static constexpr uint32_t kSeparatorString = 2;
  static constexpr size_t kFinished = static_cast<size_t>(-1);

  struct Token {
    const char* text = nullptr;
    size_t length = 0;
  };

  // Null sets are empty; a null separator string forces mode 0.
  CTokenizer(const char* separators, const char* trim, const char* quotes, char escape, uint32_t mode);

  void set_text(const char* text) {
    m_text = text;
    m_position = 0;
  }
  // The next token, or {null, 0} when none is left. A token of length 0
  // can come back (a pair of quotes); callers skip it.
  Token next_token();

  size_t position() const { return m_position; }

 private:
  bool is_separator_at(const char* c) const;
  void skip_separators();

  const char* m_text = nullptr;
  size_t m_position = 0;
  std::string m_separators;
  std::string m_trim;
  std::string m_quotes;
  char m_escape = 0;
  size_t m_separator_length = 0;
  uint32_t m_mode = 0;
};

// The process's argument list: the command line split by the rules
// platform::build_command_line joins with, so that each argument comes
// back byte for byte. Blanks separate; double and single quotes group and
// are dropped; before a quote, 2n backslashes stand for n and the quote
// opens or closes, 2n + 1 stand for n and the quote is a character;
// other backslashes are characters. Empty arguments are skipped; at most
// kMaxArguments entries, the rest of the line ignored.
constexpr size_t kMaxArguments = 255;
std::vector<std::string> split_command_line(const char* line);
