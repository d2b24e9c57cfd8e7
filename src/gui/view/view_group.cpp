// Index
//   - construction, queries, node part
//   - placement and resizing
//   - children: add, remove, reorder
//   - mouse and keyboard routing, capture, focus
//   - redraw requests, drawing, end of a redraw
#include "gui/view/view_group.h"

#include <algorithm>
#include <cstring>

#include "gui/skin.h"
#include "gui/styles/style.h"
#include "gui/view/saturate.h"
#include "render/render_context.h"

namespace {

// Anchor bits as used here: 1 follows the group's left edge, 4 its right edge, 2 its top and 8 its
// bottom. The child's rect holds offsets: left and top are distances in from the group's left and
// top edges, and right and bottom are distances in from its right and bottom edges. An axis with
// neither bit keeps the child's values. Example: group {0,0,200,100}, margin 0, child
// {10,10,60,40}. Anchor 3 gives {10,10,60,40}. Anchor 6 gives right 200-60=140 and left 140-50=90.
// Anchor 5 stretches the child to left 10, right 140.
IntRect anchored_placement(const IntRect& child, const IntRect& group, const IntRect& margin, uint32_t anchor) {
  IntRect out = child;
  // Width and height come from the untouched input and are computed in 64 bits, so a single-edge
  // anchor keeps the size and the difference cannot overflow before saturation.
  const int64_t w = int64_t(child.right) - child.left;
  const int64_t h = int64_t(child.bottom) - child.top;
  if (anchor & 1) {
    out.left = saturate_int32(int64_t(group.left) + margin.left + child.left);
    if (!(anchor & 4)) out.right = saturate_int32(out.left + w);
  }
  if (anchor & 4) {
    out.right = saturate_int32(int64_t(group.right) - margin.right - child.right);
    if (!(anchor & 1)) out.left = saturate_int32(out.right - w);
  }
  if (anchor & 2) {
    out.top = saturate_int32(int64_t(group.top) + margin.top + child.top);
    if (!(anchor & 8)) out.bottom = saturate_int32(out.top + h);
  }
  if (anchor & 8) {
    out.bottom = saturate_int32(int64_t(group.bottom) - margin.bottom - child.bottom);
    if (!(anchor & 2)) out.top = saturate_int32(out.bottom - h);
  }
  return out;
}

// The inverse of anchored_placement: the offsets inside the group that
// place a child at r.
IntRect anchored_offsets(const IntRect& r, const IntRect& group, const IntRect& margin, uint32_t anchor) {
  // Continuing the placement example: r {90,10,140,40} with anchor 6 gives right 200-140=60 and
  // left 60-50=10, which brings back the offsets {10,10,60,40}.
  IntRect out = r;
  const int64_t w = int64_t(r.right) - r.left;
  const int64_t h = int64_t(r.bottom) - r.top;
  if (anchor & 1) {
    out.left = saturate_int32(int64_t(r.left) - group.left - margin.left);
    if (!(anchor & 4)) out.right = saturate_int32(out.left + w);
  }
  if (anchor & 4) {
    out.right = saturate_int32(int64_t(group.right) - margin.right - r.right);
    if (!(anchor & 1)) out.left = saturate_int32(out.right - w);
  }
  if (anchor & 2) {
    out.top = saturate_int32(int64_t(r.top) - group.top - margin.top);
    if (!(anchor & 8)) out.bottom = saturate_int32(out.top + h);
  }
  if (anchor & 8) {
    out.bottom = saturate_int32(int64_t(group.bottom) - margin.bottom - r.bottom);
    if (!(anchor & 2)) out.top = saturate_int32(out.bottom - h);
  }
  return out;
}

// Whether a container answers for the view (a group passes focus down).
bool is_container(IView* view) { return view_container_of(view) != nullptr; }

// The old holder of the focus loses its bit and is drawn again without its
// caret; a group passes the loss down to its own focused child.
void drop_focus(IView* view) {
  // The view is kept alive while it loses the bit and is redrawn. For a view group, clear_focused
  // hands the loss on to its own focused child, so the drop runs down the focus path.
  ViewRef hold(view);
  view->clear_focused();
  if (!is_container(view)) view->invalidate(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, queries, node part
// ---------------------------------------------------------------------------

CViewGroupBase::CViewGroupBase() : CViewGroupBase(IntRect{0, 0, 100, 100}) {}

// Bounds are written through the IntRect base of the stored attribute.
CViewGroupBase::CViewGroupBase(const IntRect& bounds) { static_cast<IntRect&>(m_bounds) = bounds; }

CViewGroupBase::~CViewGroupBase() {
  // The group's references go with it; the children must no longer name
  // it as their parent.
  const std::deque<CViewChild> children = m_children.take_all();
  // The list is taken out and the own-part count, redraw list and hover, focus and capture
  // pointers are reset before any child is released. A child freed by its Release is then no
  // longer named by the group.
  m_own_part_count = 0;
  m_redraw_list.clear();
  m_hovered = m_focused = m_captured = nullptr;
  for (const CViewChild& child : children) {
    child.view->detach_parent();
    child.view->Release();
  }
}

const DescriptorTable& CViewGroupBase::inputs() {
  // There is one input port, "style", which takes an IStyle. style() reads it through m_style.
  static const DescriptorTable table(nullptr, {port_entry("style", "style", make_interface_id(interface_key::IStyle))});
  return table;
}

const DescriptorTable& CViewGroupBase::attributes() {
  // "bounds" is the only attribute, at index 0. get_document_value relies on that index.
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CViewGroupBase, m_bounds, "bounds", "bounds", type_code::kIntRect)});
  return table;
}

// The group answers five interfaces itself. Any other id goes to the node-group query, and a null
// out gives E_POINTER.
HRESULT CViewGroupBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IView::iid())) {
    *out = static_cast<IView*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IViewContainer::iid())) {
    *out = static_cast<IViewContainer*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IMouseHandler::iid())) {
    *out = static_cast<IMouseHandler*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IKeyboardHandler::iid())) {
    *out = static_cast<IKeyboardHandler*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IMouseCapture::iid())) {
    *out = static_cast<IMouseCapture*>(this);
    return S_OK;
  }
  return query_node_group_interface(this, this, riid, out);
}

// The node is kept even when it is not a container; m_parent_container is then null and redraw and
// focus requests stop here. The new parent is asked to draw the group's whole rect.
void CViewGroupBase::set_parent(INode* parent) {
  m_parent_node = parent;
  m_parent_container = view_container_of(parent);
  const IntRect bounds = m_bounds;
  request_redraw(bounds, true, 0);
}

// This only cuts the links. Unlike set_parent, it asks for no redraw.
void CViewGroupBase::detach_parent() {
  m_parent_node = nullptr;
  m_parent_container = nullptr;
}

// The tag is ignored: the whole group rect is redrawn with notification.
void CViewGroupBase::invalidate(uint32_t) {
  const IntRect bounds = m_bounds;
  request_redraw(bounds, true, 0);
}

const char* CViewGroupBase::get_attribute_display_name(uint32_t index) {
  // An index outside the table gives null here and size 0 below.
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->display : nullptr;
}

uint32_t CViewGroupBase::get_attribute_size(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->size : 0;
}

uint32_t CViewGroupBase::get_child_count() {
  // Own parts sit in m_children but are hidden from the node view. Example: 5 records of which 2
  // are own parts gives a count of 3.
  return static_cast<uint32_t>(m_children.size() - m_own_part_count);
}

INode* CViewGroupBase::get_child(uint32_t index) {
  // With no own parts the index maps directly. Otherwise own parts are skipped while counting
  // down. Example: [A(own), B, C] with index 1 skips A, passes B and returns C.
  if (m_own_part_count == 0)
    return index < m_children.size() ? static_cast<INode*>(m_children[index].view) : nullptr;
  for (const CViewChild& child : m_children) {
    if (child.own_part) continue;
    if (index == 0) return static_cast<INode*>(child.view);
    --index;
  }
  return nullptr;
}

IStyle* CViewGroupBase::style() { return query_style(style_input_node(m_style)); }

// ---------------------------------------------------------------------------
// Placement and resizing
// ---------------------------------------------------------------------------

void CViewGroupBase::set_bounds(const IntRect& rect, bool notify) {
  const IntRect old = m_bounds;
  // Per-edge deltas are computed in 64 bits. When the rect is unchanged they are all zero, so the
  // children below get their own bounds back.
  const int64_t dl = int64_t(rect.left) - old.left, dt = int64_t(rect.top) - old.top;
  const int64_t dr = int64_t(rect.right) - old.right, db = int64_t(rect.bottom) - old.bottom;
  if (!rects_equal(rect, old)) {
    static_cast<IntRect&>(m_bounds) = rect;
    // The all-ones tag is passed to request_redraw for the whole new rect; the parent hears of the
    // change only when notify is set.
    request_redraw(rect, notify, 0xFFFFFFFFu);
    if (notify && m_parent_container) m_parent_container->child_bounds_changed(this, old);
  }
  // A copy: a child's set_bounds may reach code that changes the list.
  const std::deque<CViewChild> children = m_children;
  // Each shifted edge saturates instead of wrapping.
  auto shift = [](int32_t& edge, int64_t by) { edge = saturate_int32(edge + by); };
  for (const CViewChild& child : children) {
    ViewRef hold(child.view);
    IntRect r = child.view->get_bounds();
    // A pure move (both horizontal deltas equal, both vertical deltas equal) carries every child
    // along, whatever its anchor. Example: {0,0,200,100} to {10,5,210,105} shifts each child by
    // (10,5).
    if (dl == dr && dt == db) {
      shift(r.left, dl);
      shift(r.right, dl);
      shift(r.top, dt);
      shift(r.bottom, dt);
    } else {
      // On a resize, each axis follows the anchor bits as in anchored_placement. Example: widening
      // by 40 on the right (dr=40) moves an anchor-4 child 40 right, makes an anchor-5 child 40
      // wider and leaves an anchor-1 child where it is.
      const uint32_t a = child.anchor;
      if (a & 1) {
        shift(r.left, dl);
        if (!(a & 4)) shift(r.right, dl);
      }
      if (a & 4) {
        shift(r.right, dr);
        if (!(a & 1)) shift(r.left, dr);
      }
      if (a & 2) {
        shift(r.top, dt);
        if (!(a & 8)) shift(r.bottom, dt);
      }
      if (a & 8) {
        shift(r.bottom, db);
        if (!(a & 2)) shift(r.top, db);
      }
    }
    // Children are not told to notify: the group has just asked for its own redraw.
    child.view->set_bounds(r, false);
  }
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------

IntRect document_bounds_of(IView* view) {
  const IntRect bounds = view->get_bounds();
  // Only a parent that is a view group knows the child's anchor and margin. Any other parent, or
  // none, gives the absolute bounds.
  auto* group = dynamic_cast<CViewGroupBase*>(view->get_parent_container());
  return group ? group->child_document_bounds(view, bounds) : bounds;
}

IntRect CViewGroupBase::child_document_bounds(IView* child, const IntRect& r) {
  const int index = find_child(child);
  // A view that is not in the list just gets its rect made relative to the group's top-left
  // corner. Example: group left 50, top 20, r {60,30,90,70} gives {10,10,40,50}.
  if (index < 0) return offset_rect(r, -int64_t{m_bounds.left}, -int64_t{m_bounds.top});
  const CViewChild& record = m_children[static_cast<size_t>(index)];
  return anchored_offsets(r, m_bounds, record.margin, record.anchor);
}

IntRect CViewGroupBase::placed_child_bounds(IView* child, const IntRect& offsets) {
  const int index = find_child(child);
  // A view that is not in the list gets its offsets back unplaced.
  if (index < 0) return offsets;
  const CViewChild& record = m_children[static_cast<size_t>(index)];
  return anchored_placement(offsets, m_bounds, record.margin, record.anchor);
}

bool copy_document_bounds(IView* view, const AttributeDescriptor* entry, const AttributeDescriptor* bounds,
                          void* out) {
  // Only the "bounds" descriptor is answered. Any other index, or a null out, gives false.
  if (!out || !entry || entry != bounds) return false;
  StoredIntRect value{};
  static_cast<IntRect&>(value) = document_bounds_of(view);
  // out must have room for a whole StoredIntRect.
  std::memcpy(out, &value, sizeof value);
  return true;
}

bool CViewGroupBase::get_document_value(uint32_t index, void* out) {
  return copy_document_bounds(this, get_attribute_descriptor(index), attributes().get(0), out);
}

int CViewGroupBase::find_child(IView* view) const { return static_cast<int>(m_children.find(view)); }

// Null, non-view, self and already-present nodes are refused. A query that reports S_OK with a
// null result gives E_QUERY_NOINTERFACE. Only ordinary children are registered with the document.
HRESULT CViewGroupBase::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* found = nullptr;
  HRESULT result = node->QueryInterface(IView::iid(), &found);
  if (result != S_OK || !found) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  IView* view = static_cast<IView*>(found);
  if (view == static_cast<IView*>(this) || find_child(view) >= 0) return E_INVALIDARG;
  attach_child(view, false);
  register_node(node);
  return S_OK;
}

HRESULT CViewGroupBase::add_own_part(IView* view) {
  // The same checks apply as for add_child, minus the node query. Own parts are never registered,
  // which matches remove_child skipping forget_subtree_uids.
  if (!view || view == static_cast<IView*>(this) || find_child(view) >= 0) return E_INVALIDARG;
  attach_child(view, true);
  return S_OK;
}

bool CViewGroupBase::is_own_part(IView* view) const {
  const int index = find_child(view);
  return index >= 0 && m_children[static_cast<size_t>(index)].own_part;
}

void CViewGroupBase::draw_own_parts(CRenderContext* context) {
  // A copy: a part's drawing may reach code that changes the list.
  const std::deque<CViewChild> children = m_children;
  // Drawing runs from the back of the list to the front, so the first record is drawn last, on
  // top. child_at and own_part_at return the first record hit, so the topmost view wins there too.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!it->own_part) continue;
    ViewRef hold(it->view);
    it->view->draw(context);
  }
}

IView* CViewGroupBase::own_part_at(const Point2i& point) {
  for (const CViewChild& child : m_children)
    if (child.own_part && child.view->contains_point(point)) return child.view;
  return nullptr;
}

void CViewGroupBase::attach_child(IView* view, bool own_part) {
  // Anchor 3 (left and top) is the default, so a child without a style keeps its offsets from the
  // group's top-left corner and an unchanged size.
  CViewChild record{view, 3, own_part};
  IntRect margin{0, 0, 0, 0};
  if (IStyle* style = query_style(view->get_style())) {
    record.anchor = style->get_anchor_flags();
    margin = *style->get_margin();
  }
  record.margin = margin;
  // This reference stays until remove_child or the destructor. The ViewRef adds another one that
  // lasts only for the calls below.
  view->AddRef();  // the group's reference
  ViewRef hold(view);
  // The view's current bounds are taken as offsets. Example: group {100,50,300,250}, child
  // {10,10,60,40}, anchor 3, margin 0 gives {110,60,160,90}.
  const IntRect placed = anchored_placement(view->get_bounds(), m_bounds, margin, record.anchor);
  view->set_bounds(placed, true);
  // The record is appended only after set_bounds and set_parent, so find_child does not see the
  // child while those calls run.
  view->set_parent(this);
  m_children.push_back(record);
  if (own_part) ++m_own_part_count;
  const IntRect bounds = view->get_bounds();
  // Once the record exists, the child asks for its placed rect to be drawn.
  view->request_redraw(bounds, true, 0);
}

void CViewGroupBase::remove_child(INode* node) {
  IView* view = view_of(node);
  if (!view) return;
  const int index = find_child(view);
  if (index < 0) return;
  // The bounds outlive the child: the area it uncovers is drawn again.
  const IntRect bounds = view->get_bounds();
  // The child is detached before its record goes, and may take its own parts out of the group
  // while that happens.
  view->detach_parent();
  // A child that leaves may take its own parts out of this group first (an
  // open drop box closes its pop-up): its record is looked up again.
  const int at = find_child(view);
  if (at < 0) return;
  const bool own_part = m_children[static_cast<size_t>(at)].own_part;
  m_children.erase(static_cast<size_t>(at));
  if (own_part) --m_own_part_count;
  // The child is dropped from the redraw list so that neither draw nor end_redraw calls it after
  // the release below.
  m_redraw_list.erase_key(view);
  if (m_hovered == view) m_hovered = nullptr;
  if (m_focused == view) m_focused = nullptr;
  // A captured child takes the capture with it: the groups above let go of
  // the path to it too, up to the window and the system's capture.
  if (m_captured == view) set_capture(view, false);
  on_child_removed(view);
  // An own part was never registered with the document.
  if (!own_part) forget_subtree_uids(node);
  // This releases the group's reference and may free the view, which is why the bounds were copied
  // earlier.
  view->Release();
  request_redraw(bounds, true, 0);
}

void CViewGroupBase::reorder_child(IView* child, uint32_t order, uint32_t) {
  // Index 0 is the front: it is drawn last and hit first. Example: with [A,B,C], order 3 on C
  // gives [A,C,B], and order 1 on C gives [C,A,B]. A move already at the end, or an unknown order,
  // returns without a redraw.
  const int index = find_child(child);
  if (index < 0) return;
  const int last = static_cast<int>(m_children.size()) - 1;
  // The record is a copy because the erase below would invalidate a reference into the list.
  const CViewChild record = m_children[index];
  const auto at = static_cast<size_t>(index);
  switch (order) {
    case 1:
      if (index == 0) return;
      m_children.erase(at);
      m_children.push_front(record);
      break;
    case 2:
      if (index == last) return;
      m_children.erase(at);
      m_children.push_back(record);
      break;
    case 3:
      if (index == 0) return;
      m_children.swap_places(at, at - 1);
      break;
    case 4:
      if (index == last) return;
      m_children.swap_places(at, at + 1);
      break;
    default:
      return;
  }
  const IntRect bounds = child->get_bounds();
  request_redraw(bounds, true, 0);
}

// ---------------------------------------------------------------------------
// Routing
// ---------------------------------------------------------------------------

namespace {
template <class F>
void send_mouse(IView* target, F&& call) {
  if (!target) return;
  ViewRef hold(target);
  if (IMouseHandler* handler = mouse_handler_of(target)) call(handler);
}
template <class F>
void send_keys(IView* target, F&& call) {
  if (!target) return;
  ViewRef hold(target);
  if (IKeyboardHandler* handler = keyboard_handler_of(target)) call(handler);
}
}  // namespace

IView* CViewGroupBase::child_at(const Point2i& point) {
  // Own parts are included. The first view hit, which is the frontmost, is returned.
  for (const CViewChild& child : m_children)
    if (child.view->contains_point(point)) return child.view;
  return nullptr;
}

void CViewGroupBase::button_down(IMouseState* s) {
  send_mouse(mouse_target(), [s](IMouseHandler* h) { h->button_down(s); });
}
void CViewGroupBase::wheel(IMouseState* s) {
  // The wheel goes to the focused child, not to the one under the pointer.
  send_mouse(m_focused, [s](IMouseHandler* h) { h->wheel(s); });
}
void CViewGroupBase::button_up(IMouseState* s) {
  send_mouse(mouse_target(), [s](IMouseHandler* h) { h->button_up(s); });
}
void CViewGroupBase::drag(IMouseState* s) {
  send_mouse(mouse_target(), [s](IMouseHandler* h) { h->drag(s); });
}
void CViewGroupBase::click(IMouseState* s) {
  send_mouse(mouse_target(), [s](IMouseHandler* h) { h->click(s); });
}
void CViewGroupBase::double_click(IMouseState* s) {
  send_mouse(mouse_target(), [s](IMouseHandler* h) { h->double_click(s); });
}

void CViewGroupBase::move(IMouseState* s) {
  const Point2i p = *s->get_position();
  if (!m_captured) {
    // With no capture, hover follows the pointer. The old child gets leave before the new one gets
    // enter, and hold_new keeps the new child alive while the old one's handler runs.
    IView* h = hover_child_at(p);
    if (h != m_hovered) {
      IView* old = m_hovered;
      ViewRef hold_new(h);
      send_mouse(old, [s](IMouseHandler* m) { m->leave(s); });
      // The old child's handler may have changed the children.
      if (h && find_child(h) < 0) h = nullptr;
      send_mouse(h, [s](IMouseHandler* m) { m->enter(s); });
      // The new child is checked again, since its own enter handler may also have removed it.
      m_hovered = (h && find_child(h) >= 0) ? h : nullptr;
    }
    send_mouse(m_hovered, [s](IMouseHandler* m) { m->move(s); });
    return;
  }
  // Under capture, only the captured child's bounds decide hover. Other children get no enter or
  // leave. A drag that leaves the captured child sends it one leave and keeps sending it move.
  IView* c = m_captured;
  ViewRef hold(c);
  const bool inside = rect_contains(c->get_bounds(), p);
  if (inside && m_hovered != c) {
    m_hovered = c;
    send_mouse(c, [s](IMouseHandler* m) { m->enter(s); });
  } else if (!inside && m_hovered == c) {
    m_hovered = nullptr;
    send_mouse(c, [s](IMouseHandler* m) { m->leave(s); });
  }
  send_mouse(c, [s](IMouseHandler* m) { m->move(s); });
}

void CViewGroupBase::enter(IMouseState* s) {
  // The hovered child is chosen before the cursor is set and enter is sent.
  m_hovered = hover_child_at(*s->get_position());
  set_cursor(2);
  send_mouse(m_hovered, [s](IMouseHandler* m) { m->enter(s); });
}

void CViewGroupBase::leave(IMouseState* s) {
  IView* old = m_hovered;
  // The pointer is cleared before leave is sent, so a handler that reaches back into the group
  // finds no hovered child.
  m_hovered = nullptr;
  send_mouse(old, [s](IMouseHandler* m) { m->leave(s); });
}

void CViewGroupBase::key_down(uint32_t key, IKeyState* keys) {
  // Keys reach only the focused child. With none, they are dropped.
  send_keys(m_focused, [&](IKeyboardHandler* h) { h->key_down(key, keys); });
}
void CViewGroupBase::character(uint32_t key, IKeyState* keys) {
  send_keys(m_focused, [&](IKeyboardHandler* h) { h->character(key, keys); });
}
void CViewGroupBase::key_up(uint32_t key, IKeyState* keys) {
  send_keys(m_focused, [&](IKeyboardHandler* h) { h->key_up(key, keys); });
}

void CViewGroupBase::set_capture(IView* view, bool capture) {
  // Capture runs up the tree: each group asks its own parent to capture it. Example: a button in a
  // panel in the root leaves panel.m_captured = button and root.m_captured = panel. A release
  // clears m_captured whatever view is passed.
  m_captured = capture ? view : nullptr;
  if (IMouseCapture* parent = mouse_capture_of(m_parent_container)) parent->set_capture(this, capture);
}

void CViewGroupBase::set_focus(IView* child) {
  // The old holder is dropped only when it differs from the new child. Focus then climbs, so each
  // ancestor's m_focused names the next view on the path.
  if (m_focused && m_focused != child) {
    IView* old = m_focused;
    // The pointer is cleared before drop_focus, so a call that reaches back sees no focus here.
    m_focused = nullptr;
    drop_focus(old);
  }
  m_focused = child;
  if (child) child->set_focused();
  if (m_parent_container) m_parent_container->set_focus(this);
}

void CViewGroupBase::clear_focused() {
  // The loss passes down through drop_focus, which calls a nested group's clear_focused in turn.
  IView* old = m_focused;
  m_focused = nullptr;
  if (old) drop_focus(old);
}

void CViewGroupBase::capture_mouse() {
  // This asks the parent to capture the group; the group's own m_captured is left as it is.
  if (IMouseCapture* parent = mouse_capture_of(m_parent_container)) parent->set_capture(this, true);
}
void CViewGroupBase::release_mouse() {
  if (IMouseCapture* parent = mouse_capture_of(m_parent_container)) parent->set_capture(this, false);
}
void CViewGroupBase::remove_from_parent() {
  // The parent drops its reference, which may free this group before the call returns.
  if (m_parent_container) m_parent_container->remove_child(static_cast<IView*>(this));
}

// ---------------------------------------------------------------------------
// Redraw requests
// ---------------------------------------------------------------------------

void CViewGroupBase::list_for_redraw(IView* child) { m_redraw_list.push_back(child); }

bool CViewGroupBase::request_child_redraw_clipped(IView* child, const IntRect& rect) {
  // The rect is clipped to the group, and a miss is refused. Example: group {0,0,100,100} and rect
  // {80,80,150,150} pass {80,80,100,100} up. A group without a parent takes the request itself.
  IntRect r = rect;
  if (!intersect_rect(r, m_bounds)) return false;
  if (m_parent_container && !m_parent_container->request_child_redraw_clipped(this, r)) return false;
  BusyFlag::Scope lock(m_busy);
  list_for_redraw(child);
  return true;
}

bool CViewGroupBase::request_child_redraw(IView* child, const RectRegion& region) {
  // Unlike the rect form, a region is refused when the whole group is already marked, and also
  // when there is no parent. The region is passed up unclipped.
  if (m_redraw_flags & kRedrawAll) return false;
  if (!region.meets(m_bounds)) return false;
  if (!m_parent_container) return false;
  BusyFlag::Scope lock(m_busy);
  const bool taken = m_parent_container->request_child_redraw(this, region);
  if (taken) list_for_redraw(child);
  return taken;
}

void CViewGroupBase::redraw_whole_group(bool notify) {
  // The group is marked only when notify is set and the parent takes its rect. Otherwise this does
  // nothing.
  const IntRect bounds = m_bounds;
  if (notify && m_parent_container && m_parent_container->request_child_redraw_clipped(this, bounds))
    mark_everything(bounds);
}

void CViewGroupBase::mark_everything(const IntRect& rect) {
  // The flag makes draw paint every child that meets the scissor. Children are marked from back to
  // front without notifying, since the group's request already covers them.
  m_redraw_flags |= kRedrawAll;
  const std::deque<CViewChild> children = m_children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    ViewRef hold(it->view);
    it->view->request_redraw(rect, false, 0xFFFFFFFFu);
  }
}

void CViewGroupBase::mark_everything_region(const RectRegion& region) {
  // This is the region form of mark_everything, with the same order and the same copy of the list.
  m_redraw_flags |= kRedrawAll;
  const std::deque<CViewChild> children = m_children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    ViewRef hold(it->view);
    it->view->request_redraw_region(region, false, 0xFFFFFFFFu);
  }
}

// ---------------------------------------------------------------------------
// CViewGroup
// ---------------------------------------------------------------------------

void CViewGroup::request_redraw(const IntRect& rect, bool notify, uint32_t) {
  // With notify and a parent, the children are marked only if the parent takes the request.
  // Otherwise they are marked directly.
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw_clipped(this, rect)) mark_everything(rect);
    return;
  }
  mark_everything(rect);
}

void CViewGroup::request_redraw_region(const RectRegion& region, bool notify, uint32_t) {
  // With notify and a parent, the children are marked only if the parent takes the region.
  // Otherwise they are marked directly.
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw(this, region)) mark_everything_region(region);
    return;
  }
  mark_everything_region(region);
}

void CViewGroup::draw(CRenderContext* context) {
  // The order is background, then children, then overlay, each glyph over the whole group rect.
  IStyle* look = style();
  if (look) {
    if (IGlyph* background = look->get_background()) background->draw_int_rect(context, m_bounds);
  }
  // When everything is marked, each child that meets the scissor is drawn, from back to front;
  // edges count, so a child that only touches the scissor is drawn. Otherwise only listed children
  // are drawn, in the reverse of the order they were listed.
  if (m_redraw_flags & kRedrawAll) {
    IntRect scissor{};
    context->get_scissor(&scissor);
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
      if (rects_intersect(it->view->get_bounds(), scissor)) it->view->draw(context);
  } else {
    for (auto it = m_redraw_list.rbegin(); it != m_redraw_list.rend(); ++it) (*it)->draw(context);
  }
  if (look) {
    if (IGlyph* overlay = look->get_overlay()) overlay->draw_int_rect(context, m_bounds);
  }
}

void CViewGroup::end_redraw(CRenderContext* context) {
  // Only listed children get end_redraw. The list and the everything flag are then reset, so the
  // next frame starts with nothing marked.
  BusyFlag::Scope lock(m_busy);
  for (IView* view : m_redraw_list) view->end_redraw(context);
  m_redraw_list.clear();
  m_redraw_flags &= ~kRedrawAll;
}
