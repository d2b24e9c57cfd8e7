// What the drawing benchmarks' plain OpenGL peers stand on: a hidden
// window with a core-profile context, an offscreen framebuffer (a colour
// and a 24-bit depth, 8-bit stencil renderbuffer, the viewport over it) and
// one linked program, left bound. A peer derives from it, adds its own
// buffers, textures and state, and deletes those in its own destructor
// (which runs first, while the context is still alive).
//
//   struct PlainScene : PlainGlTarget {
//     bool init() {
//       if (!open_target(3, 3, GL_RGBA8, 640, 480, kVertexShader, kFragmentShader)) return false;
//       ...
//     }
//   };
#pragma once

#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/d3d9/gl_api.h"

struct PlainGlTarget {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint fbo = 0, colour = 0, depth = 0, program = 0;

  PlainGlTarget() = default;
  PlainGlTarget(const PlainGlTarget&) = delete;
  PlainGlTarget& operator=(const PlainGlTarget&) = delete;

  // A failed compile is logged: the timings of a blank frame would mislead.
  static GLuint shader(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024];
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      std::fprintf(stderr, "peer shader: %s\n", log);
    }
    return s;
  }

  // False when the window or the context cannot be made.
  bool open_target(int major, int minor, GLenum colour_format, GLsizei width, GLsizei height,
                   const char* vertex_shader, const char* fragment_shader) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    window = SDL_CreateWindow("plain", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return false;
    context = SDL_GL_CreateContext(window);
    if (!context) return false;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, colour_format, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, width, height);
    program = glCreateProgram();
    GLuint vs = shader(GL_VERTEX_SHADER, vertex_shader), fs = shader(GL_FRAGMENT_SHADER, fragment_shader);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glUseProgram(program);
    return true;
  }

  ~PlainGlTarget() {
    if (context) {
      SDL_GL_MakeCurrent(window, context);
      glDeleteProgram(program);
      glDeleteRenderbuffers(1, &colour);
      glDeleteRenderbuffers(1, &depth);
      glDeleteFramebuffers(1, &fbo);
      SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
  }
};
