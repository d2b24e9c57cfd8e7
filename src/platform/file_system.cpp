#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "platform/win32/win32_system.h"

// Index
//   1. Mapping paths and opening long ones
//   2. Finding the file a name was written for
//   3. The C library's calls on mapped paths
//   4. The file search and the current directory

// ---------------------------------------------------------------------------
// 1. Mapping paths and opening long ones
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// 2. Finding the file a name was written for
// ---------------------------------------------------------------------------

namespace {
std::atomic<LookupCheckpoint> g_lookup_checkpoint{nullptr};

// True when the path needs no search: it exists, or the system refuses it
// for a reason no other spelling of its names would mend (a permission, a
// loop of links).
bool found_as_it_stands(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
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
// What one search may ask of the system: enough for a Latin-1 folder deep
// in a path of accented names, and a bound on a path of missing ones.
constexpr size_t kMaxLookups = 4096;
// Lookups between two checkpoints.
constexpr size_t kLookupsPerCheckpoint = 64;

bool beyond_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// A path cut into names. A "\" may stand for a separator (a document
// written on Windows) or be part of a name on disk: where only "\"
// separate two names they may also be one name.
struct PathNames {
  std::string root;  // "/", the data directory and "/", or "" for a relative path
  std::string text;  // the rest
  struct Name {
    size_t begin, end;  // in text
    bool joins_next;    // only "\" stand between it and the next
  };
  std::vector<Name> names;
  bool trailing = false;  // the path ends in a separator

  PathNames(std::string root_text, std::string rest, const char* separators)
      : root(std::move(root_text)), text(std::move(rest)) {
    for (size_t i = 0; i < text.size();) {
      const size_t end = std::min(text.find_first_of(separators, i), text.size());
      if (end > i) names.push_back({i, end, false});
      size_t next = end;
      bool only_backslashes = true;
      while (next < text.size() && std::strchr(separators, text[next]))
        only_backslashes &= text[next++] == '\\';
      if (end > i && next < text.size()) names.back().joins_next = only_backslashes;
      i = next;
    }
    trailing = !text.empty() && std::strchr(separators, text.back()) != nullptr;
  }
};

// An open directory of the search (AT_FDCWD for the current one, never
// closed).
class Directory {
 public:
  explicit Directory(int fd) : m_fd(fd) {}
  Directory(Directory&& other) noexcept : m_fd(std::exchange(other.m_fd, AT_FDCWD)) {}
  Directory& operator=(Directory&&) = delete;
  ~Directory() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// The search, folder by folder, for the entry a path names as the writer
// would have written it. At each folder it takes, in order: the name as it
// stands, then each spelling with letters as their Windows-1252 bytes
// from which the writer makes exactly that name, then the same for the
// name joined with the next ones where "\" separate them. It goes into the
// first that exists, and back out to try the next where the rest of the
// path is not there; a folder of which no spelling exists ends that way.
class LatinSearch {
 public:
  LatinSearch(const PathNames& path, bool latin1) : m_path(path), m_latin1(latin1) {}

  // The path found on disk, or empty.
  std::string run() {
    if (m_path.names.empty()) return "";
    const int start =
        m_path.root.empty() ? AT_FDCWD : open_path(m_path.root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0 && start != AT_FDCWD) return "";
    std::vector<Level> levels;
    levels.push_back(Level(Directory(start), 0));
    while (!levels.empty()) {
      Level& level = levels.back();
      std::string candidate;
      if (!next_spelling(level, &candidate)) {
        levels.pop_back();
        continue;
      }
      if (!count_lookup()) return "";
      const size_t next = level.last + 1;
      if (next == m_path.names.size()) {
        struct stat st {};
        if (::fstatat(level.directory.fd(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        level.chosen = std::move(candidate);
        return found(levels);
      }
      const int fd = ::openat(level.directory.fd(), candidate.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      level.chosen = std::move(candidate);
      levels.push_back(Level(Directory(fd), next));
    }
    return "";
  }

 private:
  struct Level {
    Level(Directory dir, size_t first_name)
        : directory(std::move(dir)), first(first_name), last(first_name) {}
    Directory directory;
    size_t first;  // the first name this level spells
    size_t last;   // the last name joined to it so far
    bool started = false;
    std::string asked;  // the names first..last as the path holds them
    std::vector<Letter> letters;
    uint32_t tried = 0;  // spellings of asked tried so far
    std::string chosen;  // the spelling that exists
  };

  // The next spelling to try at the level, false when none is left.
  bool next_spelling(Level& level, std::string* candidate) const {
    for (;;) {
      if (!level.started) {
        level.started = true;
        set_asked(level);
      }
      const size_t count = level.letters.empty() || !m_latin1           ? 1
                           : level.letters.size() > kMaxLettersToChoose ? 2
                                                                        : (size_t{1} << level.letters.size());
      while (level.tried < count) {
        const uint32_t k = level.tried++;
        if (k == 0) {
          *candidate = level.asked;
          return true;
        }
        // All of them first: a name copied from an older system is all in
        // its code page; then each mix, for a name made of both.
        const uint32_t all = level.letters.size() >= 32 ? ~0u : (1u << level.letters.size()) - 1;
        const uint32_t choice = k == 1 ? all : k - 1;
        std::string spelled = with_bytes(level.asked, level.letters, choice);
        // Only a spelling the writer turns into exactly the name asked: a
        // name that only looks like another's bytes is not that file.
        if (utf8_from_any_bytes(spelled) != level.asked) continue;
        *candidate = std::move(spelled);
        return true;
      }
      if (!m_path.names[level.last].joins_next) return false;
      ++level.last;
      level.tried = 0;
      set_asked(level);
    }
  }

  void set_asked(Level& level) const {
    const size_t begin = m_path.names[level.first].begin;
    level.asked = m_path.text.substr(begin, m_path.names[level.last].end - begin);
    level.letters = letters_with_bytes(level.asked);
  }

  // False once the search has asked all it may.
  bool count_lookup() {
    if (m_lookups >= kMaxLookups) return false;
    if (++m_lookups % kLookupsPerCheckpoint == 0)
      if (LookupCheckpoint checkpoint = g_lookup_checkpoint.load()) checkpoint("looking for a file");
    return true;
  }

  std::string found(const std::vector<Level>& levels) const {
    std::string path = m_path.root;
    for (const Level& level : levels) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += level.chosen;
    }
    if (m_path.trailing) path += '/';
    return path;
  }

  const PathNames& m_path;
  const bool m_latin1;
  size_t m_lookups = 0;
};
}  // namespace

void set_lookup_checkpoint(LookupCheckpoint checkpoint) { g_lookup_checkpoint.store(checkpoint); }

std::string find_existing_path(const std::string& path) {
  if (found_as_it_stands(path)) return path;
  if (!beyond_ascii(path)) return path;
  const bool absolute = !path.empty() && path[0] == '/';
  const std::string found =
      LatinSearch(PathNames(absolute ? "/" : "", path.substr(absolute ? 1 : 0), "/"), true).run();
  return found.empty() ? path : found;
}

std::string find_local_path(const char* name, bool latin1) {
  if (!name) return std::string();
  const std::string mapped = map_path(name);
  if (!std::strchr(name, '\\')) return latin1 ? find_existing_path(mapped) : mapped;
  if (found_as_it_stands(mapped)) return mapped;
  std::string root;
  const char* rest = name;
  if (starts_with_drive(name)) {
    root = data_directory() + "/";
    rest = name + 2;
  } else if (*name == '/' || *name == '\\') {
    root = "/";
  }
  const std::string found = LatinSearch(PathNames(root, rest, "/\\"), latin1).run();
  return found.empty() ? mapped : found;
}

namespace {
// A descriptor opened with O_NONBLOCK made blocking again, or -1.
int opened_for_reading(int fd) {
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Whether a name the user gave may name a file as written other than its
// mapped form: only a "\" makes the two differ (doubled "/" name the same
// file). A name that starts with a drive letter or a "\" is in the layer's
// Windows form, and is never a name on this system.
bool written_form_differs(const char* name) {
  return std::strchr(name, '\\') && name[0] != '\\' && !starts_with_drive(name);
}

bool entry_there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
bool folder_there(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// The folder part of a file-system path: up to its last "/" ("." for none,
// "/" for the root).
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

std::string find_given_path(const char* name) {
  if (!name) return std::string();
  if (written_form_differs(name) && entry_there(name)) return name;
  return find_local_path(name);
}

std::string given_save_path(const char* name) {
  if (!name) return std::string();
  if (written_form_differs(name) && folder_there(folder_of(name))) return name;
  // Read as a document's name: the mapped file or folder where there; for a
  // name holding "\", the file that name leads to with "\" as part of
  // names, or a new file in the folder up to its last "/".
  const std::string mapped = map_path(name);
  if (!std::strchr(name, '\\') || starts_with_drive(name) || entry_there(mapped)) return mapped;
  const std::string found = find_local_path(name, false);
  if (found != mapped || folder_there(folder_of(mapped))) return found;
  const std::string text = name;
  const size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return mapped;
  std::string folder = find_local_path(text.substr(0, slash + 1).c_str(), false);
  if (!folder_there(folder)) return mapped;
  if (folder.back() != '/') folder += '/';
  return folder + text.substr(slash + 1);
}

int open_for_reading(const char* name, NameSource source) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (source == NameSource::kUser && written_form_differs(name)) {
    fd = open_path(name, flags);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return opened_for_reading(fd);
  }
  const std::string mapped = map_path(name);
  fd = open_path(mapped, flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    const int not_found = errno;
    const std::string found = find_local_path(name);
    if (found != mapped)
      fd = open_path(found, flags);
    else
      errno = not_found;
  }
  return opened_for_reading(fd);
}
}  // namespace platform

// ---------------------------------------------------------------------------
// 3. The C library's calls on mapped paths
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// 4. The file search and the current directory
// ---------------------------------------------------------------------------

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
