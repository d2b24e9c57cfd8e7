#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
int open_path(const std::string& path, int flags, mode_t mode) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags, mode);
  // The kernel bounds the text of one call, not the depth of a path: the
  // directories are opened in runs short enough, each from the last.
  int directory = AT_FDCWD;
  std::string_view rest = path;
  while (rest.size() >= PATH_MAX) {
    const size_t cut = rest.rfind('/', PATH_MAX - 2);
    if (cut == std::string_view::npos || cut == 0) {
      if (directory != AT_FDCWD) ::close(directory);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string head(rest.substr(0, cut));
    const int next = ::openat(directory, head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int open_error = errno;
    if (directory != AT_FDCWD) ::close(directory);
    if (next < 0) {
      errno = open_error;
      return -1;
    }
    directory = next;
    rest.remove_prefix(cut + 1);
  }
  const int fd = ::openat(directory, std::string(rest).c_str(), flags, mode);
  const int open_error = errno;
  ::close(directory);
  errno = open_error;
  return fd;
}

namespace {
bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Where a name may hold a letter the writer made of a byte: the offsets
// and lengths of its characters that have a Windows-1252 byte above 127.
struct Letter {
  size_t offset;
  size_t length;
  char byte;
};
std::vector<Letter> letters_with_bytes(std::string_view name) {
  std::vector<Letter> letters;
  for (size_t i = 0; i < name.size();) {
    const Utf8Char c = utf8_decode(name, i);
    if (c.length == 0) {
      ++i;
      continue;
    }
    const int byte = c.character >= 0x80 ? windows_1252_byte(c.character) : -1;
    if (byte >= 0) letters.push_back({i, c.length, static_cast<char>(byte)});
    i += c.length;
  }
  return letters;
}

// The name with the letters whose bit is set in choice written as bytes.
std::string with_bytes(std::string_view name, const std::vector<Letter>& letters, uint32_t choice) {
  std::string out;
  size_t from = 0;
  for (size_t k = 0; k < letters.size(); ++k) {
    const bool take = choice == ~0u || (k < 32 && (choice & (1u << k)) != 0);
    if (!take) continue;
    out.append(name.substr(from, letters[k].offset - from));
    out += letters[k].byte;
    from = letters[k].offset + letters[k].length;
  }
  out.append(name.substr(from));
  return out;
}

// Beyond this many such letters in one name only "all of them" is tried.
constexpr size_t kMaxLettersToChoose = 8;
}  // namespace

std::string find_existing_path(const std::string& path) {
  if (entry_exists(path) || errno != ENOENT) return path;
  bool beyond_ascii = false;
  for (char c : path) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
  if (!beyond_ascii) return path;
  std::string found = path[0] == '/' ? "/" : "";
  bool changed = false;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view name(path.data() + start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (!found.empty() && found.back() != '/') found += '/';
    std::string chosen(name);
    if (!entry_exists(found + chosen)) {
      const std::vector<Letter> letters = letters_with_bytes(name);
      // All of them first: a name copied from an older system is all in
      // its code page; then each mix, for a name made of both.
      std::vector<uint32_t> choices;
      if (!letters.empty()) {
        const uint32_t all = letters.size() >= 32 ? ~0u : (1u << letters.size()) - 1;
        choices.push_back(all);
        if (letters.size() <= kMaxLettersToChoose)
          for (uint32_t choice = 1; choice < all; ++choice) choices.push_back(choice);
      }
      for (const uint32_t choice : choices) {
        std::string candidate = with_bytes(name, letters, choice);
        if (entry_exists(found + candidate)) {
          chosen = std::move(candidate);
          changed = true;
          break;
        }
      }
    }
    found += chosen;
  }
  if (!path.empty() && path.back() == '/') found += '/';
  return changed ? found : path;
}

int open_for_reading(const char* name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  const std::string mapped = map_path(name);
  int fd = open_path(mapped, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    const std::string found = find_existing_path(mapped);
    if (found != mapped) fd = open_path(found, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    else errno = ENOENT;
  }
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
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
