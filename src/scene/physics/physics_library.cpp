#include "scene/physics/physics_library.h"

#include <ode/ode.h>

#include <mutex>

#include "platform/win32/message_box.h"

namespace {
// ODE aborts when closed without having been opened: a program that ends
// before it made any scene (a device that could not be created) must not
// close it. Closed, it may be opened again (a test process runs the shell
// more than once).
std::mutex g_physics_mutex;
bool g_physics_open = false;
}  // namespace

void ensure_physics_library() {
  std::lock_guard<std::mutex> lock(g_physics_mutex);
  if (g_physics_open) return;
  dInitODE2(0);
  dAllocateODEDataForThread(dAllocateMaskAll);
  dSetErrorHandler(&platform::ode_error_handler);
  dSetDebugHandler(&platform::ode_debug_handler);
  dSetMessageHandler(&platform::ode_message_handler);
  g_physics_open = true;
}

void shutdown_physics_library() {
  std::lock_guard<std::mutex> lock(g_physics_mutex);
  if (!g_physics_open) return;
  dCloseODE();
  g_physics_open = false;
}
