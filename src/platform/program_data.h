// Where the program finds its own data (the fonts configuration, the
// default home directory with its effect files and skin image).
//
// An installed or copied program finds it relative to its own executable:
//   <executable's directory>/data/<name>
//   <executable's directory>/../share/halvren/<name>   (cmake --install)
// A program run from the build tree it was built in (the build's own
// program, the tests) falls back to the source tree's data directory. A
// program anywhere else never does: a copy without its data must say so
// on its own machine rather than work by accident on the build machine.
//
//   std::string conf = platform::find_program_data("fonts.conf");
//   if (conf.empty()) ...  // not installed with the program
#pragma once

#include <string>

namespace platform {

// The directory of the running executable (no trailing "/"), or "" when the
// system cannot tell.
std::string executable_directory();

// The source tree's data directory when the running executable lies in the
// build tree it was built in, else "".
std::string development_data_directory();
// The same for a given executable directory, build tree and source data
// directory (tests): source_data when executable_dir is build_dir or below
// it (compared after resolving links), else "".
std::string development_data_directory(const std::string& executable_dir, const std::string& build_dir,
                                       const std::string& source_data);

// The first existing candidate for the data file or directory named by
// relative (a path below the data directory, such as "fonts.conf" or
// "home"): beside the executable as above, then under the development
// data directory when there is one. "" when none exists.
std::string find_program_data(const char* relative);
// The same with the executable's directory and the development data
// directory given ("" for none; tests).
std::string find_program_data(const char* relative, const std::string& executable_dir,
                              const std::string& development_dir);

// Where an installed program keeps its data: <executable's
// directory>/../share/halvren, for messages that say what is missing.
std::string installed_data_directory();

// The default home directory (effect files in "fx", the GUI skin image),
// used when the registry names none: find_program_data("home"), "" when the
// program has no data.
std::string default_home_directory();

}  // namespace platform
