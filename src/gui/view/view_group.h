// View groups: views that hold views.
//
//   CViewGroup* panel = new CViewGroup(IntRect{0, 0, 300, 200});
//   root->add_child(panel);                  // placed, parented, one reference
//   panel->add_child(new CSimpleLabel(...));  // offsets inside the panel
//
// CViewGroupBase is the root of every container: anchored placement when a
// child is added and when the group is resized, mouse events to the
// captured child or else the hovered one, keys and the wheel to the focused
// child, capture and focus passed up so that every ancestor routes to the
// child on the path, and the redraw bookkeeping (a list of children that
// asked, and a bit that says the whole group must be drawn). CViewGroup is
// the plain container.
//
// Children are ordered front to back: child 0 is drawn last and hit first;
// a new child goes to the back. A group holds one reference on each child
// (documents' readers drop theirs right after adding), and one more on a
// child for the length of each event or request it passes to it, so a
// widget that removes itself in its own handler returns into live memory.
//
// Only one view of the tree has the focused bit: when a group's focused
// child changes, the previous one is told (clear_focused) and redrawn.
//
// Own parts. A widget that makes views for itself (a scrollable's bars, a
// spinner's text box, a drop box's pop-up in the box's group) adds them
// with add_own_part instead of add_child: they are placed, parented, drawn,
// hit, routed to, captured and reordered like any child, and removed with
// the usual remove_child, but they are never registered with the document
// and INodeGroup's get_child_count and get_child leave them out, so the
// document's writer never writes them and a reload makes no second copy.
//
//   m_bar = new CScrollBar(...);  m_bar->AddRef();   // the widget's own reference
//   add_own_part(m_bar);                             // shown
//   remove_child(static_cast<INode*>(m_bar));        // hidden, still held
//
// A group that is only known as its IViewContainer (the parent of a drop
// box) is reached with dynamic_cast<CViewGroupBase*>.
//
// Index
//   - CViewChild
//   - CViewGroupBase
//   - CViewGroup
#pragma once

#include <cstdint>
#include <deque>

#include "gui/view/keyed_deque.h"
#include "gui/view/rect_region.h"
#include "gui/view/view.h"
#include "node/util/busy_flag.h"

class IStyle;

// A child record. The anchor bits (1 left, 2 top, 4 right, 8 bottom) come
// from the child's style when the record is made; 3 without one.
struct CViewChild {
  IView* view = nullptr;
  uint32_t anchor = 3;
  // Made by the widget for itself (add_own_part): not one of its nodes.
  bool own_part = false;
  // The style margin the child was placed with.
  IntRect margin{0, 0, 0, 0};
};

// The key of a child record in the group's list.
struct ViewOfChild {
  IView* operator()(const CViewChild& child) const { return child.view; }
};
struct SameView {
  IView* operator()(IView* view) const { return view; }
};
// The children, front to back, each view once, found by view (keyed_deque.h).
using ViewChildList = KeyedDeque<CViewChild, IView*, ViewOfChild>;
// The children that asked to be drawn again, in order of request, each once.
using RedrawList = KeyedDeque<IView*, IView*, SameView>;

// A view's bounds as a document gives them: relative to its container, in
// the frame the container places a new child from
// (CViewGroupBase::child_document_bounds); its own bounds without a
// container that is a view group.
IntRect document_bounds_of(IView* view);
// What a view answers IDocumentValueHook::get_document_value with, for
// plain views and groups alike: when entry is the view's "bounds" entry
// (bounds), the document bounds as a stored value (StoredIntRect) at out
// and true; else false, writing nothing.
bool copy_document_bounds(IView* view, const AttributeDescriptor* entry, const AttributeDescriptor* bounds,
                          void* out);

// ---------------------------------------------------------------------------
// CViewGroupBase
// ---------------------------------------------------------------------------
class CViewGroupBase : public CTableNode,
                       public IViewContainer,
                       public IMouseHandler,
                       public IKeyboardHandler,
                       public IMouseCapture,
                       public INodeGroup,
                       public IDocumentValueHook {
 public:
  static constexpr uint32_t kRedrawAll = 1;

  CViewGroupBase();
  explicit CViewGroupBase(const IntRect& bounds);
  ~CViewGroupBase() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // IUnknown, INode, IView and IViewContainer give the group; the mouse,
  // keyboard, capture and node-group tables their parts.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  INode* get_parent() override { return m_parent_node; }
  // Parent node = node, parent container = its IViewContainer (or null);
  // then a redraw of the bounds is asked for.
  void set_parent(INode* parent) override;
  void* get_output(uint32_t) override { return static_cast<INode*>(this); }

  // IView
  const IntRect& get_bounds() override { return m_bounds; }
  uint8_t get_state() override { return m_state; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i& point) override { return rect_contains(m_bounds, point); }
  // Stores a different rectangle (asking for a redraw, telling the parent
  // with notify), then moves or stretches the children by their anchors.
  void set_bounds(const IntRect& rect, bool notify) override;
  void detach_parent() override;
  IViewContainer* get_parent_container() override { return m_parent_container; }
  void set_focused() override {}
  // Passes down to the focused child and forgets it.
  void clear_focused() override;
  void invalidate(uint32_t tag = 0) override;
  // Null: a group is always placed with anchor 3 and no margin.
  INode* get_style() override { return nullptr; }
  const char* get_attribute_display_name(uint32_t index) override;
  uint32_t get_attribute_size(uint32_t index) override;
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }

  // IDocumentValueHook: "bounds" in the parent's frame.
  bool get_document_value(uint32_t index, void* out) override;
  // The child's rectangle r in the frame a document gives it in: the
  // offsets that anchored placement turns into r (its anchors and margin
  // as placed; a view that is no child: relative to the top-left corner).
  virtual IntRect child_document_bounds(IView* child, const IntRect& r);
  // The rectangle a child placed from these offsets takes now (its anchors
  // and margin as placed); the offsets themselves for a view that is no
  // child.
  IntRect placed_child_bounds(IView* child, const IntRect& offsets);

  // IViewContainer
  void remove_child(IView* view) override { remove_child(static_cast<INode*>(view)); }
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  void set_focus(IView* child) override;
  void child_bounds_changed(IView*, const IntRect&) override {}
  void reorder_child(IView* child, uint32_t order, uint32_t tag) override;
  IView* get_hovered_child() override { return m_hovered; }
  IView* get_focused_child() override { return m_focused; }

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void wheel(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  // Hover tracking, then the hovered (or captured) child's move.
  void move(IMouseState* state) override;
  void drag(IMouseState* state) override;
  // Hovered child = the child under the pointer (the previous one is not
  // told); the arrow cursor; the new one gets enter.
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void click(IMouseState* state) override;
  void double_click(IMouseState* state) override;

  // IKeyboardHandler: to the focused child.
  void key_down(uint32_t key, IKeyState* keys) override;
  void character(uint32_t key, IKeyState* keys) override;
  void key_up(uint32_t key, IKeyState* keys) override;

  // IMouseCapture
  void set_capture(IView* view, bool capture) override;

  // INodeGroup: the requests and the registration go to the parent's group.
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // Places the view by its anchors and margin, parents it, asks it to be
  // drawn, appends it at the back and registers it; a node that is not a
  // view is refused with the query's answer, a view already held with
  // E_INVALIDARG.
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  // Own parts are not counted or listed.
  uint32_t get_child_count() override;
  INode* get_child(uint32_t index) override;

  // Adds a view the group's widget made for itself (see the top of this
  // file): add_child without the registration, marked as an own part.
  // E_INVALIDARG for a null view, the group itself, or a view already held.
  HRESULT add_own_part(IView* view);
  bool is_own_part(IView* view) const;
  // For groups that draw and hit their own lists of children (tables,
  // roll-downs): the own parts drawn from the back to the front, to be
  // called after the children so the parts lie in front of them, and the
  // front-most own part under the point (null if none), to be tried before
  // the children.
  void draw_own_parts(CRenderContext* context);
  IView* own_part_at(const Point2i& point);

  // Member functions for derived groups.
  void capture_mouse();
  void release_mouse();
  void remove_from_parent();
  // The first child, front to back, that contains the point; null if none.
  IView* child_at(const Point2i& point);
  IView* mouse_target() { return m_captured ? m_captured : m_hovered; }
  // When notify and the parent takes a request for the bounds, marks
  // everything.
  void redraw_whole_group(bool notify);
  // The redraw-all bit, then request_redraw (rect, notify 0, tag -1) on
  // every child from the back to the front.
  void mark_everything(const IntRect& rect);
  void mark_everything_region(const RectRegion& region);

  // The style input's IStyle, or null.
  IStyle* style();

  const std::deque<CViewChild>& children() const { return m_children.items(); }
  const std::deque<IView*>& redraw_list() const { return m_redraw_list.items(); }
  uint32_t redraw_flags() const { return m_redraw_flags; }
  IView* get_captured_child() const { return m_captured; }
  BusyFlag& busy_flag() { return m_busy; }

 protected:
  // Index of the child's record, or -1 (a look-up in the list's index, not
  // a search of the children).
  int find_child(IView* view) const;
  // Places, references, parents and appends the view; asks for its redraw.
  void attach_child(IView* view, bool own_part);
  // Called by remove_child after the record went, before the reference is
  // dropped.
  virtual void on_child_removed(IView* view) { (void)view; }
  // The child that move and enter treat as under the pointer. A group that
  // shows only some of its children narrows it to those.
  virtual IView* hover_child_at(const Point2i& point) { return child_at(point); }
  // Appends the child to the redraw list unless it is listed (no flag).
  void list_for_redraw(IView* child);

  StoredIntRect m_bounds{};
  InputLink m_style{};
  IView* m_hovered = nullptr;
  IView* m_focused = nullptr;
  IView* m_captured = nullptr;
  uint8_t m_state = 0;
  INode* m_parent_node = nullptr;
  IViewContainer* m_parent_container = nullptr;
  BusyFlag m_busy;
  ViewChildList m_children;
  // How many of the records are own parts. Only attach_child and
  // remove_child add or take away an own part's record (the subclasses
  // that fill m_children themselves add nodes, and reordering keeps the
  // set), so the count stays true; with none, the node children are the
  // records themselves and a walk over a group of thousands of children
  // costs one step a child, not a scan of the group for each.
  size_t m_own_part_count = 0;
  uint32_t m_redraw_flags = 0;
  RedrawList m_redraw_list;
};

// ---------------------------------------------------------------------------
// CViewGroup
// ---------------------------------------------------------------------------
class CViewGroup : public CViewGroupBase {
 public:
  static constexpr uint32_t kClassKey = 9012412;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CViewGroup";

  using CViewGroupBase::CViewGroupBase;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // The binary record holds nothing of the group's own.
  void write_binary(FILE*) override {}
  void read_binary(FILE*) override {}

  // Background glyph, the children (all that meet the scissor when
  // everything is marked, else the listed ones, last listed first), overlay.
  void draw(CRenderContext* context) override;
  void end_redraw(CRenderContext* context) override;
  void request_redraw(const IntRect& rect, bool notify, uint32_t tag) override;
  void request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) override;
};
