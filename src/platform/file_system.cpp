#include "platform/file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"
#include "platform/win32/win32_system.h"

namespace platform {
bool starts_with_drive(const char* path) {
  return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
}

namespace {
void make_directories(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i < path.size(); ++i) {
    partial += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) ::mkdir(partial.c_str(), 0755);
  }
}
}  // namespace

std::string data_directory() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  std::string dir = base + "/halvren";
  make_directories(dir);
  return dir;
}

bool is_absolute_path(const char* path) {
  if (!path || !*path) return false;
  return path[0] == '/' || path[0] == '\\' || starts_with_drive(path);
}

std::string map_path(const char* path) {
  if (!path) return std::string();
  std::string out;
  const char* rest = path;
  if (starts_with_drive(path)) {
    out = data_directory();
    rest = path + 2;
    if (*rest != '\\' && *rest != '/') out += '/';
  }
  // Doubled separators collapse: a directory kept with its trailing "\"
  // gets "\name" appended to it. Every other byte stays: "\" and "/" never
  // occur inside a UTF-8 sequence.
  for (const char* p = rest; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}
}  // namespace platform

namespace crt {
FILE* fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(platform::map_path(path).c_str(), mode);
}

int remove(const char* path) {
  if (!path) return -1;
  return std::remove(platform::map_path(path).c_str());
}

int rename(const char* from, const char* to) {
  if (!from || !to) return -1;
  return std::rename(platform::map_path(from).c_str(), platform::map_path(to).c_str());
}
}  // namespace crt

namespace {
struct FindState {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Windows' wild cards over characters: "*" any run of them, "?" exactly
// one (so "?" takes all of "\xC3\xA9", not half of it); nothing else is
// special. A "*" that fails to match is retried one character further on.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
      continue;
    }
    if (p < pattern.size()) {
      const size_t pattern_end = platform::utf8_next(pattern, p);
      const size_t name_end = platform::utf8_next(name, n);
      if (pattern[p] == '?' || pattern.substr(p, pattern_end - p) == name.substr(n, name_end - n)) {
        p = pattern_end;
        n = name_end;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    star_name = platform::utf8_next(name, star_name);
    n = star_name;
    p = star;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool fill_entry(const std::string& full_path, const std::string& name, WIN32_FIND_DATAA* out) {
  struct stat st{};
  if (::stat(full_path.c_str(), &st) != 0) return false;
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (::access(full_path.c_str(), W_OK) != 0) out->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  std::strncpy(out->cFileName, name.c_str(), MAX_PATH - 1);
  return true;
}
}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !*pattern || !data) return INVALID_HANDLE_VALUE;
  std::string mapped = platform::map_path(pattern);
  size_t slash = mapped.find_last_of('/');
  std::string dir;
  if (slash == std::string::npos)
    dir.assign(1, '.');
  else if (slash == 0)
    dir.assign(1, '/');
  else
    dir.assign(mapped, 0, slash);
  std::string last = slash == std::string::npos ? mapped : mapped.substr(slash + 1);
  if (last.empty()) return INVALID_HANDLE_VALUE;  // "dir\" finds nothing on Windows either

  auto* state = new FindState;
  if (!has_wildcards(last)) {
    WIN32_FIND_DATAA entry;
    if (fill_entry(mapped, last, &entry)) state->entries.push_back(entry);
  } else if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (!wildcard_match(last, e->d_name)) continue;
      WIN32_FIND_DATAA entry;
      if (fill_entry(dir + "/" + e->d_name, e->d_name, &entry)) state->entries.push_back(entry);
    }
    ::closedir(d);
  }
  if (state->entries.empty()) {
    delete state;
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  state->next = 1;
  return state;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return FALSE;
  auto* state = static_cast<FindState*>(find);
  if (state->next >= state->entries.size()) return FALSE;
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<FindState*>(find);
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  // The system sizes the name itself, so no length of path is too long.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) {
    switch (errno) {
      case EACCES:
      case EPERM:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      case ENOMEM:
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        break;
      default:  // ENOENT: the directory was removed under the process
        SetLastError(ERROR_PATH_NOT_FOUND);
        break;
    }
    return 0;
  }
  const size_t n = std::strlen(cwd.get());
  if (!buffer || size < n + 1) return static_cast<DWORD>(n + 1);
  std::memcpy(buffer, cwd.get(), n + 1);
  return static_cast<DWORD>(n);
}
