/*
 * Implements two bases for nodes placed in a scene. CPositionedNode keeps a local position and
 * derives a world position from it. CSceneObjectBase adds an orientation, given as Euler angles
 * and cached as a quaternion, plus a world orientation. Both derive world values from the parent's
 * world matrix when the parent answers ITransformable, and otherwise copy the local values. They
 * recompute on set_parent, on parent_matrix_changed and on every attribute change, and after an
 * attribute change they tell the parent, with their bounds. Both answer queries through one shared
 * table.
 */
#include "scene/scene_object_base.h"

#include "node/geometry/geometry.h"
#include "scene/scene_placement.h"

namespace {

// The query table both bases share; scene_object is null for the
// positioned node, which does not answer ISceneObject.
HRESULT query_placed_node(INode* node, IPositioned* positioned, ISceneObject* scene_object,
                          ISceneMouseHandler* mouse, IKeyboardHandler* keyboard, REFIID riid, void** out) {
  // A null out pointer is refused before anything is written.
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = node;
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(positioned);
  } else if (is_equal_guid(riid, IPositioned::iid())) {
    *out = positioned;
  } else if (scene_object && is_equal_guid(riid, ISceneObject::iid())) {
    *out = scene_object;
  } else if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    *out = mouse;
  } else if (is_equal_guid(riid, IKeyboardHandler::iid())) {
    *out = keyboard;
  } else {
    *out = nullptr;
  }
  // A null mouse or keyboard handler leaves *out null, so the query fails rather than returning
  // S_OK with a null interface.
  return *out ? S_OK : E_QUERY_NOINTERFACE;
}

// Exact float comparison: 0.0 and -0.0 count as the same, while a NaN component never matches and
// so always counts as a change.
bool same_components(const Vector3& a, float x, float y, float z) { return a.x == x && a.y == y && a.z == z; }

}  // namespace

// ---------------------------------------------------------------------------
// CPositionedNode
// ---------------------------------------------------------------------------

HRESULT CPositionedNode::QueryInterface(REFIID riid, void** out) {
  // Passing null for the scene object makes this node refuse ISceneObject.
  return query_placed_node(this, this, nullptr, mouse_handler(), keyboard_handler(), riid, out);
}

const DescriptorTable& CPositionedNode::attributes() {
  static const DescriptorTable table(nullptr, {HALVREN_ATTRIBUTE(CPositionedNode, m_position, "position",
                                                                 "object position", type_code::kPoint3)});
  return table;
}

void CPositionedNode::set_parent(INode* parent) {
  // The parent is stored first, so that the world position is computed against the new parent's
  // matrix.
  CTableNode::set_parent(parent);
  update_world_position();
}

void CPositionedNode::parent_matrix_changed(const Matrix4*) { update_world_position(); }

void CPositionedNode::set_position(const Point3* position) {
  if (!position) return;
  // An unchanged position returns early, so the parent is not told of a change that did not
  // happen.
  if (m_position.x == position->x && m_position.y == position->y && m_position.z == position->z) return;
  vec3_set(m_position, position->x, position->y, position->z);
  // 0 is the index of "position" in the attribute table.
  attribute_changed(0);
}

const char* CPositionedNode::get_attribute_display_name(uint32_t index) {
  return attribute_display_name(*attribute_table(), index);
}

uint32_t CPositionedNode::get_attribute_size(uint32_t index) {
  return attribute_size(*attribute_table(), index);
}

void CPositionedNode::notify_changed() { notify_parent_of_change(this, get_bounds()); }

// The world position follows at once: a light dragged or loaded to a new
// place must light from there before its parent next moves.
void CPositionedNode::attribute_changed(uint32_t) {
  update_world_position();
  notify_changed();
}

void CPositionedNode::update_world_position() {
  // With no transformable parent, which includes having no parent, the local position is used as
  // the world position.
  if (ITransformable* parent = transformable_of(get_parent())) {
    vec3_transform_coord(m_world_position, m_position, *parent->get_world_matrix());
  } else {
    vec3_set(m_world_position, m_position.x, m_position.y, m_position.z);
  }
}

// ---------------------------------------------------------------------------
// CSceneObjectBase
// ---------------------------------------------------------------------------

HRESULT CSceneObjectBase::QueryInterface(REFIID riid, void** out) {
  return query_placed_node(this, this, this, mouse_handler(), keyboard_handler(), riid, out);
}

const DescriptorTable& CSceneObjectBase::attributes() {
  static const DescriptorTable table(
      nullptr,
      {HALVREN_ATTRIBUTE(CSceneObjectBase, m_position, "position", "object position", type_code::kPoint3),
       HALVREN_ATTRIBUTE(CSceneObjectBase, m_orientation, "orientation", "object orientation",
                         type_code::kVector3)});
  return table;
}

// set_parent does not rebuild the cached quaternion; it relies on the cache kept current by
// transform_changed.
void CSceneObjectBase::set_parent(INode* parent) {
  CTableNode::set_parent(parent);
  update_world_transform();
}

void CSceneObjectBase::parent_matrix_changed(const Matrix4*) { update_world_transform(); }

void CSceneObjectBase::set_position(const Point3* position) {
  if (!position) return;
  if (m_position.x == position->x && m_position.y == position->y && m_position.z == position->z) return;
  vec3_set(m_position, position->x, position->y, position->z);
  // transform_changed ignores the index; position and orientation take the same path.
  transform_changed(0);
}

void CSceneObjectBase::set_orientation(const Vector3* orientation) {
  // A null pointer or identical components change nothing and notify no one.
  if (!orientation || same_components(m_orientation, orientation->x, orientation->y, orientation->z)) return;
  vec3_set(m_orientation, orientation->x, orientation->y, orientation->z);
  transform_changed(1);
}

const char* CSceneObjectBase::get_attribute_display_name(uint32_t index) {
  return attribute_display_name(*attribute_table(), index);
}

uint32_t CSceneObjectBase::get_attribute_size(uint32_t index) {
  return attribute_size(*attribute_table(), index);
}

void CSceneObjectBase::notify_changed() { notify_parent_of_change(this, get_bounds()); }

void CSceneObjectBase::transform_changed(uint32_t) {
  Matrix4 rotation;
  // Zero translation makes this a pure rotation. The cached quaternion must be refreshed before
  // update_world_transform reads it, otherwise the world orientation would lag one change behind.
  matrix_from_euler_translation(rotation, m_orientation.x, m_orientation.y, m_orientation.z, 0, 0, 0);
  m_orientation_q = quaternion_from_matrix(rotation);
  update_world_transform();
  notify_changed();
}

void CSceneObjectBase::update_world_transform() {
  if (ITransformable* parent = transformable_of(get_parent())) {
    const Matrix4& world = *parent->get_world_matrix();
    vec3_transform_coord(m_world_position, m_position, world);
    // The world orientation combines the cached local quaternion with the rotation taken from the
    // parent's world matrix.
    m_world_orientation = quaternion_product(m_orientation_q, quaternion_from_matrix(world));
  } else {
    vec3_set(m_world_position, m_position.x, m_position.y, m_position.z);
    m_world_orientation = m_orientation_q;
  }
}

// Built from the stored Euler angles and position rather than the cached quaternion. It is local
// only, and the parent's matrix plays no part; a null out does nothing.
void CSceneObjectBase::compute_local_matrix(Matrix4* out) const {
  if (!out) return;
  matrix_from_euler_translation(*out, m_orientation.x, m_orientation.y, m_orientation.z, m_position.x,
                                m_position.y, m_position.z);
}
