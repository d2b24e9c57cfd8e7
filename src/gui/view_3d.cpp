/*
 * Puts a 3-D scene on screen inside a view's bounds and turns its mouse events into world-space
 * pick rays for a scene view adapter. The adapter is taken from a process-wide slot when each view
 * is made; when the slot is empty, a pass-through adapter forwards events to the scene node's
 * ISceneMouseHandler. ViewSceneEvent wraps the current mouse state together with the ray, and it
 * answers camera queries with the identity when no camera is linked. For each mouse event,
 * prepare_event runs first, then become_adapter_view makes this view and its scene the adapter's
 * current ones, and only then does the adapter get the call. All views share one background glyph
 * and material.
 */
#include "gui/view_3d.h"

#include "gui/skin.h"
#include "gui/view/saturate.h"
#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "node/geometry/rays.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "platform/threads.h"
#include "render/font.h"
#include "render/glyph.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

// Sections:
//   1. The adapter slot and the pass-through
//   2. The shared background
//   3. ViewSceneEvent
//   4. C3DView: node and ports
//   5. C3DView: drawing
//   6. C3DView: events

namespace {

// Null for a null object or for any answer other than S_OK.
template <typename Interface>
Interface* query(IUnknown* object) {
  void* out = nullptr;
  if (!object || object->QueryInterface(Interface::iid(), &out) != S_OK) return nullptr;
  return static_cast<Interface*>(out);
}

// A function-local static that starts null, so views fall back to the pass-through until an
// adapter is set.
ISceneViewAdapter*& adapter_slot() {
  static ISceneViewAdapter* slot = nullptr;
  return slot;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. The adapter slot and the pass-through
// ---------------------------------------------------------------------------

ISceneViewAdapter* scene_view_adapter() {
  // Built once and never destroyed, so views may keep this pointer until shutdown. Each view reads
  // the slot only in its constructor, so a later set_scene_view_adapter reaches only views made
  // after it, and passing null brings back the pass-through for them.
  static platform::NeverDestroyed<CPassThroughSceneAdapter> pass_through;
  ISceneViewAdapter* slot = adapter_slot();
  return slot ? slot : &*pass_through;
}

void set_scene_view_adapter(ISceneViewAdapter* adapter) { adapter_slot() = adapter; }

// A null node, or one without ISceneMouseHandler, leaves the handler null. Hit tests then answer
// false and events answer S_OK.
void CPassThroughSceneAdapter::set_wrapped_node(IUnknown* node) {
  m_node = node;
  m_handler = query<ISceneMouseHandler>(node);
}

// Only the current view clears the state, so destroying another view leaves the current scene
// alone.
void CPassThroughSceneAdapter::forget_view(C3DView* view) {
  if (!view || m_view != view) return;
  m_view = nullptr;
  m_node = nullptr;
  m_handler = nullptr;
}

bool CPassThroughSceneAdapter::hit_test(const Ray& ray, float* distance) {
  return m_handler && m_handler->hit_test(ray, distance);
}
bool CPassThroughSceneAdapter::hit_test(const Ray& ray) { return m_handler && m_handler->hit_test(ray); }

HRESULT CPassThroughSceneAdapter::on_button_down(SceneMouseEvent* event) {
  // Focus goes to the current view even when no scene handler is set.
  if (m_view) m_view->request_focus();
  return m_handler ? m_handler->on_button_down(event) : S_OK;
}
HRESULT CPassThroughSceneAdapter::on_wheel(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_wheel(event) : S_OK;
}
HRESULT CPassThroughSceneAdapter::on_button_up(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_button_up(event) : S_OK;
}
HRESULT CPassThroughSceneAdapter::on_move(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_move(event) : S_OK;
}
HRESULT CPassThroughSceneAdapter::on_drag(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_drag(event) : S_OK;
}

// ---------------------------------------------------------------------------
// 2. The shared background
// ---------------------------------------------------------------------------

SharedViewBackground& shared_view_background() {
  // A single instance for all views, made on first use.
  static SharedViewBackground background;
  return background;
}

// ---------------------------------------------------------------------------
// 3. ViewSceneEvent
// ---------------------------------------------------------------------------

HRESULT ViewSceneEvent::QueryInterface(REFIID riid, void** out) {
  // Only IUnknown and IMouseState are answered; any other IID clears out.
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IMouseState::iid())) {
    *out = static_cast<IMouseState*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// Without a state, zeros are written into a member and its address is returned, so the pointer
// stays valid as long as the event does. The same holds for the three getters that follow.
Vector2* ViewSceneEvent::get_position_f() {
  if (m_state) return m_state->get_position_f();
  m_zero_f = Vector2{0, 0};
  return &m_zero_f;
}
Vector2* ViewSceneEvent::get_movement_f() {
  if (m_state) return m_state->get_movement_f();
  m_zero_f = Vector2{0, 0};
  return &m_zero_f;
}
Point2i* ViewSceneEvent::get_position() {
  if (m_state) return m_state->get_position();
  m_zero = Point2i{0, 0};
  return &m_zero;
}
Point2i* ViewSceneEvent::get_movement() {
  if (m_state) return m_state->get_movement();
  m_zero = Point2i{0, 0};
  return &m_zero;
}
int32_t ViewSceneEvent::get_wheel_steps() { return m_state ? m_state->get_wheel_steps() : 0; }
uint32_t ViewSceneEvent::get_held_time() { return m_state ? m_state->get_held_time() : 0; }
uint32_t ViewSceneEvent::get_buttons() { return m_state ? m_state->get_buttons() : 0; }
uint32_t ViewSceneEvent::get_unused_value() { return m_state ? m_state->get_unused_value() : 0; }
IKeyState* ViewSceneEvent::get_key_state() { return m_state ? m_state->get_key_state() : nullptr; }
int32_t ViewSceneEvent::get_wheel_steps_again() { return m_state ? m_state->get_wheel_steps_again() : 0; }

// A view may send events before a camera is linked: then the camera
// operations answer the identity rather than reading a camera that is not
// there.
void ViewSceneEvent::get_camera_local_matrix(Matrix4* out) {
  if (!out) return;
  ICamera* camera = m_view.get_camera();
  if (camera) *out = *camera->get_local_matrix();
  else set_identity_matrix(*out);
}
void ViewSceneEvent::get_camera_projection(Matrix4* out) {
  if (!out) return;
  ICamera* camera = m_view.get_camera();
  if (camera) *out = *camera->get_projection_matrix();
  else set_identity_matrix(*out);
}
void ViewSceneEvent::get_camera_view(Matrix4* out) {
  if (!out) return;
  ICamera* camera = m_view.get_camera();
  if (camera) *out = *camera->get_view_matrix();
  else set_identity_matrix(*out);
}
void ViewSceneEvent::get_camera_inverse_projection(Matrix4* out) {
  if (!out) return;
  ICamera* camera = m_view.get_camera();
  if (camera) *out = *camera->get_inverse_projection();
  else set_identity_matrix(*out);
}

// ---------------------------------------------------------------------------
// 4. C3DView: node and ports
// ---------------------------------------------------------------------------

namespace {
// Every channel starts at zero from value initialisation and alpha is then set to 1, giving the
// background colour's default.
StoredColour opaque_black() {
  StoredColour colour{};
  colour.a = 1.0f;
  return colour;
}
}  // namespace

C3DView::C3DView()
    : m_background(this, kBackground, &C3DView::background_changed, &C3DView::background_changed, opaque_black()),
      m_adapter(scene_view_adapter()) {
  // The link for the background input stores into m_background, so a value set without a source
  // lands there.
  m_links[kBackground].local = &m_background;
}

C3DView::~C3DView() {
  // The adapter may still name this view and the scene it handed over.
  if (m_adapter) m_adapter->forget_view(this);
}

// The two listener interfaces are member objects, not this view; every other IID goes to CView.
HRESULT C3DView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, ISceneListener::iid())) {
    *out = static_cast<ISceneListener*>(&m_scene_listener);
    return S_OK;
  }
  if (is_equal_guid(riid, ICameraListener::iid())) {
    *out = static_cast<ICameraListener*>(&m_camera_listener);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

const DescriptorTable& C3DView::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("scene", "scene", IChangeListener::iid()),
                                               port_entry("camera", "camera", ICamera::iid()),
                                               value_port_entry("background_colour", "background colour",
                                                                type_code::kColour)});
  return table;
}

// The background is exposed as the IColourValue of m_background, while the scene and camera inputs
// expose the listener members.
void* C3DView::get_input_data(uint32_t input) {
  switch (input) {
    case kScene: return static_cast<ISceneListener*>(&m_scene_listener);
    case kCamera: return static_cast<ICameraListener*>(&m_camera_listener);
    case kBackground: return static_cast<IColourValue*>(&m_background);
    default: return nullptr;
  }
}

void C3DView::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CView::set_input_link(input, source, source_output);
  // Only while this view is the adapter's does its new scene replace the
  // adapter's: another view's scene is that view's business.
  if (input == kScene && m_adapter && m_adapter->current_view() == this) m_adapter->set_wrapped_node(scene_node());
  // Any link change, including a cleared one, asks for a redraw.
  invalidate();
}

// Goes through set_input_link, so clearing the scene also updates the adapter when this view is
// its current one.
void C3DView::clear_input_link(uint32_t input) { set_input_link(input, nullptr, kNoOutput); }

INode* C3DView::scene_node() {
  const InputLink& link = m_links[kScene];
  // A link that link_accepted refuses counts as no link at all; camera_node applies the same rule.
  if (!link.source || !link_accepted(link.source, link.source_output, this, kScene)) return nullptr;
  return link.source;
}

IChangeListener* C3DView::scene_listener() { return query<IChangeListener>(scene_node()); }

INode* C3DView::camera_node() {
  const InputLink& link = m_links[kCamera];
  if (!link.source || !link_accepted(link.source, link.source_output, this, kCamera)) return nullptr;
  return link.source;
}

ICamera* C3DView::get_camera() { return query<ICamera>(camera_node()); }

// The view is set before the scene, so the adapter sees this view and its scene together. This
// runs before every adapter call, so the adapter follows whichever view last drew or had an event.
void C3DView::become_adapter_view() {
  if (!m_adapter) return;
  m_adapter->set_view(this);
  m_adapter->set_wrapped_node(scene_node());
}

// ---------------------------------------------------------------------------
// 5. C3DView: drawing
// ---------------------------------------------------------------------------

void C3DView::draw(CRenderContext* context) {
  if (!context) return;
  const IntRect bounds = m_bounds;
  SharedViewBackground& background = shared_view_background();
  // Only the local colour counts; every view shares the material, so each
  // writes its own just before the rectangle.
  if (background.material) background.material->set_colour_swapped(&m_background.get().b);
  if (background.glyph) background.glyph->draw_int_rect(context, bounds);

  ICamera* camera = get_camera();
  if (!camera) {
    if (IFont* font = get_default_font())
      font->draw_text(
          context, Point2i{saturate_int32(int64_t{bounds.left} + 5), saturate_int32(int64_t{bounds.top} + 5)},
          0xFFFFFFFFu, kNoCameraText, -2, 0);
    return;
  }
  // A view of no size (or inverted bounds from a document) has no
  // viewport the device would take: the scene would land in the previous
  // one.
  if (is_degenerate()) return;

  // The context's getters hand out shared statics: copy all three first.
  const Matrix4 projection = *context->get_projection();
  const Matrix4 view = *context->get_view();
  const Matrix4 world = *context->get_world(0);

  // Only the depth buffer is cleared, to 1.0, so the background just drawn stays visible behind
  // the scene.
  if (IDirect3DDevice9* device = context->get_device()) device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // Filled as left, top, right, bottom from the integer bounds.
  const FloatRect viewport{static_cast<float>(bounds.left), static_cast<float>(bounds.top),
                           static_cast<float>(bounds.right), static_cast<float>(bounds.bottom)};
  camera->set_viewport(&viewport);
  context->set_projection(*camera->get_projection_matrix());
  context->set_view(*camera->get_view_matrix());
  // Puts the camera node's address into the context's user value while the scene renders.
  context->set_user_value(reinterpret_cast<uintptr_t>(camera_node()));
  context->set_viewport(bounds);
  context->push_scissor();
  context->intersect_scissor(bounds);

  // The scene renders only when its node exposes IChangeListener.
  if (IChangeListener* scene = scene_listener()) scene->render(context);

  // Restores in reverse: the scissor, the saved view, projection and world, and then the viewport
  // set back to the screen rectangle.
  context->pop_scissor();
  context->set_view(view);
  context->set_projection(projection);
  context->set_world(0, world);
  context->set_viewport(*context->get_screen_rect());

  // Runs after the restore, so the hook draws with the screen's matrices and viewport.
  if (m_adapter) {
    become_adapter_view();
    m_adapter->draw_hook(context);
  }
}

// ---------------------------------------------------------------------------
// 6. C3DView: events
// ---------------------------------------------------------------------------

void C3DView::prepare_event(IMouseState* state) {
  // The state is stored on every event, but the ray changes only when there is a state and a
  // camera and the view has a size.
  m_event.set_state(state);
  const IntRect bounds = m_bounds;
  // Without a size there is no pointer position inside the view: the
  // previous ray stays (a division by a zero half size would hand NaN
  // rays to every hit test).
  ICamera* camera = get_camera();
  if (state && camera && !is_degenerate()) {
    // Document bounds may span more than the 32-bit range.
    const float hw = static_cast<float>(int64_t{bounds.right} - bounds.left) * 0.5f;
    const float hh = static_cast<float>(int64_t{bounds.bottom} - bounds.top) * 0.5f;
    const Vector2 at = *state->get_position_f();
    // The pointer maps to -1..1 across the bounds, with y flipped. Example: bounds
    // {100,50,300,150} give hw 100 and hh 50, so a pointer at (300,50) becomes (1,1) and one at
    // (200,100) becomes (0,0).
    const Vector2 ndc{(at.x - static_cast<float>(bounds.left) - hw) / hw,
                      -((at.y - static_cast<float>(bounds.top) - hh) / hh)};
    // The ray in world space: the camera's world matrix is the inverse of
    // the view matrix the picture was drawn with, also for a camera inside
    // a moved group.
    const Matrix4* eye_to_world = nullptr;
    if (auto* placed = query<ITransformable>(camera_node())) eye_to_world = placed->get_world_matrix();
    Ray ray;
    make_pick_ray(ray, ndc, *camera->get_inverse_projection(),
                  eye_to_world ? *eye_to_world : *camera->get_local_matrix());
    m_event.set_ray(ray);
  }
  // Reset on every event, even when the previous ray is kept.
  m_event.set_hit_distance(-1e12f);
}

void C3DView::button_down(IMouseState* state) {
  prepare_event(state);
  // Capture comes before the adapter runs, so the drag and button-up come to this view even
  // outside its bounds.
  capture_mouse();
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_button_down(&m_event);
}

void C3DView::wheel(IMouseState* state) {
  prepare_event(state);
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_wheel(&m_event);
}

void C3DView::button_up(IMouseState* state) {
  prepare_event(state);
  // The mouse is kept only while an adapter says it holds it for this view; without an adapter it
  // is always released.
  if (!m_adapter || !m_adapter->holds_mouse(this)) release_mouse();
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_button_up(&m_event);
}

void C3DView::move(IMouseState* state) {
  prepare_event(state);
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_move(&m_event);
}

void C3DView::drag(IMouseState* state) {
  prepare_event(state);
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_drag(&m_event);
}

void C3DView::enter(IMouseState* state) {
  CView::enter(state);
  // Focus is asked for on entry, so the keys reach this view's adapter.
  request_focus();
  prepare_event(state);
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->on_enter(&m_event);
}

void C3DView::leave(IMouseState* state) {
  CView::leave(state);
  prepare_event(state);
  // No become_adapter_view here, so the leave goes to whichever view is the adapter's current one.
  if (m_adapter) m_adapter->on_leave(&m_event);
}

// The keys skip prepare_event, so the event keeps the last mouse state and ray.
void C3DView::key_down(uint32_t key, IKeyState* keys) {
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->key_down(key, keys);
}

void C3DView::character(uint32_t key, IKeyState* keys) {
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->character(key, keys);
}

void C3DView::key_up(uint32_t key, IKeyState* keys) {
  if (!m_adapter) return;
  become_adapter_view();
  m_adapter->key_up(key, keys);
}

INode* create_3d_view() { return create_node_of<C3DView>(); }
