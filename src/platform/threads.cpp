/*
 * Runs OpenThreads::Thread::Init at most once, whichever thread calls first.
 */
#include "platform/threads.h"

#include <OpenThreads/Thread>

#include <mutex>

namespace platform {

void init_threads() {
  static std::once_flag once;
  std::call_once(once, [] { OpenThreads::Thread::Init(); });
}

}  // namespace platform
