#include "node/util/text_helpers.h"

#include <cstring>

#include "platform/file_system.h"

namespace {
inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

const char* find_substring(const char* text, const char* pattern, size_t* position, bool after) {
  if (!text || !pattern) return nullptr;
  size_t text_len = std::strlen(text);
  size_t pattern_len = std::strlen(pattern);
  if (pattern_len > text_len) return nullptr;
  for (size_t start = 0; start + pattern_len <= text_len; ++start) {
    if (std::memcmp(text + start, pattern, pattern_len) == 0) {
      size_t offset = after ? start + pattern_len : start;
      if (position) *position = offset;
      return text + offset;
    }
  }
  return nullptr;
}

const char* find_substring(const char* text, const char* pattern, bool after) {
  return find_substring(text, pattern, nullptr, after);
}

const char* find_no_case(const char* text, const char* pattern) {
  if (!text || !*text || !pattern) return nullptr;
  if (!*pattern) return text;
  // Positions whose first byte differs are stepped over before the full
  // comparison: the loaders ask this of every attribute value.
  const char upper = fold(*pattern);
  const char lower = upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper - 'A' + 'a') : upper;
  // strpbrk finds the candidates many bytes at a time.
  const char firsts[3] = {upper, lower, 0};
  for (const char* start = std::strpbrk(text, firsts); start; start = std::strpbrk(start + 1, firsts)) {
    const char* t = start + 1;
    const char* p = pattern + 1;
    while (*p && *t && fold(*t) == fold(*p)) {
      ++t;
      ++p;
    }
    if (!*p) return t;
    if (!*t) return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

int prefix_compare_no_case(const char* a, const char* b) {
  if (!a || !*a) return 0;
  if (!b || !*b) return 1;  // a non-empty a never matches an empty b
  for (;; ++a, ++b) {
    if (!*a || !*b) return 0;  // either ended without a difference
    if (fold(*a) != fold(*b)) return 1;
  }
}

const char* get_file_extension(const char* path) {
  if (!path) return nullptr;
  size_t len = std::strlen(path);
  if (len < 2) return nullptr;
  const char* dot = std::strrchr(path + 1, '.');
  if (!dot || dot[1] == '\0') return nullptr;
  return dot + 1;
}

void get_directory(const char* path, std::string& out) {
  // What the path splitter gives as drive and directory, without its
  // 255-byte bound on the directory: a UTF-8 folder name takes two to four
  // bytes a character, and a directory cut short (perhaps inside a
  // character) would be another directory.
  if (!path) return;
  const char* start = path;
  if (platform::starts_with_drive(path)) start += 2;
  const char* end = start;
  for (const char* p = start; *p; ++p)
    if (*p == '\\' || *p == '/') end = p + 1;
  out.append(path, static_cast<size_t>(end - path));
}
