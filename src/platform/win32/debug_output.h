// OutputDebugStringA: the debugger output. Goes to standard error; tests can
// install a hook that receives every text instead.
#pragma once

#include <functional>

#include "platform/windows_types.h"

void OutputDebugStringA(LPCSTR text);

namespace platform {
using DebugOutputHook = std::function<void(const char* text)>;
// Installs a hook (an empty function restores standard error); returns the
// previous one.
DebugOutputHook set_debug_output_hook(DebugOutputHook hook);
}  // namespace platform
