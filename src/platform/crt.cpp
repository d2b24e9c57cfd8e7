#include "platform/crt.h"

#include <cstdio>
#include <cstring>

namespace crt {
namespace {
thread_local unsigned g_rand_state = 1;
}

int rand() {
  g_rand_state = g_rand_state * 214013u + 2531011u;
  return static_cast<int>((g_rand_state >> 16) & 0x7FFFu);
}

void srand(unsigned seed) { g_rand_state = seed; }

namespace {
// Widens every exponent of exactly two digits ("e+05") to three ("e+005").
std::string widen_exponent(std::string text) {
  for (size_t i = 0; i + 3 < text.size() + 1; ++i) {
    char c = text[i];
    if ((c != 'e' && c != 'E') || i + 1 >= text.size()) continue;
    char sign = text[i + 1];
    if (sign != '+' && sign != '-') continue;
    size_t digits = i + 2, end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end - digits == 2) text.insert(digits, 1, '0');
    i = end;
  }
  return text;
}
}  // namespace

std::string format_number(const char* spec, double value) {
  char small[64];
  int n = std::snprintf(small, sizeof small, spec, value);
  if (n < 0) return std::string();
  std::string text;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), spec, value);
    text.resize(static_cast<size_t>(n));
  }
  return widen_exponent(std::move(text));
}

int format_number(char* buffer, std::size_t size, const char* spec, double value) {
  std::string text = format_number(spec, value);
  if (size > 0) {
    size_t copy = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copy);
    buffer[copy] = '\0';
  }
  return static_cast<int>(text.size());
}
}  // namespace crt

namespace {
void copy_part(char* out, size_t capacity, const char* begin, const char* end) {
  if (!out) return;
  size_t n = static_cast<size_t>(end - begin);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}
}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  if (!path) path = "";
  const char* p = path;
  const char* end = path + std::strlen(path);
  if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') {
    copy_part(drive, _MAX_DRIVE, p, p + 2);
    p += 2;
  } else {
    copy_part(drive, _MAX_DRIVE, p, p);
  }
  const char* last_sep = nullptr;
  for (const char* q = p; q < end; ++q)
    if (*q == '\\' || *q == '/') last_sep = q;
  const char* name = last_sep ? last_sep + 1 : p;
  copy_part(dir, _MAX_DIR, p, name);
  const char* dot = nullptr;
  for (const char* q = name; q < end; ++q)
    if (*q == '.') dot = q;
  if (!dot) dot = end;
  copy_part(fname, _MAX_FNAME, name, dot);
  copy_part(ext, _MAX_EXT, dot, end);
}
