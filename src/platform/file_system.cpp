#include "platform/file_system.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/win32/win32_system.h"

namespace platform {
namespace {
bool starts_with_drive(const char* path) {
  return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
}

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
  // gets "\name" appended to it.
  std::string name;
  for (const char* p = rest; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && ((!name.empty() && name.back() == '/') || (name.empty() && !out.empty() && out.back() == '/')))
      continue;
    name += c;
  }
  // The data directory is the system's already; the rest is the program's.
  return out + code_page_to_utf8(name);
}

bool program_path(const std::string& system_path, std::string* out) {
  return utf8_to_code_page(system_path, out) == TextConversion::kConverted;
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
  // The last component as the program wrote it: names are matched and
  // reported in the code page, one byte a character, as "?" expects.
  const std::string_view whole(pattern);
  const size_t separator = whole.find_last_of("/\\");
  std::string last(separator == std::string_view::npos ? whole : whole.substr(separator + 1));
  if (separator == std::string_view::npos && platform::is_absolute_path(pattern)) last = whole.substr(2);
  if (last.empty()) return INVALID_HANDLE_VALUE;  // "dir\" finds nothing on Windows either

  auto* state = new FindState;
  if (!has_wildcards(last)) {
    WIN32_FIND_DATAA entry;
    if (fill_entry(mapped, last, &entry)) state->entries.push_back(entry);
  } else if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name;
      if (!platform::program_path(e->d_name, &name)) continue;
      if (::fnmatch(last.c_str(), name.c_str(), 0) != 0) continue;
      WIN32_FIND_DATAA entry;
      if (fill_entry(dir + "/" + e->d_name, name, &entry)) state->entries.push_back(entry);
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
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return 0;
  std::string directory;
  if (!platform::program_path(cwd, &directory)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  size_t n = directory.size();
  if (!buffer || size < n + 1) return static_cast<DWORD>(n + 1);
  std::memcpy(buffer, directory.c_str(), n + 1);
  return static_cast<DWORD>(n);
}
