// Where tests find their files: the source tree (data/home, examples,
// tests/data) and the build tree (the program, its home copy, tools), as
// the build configured them. Only test_paths.cpp is compiled with the two
// locations, so moving a checkout or a build folder recompiles one file and
// the compiler cache serves the rest.
//
//   set_effect_directory(test_paths::effect_directory().c_str());
//   std::ifstream in(test_paths::fixture("earcut-fixtures/hourglass.json"));
#pragma once

#include <string>

namespace test_paths {

// The source tree's root and a path below it.
const std::string& source_dir();
std::string source(const std::string& relative);

// The program's default home directory (effect files, skin image) and its
// effect files: data/home and data/home/fx of the source tree.
std::string data_home();
std::string effect_directory();

// A file or folder of tests/data.
std::string fixture(const std::string& relative);

// The build tree's root and a path below it.
const std::string& build_dir();
std::string build(const std::string& relative);

// The program and the skin image's generator, as built.
std::string program();
std::string make_gadgets();

}  // namespace test_paths
