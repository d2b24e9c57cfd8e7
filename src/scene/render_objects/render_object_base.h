// CRenderObjectBase: the abstract base of scene nodes with a position, an
// Euler orientation, a scale and the matrices built from them (the camera,
// the self-building render object, the global fog, render instances).
//
// Matrices are for row vectors (p' = p * M, translation in the fourth
// row):
//
//   local transform = Rx(orientation.x) * Ry(orientation.y) * Rz(orientation.z) * T(position)
//   world matrix    = local transform * parent's world matrix   (parent answers ITransformable)
//                   = local transform                           (otherwise)
//
// The local matrix (what derived classes draw with) is a copy of the local
// transform after every rebuild; set_local_matrix sets both. Scale is
// stored and reported but enters no matrix here. Nothing walks down to
// children: whoever owns children calls their parent_matrix_changed when
// its own world matrix moved.
//
// Calling order: a setter or an attribute write -> attribute_changed ->
// update_world -> changed. The attribute table holds "position",
// "orientation" and "scale" at indices 0-2; derived tables continue at 3.
// Documents need nothing more: the generic XML form writes and reads the
// attributes, and reading one rebuilds the matrices.
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_types.h"

class CRenderObjectBase : public CTableNode, public ITransformable {
 public:
  CRenderObjectBase();

  // IUnknown, IRenderable, INode, ITransformable, IPositioned and
  // ISceneObject give the node itself; anything else E_QUERY_NOINTERFACE.
  // Derived classes test their own keys first and then call this.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // Stores the parent (no reference), then update_world.
  void set_parent(INode* parent) override;

  // IRenderable (render, get_bounds and is_transparent are the classes').
  // Reads the parent's world matrix again; the argument is not used.
  void parent_matrix_changed(const Matrix4* parent_world) override;

  // IPositioned, ISceneObject, ITransformable. The three setters store and
  // run attribute_changed (index 0, 1, 2) only when a component differs
  // (exact comparison, so a NaN always counts as a change).
  void set_position(const Point3* position) override;
  Point3* get_position() override { return &m_position; }
  Point3* get_world_position() override { return &m_world_position; }
  void set_orientation(const Vector3* orientation) override;
  Vector3* get_orientation() override { return &m_orientation; }
  Matrix4* get_local_matrix() override { return &m_local_matrix; }
  Matrix4* get_local_transform() override { return &m_local_transform; }
  Matrix4* get_world_matrix() override { return &m_world_matrix; }
  Vector3* get_scale() override { return &m_scale; }
  void set_scale(const Vector3* scale) override;
  // The world matrix keeps its value until the next world update.
  void set_local_matrix(const Matrix4* matrix) override;
  // Rebuilds the local transform from orientation and position whatever the
  // index, copies it into the local matrix, runs update_world, then changed.
  void attribute_changed(uint32_t index) override;

  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);
  Point3* position_storage() { return &m_position; }
  Vector3* orientation_storage() { return &m_orientation; }
  Vector3* scale_storage() { return &m_scale; }

 protected:
  // An attribute write (a document load included) rebuilds like a setter.
  void on_attribute_set(uint32_t index) override { attribute_changed(index); }
  // World matrix and world position from the local transform and the
  // parent's world matrix (see the header comment).
  virtual void update_world();
  // What most classes' changed does: tell the parent, with the bounds.
  void notify_change_with_bounds();

  StoredPoint3 m_position{};
  StoredVector3 m_orientation{};
  StoredVector3 m_scale{{1.0f, 1.0f, 1.0f}};
  Matrix4 m_local_matrix;
  Matrix4 m_local_transform;
  Matrix4 m_world_matrix;
  Point3 m_world_position{};
};
