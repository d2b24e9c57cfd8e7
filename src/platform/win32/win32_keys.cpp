/*
 * Tracks keyboard and mouse-button state for Win32-style and DirectInput-style queries fed by SDL
 * input. virtual_key_from_sdl and dik_from_sdl_scancode translate an SDL key. record_key and
 * record_button store each press or release in three 256-entry tables under one mutex: virtual
 * keys down, virtual keys toggled, and DirectInput codes down. GetAsyncKeyState, GetKeyState,
 * is_dik_down, dik_state and mouse_key_flags read those same tables. clear_key_state drops every
 * down flag but keeps the toggles.
 */
#include "platform/win32/win32_keys.h"

#include <SDL.h>

#include <array>
#include <mutex>

namespace {
std::mutex g_keys_mutex;
// Indexed by virtual-key code; true while the key or button is held.
std::array<bool, 256> g_vk_down{};
// Flipped on each up-to-down transition, so it acts as a lock state that auto-repeat cannot flip.
std::array<bool, 256> g_vk_toggled{};
// Indexed by the DirectInput code from dik_of.
std::array<bool, 256> g_dik_down{};

// Rejects 0, which the translators return for "no key", and any index past the 256-entry tables.
bool in_range(int v) { return v > 0 && v < 256; }

// Set-1 scan codes by SDL scancode (the DirectInput key codes).
int dik_of(int sc) {
  // F1..F10 map onto consecutive codes, so F1 gives 0x3B and F10 gives 0x3B + 9 = 0x44. F11 and
  // F12 break the run and sit in the switch.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return 0x3B + (sc - SDL_SCANCODE_F1);
  switch (sc) {
    case SDL_SCANCODE_ESCAPE:
      return 0x01;
    case SDL_SCANCODE_1:
      return 0x02;
    case SDL_SCANCODE_2:
      return 0x03;
    case SDL_SCANCODE_3:
      return 0x04;
    case SDL_SCANCODE_4:
      return 0x05;
    case SDL_SCANCODE_5:
      return 0x06;
    case SDL_SCANCODE_6:
      return 0x07;
    case SDL_SCANCODE_7:
      return 0x08;
    case SDL_SCANCODE_8:
      return 0x09;
    case SDL_SCANCODE_9:
      return 0x0A;
    case SDL_SCANCODE_0:
      return 0x0B;
    case SDL_SCANCODE_MINUS:
      return 0x0C;
    case SDL_SCANCODE_EQUALS:
      return 0x0D;
    case SDL_SCANCODE_BACKSPACE:
      return 0x0E;
    case SDL_SCANCODE_TAB:
      return 0x0F;
    case SDL_SCANCODE_Q:
      return 0x10;
    case SDL_SCANCODE_W:
      return 0x11;
    case SDL_SCANCODE_E:
      return 0x12;
    case SDL_SCANCODE_R:
      return 0x13;
    case SDL_SCANCODE_T:
      return 0x14;
    case SDL_SCANCODE_Y:
      return 0x15;
    case SDL_SCANCODE_U:
      return 0x16;
    case SDL_SCANCODE_I:
      return 0x17;
    case SDL_SCANCODE_O:
      return 0x18;
    case SDL_SCANCODE_P:
      return 0x19;
    case SDL_SCANCODE_LEFTBRACKET:
      return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET:
      return 0x1B;
    case SDL_SCANCODE_RETURN:
      return 0x1C;
    case SDL_SCANCODE_LCTRL:
      return 0x1D;
    case SDL_SCANCODE_A:
      return 0x1E;
    case SDL_SCANCODE_S:
      return 0x1F;
    case SDL_SCANCODE_D:
      return 0x20;
    case SDL_SCANCODE_F:
      return 0x21;
    case SDL_SCANCODE_G:
      return 0x22;
    case SDL_SCANCODE_H:
      return 0x23;
    case SDL_SCANCODE_J:
      return 0x24;
    case SDL_SCANCODE_K:
      return 0x25;
    case SDL_SCANCODE_L:
      return 0x26;
    case SDL_SCANCODE_SEMICOLON:
      return 0x27;
    case SDL_SCANCODE_APOSTROPHE:
      return 0x28;
    case SDL_SCANCODE_GRAVE:
      return 0x29;
    case SDL_SCANCODE_LSHIFT:
      return 0x2A;
    case SDL_SCANCODE_BACKSLASH:
      return 0x2B;
    case SDL_SCANCODE_Z:
      return 0x2C;
    case SDL_SCANCODE_X:
      return 0x2D;
    case SDL_SCANCODE_C:
      return 0x2E;
    case SDL_SCANCODE_V:
      return 0x2F;
    case SDL_SCANCODE_B:
      return 0x30;
    case SDL_SCANCODE_N:
      return 0x31;
    case SDL_SCANCODE_M:
      return 0x32;
    case SDL_SCANCODE_COMMA:
      return 0x33;
    case SDL_SCANCODE_PERIOD:
      return 0x34;
    case SDL_SCANCODE_SLASH:
      return 0x35;
    case SDL_SCANCODE_RSHIFT:
      return 0x36;
    case SDL_SCANCODE_KP_MULTIPLY:
      return 0x37;
    case SDL_SCANCODE_LALT:
      return 0x38;
    case SDL_SCANCODE_SPACE:
      return 0x39;
    case SDL_SCANCODE_CAPSLOCK:
      return 0x3A;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return 0x45;
    case SDL_SCANCODE_SCROLLLOCK:
      return 0x46;
    case SDL_SCANCODE_KP_7:
      return 0x47;
    case SDL_SCANCODE_KP_8:
      return 0x48;
    case SDL_SCANCODE_KP_9:
      return 0x49;
    case SDL_SCANCODE_KP_MINUS:
      return 0x4A;
    case SDL_SCANCODE_KP_4:
      return 0x4B;
    case SDL_SCANCODE_KP_5:
      return 0x4C;
    case SDL_SCANCODE_KP_6:
      return 0x4D;
    case SDL_SCANCODE_KP_PLUS:
      return 0x4E;
    case SDL_SCANCODE_KP_1:
      return 0x4F;
    case SDL_SCANCODE_KP_2:
      return 0x50;
    case SDL_SCANCODE_KP_3:
      return 0x51;
    case SDL_SCANCODE_KP_0:
      return 0x52;
    case SDL_SCANCODE_KP_PERIOD:
      return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH:
      return 0x56;
    case SDL_SCANCODE_F11:
      return 0x57;
    case SDL_SCANCODE_F12:
      return 0x58;
    case SDL_SCANCODE_F13:
      return 0x64;
    case SDL_SCANCODE_F14:
      return 0x65;
    case SDL_SCANCODE_F15:
      return 0x66;
    case SDL_SCANCODE_KP_EQUALS:
      return 0x8D;
    case SDL_SCANCODE_KP_ENTER:
      return 0x9C;
    case SDL_SCANCODE_RCTRL:
      return 0x9D;
    case SDL_SCANCODE_KP_DIVIDE:
      return 0xB5;
    case SDL_SCANCODE_PRINTSCREEN:
      return 0xB7;
    case SDL_SCANCODE_RALT:
      return 0xB8;
    case SDL_SCANCODE_PAUSE:
      return 0xC5;
    case SDL_SCANCODE_HOME:
      return 0xC7;
    case SDL_SCANCODE_UP:
      return 0xC8;
    case SDL_SCANCODE_PAGEUP:
      return 0xC9;
    case SDL_SCANCODE_LEFT:
      return 0xCB;
    case SDL_SCANCODE_RIGHT:
      return 0xCD;
    case SDL_SCANCODE_END:
      return 0xCF;
    case SDL_SCANCODE_DOWN:
      return 0xD0;
    case SDL_SCANCODE_PAGEDOWN:
      return 0xD1;
    case SDL_SCANCODE_INSERT:
      return 0xD2;
    case SDL_SCANCODE_DELETE:
      return 0xD3;
    case SDL_SCANCODE_LGUI:
      return 0xDB;
    case SDL_SCANCODE_RGUI:
      return 0xDC;
    case SDL_SCANCODE_APPLICATION:
      return 0xDD;
    default:
      // 0 means no DirectInput code, so record_key leaves g_dik_down untouched for such a key.
      return 0;
  }
}

// Virtual keys of the keys that do not depend on the layout.
int fixed_virtual_key(int key) {
  // The contiguous ranges are mapped by offset; for example F5 gives VK_F1 + 4.
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  if (key >= SDLK_F13 && key <= SDLK_F24) return VK_F13 + (key - SDLK_F13);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD1 + (key - SDLK_KP_1);
  switch (key) {
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_CLEAR:
      return VK_CLEAR;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      // All three Enter keys report the same virtual key.
      return VK_RETURN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      // Both sides collapse to the generic modifier here, so the side is not carried by this
      // value.
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_PAUSE:
      return VK_PAUSE;
    case SDLK_CAPSLOCK:
      return VK_CAPITAL;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_SELECT:
      return VK_SELECT;
    case SDLK_EXECUTE:
      return VK_EXECUTE;
    case SDLK_PRINTSCREEN:
      return VK_SNAPSHOT;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_HELP:
      return VK_HELP;
    case SDLK_LGUI:
      return VK_LWIN;
    case SDLK_RGUI:
      return VK_RWIN;
    case SDLK_APPLICATION:
      return VK_APPS;
    case SDLK_SLEEP:
      return VK_SLEEP;
    // Keypad 0 lies outside the KP_1..KP_9 range handled above.
    case SDLK_KP_0:
      return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY:
      return VK_MULTIPLY;
    case SDLK_KP_PLUS:
      return VK_ADD;
    case SDLK_KP_MINUS:
      return VK_SUBTRACT;
    case SDLK_KP_PERIOD:
    case SDLK_KP_DECIMAL:
      return VK_DECIMAL;
    case SDLK_KP_DIVIDE:
      return VK_DIVIDE;
    case SDLK_NUMLOCKCLEAR:
      return VK_NUMLOCK;
    case SDLK_SCROLLLOCK:
      return VK_SCROLL;
    default:
      return 0;
  }
}

// Virtual keys of the character keys by their position, for layouts whose
// keycodes are not Latin.
int positional_virtual_key(int sc) {
  // Letters and digits 1..9 follow the scancode order; 0 comes after 9 and needs its own case.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  switch (sc) {
    case SDL_SCANCODE_0:
      return '0';
    case SDL_SCANCODE_SEMICOLON:
      return VK_OEM_1;
    case SDL_SCANCODE_EQUALS:
      return VK_OEM_PLUS;
    case SDL_SCANCODE_COMMA:
      return VK_OEM_COMMA;
    case SDL_SCANCODE_MINUS:
      return VK_OEM_MINUS;
    case SDL_SCANCODE_PERIOD:
      return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH:
      return VK_OEM_2;
    case SDL_SCANCODE_GRAVE:
      return VK_OEM_3;
    case SDL_SCANCODE_LEFTBRACKET:
      return VK_OEM_4;
    case SDL_SCANCODE_BACKSLASH:
      return VK_OEM_5;
    case SDL_SCANCODE_RIGHTBRACKET:
      return VK_OEM_6;
    case SDL_SCANCODE_APOSTROPHE:
      return VK_OEM_7;
    case SDL_SCANCODE_NONUSBACKSLASH:
      return VK_OEM_102;
    default:
      return 0;
  }
}

// Keeps VK_SHIFT, VK_CONTROL and VK_MENU down while either side is.
void update_generic(int generic, int left, int right) {
  // Called after every record_key, so releasing one side leaves the generic key down while the
  // other side is still held.
  g_vk_down[generic] = g_vk_down[left] || g_vk_down[right];
}
}  // namespace

namespace platform {
// Tries the layout-independent keys first, then Latin letters (uppercased, 'q' gives 'Q'), digits
// and US punctuation by keycode. Only when none of these match does it fall back to the key's
// position.
int virtual_key_from_sdl(int key, int sc) {
  if (int vk = fixed_virtual_key(key)) return vk;
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if (key >= '0' && key <= '9') return key;
  switch (key) {
    case ';':
      return VK_OEM_1;
    case '=':
    // '+' shares VK_OEM_PLUS with '=', the key it shares a cap with on US layouts.
    case '+':
      return VK_OEM_PLUS;
    case ',':
      return VK_OEM_COMMA;
    case '-':
      return VK_OEM_MINUS;
    case '.':
      return VK_OEM_PERIOD;
    case '/':
      return VK_OEM_2;
    case '`':
      return VK_OEM_3;
    case '[':
      return VK_OEM_4;
    case '\\':
      return VK_OEM_5;
    case ']':
      return VK_OEM_6;
    case '\'':
      return VK_OEM_7;
    default:
      break;
  }
  // A keycode outside the ASCII cases above takes the key's place from its scancode, so the Q
  // position still gives 'Q'.
  return positional_virtual_key(sc);
}

int dik_from_sdl_scancode(int sc) { return dik_of(sc); }

bool is_dik_down(int dik) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  // An out-of-range code answers false before the table is indexed.
  return in_range(dik) && g_dik_down[dik];
}

void dik_state(BYTE out[256]) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  // Each pressed key's byte carries the high bit 0x80, as in a DirectInput keyboard state buffer.
  for (int i = 0; i < 256; ++i) out[i] = g_dik_down[i] ? 0x80 : 0;
}

void clear_key_state() {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  // Toggle states are kept, so a lock key's state outlives a clear.
  g_vk_down.fill(false);
  g_dik_down.fill(false);
}

void record_key(int virtual_key, int sided_virtual_key, int dik, bool down) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  // The DirectInput table is updated on its own, even when the key has no usable virtual key.
  if (in_range(dik)) g_dik_down[dik] = down;
  // The sided code wins when present. For example, left Shift sets VK_LSHIFT, and update_generic
  // then derives VK_SHIFT from both sides.
  int key = in_range(sided_virtual_key) ? sided_virtual_key : virtual_key;
  if (!in_range(key)) return;
  // Only a transition from up to down flips the toggle; repeated downs while held do not.
  if (down && !g_vk_down[key]) g_vk_toggled[key] = !g_vk_toggled[key];
  g_vk_down[key] = down;
  update_generic(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  update_generic(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  update_generic(VK_MENU, VK_LMENU, VK_RMENU);
  // Generic modifiers are skipped because update_generic already derived them from both sides.
  // Writing them directly would clear VK_SHIFT on one side's release while the other is still
  // held.
  if (in_range(virtual_key) && virtual_key != VK_SHIFT && virtual_key != VK_CONTROL &&
      virtual_key != VK_MENU) {
    // Also keeps a generic non-modifier code in step when the sided code differed from it.
    if (down && !g_vk_down[virtual_key]) g_vk_toggled[virtual_key] = !g_vk_toggled[virtual_key];
    g_vk_down[virtual_key] = down;
  }
}

void record_button(int virtual_key, bool down) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  // Buttons update only the down table and never toggle.
  if (in_range(virtual_key)) g_vk_down[virtual_key] = down;
}

WPARAM mouse_key_flags() {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  WPARAM flags = 0;
  // These bits are the MK_ flags of mouse messages: MK_LBUTTON 0x1, MK_RBUTTON 0x2, MK_SHIFT 0x4,
  // MK_CONTROL 0x8, MK_MBUTTON 0x10, and the X buttons 0x20 and 0x40.
  if (g_vk_down[VK_LBUTTON]) flags |= 0x0001;
  if (g_vk_down[VK_RBUTTON]) flags |= 0x0002;
  if (g_vk_down[VK_SHIFT]) flags |= 0x0004;
  if (g_vk_down[VK_CONTROL]) flags |= 0x0008;
  if (g_vk_down[VK_MBUTTON]) flags |= 0x0010;
  if (g_vk_down[VK_XBUTTON1]) flags |= 0x0020;
  if (g_vk_down[VK_XBUTTON2]) flags |= 0x0040;
  return flags;
}
}  // namespace platform

SHORT GetAsyncKeyState(int virtual_key) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  if (!in_range(virtual_key)) return 0;
  // Reports only the down bit; the low "pressed since the last call" bit is never set.
  return g_vk_down[virtual_key] ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetKeyState(int virtual_key) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  if (!in_range(virtual_key)) return 0;
  // Bit 15 is down and bit 0 is the toggle. As a SHORT a held key reads negative: down and toggled
  // is 0x8001, which is -32767.
  int value = (g_vk_down[virtual_key] ? 0x8000 : 0) | (g_vk_toggled[virtual_key] ? 1 : 0);
  return static_cast<SHORT>(value);
}
