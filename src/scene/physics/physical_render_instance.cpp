#include "scene/physics/physical_render_instance.h"

#include <cmath>

#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "render/render_context.h"
#include "scene/scene.h"

// Sections:
//   1. The shared draw and shape steps
//   2. The static class
//   3. The dynamic class
//   4. Creators

// ---------------------------------------------------------------------------
// 1. The shared draw and shape steps
// ---------------------------------------------------------------------------

template <class Base>
CMesh* TPhysicalRenderInstance<Base>::draw_and_note_rebuild(CRenderContext* context, const Matrix4& world,
                                                           const Vector3& scale) {
  if (!m_part.has_mesh_source()) return nullptr;
  CMesh* mesh = m_part.linked_mesh();
  if (!mesh || !context || !context->get_device()) return nullptr;
  // Culling comes after the rebuild inside the engine's draw, so an
  // instance outside the view still gets its shape.
  const bool rebuilt = m_part.data().dirty() != 0;
  m_part.data().set_owner(static_cast<INode*>(this));
  m_part.data().draw(mesh, context, world, scale);
  return rebuilt ? mesh : nullptr;
}

template <class Base>
dGeomID TPhysicalRenderInstance<Base>::make_shape(CScene* scene, CMesh* mesh, const Vector3& scale) {
  // A pose ODE cannot take makes no shape: pushing it later would be
  // refused, and a shape left at the origin would collide where the
  // object is not drawn.
  dMatrix3 rotation;
  if (!this->pose_is_pushable(rotation)) return nullptr;
  // Made in no space: the owner files it with the scene once it knows
  // whether it rides on a body (CScene::file_geom).
  dGeomID geom = create_collision_shape(nullptr, *this->get_collision_mesh_type(), mesh, scale, m_part.data(),
                                        this, &this->m_mesh_shape);
  if (!geom) return nullptr;
  this->m_has_mesh_shape = dGeomGetClass(geom) == dTriMeshClass;
  this->m_geom = geom;
  this->attach_to_scene(scene);
  dGeomSetData(geom, static_cast<IUnknown*>(static_cast<INode*>(this)));
  return geom;
}

template class TPhysicalRenderInstance<CStaticPhysicalRenderObjectBase>;
template class TPhysicalRenderInstance<CPhysicalRenderObjectBase>;

namespace {
IChangeListener* change_listener_of(INode* node) {
  void* out = nullptr;
  if (!node || node->QueryInterface(IChangeListener::iid(), &out) != S_OK) return nullptr;
  return static_cast<IChangeListener*>(out);
}
}  // namespace

// ---------------------------------------------------------------------------
// 2. The static class
// ---------------------------------------------------------------------------

void CStaticPhysicalRenderInstance::drawing_draw(CRenderContext* context, const Matrix4& world,
                                                 const Vector3& scale) {
  CMesh* mesh = draw_and_note_rebuild(context, world, scale);
  if (!mesh) return;
  destroy_physics();
  CScene* scene = find_owning_scene(this);
  if (!scene) return;
  dGeomID geom = make_shape(scene, mesh, scale);
  if (!geom) return;
  dMatrix3 rotation;
  matrix_to_ode_rotation(m_local_transform, rotation);
  dGeomSetPosition(geom, m_position.x, m_position.y, m_position.z);
  dGeomSetRotation(geom, rotation);
  if (IChangeListener* parent = change_listener_of(get_parent())) {
    parent->bounds_changed(this, get_bounds());
    parent->attach_physics(this);
  }
  // A fixed shape, unless a group above carries it on its body.
  if (m_geom) scene->file_geom(m_geom);
}

// ---------------------------------------------------------------------------
// 3. The dynamic class
// ---------------------------------------------------------------------------

void CPhysicalRenderInstance::drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) {
  CMesh* mesh = draw_and_note_rebuild(context, world, scale);
  if (!mesh) return;
  destroy_physics();
  CScene* scene = find_owning_scene(this);
  if (!scene) return;
  dGeomID geom = make_shape(scene, mesh, scale);
  if (!geom) return;
  if (IChangeListener* parent = change_listener_of(get_parent())) {
    parent->bounds_changed(this, get_bounds());
    // The parent now carries the shape on a body of its own (or, when it
    // could not make one, leaves it fixed).
    if (parent->attach_physics(this) == 1) {
      if (m_geom) scene->file_geom(m_geom);
      return;
    }
  }
  const Box3& bounds = m_part.data().bounds();
  const double size[3] = {std::fabs(static_cast<double>(bounds.maximum.x) - bounds.minimum.x),
                          std::fabs(static_cast<double>(bounds.maximum.y) - bounds.minimum.y),
                          std::fabs(static_cast<double>(bounds.maximum.z) - bounds.minimum.z)};
  set_body(dBodyCreate(scene->world()));
  dGeomSetBody(geom, m_body);
  scene->file_geom(geom);
  set_box_mass(size);
  dBodySetMass(m_body, &m_mass_record);
  // With the geom attached these place the body.
  dMatrix3 rotation;
  matrix_to_ode_rotation(m_local_transform, rotation);
  dGeomSetPosition(geom, m_position.x, m_position.y, m_position.z);
  dGeomSetRotation(geom, rotation);
}

// ---------------------------------------------------------------------------
// 4. Creators
// ---------------------------------------------------------------------------

INode* create_static_physical_render_instance() { return create_node_of<CStaticPhysicalRenderInstance>(); }
INode* create_physical_render_instance() { return create_node_of<CPhysicalRenderInstance>(); }
