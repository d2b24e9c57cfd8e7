/*
 * Implements the camera node whose world matrix places the eye and which lazily rebuilds its view,
 * projection, inverse projection and world-space frustum. Placement and lens setters only set
 * dirty bits in m_dirty; each getter rebuilds its cache on first use after that and clears its
 * bit. Getters rebuild in dependency order: the inverse projection and the frustum both pull the
 * projection first, because the frustum's planes come from the near-plane window that
 * rebuild_projection stores. render draws the frustum's edges and face normals from the corners
 * that rebuild_frustum computes.
 */
#include "scene/camera.h"

#include <cmath>
#include <cstring>

#include "mesh/producers/mesh_producer.h"
#include "node/attributes.h"
#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/geometry/rays.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// 1. Construction, queries, tables
// ---------------------------------------------------------------------------

CCamera::CCamera() {
  // m_dirty starts with every bit set, so these identities are only placeholders until the first
  // getter call.
  set_identity_matrix(m_view);
  set_identity_matrix(m_projection);
  set_identity_matrix(m_inverse_projection);
}

HRESULT CCamera::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(static_cast<ITransformable*>(this));
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else if (is_equal_guid(riid, ICamera::iid())) {
    *out = static_cast<ICamera*>(this);
  } else if (is_equal_guid(riid, IOverlaySwitch::iid())) {
    *out = static_cast<IOverlaySwitch*>(&m_overlay);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CCamera::attributes() {
  // The base table's entries come first, so overlay_enabled and fov take indices 3 and 4, the
  // indices that attribute_changed and the two attribute setters below use.
  static const DescriptorTable table(
      &CRenderObjectBase::attributes(),
      {HALVREN_ATTRIBUTE(CCamera, m_overlay_enabled, "overlay_enabled", "enable overlay", type_code::kBool),
       HALVREN_ATTRIBUTE(CCamera, m_fov, "fov", "fov", type_code::kFloat)});
  return table;
}

const DescriptorTable& CCamera::inputs() {
  static const DescriptorTable table(nullptr,
                                     {value_port_entry("rotation_centre", "rotation_centre", type_code::kPoint3)});
  return table;
}

const DescriptorTable& CCamera::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("camera", "camera", make_interface_id(kCameraPortType))});
  return table;
}

void CCamera::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  // Twelve words: 0-5 are skipped, 6-8 give the orientation and 9-11 the position, each
  // reinterpreted bit for bit as a float through memcpy.
  uint32_t words[12];
  if (!read_record_words(file, words, 12, "a camera record")) return;
  auto as_float = [&](int i) {
    float value;
    std::memcpy(&value, &words[i], 4);
    return value;
  };
  const Vector3 orientation{as_float(6), as_float(7), as_float(8)};
  const Point3 position{as_float(9), as_float(10), as_float(11)};
  set_orientation(&orientation);
  set_position(&position);
}

// ---------------------------------------------------------------------------
// 2. Placement: every path marks view and frustum stale
// ---------------------------------------------------------------------------

void CCamera::parent_matrix_changed(const Matrix4* parent_world) {
  CRenderObjectBase::parent_matrix_changed(parent_world);
  m_dirty |= kPlacementBits;
}

void CCamera::set_position(const Point3* position) {
  CRenderObjectBase::set_position(position);
  m_dirty |= kPlacementBits;
}

void CCamera::set_orientation(const Vector3* orientation) {
  CRenderObjectBase::set_orientation(orientation);
  m_dirty |= kPlacementBits;
}

void CCamera::set_local_matrix(const Matrix4* matrix) {
  CRenderObjectBase::set_local_matrix(matrix);
  m_dirty |= kPlacementBits;
}

void CCamera::attribute_changed(uint32_t index) {
  // The base rebuilds the matrices (and reports) for any index; the bits
  // say which caches the attribute feeds.
  CRenderObjectBase::attribute_changed(index);
  // Indices 0-2 are position, orientation and scale; index 3 (the overlay) feeds no cache and sets
  // no bit.
  if (index <= 2) m_dirty |= kPlacementBits;
  if (index == 4) m_dirty |= kLensBits;
}

// ---------------------------------------------------------------------------
// 3. ICamera
// ---------------------------------------------------------------------------

bool CCamera::contains_point(const Point3* point) {
  if (!point) return false;
  // The test uses the planes as they were last built and does not rebuild them; a point exactly on
  // a plane counts as inside.
  for (const Plane& plane : m_planes)
    if (plane.a * point->x + plane.b * point->y + plane.c * point->z + plane.d < 0.0f) return false;
  return true;
}

const Matrix4* CCamera::get_view_matrix() {
  if (m_dirty & kViewBit) {
    // A singular world matrix gives an identity view rather than leaving the previous one.
    if (!matrix_inverse(m_view, m_world_matrix)) set_identity_matrix(m_view);
    m_dirty &= ~kViewBit;
  }
  return &m_view;
}

void CCamera::rebuild_projection() {
  const float width = m_viewport.right - m_viewport.left;
  const float height = m_viewport.bottom - m_viewport.top;
  // Before the first viewport, or for a view of no width or height, the
  // ratio would be 0/0 or infinite and every matrix, plane and pick ray
  // NaN with it: such a view is square.
  float aspect = (width != 0.0f && height != 0.0f) ? width / height : 1.0f;
  if (!std::isfinite(aspect) || aspect == 0.0f) aspect = 1.0f;
  const float n = m_near, f = m_far;
  // The factor converts degrees to half the angle in radians. For fov 50, near 0.5 and a square
  // view: half ≈ 0.436, t ≈ 0.233, and the window runs from x0 = 0.233 down to x1 = -0.233.
  const float half = m_fov * 0.0087266462f;
  const float t = n * std::tan(half);
  const float x0 = t * aspect, y0 = t, x1 = -t * aspect, y1 = -t;
  m_window[0] = x0, m_window[1] = y0, m_window[2] = x1, m_window[3] = y1;
  float* m = m_projection.m;
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  // Since x1 < x0 and y1 < y0, m[0] and m[5] come out negative (for the example above, both are
  // -0.5 / 0.233 ≈ -2.14), which turns the picture by half a turn. m[2] and m[6] are 0 for this
  // symmetric window.
  m[0] = 2.0f * n / (x1 - x0);
  m[2] = (x0 + x1) / (x0 - x1);
  m[5] = 2.0f * n / (y1 - y0);
  m[6] = (y0 + y1) / (y1 - y0);
  // Depth maps view z = -near to 0 and z = -far to 1. With near 0.5 and far 15000, m[10] ≈
  // -1.00003 and m[14] ≈ -0.50002.
  m[10] = f / (n - f);
  m[11] = -1.0f;
  m[14] = n * f / (n - f);
}

const Matrix4* CCamera::get_projection_matrix() {
  if (m_dirty & kProjectionBit) {
    rebuild_projection();
    m_dirty &= ~kProjectionBit;
  }
  return &m_projection;
}

const Matrix4* CCamera::get_inverse_projection() {
  if (m_dirty & kInverseProjectionBit) {
    // This goes through the getter, so a stale projection is rebuilt before it is inverted.
    if (!matrix_inverse(m_inverse_projection, *get_projection_matrix())) set_identity_matrix(m_inverse_projection);
    m_dirty &= ~kInverseProjectionBit;
  }
  return &m_inverse_projection;
}

void CCamera::rebuild_frustum() {
  // The planes come from the near-plane window of the current projection.
  get_projection_matrix();
  const float x0 = m_window[0], y0 = m_window[1], x1 = m_window[2], y1 = m_window[3];
  const float n = m_near, f = m_far;
  const Plane camera_planes[6] = {
      {0.00001f, n, 0.0f, x1},    // the -x side
      {0.00001f, 0.0f, -n, -y0},  // the +y side
      {0.00001f, -n, 0.0f, -x0},  // the +x side
      {0.00001f, 0.0f, n, y1},    // the -y side
      {-n, 0.0f, 0.0f, -1.0f},    // near: z <= -near
      {f, 0.0f, 0.0f, 1.0f},      // far: z >= -far
  };
  const Matrix4& w = m_world_matrix;
  const Vector3 translation{w.m[12], w.m[13], w.m[14]};
  for (int i = 0; i < 6; ++i) {
    Vector3 normal{camera_planes[i].a, camera_planes[i].b, camera_planes[i].c};
    vec3_normalize(normal);
    Vector3 world_normal;
    vec3_transform_normal(world_normal, normal, w);
    vec3_normalize(world_normal);
    Plane& plane = m_planes[i];
    plane.a = world_normal.x, plane.b = world_normal.y, plane.c = world_normal.z;
    // Each normal is rotated into world space, and d is shifted by the eye's world position so
    // that the plane stays in place after the move.
    plane.d = camera_planes[i].d - vec3_dot(world_normal, translation);
  }
  for (int k = 0; k < 4; ++k) {
    // Near corner k is where the near plane meets side planes k and k + 1; the far corners, 4-7,
    // follow the same order.
    three_plane_intersection(m_planes[4], m_planes[k], m_planes[(k + 1) % 4], m_corners[k]);
    three_plane_intersection(m_planes[5], m_planes[k], m_planes[(k + 1) % 4], m_corners[k + 4]);
  }
}

const Plane* CCamera::get_frustum() {
  if (m_dirty & kFrustumBit) {
    rebuild_frustum();
    m_dirty &= ~kFrustumBit;
  }
  return m_planes;
}

Vector3* CCamera::get_forward_axis(Vector3* out) {
  if (!out) return out;
  const Vector3 z{0.0f, 0.0f, 1.0f};
  // This transforms local +z by the local matrix only, so a parent's rotation is not included; a
  // null out is returned unchanged.
  return &vec3_transform_normal(*out, z, m_local_matrix);
}

float* CCamera::get_clip_planes(float* out) {
  if (out) out[0] = m_near, out[1] = m_far;
  return out;
}

void CCamera::orbit(const Vector2* delta, const Point3* centre) {
  if (!delta || !centre) return;
  Vector3 offset;
  vec3_subtract(offset, m_position, *centre);
  const float squared = vec3_dot(offset, offset);
  // The eye's distance from the centre is kept; a camera sitting on the centre stays on it.
  const float distance = squared != 0.0f ? std::sqrt(squared) : 0.0f;
  // Each unit of drag turns the orientation by 0.02, with the drag's y changing x and its x
  // changing y, and roll is cleared. For example, delta (10, 0) lowers orientation.y by 0.2.
  const Vector3 turned{m_orientation.x - 0.02f * delta->y, m_orientation.y - 0.02f * delta->x, 0.0f};
  set_orientation(&turned);
  Matrix4 view_at_centre;
  matrix_view_from_euler(view_at_centre, turned.x, turned.y, turned.z, *centre);
  // The third column of the inverse rotation is the new local z axis: the
  // camera sits behind the centre along it and looks at it along -z.
  const Point3 position{centre->x + distance * view_at_centre.m[2], centre->y + distance * view_at_centre.m[6],
                        centre->z + distance * view_at_centre.m[10]};
  set_position(&position);
}

void CCamera::set_clip_planes(float near_distance, float far_distance) {
  m_near = near_distance;
  m_far = far_distance;
  m_dirty |= kLensBits;
}

void CCamera::set_fov(float fov) {
  m_fov = fov;
  m_dirty |= kLensBits;
}

void CCamera::set_viewport(const FloatRect* viewport) {
  // An unchanged rectangle leaves the cached matrices valid.
  if (!viewport || !float_rect_differs(*viewport, m_viewport)) return;
  m_viewport = *viewport;
  m_dirty |= kLensBits;
}

// ---------------------------------------------------------------------------
// 4. Overlay
// ---------------------------------------------------------------------------

void CCamera::OverlaySwitch::set_overlay_enabled(bool enabled) {
  // This path reports the change through changed() and sets no dirty bits, because the overlay
  // feeds no cache.
  if (enabled == m_owner->m_overlay_enabled) return;
  m_owner->m_overlay_enabled = enabled;
  m_owner->changed();
}

void CCamera::set_overlay_enabled(const uint8_t* enabled) {
  if (!enabled || (*enabled != 0) == m_overlay_enabled) return;
  m_overlay_enabled = *enabled != 0;
  // Index 3 lets the base rebuild and report; attribute_changed sets no cache bit for it.
  attribute_changed(3);
}

void CCamera::set_fov_value(const float* fov) {
  if (!fov || *fov == m_fov) return;
  m_fov = *fov;
  // Index 4 marks the lens caches stale, just as set_fov does.
  attribute_changed(4);
}

namespace {
// Debug colours are handed over as ColourARGB (blue first).
ColourARGB from_rgba(const float rgba[4]) { return ColourARGB{rgba[2], rgba[1], rgba[0], rgba[3]}; }
}  // namespace

void CCamera::render(CRenderContext* context) {
  if (!m_overlay_enabled || !context) return;
  // This brings the planes and corners up to date before they are drawn.
  get_frustum();
  // The corners are already in world space, so they are drawn with an identity world matrix.
  context->set_world(0, identity_matrix());
  IDirect3DDevice9* device = context->get_device();
  set_debug_colour_states(device, from_rgba(m_frame_colour));
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  // The first four edges close the near rectangle, the next four close the far one, and the last
  // four join each near corner to the far corner behind it.
  for (const auto& edge : kEdges) draw_debug_line(device, m_corners[edge[0]], m_corners[edge[1]]);

  // Each face with the plane it lies in: side face k (corners k, k + 1 and
  // the two behind them) lies in plane (k + 1) mod 4, since corner k is
  // where planes k and k + 1 meet.
  static const int kFaces[6][5] = {{0, 1, 2, 3, 4}, {4, 5, 6, 7, 5}, {0, 1, 5, 4, 1},
                                   {1, 2, 6, 5, 2}, {2, 3, 7, 6, 3}, {3, 0, 4, 7, 0}};
  static const float kNormalColour[4] = {0.5f, 0.5f, 1.0f, 0.8f};
  for (const auto& face : kFaces) {
    // The colour is set again for every face, after the frame colour that the edges used.
    set_debug_colour_states(device, from_rgba(kNormalColour));
    Point3 centre{0, 0, 0};
    for (int i = 0; i < 4; ++i) vec3_add(centre, centre, m_corners[face[i]]);
    vec3_scale(centre, centre, 0.25f);
    const Plane& plane = m_planes[face[4]];
    // Each normal is drawn 100 units out from the centre of its face, along the unit normal of the
    // plane that face lies in.
    const Point3 tip{centre.x + 100.0f * plane.a, centre.y + 100.0f * plane.b, centre.z + 100.0f * plane.c};
    draw_debug_line(device, centre, tip);
  }
}

INode* create_camera() { return create_node_of<CCamera>(); }
