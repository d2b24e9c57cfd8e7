#include "scene/physics/physics_library.h"

#include <ode/ode.h>

#include <mutex>

#include "platform/message_box.h"

namespace {
std::once_flag g_physics_once;
}  // namespace

void ensure_physics_library() {
  std::call_once(g_physics_once, [] {
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
    dSetErrorHandler(&platform::ode_error_handler);
    dSetDebugHandler(&platform::ode_debug_handler);
    dSetMessageHandler(&platform::ode_message_handler);
  });
}

void shutdown_physics_library() { dCloseODE(); }
