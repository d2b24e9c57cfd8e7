// The mouse-look controller: the one object between every 3D view and its
// scene's mouse handling (the views' adapter). It either uses an event
// itself or passes it on to the scene, and moves the view's camera three
// ways:
//   - mouse look: a right press in a 3D view toggles it; while on, the
//     pointer is hidden, DirectInput holds the mouse exclusively (relative
//     motion), the loop polls, the mouse turns the camera and W/A/S/D fly
//     it (or the physics body of its parent);
//   - edit moves: with Shift or Control held the view keeps the mouse and
//     moves pan (Shift), dolly (Control) or turn (both) the camera;
//   - the per-frame update that applies the flying motion.
//
//   CMouseLookController& look = mouse_look_controller();
//   look.set_app_window(&window);
//   look.set_input(window.context().input_state(), window.context().key_state());
//   set_scene_view_adapter(&look);        // before any 3D view exists
//   look.update(&g_frame_clock);          // every frame
//   look.clear();                         // at teardown
//
// Index
//   - CMouseLookController
//   - mouse_look_controller(): the one controller, built on first use
#pragma once

#include <cstdint>

#include "gui/view_3d.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "platform/windows_types.h"

class CAppWindowBase;
struct InputState;

class CMouseLookController final : public ISceneViewAdapter, public IUpdatable {
 public:
  // Virtual keys asked for the edit moves.
  static constexpr uint32_t kShiftKey = 16;
  static constexpr uint32_t kControlKey = 17;
  // The flying speed in world units per second of the frame clock.
  static constexpr float kFlySpeed = 1800.0f;
  // Without a body the flying vector is scaled by this into a position step.
  static constexpr float kFreeFlyScale = 0.1f;
  // A body with no key held loses this share of its velocity per second.
  static constexpr float kDamping = 5.0f;

  // IUnknown (IUpdatable's): a global that is never released.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override { return --m_ref; }

  // ISceneMouseHandler
  bool hit_test(const Ray&, float*) override { return true; }
  bool hit_test(const Ray&) override { return true; }
  HRESULT on_button_down(SceneMouseEvent* event) override;
  HRESULT on_wheel(SceneMouseEvent* event) override;
  HRESULT on_button_up(SceneMouseEvent* event) override;
  HRESULT on_move(SceneMouseEvent* event) override;
  HRESULT on_drag(SceneMouseEvent* event) override;
  HRESULT on_enter(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_leave(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_click(SceneMouseEvent*) override { return S_OK; }
  HRESULT on_double_click(SceneMouseEvent*) override { return S_OK; }

  // IKeyboardHandler
  void key_down(uint32_t key, IKeyState* keys) override;
  void character(uint32_t, IKeyState*) override {}
  void key_up(uint32_t key, IKeyState* keys) override;

  // ISceneViewAdapter
  void set_wrapped_node(IUnknown* node) override;
  void set_view(C3DView* view) override { m_view = view; }
  void draw_hook(CRenderContext*) override {}
  void forget_view(C3DView* view) override;
  C3DView* current_view() override { return m_view; }
  // While mouse look is on its view keeps the capture, whatever button is
  // released: a right press anywhere must end it, and no other widget may
  // take a click or the keys meanwhile.
  bool holds_mouse(const C3DView* view) override { return m_look && view == m_view; }

  // IUpdatable: the per-frame update (see the file comment). Answers true
  // when it asked its view for a redraw: while mouse look is on, or when a
  // held key flew the camera.
  bool update(IFrameClock* clock) override;
  void post_update() override {}

  // Ends mouse look when it is on: pointer shown, shared input, blocking
  // loop, the view lets the mouse go. The window's deactivation calls it.
  void release();
  // Ends mouse look and the edit moves that Control or Shift began: a
  // dialog has the keys, so their release never comes here (the window
  // has let the view's capture go already).
  void cancel();
  // Ends mouse look, then forgets the view, the scene, the window and the
  // input state (teardown: nothing is left pointing at them).
  void clear();

  void set_app_window(CAppWindowBase* window) { m_window = window; }
  CAppWindowBase* app_window() const { return m_window; }
  // DirectInput's per-frame state and the key state of the edit moves.
  void set_input(InputState* input, IKeyState* keys) {
    m_input = input;
    m_keys = keys;
  }

  bool is_mouse_look_on() const { return m_look; }
  bool is_editing() const { return m_edit; }
  const Vector2& turn_pair() const { return m_turn; }
  IUnknown* wrapped_node() const { return m_node; }
  // Where the pointer was last put back, in screen coordinates.
  const POINT& last_warp() const { return m_last_warp; }

 private:
  void toggle_mouse_look();
  // Ends mouse look; touch_view false when the view is going away.
  void end_mouse_look(bool touch_view);
  // Pan, dolly or turn by the event's movement; true when it moved.
  bool edit_move(SceneMouseEvent* event);
  IKeyState* keys_of(SceneMouseEvent* event) const;

  int16_t m_ref = 0;
  bool m_look = false;
  Vector2 m_turn{0, 0};
  InputState* m_input = nullptr;
  IKeyState* m_keys = nullptr;
  bool m_edit = false;
  CAppWindowBase* m_window = nullptr;
  C3DView* m_view = nullptr;
  IUnknown* m_node = nullptr;
  ISceneMouseHandler* m_handler = nullptr;
  POINT m_last_warp{0, 0};
};

// Built on first use and never destroyed (views keep its address).
CMouseLookController& mouse_look_controller();
