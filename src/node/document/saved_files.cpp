#include "node/document/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/file_system.h"
#include "platform/utf8.h"

namespace {

// Enough to try before deciding the folder is full of other files.
constexpr uint32_t kMaxVariants = 1000;

uint64_t fingerprint(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ull ^ size;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// What lies at a path, as far as the save cares.
enum class Found { kNothing, kSameBytes, kOurs, kOther };

bool read_all(const std::string& path, size_t size, std::vector<uint8_t>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == size;
}

// ours: the fingerprint of what this node left at the path, or null.
Found examine(const std::string& path, const std::vector<uint8_t>& bytes, const uint64_t* ours) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::kNothing : Found::kOther;
  // A link, even to identical bytes, was never written by a save: replacing
  // it would cut whatever the user made it for.
  if (!S_ISREG(st.st_mode)) return Found::kOther;
  const size_t size = static_cast<size_t>(st.st_size);
  std::vector<uint8_t> present;
  if (size == bytes.size() || ours) {
    if (!read_all(path, size, &present)) return Found::kOther;
    if (present == bytes) return Found::kSameBytes;
    if (ours && fingerprint(present.data(), present.size()) == *ours) return Found::kOurs;
  }
  return Found::kOther;
}

// A new file beside target, written whole and synced; its path, or empty
// with the reason.
std::string write_temporary(const std::string& target, const std::vector<uint8_t>& bytes,
                            std::string* error) {
  const size_t slash = target.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary;
  const int fd = create_new_file_beside(directory, name, ".partial", 0666, &temporary);
  if (fd < 0) {
    *error = std::strerror(errno);
    return "";
  }
  size_t done = 0;
  int failure = 0;
  while (done < bytes.size() && failure == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) failure = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    *error = std::strerror(failure);
    return "";
  }
  return temporary;
}

enum class Placed { kPlaced, kTaken, kFailed };

// Puts the complete file at target: over the file there when replace,
// else only where no file is (kTaken when one appeared).
Placed place(const std::string& target, const std::vector<uint8_t>& bytes, bool replace, std::string* error) {
  const std::string temporary = write_temporary(target, bytes, error);
  if (temporary.empty()) return Placed::kFailed;
  if (replace) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) return Placed::kPlaced;
    *error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return Placed::kFailed;
  }
  // A second name for the new file fails where the name is taken, which a
  // rename would not.
  if (::link(temporary.c_str(), target.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return Placed::kPlaced;
  }
  const int link_error = errno;
  if (link_error == EEXIST) {
    ::unlink(temporary.c_str());
    return Placed::kTaken;
  }
  // A file system without hard links: the name was free a moment ago.
  struct stat st {};
  if ((link_error == EPERM || link_error == ENOTSUP || link_error == EOPNOTSUPP) &&
      ::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) return Placed::kPlaced;
    *error = std::strerror(errno);
  } else {
    *error = std::strerror(link_error);
  }
  ::unlink(temporary.c_str());
  return Placed::kFailed;
}

}  // namespace

// The part of name that fits in one directory entry after "." and extra
// bytes (the target's own name may use the whole of it), cut between
// characters.
static std::string name_within(const std::string& name, size_t extra) {
  const size_t room = NAME_MAX - 1 - extra;
  size_t end = 0;
  for (size_t next; end < name.size() && (next = platform::utf8_next(name, end)) <= room;) end = next;
  return name.substr(0, end);
}

int create_new_file_beside(const std::string& directory, const std::string& name, const char* suffix,
                           mode_t mode, std::string* path) {
  std::random_device device;
  std::mt19937_64 random(device() ^ (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[16];
    std::snprintf(part, sizeof part, ".%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    *path = directory + "/." + name_within(name, std::strlen(part) + std::strlen(suffix)) + part + suffix;
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string SavedFiles::variant(const std::string& name, uint32_t n) {
  const size_t dot = name.find_last_of('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + "_" + std::to_string(n) + name.substr(cut);
}

std::string SavedFiles::write(const std::string& directory, const std::string& name,
                              const std::vector<uint8_t>& bytes, std::string* error) {
  std::string folder = directory;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  const uint64_t written = fingerprint(bytes.data(), bytes.size());
  for (uint32_t n = 1; n <= kMaxVariants; ++n) {
    const std::string candidate = n == 1 ? name : variant(name, n);
    const std::string path = platform::map_path((folder + candidate).c_str());
    const auto record = m_written.find(path);
    const Found found = examine(path, bytes, record == m_written.end() ? nullptr : &record->second);
    if (found == Found::kOther) continue;
    if (found != Found::kSameBytes) {
      const Placed placed = place(path, bytes, found == Found::kOurs, error);
      if (placed == Placed::kTaken) continue;
      if (placed == Placed::kFailed) return "";
    }
    m_written[path] = written;
    return candidate;
  }
  *error = "no free name beside " + name;
  return "";
}
