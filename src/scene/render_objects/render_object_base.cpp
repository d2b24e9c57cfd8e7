/*
 * Keeps a node's position, Euler orientation and scale and turns them into local and world
 * matrices. Setters and attribute writes all lead to attribute_changed, which rebuilds the local
 * transform, then update_world combines it with the parent's world matrix, then changed runs.
 * set_local_matrix skips the Euler rebuild and takes the position from the matrix's translation
 * row. Parent changes arrive through set_parent and parent_matrix_changed, and both only rerun
 * update_world.
 */
#include "scene/render_objects/render_object_base.h"

#include "node/geometry/geometry.h"
#include "scene/scene_placement.h"

// All three matrices start as identity, so until the first write or parent the world matrix equals
// the local one.
CRenderObjectBase::CRenderObjectBase() {
  set_identity_matrix(m_local_matrix);
  set_identity_matrix(m_local_transform);
  set_identity_matrix(m_world_matrix);
}

// IUnknown and INode share one cast, so both keys give the same pointer.
HRESULT CRenderObjectBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else if (is_equal_guid(riid, IPositioned::iid())) {
    *out = static_cast<IPositioned*>(this);
  } else if (is_equal_guid(riid, ISceneObject::iid())) {
    *out = static_cast<ISceneObject*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CRenderObjectBase::attributes() {
  // The entry order fixes the indices 0, 1 and 2 that set_position, set_orientation and set_scale
  // pass to attribute_changed.
  static const DescriptorTable table(
      nullptr,
      {HALVREN_ATTRIBUTE(CRenderObjectBase, m_position, "position", "object position", type_code::kPoint3),
       HALVREN_ATTRIBUTE(CRenderObjectBase, m_orientation, "orientation", "object orientation",
                         type_code::kVector3),
       HALVREN_ATTRIBUTE(CRenderObjectBase, m_scale, "scale", "object scale", type_code::kVector3)});
  return table;
}

void CRenderObjectBase::set_parent(INode* parent) {
  CTableNode::set_parent(parent);
  update_world();
}

void CRenderObjectBase::parent_matrix_changed(const Matrix4*) { update_world(); }

namespace {
// Stores (x, y, z) into field and answers true when any component differed.
bool store_if_different(Vector3& field, float x, float y, float z) {
  if (field.x == x && field.y == y && field.z == z) return false;
  vec3_set(field, x, y, z);
  return true;
}
}  // namespace

void CRenderObjectBase::set_position(const Point3* position) {
  if (!position) return;
  // The same exact test as store_if_different, written out because the field is a Point3.
  if (m_position.x == position->x && m_position.y == position->y && m_position.z == position->z) return;
  vec3_set(m_position, position->x, position->y, position->z);
  attribute_changed(0);
}

void CRenderObjectBase::set_orientation(const Vector3* orientation) {
  if (orientation && store_if_different(m_orientation, orientation->x, orientation->y, orientation->z))
    attribute_changed(1);
}

void CRenderObjectBase::set_scale(const Vector3* scale) {
  if (scale && store_if_different(m_scale, scale->x, scale->y, scale->z)) attribute_changed(2);
}

void CRenderObjectBase::set_local_matrix(const Matrix4* matrix) {
  if (!matrix) return;
  m_local_matrix = *matrix;
  m_local_transform = *matrix;
  // Elements 12 to 14 are the translation row, so a matrix translating by (2, 3, 4) leaves the
  // position at (2, 3, 4); orientation keeps its old value.
  vec3_set(m_position, matrix->m[12], matrix->m[13], matrix->m[14]);
  changed();
}

void CRenderObjectBase::attribute_changed(uint32_t) {
  // Scale is not passed, so a scale of (2, 2, 2) leaves this matrix as it was.
  matrix_from_euler_translation(m_local_transform, m_orientation.x, m_orientation.y, m_orientation.z,
                                m_position.x, m_position.y, m_position.z);
  m_local_matrix = m_local_transform;
  update_world();
  changed();
}

const char* CRenderObjectBase::get_attribute_display_name(uint32_t index) {
  return attribute_display_name(*attribute_table(), index);
}

uint32_t CRenderObjectBase::get_attribute_size(uint32_t index) {
  return attribute_size(*attribute_table(), index);
}

void CRenderObjectBase::update_world() {
  if (ITransformable* parent = transformable_of(get_parent())) {
    // Example: position (1, 0, 0) under a parent whose world matrix translates by (0, 5, 0) gives
    // the world position (1, 5, 0).
    const Matrix4 parent_world = *parent->get_world_matrix();
    matrix_product_evaluate(m_world_matrix, MatrixProduct{m_local_transform, parent_world});
    vec3_transform_coord(m_world_position, m_position, parent_world);
  } else {
    // With no transformable parent, the world position is the position itself.
    m_world_matrix = m_local_transform;
    vec3_set(m_world_position, m_position.x, m_position.y, m_position.z);
  }
}

void CRenderObjectBase::notify_change_with_bounds() { notify_parent_of_change(this, get_bounds()); }
