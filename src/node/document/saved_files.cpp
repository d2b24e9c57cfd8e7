#include "node/document/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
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

bool read_all(int directory, const std::string& name, size_t size, std::vector<uint8_t>* out) {
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

// A file as the system knows it, whatever path names it or whatever is
// done to its metadata: its device and inode, which stay while the file
// lives (a chmod, a touch, a new hard link or an extended attribute all
// move the change time, so that cannot be part of it), and its birth time
// where the file system keeps one, which tells it from a later file that
// gets the number of a removed one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool has_birth = false;
  int64_t born_s = 0;
  uint32_t born_ns = 0;
};

std::atomic<bool> g_birth_times_ignored{false};

bool identify(int directory, const char* name, int flags, FileIdentity* id, mode_t* mode, uint64_t* size) {
  struct statx st {};
  if (::statx(directory, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return false;
  id->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id->inode = st.stx_ino;
  id->has_birth = (st.stx_mask & STATX_BTIME) != 0 && !g_birth_times_ignored.load();
  id->born_s = id->has_birth ? st.stx_btime.tv_sec : 0;
  id->born_ns = id->has_birth ? st.stx_btime.tv_nsec : 0;
  if (mode) *mode = st.stx_mode;
  if (size) *size = st.stx_size;
  return true;
}

// ours: the fingerprint of what this node left under the name, or null;
// the file's identity goes to *id when it is a file.
Found examine(int directory, const std::string& name, const std::vector<uint8_t>& bytes, const uint64_t* ours,
              FileIdentity* id) {
  mode_t mode = 0;
  uint64_t file_size = 0;
  if (!identify(directory, name.c_str(), AT_SYMLINK_NOFOLLOW, id, &mode, &file_size))
    return errno == ENOENT ? Found::kNothing : Found::kOther;
  // A link, even to identical bytes, was never written by a save: replacing
  // it would cut whatever the user made it for.
  if (!S_ISREG(mode)) return Found::kOther;
  const size_t size = static_cast<size_t>(file_size);
  std::vector<uint8_t> present;
  if (size == bytes.size() || ours) {
    if (!read_all(directory, name, size, &present)) return Found::kOther;
    if (present == bytes) return Found::kSameBytes;
    if (ours && fingerprint(present.data(), present.size()) == *ours) return Found::kOurs;
  }
  return Found::kOther;
}

// A new file in the directory, written whole and synced; its name, or
// empty with the reason.
std::string write_temporary(int directory, const std::string& target, const std::vector<uint8_t>& bytes,
                            FileIdentity* id, std::string* error) {
  std::string temporary;
  const int fd = create_new_file_at(directory, target, ".partial", 0666, &temporary);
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
  if (failure == 0 && !identify(fd, "", AT_EMPTY_PATH, id, nullptr, nullptr)) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(directory, temporary.c_str(), 0);
    *error = std::strerror(failure);
    return "";
  }
  return temporary;
}

enum class Placed { kPlaced, kTaken, kFailed };

// Puts the complete file under target in the directory: over the file
// there when replace, else only where no file is (kTaken when one
// appeared). The new file's identity goes to *id.
Placed place(int directory, const std::string& target, const std::vector<uint8_t>& bytes, bool replace,
             FileIdentity* id, std::string* error) {
  const std::string temporary = write_temporary(directory, target, bytes, id, error);
  if (temporary.empty()) return Placed::kFailed;
  const char* from = temporary.c_str();
  const char* to = target.c_str();
  if (replace) {
    if (::renameat(directory, from, directory, to) == 0) return Placed::kPlaced;
    *error = std::strerror(errno);
    ::unlinkat(directory, from, 0);
    return Placed::kFailed;
  }
  // A second name for the new file fails where the name is taken, which a
  // rename would not.
  if (::linkat(directory, from, directory, to, 0) == 0) {
    ::unlinkat(directory, from, 0);
    return Placed::kPlaced;
  }
  const int link_error = errno;
  if (link_error == EEXIST) {
    ::unlinkat(directory, from, 0);
    return Placed::kTaken;
  }
  // A file system without hard links: the name was free a moment ago.
  struct stat st {};
  if ((link_error == EPERM || link_error == ENOTSUP || link_error == EOPNOTSUPP) &&
      ::fstatat(directory, to, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    if (::renameat(directory, from, directory, to) == 0) return Placed::kPlaced;
    *error = std::strerror(errno);
  } else {
    *error = std::strerror(link_error);
  }
  ::unlinkat(directory, from, 0);
  return Placed::kFailed;
}

// Files that a node found already holding its bytes and named without
// writing them, for the whole process, by device and inode with the birth
// time each had. The node that wrote one may not rewrite it later: the
// document that took it for its own would change with it.
struct FileNumber {
  dev_t device;
  ino_t inode;
  bool operator==(const FileNumber&) const = default;
};
struct FileNumberHash {
  size_t operator()(const FileNumber& n) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(n.inode) * 31 + static_cast<uint64_t>(n.device));
  }
};
std::mutex g_shared_mutex;
std::unordered_map<FileNumber, FileIdentity, FileNumberHash>& shared_files() {
  static auto* files = new std::unordered_map<FileNumber, FileIdentity, FileNumberHash>();
  return *files;
}
bool is_shared(const FileIdentity& id) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  const auto found = shared_files().find({id.device, id.inode});
  if (found == shared_files().end()) return false;
  // Without birth times on either side the number alone decides, which
  // errs towards keeping a file.
  const FileIdentity& named = found->second;
  return !named.has_birth || !id.has_birth || (named.born_s == id.born_s && named.born_ns == id.born_ns);
}
void mark_shared(const FileIdentity& id) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  shared_files()[{id.device, id.inode}] = id;
}
// A file a save has just made holds its number alone: a file named before
// under that number is gone, and the new one is no one else's.
void forget_shared(const FileIdentity& id) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  shared_files().erase({id.device, id.inode});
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

int create_new_file_at(int directory, const std::string& name, const char* suffix, mode_t mode,
                       std::string* created) {
  std::random_device device;
  std::mt19937_64 random(device() ^ (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[16];
    std::snprintf(part, sizeof part, ".%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    *created = "." + name_within(name, std::strlen(part) + std::strlen(suffix)) + part + suffix;
    const int fd = ::openat(directory, created->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool SavedFiles::ignore_birth_times(bool ignored) { return g_birth_times_ignored.exchange(ignored); }

std::string SavedFiles::variant(const std::string& name, uint32_t n) {
  const size_t dot = name.find_last_of('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + "_" + std::to_string(n) + name.substr(cut);
}

std::string SavedFiles::write(const std::string& directory, const std::string& name,
                              const std::vector<uint8_t>& bytes, std::string* error) {
  std::string folder = directory;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  const std::string mapped = folder.empty() ? std::string(".") : platform::map_path(folder.c_str());
  // Everything happens in the directory opened once, so that a folder whose
  // path nearly fills what the system takes still holds files with longer
  // names than the document's.
  const int fd = platform::open_path(mapped, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return "";
  }
  const std::string answer = write_in(fd, mapped, name, bytes, error);
  ::close(fd);
  return answer;
}

std::string SavedFiles::write_in(int directory, const std::string& mapped, const std::string& name,
                                 const std::vector<uint8_t>& bytes, std::string* error) {
  const uint64_t written = fingerprint(bytes.data(), bytes.size());
  std::string prefix = mapped;
  if (prefix.back() != '/') prefix += '/';
  for (uint32_t n = 1; n <= kMaxVariants; ++n) {
    const std::string candidate = n == 1 ? name : variant(name, n);
    const std::string path = prefix + candidate;
    const auto record = m_written.find(path);
    FileIdentity id{};
    Found found = examine(directory, candidate, bytes, record == m_written.end() ? nullptr : &record->second, &id);
    // A file of ours that another node named as its own is no longer ours
    // to rewrite.
    if (found == Found::kOurs && is_shared(id)) found = Found::kOther;
    if (found == Found::kOther) continue;
    if (found == Found::kSameBytes && record == m_written.end()) {
      // Named, never written: whoever wrote it keeps it as it is.
      mark_shared(id);
      return candidate;
    }
    if (found != Found::kSameBytes) {
      FileIdentity made{};
      const Placed placed = place(directory, candidate, bytes, found == Found::kOurs, &made, error);
      if (placed == Placed::kTaken) continue;
      if (placed == Placed::kFailed) return "";
      forget_shared(made);
    }
    m_written[path] = written;
    return candidate;
  }
  *error = "no free name beside " + name;
  return "";
}
