// Allocations the leak checker must not report: Mesa's drivers, LLVM,
// D-Bus, fontconfig and Xlib keep them for the life of the process, and
// they are not ours to free. The program and every test return this list
// from __lsan_default_suppressions, so both judge leaks alike.
#pragma once

namespace platform {
inline constexpr const char* kLeakSuppressions =
    "leak:libGLX_mesa.so\n"
    "leak:libEGL_mesa.so\n"
    "leak:swrast_dri.so\n"
    "leak:libgallium\n"
    "leak:libLLVM\n"
    "leak:libdbus-1.so\n"
    "leak:libfontconfig.so\n"
    "leak:libX11.so\n";
}  // namespace platform
