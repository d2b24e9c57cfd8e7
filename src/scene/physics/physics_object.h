// The physics objects: scene nodes that own ODE objects, a collision shape
// (geom) filed with their scene (in its hash space when it rides on a body,
// among its fixed shapes when not: CScene::file_geom) and, for dynamic
// objects, a rigid body in its world.
//
//   CPhysicalObjectBase         pose, physics attributes, geom, matrices,
//                               the push of the pose into ODE
//   CDynamicPhysicalObjectBase  adds the body and its mass record, the
//                               force and velocity operations and the pull
//                               of the pose out of ODE after every step
//
// The pose convention is the render objects' (row vectors): local =
// Rx * Ry * Rz * T(position); world = local * parent's world matrix. ODE's
// 3x4 rotation is the transpose of the matrix's upper-left 3x3.
//
// Grouped objects: a render group carries its physical members' geoms on
// its one body, each at its member's position and rotation within the group
// (ride_on): the member is drawn at its local transform times the group's
// world matrix, and its shape sits at the same place.
//
// Lifetime: an object that creates a geom or body in a scene registers
// with that scene (CScene::register_physics), and tells it when a geom
// without a body moves or goes (CScene::fixed_geom_changed); detach_physics
// destroys the geom (then any shape data the derived class keeps for it),
// then the body, and leaves the scene. It runs when the object goes, when
// the scene removes it or an ancestor, when it rebuilds in another scene,
// and for every registered object before the scene destroys its spaces and
// world, so no geom or body outlives what holds it.
//
// ODE never receives a non-finite number or a coordinate, size or radius
// of magnitude kPhysicsLimit or more: a push that would is skipped with a
// log line (ODE keeps the previous pose; the attribute keeps its value, so
// saving loses nothing), and a shape that would is not made.
//
// Index
//   1. IPhysicalObject
//   2. Helpers: ODE rotation <-> matrix, finite checks, owning scene
//   3. CPhysicalObjectBase
//   4. CDynamicPhysicalObjectBase
//   5. The collision-shape factory
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <string>

#include "node/attributes.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_types.h"
#include "scene/physics/collision_work.h"

class CScene;
class CMesh;
class RenderInstanceData;

// ---------------------------------------------------------------------------
// 1. IPhysicalObject (key 8)
// ---------------------------------------------------------------------------

// The scene's near callback asks the objects behind two touching geoms for
// their friction and tells them of the contacts; the mouse-look controller
// drives a camera's body through the force and velocity operations. On an
// object without a body the body operations do nothing and the getters
// give (0, 0, 0).
class IPhysicalObject : public ITransformable {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IPhysicalObject)

  virtual dGeomID get_geom() = 0;
  virtual dBodyID get_body() = 0;
  // other: the IUnknown of the object behind the other geom.
  virtual void on_contacts(IUnknown* other, dContact* contacts, uint32_t count) = 0;
  // Nothing without a geom; is_geom_enabled then answers false.
  virtual void set_geom_enabled(bool enabled) = 0;
  virtual bool is_geom_enabled() = 0;
  virtual void set_linear_velocity(const Vector3* velocity) = 0;
  virtual void get_linear_velocity(Vector3* out) = 0;
  virtual void add_torque(const Vector3* torque) = 0;
  virtual void add_force(const Vector3* force) = 0;
  virtual void add_relative_torque(const Vector3* torque) = 0;
  virtual void add_relative_force(const Vector3* force) = 0;
  virtual void get_force(Vector3* out) = 0;
  virtual void get_torque(Vector3* out) = 0;
  virtual void get_angular_velocity(Vector3* out) = 0;
  virtual uint32_t get_joint_count() = 0;
  virtual float get_friction() = 0;
  virtual void set_friction(const float* friction) = 0;
  virtual float* get_mass() = 0;
  virtual void set_mass(const float* mass) = 0;
  virtual int32_t* get_collision_mesh_type() = 0;
  virtual void set_collision_mesh_type(const int32_t* type) = 0;
  virtual float get_max_speed() = 0;
  virtual void set_max_speed(const float* speed) = 0;
  // Body and geom on, or off; the geom alone while there is no body.
  virtual void enable() = 0;
  virtual void disable() = 0;
  // Scales the mass record to the total (the body keeps the mass it was
  // given until the next rebuild).
  virtual void adjust_mass(float total) = 0;

 protected:
  ~IPhysicalObject() = default;
};

// ---------------------------------------------------------------------------
// 2. Helpers
// ---------------------------------------------------------------------------

// Coordinates, sizes and radii ODE is given stay strictly below this in
// magnitude (its hash space fails on positions far beyond it).
constexpr double kPhysicsLimit = 1e8;

// ODE's rotation from the upper-left 3x3 of a row-vector matrix.
void matrix_to_ode_rotation(const Matrix4& matrix, dMatrix3 out);
// The row-vector matrix of an ODE rotation and position.
void ode_pose_to_matrix(const dReal* rotation, const dReal* position, Matrix4& out);
// Euler angles (x, y, z) of the rotation of M = Rx * Ry * Rz (the scale-
// free upper-left 3x3).
Vector3 euler_from_matrix(const Matrix4& matrix);

// True when every value is finite and below kPhysicsLimit in magnitude.
bool physics_values_ok(const float* values, uint32_t count);

// The scene above the node: the first of its ancestors (not the node
// itself) that is a CScene by its C++ type; null when none is.
CScene* find_owning_scene(INode* node);

// ---------------------------------------------------------------------------
// 3. CPhysicalObjectBase
// ---------------------------------------------------------------------------
class CPhysicalObjectBase : public CTableNode, public IPhysicalObject, public IUpdatable {
 public:
  // Shape codes of "collision_mesh_type"; every other value gives none.
  enum ShapeCode : int32_t { kShapeBox = 1, kShapeSphere = 2, kShapeTriangleMesh = 6 };

  CPhysicalObjectBase();
  ~CPhysicalObjectBase() override;

  // IUnknown, INode, IRenderable, IPhysicalObject, ITransformable,
  // IPositioned and ISceneObject give the object; IUpdatable the update
  // part; anything else E_QUERY_NOINTERFACE. No reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // Seven attributes: "position", "orientation", "scale", "mass",
  // "collision_mesh_type", "friction", "max_speed".
  enum Attribute : uint32_t { kPosition = 0, kOrientation, kScale, kMass, kShapeType, kFriction, kMaxSpeed };
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // Stores the parent (no reference), then the world update.
  void set_parent(INode* parent) override;

  // IRenderable (render, get_bounds and is_transparent are the classes').
  void parent_matrix_changed(const Matrix4* parent_world) override;

  // IPositioned, ISceneObject, ITransformable.
  void set_position(const Point3* position) override;
  Point3* get_position() override { return &m_position; }
  Point3* get_world_position() override { return &m_world_position; }
  // Stores without comparing (a rotation is always pushed again).
  void set_orientation(const Vector3* orientation) override;
  Vector3* get_orientation() override { return &m_orientation; }
  Matrix4* get_local_matrix() override { return &m_local_matrix; }
  Matrix4* get_local_transform() override { return &m_local_transform; }
  Matrix4* get_world_matrix() override { return &m_world_matrix; }
  Vector3* get_scale() override { return &m_scale; }
  void set_scale(const Vector3* scale) override;
  // Both local matrices and the position; no world update, no push.
  void set_local_matrix(const Matrix4* matrix) override;
  void changed() override {}
  // Matrices from orientation and position, world update, then the pose
  // into ODE (the index is not looked at).
  void attribute_changed(uint32_t index) override;

  // IPhysicalObject; the body operations are those of an object without a
  // body (the dynamic base replaces them).
  dGeomID get_geom() override { return m_geom; }
  dBodyID get_body() override { return nullptr; }
  void on_contacts(IUnknown*, dContact*, uint32_t) override {}
  void set_geom_enabled(bool enabled) override;
  bool is_geom_enabled() override;
  void set_linear_velocity(const Vector3*) override {}
  void get_linear_velocity(Vector3* out) override { zero(out); }
  void add_torque(const Vector3*) override {}
  void add_force(const Vector3*) override {}
  void add_relative_torque(const Vector3*) override {}
  void add_relative_force(const Vector3*) override {}
  void get_force(Vector3* out) override { zero(out); }
  void get_torque(Vector3* out) override { zero(out); }
  void get_angular_velocity(Vector3* out) override { zero(out); }
  uint32_t get_joint_count() override { return 0; }
  float get_friction() override { return m_friction; }
  void set_friction(const float* friction) override;
  float* get_mass() override { return &m_mass; }
  void set_mass(const float* mass) override;
  int32_t* get_collision_mesh_type() override { return &m_collision_mesh_type; }
  void set_collision_mesh_type(const int32_t* type) override;
  float get_max_speed() override { return m_max_speed; }
  void set_max_speed(const float* speed) override;
  void enable() override;
  void disable() override;
  void adjust_mass(float) override {}

  // IUpdatable: in the static family only an object whose shape rides on
  // its parent's body (a render group's) follows the parent: its world
  // matrix is taken again, so that it is drawn where it collides. Answers
  // false: a static object never moves by itself, and a parent's body that
  // carries it answers for itself.
  bool update(IFrameClock* clock) override;
  void post_update() override {}

  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);

  // The scene this object's geom or body lives in, or null.
  CScene* physics_scene() const { return m_scene; }
  // Destroys the geom (then the shape data), then the body, leaves the
  // scene and marks the object for a rebuild at its next draw. Safe to
  // call at any time, also without physics.
  void detach_physics();
  // The triangle list under the object's triangle-mesh geom and the box
  // round it, while it has one (else null): the scene counts what a
  // collision with the mesh would take from it, and collides the box in
  // the mesh's place when that is too much (collision_work.h).
  const CollisionMeshShape* mesh_shape() const { return m_has_mesh_shape ? &m_mesh_shape : nullptr; }
  // Puts the geom on body, another object's (a render group's), at this
  // object's position and rotation relative to that body: ODE's geom
  // offset, so that the shape collides where the object is drawn, at its
  // local transform within the carrier. From then on a pose push moves
  // the offset, not the body. Nothing without a geom; a pose ODE cannot
  // take leaves the geom at the body's origin (logged).
  void ride_on(dBodyID body);

 protected:
  void on_attribute_set(uint32_t index) override { attribute_changed(index); }
  // World matrix and world position from the local transform and the
  // parent's world matrix.
  void update_world();
  // The pose into ODE: the geom's in the static family, the body's (else
  // the geom's) in the dynamic one; for a geom that rides on another
  // object's body, its offset from that body. Skipped, with a log line,
  // when the position or rotation is one ODE cannot take.
  virtual void push_pose();
  // Whether the parent is a physics object, which carries this object's
  // shape on its body when it has one.
  bool parent_is_physical() const { return m_parent_physical; }
  bool has_parent() const { return m_has_parent; }
  // Whether the pose can go to ODE; logs why not.
  bool pose_is_pushable(dMatrix3 rotation);
  // Destroys the geom, any shape data of the derived class and the body,
  // and unregisters from the scene, without marking for a rebuild (the
  // rebuild path calls it before it makes the new shape).
  virtual void destroy_physics();
  // The shape data that goes after the geom (triangle-mesh data).
  virtual void release_shape_data() {}
  // Asks the next draw to build shape and body again.
  virtual void mark_physics_dirty() {}
  // Records that this object now owns ODE objects of scene.
  void attach_to_scene(CScene* scene);
  static void zero(Vector3* out) {
    if (out) *out = Vector3{0, 0, 0};
  }

  StoredPoint3 m_position{};
  StoredVector3 m_orientation{};
  StoredVector3 m_scale{{1.0f, 1.0f, 1.0f}};
  float m_mass = 0.0001f;
  int32_t m_collision_mesh_type = kShapeBox;
  float m_friction = 1.0f;
  // Stored, compared and saved; nothing reads it.
  float m_max_speed = 0.0f;
  dGeomID m_geom = nullptr;
  Matrix4 m_local_matrix;
  Matrix4 m_local_transform;
  Matrix4 m_world_matrix;
  Point3 m_world_position{};
  CScene* m_scene = nullptr;
  CollisionMeshShape m_mesh_shape;
  bool m_has_mesh_shape = false;
  // What the parent answers, asked once when it is set rather than in
  // every step's pull (a node's interfaces do not change).
  ITransformable* m_parent_transformable = nullptr;
  bool m_has_parent = false;
  bool m_parent_physical = false;
};

// ---------------------------------------------------------------------------
// 4. CDynamicPhysicalObjectBase
// ---------------------------------------------------------------------------
class CDynamicPhysicalObjectBase : public CPhysicalObjectBase, public ISaveListener {
 public:
  CDynamicPhysicalObjectBase();
  // The body goes with the object (a class that made one and did not
  // detach would otherwise leave it in the world).
  ~CDynamicPhysicalObjectBase() override;

  // As the base, and ISaveListener.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  void set_orientation(const Vector3* orientation) override;

  dBodyID get_body() override { return m_body; }
  void set_linear_velocity(const Vector3* velocity) override;
  void get_linear_velocity(Vector3* out) override;
  void add_torque(const Vector3* torque) override;
  void add_force(const Vector3* force) override;
  void add_relative_torque(const Vector3* torque) override;
  void add_relative_force(const Vector3* force) override;
  void get_force(Vector3* out) override;
  void get_torque(Vector3* out) override;
  void get_angular_velocity(Vector3* out) override;
  uint32_t get_joint_count() override;
  void enable() override;
  void disable() override;
  void adjust_mass(float total) override;

  // IUpdatable: after each world step, the pose comes back from ODE, unless
  // the parent is a physics object that carries this object's shape.
  // Answers true while the object has an enabled body of its own (bodies
  // never fall asleep, so it moves on).
  bool update(IFrameClock* clock) override;

  // ISaveListener: a pose pulled from ODE since the orientation was last
  // set has turned the object; the orientation written is that turn.
  void on_save(const char* directory) override;

  const dMass& mass_record() const { return m_mass_record; }
  // True once a pull has moved the pose since the orientation was set.
  bool pose_pulled() const { return m_pose_pulled; }

 protected:
  void on_attribute_set(uint32_t index) override;
  void push_pose() override;
  void destroy_physics() override;
  // The box mass of a body: the density is "mass" when finite and above 0
  // (else 0.0001, logged), each side at least 0.001, the total held to
  // [1e-9, 1e9]. The geom keeps the true size.
  void set_box_mass(const double size[3]);
  // Takes body as this object's (null: none) and tells the scene it is
  // registered with, which keeps the bodies side by side for its step.
  void set_body(dBodyID body);

  // The fields the pull after every step reads and writes lie next to
  // the base's pose fields; the mass record is read only when a shape is
  // built.
  dBodyID m_body = nullptr;
  bool m_pose_pulled = false;
  dMass m_mass_record;
};

// ---------------------------------------------------------------------------
// 5. The collision-shape factory
// ---------------------------------------------------------------------------

// The shape of the shape code for the data of the last draw (bounds of the
// scaled mesh, bounding sphere): 1 a box of the bounds' size, 2 a sphere of
// half the bounding-sphere radius, 6 a triangle mesh of the mesh scaled by
// scale (its data kept in the data's triangle list). Null for any other
// code, for a mesh without vertices, for a triangle list without
// triangles, and for sizes ODE cannot take (logged, naming owner).
// A triangle mesh is charged to the mesh budget (collision_mesh_bytes) and
// its triangles to the collision triangle limit (mesh/mesh_budget.h) before
// anything is built; one past either makes no shape (and a dynamic owner
// then no body) and says so in a notice, once until a charge is accepted.
// Its geom is made with the triangle callbacks of collision_work.h, and
// mesh_shape, when given, receives its triangle list and the box round it.
dGeomID create_collision_shape(dSpaceID space, int32_t code, CMesh* mesh, const Vector3& scale,
                               RenderInstanceData& data, INode* owner,
                               CollisionMeshShape* mesh_shape = nullptr);
// What a triangle mesh of that many vertices and triangles is charged: its
// triangle list and the physics library's tree over it.
uint64_t collision_mesh_bytes(uint64_t vertex_count, uint64_t triangle_count);
// The triangle-mesh data of the list, if any, destroyed (its geom must be
// gone already), the list emptied and its charge released.
void destroy_triangle_mesh_data(RenderInstanceData& data);
