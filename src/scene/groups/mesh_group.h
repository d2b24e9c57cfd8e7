// CMeshGroup: a node that assembles one mesh pipeline from its children, so
// a document can store "a generator, some modifiers, a transform and an
// instance" as one element with nested children.
//
// As children arrive they are wired in arrival order, whatever the order:
//
//   generator -> modifier -> ... -> modifier -> instance."mesh"
//   transform ----------------------------------> instance."matrix"
//
// The children (get_child) are the instances and transforms in arrival
// order, then the producers in arrival order: the order a saved group is
// written in reads back into the same order.
//
// Accepted children: a CMeshRenderInstance (by its class identifier), a
// CTransform (by its class identifier) and mesh producers (any node whose
// output port 0 is typed IMeshListener). Anything else, a nested mesh
// group included, is left out without an error and without any change.
//
// The group then stands for its instance: drawing, bounds and transparency
// are the instance's, its IRenderInstance passes draws to the instance,
// and its transform operations are the transform child's. Without a
// transform child they answer the group's own fixed placement (origin, no
// turn, unit scale, identity matrices), which setters leave alone, so a
// render group can still draw the group through its "instance" output.
//
// Ownership: the group holds one reference to every node it accepted and
// lets them all go at its destruction, so the whole pipeline lives exactly
// as long as the group. A removed child leaves the member list (its links
// stay as they are) but keeps the group's reference until then, because
// the instance and transform fields may still name it.
//
// Index
//   - CMeshGroup: node, ITransformable pass-through, INodeGroup, wiring
//   - create_mesh_group
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "node/node.h"
#include "node/scene_interfaces.h"
#include "scene/render_objects/render_instance.h"

class CMeshGroup : public CNodeBase, public ITransformable, public INodeGroup, public IRenderInstance {
 public:
  static constexpr uint32_t kClassKey = 5;
  static constexpr const char* kClassName = "CMeshGroup";
  HALVREN_CLASS_ID(class_id, kClassKey)

  CMeshGroup();
  ~CMeshGroup() override;

  // IUnknown, INode, IRenderable, IPositioned, ISceneObject and
  // ITransformable give the node; INodeGroup and IRenderInstance their
  // parts; nothing else.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: no ports, no attributes; get_output gives nothing.
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  void* get_output(uint32_t) override { return nullptr; }
  // Base record, then the child records, each arriving through add_child.
  void read_binary(FILE* file) override;

  // IRenderable: the instance child's, nothing (unit box, transparent)
  // without one.
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override;
  bool is_transparent() override;

  // The transform child's operations, or the fixed placement.
  void parent_matrix_changed(const Matrix4* parent_world) override;
  void set_position(const Point3* position) override;
  Point3* get_position() override;
  Point3* get_world_position() override;
  void set_orientation(const Vector3* orientation) override;
  Vector3* get_orientation() override;
  Matrix4* get_local_matrix() override;
  Matrix4* get_local_transform() override;
  Matrix4* get_world_matrix() override;
  Vector3* get_scale() override;
  void set_scale(const Vector3* scale) override;
  void set_local_matrix(const Matrix4* matrix) override;
  void changed() override {}
  void attribute_changed(uint32_t) override {}

  // The bytes the pipeline's producers hold in their output meshes.
  size_t get_memory_size();

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // Wires the node into the pipeline (see the header comment). S_OK for a
  // node left out as well; the query error when an instance is not
  // renderable; E_INVALIDARG for null.
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_members.size()); }
  INode* get_child(uint32_t index) override { return index < m_members.size() ? m_members[index] : nullptr; }

  // IRenderInstance: the instance child's draw.
  void draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override;

  INode* instance_node() const { return m_instance_node; }
  INode* transform_node() const { return m_transform; }

 private:
  // The last member when it is a producer (a generator or modifier).
  INode* last_producer() const;
  // Puts an instance or transform at the front of the members, behind
  // those that came before it.
  void put_in_front(INode* node);
  ITransformable* transform() const;
  void accept(INode* node);

  IRenderable* m_instance = nullptr;
  INode* m_instance_node = nullptr;
  INode* m_transform = nullptr;
  std::deque<INode*> m_members;
  // One entry, one reference, per accepted node.
  std::vector<INode*> m_owned;

  // The fixed placement answered without a transform child.
  Point3 m_fixed_position{0, 0, 0};
  Vector3 m_fixed_orientation{0, 0, 0};
  Vector3 m_fixed_scale{1, 1, 1};
  Matrix4 m_fixed_matrix;
  Matrix4 m_fixed_transform;
  Matrix4 m_fixed_world;
};

INode* create_mesh_group();
