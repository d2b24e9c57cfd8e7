// Compiled into every test executable: the environment the tests expect and
// the leak checker's suppressions, so a test behaves the same whether CTest,
// scripts/test or a developer starts it.
#include <cstdlib>

#include "platform/leak_suppressions.h"

namespace {
struct TestEnvironment {
  TestEnvironment() {
#ifdef HALVREN_TEST_OFFSCREEN
    // No X server needed: SDL's offscreen driver gives windows and GL
    // contexts on Mesa. Tests that need a real server are built without it.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
#endif
    // Message boxes write to standard error instead of waiting for a person.
    setenv("HALVREN_NO_MESSAGE_BOX", "1", 0);
  }
};
const TestEnvironment g_test_environment;
}  // namespace

// The program's own list (platform/leak_suppressions.h).
extern "C" const char* __lsan_default_suppressions() { return platform::kLeakSuppressions; }

// AddressSanitizer's own defaults for the tests. Its bookkeeping of dynamic
// thread-local storage can keep an entry for a module's block that glibc
// has already released (seen after a document made its default view: the
// leak checker's tracer then reads address 0xe68 and the run ends in
// "LeakSanitizer has encountered a fatal error" after every assertion
// passed). Not intercepting __tls_get_addr leaves those blocks unscanned;
// allocations are still checked for leaks, and the environment's
// ASAN_OPTIONS still override any key named here.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
