/*
 * Always fails: sets "no OpenGL backend" as the error and returns null.
 */
#include "platform/gl_backend.h"

namespace platform::d3d9 {
std::unique_ptr<Backend> make_gl_backend(SDL_Window*, const BackBufferDesc&, std::string* error) {
  *error = "no OpenGL backend";
  return nullptr;
}
}  // namespace platform::d3d9
