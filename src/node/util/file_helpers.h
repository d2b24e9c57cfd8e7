// File helpers shared by the binary node readers, the fetcher and the
// effect-file checks.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads bytes from file into buffer until it has read a byte 0 or the file
// ends; the string always ends in buffer. At most size - 1 bytes are kept:
// the rest of a longer string is read and dropped up to and including its
// NUL, so the fields after it are read from the right place. complete, when
// given, tells whether the terminating 0 byte was found before the end of
// the file. Returns buffer.
char* read_c_string(char* buffer, size_t size, FILE* file, bool* complete = nullptr);

// The length of an open file in bytes; the file position is unchanged.
long file_length(FILE* file);

// True when the file search finds an entry for path (files and
// directories; wild cards match).
bool file_exists(const char* path);
