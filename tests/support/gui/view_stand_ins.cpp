#include "view_stand_ins.h"

#include <cstring>

#include "platform/d3dx/d3dx_math.h"
#include "render/render_context.h"

namespace view_stand_in {

namespace {
// True when riid is the given interface or IUnknown; *out is written only then, so each caller
// nulls it itself on a miss.
bool answer(REFIID riid, const GUID& id, void* object, void** out) {
  if (!is_equal_guid(riid, id) && !is_equal_guid(riid, IID_IUnknown)) return false;
  *out = object;
  return true;
}
}  // namespace

HRESULT ScriptedMouseState::QueryInterface(REFIID riid, void** out) {
  // A null out pointer is refused before anything is written.
  if (!out) return E_POINTER;
  if (answer(riid, IMouseState::iid(), static_cast<IMouseState*>(this), out)) return S_OK;
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

ScriptedMouseState& ScriptedMouseState::at(int32_t x, int32_t y) {
  // Movement is measured from the previous position: from the start (0,0), at(40, 30) gives
  // movement (40, 30), and at(45, 28) after it gives (5, -2).
  movement = Point2i{x - position.x, y - position.y};
  position = Point2i{x, y};
  movement_f = Vector2{static_cast<float>(movement.x), static_cast<float>(movement.y)};
  position_f = Vector2{static_cast<float>(x), static_cast<float>(y)};
  return *this;
}

HRESULT FakeKeyState::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (answer(riid, IKeyState::iid(), static_cast<IKeyState*>(this), out)) return S_OK;
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

bool FakeKeyState::is_key_down(uint32_t key) {
  // Linear scan of the held keys; a key held twice still counts as down, and only lift_all
  // releases keys.
  for (uint32_t k : down)
    if (k == key) return true;
  return false;
}

// ---------------------------------------------------------------------------
// RecordingScene
// ---------------------------------------------------------------------------

HRESULT RecordingScene::QueryInterface(REFIID riid, void** out) {
  // INodeGroup is answered with the IChangeListener base pointer, the same one used for
  // IChangeListener.
  if (is_equal_guid(riid, IChangeListener::iid()) || is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<IChangeListener*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    *out = static_cast<ISceneMouseHandler*>(this);
    return S_OK;
  }
  return query_node_interface(this, riid, out);
}

const DescriptorTable& RecordingScene::outputs() {
  // The scene's port type, so a view's "scene" input takes it.
  static const DescriptorTable table(nullptr, {port_entry("scene", "scene", make_interface_id(612512))});
  return table;
}

// ---------------------------------------------------------------------------
// RecordingContainer
// ---------------------------------------------------------------------------

HRESULT RecordingContainer::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IView::iid())) {
    *out = static_cast<IView*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IViewContainer::iid())) {
    *out = static_cast<IViewContainer*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IMouseCapture::iid())) {
    *out = static_cast<IMouseCapture*>(this);
    return S_OK;
  }
  return query_node_interface(this, riid, out);
}

const GUID& RecordingContainer::get_class_id() {
  // Built on the first call and returned by reference, so every call gives the same identifier
  // object.
  static const GUID id = make_class_id(990033);
  return id;
}

void RecordingContainer::remove_child(IView* view) {
  // Recorded before detach_parent is called on the view; the container keeps no child list to
  // update.
  removals.push_back(view);
  view->detach_parent();
}

bool RecordingContainer::request_child_redraw(IView*, const RectRegion&) {
  // Region requests are only counted, while clipped requests keep their rectangles in redraws.
  ++region_requests;
  return true;
}

bool RecordingContainer::request_child_redraw_clipped(IView*, const IntRect& rect) {
  redraws.push_back(rect);
  return true;
}

void RecordingContainer::set_focus(IView* child) {
  focus_requests.push_back(child);
  // focused is what get_focused_child returns; set_focused is then called on the child, so the
  // child must not be null.
  focused = child;
  child->set_focused();
}

void RecordingContainer::child_bounds_changed(IView* child, const IntRect& old_rect) {
  bounds_changes.push_back(BoundsChange{child, old_rect});
}

// Only the order is kept; the child and the tag are dropped.
void RecordingContainer::reorder_child(IView*, uint32_t order, uint32_t) { reorders.push_back(order); }

void RecordingContainer::set_capture(IView* view, bool capture) { captures.push_back(Capture{view, capture}); }

// ---------------------------------------------------------------------------
// FillGlyph
// ---------------------------------------------------------------------------

HRESULT FillGlyph::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (answer(riid, IGlyph::iid(), static_cast<IGlyph*>(this), out)) return S_OK;
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void FillGlyph::draw_rect(CRenderContext* context, const FloatRect& rect) {
  // Each side is truncated toward zero: (1.7, 2.2, 10.9, 5.5) becomes (1, 2, 10, 5).
  draw_int_rect(context, IntRect{static_cast<int32_t>(rect.left), static_cast<int32_t>(rect.top),
                                 static_cast<int32_t>(rect.right), static_cast<int32_t>(rect.bottom)});
}

void FillGlyph::draw_int_rect(CRenderContext* context, const IntRect& rect) {
  // Recorded even when nothing is drawn, so tests without a material or context can still check
  // the rectangles.
  drawn.push_back(rect);
  if (!material || !context) return;
  // The context's material is put back after the quad, so the glyph leaves the caller's material
  // as it was.
  tessaline::IMaterial* previous = context->get_material();
  context->set_material(material);
  context->draw_plain_quad_int(rect);
  context->set_material(previous);
}

void FillGlyph::draw_at(CRenderContext* context, const Point2i& point) {
  // A point becomes a 1 x 1 rectangle: (3,4) draws (3,4,4,5).
  draw_int_rect(context, IntRect{point.x, point.y, point.x + 1, point.y + 1});
}

// ---------------------------------------------------------------------------
// draw_view_as_shell
// ---------------------------------------------------------------------------

void draw_view_as_shell(IView* view, CRenderContext* context, const IntRect& dirty) {
  IDirect3DDevice9* device = context->get_device();
  // Value-initialised to zeros; indexes 0, 5, 10 and 15 are the diagonal of the 4 x 4 array.
  Matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i * 5] = 1.0f;
  context->set_world(0, identity);
  context->set_view(identity);
  const IntRect* screen = context->get_screen_rect();
  D3DXMATRIX ortho;
  // Left 0, right width, bottom height, top 0: for an 800 x 600 screen, pixel (0,0) maps to the
  // top-left and (800,600) to the bottom-right.
  D3DXMatrixOrthoOffCenterLH(&ortho, 0.0f, static_cast<float>(screen->right - screen->left),
                             static_cast<float>(screen->bottom - screen->top), 0.0f, 0.0f, 10.0f);
  Matrix4 projection;
  // Copied as raw floats into the renderer's matrix type.
  std::memcpy(projection.m, &ortho, sizeof projection.m);
  context->set_projection(projection);
  // Pushed first so the caller's scissor comes back once the view has drawn.
  context->push_scissor();
  context->set_scissor(dirty);
  // view->draw runs even without a device; only BeginScene and EndScene need one.
  if (device) device->BeginScene();
  view->draw(context);
  if (device) device->EndScene();
  context->pop_scissor();
}

}  // namespace view_stand_in
