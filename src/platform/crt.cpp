#include "platform/crt.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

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

// format_general: the decimal exponent and the six digits come from one
// scaling of the value by a power of ten in double arithmetic. Its error is
// a few units in the last place, far below 1e-6 at six digits, so the
// rounding it gives is the exact value's rounding except when the scaled
// value lies within 1e-6 of a rounding tie; those values, and magnitudes
// beyond the table, take the standard library's exact conversion (printf's
// digits, ties to even) instead.
namespace {
constexpr int kMaxPower = 56;
constexpr double kPowersOfTen[kMaxPower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14,
    1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44,
    1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56};
// Magnitudes whose scaling stays inside the table: decimal exponents -50
// to 50, so 5 - exponent and exponent - 5 stay within kMaxPower.
constexpr double kFastMinimum = 1e-50;
constexpr double kFastLimit = 1e50;

// magnitude * 10^power; one rounding for the product, one for the power.
double scale(double magnitude, int power) {
  return power >= 0 ? magnitude * kPowersOfTen[power] : magnitude / kPowersOfTen[-power];
}

// The exact conversion, its exponent widened to three digits.
size_t format_general_exact(char* buffer, double value) {
  char text[32];
  std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  size_t length = static_cast<size_t>(result.ptr - text);
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    buffer[out++] = text[i];
    // A two-digit exponent ("e+05") gets a leading zero.
    if (text[i] == 'e' && i + 4 == length) {
      buffer[out++] = text[++i];
      buffer[out++] = '0';
    }
  }
  return out;
}

// Writes "e", the sign and three digits of the exponent (|exponent| < 1000).
char* put_exponent(char* p, int exponent) {
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  p[0] = static_cast<char>('0' + magnitude / 100);
  p[1] = static_cast<char>('0' + magnitude / 10 % 10);
  p[2] = static_cast<char>('0' + magnitude % 10);
  return p + 3;
}
}  // namespace

size_t format_general(char* buffer, double value) {
  char* p = buffer;
  if (std::signbit(value)) *p++ = '-';
  double magnitude = std::fabs(value);
  if (std::isnan(value) || std::isinf(value)) {
    std::memcpy(p, std::isnan(value) ? "nan" : "inf", 3);
    return static_cast<size_t>(p + 3 - buffer);
  }
  if (magnitude == 0) {
    *p++ = '0';
    return static_cast<size_t>(p - buffer);
  }
  if (magnitude < kFastMinimum || magnitude >= kFastLimit) return format_general_exact(buffer, value);

  // The decimal exponent: floor(log10(2^e)) from the binary exponent, then
  // corrected until the scaled value has six digits before its point.
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  int binary_exponent = static_cast<int>(bits >> 52) - 1023;  // a normal double: no subnormal here
  int exponent = (binary_exponent * 78913) >> 18;
  double scaled = scale(magnitude, 5 - exponent);
  while (scaled >= 1e6) scaled = scale(magnitude, 5 - ++exponent);
  while (scaled < 1e5) scaled = scale(magnitude, 5 - --exponent);
  uint32_t digits = static_cast<uint32_t>(scaled);  // the whole part: scaled is positive
  double fraction = scaled - digits;
  if (std::fabs(fraction - 0.5) < 1e-6) return format_general_exact(buffer, value);
  if (fraction > 0.5) ++digits;
  if (digits == 1000000) {
    digits = 100000;
    ++exponent;
  }

  char text[6];
  for (int i = 5; i >= 0; --i, digits /= 10) text[i] = static_cast<char>('0' + digits % 10);
  int count = 6;  // significant digits after dropping trailing zeros
  while (count > 1 && text[count - 1] == '0') --count;

  if (exponent < -4 || exponent >= 6) {
    *p++ = text[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, text + 1, static_cast<size_t>(count - 1));
      p += count - 1;
    }
    p = put_exponent(p, exponent);
  } else if (exponent >= 0) {
    std::memcpy(p, text, static_cast<size_t>(exponent + 1));
    p += exponent + 1;
    if (count > exponent + 1) {
      *p++ = '.';
      std::memcpy(p, text + exponent + 1, static_cast<size_t>(count - exponent - 1));
      p += count - exponent - 1;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exponent; --i) *p++ = '0';
    std::memcpy(p, text, static_cast<size_t>(count));
    p += count;
  }
  return static_cast<size_t>(p - buffer);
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
  if (platform::starts_with_drive(p)) {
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
