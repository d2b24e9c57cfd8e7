#include "node/util/file_helpers.h"

#include <string_view>

#include "platform/file_system.h"
#include "platform/utf8.h"

char* read_c_string(char* buffer, size_t size, FILE* file, bool* complete) {
  if (complete) *complete = false;
  if (!buffer || size == 0) return buffer;
  size_t stored = 0;
  buffer[0] = '\0';
  if (!file) return buffer;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == 0) {
      if (complete) *complete = true;
      break;
    }
    if (stored + 1 < size) buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  return buffer;
}

namespace {
// The length of text without the unfinished UTF-8 sequence a cut left at
// its end: a lead byte followed by fewer continuation bytes than it
// announces.
size_t before_cut_character(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const size_t announced = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return announced > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

std::string read_document_string(FILE* file, size_t most, bool* complete, bool* cut) {
  // The whole string is read, and told UTF-8 or not on all of it: whether
  // its kept bytes are Windows-1252 must not hang on where in it a stray
  // byte stands.
  if (complete) *complete = false;
  std::string kept;
  size_t length = 0;
  // Only the character under way is held for the check, however long the
  // string: a UTF-8 sequence is whole once it decodes, and one of four
  // bytes that does not never will.
  std::string pending;
  bool utf8 = true;
  for (int c; file && (c = std::fgetc(file)) != EOF;) {
    if (c == 0) {
      if (complete) *complete = true;
      break;
    }
    ++length;
    if (utf8) {
      pending.push_back(static_cast<char>(c));
      if (platform::utf8_sequence_length(pending, 0) == pending.size()) pending.clear();
      else if (pending.size() == 4) utf8 = false;
    }
    if (kept.size() < most) kept.push_back(static_cast<char>(c));
  }
  if (cut) *cut = length > most;
  if (utf8 && pending.empty()) return kept.substr(0, before_cut_character(kept));
  return platform::windows_1252_to_utf8(kept);
}

long file_length(FILE* file) {
  if (!file) return 0;
  long here = std::ftell(file);
  if (here < 0) return 0;
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  long length = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return length < 0 ? 0 : length;
}

bool file_exists(const char* path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}
