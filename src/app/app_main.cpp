#include "app/app_main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/app_view.h"
#include "app/heap_policy.h"
#include "app/tokenizer.h"
#include "node/util/log.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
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

bool refuse_unrepresentable_argument(const std::string& argument) {
  if (!platform::refused_argument(argument)) return false;
  // As a failed load: the page holds this start's reasons only, in front.
  if (g_error_display) {
    g_error_display->clear();
    g_error_display->add_text("Failed to load scene\n");
    g_error_display->add_text((std::string(platform::kNoCodePageMapping) + "\n").c_str());
    g_error_display->bring_forward();
  }
  return true;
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
  // Said once the log is open.
  const bool home_value_unrepresentable = value_error == ERROR_NO_UNICODE_TRANSLATION;
  if (!have_home) {
    // No home in the registry: an installed program finds its default home
    // beside the executable and logs to the user's state directory, since
    // its prefix is not writable; only a home that cannot be found at all
    // is worth a message box.
    const std::string default_home = platform::default_home_directory();
    // The home is a name the program holds, in the code page.
    std::string home;
    const bool home_found = is_directory(default_home);
    if (home_found && platform::program_path(default_home, &home)) {
      app.home_directory() = home;
      const std::string path = state_log_path();
      if (!path.empty()) log_file.open(path, std::ios::out | std::ios::trunc);
    } else if (home_found) {
      const std::string path = state_log_path();
      if (!path.empty()) log_file.open(path, std::ios::out | std::ios::trunc);
      const std::string why = "The program's data in " + default_home + " cannot be used: " +
                              platform::kNoCodePageMapping + " Name a home directory as HomeDirectory in the registry";
      log_line() << log_utf8(why);
      OutputDebugStringA((why + "\n").c_str());
    } else {
      const std::string root_log = platform::map_path(kRootLog);
      // The box shows the program's texts, in the code page.
      std::string shown_log;
      if (!platform::program_path(root_log, &shown_log)) shown_log = platform::code_page_stand_in(root_log);
      std::vector<char> text(shown_log.size() + 600);
      if (!key_open) {
        std::snprintf(text.data(), text.size(), kNoKeyFormat, shown_log.c_str());
      } else {
        char system_text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(value_error), 0, system_text,
                       sizeof(system_text), nullptr);
        std::snprintf(text.data(), text.size(), kNoValueFormat, system_text, shown_log.c_str());
      }
      MessageBoxA(nullptr, text.data(), "Error", MB_OK);
      log_file.open(root_log, std::ios::out | std::ios::trunc);
      // A copied program without its data, or an incomplete install: say
      // where the data belongs, in the log and on the terminal.
      const std::string missing = "The program's data (home, fonts.conf) was not found; it belongs in " +
                                  platform::installed_data_directory() +
                                  ", or name a home directory as HomeDirectory in the registry";
      log_line() << missing;
      OutputDebugStringA((missing + "\n").c_str());
    }
  }

  if (home_value_unrepresentable)
    log_line() << "The registry's HomeDirectory is not used: " << platform::kNoCodePageMapping;
  for (const std::string& argument : arguments) {
    std::string original;
    if (platform::refused_argument(argument, &original))
      log_line() << "The argument '" << log_utf8(original) << "' is not opened: " << platform::kNoCodePageMapping;
  }
  log_line() << "Heap: " << describe_heap_policy(heap);
  app.set_title("Orvex Browser");
  app.context().set_immediate_presentation(app.hooks().no_vsync);
  // A run that ends after a number of frames must not wait for input.
  if (app.hooks().exit_after_frames != 0) app.set_polling_forced(true);
  int code = 1;
  if (app.create_window(800, 600, 2, arguments)) {
    app.note_startup_done();
    code = app.run_message_loop();
  }
  app.teardown();
  if (app.hooks().timing) app.print_timing();
  set_log_stream(nullptr);
  log_file.close();
  return code;
}
