/*
 * Forwards the effect directory from the shared test path helper.
 */
#include "support/render/effect_files.h"

#include "support/test_paths.h"

std::string program_effect_directory() { return test_paths::effect_directory(); }
