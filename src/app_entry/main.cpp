// The program's entry: the platform layer turns argv into the command line
// WinMain splits. Kept outside src/app so the application library (which
// the tests link) has no main.
#include "app/app_main.h"
#include "platform/heap_pages.h"
#include "platform/leak_suppressions.h"
#include "platform/win32/win32_system.h"

int main(int argc, char** argv) {
  // Before anything else: a program started again must not have done
  // anything twice.
  platform::start_again_with_huge_page_heap(argv);
  return platform::run_win_main(argc, argv, WinMain);
}

// The leak checker of a sanitizer build skips the drivers' and libraries'
// lifetime allocations, as it does in the tests.
extern "C" const char* __lsan_default_suppressions() { return platform::kLeakSuppressions; }
