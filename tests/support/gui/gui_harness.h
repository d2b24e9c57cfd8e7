// A stand-in for the application window, so GUI tests can add widgets,
// deliver input the way the window procedure does and redraw the way the
// frame driver does.
//
//   gui_harness::GuiHarness gui;                  // recording device, skin from data/home
//   gui.top()->add_child(new CEditTextBox({10, 10, 110, 30}, "", 256));
//   gui.move(20, 20);  gui.click(20, 20);  gui.type('a');
//   gui.redraw();                                 // draws what was asked for
//
// The root is a CViewGroup that keeps the dirty rectangle (the union of the
// requests it took); a CViewGroupOverlapped fills it, as the application
// builds its top level.
#pragma once

#include <memory>

#include "gui/view/view_group_overlapped.h"
#include "support/d3d_test_device.h"
#include "support/gui/view_stand_ins.h"

class CRenderContext;

namespace gui_harness {

// The window's side of the redraw protocol.
class HarnessRoot : public CViewGroup {
 public:
  using CViewGroup::CViewGroup;
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;

  bool has_requests() const { return !redraw_list().empty() || (redraw_flags() & kRedrawAll) != 0; }
  void take_dirty(const IntRect& rect);
  IntRect dirty{0, 0, 0, 0};
  bool dirty_set = false;
};

class GuiHarness {
 public:
  enum class Device { kRecording, kOffscreen };
  // With a skin, init_gui_skin runs with data/home. An offscreen device that
  // cannot be made leaves device() null (the test skips).
  explicit GuiHarness(Device kind = Device::kRecording, bool skin = true);
  ~GuiHarness();

  IDirect3DDevice9* device() const { return m_device; }
  CRenderContext* context() const { return m_context.get(); }
  HarnessRoot* root() const { return m_root; }
  CViewGroupOverlapped* top() const { return m_top; }
  halvren_test::D3DTestDevice* offscreen() const { return m_offscreen.get(); }

  // The frame's redraw: nothing when no request is queued; otherwise
  // identity world and view, the GUI projection, the scissor at the dirty
  // rectangle, draw, end_redraw, dirty cleared. True when it drew.
  bool redraw();

  // Input as the window procedure delivers it.
  void move(int x, int y);  // enter on the first move inside, move, drag while a button is held
  void press(int x, int y, uint32_t button = 1);
  // A left release within 100 ms sends click first.
  void release(int x, int y, uint32_t button = 1, uint32_t held_ms = 10);
  void click(int x, int y);  // press and a quick release
  void double_click(int x, int y);
  void wheel(int steps);
  void key_down(uint32_t code);
  // Codes below 16 arrive as key down, others as character.
  void type(uint32_t code);
  // A fixed run over a view's bounds (any values, clamped to a sane range):
  // moves across and into it, a drag out past both sides, click, double
  // click, right button, wheel, characters and editing keys with and
  // without modifiers, a redraw, and the pointer leaving.
  void sweep(const IntRect& bounds);

  view_stand_in::ScriptedMouseState mouse;
  view_stand_in::FakeKeyState keys;

 private:
  std::unique_ptr<halvren_test::D3DTestDevice> m_offscreen;
  IDirect3DDevice9* m_device = nullptr;
  bool m_own_device = false;
  std::unique_ptr<CRenderContext> m_context;
  HarnessRoot* m_root = nullptr;
  CViewGroupOverlapped* m_top = nullptr;
  bool m_entered = false;
};

// The home directory of the committed skin image.
const char* data_home();

}  // namespace gui_harness
