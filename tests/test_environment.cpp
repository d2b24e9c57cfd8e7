// Compiled into every test executable: the environment the tests expect and
// the leak checker's suppressions, so a test behaves the same whether CTest,
// scripts/test or a developer starts it.
#include <cstdlib>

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

// Mesa's drivers, LLVM and fontconfig keep allocations for the life of the
// process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n";
}
