// Behaviour of the Windows C runtime that documents and callers depend on.
//
// Names that would collide with the C library live in namespace crt:
//  - crt::rand / crt::srand (maximum crt::kRandMax): the runtime's generator, 0..32767, seed 1,
//    state = state * 214013 + 2531011, result (state >> 16) & 0x7FFF; one
//    state per thread, as the multithreaded runtime keeps it.
//  - crt::format_number: printf-style formatting of one floating-point
//    number with the exponent written in at least three digits ("1e-007").
//  - crt::format_general: the same text as format_number("%g", value),
//    without printf, for writers that format many numbers.
//  - _splitpath: the path splitter (drive, directory, name, extension).
#pragma once

#include <cstddef>
#include <string>

namespace crt {
constexpr int kRandMax = 0x7FFF;  // the runtime's RAND_MAX
int rand();
void srand(unsigned seed);

// Formats value with a single conversion spec such as "%g", "%f", "%e" or
// "%.3g", then widens a two-digit exponent to three digits.
std::string format_number(const char* spec, double value);
// Same, into a caller buffer (always terminated when size > 0); returns
// the length the full text needs.
int format_number(char* buffer, std::size_t size, const char* spec, double value);

// The longest text format_general writes ("-1.23457e+308" and the like).
constexpr std::size_t kGeneralNumberSize = 16;
// Writes the text of format_number("%g", value) to buffer, which must hold
// kGeneralNumberSize bytes, without a terminator; returns its length. Six
// significant digits rounded from the exact binary value (ties to even),
// fixed notation for decimal exponents -4 to 5 and exponent notation
// otherwise, trailing zeros dropped, "inf", "nan" and their negatives.
std::size_t format_general(char* buffer, double value);
}  // namespace crt

#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// Splits path into its parts; any output may be null. The drive is "X:"
// when the path starts with a letter and a colon; the directory runs up to
// and including the last "\" or "/"; the extension starts at the last "."
// of the file name. Each part is cut to its _MAX_ size.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
