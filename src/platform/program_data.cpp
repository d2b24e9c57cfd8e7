#include "platform/program_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#ifndef HALVREN_DATA_DIR_DEFAULT
#define HALVREN_DATA_DIR_DEFAULT "data"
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
}  // namespace

std::string executable_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "";
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos) return "";
      return slash == 0 ? "/" : path.substr(0, slash);
    }
    if (buffer.size() >= (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

const char* development_data_directory() { return HALVREN_DATA_DIR_DEFAULT; }

std::string find_program_data(const char* relative, const std::string& executable_dir,
                              const std::string& development_dir) {
  if (!relative) relative = "";
  if (!executable_dir.empty()) {
    for (const char* below : {"/data", "/../share/halvren"}) {
      const std::string candidate = join(executable_dir + below, relative);
      if (exists(candidate)) return candidate;
    }
  }
  return join(development_dir, relative);
}

std::string find_program_data(const char* relative) {
  return find_program_data(relative, executable_directory(), development_data_directory());
}

std::string default_home_directory() { return find_program_data("home"); }

}  // namespace platform
