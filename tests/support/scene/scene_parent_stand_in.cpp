/*
 * Implements the recording parent. The change-listener calls append a Notice with a copy of the
 * bounds. The group calls keep a plain list of child pointers that holds no references. The
 * transform setters store into fields, and the world matrix starts at identity. move_child pushes
 * that matrix to a child that answers IRenderable.
 */
#include "scene_parent_stand_in.h"

#include <algorithm>

#include "node/geometry/geometry.h"

namespace {
std::optional<Box3> copy_of(const Box3* bounds) {
  // A null pointer records no bounds; otherwise the box is copied, so later changes to the child's
  // box leave the notice unchanged.
  if (!bounds) return std::nullopt;
  return *bounds;
}
}  // namespace

RecordingSceneParent::RecordingSceneParent() { set_identity_matrix(m_world); }

const GUID& RecordingSceneParent::get_class_id() {
  static const GUID id = make_class_id(990201);
  return id;
}

HRESULT RecordingSceneParent::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // INodeGroup and IChangeListener share one interface pointer.
  if (is_equal_guid(riid, IChangeListener::iid()) || is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<IChangeListener*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else {
    // Any other id goes to the shared node lookup.
    return query_node_interface(this, riid, out);
  }
  return S_OK;
}

HRESULT RecordingSceneParent::add_child(INode* node) {
  // Null is refused; any other node is listed, repeats included, and is given this object as its
  // parent.
  if (!node) return E_INVALIDARG;
  adopt(node);
  return S_OK;
}

void RecordingSceneParent::remove_child(INode* node) {
  auto found = std::find(children.begin(), children.end(), node);
  // Removes only the first match; a node that is not listed is ignored.
  if (found != children.end()) children.erase(found);
}

void RecordingSceneParent::set_mouse_capture(INode* node, bool on) {
  notices.push_back({"set_mouse_capture", node, std::nullopt, on});
}

void RecordingSceneParent::bounds_changed(INode* child, const Box3* bounds) {
  notices.push_back({"bounds_changed", child, copy_of(bounds), false});
}

bool RecordingSceneParent::child_changed(INode* child, const Box3* bounds) {
  notices.push_back({"child_changed", child, copy_of(bounds), false});
  // Always accepts the change.
  return true;
}

uint32_t RecordingSceneParent::attach_physics(INode* child) {
  notices.push_back({"attach_physics", child, std::nullopt, false});
  return attach_physics_answer;
}

void RecordingSceneParent::set_position(const Point3* position) {
  if (position) m_position = *position;
}

void RecordingSceneParent::set_orientation(const Vector3* orientation) {
  if (orientation) m_orientation = *orientation;
}

void RecordingSceneParent::set_scale(const Vector3* scale) {
  if (scale) m_scale = *scale;
}

void RecordingSceneParent::set_local_matrix(const Matrix4* matrix) {
  // The local matrix and the world matrix are the same field.
  if (matrix) m_world = *matrix;
}

void RecordingSceneParent::adopt(INode* child) {
  if (!child) return;
  children.push_back(child);
  child->set_parent(this);
}

void RecordingSceneParent::move_child(INode* child) {
  void* renderable = nullptr;
  // Children that are not renderable are left alone.
  if (child && child->QueryInterface(IRenderable::iid(), &renderable) == S_OK)
    static_cast<IRenderable*>(renderable)->parent_matrix_changed(&m_world);
}

std::vector<RecordingSceneParent::Notice> RecordingSceneParent::of_kind(const std::string& kind) const {
  std::vector<Notice> found;
  for (const Notice& notice : notices)
    if (notice.kind == kind) found.push_back(notice);
  return found;
}
