// Millisecond and high-resolution timers: timeGetTime, GetTickCount,
// QueryPerformanceCounter and QueryPerformanceFrequency.
//
// All count on CLOCK_MONOTONIC from program start, so float seconds keep
// their precision. Tests can inject a clock that answers in nanoseconds.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/windows_types.h"

DWORD timeGetTime();
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace platform {
// Nanoseconds since program start, as the timers see them.
uint64_t monotonic_nanoseconds();
using ClockSource = std::function<uint64_t()>;
// Replaces the time source (nanoseconds since some start); an empty
// function restores the real clock. Returns the previous source.
ClockSource set_clock_source(ClockSource source);
}  // namespace platform
