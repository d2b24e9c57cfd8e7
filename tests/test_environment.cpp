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
