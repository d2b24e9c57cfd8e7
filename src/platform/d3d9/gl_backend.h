// The OpenGL backend of the Direct3D 9 device: draws with GL 4.5 core (3.3
// plus glClipControl) on the GUI thread, into an offscreen framebuffer of
// the back buffer's size that Present copies to the window.
#pragma once

#include <memory>
#include <string>

#include "platform/d3d9/d3d9_backend.h"

struct SDL_Window;

namespace platform::d3d9 {

// Makes the context on `window` (or on a hidden window of its own when
// `window` is null or refuses a context) and the back buffer. Null with a
// reason in *error on failure.
std::unique_ptr<Backend> make_gl_backend(SDL_Window* window, const BackBufferDesc& back_buffer,
                                         std::string* error);

}  // namespace platform::d3d9
