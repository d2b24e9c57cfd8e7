// The program's effect directory for tests: data/home/fx of the source
// tree, found beside this file when its path is usable, else by walking up
// from the working directory and from the test executable (compiler caches
// may make __FILE__ relative to the build directory).
#pragma once

#include <string>

std::string program_effect_directory();
