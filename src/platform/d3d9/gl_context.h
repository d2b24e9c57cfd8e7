// An OpenGL context for the Direct3D 9 device: made on the application's
// window, or on a hidden window of its own, with the core profile the
// device's conventions need (4.5, or 3.3 with ARB_clip_control).
#pragma once

#include <memory>
#include <string>

struct SDL_Window;
typedef void* SDL_GLContext;

namespace platform {

class GlContext {
 public:
  // `window` may be null; a window without SDL_WINDOW_OPENGL, or one that
  // refuses a context, is replaced by a hidden window.
  static std::unique_ptr<GlContext> create(SDL_Window* window, std::string* error);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes the context current on the calling thread when it is not.
  void make_current();
  void swap();
  // Swap interval 1. False where the driver refuses it, and on the
  // offscreen driver, which accepts it but never waits.
  bool set_vsync(bool on);
  SDL_Window* window() const { return window_; }
  bool owns_window() const { return owns_window_; }
  // Size of the window's drawable in pixels.
  void drawable_size(int* width, int* height) const;

 private:
  GlContext() = default;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool owns_window_ = false;
};

// Keeps the GL driver's shared objects loaded until the process ends, so
// the leak checker can still name the driver's own allocations at exit.
void pin_gl_driver_modules();

}  // namespace platform
