/*
 * Converts between the engine's matrices and ODE's rotation layout, checks poses and sizes before
 * they reach ODE, and finds the scene above a node. CPhysicalObjectBase turns each attribute
 * change into a new local matrix, a new world matrix and a pose pushed to its ODE geom, either
 * placed directly or as an offset on another object's body. CDynamicPhysicalObjectBase adds a body
 * of its own: pushes go to the body, update reads the simulated pose back into the local matrix,
 * and on_save writes it back as Euler angles. The factory builds a box, sphere or triangle-mesh
 * geom from a node's drawing data, charging a triangle mesh to the mesh budget before it is built.
 */
#include "scene/physics/physics_object.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/mesh_budget.h"
#include "node/document/document_interface.h"
#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "scene/render_objects/render_instance_data.h"
#include "scene/scene.h"
#include "scene/scene_placement.h"

// ---------------------------------------------------------------------------
// 2. Helpers
// ---------------------------------------------------------------------------

void matrix_to_ode_rotation(const Matrix4& m, dMatrix3 out) {
  // Row k of the ODE matrix takes column k of m's upper 3x3 block, so the result is that block
  // transposed; the fourth entry of each ODE row is padding and is set to 0.
  for (int k = 0; k < 3; ++k) {
    out[k * 4 + 0] = m.m[0 * 4 + k];
    out[k * 4 + 1] = m.m[1 * 4 + k];
    out[k * 4 + 2] = m.m[2 * 4 + k];
    out[k * 4 + 3] = 0;
  }
}

// Reverses matrix_to_ode_rotation: the 3x3 block is transposed back, the translation goes to
// m[12..14] (the row set_local_matrix also reads it from), and values narrow to float.
void ode_pose_to_matrix(const dReal* rotation, const dReal* position, Matrix4& out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r * 4 + c] = static_cast<float>(rotation[c * 4 + r]);
    out.m[r * 4 + 3] = 0.0f;
  }
  // Column 3 of the top three rows was zeroed above, and m[15] = 1 completes an affine matrix.
  out.m[12] = static_cast<float>(position[0]);
  out.m[13] = static_cast<float>(position[1]);
  out.m[14] = static_cast<float>(position[2]);
  out.m[15] = 1.0f;
}

// The pitch comes from m(0,2) alone; the clamp keeps a rounded value such as 1.0000001 from giving
// asin a NaN: it becomes 1, so b = pi/2.
Vector3 euler_from_matrix(const Matrix4& matrix) {
  auto m = [&](int r, int c) { return static_cast<double>(matrix.m[r * 4 + c]); };
  const double m02 = std::clamp(m(0, 2), -1.0, 1.0);
  const double b = std::asin(m02);
  // At a pitch of +-90 degrees x and z turn about the same axis; all of the
  // turn goes to x.
  if (std::fabs(m02) >= 1.0 - 1e-6) {
    // Only the combined turn is recoverable here, read from rows 1 and 2, and z is reported as 0.
    return Vector3{static_cast<float>(std::atan2(-m(2, 1), m(1, 1))), static_cast<float>(b), 0.0f};
  }
  return Vector3{static_cast<float>(std::atan2(m(1, 2), m(2, 2))), static_cast<float>(b),
                 static_cast<float>(std::atan2(m(0, 1), m(0, 0)))};
}

// Fails on the first NaN, infinity or value whose magnitude reaches kPhysicsLimit; a count of 0
// passes.
bool physics_values_ok(const float* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i]) || std::fabs(static_cast<double>(values[i])) >= kPhysicsLimit) return false;
  return true;
}

CScene* find_owning_scene(INode* node) {
  // A parent chain is a tree path; the bound only guards against a cycle
  // built by mistake.
  uint32_t steps = 0;
  // The walk starts at the parent, so a node that is itself a scene is not found; a null node
  // gives null.
  for (INode* parent = node ? node->get_parent() : nullptr; parent && steps < 100000;
       parent = parent->get_parent(), ++steps) {
    if (auto* scene = dynamic_cast<CScene*>(parent)) return scene;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// 3. CPhysicalObjectBase
// ---------------------------------------------------------------------------

CPhysicalObjectBase::CPhysicalObjectBase() {
  // An object that is never posed starts with the identity as its local, transform and world
  // matrix.
  set_identity_matrix(m_local_matrix);
  set_identity_matrix(m_local_transform);
  set_identity_matrix(m_world_matrix);
}

// The qualified call runs this class's destroy_physics by name rather than through the virtual
// table.
CPhysicalObjectBase::~CPhysicalObjectBase() {
  // Derived classes detach first (their shape data goes with them); this
  // catches a geom or body made by a class that does not.
  CPhysicalObjectBase::destroy_physics();
}

// Each interface pointer is taken through a static_cast to the matching base; IRenderable is
// reached through the IPhysicalObject base.
HRESULT CPhysicalObjectBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown and INode give the same pointer.
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(static_cast<IPhysicalObject*>(this));
  } else if (is_equal_guid(riid, IPhysicalObject::iid())) {
    *out = static_cast<IPhysicalObject*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else if (is_equal_guid(riid, IPositioned::iid())) {
    *out = static_cast<IPositioned*>(this);
  } else if (is_equal_guid(riid, ISceneObject::iid())) {
    *out = static_cast<ISceneObject*>(this);
  } else if (is_equal_guid(riid, IUpdatable::iid())) {
    *out = static_cast<IUpdatable*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

// Seven attributes, each bound to a member of this class; the table is built once, on the first
// call.
const DescriptorTable& CPhysicalObjectBase::attributes() {
  static const DescriptorTable table(
      nullptr,
      {HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_position, "position", "object position", type_code::kPoint3),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_orientation, "orientation", "object orientation",
                         type_code::kVector3),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_scale, "scale", "object scale", type_code::kVector3),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_mass, "mass", "mass", type_code::kFloat),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_collision_mesh_type, "collision_mesh_type", "collision mesh type",
                         type_code::kInt),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_friction, "friction", "friction", type_code::kFloat),
       HALVREN_ATTRIBUTE(CPhysicalObjectBase, m_max_speed, "max_speed", "max speed", type_code::kFloat)});
  return table;
}

// Caches the parent's ITransformable and whether the parent answers IPhysicalObject, then rebuilds
// the world matrix against the new parent; a null parent clears both.
void CPhysicalObjectBase::set_parent(INode* parent) {
  CTableNode::set_parent(parent);
  m_has_parent = parent != nullptr;
  m_parent_transformable = transformable_of(parent);
  void* physical = nullptr;
  // The pointer answered is only tested, not kept.
  m_parent_physical = parent && parent->QueryInterface(IPhysicalObject::iid(), &physical) == S_OK;
  update_world();
}

void CPhysicalObjectBase::parent_matrix_changed(const Matrix4*) { update_world(); }

void CPhysicalObjectBase::set_position(const Point3* position) {
  if (!position) return;
  // An equal position returns at once, so no matrix is rebuilt and no pose is pushed;
  // set_orientation has no such check.
  if (m_position.x == position->x && m_position.y == position->y && m_position.z == position->z) return;
  vec3_set(m_position, position->x, position->y, position->z);
  attribute_changed(kPosition);
}

void CPhysicalObjectBase::set_orientation(const Vector3* orientation) {
  if (!orientation) return;
  vec3_set(m_orientation, orientation->x, orientation->y, orientation->z);
  attribute_changed(kOrientation);
}

void CPhysicalObjectBase::set_scale(const Vector3* scale) {
  if (!scale) return;
  if (m_scale.x == scale->x && m_scale.y == scale->y && m_scale.z == scale->z) return;
  vec3_set(m_scale, scale->x, scale->y, scale->z);
  attribute_changed(kScale);
}

// Copies the matrix into both local matrices and takes the position from its translation; the
// orientation attribute, the world matrix and the physics pose stay as they were, and the next
// attribute_changed rebuilds the transform from that orientation.
void CPhysicalObjectBase::set_local_matrix(const Matrix4* matrix) {
  if (!matrix) return;
  m_local_matrix = *matrix;
  m_local_transform = *matrix;
  vec3_set(m_position, matrix->m[12], matrix->m[13], matrix->m[14]);
}

// The index is not read: a change to mass or friction also rebuilds the matrices and pushes the
// pose again.
void CPhysicalObjectBase::attribute_changed(uint32_t) {
  matrix_from_euler_translation(m_local_transform, m_orientation.x, m_orientation.y, m_orientation.z,
                                m_position.x, m_position.y, m_position.z);
  m_local_matrix = m_local_transform;
  update_world();
  push_pose();
}

namespace {
// Returns false for a null value or an equal one. Because NaN never compares equal, a NaN is
// stored and reported as a change every time.
template <typename T>
bool store_if_different(T& field, const T* value) {
  if (!value || field == *value) return false;
  field = *value;
  return true;
}
}  // namespace

void CPhysicalObjectBase::set_friction(const float* friction) {
  if (store_if_different(m_friction, friction)) attribute_changed(kFriction);
}
void CPhysicalObjectBase::set_mass(const float* mass) {
  if (store_if_different(m_mass, mass)) attribute_changed(kMass);
}
void CPhysicalObjectBase::set_collision_mesh_type(const int32_t* type) {
  if (store_if_different(m_collision_mesh_type, type)) attribute_changed(kShapeType);
}
void CPhysicalObjectBase::set_max_speed(const float* speed) {
  if (store_if_different(m_max_speed, speed)) attribute_changed(kMaxSpeed);
}

// Without a geom this does nothing, and is_geom_enabled answers false.
void CPhysicalObjectBase::set_geom_enabled(bool enabled) {
  if (!m_geom) return;
  if (enabled)
    dGeomEnable(m_geom);
  else
    dGeomDisable(m_geom);
}

bool CPhysicalObjectBase::is_geom_enabled() { return m_geom && dGeomIsEnabled(m_geom) != 0; }

void CPhysicalObjectBase::enable() { set_geom_enabled(true); }
void CPhysicalObjectBase::disable() { set_geom_enabled(false); }

const char* CPhysicalObjectBase::get_attribute_display_name(uint32_t index) {
  return attribute_display_name(*attribute_table(), index);
}
uint32_t CPhysicalObjectBase::get_attribute_size(uint32_t index) {
  return attribute_size(*attribute_table(), index);
}

// Local times parent world: the parent's matrix is applied after this object's own transform, and
// the world position is the position carried through the parent's matrix.
void CPhysicalObjectBase::update_world() {
  if (ITransformable* parent = m_parent_transformable) {
    const Matrix4 parent_world = *parent->get_world_matrix();
    matrix_product_evaluate(m_world_matrix, MatrixProduct{m_local_transform, parent_world});
    vec3_transform_coord(m_world_position, m_position, parent_world);
  } else {
    // With no transformable parent the world pose is the local one.
    m_world_matrix = m_local_transform;
    vec3_set(m_world_position, m_position.x, m_position.y, m_position.z);
  }
}

bool CPhysicalObjectBase::pose_is_pushable(dMatrix3 rotation) {
  // The rotation is filled in even when the check fails; callers use it only on success.
  matrix_to_ode_rotation(m_local_matrix, rotation);
  const float position[3] = {m_position.x, m_position.y, m_position.z};
  bool ok = physics_values_ok(position, 3);
  // All twelve entries are checked, the zero padding included.
  for (int i = 0; i < 12 && ok; ++i) ok = std::isfinite(rotation[i]);
  if (!ok)
    log_line() << "Physics: the pose of " << node_in_words(this)
               << " is not finite or lies beyond 1e8; the physics keeps its previous pose.";
  return ok;
}

// Does nothing without a geom, or when the pose fails the check, in which case ODE keeps the last
// pose it was given.
void CPhysicalObjectBase::push_pose() {
  if (!m_geom) return;
  dMatrix3 rotation;
  if (!pose_is_pushable(rotation)) return;
  // A geom on a body here is carried by another object's body (the static
  // family has none of its own; the dynamic one pushes its own body).
  if (dGeomGetBody(m_geom)) {
    // Offsets are relative to the body the geom rides on, so the position acts as a local pose on
    // that body.
    dGeomSetOffsetPosition(m_geom, m_position.x, m_position.y, m_position.z);
    dGeomSetOffsetRotation(m_geom, rotation);
    return;
  }
  dGeomSetPosition(m_geom, m_position.x, m_position.y, m_position.z);
  dGeomSetRotation(m_geom, rotation);
  // Only a geom that is not on a body reports the move to the scene.
  if (m_scene) m_scene->fixed_geom_changed(m_geom);
}

// Once the geom is on the body, push_pose takes the offset branch and places it relative to that
// body.
void CPhysicalObjectBase::ride_on(dBodyID body) {
  if (!m_geom || !body) return;
  dGeomSetBody(m_geom, body);
  // Now a moving shape.
  if (m_scene) m_scene->file_geom(m_geom);
  push_pose();
}

// Only a physical parent's world matrix can move without this object being told, so only then is
// the world pose recomputed; false means this object is not moving.
bool CPhysicalObjectBase::update(IFrameClock*) {
  if (parent_is_physical()) update_world();
  return false;
}

// Leaves the old scene before joining the new one; passing the current scene does nothing.
void CPhysicalObjectBase::attach_to_scene(CScene* scene) {
  if (m_scene == scene) return;
  if (m_scene) m_scene->unregister_physics(this);
  m_scene = scene;
  if (m_scene) m_scene->register_physics(this);
}

void CPhysicalObjectBase::destroy_physics() {
  if (m_geom) {
    // The scene hears of the geom while its handle is still valid.
    if (m_scene) m_scene->fixed_geom_changed(m_geom);
    dGeomDestroy(m_geom);
    m_geom = nullptr;
  }
  m_has_mesh_shape = false;
  m_mesh_shape = CollisionMeshShape{};
  // Runs whether or not a geom existed, so leftover triangle data is freed as well.
  release_shape_data();
  if (m_scene) {
    m_scene->unregister_physics(this);
    m_scene = nullptr;
  }
}

// Besides destroying, marks the drawing data dirty so the next draw builds the shape again.
void CPhysicalObjectBase::detach_physics() {
  destroy_physics();
  mark_physics_dirty();
}

// ---------------------------------------------------------------------------
// 4. CDynamicPhysicalObjectBase
// ---------------------------------------------------------------------------

CDynamicPhysicalObjectBase::CDynamicPhysicalObjectBase() { dMassSetZero(&m_mass_record); }

CDynamicPhysicalObjectBase::~CDynamicPhysicalObjectBase() { CDynamicPhysicalObjectBase::destroy_physics(); }

// Adds ISaveListener, which routes saves to on_save; everything else is answered by the base.
HRESULT CDynamicPhysicalObjectBase::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, ISaveListener::iid())) {
    *out = static_cast<ISaveListener*>(this);
    return S_OK;
  }
  return CPhysicalObjectBase::QueryInterface(riid, out);
}

void CDynamicPhysicalObjectBase::set_orientation(const Vector3* orientation) {
  // An orientation set directly clears m_pose_pulled, so on_save will not overwrite it with the
  // simulated pose.
  if (orientation) m_pose_pulled = false;
  CPhysicalObjectBase::set_orientation(orientation);
}

void CDynamicPhysicalObjectBase::on_attribute_set(uint32_t index) {
  if (index == kOrientation) m_pose_pulled = false;
  CPhysicalObjectBase::on_attribute_set(index);
}

namespace {
// A null out is ignored.
void copy_out(const dReal* values, Vector3* out) {
  if (!out) return;
  *out = Vector3{static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2])};
}
}  // namespace

// Without a body, the setters and force calls below do nothing, and the getters write zero.
void CDynamicPhysicalObjectBase::set_linear_velocity(const Vector3* velocity) {
  if (m_body && velocity) dBodySetLinearVel(m_body, velocity->x, velocity->y, velocity->z);
}
void CDynamicPhysicalObjectBase::get_linear_velocity(Vector3* out) {
  if (m_body)
    copy_out(dBodyGetLinearVel(m_body), out);
  else
    zero(out);
}
void CDynamicPhysicalObjectBase::add_torque(const Vector3* v) {
  if (m_body && v) dBodyAddTorque(m_body, v->x, v->y, v->z);
}
void CDynamicPhysicalObjectBase::add_force(const Vector3* v) {
  if (m_body && v) dBodyAddForce(m_body, v->x, v->y, v->z);
}
void CDynamicPhysicalObjectBase::add_relative_torque(const Vector3* v) {
  if (m_body && v) dBodyAddRelTorque(m_body, v->x, v->y, v->z);
}
void CDynamicPhysicalObjectBase::add_relative_force(const Vector3* v) {
  if (m_body && v) dBodyAddRelForce(m_body, v->x, v->y, v->z);
}
void CDynamicPhysicalObjectBase::get_force(Vector3* out) {
  if (m_body)
    copy_out(dBodyGetForce(m_body), out);
  else
    zero(out);
}
void CDynamicPhysicalObjectBase::get_torque(Vector3* out) {
  if (m_body)
    copy_out(dBodyGetTorque(m_body), out);
  else
    zero(out);
}
void CDynamicPhysicalObjectBase::get_angular_velocity(Vector3* out) {
  if (m_body)
    copy_out(dBodyGetAngularVel(m_body), out);
  else
    zero(out);
}
// A node without a body reports 0 joints.
uint32_t CDynamicPhysicalObjectBase::get_joint_count() {
  return m_body ? static_cast<uint32_t>(dBodyGetNumJoints(m_body)) : 0;
}

// The body and the geom are switched on together; either may be absent.
void CDynamicPhysicalObjectBase::enable() {
  if (m_body) dBodyEnable(m_body);
  set_geom_enabled(true);
}

void CDynamicPhysicalObjectBase::disable() {
  if (m_body) dBodyDisable(m_body);
  set_geom_enabled(false);
}

void CDynamicPhysicalObjectBase::adjust_mass(float total) {
  // ODE's own check stops the process on a total it cannot take; such a
  // total changes nothing here.
  if (!std::isfinite(total) || total <= 0.0f || m_mass_record.mass <= 0) {
    log_line() << "Physics: mass adjustment of " << node_in_words(this) << " to " << total << " refused.";
    return;
  }
  // Only the mass record is scaled here; the body's mass is not set in this method.
  dMassAdjust(&m_mass_record, total);
}

// With a body, the body is placed, and any geom on it moves with it; without one the base places
// the geom.
void CDynamicPhysicalObjectBase::push_pose() {
  if (!m_body) {
    CPhysicalObjectBase::push_pose();
    return;
  }
  dMatrix3 rotation;
  if (!pose_is_pushable(rotation)) return;
  dBodySetPosition(m_body, m_position.x, m_position.y, m_position.z);
  dBodySetRotation(m_body, rotation);
}

bool CDynamicPhysicalObjectBase::update(IFrameClock*) {
  // The return value says whether a body is enabled, whichever branch runs.
  const bool moving = m_body && dBodyIsEnabled(m_body);
  // Without a parent, or under a physical parent, the pose is not read back from ODE; only the
  // world matrix is recomputed.
  if (!has_parent() || parent_is_physical()) {
    update_world();
    return moving;
  }
  const dReal* position = nullptr;
  const dReal* rotation = nullptr;
  // The geom's pose is read first and the body's only when there is no geom.
  if (m_geom) {
    position = dGeomGetPosition(m_geom);
    rotation = dGeomGetRotation(m_geom);
  } else if (m_body) {
    position = dBodyGetPosition(m_body);
    rotation = dBodyGetRotation(m_body);
  }
  if (position && rotation) {
    vec3_set(m_position, static_cast<float>(position[0]), static_cast<float>(position[1]),
             static_cast<float>(position[2]));
    // The pulled pose replaces both local matrices, and m_pose_pulled records that the orientation
    // attribute is now stale.
    ode_pose_to_matrix(rotation, position, m_local_transform);
    m_local_matrix = m_local_transform;
    m_pose_pulled = true;
  }
  update_world();
  return moving;
}

// Writes the pulled rotation back as Euler angles, so a saved document reopens at the simulated
// orientation; the position was already updated by update.
void CDynamicPhysicalObjectBase::on_save(const char*) {
  if (!m_pose_pulled) return;
  const Vector3 angles = euler_from_matrix(m_local_matrix);
  vec3_set(m_orientation, angles.x, angles.y, angles.z);
}

void CDynamicPhysicalObjectBase::destroy_physics() {
  if (m_geom) {
    if (m_scene) m_scene->fixed_geom_changed(m_geom);
    dGeomDestroy(m_geom);
    m_geom = nullptr;
  }
  m_has_mesh_shape = false;
  m_mesh_shape = CollisionMeshShape{};
  release_shape_data();
  // set_body(nullptr) tells the scene of the change while m_scene is still set, before the
  // unregister below.
  if (m_body) {
    dBodyDestroy(m_body);
    set_body(nullptr);
  }
  if (m_scene) {
    m_scene->unregister_physics(this);
    m_scene = nullptr;
  }
}

// Each change of body, null included, is reported to the scene the object is registered with.
void CDynamicPhysicalObjectBase::set_body(dBodyID body) {
  m_body = body;
  if (m_scene) m_scene->body_changed(this);
}

void CDynamicPhysicalObjectBase::set_box_mass(const double size[3]) {
  // The mass attribute is used as a density. For example, mass 2 with a 1 x 2 x 0.5 box gives a
  // total of 2.
  double density = m_mass;
  if (!std::isfinite(m_mass) || m_mass <= 0.0f) {
    log_line() << "Physics: the mass " << m_mass << " of " << node_in_words(this)
               << " is not a number above 0; the density 0.0001 is used.";
    density = 0.0001;
  }
  double sides[3];
  // A flat side counts as 0.001. For example, 3 x 0 x 3 at mass 1 gives sides 3, 0.001, 3 and a
  // total of 0.009.
  for (int i = 0; i < 3; ++i) sides[i] = std::max(size[i], 0.001);
  // The total is kept within 1e-9..1e9 before it reaches dMassSetBoxTotal.
  const double total = std::clamp(density * sides[0] * sides[1] * sides[2], 1e-9, 1e9);
  dMassSetZero(&m_mass_record);
  dMassSetBoxTotal(&m_mass_record, total, sides[0], sides[1], sides[2]);
}

// ---------------------------------------------------------------------------
// 5. The collision-shape factory
// ---------------------------------------------------------------------------

namespace {
// What the physics library's collision tree takes beside the triangle list,
// per triangle, at the peak of its build (bench/collision_mesh): it keeps
// 40 bytes of it, the rest is its build's scratch.
constexpr uint64_t kTreeBytesPerTriangle = 136;

// The box round the vertices (at least one).
Box3 vertex_bounds(const float* vertices, uint32_t count) {
  // Seeds the box with the first vertex, so the list must hold at least one.
  Box3 box{{vertices[0], vertices[1], vertices[2]}, {vertices[0], vertices[1], vertices[2]}};
  for (uint32_t i = 1; i < count; ++i) {
    const float* v = vertices + 3 * static_cast<size_t>(i);
    box.minimum =
        Point3{std::min(box.minimum.x, v[0]), std::min(box.minimum.y, v[1]), std::min(box.minimum.z, v[2])};
    box.maximum =
        Point3{std::max(box.maximum.x, v[0]), std::max(box.maximum.y, v[1]), std::max(box.maximum.z, v[2])};
  }
  return box;
}
}  // namespace

// For example, 100 vertices and 50 triangles give 1200 + 50 * (12 + 136) = 8600 bytes, plus the
// box tree and 50 TreeBox entries.
uint64_t collision_mesh_bytes(uint64_t vertex_count, uint64_t triangle_count) {
  // Beside the list and the library's tree: the box tree the step counts
  // two meshes' pairs with, and the triangles' boxes while it is built.
  return vertex_count * 3 * sizeof(float) + triangle_count * (3 * sizeof(uint32_t) + kTreeBytesPerTriangle) +
         BoxTree::bytes_for(triangle_count) + triangle_count * sizeof(TreeBox);
}

// Frees the ODE data if any, empties the list and returns its budget charge; with no data it still
// clears and releases.
void destroy_triangle_mesh_data(RenderInstanceData& data) {
  CTriangleList& triangles = data.triangles();
  if (triangles.physics_data) {
    dGeomTriMeshDataDestroy(static_cast<dTriMeshDataID>(triangles.physics_data));
    triangles.physics_data = nullptr;
  }
  // The list serves only the tree: without it, nothing is held for it.
  triangles.clear();
  mesh_budget::release(&triangles);
}

// An unknown code gives null without a log line. Sizes come from the drawing data's bounds, not
// from the mesh passed in.
dGeomID create_collision_shape(dSpaceID space, int32_t code, CMesh* mesh, const Vector3& scale,
                               RenderInstanceData& data, INode* owner, CollisionMeshShape* mesh_shape) {
  if (code != CPhysicalObjectBase::kShapeBox && code != CPhysicalObjectBase::kShapeSphere &&
      code != CPhysicalObjectBase::kShapeTriangleMesh)
    return nullptr;
  // A mesh without vertices has the empty bounds (+1e12 .. -1e12) and no
  // size to speak of.
  if (!mesh || mesh->get_vertex_count() == 0) {
    log_line() << "Physics: " << node_in_words(owner) << " has no vertices; no collision shape is made.";
    return nullptr;
  }
  const Box3& bounds = data.bounds();
  const float size[3] = {std::fabs(bounds.maximum.x - bounds.minimum.x), std::fabs(bounds.maximum.y - bounds.minimum.y),
                         std::fabs(bounds.maximum.z - bounds.minimum.z)};
  auto refuse = [&](const char* what) -> dGeomID {
    log_line() << "Physics: the " << what << " of " << node_in_words(owner)
               << " is not finite or reaches 1e8; no collision shape is made.";
    return nullptr;
  };
  // The codes were checked above, so default is the triangle-mesh case.
  switch (code) {
    case CPhysicalObjectBase::kShapeBox:
      if (!physics_values_ok(size, 3)) return refuse("size");
      return dCreateBox(space, size[0], size[1], size[2]);
    case CPhysicalObjectBase::kShapeSphere: {
      // Half the fourth value of the data's sphere is used as the radius; a negative result is
      // refused.
      const float radius = 0.5f * data.sphere()[3];
      if (!physics_values_ok(&radius, 1) || radius < 0.0f) return refuse("radius");
      return dCreateSphere(space, radius);
    }
    default: {
      // The list and the tree over it count against the mesh budget, and
      // the triangles against the collision triangle limit of the owner's
      // document, before anything is built: the tree's build is what takes
      // the time.
      const uint64_t triangle_count = mesh->count_triangles();
      const uint64_t bytes = collision_mesh_bytes(mesh->get_vertex_count(), triangle_count);
      // The previous list and its charge go before the new charge, so they are not counted twice.
      destroy_triangle_mesh_data(data);
      CTriangleList& triangles = data.triangles();
      const std::string what = "the collision mesh of " + node_in_words(owner);
      const void* document = find_owning_document(owner);
      switch (mesh_budget::charge_collision(&triangles, document, bytes, triangle_count)) {
        case mesh_budget::CollisionCharge::kTooManyTriangles:
          data.triangle_refusal().refused_triangles(what, triangle_count, document);
          return nullptr;
        case mesh_budget::CollisionCharge::kPastBudget:
          data.triangle_refusal().refused(what, bytes);
          return nullptr;
        case mesh_budget::CollisionCharge::kCharged:
          break;
      }
      // Clears any earlier refusal before the list is built.
      data.triangle_refusal().accepted();
      triangles.build(mesh, scale, what);
      // The scaled vertices are checked, since the scale can push in-range mesh values past the
      // limit.
      if (!physics_values_ok(triangles.vertices(), triangles.vertex_count() * 3)) {
        destroy_triangle_mesh_data(data);
        return refuse("triangle mesh");
      }
      if (triangles.triangle_count() == 0) {
        destroy_triangle_mesh_data(data);
        log_line() << "Physics: " << node_in_words(owner) << " has no triangles; no triangle mesh is made.";
        return nullptr;
      }
      // ODE reads the list's arrays in place, so the list must stay until the geom is destroyed;
      // physics_data lets destroy_triangle_mesh_data free the ODE data.
      dTriMeshDataID mesh_data = dGeomTriMeshDataCreate();
      triangles.physics_data = mesh_data;
      dGeomTriMeshDataBuildSingle1(mesh_data, triangles.vertices(), 3 * sizeof(float),
                                   static_cast<int>(triangles.vertex_count()), triangles.indices(),
                                   static_cast<int>(3 * triangles.triangle_count()), 3 * sizeof(uint32_t), nullptr);
      // The mesh shape points into the same arrays and gets its own box tree over the triangles'
      // boxes.
      if (mesh_shape) {
        mesh_shape->vertices = triangles.vertices();
        mesh_shape->indices = triangles.indices();
        mesh_shape->triangle_count = triangles.triangle_count();
        mesh_shape->box = vertex_bounds(triangles.vertices(), triangles.vertex_count());
        std::vector<TreeBox> boxes(triangles.triangle_count());
        for (uint32_t t = 0; t < triangles.triangle_count(); ++t) boxes[t] = triangle_box(*mesh_shape, t);
        mesh_shape->tree.build(boxes);
      }
      // The callbacks let a step bound what a collision with this mesh
      // tests (collision_work.h).
      return dCreateTriMesh(space, mesh_data, &collision_triangle_callback, &collision_triangles_callback,
                            nullptr);
    }
  }
}
