// The two abstract bases of scene objects that place themselves in their
// parent's space without matrices of their own:
//
//   CPositionedNode   a position only (point lights, the 3D cursor)
//   CSceneObjectBase  a position and an Euler orientation, kept also as
//                     local and world quaternions (directional lights,
//                     particle systems, picture hooks and walls)
//
// Both read their parent's world matrix when the parent answers
// ITransformable, keep a world placement that is valid after set_parent,
// after every parent matrix change and after every change of their own
// placement, and tell their parent of each change with their bounds
// (IChangeListener). They answer ISceneMouseHandler and IKeyboardHandler
// with default sub-objects (scene/input/scene_input_handlers.h); a class with a
// handler of its own overrides mouse_handler.
//
// Neither keeps a reference to its parent: groups own their children, not
// the other way round.
//
// Index
//   - CPositionedNode
//   - CSceneObjectBase
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_types.h"
#include "scene/input/scene_input_handlers.h"

// ---------------------------------------------------------------------------
// CPositionedNode
// ---------------------------------------------------------------------------
class CPositionedNode : public CTableNode, public IPositioned, public SceneHitTarget {
 public:
  CPositionedNode() = default;

  // IUnknown, INode, IRenderable and IPositioned give the node itself;
  // ISceneMouseHandler and IKeyboardHandler the sub-objects; anything else
  // E_QUERY_NOINTERFACE. No reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: attribute 0 "position" (Point3). Writing it runs
  // attribute_changed without comparing.
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // Stores the parent, then places the node under it.
  void set_parent(INode* parent) override;

  // IRenderable (render and get_bounds are the classes' own).
  bool is_transparent() override { return false; }
  // Reads the parent's world matrix again; the argument is not used.
  void parent_matrix_changed(const Matrix4* parent_world) override;

  // IPositioned. set_position stores and reports only when a component
  // differs (exact comparison, so a NaN always counts as a change).
  void set_position(const Point3* position) override;
  Point3* get_position() override { return &m_position; }
  Point3* get_world_position() override { return &m_world_position; }

  // The display name and byte size of attribute i; "" and 0 past the end.
  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);

  // Tells the parent of a change, with this node's bounds.
  virtual void notify_changed();
  // After attribute i changed: places the node again, then notifies.
  virtual void attribute_changed(uint32_t index);

  virtual ISceneMouseHandler* mouse_handler() { return &m_mouse; }
  virtual IKeyboardHandler* keyboard_handler() { return &m_keyboard; }
  // 1 while the pointer is over the node (the default mouse handler's flag).
  uint8_t hover() const { return m_mouse.hover(); }

 protected:
  void on_attribute_set(uint32_t index) override { attribute_changed(index); }
  // World position = position through the parent's world matrix when the
  // parent answers ITransformable, else the position itself.
  void update_world_position();

  StoredPoint3 m_position{};
  Point3 m_world_position{};

 private:
  DefaultSceneMouseHandler m_mouse{*this};
  DefaultKeyboardHandler m_keyboard;
};

// ---------------------------------------------------------------------------
// CSceneObjectBase
// ---------------------------------------------------------------------------
class CSceneObjectBase : public CTableNode, public ISceneObject, public SceneHitTarget {
 public:
  CSceneObjectBase() = default;

  // As CPositionedNode, and ISceneObject gives the node too.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: attributes 0 "position" (Point3) and 1 "orientation" (Vector3,
  // Euler radians). Writing one runs transform_changed without comparing.
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // Stores the parent, then update_world_transform.
  void set_parent(INode* parent) override;

  // IRenderable (render and get_bounds are the classes' own).
  bool is_transparent() override { return false; }
  // Reads the parent's world matrix again; the argument is not used.
  void parent_matrix_changed(const Matrix4* parent_world) override;

  // IPositioned and ISceneObject: the setters store and report only when a
  // component differs (exact comparison).
  void set_position(const Point3* position) override;
  Point3* get_position() override { return &m_position; }
  Point3* get_world_position() override { return &m_world_position; }
  void set_orientation(const Vector3* orientation) override;
  Vector3* get_orientation() override { return &m_orientation; }

  // The orientation as a quaternion, in the node's own space and in the
  // world (local orientation followed by the parent's rotation).
  const Quaternion& get_orientation_quaternion() const { return m_orientation_q; }
  const Quaternion& get_world_orientation() const { return m_world_orientation; }

  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);

  // Tells the parent of a change, with this node's bounds.
  virtual void notify_changed();
  // After attribute i (whichever it is) changed: the local quaternion from
  // the orientation, the world placement, then the notice.
  virtual void transform_changed(uint32_t index);
  // World position = position through the parent's world matrix W and
  // world orientation = local quaternion followed by W's rotation, when
  // the parent answers ITransformable; else the local values.
  void update_world_transform();
  // Rx * Ry * Rz of the orientation with the position as translation.
  void compute_local_matrix(Matrix4* out) const;

  virtual ISceneMouseHandler* mouse_handler() { return &m_mouse; }
  virtual IKeyboardHandler* keyboard_handler() { return &m_keyboard; }
  uint8_t hover() const { return m_mouse.hover(); }

 protected:
  void on_attribute_set(uint32_t index) override { transform_changed(index); }

  StoredPoint3 m_position{};
  StoredVector3 m_orientation{};
  Quaternion m_orientation_q{0, 0, 0, 1};
  Quaternion m_world_orientation{0, 0, 0, 1};
  Point3 m_world_position{};

 private:
  DefaultSceneMouseHandler m_mouse{*this};
  DefaultKeyboardHandler m_keyboard;
};
