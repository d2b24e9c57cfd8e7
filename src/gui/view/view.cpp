/*
 * Gives views their base behaviour. Helper functions look up interfaces on objects through
 * QueryInterface. CView keeps its bounds and passes redraw, focus, capture, removal and reordering
 * requests to its parent container. A parent is only recorded when the node offers a view
 * container, and each request does nothing while there is none. Capture also needs the parent to
 * offer the capture interface.
 */
#include "gui/view/view.h"

#include "gui/view/saturate.h"
#include "gui/view/view_group.h"

namespace {

// A null object, a failed QueryInterface or a null result all give null, so callers test a single
// pointer.
template <class T>
T* query_as(IUnknown* object, REFIID riid) {
  if (!object) return nullptr;
  void* out = nullptr;
  if (object->QueryInterface(riid, &out) != S_OK || !out) return nullptr;
  return static_cast<T*>(out);
}

}  // namespace

IMouseHandler* mouse_handler_of(IUnknown* view) { return query_as<IMouseHandler>(view, IMouseHandler::iid()); }
IKeyboardHandler* keyboard_handler_of(IUnknown* view) {
  return query_as<IKeyboardHandler>(view, IKeyboardHandler::iid());
}
IMouseCapture* mouse_capture_of(IUnknown* view) { return query_as<IMouseCapture>(view, IMouseCapture::iid()); }
IViewContainer* view_container_of(IUnknown* node) {
  return query_as<IViewContainer>(node, IViewContainer::iid());
}
IView* view_of(IUnknown* node) { return query_as<IView>(node, IView::iid()); }

// A linked source wins over the locally held value, which is returned cast to INode when there is
// no source.
INode* style_input_node(const InputLink& link) {
  if (link.source) return link.source;
  return static_cast<INode*>(link.local);
}

// ---------------------------------------------------------------------------
// CView
// ---------------------------------------------------------------------------

CView::CView() : CView(IntRect{0, 0, 100, 100}) {}

CView::CView(const IntRect& bounds) { static_cast<IntRect&>(m_bounds) = bounds; }

const DescriptorTable& CView::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CView, m_bounds, "bounds", "bounds", type_code::kIntRect)});
  return table;
}

// Answers the three view interfaces itself and hands every other IID to query_node_interface; a
// null out gives E_POINTER.
HRESULT CView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IView::iid())) {
    *out = static_cast<IView*>(this);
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
  return query_node_interface(this, riid, out);
}

INode* CView::get_parent() { return m_parent; }

// A node that is not a view container leaves the current parent in place.
void CView::set_parent(INode* parent) {
  if (IViewContainer* container = view_container_of(parent)) m_parent = container;
}

// The old bounds are passed along so the parent sees both rectangles; with notify false or no
// parent, only the field changes.
void CView::set_bounds(const IntRect& rect, bool notify) {
  const IntRect old = m_bounds;
  static_cast<IntRect&>(m_bounds) = rect;
  if (notify && m_parent) m_parent->child_bounds_changed(this, old);
}

// Always asks the parent to redraw the whole current bounds; the argument is not used.
void CView::invalidate(uint32_t) {
  const IntRect bounds = m_bounds;
  request_redraw(bounds, true, 0);
}

void CView::request_redraw_region(const RectRegion& region, bool notify, uint32_t) {
  if (notify && m_parent) m_parent->request_child_redraw(this, region);
}

void CView::request_redraw(const IntRect& rect, bool notify, uint32_t) {
  if (notify && m_parent) m_parent->request_child_redraw_clipped(this, rect);
}

bool CView::get_document_value(uint32_t index, void* out) {
  return copy_document_bounds(this, get_attribute_descriptor(index), attributes().get(0), out);
}

const char* CView::get_attribute_display_name(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->display : nullptr;
}

uint32_t CView::get_attribute_size(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->size : 0;
}

void CView::request_focus() {
  if (m_parent) m_parent->set_focus(this);
}

void CView::capture_mouse() {
  if (IMouseCapture* capture = mouse_capture_of(m_parent)) capture->set_capture(this, true);
}

void CView::release_mouse() {
  if (IMouseCapture* capture = mouse_capture_of(m_parent)) capture->set_capture(this, false);
}

void CView::remove_from_parent() {
  if (m_parent) m_parent->remove_child(this);
}

// For example, bounds {10,10,60,40} moved to (100,5) become {100,5,150,35}, keeping the 50 by 30
// size.
void CView::move_to(const Point2i& point, bool notify) {
  const IntRect r = m_bounds;
  // The size is taken wide: bounds may span more than the 32-bit range.
  set_bounds(IntRect{point.x, point.y, saturate_int32(int64_t{point.x} + (int64_t{r.right} - r.left)),
                     saturate_int32(int64_t{point.y} + (int64_t{r.bottom} - r.top))},
             notify);
}

void CView::bring_to_front() {
  if (m_parent) m_parent->reorder_child(this, 1, 0);
}
