#include "node/util/busy_flag.h"

#include <thread>

#include "platform/win32/debug_output.h"
#include "platform/win32/timer.h"

namespace {
// The clock is read through timeGetTime; the unsigned difference keeps the
// 49-day wrap-around harmless.
bool timed_out(DWORD start) { return static_cast<DWORD>(timeGetTime() - start) > BusyFlag::kTimeoutMs; }

void report_timeout() { OutputDebugStringA("Thread timeout occured\n"); }
}  // namespace

void BusyFlag::wait() const {
  const DWORD start = timeGetTime();
  while (byte_.load(std::memory_order_acquire) == 1) {
    if (timed_out(start)) {
      report_timeout();
      return;
    }
    // Let the holder run on a machine with few cores.
    std::this_thread::yield();
  }
}

bool BusyFlag::acquire() {
  const DWORD start = timeGetTime();
  uint8_t seen = byte_.load(std::memory_order_relaxed);
  for (;;) {
    if (seen != 1) {
      if (byte_.compare_exchange_weak(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
      continue;  // seen now holds the current value
    }
    if (timed_out(start)) {
      report_timeout();
      set();
      return false;
    }
    std::this_thread::yield();
    seen = byte_.load(std::memory_order_relaxed);
  }
}
