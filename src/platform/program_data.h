// Where the program finds its own data (the fonts configuration, the
// default home directory with its effect files and skin image).
//
// A build run from the source tree finds the data there (the compiled-in
// development default, <source>/data). An installed or copied build finds
// it relative to its own executable, which is looked at first:
//   <executable's directory>/data/<name>
//   <executable's directory>/../share/halvren/<name>
// so the program works wherever it was copied with its data beside it.
//
//   std::string conf = platform::find_program_data("fonts.conf");
#pragma once

#include <string>

namespace platform {

// The directory of the running executable (no trailing "/"), or "" when the
// system cannot tell.
std::string executable_directory();

// The first existing candidate for the data file or directory named by
// relative (a path below the data directory, such as "fonts.conf" or
// "home"): beside the executable as above, then under the development
// default. When none exists, the development default's path.
std::string find_program_data(const char* relative);
// The same with the executable's directory and the development data
// directory given (tests).
std::string find_program_data(const char* relative, const std::string& executable_dir,
                              const std::string& development_dir);

// The development default: the source tree's data directory.
const char* development_data_directory();

// The default home directory (effect files in "fx", the GUI skin image),
// used when the registry names none: find_program_data("home").
std::string default_home_directory();

}  // namespace platform
