// File helpers shared by the binary node readers, the fetcher and the
// effect-file checks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Reads bytes from file into buffer until it has read a byte 0 or the file
// ends; the string always ends in buffer. At most size - 1 bytes are kept:
// the rest of a longer string is read and dropped up to and including its
// NUL, so the fields after it are read from the right place. complete, when
// given, tells whether the terminating 0 byte was found before the end of
// the file. Returns buffer.
char* read_c_string(char* buffer, size_t size, FILE* file, bool* complete = nullptr);

// A string of a binary document as the program holds it: read as
// read_c_string reads it, keeping at most `most` bytes, then taken as UTF-8
// when the whole string (kept or not) is, and otherwise as Windows-1252
// (the code page the older documents were written in) and converted. Every
// string a binary record holds comes in through here. A UTF-8 string cut
// at `most` bytes loses the unfinished character at its end, not its form.
// The result is returned rather than stored in a buffer: conversion can
// make a string up to three times as long. cut, when given, tells whether the string was
// longer than `most` bytes.
std::string read_document_string(FILE* file, size_t most, bool* complete = nullptr, bool* cut = nullptr);

// The length of an open file in bytes; the file position is unchanged.
long file_length(FILE* file);

// True when the file search finds an entry for path (files and
// directories; wild cards match).
bool file_exists(const char* path);
