/*
 * Provides Win32-style timers over one nanosecond count since program start. monotonic_nanoseconds
 * uses an injected clock source while one is set, checked under a mutex. Otherwise it reads
 * CLOCK_MONOTONIC minus the reading taken at static initialisation. timeGetTime and GetTickCount
 * divide that count down to milliseconds, and QueryPerformanceCounter hands it out as is, with a
 * fixed frequency of 1e9 ticks per second.
 */
#include "platform/win32/timer.h"

#include <time.h>

#include <mutex>

namespace {
uint64_t raw_monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Taken at static initialisation, so the counters start near zero.
const uint64_t g_start = raw_monotonic();

std::mutex g_clock_mutex;
platform::ClockSource& clock_source() {
  static platform::ClockSource source;
  return source;
}
}  // namespace

namespace platform {
uint64_t monotonic_nanoseconds() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (clock_source()) return clock_source()();
  }
  return raw_monotonic() - g_start;
}

ClockSource set_clock_source(ClockSource source) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  ClockSource previous = std::move(clock_source());
  clock_source() = std::move(source);
  return previous;
}
}  // namespace platform

// The DWORD cast wraps after 2^32 ms, about 49.7 days.
DWORD timeGetTime() { return static_cast<DWORD>(platform::monotonic_nanoseconds() / 1000000ull); }

DWORD GetTickCount() { return timeGetTime(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(platform::monotonic_nanoseconds());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000ll;
  return TRUE;
}
