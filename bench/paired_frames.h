// Frames of two sides taken in turns, for the drawing benchmarks' ratios.
//
// On a shared machine the load moves between two separately timed cases
// by more than the difference being measured, so each ratio is also taken
// from frames run alternately in one loop: ours, the peer's, ours ... Each
// frame's wall time and the process's CPU time across it (every thread,
// the rasteriser's included) are kept; the summary gives the median and
// 95th percentile frame and the median CPU time a frame. Each frame
// function must finish its work (a read-back or glFinish) so that none
// of it spills into the other side's frame.
//
//   PairedFrames pair = run_paired([&] { ours(); }, [&] { peer(); }, 2.0);
//   print_pair("1000 instances", "plain calls", pair, 1.2);
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

struct FrameSummary {
  double median_ms = 0;
  double p95_ms = 0;
  double cpu_ms = 0;  // median CPU time a frame, all threads
};

struct PairedFrames {
  FrameSummary ours;
  FrameSummary peer;
  size_t frames = 0;  // of each side
};

inline double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

inline FrameSummary summarise(std::vector<double> wall, std::vector<double> cpu) {
  FrameSummary s;
  if (wall.empty()) return s;
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  s.median_ms = wall[wall.size() / 2];
  s.p95_ms = wall[std::min(wall.size() - 1, wall.size() * 95 / 100)];
  s.cpu_ms = cpu[cpu.size() / 2];
  return s;
}

// Alternates the two frames (after two of each to warm up) for at least
// min_seconds and min_rounds rounds; which side goes first swaps each
// round, so neither always follows the other.
inline PairedFrames run_paired(const std::function<void()>& ours, const std::function<void()>& peer,
                               double min_seconds, size_t min_rounds = 20) {
  for (int i = 0; i < 2; ++i) ours(), peer();
  std::vector<double> wall[2], cpu[2];
  const auto start = std::chrono::steady_clock::now();
  for (size_t round = 0;; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int side = (round + k) % 2;
      const double cpu_start = process_cpu_ms();
      const auto t0 = std::chrono::steady_clock::now();
      side == 0 ? ours() : peer();
      const auto t1 = std::chrono::steady_clock::now();
      wall[side].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      cpu[side].push_back(process_cpu_ms() - cpu_start);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round + 1 >= min_rounds && elapsed >= min_seconds) break;
  }
  PairedFrames out;
  out.frames = wall[0].size();
  out.ours = summarise(wall[0], cpu[0]);
  out.peer = summarise(wall[1], cpu[1]);
  return out;
}

// --paired_seconds=S on the command line: how long each paired comparison
// runs (0: none); 3 seconds without it.
inline double paired_seconds_from(int argc, char** argv) {
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--paired_seconds=", 17) == 0) seconds = std::atof(argv[i] + 17);
  return seconds;
}

// One line: both sides' median, 95th percentile and CPU a frame, and the
// ratio of the medians with its target (target <= 0: none).
inline void print_pair(const char* label, const char* peer_name, const PairedFrames& p, double target) {
  const double ratio = p.peer.median_ms > 0 ? p.ours.median_ms / p.peer.median_ms : 0;
  std::printf(
      "%s, paired over %zu frames: ours %.2f ms (p95 %.2f, CPU %.2f ms), %s %.2f ms (p95 %.2f, CPU %.2f ms), "
      "ratio %.2f",
      label, p.frames, p.ours.median_ms, p.ours.p95_ms, p.ours.cpu_ms, peer_name, p.peer.median_ms, p.peer.p95_ms,
      p.peer.cpu_ms, ratio);
  if (target > 0) std::printf(" (target <= %.2f)", target);
  std::printf("\n");
}
