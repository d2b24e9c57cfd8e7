// Input pushed into SDL's queue as the window system would send it, for the
// window with the given SDL id: the window layer turns each event into the
// messages a real keyboard or mouse makes.
//
//   app_harness::push_text(id, "\xC3\xA9");  // one character, as a keyboard sends it
//   app_harness::push_key(id, SDL_SCANCODE_RETURN, SDLK_RETURN, true);
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace app_harness {

// A motion (type SDL_MOUSEMOTION) or a button press or release.
inline void push_mouse(Uint32 window_id, Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window_id;
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.windowID = window_id;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  }
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

inline void push_key(Uint32 window_id, SDL_Scancode code, SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window_id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// One text event (UTF-8, at most 31 bytes).
inline void push_text(Uint32 window_id, const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_id;
  std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

}  // namespace app_harness
