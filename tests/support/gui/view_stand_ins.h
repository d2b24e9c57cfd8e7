// Stand-ins for what views meet around them: the window's mouse and key
// state, a container that records what its children ask, a scene that
// records the mouse events sent into it, a glyph that fills its rectangle
// with a material, and the shell's way of drawing one view into a dirty
// rectangle.
//
//   view_stand_in::ScriptedMouseState mouse;
//   mouse.at(40, 30).press(1);
//   view_stand_in::RecordingContainer container;
//   container.adopt(view);                 // view's parent, no reference
//   mouse_handler_of(view)->button_down(&mouse);
//   EXPECT_EQ(container.focus_requests.size(), 1u);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/view/view.h"
#include "node/scene_interfaces.h"
#include "render/glyph.h"
#include "render/material.h"

class CRenderContext;

namespace view_stand_in {

// The window's mouse: the test sets the fields, handlers read them.
class ScriptedMouseState : public IMouseState {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  Vector2* get_position_f() override { return &position_f; }
  Vector2* get_movement_f() override { return &movement_f; }
  Point2i* get_position() override { return &position; }
  Point2i* get_movement() override { return &movement; }
  int32_t get_wheel_steps() override { return wheel_steps; }
  uint32_t get_held_time() override { return held_time; }
  uint32_t get_buttons() override { return buttons; }
  uint32_t get_unused_value() override { return 0; }
  IKeyState* get_key_state() override { return keys; }
  int32_t get_wheel_steps_again() override { return wheel_steps; }

  // Moves the pointer (integer and float forms, movement from the last
  // position).
  ScriptedMouseState& at(int32_t x, int32_t y);
  ScriptedMouseState& press(uint32_t button_bits) {
    buttons |= button_bits;
    return *this;
  }
  ScriptedMouseState& lift(uint32_t button_bits) {
    buttons &= ~button_bits;
    return *this;
  }

  Vector2 position_f{0, 0};
  Vector2 movement_f{0, 0};
  Point2i position{0, 0};
  Point2i movement{0, 0};
  int32_t wheel_steps = 0;
  uint32_t held_time = 0;
  uint32_t buttons = 0;
  IKeyState* keys = nullptr;
};

// Keys held down by the test (virtual keys: 16 shift, 17 control).
class FakeKeyState : public IKeyState {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  uint32_t get_modifiers() override { return 0; }
  bool is_key_down(uint32_t key) override;

  void hold(uint32_t key) { down.push_back(key); }
  void lift_all() { down.clear(); }
  std::vector<uint32_t> down;
};

// A container that answers IViewContainer and IMouseCapture, takes every
// request and records it. It holds no references and has no children
// list: adopt() only makes it the view's parent.
class RecordingContainer : public CTableNode, public IViewContainer, public IMouseCapture {
 public:
  struct Capture {
    IView* view;
    bool on;
  };
  struct BoundsChange {
    IView* view;
    IntRect old_rect;
  };

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CRecordingContainer"; }

  void adopt(IView* view) { view->set_parent(this); }

  // IView
  void draw(CRenderContext*) override {}
  const IntRect& get_bounds() override { return bounds; }
  uint8_t get_state() override { return 0; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i& p) override { return rect_contains(bounds, p); }
  void set_bounds(const IntRect& rect, bool) override { bounds = rect; }
  void detach_parent() override {}
  IViewContainer* get_parent_container() override { return nullptr; }
  void set_focused() override {}
  void clear_focused() override {}
  void invalidate(uint32_t = 0) override {}
  INode* get_style() override { return nullptr; }
  void end_redraw(CRenderContext*) override {}
  void request_redraw_region(const RectRegion&, bool, uint32_t) override {}
  void request_redraw(const IntRect&, bool, uint32_t) override {}
  const char* get_attribute_display_name(uint32_t) override { return nullptr; }
  uint32_t get_attribute_size(uint32_t) override { return 0; }
  InputLink* get_input_storage(uint32_t) override { return nullptr; }

  // IViewContainer
  void remove_child(IView* view) override;
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  void set_focus(IView* child) override;
  void child_bounds_changed(IView* child, const IntRect& old_rect) override;
  void reorder_child(IView* child, uint32_t order, uint32_t tag) override;
  IView* get_hovered_child() override { return nullptr; }
  IView* get_focused_child() override { return focused; }

  // IMouseCapture
  void set_capture(IView* view, bool capture) override;

  IntRect bounds{0, 0, 800, 600};
  std::vector<IntRect> redraws;
  std::vector<IView*> focus_requests;
  std::vector<Capture> captures;
  std::vector<BoundsChange> bounds_changes;
  std::vector<IView*> removals;
  std::vector<uint32_t> reorders;
  IView* focused = nullptr;
  int region_requests = 0;
};

// A scene: output "scene" of the scene's type, a group without children
// that takes every request and draws nothing. It answers
// ISceneMouseHandler, hits nothing and records the name of each mouse
// event in order. A test derives from it to record more (override render
// or note); the class number keeps the stand-ins of different tests apart.
class RecordingScene : public CTableNode, public IChangeListener, public ISceneMouseHandler {
 public:
  explicit RecordingScene(uint32_t class_number) : m_class_id(make_class_id(class_number)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return m_class_id; }
  const char* get_class_name() override { return "CRecordingScene"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return static_cast<IChangeListener*>(this); }

  // IChangeListener
  void request_triple_a(uint32_t, uint32_t, uint32_t) override {}
  void request_triple_b(uint32_t, uint32_t, uint32_t) override {}
  void register_node(INode*) override {}
  void request_single(INode*) override {}
  HRESULT add_child(INode*) override { return S_OK; }
  void remove_child(INode*) override {}
  uint32_t get_child_count() override { return 0; }
  INode* get_child(uint32_t) override { return nullptr; }
  void forget_subtree_uids(INode*) override {}
  void render(CRenderContext*) override {}
  void set_mouse_capture(INode*, bool) override {}
  void bounds_changed(INode*, const Box3*) override {}
  bool child_changed(INode*, const Box3*) override { return true; }
  uint32_t attach_physics(INode*) override { return 0; }

  // ISceneMouseHandler
  bool hit_test(const Ray&, float*) override { return false; }
  bool hit_test(const Ray&) override { return false; }
  HRESULT on_button_down(SceneMouseEvent* e) override { return note("button_down", e); }
  HRESULT on_wheel(SceneMouseEvent* e) override { return note("wheel", e); }
  HRESULT on_button_up(SceneMouseEvent* e) override { return note("button_up", e); }
  HRESULT on_move(SceneMouseEvent* e) override { return note("move", e); }
  HRESULT on_drag(SceneMouseEvent* e) override { return note("drag", e); }
  HRESULT on_enter(SceneMouseEvent* e) override { return note("enter", e); }
  HRESULT on_leave(SceneMouseEvent* e) override { return note("leave", e); }
  HRESULT on_click(SceneMouseEvent* e) override { return note("click", e); }
  HRESULT on_double_click(SceneMouseEvent* e) override { return note("double_click", e); }
  virtual HRESULT note(const char* what, SceneMouseEvent*) {
    events.push_back(what);
    return S_OK;
  }

  std::vector<std::string> events;

 private:
  GUID m_class_id;
};

// Fills the rectangle through the render context's plain quad with its
// material (nothing without one).
class FillGlyph : public IGlyph {
 public:
  explicit FillGlyph(tessaline::IMaterial* material = nullptr) : material(material) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext* context, const FloatRect& rect) override;
  void draw_int_rect(CRenderContext* context, const IntRect& rect) override;
  void draw_at(CRenderContext* context, const Point2i& point) override;
  int32_t get_width() override { return 1; }
  int32_t get_height() override { return 1; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }

  tessaline::IMaterial* material;
  std::vector<IntRect> drawn;
};

// The shell's redraw of one view: left-handed orthographic projection
// 0 .. width, height .. 0, near 0, far 10, identity world and view; the
// scissor pushed and set to the dirty rectangle; begin scene, draw, end
// scene; the scissor popped.
void draw_view_as_shell(IView* view, CRenderContext* context, const IntRect& dirty);

}  // namespace view_stand_in
