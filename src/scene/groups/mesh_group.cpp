#include "scene/groups/mesh_group.h"

#include <algorithm>

#include "mesh/producers/mesh_interfaces.h"
#include "mesh/producers/mesh_producer.h"
#include "node/document/binary_scene.h"
#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "scene/transform_node.h"

// Sections:
//   1. Lifetime and queries
//   2. Drawing and the transform pass-through
//   3. Children and wiring

namespace {

bool answers(INode* node, REFIID riid) {
  void* out = nullptr;
  return node && node->QueryInterface(riid, &out) == S_OK && out;
}

bool is_producer(INode* node) { return answers(node, IMeshModifier::iid()) || answers(node, IMeshGenerator::iid()); }

// A mesh producer by its first output's type.
bool has_mesh_output(INode* node) {
  PortHandle port = output_port(node, 0);
  if (!port) return false;
  const AttributeDescriptor* record = port->get_descriptor();
  return record && is_equal_guid(record->type, IMeshListener::iid());
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Lifetime and queries
// ---------------------------------------------------------------------------

CMeshGroup::CMeshGroup() {
  set_identity_matrix(m_fixed_matrix);
  set_identity_matrix(m_fixed_transform);
  set_identity_matrix(m_fixed_world);
}

CMeshGroup::~CMeshGroup() {
  // Nothing else holds the pipeline: every accepted node goes with the
  // group, after it stops naming the group as its parent.
  std::vector<INode*> owned;
  owned.swap(m_owned);
  m_members.clear();
  m_instance = nullptr;
  m_instance_node = nullptr;
  m_transform = nullptr;
  for (INode* node : owned) {
    if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
    node->Release();
  }
}

HRESULT CMeshGroup::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, IPositioned::iid())) {
    *out = static_cast<IPositioned*>(this);
  } else if (is_equal_guid(riid, ISceneObject::iid())) {
    *out = static_cast<ISceneObject*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else if (is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<INodeGroup*>(this);
  } else if (is_equal_guid(riid, IRenderInstance::iid())) {
    *out = static_cast<IRenderInstance*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

void CMeshGroup::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  read_binary_children(this, file);
}

// ---------------------------------------------------------------------------
// 2. Drawing and the transform pass-through
// ---------------------------------------------------------------------------

void CMeshGroup::render(CRenderContext* context) {
  if (m_instance) m_instance->render(context);
}

const Box3* CMeshGroup::get_bounds() {
  static const Box3 unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  return m_instance ? m_instance->get_bounds() : &unit;
}

bool CMeshGroup::is_transparent() { return m_instance ? m_instance->is_transparent() : true; }

ITransformable* CMeshGroup::transform() const {
  void* out = nullptr;
  if (!m_transform || m_transform->QueryInterface(ITransformable::iid(), &out) != S_OK) return nullptr;
  return static_cast<ITransformable*>(out);
}

void CMeshGroup::parent_matrix_changed(const Matrix4* parent_world) {
  if (ITransformable* t = transform()) t->parent_matrix_changed(parent_world);
}

void CMeshGroup::set_position(const Point3* position) {
  if (ITransformable* t = transform()) t->set_position(position);
}

void CMeshGroup::set_orientation(const Vector3* orientation) {
  if (ITransformable* t = transform()) t->set_orientation(orientation);
}

void CMeshGroup::set_scale(const Vector3* scale) {
  if (ITransformable* t = transform()) t->set_scale(scale);
}

void CMeshGroup::set_local_matrix(const Matrix4* matrix) {
  if (ITransformable* t = transform()) t->set_local_matrix(matrix);
}

// The fixed placement is handed out by address; it is put back before each
// hand-out, so a caller writing through a pointer changes nothing lasting.
Point3* CMeshGroup::get_position() {
  if (ITransformable* t = transform()) return t->get_position();
  m_fixed_position = Point3{0, 0, 0};
  return &m_fixed_position;
}

Point3* CMeshGroup::get_world_position() {
  if (ITransformable* t = transform()) return t->get_world_position();
  m_fixed_position = Point3{0, 0, 0};
  return &m_fixed_position;
}

Vector3* CMeshGroup::get_orientation() {
  if (ITransformable* t = transform()) return t->get_orientation();
  m_fixed_orientation = Vector3{0, 0, 0};
  return &m_fixed_orientation;
}

Vector3* CMeshGroup::get_scale() {
  if (ITransformable* t = transform()) return t->get_scale();
  m_fixed_scale = Vector3{1, 1, 1};
  return &m_fixed_scale;
}

Matrix4* CMeshGroup::get_local_matrix() {
  if (ITransformable* t = transform()) return t->get_local_matrix();
  return &set_identity_matrix(m_fixed_matrix);
}

Matrix4* CMeshGroup::get_local_transform() {
  if (ITransformable* t = transform()) return t->get_local_transform();
  return &set_identity_matrix(m_fixed_transform);
}

Matrix4* CMeshGroup::get_world_matrix() {
  if (ITransformable* t = transform()) return t->get_world_matrix();
  return &set_identity_matrix(m_fixed_world);
}

size_t CMeshGroup::get_memory_size() {
  size_t total = 0;
  for (INode* member : m_members) {
    if (!is_producer(member)) continue;
    // A generator's query answers its listener only as a material
    // listener: take the producer's listener itself where there is one.
    if (auto* producer = dynamic_cast<CMeshProducer*>(member)) {
      total += producer->listener()->get_memory_size();
      continue;
    }
    void* out = nullptr;
    if (member->QueryInterface(IMeshListener::iid(), &out) == S_OK && out)
      total += static_cast<IMeshListener*>(out)->get_memory_size();
  }
  return total;
}

void CMeshGroup::draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) {
  void* out = nullptr;
  if (!m_instance_node || m_instance_node->QueryInterface(IRenderInstance::iid(), &out) != S_OK || !out) return;
  static_cast<IRenderInstance*>(out)->draw(context, world, scale);
}

// ---------------------------------------------------------------------------
// 3. Children and wiring
// ---------------------------------------------------------------------------

INode* CMeshGroup::last_producer() const {
  if (m_members.empty()) return nullptr;
  INode* last = m_members.back();
  return is_producer(last) ? last : nullptr;
}

void CMeshGroup::put_in_front(INode* node) {
  // After the instances and transforms already there: the members are
  // written in this order and read back in it, so a saved group comes
  // back with its members in the same order.
  m_members.insert(std::find_if(m_members.begin(), m_members.end(), is_producer), node);
}

void CMeshGroup::accept(INode* node) {
  node->AddRef();
  m_owned.push_back(node);
  node->set_parent(this);
}

HRESULT CMeshGroup::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  const GUID& id = node->get_class_id();

  if (is_equal_guid(id, CMeshRenderInstance::class_id())) {
    void* renderable = nullptr;
    const HRESULT result = node->QueryInterface(IRenderable::iid(), &renderable);
    if (result != S_OK || !renderable) return result != S_OK ? result : E_QUERY_NOINTERFACE;
    m_instance = static_cast<IRenderable*>(renderable);
    m_instance_node = node;
    put_in_front(node);
    INode* last = last_producer();
    register_node(node);
    // A producer that arrived first feeds the new instance now.
    if (last) {
      last->disconnect_output(0, node);
      last->connect_output(0, node, 0);
    }
    if (m_transform) m_transform->connect_output(0, node, 2);
    accept(node);
    return S_OK;
  }

  if (is_equal_guid(id, CTransform::class_id())) {
    m_transform = node;
    if (m_instance_node) node->connect_output(0, m_instance_node, 2);
    put_in_front(node);
    register_node(node);
    accept(node);
    return S_OK;
  }

  if (has_mesh_output(node)) {
    INode* last = last_producer();
    m_members.push_back(node);
    if (last) {
      // Only the link to this group's instance is cut: without an
      // instance there is nothing to cut, and a link the previous
      // producer has outside the group stays.
      if (m_instance_node) last->disconnect_output(0, m_instance_node);
      last->connect_output(0, node, 0);
    }
    if (m_instance_node) node->connect_output(0, m_instance_node, 0);
    accept(node);
    register_node(node);
    return S_OK;
  }

  // Not part of a pipeline: left out, nothing changed.
  return S_OK;
}

void CMeshGroup::remove_child(INode* node) {
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    if (*it != node) continue;
    m_members.erase(it);
    forget_subtree_uids(node);
    request_single(node);
    return;
  }
}

INode* create_mesh_group() { return create_node_of<CMeshGroup>(); }
