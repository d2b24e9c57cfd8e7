// The view base of every widget, and the interfaces through which views,
// their containers and the window talk.
//
//   CSimpleLabel* label = new CSimpleLabel({10, 10, 110, 30}, "Name", nullptr);
//   group->add_child(label);     // the group places it and takes a reference
//   label->request_focus();      // keys now reach it
//
// IView (node/scene_interfaces.h) carries the view operations, so the
// document finds views without the GUI. Here: the mouse table, the
// container's operations (IViewContainer, answered by view groups), the
// capture request, and CView with the requests a widget makes of its
// container. Views hold no references on their container; containers hold
// one on each child (src/gui/view/view_group.h).
//
// Index
//   - IMouseHandler, IViewContainer, IMouseCapture
//   - ViewRef: a reference held for the length of a call
//   - style_input_node, rect helpers
//   - CView
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/document_value_hook.h"
#include "node/values/value_types.h"
#include "render/d3d_helpers.h"

class CRenderContext;

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

// A view's mouse events. No query, release or add-ref: reached by querying
// the view. The state is the window's mouse at the time.
class IMouseHandler {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMouseHandler)

  virtual void button_down(IMouseState* state) = 0;
  virtual void wheel(IMouseState* state) = 0;
  virtual void button_up(IMouseState* state) = 0;
  // The pointer moved with no button held (groups: with or without).
  virtual void move(IMouseState* state) = 0;
  // The pointer moved with a button held (after move).
  virtual void drag(IMouseState* state) = 0;
  virtual void enter(IMouseState* state) = 0;
  virtual void leave(IMouseState* state) = 0;
  virtual void click(IMouseState* state) = 0;
  virtual void double_click(IMouseState* state) = 0;

 protected:
  ~IMouseHandler() = default;
};

// The container side of a view: what its children ask of it. Answered by
// view groups (and the window's root).
class IViewContainer : public IView {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IViewContainer)

  // The group's own INodeGroup removal of the view.
  virtual void remove_child(IView* view) = 0;
  // The child asks for the pieces of a region (absolute pixels); true when
  // the request was taken.
  virtual bool request_child_redraw(IView* child, const RectRegion& region) = 0;
  // The child asks for a rectangle; true when the request was taken.
  virtual bool request_child_redraw_clipped(IView* child, const IntRect& rect) = 0;
  // The child takes the keyboard focus; the request goes up the tree.
  virtual void set_focus(IView* child) = 0;
  // The child's bounds changed from old_rect.
  virtual void child_bounds_changed(IView* child, const IntRect& old_rect) = 0;
  // Order 1 to the front, 2 to the back, 3 one step to the front, 4 one
  // step to the back (tag ignored).
  virtual void reorder_child(IView* child, uint32_t order, uint32_t tag) = 0;
  virtual IView* get_hovered_child() = 0;
  virtual IView* get_focused_child() = 0;

 protected:
  ~IViewContainer() = default;
};

// Mouse capture: the captured child gets every mouse event of its group.
// Answered by view groups only; no query, release or add-ref.
class IMouseCapture {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMouseCapture)

  virtual void set_capture(IView* view, bool capture) = 0;

 protected:
  ~IMouseCapture() = default;
};

// Interface queries of a view (null when it lacks the interface).
IMouseHandler* mouse_handler_of(IUnknown* view);
IKeyboardHandler* keyboard_handler_of(IUnknown* view);
IMouseCapture* mouse_capture_of(IUnknown* view);
IViewContainer* view_container_of(IUnknown* node);
IView* view_of(IUnknown* node);

// Holds one reference on a view for its scope: a handler may remove the
// view from its group (the group's reference goes) while the call that
// reached it is still running.
class ViewRef {
 public:
  explicit ViewRef(IUnknown* view) : m_view(view) {
    if (m_view) m_view->AddRef();
  }
  ~ViewRef() {
    if (m_view) m_view->Release();
  }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;

 private:
  IUnknown* m_view;
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// The node a "style" input names: the linked source, else the local value
// (a style node); null when neither. Whether it is a style is the caller's
// query.
INode* style_input_node(const InputLink& link);

// Edges inclusive: rectangles that only touch intersect.
inline bool rects_intersect(const IntRect& a, const IntRect& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}
inline bool rects_equal(const IntRect& a, const IntRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline IntRect rect_union(const IntRect& a, const IntRect& b) {
  return IntRect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                 a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}
inline bool rect_contains(const IntRect& r, const Point2i& p) {
  return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

// ---------------------------------------------------------------------------
// CView
// ---------------------------------------------------------------------------
// The abstract leaf view: a node with the attribute "bounds" (default
// (0, 0, 100, 100)), a parent container, and two bits: hovered (set by
// enter, cleared by leave) and focused (set and cleared by the container).
// Widgets give draw, the class identity and their ports; a widget with a
// "style" input answers get_style and get_input_storage.
//
// A document gives "bounds" relative to the parent view (the container
// places the view from them when it is added); the XML writer asks for them
// in that form (IDocumentValueHook, document_bounds_of).
class CView : public CTableNode,
              public IView,
              public IMouseHandler,
              public IKeyboardHandler,
              public IDocumentValueHook {
 public:
  static constexpr uint8_t kHovered = 1;
  static constexpr uint8_t kFocused = 2;

  CView();
  explicit CView(const IntRect& bounds);

  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // IUnknown, INode and IView give the view; IMouseHandler and
  // IKeyboardHandler their tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  INode* get_parent() override;
  // Keeps the node as parent only when it answers IViewContainer.
  void set_parent(INode* parent) override;
  void connect_output(uint32_t, INode*, uint32_t) override {}
  void disconnect_output(uint32_t, INode*) override {}
  void* get_output(uint32_t) override { return static_cast<INode*>(this); }

  // IView
  const IntRect& get_bounds() override { return m_bounds; }
  uint8_t get_state() override { return 0; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i& point) override { return rect_contains(m_bounds, point); }
  void set_bounds(const IntRect& rect, bool notify) override;
  void detach_parent() override { m_parent = nullptr; }
  IViewContainer* get_parent_container() override { return m_parent; }
  void set_focused() override { m_flags |= kFocused; }
  void clear_focused() override { m_flags &= static_cast<uint8_t>(~kFocused); }
  void invalidate(uint32_t tag = 0) override;
  INode* get_style() override { return nullptr; }
  void end_redraw(CRenderContext*) override {}
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  const char* get_attribute_display_name(uint32_t index) override;
  uint32_t get_attribute_size(uint32_t index) override;
  InputLink* get_input_storage(uint32_t) override { return nullptr; }

  // IDocumentValueHook: "bounds" in the parent's frame.
  bool get_document_value(uint32_t index, void* out) override;

  // IMouseHandler: enter and leave keep the hovered bit; the rest do
  // nothing.
  void button_down(IMouseState*) override {}
  void wheel(IMouseState*) override {}
  void button_up(IMouseState*) override {}
  void move(IMouseState*) override {}
  void drag(IMouseState*) override {}
  void enter(IMouseState*) override { m_flags |= kHovered; }
  void leave(IMouseState*) override { m_flags &= static_cast<uint8_t>(~kHovered); }
  void click(IMouseState*) override {}
  void double_click(IMouseState*) override {}

  // IKeyboardHandler: nothing.
  void key_down(uint32_t, IKeyState*) override {}
  void character(uint32_t, IKeyState*) override {}
  void key_up(uint32_t, IKeyState*) override {}

  // Requests to the container; each does nothing without one.
  void request_focus();
  void capture_mouse();
  void release_mouse();
  // The container lets the view go; it may be freed on return unless the
  // caller holds a reference.
  void remove_from_parent();
  // Same size, top-left corner at the point.
  void move_to(const Point2i& point, bool notify);
  // Pop-ups: the container's reorder to the front.
  void bring_to_front();

  bool is_hovered() const { return (m_flags & kHovered) != 0; }
  bool is_focused() const { return (m_flags & kFocused) != 0; }
  uint8_t flags() const { return m_flags; }

 protected:
  StoredIntRect m_bounds{};
  IViewContainer* m_parent = nullptr;
  uint8_t m_flags = 0;
};
