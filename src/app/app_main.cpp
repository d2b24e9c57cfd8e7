#include "app/app_main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_view.h"
#include "app/heap_policy.h"
#include "app/tokenizer.h"
#include "node/util/log.h"
#include "platform/file_system.h"
#include "platform/heap_pages.h"
#include "platform/quit_backstop.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/message_box.h"
#include "platform/program_data.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"

// Index
//   1. WinMain
//   2. The log's location
//   3. app_main

// ---------------------------------------------------------------------------
// 1. WinMain
// ---------------------------------------------------------------------------

int WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR command_line, int show_command) {
  platform::set_process_entry(instance, show_command);
  return app_main(split_command_line(command_line));
}

// ---------------------------------------------------------------------------
// 2. The log's location
// ---------------------------------------------------------------------------

namespace {
bool is_directory(const std::string& path) {
  struct stat info{};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p for the directories of a path we build ourselves.
bool make_directories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return is_directory(path);
}

// The fallback log is named as on Windows, in the root of drive C; the
// file layer roots it in the program's data directory, and the messages
// name that real place (%s), not the root.
const char kNoKeyFormat[] = "Error, could not open log in Application directory, placing it in %s";
const char kNoValueFormat[] =
    "Error, could not open log in Application directory\nas the location was not found in the registry.\n"
    "The error code was: '%s'\nPlacing log in %s";
const char kRootLog[] = "c:\\halvren3d_log.txt";
}  // namespace

std::string state_log_path() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') base = state;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.local/state";
  else return std::string();
  const std::string directory = base + "/halvren";
  if (!make_directories(directory)) return std::string();
  return directory + "/log.txt";
}

// ---------------------------------------------------------------------------
// 3. app_main
// ---------------------------------------------------------------------------

int app_main(const std::vector<std::string>& arguments) {
  // Before the first large allocation: the allocator setting is the
  // program's to make (heap_policy.h says why), never the libraries'.
  const HeapPolicy heap = apply_program_heap_policy();

  // The stream lives for the whole run; a log that cannot be opened stays
  // failed and drops its lines.
  std::ofstream log_file;
  set_log_stream(&log_file);

  CAppView& app = app_view();
  app.set_hooks(FrameHooks::from_environment());
  app.enable_quit_backstop();

  HKEY key = nullptr;
  bool have_home = false;
  const bool key_open = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvren", 0, KEY_READ, &key) == ERROR_SUCCESS;
  LONG value_error = ERROR_FILE_NOT_FOUND;
  if (key_open) {
    DWORD size = 0;
    DWORD type = 0;
    value_error = RegQueryValueExA(key, "HomeDirectory", nullptr, &type, nullptr, &size);
    if (value_error == ERROR_SUCCESS) {
      std::string value(size + 16, '\0');
      DWORD read_size = size + 15;
      value_error = RegQueryValueExA(key, "HomeDirectory", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                     &read_size);
      if (value_error == ERROR_SUCCESS) {
        value.resize(std::strlen(value.c_str()));
        log_file.open(platform::map_path((value + "\\log.txt").c_str()), std::ios::out | std::ios::trunc);
        have_home = true;
      }
    }
    RegCloseKey(key);
  }
  if (!have_home) {
    // No home in the registry: an installed program finds its default home
    // beside the executable and logs to the user's state directory, since
    // its prefix is not writable; only a home that cannot be found at all
    // is worth a message box.
    const std::string default_home = platform::default_home_directory();
    if (is_directory(default_home)) {
      app.home_directory() = default_home;
      const std::string path = state_log_path();
      if (!path.empty()) log_file.open(path, std::ios::out | std::ios::trunc);
    } else {
      const std::string root_log = platform::map_path(kRootLog);
      std::vector<char> text(root_log.size() + 600);
      if (!key_open) {
        std::snprintf(text.data(), text.size(), kNoKeyFormat, root_log.c_str());
      } else {
        char system_text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(value_error), 0, system_text,
                       sizeof(system_text), nullptr);
        std::snprintf(text.data(), text.size(), kNoValueFormat, system_text, root_log.c_str());
      }
      MessageBoxA(nullptr, text.data(), "Error", MB_OK);
      log_file.open(root_log, std::ios::out | std::ios::trunc);
      // A copied program without its data, or an incomplete install: say
      // where the data belongs, in the log and on the terminal.
      const std::string missing = "The program's data (home, fonts.conf) was not found; it belongs in " +
                                  platform::installed_data_directory() +
                                  ", or name a home directory as HomeDirectory in the registry";
      log_line() << log_name(missing);
      OutputDebugStringA((missing + "\n").c_str());
    }
  }

  log_line() << "Heap: " << describe_heap_policy(heap) << ", " << platform::describe_heap_pages();
  app.set_title("Orvex Browser");
  app.context().set_immediate_presentation(app.hooks().no_vsync);
  // A run that ends, or holds, after a number of frames must not wait for
  // input.
  if (app.hooks().exit_after_frames != 0 || app.hooks().hold_after_frames != 0) app.set_polling_forced(true);
  int code = 1;
  if (app.create_window(800, 600, 2, arguments)) {
    app.note_startup_done();
    code = app.run_message_loop();
  }
  // The loop returned, so any quit asked for was answered: the teardown
  // runs whole, with no backstop to cut it short.
  platform::quit_answered();
  app.teardown();
  if (app.hooks().timing) app.print_timing();
  set_log_stream(nullptr);
  log_file.close();
  return code;
}
