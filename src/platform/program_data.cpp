/*
 * Finds the program's data by asking the kernel where the running executable lives and probing
 * fixed paths beside it. If that fails, it falls back to a source-tree directory the build bakes
 * in. That fallback applies only when the resolved executable directory lies inside the resolved
 * build directory, and it is computed once per process.
 */
#include "platform/program_data.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// The build defines both for this file alone (src/platform/CMakeLists.txt):
// the source tree's data directory and the top of the build tree.
#ifndef HALVREN_SOURCE_DATA_DIR
#define HALVREN_SOURCE_DATA_DIR ""
#endif
#ifndef HALVREN_BUILD_DIR
// With either macro left empty, the emptiness check in development_data_directory yields "", so
// the source-tree fallback is never used.
#define HALVREN_BUILD_DIR ""
#endif

namespace platform {
namespace {
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string join(const std::string& directory, const char* relative) {
  if (directory.empty()) return relative;
  return directory + "/" + relative;
}

// The path with its links resolved, or "" when it does not exist.
std::string resolved(const std::string& path) {
  if (path.empty()) return "";
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}
}  // namespace

std::string executable_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "";
    // A length equal to the buffer size may be a cut-off path, so the buffer doubles (4096, 8192,
    // ...) until the link fits, giving up past 1 MiB.
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos) return "";
      // An executable at "/prog" has its slash at 0 and yields "/" rather than "".
      return slash == 0 ? "/" : path.substr(0, slash);
    }
    if (buffer.size() >= (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

std::string development_data_directory(const std::string& executable_dir, const std::string& build_dir,
                                       const std::string& source_data) {
  const std::string executable = resolved(executable_dir);
  const std::string build = resolved(build_dir);
  if (executable.empty() || build.empty() || source_data.empty()) return "";
  // The byte after the prefix must be a separator: with build "/b/out", "/b/out/bin" counts as
  // inside but "/b/out2" does not; a build of "/" already ends in one.
  const bool inside = executable == build ||
                      (executable.compare(0, build.size(), build) == 0 &&
                       (build.back() == '/' || executable[build.size()] == '/'));
  return inside ? source_data : "";
}

std::string development_data_directory() {
  static const std::string directory =
      development_data_directory(executable_directory(), HALVREN_BUILD_DIR, HALVREN_SOURCE_DATA_DIR);
  return directory;
}

std::string find_program_data(const char* relative, const std::string& executable_dir,
                              const std::string& development_dir) {
  // A null name becomes empty, so each candidate names a data directory itself, with a trailing
  // "/".
  if (!relative) relative = "";
  if (!executable_dir.empty()) {
    for (const char* below : {"/data", "/../share/halvren"}) {
      const std::string candidate = join(executable_dir + below, relative);
      if (exists(candidate)) return candidate;
    }
  }
  if (!development_dir.empty()) {
    const std::string candidate = join(development_dir, relative);
    if (exists(candidate)) return candidate;
  }
  return "";
}

std::string find_program_data(const char* relative) {
  return find_program_data(relative, executable_directory(), development_data_directory());
}

std::string installed_data_directory() {
  const std::string executable = executable_directory();
  const size_t slash = executable.rfind('/');
  // From "/opt/x/bin" this gives "/opt/x/share/halvren"; with no directory known it falls back to
  // a relative path.
  if (slash == std::string::npos) return "../share/halvren";
  return executable.substr(0, slash) + "/share/halvren";
}

std::string default_home_directory() { return find_program_data("home"); }

}  // namespace platform
