// RecordingSceneParent: a parent for scene-object tests. It answers
// INodeGroup and IChangeListener (one group interface, as the scene does)
// and ITransformable, whose world matrix the test sets, and records every
// notice a child sends, in order.
//
//   RecordingSceneParent parent;
//   parent.adopt(&child);                  // child's parent is set, no reference
//   parent.set_world_matrix(translated);   // then
//   parent.move_child(&child);             // child's parent_matrix_changed
//   parent.notices[0].kind == "child_changed", .bounds holds a copy
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/geometry/math_types.h"
#include "node/node.h"
#include "node/scene_interfaces.h"

class RecordingSceneParent : public CNodeBase, public IChangeListener, public ITransformable {
 public:
  // One recorded call: "child_changed", "bounds_changed", "set_mouse_capture"
  // or "attach_physics", with its child, a copy of the bounds it carried
  // (none for a null pointer) and the capture flag.
  struct Notice {
    std::string kind;
    INode* child = nullptr;
    std::optional<Box3> bounds;
    bool on = false;
  };

  RecordingSceneParent();

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CRecordingSceneParent"; }

  // INodeGroup: children in order, no references (tests own them).
  void request_triple_a(uint32_t, uint32_t, uint32_t) override {}
  void request_triple_b(uint32_t, uint32_t, uint32_t) override {}
  void register_node(INode*) override {}
  void request_single(INode*) override {}
  void forget_subtree_uids(INode*) override {}
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(children.size()); }
  INode* get_child(uint32_t index) override { return index < children.size() ? children[index] : nullptr; }

  // IChangeListener: each call is recorded.
  void render(CRenderContext*) override {}
  void set_mouse_capture(INode* node, bool on) override;
  void bounds_changed(INode* child, const Box3* bounds) override;
  bool child_changed(INode* child, const Box3* bounds) override;
  uint32_t attach_physics(INode* child) override;

  // ITransformable: only the world matrix means anything; the rest are
  // plain fields that no child reads.
  const Box3* get_bounds() override { return nullptr; }
  bool is_transparent() override { return false; }
  void parent_matrix_changed(const Matrix4*) override {}
  void set_position(const Point3* position) override;
  Point3* get_position() override { return &m_position; }
  Point3* get_world_position() override { return &m_position; }
  void set_orientation(const Vector3* orientation) override;
  Vector3* get_orientation() override { return &m_orientation; }
  Matrix4* get_local_matrix() override { return &m_world; }
  Matrix4* get_local_transform() override { return &m_world; }
  Matrix4* get_world_matrix() override { return &m_world; }
  Vector3* get_scale() override { return &m_scale; }
  void set_scale(const Vector3* scale) override;
  void set_local_matrix(const Matrix4* matrix) override;
  void changed() override {}
  void attribute_changed(uint32_t) override {}

  // Test hooks.
  void set_world_matrix(const Matrix4& world) { m_world = world; }
  // Makes this the child's parent (through INode::set_parent) and lists it.
  void adopt(INode* child);
  // Calls the child's parent_matrix_changed with this world matrix, as a
  // group does after it moved.
  void move_child(INode* child);
  // The recorded notices of one kind.
  std::vector<Notice> of_kind(const std::string& kind) const;

  std::vector<INode*> children;
  std::vector<Notice> notices;
  uint32_t attach_physics_answer = 0;

 private:
  Matrix4 m_world;
  Point3 m_position{};
  Vector3 m_orientation{};
  Vector3 m_scale{1, 1, 1};
};
