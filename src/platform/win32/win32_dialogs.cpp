// The open and save dialogs through an external file chooser.
//
// Sections: the chooser's arguments; running it; applying the flags.
#include "platform/win32/win32_dialogs.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/win32/debug_output.h"
#include "platform/win32/dialog_program.h"
#include "platform/file_system.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_window.h"

namespace {
std::mutex g_dialog_mutex;  // guards the hook and the program name
std::atomic<DWORD> g_extended_error{0};
std::string g_unreturned_name;  // guarded by g_dialog_mutex
platform::FileDialogFailure g_failure;  // guarded by g_dialog_mutex
platform::FileDialogHook& dialog_hook() {
  static platform::FileDialogHook hook;
  return hook;
}
std::string& chooser_program() {
  static std::string program = "zenity";
  return program;
}

// ---- The chooser's arguments ---------------------------------------------------------------
struct Filter {
  std::string name;
  std::string patterns;
};

// Reads the double-NUL-terminated pairs, at most 64 of them and 4 KiB of
// text, so that a filter missing its final terminator cannot run away.
std::vector<Filter> parse_filters(const char* text) {
  std::vector<Filter> filters;
  if (!text) return filters;
  const char* p = text;
  const char* end = text + 4096;
  while (p < end && *p && filters.size() < 64) {
    Filter f;
    size_t n = strnlen(p, static_cast<size_t>(end - p));
    f.name.assign(p, n);
    p += n + 1;
    if (p >= end || !*p) break;  // a name without patterns ends the list
    n = strnlen(p, static_cast<size_t>(end - p));
    f.patterns.assign(p, n);
    p += n + 1;
    filters.push_back(f);
  }
  return filters;
}

std::string chooser_filter(const Filter& f) {
  std::string name = f.name;
  for (char& c : name) {
    if (c == '|') c = '/';  // the chooser splits name and patterns at '|'
  }
  std::string patterns;
  for (char c : f.patterns) patterns += c == ';' ? ' ' : c;
  return "--file-filter=" + name + " | " + patterns;
}

bool has_directory(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

std::string initial_selection(const OPENFILENAMEA& r) {
  std::string name =
      r.lpstrFile && r.nMaxFile ? std::string(r.lpstrFile, strnlen(r.lpstrFile, r.nMaxFile)) : "";
  if (!name.empty() && has_directory(name)) {
    // The last answer is a name on this system: offered as written where
    // its folder is there, so that a "\" in it stays part of the name.
    std::string offered = platform::given_save_path(name.c_str());
    return platform::is_absolute_path(offered.c_str()) ? offered : current_directory() + "/" + offered;
  }
  std::string dir = r.lpstrInitialDir && *r.lpstrInitialDir ? platform::map_path(r.lpstrInitialDir) : "";
  if (dir.empty()) dir = current_directory();
  if (!platform::is_absolute_path(dir.c_str())) dir = current_directory() + "/" + dir;
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

// ---- Running the chooser -------------------------------------------------------------------
enum class ChooserResult { kChosen, kCancelled, kMissing };

// A chooser that cannot start, for the debugger output and the caller.
ChooserResult chooser_missing(const std::string& program, const std::string& reason, const char* verb) {
  OutputDebugStringA(("File dialog: the file chooser \"" + program + "\" could not " + verb + ": " + reason + "\n")
                         .c_str());
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  g_failure = platform::FileDialogFailure{program, reason};
  return ChooserResult::kMissing;
}

ChooserResult run_chooser(const std::vector<std::string>& arguments, std::string* path) {
  const platform::DialogProgramRun run = platform::run_dialog_program(arguments, false);
  if (run.quit) {
    OutputDebugStringA("File dialog: closed unanswered because the program is ending\n");
    return ChooserResult::kCancelled;
  }
  if (!run.started) return chooser_missing(arguments[0], std::strerror(run.start_error), "start");
  std::string answer = run.output;
  // The shell's code for a program it could not run (a script whose
  // interpreter is missing).
  if (run.status == 127) return chooser_missing(arguments[0], "it exited with status 127", "run");
  if (run.status != 0) return ChooserResult::kCancelled;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  size_t newline = answer.find('\n');  // one name only
  if (newline != std::string::npos) answer.resize(newline);
  // Even an empty answer is passed on: the chooser said OK, so it is no
  // cancel, and the caller tells the user it named nothing.
  *path = answer;
  return ChooserResult::kChosen;
}

// The chooser names files as they are on disk: a "\" in its answer is
// part of a name first (platform::find_given_path).
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(platform::find_given_path(path.c_str()).c_str(), &st) == 0;
}

// What a save of the answer would replace, and whether its folder is there.
bool save_target_exists(const std::string& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0;
}
bool save_target_folder_exists(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the chooser's answer can be taken as the file's name. It always
// answers a whole path from the root; anything else is a name it could not
// give. The chooser passes names as UTF-8 text, and one whose bytes are not
// (a folder named in another encoding) comes back as "(null)", or with
// U+FFFD in place of the bytes, which names a folder that does not exist.
// Such an answer taken as it stands would write or read a file somewhere
// else (a "(null).orx" in the current folder).
bool usable_answer(const std::string& path) {
  if (!platform::is_absolute_path(path.c_str())) return false;
  if (path.find("\xEF\xBF\xBD") == std::string::npos) return true;
  const size_t slash = path.find_last_of("/\\");
  return path_exists(path.substr(0, slash + 1));
}

// ---- Applying the flags -------------------------------------------------------------------
size_t name_offset(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

BOOL finish(OPENFILENAMEA* r, std::string path, bool save) {
  const char* title = r->lpstrTitle ? r->lpstrTitle : (save ? "Save As" : "Open");
  size_t offset = name_offset(path);
  if (r->lpstrDefExt && *r->lpstrDefExt && path.find('.', offset) == std::string::npos) {
    const char* ext = r->lpstrDefExt;
    if (*ext == '.') ++ext;
    path += "." + std::string(ext, strnlen(ext, 3));
  }
  // A save writes the file platform::given_save_path names: its answer is
  // the file the question is about, and the folder that must exist.
  const std::string target = save ? platform::given_save_path(path.c_str()) : std::string();
  bool exists = save ? save_target_exists(target) : path_exists(path);
  // For Open, the folder up to the last "\" or, for a name holding one,
  // the last "/"; for Save, the folder of the file it writes.
  const size_t slash = path.find_last_of('/');
  const bool folder_missing = save ? !save_target_folder_exists(target)
                                   : offset > 0 && !path_exists(path.substr(0, offset)) &&
                                         (slash == std::string::npos || slash + 1 == offset ||
                                          !path_exists(path.substr(0, slash + 1)));
  if ((r->Flags & OFN_PATHMUSTEXIST) && offset > 0 && folder_missing) {
    MessageBoxA(r->hwndOwner, (path + "\nPath does not exist.\nCheck the path and try again.").c_str(), title,
                MB_OK | MB_ICONWARNING);
    return FALSE;
  }
  if ((r->Flags & OFN_FILEMUSTEXIST) && !exists) {
    MessageBoxA(r->hwndOwner, (path + "\nFile not found.\nCheck the file name and try again.").c_str(), title,
                MB_OK | MB_ICONWARNING);
    return FALSE;
  }
  if (save && (r->Flags & OFN_OVERWRITEPROMPT) && exists) {
    // The file that would be replaced, by its own name where the answer
    // reaches it by another reading ("c:\x.orx" in the data directory).
    const std::string replaced = target == platform::map_path(path.c_str()) ? path : target;
    int answer =
        MessageBoxA(r->hwndOwner, (replaced + " already exists.\nDo you want to replace it?").c_str(),
                    "Confirm Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES) return FALSE;
  }
  if (path.size() + 1 > r->nMaxFile || path.size() > 0xFFFF) {
    if (r->nMaxFile >= 2) {
      WORD needed = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(r->lpstrFile, &needed, sizeof needed);
    }
    {
      std::lock_guard<std::mutex> lock(g_dialog_mutex);
      g_unreturned_name = path;
    }
    g_extended_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(r->lpstrFile, path.c_str(), path.size() + 1);
  r->nFileOffset = static_cast<WORD>(offset);
  size_t dot = path.find_last_of('.');
  r->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < offset ? path.size() : dot + 1);
  if (r->lpstrFileTitle && r->nMaxFileTitle > 0) {
    std::string name = path.substr(offset);
    size_t n = std::min<size_t>(name.size(), r->nMaxFileTitle - 1);
    std::memcpy(r->lpstrFileTitle, name.data(), n);
    r->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

BOOL run_dialog(OPENFILENAMEA* r, bool save) {
  g_extended_error = 0;
  {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    g_unreturned_name.clear();
    g_failure = platform::FileDialogFailure{};
  }
  if (!r || r->lStructSize != sizeof(OPENFILENAMEA)) {
    g_extended_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!r->lpstrFile || r->nMaxFile == 0) {
    g_extended_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  // The chooser, the questions of finish() and a test's stand-in alike.
  const platform::ModalDialogScope modal;
  platform::FileDialogRequest request{save, platform::file_dialog_arguments(*r, save)};
  platform::FileDialogHook hook;
  {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    hook = dialog_hook();
  }
  std::string path;
  if (hook) {
    std::optional<std::string> answer = hook(request);
    if (!answer) return FALSE;
    path = *answer;
  } else {
    switch (run_chooser(request.arguments, &path)) {
      case ChooserResult::kChosen:
        break;
      case ChooserResult::kCancelled:
        return FALSE;
      case ChooserResult::kMissing:
        g_extended_error = CDERR_DIALOGFAILURE;
        return FALSE;
    }
  }
  if (!usable_answer(path)) {
    OutputDebugStringA(("File dialog: the file chooser answered \"" + path +
                        "\", which is not a path to a file; nothing was chosen\n")
                           .c_str());
    {
      std::lock_guard<std::mutex> lock(g_dialog_mutex);
      g_unreturned_name = path;
    }
    g_extended_error = FNERR_INVALIDFILENAME;
    return FALSE;
  }
  return finish(r, path, save);
}
}  // namespace

namespace platform {
FileDialogHook set_file_dialog_hook(FileDialogHook hook) {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  FileDialogHook previous = std::move(dialog_hook());
  dialog_hook() = std::move(hook);
  return previous;
}

std::string unreturned_file_dialog_name() {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  return g_unreturned_name;
}

FileDialogFailure file_dialog_failure() {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  return g_failure;
}

void set_file_chooser_program(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  chooser_program() = program;
}

std::vector<std::string> file_dialog_arguments(const OPENFILENAMEA& r, bool save) {
  std::string program;
  {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    program = chooser_program();
  }
  std::vector<std::string> args{program, "--file-selection"};
  if (save) args.push_back("--save");
  args.push_back(std::string("--title=") + (r.lpstrTitle ? r.lpstrTitle : (save ? "Save As" : "Open")));
  args.push_back("--filename=" + initial_selection(r));
  std::vector<Filter> filters = parse_filters(r.lpstrFilter);
  size_t selected =
      r.nFilterIndex >= 1 && r.nFilterIndex <= filters.size() ? r.nFilterIndex - 1 : filters.size();
  if (selected < filters.size()) args.push_back(chooser_filter(filters[selected]));
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i != selected) args.push_back(chooser_filter(filters[i]));
  }
  return args;
}
}  // namespace platform

BOOL GetOpenFileNameA(OPENFILENAMEA* record) { return run_dialog(record, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* record) { return run_dialog(record, true); }

DWORD CommDlgExtendedError() { return g_extended_error; }
