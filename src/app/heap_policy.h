// The program's allocator setting, made once by app_main before anything
// else runs. The libraries never change the allocator: a program that
// embeds them, or runs their tests, keeps the C library's own behaviour.
//
// Why the program wants it: the software rasteriser (Mesa's, which the
// layer draws through where there is no GPU) allocates and frees its
// working memory (binned scenes, shaded vertices, constants) at every draw.
// With the C library's defaults each free of a block at the top of the heap
// can hand the pages back to the kernel, and the next draw faults them in
// again: a third of a GUI frame of a few hundred draws went to brk and page
// faults. Serving blocks below 4 MiB from the heap and keeping up to 64 MiB
// of free heap ends that churn, at the cost of memory held between frames.
//
// An explicit MALLOC_MMAP_THRESHOLD_ or MALLOC_TRIM_THRESHOLD_ in the
// environment (or the same tunables in GLIBC_TUNABLES) wins: the C library
// has already applied it, and the program leaves that value alone. That
// holds whatever the text: glibc reads the number at its start, so an empty
// value (or one with no digits) sets the threshold to 0 rather than
// counting as unset. Where both name one threshold, GLIBC_TUNABLES is the
// one glibc applies, whichever comes first in the environment.
//
// The benchmarks that compare frame times apply the same setting in their
// main, so both sides of a comparison run as the program does, and print
// describe_heap_policy's line.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

constexpr size_t kProgramMmapThreshold = size_t{4} << 20;
constexpr size_t kProgramTrimThreshold = size_t{64} << 20;

// Where one of the two thresholds came from.
enum class HeapSetting { kLibraryDefault, kProgram, kEnvironment };

struct HeapPolicy {
  HeapSetting mmap = HeapSetting::kLibraryDefault;
  HeapSetting trim = HeapSetting::kLibraryDefault;
};

// Whether GLIBC_TUNABLES names the tunable glibc.malloc.<tunable>.
inline bool heap_tunable_in_environment(const char* tunable) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables) return false;
  const std::string name = std::string("glibc.malloc.") + tunable + "=";
  for (const char* at = std::strstr(tunables, name.c_str()); at; at = std::strstr(at + 1, name.c_str()))
    if (at == tunables || at[-1] == ':') return true;
  return false;
}

// Whether the environment names the C library's setting: the old variable
// (NAME_), set to any text, even none, or the tunable in GLIBC_TUNABLES.
inline bool heap_setting_in_environment(const char* variable, const char* tunable) {
  return std::getenv(variable) != nullptr || heap_tunable_in_environment(tunable);
}

// What the C library runs with before anyone calls mallopt: each threshold
// the environment names, else its default.
inline HeapPolicy heap_policy_from_environment() {
  HeapPolicy policy;
  if (heap_setting_in_environment("MALLOC_MMAP_THRESHOLD_", "mmap_threshold")) policy.mmap = HeapSetting::kEnvironment;
  if (heap_setting_in_environment("MALLOC_TRIM_THRESHOLD_", "trim_threshold")) policy.trim = HeapSetting::kEnvironment;
  return policy;
}

// Sets the thresholds the environment does not name. Either mallopt call
// also ends the C library's adaptive mmap threshold.
inline HeapPolicy apply_program_heap_policy() {
  HeapPolicy policy = heap_policy_from_environment();
  if (policy.mmap == HeapSetting::kLibraryDefault &&
      mallopt(M_MMAP_THRESHOLD, static_cast<int>(kProgramMmapThreshold)) == 1)
    policy.mmap = HeapSetting::kProgram;
  if (policy.trim == HeapSetting::kLibraryDefault &&
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(kProgramTrimThreshold)) == 1)
    policy.trim = HeapSetting::kProgram;
  return policy;
}

// One line for a log or a benchmark's output, e.g. "mmap threshold 4 MiB
// (the program's), trim threshold 64 MiB (the program's)". A setting from
// the environment is named as glibc took it: from GLIBC_TUNABLES when that
// names it, else the variable's text ("0 (MALLOC_MMAP_THRESHOLD_ set
// empty)" for an empty one).
inline std::string describe_heap_policy(const HeapPolicy& policy) {
  const auto one = [](const char* name, HeapSetting setting, size_t program_value, const char* variable,
                      const char* tunable) {
    std::string text = name;
    switch (setting) {
      case HeapSetting::kProgram:
        text += " " + std::to_string(program_value >> 20) + " MiB (the program's)";
        break;
      case HeapSetting::kEnvironment: {
        const char* value = std::getenv(variable);
        if (heap_tunable_in_environment(tunable) || !value)
          text += " from GLIBC_TUNABLES";
        else if (!*value)
          text += std::string(" 0 (") + variable + " set empty)";
        else
          text += std::string(" ") + value + " (from the environment)";
        break;
      }
      case HeapSetting::kLibraryDefault:
        text += " C library default";
        break;
    }
    return text;
  };
  return one("mmap threshold", policy.mmap, kProgramMmapThreshold, "MALLOC_MMAP_THRESHOLD_", "mmap_threshold") +
         ", " + one("trim threshold", policy.trim, kProgramTrimThreshold, "MALLOC_TRIM_THRESHOLD_", "trim_threshold");
}
