#include "platform/win32/debug_output.h"

#include <cstdio>
#include <mutex>

#include "platform/threads.h"

namespace {
std::mutex g_debug_mutex;
// Never destroyed: a texture loader thread may still report a failed
// decode while the process exits.
platform::DebugOutputHook& debug_hook() {
  static platform::NeverDestroyed<platform::DebugOutputHook> hook;
  return *hook;
}
}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  if (debug_hook()) {
    debug_hook()(text);
    return;
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
}

namespace platform {
DebugOutputHook set_debug_output_hook(DebugOutputHook hook) {
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  DebugOutputHook previous = std::move(debug_hook());
  debug_hook() = std::move(hook);
  return previous;
}
}  // namespace platform
