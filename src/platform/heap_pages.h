// The heap's pages.
//
// A large document makes hundreds of thousands of small objects (parsed
// elements, nodes, links); most of the time its load takes goes to the
// kernel handing out and clearing the heap's pages one 4 KiB fault at a
// time (on a virtual machine, tens of microseconds each). The C library backs
// its heap with transparent huge pages when its "glibc.malloc.hugetlb"
// tunable says so, but reads its tunables only as a process starts: so the
// program starts itself again, once, before it does anything else, with the
// tunable added to whatever tunables it was given. Where the system gives
// huge pages to every mapping anyway, or to none, or the tunable is already
// there, it goes on as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The GLIBC_TUNABLES value to start again with, given the one the process
// has (null: none) and the system's huge-page mode (the bracketed word of
// /sys/kernel/mm/transparent_hugepage/enabled: "always", "madvise",
// "never"); nothing when the process should go on as it is.
std::optional<std::string> tunables_for_huge_page_heap(const char* tunables, std::string_view mode);

// The bracketed word of the system's huge-page setting; empty when it
// cannot be read.
std::string huge_page_mode();

// What pages the heap has, for the log's "Heap:" line: e.g. "heap pages
// huge (glibc.malloc.hugetlb=1)".
std::string describe_heap_pages();

// First thing in main: starts the program again with the tunable when
// tunables_for_huge_page_heap says so. Returns only when the program goes
// on as it is (the start failed, or there was nothing to do). Nothing under
// AddressSanitizer, whose allocator the tunable does not touch.
void start_again_with_huge_page_heap(char** argv);

}  // namespace platform
