#include "node/util/long_work.h"

#include <atomic>

#include "platform/d3d9/d3d9.h"
#include "platform/file_system.h"

namespace {
std::atomic<LongWorkHandler> g_handler{nullptr};
}  // namespace

void set_long_work_handler(LongWorkHandler handler) {
  g_handler.store(handler);
  // A long search for a file (a missing name in a deep path) is such work
  // too, down in the platform layer.
  platform::set_lookup_checkpoint(handler);
  // So is a frame the renderer takes long to draw (a software renderer on
  // heavy overdraw), waited for in the device layer.
  platform::set_draw_checkpoint(handler);
}

void long_work_checkpoint(const char* step) {
  if (LongWorkHandler handler = g_handler.load()) handler(step);
}
