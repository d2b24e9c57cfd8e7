/*
 * Turns the performance counter into seconds for CFrameTimer's command numbers. The frequency is
 * read once, at construction. While stopped, counter() returns the frozen m_stop, so absolute
 * time, time since base and elapsed all hold still until kStart. kStart then moves m_base forward
 * by the stopped span, so time since base leaves the pause out. kElapsed keeps m_previous between
 * calls.
 */
#include "app/frame_timer.h"

#include "platform/win32/timer.h"

int64_t read_performance_counter() {
  LARGE_INTEGER value{};
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t performance_frequency() {
  LARGE_INTEGER value{};
  QueryPerformanceFrequency(&value);
  // A failed or zero frequency query gives 1, so every division in command() has a nonzero
  // divisor.
  return value.QuadPart > 0 ? value.QuadPart : 1;
}

CFrameTimer::CFrameTimer() : m_frequency(performance_frequency()) {}

int64_t CFrameTimer::counter() const { return m_stopped ? m_stop : read_performance_counter(); }

double CFrameTimer::command(int command_number) {
  const double frequency = static_cast<double>(m_frequency);
  switch (command_number) {
    case kReset: {
      const int64_t now = read_performance_counter();
      m_base = m_previous = m_stop = now;
      m_stopped = false;
      return 0.0;
    }
    case kStart:
      if (m_stopped) {
        // Stopped at 1000 and started at 1500, the base moves forward by 500, so time since base
        // skips the pause.
        m_base += read_performance_counter() - m_stop;
        m_stopped = false;
      }
      return 0.0;
    case kStop:
      m_stop = read_performance_counter();
      m_stopped = true;
      return 0.0;
    case kAdvance:
      // This moves the frozen value forward by a tenth of a second's counts. It only shows through
      // counter() while stopped; the next kStop overwrites it.
      m_stop += static_cast<int64_t>(0.1 * frequency);
      return 0.0;
    case kAbsoluteTime:
      return static_cast<double>(counter()) / frequency;
    case kTimeSinceBase:
      return static_cast<double>(counter() - m_base) / frequency;
    case kElapsed: {
      const int64_t now = counter();
      // The first frame has no previous one: measuring from the counter's
      // origin would hand the whole start-up to the first update.
      double elapsed = m_first_elapsed ? 0.0 : static_cast<double>(now - m_previous) / frequency;
      m_first_elapsed = false;
      m_previous = now;
      // A 0.5 s stall is reported as 0.2 s. A counter read before m_previous gives 0.
      if (elapsed > kMaxElapsed) elapsed = kMaxElapsed;
      if (elapsed < 0.0) elapsed = 0.0;
      return elapsed;
    }
    default:
      return -1.0;
  }
}
