// The program's effect directory for tests: data/home/fx of the source tree
// (support/test_paths.h).
#pragma once

#include <string>

std::string program_effect_directory();
