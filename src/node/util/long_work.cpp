#include "node/util/long_work.h"

#include <atomic>

namespace {
std::atomic<LongWorkHandler> g_handler{nullptr};
}  // namespace

void set_long_work_handler(LongWorkHandler handler) { g_handler.store(handler); }

void long_work_checkpoint(const char* step) {
  if (LongWorkHandler handler = g_handler.load()) handler(step);
}
