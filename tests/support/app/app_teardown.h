// Ends an application a test made with create_window, as the program's own
// exit does: the teardown, the window destroyed, whatever the window system
// still queues for it dropped (a later test's loop must not take it), the
// object deleted. Leaves app null.
#pragma once

#include "app/app_view.h"
#include "platform/win32/win32_api.h"

namespace app_harness {

template <typename App>
inline void end_app(App*& app) {
  if (!app) return;
  const HWND window = app->window();
  app->teardown();
  if (window) DestroyWindow(window);
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  delete app;
  app = nullptr;
}

}  // namespace app_harness
