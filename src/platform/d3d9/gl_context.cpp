/*
 * Creates an SDL OpenGL core-profile context and keeps track of it. create tries the caller's
 * window first, asking for 4.5 and then 3.3 with ARB_clip_control, and falls back to a hidden
 * 16x16 window that it owns. A thread-local record of the context last made current lets
 * make_current skip SDL calls it does not need, and the destructor clears that record. Creation
 * also keeps the already-loaded GL driver libraries mapped until exit.
 */
#include "platform/d3d9/gl_context.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/d3d9/gl_api.h"

namespace platform {
namespace {

// The context this code last made current on this thread. make_current also checks SDL's own view,
// because other code may switch contexts without updating this.
thread_local SDL_GLContext t_current = nullptr;

SDL_GLContext try_context(SDL_Window* window, int major, int minor) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) return nullptr;
  // Core 3.3 has no glClipControl, so a 3.3 context without the extension is deleted and counts as
  // a failure.
  if (major == 3 && !SDL_GL_ExtensionSupported("GL_ARB_clip_control")) {
    SDL_GL_DeleteContext(context);
    return nullptr;
  }
  return context;
}

SDL_GLContext make_context(SDL_Window* window) {
  // Tries 4.5 first. A null from both tries falls through, so null means neither version worked.
  SDL_GLContext context = try_context(window, 4, 5);
  if (!context) context = try_context(window, 3, 3);
  return context;
}

}  // namespace

void pin_gl_driver_modules() {
  static std::once_flag once;
  // call_once: only the first call in the process scans and pins; later contexts do nothing here.
  std::call_once(once, [] {
    std::vector<std::string> names;
    // Collects the names before opening anything. The callback skips empty names and returns 0 to
    // keep iterating.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          if (info->dlpi_name && *info->dlpi_name) {
            static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
          }
          return 0;
        },
        &names);
    for (const std::string& name : names) {
      // A substring match on the path, so any library whose path contains one of these fragments
      // is pinned.
      const bool driver = name.find("dri") != std::string::npos || name.find("mesa") != std::string::npos ||
                          name.find("gallium") != std::string::npos ||
                          name.find("LLVM") != std::string::npos || name.find("glapi") != std::string::npos ||
                          name.find("GLX") != std::string::npos || name.find("EGL") != std::string::npos;
      // RTLD_NOLOAD only takes a reference on what is already loaded;
      // RTLD_NODELETE keeps it mapped after the GL library lets it go.
      if (driver) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
}

std::unique_ptr<GlContext> GlContext::create(SDL_Window* window, std::string* error) {
  std::unique_ptr<GlContext> c(new GlContext);
  // Only a window made with SDL_WINDOW_OPENGL is tried; any other goes straight to the hidden
  // window.
  if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
    c->context_ = make_context(window);
    if (c->context_) {
      c->window_ = window;
    } else {
      OutputDebugStringA("Direct3D device: no GL context on the application window; drawing offscreen\n");
    }
  }
  // Reached with a null window, a window without GL, or a window whose context failed.
  if (!c->context_) {
    SDL_Window* hidden = SDL_CreateWindow("halvren device", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!hidden) {
      *error = std::string("cannot create a window: ") + SDL_GetError();
      return nullptr;
    }
    c->context_ = make_context(hidden);
    if (!c->context_) {
      *error =
          std::string("cannot create an OpenGL 4.5 or 3.3 core context with clip control: ") + SDL_GetError();
      SDL_DestroyWindow(hidden);
      return nullptr;
    }
    c->window_ = hidden;
    // Only this hidden window is destroyed by the destructor; the application's window stays the
    // caller's.
    c->owns_window_ = true;
  }
  // SDL_GL_CreateContext leaves the new context current on this thread, so the record is set to
  // match.
  t_current = c->context_;
  // Vsync starts off; set_vsync turns it on where it can.
  SDL_GL_SetSwapInterval(0);
  pin_gl_driver_modules();
  return c;
}

GlContext::~GlContext() {
  // Cleared so that a later context at the same address is not taken as already current.
  if (t_current == context_) t_current = nullptr;
  // Detaches the context from the window before deleting it.
  SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(context_);
  if (owns_window_) SDL_DestroyWindow(window_);
}

void GlContext::make_current() {
  // The switch is skipped only when both the record and SDL agree that this context is current.
  if (t_current == context_ && SDL_GL_GetCurrentContext() == context_) return;
  SDL_GL_MakeCurrent(window_, context_);
  t_current = context_;
}

void GlContext::swap() { SDL_GL_SwapWindow(window_); }

bool GlContext::set_vsync(bool on) {
  make_current();
  // Turning vsync off is always attempted; only turning it on has the refusals below.
  if (!on) return SDL_GL_SetSwapInterval(0) == 0;
  const char* driver = SDL_GetCurrentVideoDriver();
  // On SDL's offscreen video driver, vsync is reported as refused.
  if (driver && std::string(driver) == "offscreen") return false;
  // A hidden window of our own is never shown: nothing paces its swaps.
  if (owns_window_) return false;
  return SDL_GL_SetSwapInterval(1) == 0;
}

void GlContext::drawable_size(int* width, int* height) const {
  // In pixels, which can differ from the window size on high-density displays.
  SDL_GL_GetDrawableSize(window_, width, height);
}

}  // namespace platform
