/*
 * Provides the Win32 last-error, message-text, event and process-entry calls on the C++ standard
 * library. The last error is per thread, and FormatMessageA reads its texts from a fixed table.
 * Event objects are heap records whose pointers serve as handles; a global set under its own mutex
 * decides which handles are live, and CloseHandle removes and deletes them. The entry part keeps
 * the instance and show command behind a mutex, and run_win_main turns argv into a quoted command
 * line before it calls the program's WinMain.
 */
#include "platform/win32/win32_system.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// ---- Last error and system texts -------------------------------------------
namespace {
// Each thread sees only the codes it set itself; a new thread starts at 0.
thread_local DWORD g_last_error = 0;

struct SystemText {
  DWORD code;
  const char* text;
};
// The system's texts for the codes this layer reports, as Windows words them.
constexpr SystemText kSystemTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {18, "There are no more files.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {234, "More data is available.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1410, "Class already exists.\r\n"},
};
}  // namespace

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

DWORD FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD message_id, DWORD /*language_id*/, LPSTR buffer,
                     DWORD size, void* /*arguments*/) {
  // Only system texts are served; a message-string or module source, or a null buffer, fails with
  // ERROR_INVALID_PARAMETER.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = nullptr;
  for (const SystemText& entry : kSystemTexts) {
    if (entry.code == message_id) text = entry.text;
  }
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The return value leaves out the terminator: code 2 gives 44 characters, so a caller's buffer
  // needs 45 bytes.
  size_t length = std::strlen(text);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // size is then the minimum to allocate.
    size_t bytes = length + 1 > size ? length + 1 : size;
    // With allocation, buffer is read as a char** that receives the block. The block holds at
    // least the text and its terminator, or size bytes if that is more, and LocalFree releases it
    // with free.
    char* block = static_cast<char*>(std::malloc(bytes));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, text, length + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(length);
  }
  if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

// ---- Event objects ----------------------------------------------------------------
namespace {
// Each event has its own mutex and condition variable; manual_reset decides whether a successful
// wait clears signalled.
struct EventObject {
  std::mutex mutex;
  std::condition_variable signal;
  bool manual_reset = false;
  bool signalled = false;
};

// Live event objects: handles are checked against it so that a stale or
// foreign handle is refused instead of dereferenced.
std::mutex g_events_mutex;
std::set<EventObject*>& live_events() {
  static auto* events = new std::set<EventObject*>;  // never destroyed: events may outlive statics
  return *events;
}

// A handle is accepted only after CreateEventA put it in the set and before CloseHandle took it
// out.
EventObject* find_event(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  auto* event = static_cast<EventObject*>(handle);
  return live_events().count(event) ? event : nullptr;
}
}  // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*attributes*/, BOOL manual_reset, BOOL initial_state,
                    LPCSTR /*name*/) {
  auto* event = new EventObject;
  event->manual_reset = manual_reset != FALSE;
  event->signalled = initial_state != FALSE;
  std::lock_guard<std::mutex> lock(g_events_mutex);
  live_events().insert(event);
  return event;
}

BOOL SetEvent(HANDLE handle) {
  EventObject* event = find_event(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = true;
  }
  // Every waiter is woken. For an auto-reset event the first one to retake the mutex clears the
  // flag, and the rest go back to waiting through the predicate.
  event->signal.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  EventObject* event = find_event(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  EventObject* event = find_event(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  auto ready = [event] { return event->signalled; };
  if (milliseconds == INFINITE) {
    // The predicate returns at once for an event that is already signalled, and it guards against
    // spurious wakeups.
    event->signal.wait(lock, ready);
  } else if (!event->signal.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // An auto-reset event is consumed by the wait that saw it, so one SetEvent releases one waiter.
  if (!event->manual_reset) event->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  EventObject* event = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    auto* candidate = static_cast<EventObject*>(handle);
    // Erasing under the set mutex makes a second close of the same handle fail with
    // ERROR_INVALID_HANDLE.
    if (live_events().erase(candidate)) event = candidate;
  }
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete event;
  return TRUE;
}

// ---- Modules and the process entry ---------------------------------------------
namespace {
// The module handle is only ever compared, never dereferenced.
HINSTANCE program_module() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x00400000)); }

std::mutex g_entry_mutex;
HINSTANCE g_instance = nullptr;
int g_show_command = SW_SHOWNORMAL;
}  // namespace

HINSTANCE GetModuleHandleA(LPCSTR module_name) {
  // Only the program itself, a null name, has a handle; any named module fails with
  // ERROR_FILE_NOT_FOUND.
  if (module_name) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return program_module();
}

namespace platform {
HINSTANCE process_instance() {
  std::lock_guard<std::mutex> lock(g_entry_mutex);
  // Until set_process_entry stores a non-null instance, the fixed program module is reported.
  return g_instance ? g_instance : program_module();
}

int process_show_command() {
  std::lock_guard<std::mutex> lock(g_entry_mutex);
  return g_show_command;
}

void set_process_entry(HINSTANCE instance, int show_command) {
  std::lock_guard<std::mutex> lock(g_entry_mutex);
  g_instance = instance;
  g_show_command = show_command;
}

std::string build_command_line(int argc, const char* const* argv) {
  std::string line;
  // argv[0] is skipped and the arguments are joined by single spaces; a null argument is treated
  // as empty and becomes "".
  for (int i = 1; i < argc && argv; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (i > 1) line += ' ';
    // An argument stays bare only when it is non-empty and holds no whitespace or quote.
    if (*arg != 0 && std::strpbrk(arg, " \t\n\r\v\"'") == nullptr) {
      line += arg;  // no quote follows any backslash of it: they stay as they are
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char* p = arg;; ++p) {
      if (*p == '\\') {
        ++backslashes;
        continue;
      }
      // Before a quote, its own or the closing one, each backslash is doubled.
      line.append(*p == '"' || *p == 0 ? 2 * backslashes : backslashes, '\\');
      backslashes = 0;
      if (*p == 0) break;
      if (*p == '"') line += '\\';
      line += *p;
    }
    line += '"';
  }
  return line;
}

int run_win_main(int argc, const char* const* argv, WinMainFunction win_main) {
  // Without a WinMain there is nothing to run, and the exit code is 1.
  if (!win_main) return 1;
  // Records what WinMain receives, so process_instance and process_show_command report the same
  // values.
  set_process_entry(program_module(), SW_SHOWNORMAL);
  std::string line = build_command_line(argc, argv);
  // WinMain takes a writable char pointer, so it gets a copy with a terminator that lives in the
  // vector for the whole call.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  return win_main(program_module(), nullptr, buffer.data(), SW_SHOWNORMAL);
}
}  // namespace platform
