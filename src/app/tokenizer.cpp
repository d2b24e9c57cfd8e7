#include "app/tokenizer.h"

#include <cstring>

namespace {
bool in_set(const std::string& set, char c) { return c != 0 && set.find(c) != std::string::npos; }
}  // namespace

CTokenizer::CTokenizer(const char* separators, const char* trim, const char* quotes, char escape, uint32_t mode)
    : m_separators(separators ? separators : ""),
      m_trim(trim ? trim : ""),
      m_quotes(quotes ? quotes : ""),
      m_escape(escape),
      m_separator_length(separators ? std::strlen(separators) : 0),
      m_mode(separators ? mode : kNoSeparator) {}

bool CTokenizer::is_separator_at(const char* c) const {
  if (m_mode == kAnySeparator) return in_set(m_separators, *c);
  if (m_mode == kSeparatorString)
    return m_separator_length > 0 && std::strncmp(c, m_separators.c_str(), m_separator_length) == 0;
  return false;
}

void CTokenizer::skip_separators() {
  while (m_text[m_position] != 0 && in_set(m_separators, m_text[m_position])) ++m_position;
}

CTokenizer::Token CTokenizer::next_token() {
  if (!m_text || m_position == kFinished) return {};
  if (m_text[m_position] == 0) {
    m_position = kFinished;
    return {};
  }
  const size_t step = m_mode == kSeparatorString ? m_separator_length : 1;
  if (m_mode == kAnySeparator) {
    skip_separators();
    if (m_text[m_position] == 0) {
      m_position = kFinished;
      return {};
    }
  }

  // Scan: separators inside an open quote do not end the token; a quote
  // left open runs to the end of the text.
  const char* start = m_text + m_position;
  size_t count = 0;
  char open_quote = 0;
  bool at_separator = false;
  for (;;) {
    const char c = start[count];
    if (c == 0) break;
    if (!open_quote && is_separator_at(start + count)) {
      at_separator = true;
      break;
    }
    if (open_quote) {
      if (m_escape != 0 && c == m_escape && start[count + 1] != 0) {
        count += 2;
        continue;
      }
      if (c == open_quote) open_quote = 0;
    } else if (in_set(m_quotes, c)) {
      open_quote = c;
    }
    ++count;
  }
  // Where this scan stopped: the next one starts there, whatever the trim
  // below drops (starting inside the dropped characters would reopen a
  // quote and swallow the rest of the line).
  const size_t stop = m_position + count;

  size_t first = m_position;
  if (!m_trim.empty() && count != 0) {
    while (count > 0 && in_set(m_trim, m_text[first])) {
      ++first;
      --count;
    }
    while (count > 0 && in_set(m_trim, m_text[first + count - 1])) --count;
  }
  const Token token{m_text + first, count};

  m_position = stop;
  if (at_separator) {
    m_position += step;
    if (m_mode == kAnySeparator) skip_separators();
  }
  return token;
}

// One pass over the line, by the rules build_command_line writes with:
// blanks outside quotes separate; a double or a single quote opens a group
// that runs to the same quote; a run of n backslashes before a quote that
// would open or close gives n / 2 backslashes, and when n is odd the quote
// itself as a character; backslashes anywhere else are characters.
std::vector<std::string> split_command_line(const char* line) {
  std::vector<std::string> arguments;
  if (!line) return arguments;
  std::string argument;
  char open_quote = 0;
  for (const char* p = line;;) {
    const char c = *p;
    if (c == 0 || (c == ' ' && !open_quote)) {
      // Nothing between quotes is no argument either.
      if (!argument.empty()) {
        if (arguments.size() >= kMaxArguments) break;
        arguments.push_back(std::move(argument));
        argument.clear();
      }
      if (c == 0) break;
      ++p;
      continue;
    }
    if (c == '\\') {
      size_t run = 0;
      while (p[run] == '\\') ++run;
      const char after = p[run];
      const bool quote_after = open_quote ? after == open_quote : (after == '"' || after == '\'');
      if (!quote_after) {
        argument.append(run, '\\');
        p += run;
        continue;
      }
      argument.append(run / 2, '\\');
      p += run;
      if (run % 2 == 1) {
        argument += after;
        ++p;
      }
      continue;
    }
    if (open_quote) {
      if (c == open_quote)
        open_quote = 0;
      else
        argument += c;
    } else if (c == '"' || c == '\'') {
      open_quote = c;
    } else {
      argument += c;
    }
    ++p;
  }
  return arguments;
}
