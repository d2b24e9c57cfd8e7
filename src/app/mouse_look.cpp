#include "app/mouse_look.h"

#include <algorithm>

#include "app/app_window.h"
#include "app/platform_context.h"
#include "node/geometry/geometry.h"
#include "platform/win32/win32_api.h"
#include "scene/physics/physics_object.h"

// Index
//   1. Interfaces and the one controller
//   2. Mouse events and keys
//   3. Toggling and ending mouse look
//   4. Edit moves
//   5. The per-frame update

namespace {

template <typename Interface>
Interface* query(IUnknown* object) {
  void* out = nullptr;
  if (!object || object->QueryInterface(Interface::iid(), &out) != S_OK) return nullptr;
  return static_cast<Interface*>(out);
}

Vector3 rotate(const Vector3& v, const Matrix4& matrix) {
  Vector3 out{};
  vec3_transform_normal(out, v, matrix);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Interfaces and the one controller
// ---------------------------------------------------------------------------

HRESULT CMouseLookController::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IUpdatable::iid())) {
    *out = static_cast<IUpdatable*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    *out = static_cast<ISceneMouseHandler*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IKeyboardHandler::iid())) {
    *out = static_cast<IKeyboardHandler*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

CMouseLookController& mouse_look_controller() {
  static CMouseLookController* const controller = new CMouseLookController();
  return *controller;
}

void CMouseLookController::set_wrapped_node(IUnknown* node) {
  m_node = node;
  m_handler = query<ISceneMouseHandler>(node);
}

void CMouseLookController::forget_view(C3DView* view) {
  if (!view || m_view != view) return;
  // The view is going: mouse look ends without asking it to let go.
  end_mouse_look(false);
  m_edit = false;
  m_view = nullptr;
  m_node = nullptr;
  m_handler = nullptr;
}

void CMouseLookController::clear() {
  release();
  m_edit = false;
  m_view = nullptr;
  m_node = nullptr;
  m_handler = nullptr;
  m_window = nullptr;
  m_input = nullptr;
  m_keys = nullptr;
}

// ---------------------------------------------------------------------------
// 2. Mouse events and keys
// ---------------------------------------------------------------------------

HRESULT CMouseLookController::on_button_down(SceneMouseEvent* event) {
  if (m_view) m_view->request_focus();
  IMouseState* mouse = event ? event->mouse_state() : nullptr;
  if (mouse && (mouse->get_buttons() & 2u)) toggle_mouse_look();
  // The press that turned mouse look on is the controller's alone.
  if (m_look) return S_OK;
  return m_handler ? m_handler->on_button_down(event) : S_OK;
}

HRESULT CMouseLookController::on_wheel(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_wheel(event) : S_OK;
}
HRESULT CMouseLookController::on_button_up(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_button_up(event) : S_OK;
}
HRESULT CMouseLookController::on_drag(SceneMouseEvent* event) {
  return m_handler ? m_handler->on_drag(event) : S_OK;
}

HRESULT CMouseLookController::on_move(SceneMouseEvent* event) {
  // A move that panned, dollied or turned the camera is not also a move
  // over the scene (a hovered object would react to a camera drag).
  if (edit_move(event) || m_look) return S_OK;
  return m_handler ? m_handler->on_move(event) : S_OK;
}

void CMouseLookController::key_down(uint32_t, IKeyState* keys) {
  if (!keys) keys = m_keys;
  if (!keys || !m_view) return;
  if (keys->is_key_down(kControlKey) || keys->is_key_down(kShiftKey)) {
    m_view->capture_mouse();
    m_edit = true;
  }
}

void CMouseLookController::key_up(uint32_t, IKeyState* keys) {
  if (!keys) keys = m_keys;
  if (!m_edit || m_look || !keys) return;
  if (keys->is_key_down(kControlKey) || keys->is_key_down(kShiftKey)) return;
  if (m_view) m_view->release_mouse();
  m_edit = false;
}

IKeyState* CMouseLookController::keys_of(SceneMouseEvent* event) const {
  IMouseState* mouse = event ? event->mouse_state() : nullptr;
  IKeyState* keys = mouse ? mouse->get_key_state() : nullptr;
  return keys ? keys : m_keys;
}

// ---------------------------------------------------------------------------
// 3. Toggling and ending mouse look
// ---------------------------------------------------------------------------

void CMouseLookController::toggle_mouse_look() {
  if (m_look) {
    end_mouse_look(true);
    return;
  }
  m_look = true;
  ShowCursor(FALSE);
  m_edit = true;
  if (m_window) {
    m_window->set_exclusive_input(true);
    m_window->set_blocking(false);
  }
  if (m_view) m_view->capture_mouse();
}

void CMouseLookController::release() { end_mouse_look(true); }

void CMouseLookController::cancel() {
  end_mouse_look(true);
  m_edit = false;
}

void CMouseLookController::end_mouse_look(bool touch_view) {
  if (!m_look) return;
  m_look = false;
  ShowCursor(TRUE);
  m_edit = false;
  if (m_window) {
    m_window->set_exclusive_input(false);
    m_window->set_blocking(true);
  }
  if (touch_view && m_view) m_view->release_mouse();
}

// ---------------------------------------------------------------------------
// 4. Edit moves
// ---------------------------------------------------------------------------

bool CMouseLookController::edit_move(SceneMouseEvent* event) {
  if (!m_edit || m_look || !m_view) return false;
  IMouseState* mouse = event ? event->mouse_state() : nullptr;
  IKeyState* keys = keys_of(event);
  ICamera* camera = m_view->get_camera();
  if (!mouse || !keys || !camera) return false;
  const bool control = keys->is_key_down(kControlKey);
  const bool shift = keys->is_key_down(kShiftKey);
  if (!control && !shift) return false;
  const Vector2 movement = *mouse->get_movement_f();
  if (control && shift) {
    // Both: turn in place, as mouse look does.
    const Point3 position = *camera->get_position();
    camera->orbit(&movement, &position);
  } else {
    const Vector3 delta = control ? Vector3{0, 0, -movement.y} : Vector3{movement.x, -movement.y, 0};
    const Vector3 step = rotate(delta, *camera->get_view_matrix());
    const Point3 at = *camera->get_position();
    const Point3 moved{at.x + step.x, at.y + step.y, at.z + step.z};
    camera->set_position(&moved);
  }
  m_view->invalidate();
  return true;
}

// ---------------------------------------------------------------------------
// 5. The per-frame update
// ---------------------------------------------------------------------------

bool CMouseLookController::update(IFrameClock* clock) {
  if (!clock || !m_view) return false;
  const float dt = clock->get_elapsed();
  const float step = dt * kFlySpeed;
  ICamera* camera = m_view->get_camera();
  INode* camera_node = m_view->camera_node();
  if (!camera || !camera_node) return false;
  // A camera inside a transform flies that transform (and its body); the
  // camera itself only turns.
  ITransformable* camera_placed = query<ITransformable>(camera_node);
  INode* mover_node = camera_node;
  ITransformable* mover = camera_placed;
  if (INode* parent = camera_node->get_parent()) {
    if (ITransformable* placed = query<ITransformable>(parent)) {
      mover_node = parent;
      mover = placed;
    }
  }
  IPhysicalObject* physics = query<IPhysicalObject>(mover_node);
  if (!m_input) return false;

  if (m_look) {
    m_turn = Vector2{0.5f * m_input->mouse_dx, -0.5f * m_input->mouse_dy};
    const Point3 position = *camera->get_position();
    camera->orbit(&m_turn, &position);
    // The pointer goes back to the view's centre, in screen coordinates.
    const IntRect bounds = m_view->get_bounds();
    POINT centre{bounds.left + (bounds.right - bounds.left) / 2, bounds.top + (bounds.bottom - bounds.top) / 2};
    if (m_window && m_window->window() && ClientToScreen(m_window->window(), &centre)) {
      m_last_warp = centre;
      SetCursorPos(centre.x, centre.y);
    }
  }

  Vector3 fly{0, 0, 0};
  if (m_input->left) fly.x = step;
  if (m_input->right) fly.x -= step;
  if (m_input->forward) fly.z = -step;
  if (m_input->backward) fly.z += step;
  const bool moved = m_input->left || m_input->right || m_input->forward || m_input->backward;
  const Matrix4& camera_world = camera_placed ? *camera_placed->get_world_matrix() : *camera->get_local_matrix();
  dBodyID body = physics ? physics->get_body() : nullptr;
  if (moved && physics) {
    if (body) {
      const Vector3 velocity = rotate(fly, camera_world);
      physics->set_linear_velocity(&velocity);
    }
  } else if (moved && mover) {
    const Vector3 v = rotate(fly, camera_world);
    const Point3 at = *mover->get_position();
    const Point3 next{at.x + v.x * kFreeFlyScale, at.y + v.y * kFreeFlyScale, at.z + v.z * kFreeFlyScale};
    mover->set_position(&next);
  } else if (!moved && body) {
    // Clamped: a frame longer than 1/kDamping s must stop the body, not
    // send it backwards faster.
    const float keep = std::clamp(1.0f - dt * kDamping, 0.0f, 1.0f);
    Vector3 velocity{};
    physics->get_linear_velocity(&velocity);
    velocity = Vector3{velocity.x * keep, velocity.y * keep, velocity.z * keep};
    physics->set_linear_velocity(&velocity);
  }
  if (physics) {
    // Only the camera child turns; the body never spins.
    const Vector3 upright{0, 0, 0};
    physics->set_orientation(&upright);
    if (body) {
      dBodySetTorque(body, 0, 0, 0);
      dBodySetAngularVel(body, 0, 0, 0);
    }
  }
  // Frames keep coming while mouse look is on; otherwise only a camera that
  // flew needs one (a body still moving asks through its scene). A view
  // asking every frame would keep the blocking loop from ever waiting.
  if (!m_look && !moved) return false;
  m_view->invalidate();
  return true;
}
