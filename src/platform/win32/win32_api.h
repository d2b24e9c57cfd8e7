// The whole Win32-style platform layer in one include: windows, messages,
// cursors, keys, system services, registry, dialogs, message boxes,
// DirectInput, timers, debugger output and file access.
#pragma once

#include "platform/win32/debug_output.h"
#include "platform/input/dinput.h"
#include "platform/file_system.h"
#include "platform/win32/message_box.h"
#include "platform/win32/timer.h"
#include "platform/win32/win32_cursor.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_messages.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"
#include "platform/windows_types.h"
