/*
 * A group node that owns a list of renderable members: it renders them, draws them as instances
 * under a given world matrix, updates them each frame and tells them of its world matrix. Members
 * come in through add_member, which takes a reference and makes the group their parent;
 * remove_member and the destructor undo both. Change notices from members reach the group's nested
 * Group part, which recomputes the group's bounds and passes the notice to the parent's listener
 * with the group as source. Physical members are hung on one rigid body the group creates in its
 * owning scene and weighs by its current box.
 */
#include "scene/groups/render_group.h"

#include <algorithm>
#include <cmath>

#include "node/document/binary_scene.h"
#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "scene/scene.h"

// Sections:
//   1. Lifetime, queries, ports
//   2. Drawing, placement and update
//   3. Members
//   4. Notices passed to the parent
//   5. Physics attachment

namespace {

// Gives null for a null node or a failed query.
template <typename Interface>
Interface* query(INode* node) {
  void* out = nullptr;
  if (!node || node->QueryInterface(Interface::iid(), &out) != S_OK) return nullptr;
  return static_cast<Interface*>(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Lifetime, queries, ports
// ---------------------------------------------------------------------------

CRenderGroup::CRenderGroup() = default;

CRenderGroup::~CRenderGroup() {
  // The body goes first, while the members' geoms may still be on it; then
  // each member stops naming the group and loses the group's reference.
  detach_physics();
  // Swapping the list out leaves m_members empty while members are released, so anything reached
  // during a Release sees no members.
  std::deque<INode*> members;
  members.swap(m_members);
  for (INode* node : members) {
    // A member already moved under another parent keeps that parent.
    if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
    node->Release();
  }
}

HRESULT CRenderGroup::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // These identifiers are answered by the nested parts, not by the node itself; anything else
  // falls to the base.
  if (is_equal_guid(riid, INodeGroup::iid()) || is_equal_guid(riid, IChangeListener::iid())) {
    *out = static_cast<IChangeListener*>(&m_group);
    return S_OK;
  }
  if (is_equal_guid(riid, IRenderInstance::iid())) {
    *out = static_cast<IRenderInstance*>(&m_instance);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(&m_device);
    return S_OK;
  }
  return CPhysicalRenderObjectBase::QueryInterface(riid, out);
}

const DescriptorTable& CRenderGroup::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("instance", "instance", IRenderInstance::port_type_id())});
  return table;
}

void CRenderGroup::read_binary(FILE* file) {
  // A failed base record stops the read before any child record.
  if (!node_read_binary_base(this, file)) return;
  read_binary_children(this, file);
}

// ---------------------------------------------------------------------------
// 2. Drawing, placement and update
// ---------------------------------------------------------------------------

void CRenderGroup::render(CRenderContext* context) {
  // Members that do not answer IRenderable are skipped; order is the order they were added.
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (IRenderable* renderable = query<IRenderable>(m_members[i])) renderable->render(context);
  }
}

void CRenderGroup::draw_instance(CRenderContext* context, const Matrix4& world, const Vector3& scale) {
  for (size_t i = 0; i < m_members.size(); ++i) {
    IRenderInstance* instance = query<IRenderInstance>(m_members[i]);
    if (!instance) continue;
    void* out = nullptr;
    // A member is drawn only if it answers both IRenderInstance and ITransformable; its world is
    // the product of its local transform and the world given.
    if (instance->QueryInterface(ITransformable::iid(), &out) != S_OK || !out) continue;
    auto* member = static_cast<ITransformable*>(out);
    Matrix4 member_world;
    matrix_product_evaluate(member_world, MatrixProduct{*member->get_local_transform(), world});
    const Vector3& s = *member->get_scale();
    // Scales multiply element by element: member (2, 1, 1) under group scale (0.5, 3, 1) draws at
    // (1, 3, 1).
    instance->draw(context, member_world, Vector3{s.x * scale.x, s.y * scale.y, s.z * scale.z});
  }
}

void CRenderGroup::members_follow() {
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (IRenderable* renderable = query<IRenderable>(m_members[i])) renderable->parent_matrix_changed(&m_world_matrix);
  }
}

void CRenderGroup::set_parent(INode* parent) {
  // The base runs first, so members receive whatever world matrix the base leaves in
  // m_world_matrix.
  CPhysicalRenderObjectBase::set_parent(parent);
  members_follow();
}

void CRenderGroup::parent_matrix_changed(const Matrix4* parent_world) {
  CPhysicalRenderObjectBase::parent_matrix_changed(parent_world);
  members_follow();
}

void CRenderGroup::attribute_changed(uint32_t index) {
  CPhysicalRenderObjectBase::attribute_changed(index);
  members_follow();
}

bool CRenderGroup::update(IFrameClock* clock) {
  // The group's own body, then whatever a member answers: a particle
  // system or a group below keeps the scene changing as one among the
  // scene's children would.
  bool changing = CPhysicalRenderObjectBase::update(clock);
  // Physical members place themselves under the group in their own update;
  // the others are told of the group's world matrix.
  for (size_t i = 0; i < m_members.size(); ++i) {
    INode* node = m_members[i];
    if (IUpdatable* updatable = query<IUpdatable>(node))
      if (updatable->update(clock)) changing = true;
    if (query<IPhysicalObject>(node)) continue;
    if (IRenderable* renderable = query<IRenderable>(node)) renderable->parent_matrix_changed(&m_world_matrix);
  }
  return changing;
}

void CRenderGroup::post_update() {
  for (size_t i = 0; i < m_members.size(); ++i) {
    // Each updatable member gets its post_update, in list order.
    if (IUpdatable* updatable = query<IUpdatable>(m_members[i])) updatable->post_update();
  }
}

// ---------------------------------------------------------------------------
// 3. Members
// ---------------------------------------------------------------------------

HRESULT CRenderGroup::add_member(INode* node) {
  if (!node) return E_INVALIDARG;
  void* out = nullptr;
  const HRESULT result = node->QueryInterface(IRenderable::iid(), &out);
  // A failed query returns its own error; S_OK with a null result returns E_QUERY_NOINTERFACE, and
  // nothing is added either way.
  if (result != S_OK || !out) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  // Once any transparent member is added the group stays transparent; remove_member does not reset
  // the flag.
  if (static_cast<IRenderable*>(out)->is_transparent()) m_transparent = true;
  // There is no duplicate check: adding a node twice lists it twice with two references, and
  // remove_member takes out one entry and one reference per call.
  m_members.push_back(node);
  node->AddRef();
  node->set_parent(this);
  m_group.register_node(node);
  return S_OK;
}

void CRenderGroup::remove_member(INode* node) {
  auto it = std::find(m_members.begin(), m_members.end(), node);
  // A node that is not a member is ignored.
  if (it == m_members.end()) return;
  m_members.erase(it);
  // The member's shape rides on the group's body: it leaves with it.
  if (auto* physical = dynamic_cast<CPhysicalObjectBase*>(node)) physical->detach_physics();
  m_group.forget_subtree_uids(node);
  m_group.request_single(node);
  if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
  // The reference goes last, so the node is still held through the notices and the parent reset
  // above.
  node->Release();
}

void CRenderGroup::recompute_bounds() {
  // With no members the previous m_bounds stays.
  if (m_members.empty()) return;
  // The box starts inverted so the first member's box replaces it: members spanning x 0..1 and
  // -2..0.5 give -2..1. If no member gives bounds, m_bounds is left inverted.
  Box3 box{{1e12f, 1e12f, 1e12f}, {-1e12f, -1e12f, -1e12f}};
  for (size_t i = 0; i < m_members.size(); ++i) {
    IRenderable* renderable = query<IRenderable>(m_members[i]);
    const Box3* b = renderable ? renderable->get_bounds() : nullptr;
    if (!b) continue;
    box.minimum.x = std::min(box.minimum.x, b->minimum.x);
    box.minimum.y = std::min(box.minimum.y, b->minimum.y);
    box.minimum.z = std::min(box.minimum.z, b->minimum.z);
    box.maximum.x = std::max(box.maximum.x, b->maximum.x);
    box.maximum.y = std::max(box.maximum.y, b->maximum.y);
    box.maximum.z = std::max(box.maximum.z, b->maximum.z);
  }
  m_bounds = box;
}

// ---------------------------------------------------------------------------
// 4. Notices passed to the parent
// ---------------------------------------------------------------------------

IChangeListener* CRenderGroup::parent_listener() { return query<IChangeListener>(get_parent()); }

void CRenderGroup::Group::set_mouse_capture(INode*, bool on) {
  // The member named by the notice is dropped; the parent hears of the group instead.
  if (IChangeListener* parent = m_owner.parent_listener()) parent->set_mouse_capture(&m_owner, on);
}

void CRenderGroup::Group::bounds_changed(INode*, const Box3* bounds) {
  // Bounds are recomputed before the parent is told, while the parent receives the member's box
  // pointer, not the group's.
  m_owner.recompute_bounds();
  if (IChangeListener* parent = m_owner.parent_listener()) parent->bounds_changed(&m_owner, bounds);
}

bool CRenderGroup::Group::child_changed(INode*, const Box3* bounds) {
  IChangeListener* parent = m_owner.parent_listener();
  // Without a listening parent the change is reported as not handled.
  return parent ? parent->child_changed(&m_owner, bounds) : false;
}

// ---------------------------------------------------------------------------
// 5. Physics attachment
// ---------------------------------------------------------------------------

uint32_t CRenderGroup::attach_member_physics(INode* child) {
  CScene* scene = find_owning_scene(this);
  IPhysicalObject* member = query<IPhysicalObject>(child);
  // Every path of this method returns 1, attached or not.
  if (!scene || !member) return 1;
  // A body made in another scene is destroyed, and a new one is made in the current scene below.
  if (m_body && m_scene != scene) destroy_physics();
  if (!m_body) {
    dMatrix3 rotation;
    // When the pose cannot be pushed, no body is made and the member is not attached.
    if (!pose_is_pushable(rotation)) return 1;
    set_body(dBodyCreate(scene->world()));
    // The new body starts at the group's position and rotation.
    dBodySetPosition(m_body, m_position.x, m_position.y, m_position.z);
    dBodySetRotation(m_body, rotation);
    attach_to_scene(scene);
  }
  // Every attachment weighs the body by "mass" over the group's box as it
  // is now (a flat box gets the smallest side, never a zero mass).
  const double size[3] = {std::fabs(static_cast<double>(m_bounds.maximum.x) - m_bounds.minimum.x),
                          std::fabs(static_cast<double>(m_bounds.maximum.y) - m_bounds.minimum.y),
                          std::fabs(static_cast<double>(m_bounds.maximum.z) - m_bounds.minimum.z)};
  set_box_mass(size);
  dBodySetMass(m_body, &m_mass_record);

  // The member's shape rides on the body at its place in the group.
  if (auto* physical = dynamic_cast<CPhysicalObjectBase*>(child); physical && member->get_geom())
    physical->ride_on(m_body);
  return 1;
}

INode* create_render_group() { return create_node_of<CRenderGroup>(); }
