// Small text helpers shared by the document readers, the fetcher and the
// shell: substring searches with and without letter case, a prefix
// comparison without letter case, and the extension and directory of a
// path. Only ASCII a to z are folded.
#pragma once

#include <cstddef>
#include <string>

// The first occurrence of pattern in text, letter case significant; null
// when the pattern is longer than the text or does not occur. With after
// false a pointer to the occurrence, with after true just past it. An empty
// pattern matches at the start.
const char* find_substring(const char* text, const char* pattern, bool after);
// Same; also stores the offset of the returned pointer from text.
const char* find_substring(const char* text, const char* pattern, size_t* position, bool after);

// The position just past the first occurrence of pattern in text, ignoring
// letter case; null when the text is empty or the pattern does not occur.
const char* find_no_case(const char* text, const char* pattern);

// 0 when, ignoring letter case, a is a prefix of b (an empty a always
// matches) or b is a non-empty prefix of a; 1 otherwise.
int prefix_compare_no_case(const char* a, const char* b);

// Pointer just past the last "." of path; null when the path is empty or one
// character long, when no "." stands after the first character, or when the
// last "." ends the path. Directories are searched too.
const char* get_file_extension(const char* path);

// Appends the drive and the directory of path (with its trailing separator)
// to out, as the path splitter gives them, however long they are.
void get_directory(const char* path, std::string& out);
