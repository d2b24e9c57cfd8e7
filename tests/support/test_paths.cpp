/*
 * Builds test file paths from the source and build roots that the build passes in as macros.
 * source, build and the helpers that call source put a "/" between a root and the relative part,
 * while program and make_gadgets return their macros unchanged.
 */
#include "support/test_paths.h"

// tests/CMakeLists.txt defines these for this file alone.
#if !defined(HALVREN_SOURCE_DIR) || !defined(HALVREN_BUILD_DIR) || !defined(HALVREN_PROGRAM) || \
    !defined(HALVREN_MAKE_GADGETS)
#error "test_paths.cpp needs the source and build locations from the build"
#endif

namespace test_paths {

const std::string& source_dir() {
  // Set once on the first call, so the reference returned stays valid for the whole run.
  static const std::string dir = HALVREN_SOURCE_DIR;
  return dir;
}

// relative is appended as given, so "data/home" gives source_dir() + "/data/home".
std::string source(const std::string& relative) { return source_dir() + "/" + relative; }

std::string data_home() { return source("data/home"); }

std::string effect_directory() { return source("data/home/fx"); }

std::string fixture(const std::string& relative) { return source("tests/data/" + relative); }

const std::string& build_dir() {
  static const std::string dir = HALVREN_BUILD_DIR;
  return dir;
}

std::string build(const std::string& relative) { return build_dir() + "/" + relative; }

std::string program() { return HALVREN_PROGRAM; }

std::string make_gadgets() { return HALVREN_MAKE_GADGETS; }

}  // namespace test_paths
