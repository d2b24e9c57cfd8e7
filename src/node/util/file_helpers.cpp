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
  // Three bytes past the kept ones finish a character that the cut at
  // `most` splits, so that UTF-8 or not is told on whole characters.
  std::string buffer(most + 4, '\0');
  read_c_string(buffer.data(), buffer.size(), file, complete);
  const std::string_view read(buffer.c_str());
  if (cut) *cut = read.size() > most;
  const std::string_view kept = read.substr(0, most);
  // A string that goes on past what was read may split a character at
  // the end of it, which tells nothing.
  const std::string_view told = read.size() > most + 2 ? read.substr(0, before_cut_character(read)) : read;
  if (platform::is_valid_utf8(told)) return std::string(kept.substr(0, before_cut_character(kept)));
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
