#include "platform/win32/debug_output.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_debug_mutex;
platform::DebugOutputHook& debug_hook() {
  static platform::DebugOutputHook hook;
  return hook;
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
