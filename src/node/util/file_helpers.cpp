#include "node/util/file_helpers.h"

#include "platform/file_system.h"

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
