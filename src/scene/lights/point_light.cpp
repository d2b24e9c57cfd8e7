/*
 * Implements the two light nodes: reading their binary records into the shared light ports and,
 * for the point light, its on-screen cross, picking and dragging. The point light recomputes its
 * cross scale at each render from the camera; bounds and hit tests reuse that scale, so they
 * follow the last frame drawn. Dragging runs through the mouse handler: button down fixes a plane
 * and grab point in g_drag, each drag moves the light by the change in the plane hit, and button
 * up releases the mouse capture requested from the parent.
 */
#include "scene/lights/point_light.h"

#include <cmath>
#include <cstring>

#include "mesh/producers/mesh_producer.h"
#include "node/geometry/geometry.h"
#include "node/registry/registered_classes.h"
#include "node/geometry/rays.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "scene/input/scene_mouse_event.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Shared pieces
// ---------------------------------------------------------------------------

// The drag under way: only one light holds the mouse at a time, so one
// state serves them all.
struct DragState {
  Plane plane{0, 0, 0, 1};
  Point3 previous{0, 0, 0};
  Vector3 delta{0, 0, 0};
};
DragState g_drag;

float word_float(const uint32_t* words, int i) {
  float value;
  // Copied bitwise, so each payload word is read as the float whose bits it holds, with no numeric
  // conversion.
  std::memcpy(&value, &words[i], 4);
  return value;
}

// Ambient, diffuse and specular from nine payload floats; then the
// intensity. Values go through the ports' value objects, so a port keeps
// its value when the record repeats it.
void apply_record_colours(LightPorts& ports, const uint32_t* words) {
  float rgb[3];
  TValueObject<type_code::kColour>* colours[3] = {&ports.ambient, &ports.diffuse, &ports.specular};
  for (int c = 0; c < 3; ++c) {
    // Colour c takes words 3c to 3c + 2 relative to the pointer passed in: ambient 0-2, diffuse
    // 3-5, specular 6-8.
    for (int i = 0; i < 3; ++i) rgb[i] = word_float(words, 3 * c + i);
    const StoredColour colour = light_record_colour(colours[c]->get(), rgb);
    colours[c]->set_from_pointer(&colour);
  }
}

void set_float(TValueObject<type_code::kFloat>& holder, float value) { holder.set_from_pointer(&value); }

const Box3 kUnitBox{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

}  // namespace

// ---------------------------------------------------------------------------
// 2. CPointLight
// ---------------------------------------------------------------------------

CPointLight::CPointLight() = default;

CPointLight::CPointLight(const Point3& position, const ColourARGB& colour) {
  // The drawn position and the world position both start at the given point, so the cross appears
  // there from the first render.
  vec3_set(m_position, position.x, position.y, position.z);
  m_world_position = position;
  set_float(m_ports.falloff1, 1.0f);
  set_float(m_ports.range, 1e8f);
  StoredColour stored{};
  static_cast<ColourARGB&>(stored) = colour;
  m_ports.diffuse.set_from_pointer(&stored);
  m_ports.specular.set_from_pointer(&stored);
}

HRESULT CPointLight::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, IOverlaySwitch::iid())) {
    *out = static_cast<IOverlaySwitch*>(this);
    return S_OK;
  }
  return CPositionedNode::QueryInterface(riid, out);
}

void CPointLight::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[kPayloadBytes / 4];
  // Word 0 is skipped. The three colours take words 1 to 9, then falloffs 10 to 12, range 13,
  // intensity 14 and position 15 to 17, 18 words in all.
  if (!read_record_words(file, words, kPayloadBytes / 4, "a point light record")) return;
  apply_record_colours(m_ports, words + 1);
  set_float(m_ports.falloff0, word_float(words, 10));
  set_float(m_ports.falloff1, word_float(words, 11));
  set_float(m_ports.falloff2, word_float(words, 12));
  set_float(m_ports.range, word_float(words, 13));
  set_float(m_ports.intensity_value, word_float(words, 14));
  const Point3 position{word_float(words, 15), word_float(words, 16), word_float(words, 17)};
  set_position(&position);
}

void CPointLight::set_overlay_enabled(bool enabled) {
  if (enabled == m_overlay_enabled) return;
  m_overlay_enabled = enabled;
  notify_changed();
}

// The scale that makes L = scale x intensity x 0.0155 reach 15.5 x
// intensity pixels on screen: a length s at eye depth d spans
// s * |P11| / d of the normalised height, that is s * |P11| * h / (2d)
// pixels. Without a usable depth, viewport or projection the scale stays.
void CPointLight::update_cross_scale(CRenderContext* context) {
  const Matrix4& view = *context->get_view();
  const Matrix4& projection = *context->get_projection();
  const IntRect& viewport = *context->get_viewport_rect();
  Point3 eye;
  // Eye space looks down negative z here, so a point in front of the camera has a negative z and a
  // positive depth.
  vec3_transform_coord(eye, m_position, view);
  const float depth = -eye.z;
  const float height = static_cast<float>(viewport.bottom - viewport.top);
  const float vertical = std::fabs(projection.m[5]);
  if (depth > 0.0f && height > 0.0f && vertical != 0.0f) {
    // For depth 10, |P11| 2 and a 500-pixel viewport, the scale is 1000 x 2 x 10 / (2 x 500) = 20.
    // At intensity 1 that gives L = 20 x 0.0155 = 0.31, which spans 0.31 x 2 x 500 / 20 = 15.5
    // pixels.
    const float scale = 1000.0f * 2.0f * depth / (vertical * height);
    // The finiteness check keeps an overflowing quotient from becoming the scale.
    if (std::isfinite(scale)) m_cross_scale = scale;
  }
}

void CPointLight::render(CRenderContext* context) {
  if (!m_overlay_enabled || !context) return;
  update_cross_scale(context);
  const float half = cross_half_length();
  ColourARGB colour = m_ports.diffuse.get();
  // Hovering inverts each colour channel and forces alpha to 1, so the cross under the mouse
  // stands out against its normal colour.
  if (m_hover) colour = ColourARGB{1.0f - colour.b, 1.0f - colour.g, 1.0f - colour.r, 1.0f};
  IDirect3DDevice9* device = context->get_device();
  set_debug_colour_states(device, colour);
  // The lines are given in world coordinates around m_position, so the world transform is reset to
  // identity first.
  context->set_world(0, identity_matrix());
  const Point3& p = m_position;
  draw_debug_line(device, Point3{p.x, p.y, p.z - half}, Point3{p.x, p.y, p.z + half});
  draw_debug_line(device, Point3{p.x, p.y - half, p.z}, Point3{p.x, p.y + half, p.z});
  draw_debug_line(device, Point3{p.x - half, p.y, p.z}, Point3{p.x + half, p.y, p.z});
}

const Box3* CPointLight::get_bounds() {
  const float half = cross_half_length();
  const Point3& p = m_position;
  // Kept in a member so the returned pointer stays valid after the call. L comes from the last
  // render's scale.
  m_bounds = Box3{{p.x - half, p.y - half, p.z - half}, {p.x + half, p.y + half, p.z + half}};
  return &m_bounds;
}

// An invisible light must not become the scene's hover node and steal
// picks from what lies behind it, so the tests answer only while the
// overlay is on.
bool CPointLight::hit_test(const Ray& ray, float* distance) {
  if (!m_overlay_enabled) return false;
  float t = 0.0f;
  // The sphere's radius is the cross's half-length, so the pickable area grows and shrinks with
  // the drawn cross.
  if (!ray_sphere_intersect(m_position, cross_half_length(), ray, &t)) return false;
  if (distance) *distance = t;
  return true;
}

bool CPointLight::hit_test(const Ray& ray) {
  return m_overlay_enabled && ray_sphere_intersect(m_position, cross_half_length(), ray, nullptr);
}

void CPointLight::request_capture(bool on) {
  INode* parent = get_parent();
  if (!parent) return;
  void* listener = nullptr;
  // Without a parent that answers IChangeListener, the capture request is silently dropped.
  if (parent->QueryInterface(IChangeListener::iid(), &listener) != S_OK || !listener) return;
  static_cast<IChangeListener*>(listener)->set_mouse_capture(this, on);
}

HRESULT CPointLight::MouseHandler::on_button_down(SceneMouseEvent* event) {
  if (!m_owner->m_overlay_enabled || !event) return S_OK;
  const Ray& ray = *event->get_ray();
  float t = 0.0f;
  if (!m_owner->hit_test(ray, &t)) return S_OK;
  // The grab point is where the ray meets the picking sphere: origin + t x direction.
  const Point3 grab{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                    ray.origin.z + t * ray.direction.z};
  Matrix4 camera;
  event->get_camera_local_matrix(&camera);
  // The third row of the camera's local matrix serves as the plane normal, so the drag plane faces
  // the camera through the grab point.
  const Vector3 normal{camera.m[8], camera.m[9], camera.m[10]};
  g_drag.plane = plane_from_point_normal(grab, normal);
  g_drag.previous = grab;
  g_drag.delta = Vector3{0, 0, 0};
  m_owner->request_capture(true);
  return S_OK;
}

HRESULT CPointLight::MouseHandler::on_drag(SceneMouseEvent* event) {
  if (!m_owner->m_overlay_enabled || !event) return S_OK;
  Point3 hit;
  // A ray that misses the plane leaves the light where it is for this event.
  if (!ray_plane_hit(g_drag.plane, *event->get_ray(), nullptr, &hit)) return S_OK;
  vec3_subtract(g_drag.delta, hit, g_drag.previous);
  g_drag.previous = hit;
  Point3 moved;
  // Moving by the change in the hit, rather than to the hit itself, keeps the light's offset from
  // the grab point, so the light does not jump to the cursor.
  vec3_add(moved, m_owner->m_position, g_drag.delta);
  m_owner->set_position(&moved);
  return S_OK;
}

HRESULT CPointLight::MouseHandler::on_button_up(SceneMouseEvent*) {
  if (m_owner->m_overlay_enabled) m_owner->request_capture(false);
  return S_OK;
}

HRESULT CPointLight::MouseHandler::on_enter(SceneMouseEvent*) {
  if (!m_owner->m_overlay_enabled) return S_OK;
  // The hover flag changes only the cross's colour; notify_changed reports the change so the
  // inverted colour can be drawn.
  m_owner->m_hover = 1;
  m_owner->notify_changed();
  return S_OK;
}

HRESULT CPointLight::MouseHandler::on_leave(SceneMouseEvent*) {
  if (!m_owner->m_overlay_enabled) return S_OK;
  m_owner->m_hover = 0;
  m_owner->notify_changed();
  return S_OK;
}

// ---------------------------------------------------------------------------
// 3. CDirectionalLight
// ---------------------------------------------------------------------------

HRESULT CDirectionalLight::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, IOverlaySwitch::iid())) {
    *out = static_cast<IOverlaySwitch*>(this);
    return S_OK;
  }
  return CSceneObjectBase::QueryInterface(riid, out);
}

// A fixed unit box centred on the origin, whatever the light's position or orientation.
const Box3* CDirectionalLight::get_bounds() { return &kUnitBox; }

void CDirectionalLight::set_overlay_enabled(bool enabled) {
  if (enabled == m_overlay_enabled) return;
  m_overlay_enabled = enabled;
  notify_changed();
}

void CDirectionalLight::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[kPayloadBytes / 4];
  if (!read_record_words(file, words, kPayloadBytes / 4, "a directional light record")) return;
  // Words 0 and 1 are skipped and the colours take words 2 to 10. Words 11 to 13 are not read;
  // intensity is word 14, orientation 15 to 17 and position 18 to 20, 21 words in all.
  apply_record_colours(m_ports, words + 2);
  set_float(m_ports.intensity_value, word_float(words, 14));
  Vector3 orientation{word_float(words, 15), word_float(words, 16), word_float(words, 17)};
  vec3_normalize(orientation);
  set_orientation(&orientation);
  const Point3 position{word_float(words, 18), word_float(words, 19), word_float(words, 20)};
  set_position(&position);
}

// ---------------------------------------------------------------------------
// 4. Creators
// ---------------------------------------------------------------------------

INode* create_point_light() { return create_node_of<CPointLight>(); }
INode* create_directional_light() { return create_node_of<CDirectionalLight>(); }
