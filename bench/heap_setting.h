// The allocator setting a drawing benchmark runs under, the same for both
// sides of every comparison: they run in one process, and this is applied
// in main before either side allocates anything.
//
// By default it is the program's own setting (app/heap_policy.h), which
// app_main makes, so the figures are those of the browser; --heap=default
// on the command line runs both sides with the C library's defaults
// instead. An explicit MALLOC_MMAP_THRESHOLD_ or MALLOC_TRIM_THRESHOLD_
// wins, as in the program. With the program's setting the benchmark also
// starts itself again with the heap on huge pages, as the program does
// (platform/heap_pages.h). The setting is printed first.
#pragma once

#include <cstdio>
#include <cstring>

#include "app/heap_policy.h"
#include "platform/heap_pages.h"

inline void apply_heap_setting_from(int argc, char** argv) {
  bool program = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--heap=default") == 0) program = false;
  if (program) platform::start_again_with_huge_page_heap(argv);
  const HeapPolicy policy = program ? apply_program_heap_policy() : heap_policy_from_environment();
  std::printf("heap, both sides: %s, %s\n", describe_heap_policy(policy).c_str(),
              platform::describe_heap_pages().c_str());
  std::fflush(stdout);
}
