// The window's link to the platform: the Direct3D device and the one render
// context, DirectInput's keyboard and mouse, the table from virtual keys to
// the program's key codes, and the mouse- and key-state objects every
// handler of the view tree receives.
//
//   CPlatformContext context;
//   context.set_window(window);
//   if (context.create_device() < 0) return false;   // lines are in the log
//   context.read_input(context.input_state());        // once per frame
//   context.release();                                // before the window goes
//
// Index
//   - InputState: what DirectInput read this frame
//   - CMouseStateObject, CKeyStateObject
//   - CPlatformContext
#pragma once

#include <cstdint>

#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "platform/d3d9/d3d9.h"
#include "render/d3d_helpers.h"
#include "platform/input/dinput.h"
#include "platform/windows_types.h"

class CRenderContext;
struct IntRect;

// Read from DirectInput once per frame. Every field stays 0 unless the
// devices are acquired (mouse look holds them).
struct InputState {
  uint32_t forward = 0;   // W
  uint32_t backward = 0;  // S
  uint32_t left = 0;      // A
  uint32_t right = 0;     // D
  uint32_t reserved = 0;
  uint32_t cleared = 0;
  float mouse_dy = 0.0f;
  float mouse_dx = 0.0f;
};

class CKeyStateObject final : public IKeyState {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override { return --m_ref; }
  uint32_t get_modifiers() override { return 0; }
  // The asynchronous key state's high bit: the key is down now.
  bool is_key_down(uint32_t key) override;

 private:
  int16_t m_ref = 0;
};

// The window procedure fills the fields; handlers read them.
class CMouseStateObject final : public IMouseState {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override { return --m_ref; }
  Vector2* get_position_f() override { return &position_f; }
  Vector2* get_movement_f() override { return &movement_f; }
  Point2i* get_position() override { return &position; }
  Point2i* get_movement() override { return &movement; }
  int32_t get_wheel_steps() override { return wheel_steps; }
  uint32_t get_held_time() override { return message_time - press_time; }
  uint32_t get_buttons() override { return buttons; }
  uint32_t get_unused_value() override { return 0; }
  IKeyState* get_key_state() override { return key_state; }
  int32_t get_wheel_steps_again() override { return wheel_steps; }

  Vector2 position_f{0, 0};
  Vector2 movement_f{0, 0};
  Point2i position{0, 0};
  Point2i movement{0, 0};
  int32_t wheel_steps = 0;
  uint32_t buttons = 0;
  uint32_t press_time = 0;
  uint32_t message_time = 0;
  IKeyState* key_state = nullptr;

 private:
  int16_t m_ref = 0;
};

class CPlatformContext {
 public:
  CPlatformContext();
  ~CPlatformContext();
  CPlatformContext(const CPlatformContext&) = delete;
  CPlatformContext& operator=(const CPlatformContext&) = delete;

  void set_window(HWND window) { m_window = window; }
  HWND window() const { return m_window; }

  // Creates the Direct3D object, opens DirectInput, creates the device
  // (D24S8, falling back to D16 with software vertex processing), stores it
  // in g_d3d_device and creates the render context. 0 on success, a
  // negative code after its log lines on failure.
  HRESULT create_device();
  HRESULT init_direct_input(HWND window);
  // Reads the keyboard (W, A, S, D) and the last buffered mouse record of
  // each axis into state.
  void read_input(InputState* state);
  // On: reacquire both devices, then ask for exclusive foreground use. Off:
  // back to non-exclusive, then unacquire.
  void set_exclusive_input(bool on);
  // current key code = table entry (0 above 255).
  void map_virtual_key(uint32_t virtual_key);
  static uint32_t key_code_of(uint32_t virtual_key);
  // Deletes the render context, releases the back buffer, device, Direct3D
  // object and the DirectInput objects and event; clears g_d3d_device.
  void release();

  // The back buffer follows the window's client size (0 or a side above
  // 16384 refused); the render context re-reads its screen rectangle.
  bool resize_back_buffer(uint32_t width, uint32_t height);

  // When the environment asks for no vsync (benchmarks), the device is
  // created with the immediate presentation interval.
  void set_immediate_presentation(bool on) { m_immediate = on; }

  IDirect3DDevice9* device() const { return m_device; }
  IDirect3D9* direct3d() const { return m_direct3d; }
  CRenderContext* render_context() const { return m_render_context; }
  const D3DPRESENT_PARAMETERS& presentation() const { return m_presentation; }
  uint32_t back_buffer_width() const { return m_back_buffer_width; }
  uint32_t back_buffer_height() const { return m_back_buffer_height; }
  IDirectInput8A* direct_input() const { return m_direct_input; }
  IDirectInputDevice8A* keyboard() const { return m_keyboard; }
  IDirectInputDevice8A* mouse() const { return m_mouse; }

  InputState* input_state() { return &m_input; }
  CMouseStateObject* mouse_state() { return &m_mouse_state; }
  CKeyStateObject* key_state() { return &m_key_state; }
  uint32_t current_key_code() const { return m_current_key; }
  void clear_current_key_code() { m_current_key = 0; }

  bool redraw_pending = true;
  HDC paint_dc = nullptr;

 private:
  void release_direct_input();

  D3DPRESENT_PARAMETERS m_presentation{};
  IDirect3D9* m_direct3d = nullptr;
  IDirect3DSurface9* m_back_buffer = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  D3DSURFACE_DESC m_back_buffer_desc{};
  uint32_t m_back_buffer_width = 0;
  uint32_t m_back_buffer_height = 0;
  HWND m_window = nullptr;
  uint32_t m_current_key = 0;
  IDirectInput8A* m_direct_input = nullptr;
  IDirectInputDevice8A* m_keyboard = nullptr;
  IDirectInputDevice8A* m_mouse = nullptr;
  HANDLE m_mouse_event = nullptr;
  InputState m_input;
  CRenderContext* m_render_context = nullptr;
  CMouseStateObject m_mouse_state;
  CKeyStateObject m_key_state;
  bool m_immediate = false;
};
