// The frame driver's high-resolution timer: one function with a command
// number, over the performance counter (which counts from program start).
// Only command 6 (seconds since its previous call) drives frames; the
// others are kept for the debugging tools that step time by hand.
#pragma once

#include <cstdint>

class CFrameTimer {
 public:
  enum Command : int {
    kReset = 0,
    kStart = 1,
    kStop = 2,
    kAdvance = 3,
    kAbsoluteTime = 4,
    kTimeSinceBase = 5,
    kElapsed = 6,
  };
  // A frame longer than this (a stall, a stopped debugger, a suspended
  // process) counts as this long, so nothing jumps on the next frame.
  static constexpr double kMaxElapsed = 0.2;

  CFrameTimer();
  // Seconds, as described per command; command 6 answers 0 at its first
  // call and caps at kMaxElapsed.
  double command(int command_number);
  // The counter now (or the stop value while stopped), and its frequency.
  int64_t counter() const;
  int64_t frequency() const { return m_frequency; }

 private:
  int64_t m_frequency = 1;
  int64_t m_previous = 0;
  int64_t m_base = 0;
  int64_t m_stop = 0;
  bool m_stopped = false;
  bool m_first_elapsed = true;
};

// The performance counter and its frequency, as 64-bit values.
int64_t read_performance_counter();
int64_t performance_frequency();
