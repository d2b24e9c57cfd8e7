#include "scene/physics/physics_library.h"

#include <ode/ode.h>

#include <atomic>
#include <mutex>

#include "platform/win32/message_box.h"

namespace {
std::once_flag g_physics_once;
// ODE aborts when closed without having been opened: a program that ends
// before it made any scene (a device that could not be created) must not
// close it.
std::atomic<bool> g_physics_open{false};
}  // namespace

void ensure_physics_library() {
  std::call_once(g_physics_once, [] {
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
    dSetErrorHandler(&platform::ode_error_handler);
    dSetDebugHandler(&platform::ode_debug_handler);
    dSetMessageHandler(&platform::ode_message_handler);
    g_physics_open = true;
  });
}

void shutdown_physics_library() {
  if (g_physics_open.exchange(false)) dCloseODE();
}
