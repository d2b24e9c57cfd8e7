// Physics objects and physical render instances under a real CScene with
// real ODE, drawn once on the recording device to build their shapes: the
// attribute table, the shape factory, pose pushes and pulls, contacts, the
// hazards ODE cannot take, lifetimes and documents.
#include "scene/physics/physical_render_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/typed_links.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/frame_clock.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Drives physics nodes through a real CScene and real ODE so each test can read the geoms, bodies,
// spaces, joints and log lines that result. The PhysicsTest fixture resets the class registry to
// the scene classes, routes logging into a string stream, creates a 32×32 recording device with a
// render context on it, and holds a cube generator and a scene, each with a reference of its own.
// Tests build instances with add(), which sets the shape code and position before the one draw
// that builds the shape. They then advance the physics with steps() and inspect the results.
// PhysicsDocumentTest adds loading and saving of XML scene documents, which it releases before the
// base teardown runs. kNaN feeds NaN mass, position, orientation and scale into the hazard cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Adds one reference and returns the same pointer, so the test owns a count apart from any
// parent's; every held() is paired with a Release() by the test or by TearDown.
template <typename T>
T* held(T* node) {
  node->AddRef();
  return node;
}

// Fixture shared by every test here; log_, device_, context_, cube_, scene_ and clock_ are created
// in SetUp and torn down in reverse order in TearDown.
class PhysicsTest : public ::testing::Test {
 protected:
  // Registry and log stream come first so nodes built below, and any messages they log, see the
  // scene classes and land in log_; ASSERT_EQ stops SetUp if the recording device cannot be made.
  void SetUp() override {
    reset_registry_with_scene_classes();
    set_log_stream(&log_);
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    cube_ = held(new CCubeGenerator);
    scene_ = held(new CScene);
  }
  // scene_ can already be null because one lifetime test releases the scene itself. The scene goes
  // before the cube source is disconnected, and the context before the device it was built on.
  void TearDown() override {
    // Releasing the scene first lets it drop the instances it holds while cube_ is still alive and
    // linked to them.
    if (scene_) scene_->Release();
    disconnect_node(cube_);
    cube_->Release();
    context_.reset();
    device_->Release();
    // Unhooks the log before log_ is destroyed with the fixture, so later logging cannot write
    // into a dead stream.
    set_log_stream(nullptr);
    clear_registry();
  }
  // A new instance of T fed by source (the cube by default), placed at
  // position with shape code, added to parent (the scene by default) and
  // drawn once; the parent holds it.
  template <typename T>
  T* add(int32_t code, Point3 position = {0, 0, 0}, INode* source = nullptr, INodeGroup* parent = nullptr) {
    auto* instance = new T;
    instance->set_collision_mesh_type(&code);
    instance->set_position(&position);
    EXPECT_TRUE(connect_typed_link(source ? source : cube_, 0, instance, 0));
    (parent ? parent : static_cast<INodeGroup*>(scene_))->add_child(instance);
    // The shape is built on this draw, which is why the code and position are set beforehand;
    // later setter calls need another render to rebuild.
    instance->render(context_.get());
    return instance;
  }
  void steps(int n) {
    // Each update uses the same clock_, so n calls advance the scene by n steps.
    for (int i = 0; i < n; ++i) scene_->update(&clock_);
  }
  // Searches everything logged since log_ was last cleared; the hazard test clears it per case so
  // one case's message cannot satisfy another.
  bool logged(const char* text) const { return log_.str().find(text) != std::string::npos; }

  std::ostringstream log_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CCubeGenerator* cube_ = nullptr;
  // Nulled by the test that releases the scene early, which is why TearDown checks it.
  CScene* scene_ = nullptr;
  CFrameClock clock_;
};

// ---------------------------------------------------------------------------
// Table, factory, pushes
// ---------------------------------------------------------------------------

TEST_F(PhysicsTest, SevenAttributesWithTheirDefaults) {
  // Held so the node lives without any parent; it is never drawn, so only the attribute table,
  // defaults and interfaces are checked.
  auto* node = held(new CPhysicalRenderInstance);
  const char* keys[] = {"position", "orientation", "scale", "mass", "collision_mesh_type", "friction", "max_speed"};
  const char* displays[] = {"object position", "object orientation", "object scale", "mass",
                            "collision mesh type", "friction", "max speed"};
  // Type codes paired index by index with keys and displays; the descriptor at each index must
  // report the same code.
  const uint32_t types[] = {4, 3, 3, 1, 2, 1, 1};
  ASSERT_EQ(node->get_attribute_count(), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_STREQ(node->get_attribute_key(i), keys[i]);
    EXPECT_STREQ(node->get_attribute_display_name(i), displays[i]);
    EXPECT_EQ(node->get_attribute_descriptor(i)->type_code(), types[i]);
  }
  // Mass and shape code come back by pointer, friction and max speed by value; the defaults are
  // mass 0.0001, shape code 1 (a box, per the next test), friction 1 and max speed 0.
  EXPECT_EQ(*node->get_mass(), 0.0001f);
  EXPECT_EQ(*node->get_collision_mesh_type(), 1);
  EXPECT_EQ(node->get_friction(), 1.0f);
  EXPECT_EQ(node->get_max_speed(), 0.0f);
  EXPECT_EQ(node->get_scale()->x, 1.0f);
  void* out = nullptr;
  EXPECT_EQ(node->QueryInterface(IPhysicalObject::iid(), &out), S_OK);
  EXPECT_EQ(node->QueryInterface(ISaveListener::iid(), &out), S_OK);
  EXPECT_EQ(node->QueryInterface(make_interface_id(0), &out), E_QUERY_NOINTERFACE) << "mouse under key 3 only";
  node->Release();
}

TEST_F(PhysicsTest, ShapeCodesMakeTheirShapes) {
  struct Case {
    int32_t code;
    int geom_class;  // -1: none
  };
  // Codes 1, 2 and 6 give box, sphere and triangle mesh; every other code tried, including 0 and
  // 7, leaves the instance without a geom.
  for (const Case& c : {Case{1, dBoxClass}, Case{2, dSphereClass}, Case{6, dTriMeshClass}, Case{0, -1},
                        Case{3, -1}, Case{4, -1}, Case{5, -1}, Case{7, -1}}) {
    auto* instance = add<CStaticPhysicalRenderInstance>(c.code);
    dGeomID geom = instance->get_geom();
    if (c.geom_class < 0) {
      EXPECT_EQ(geom, nullptr) << c.code;
      continue;
    }
    ASSERT_NE(geom, nullptr) << c.code;
    EXPECT_EQ(dGeomGetClass(geom), c.geom_class);
    // The geom's data pointer must be the instance seen as IUnknown through its INode base; a
    // pointer through any other base would compare unequal.
    EXPECT_EQ(dGeomGetData(geom), static_cast<void*>(static_cast<IUnknown*>(static_cast<INode*>(instance))));
    if (c.code == 1) {
      dVector3 sides;
      dGeomBoxGetLengths(geom, sides);
      // The unit cube generator gives a box of side 1 at the default scale of 1.
      EXPECT_NEAR(sides[0], 1.0, 1e-6);
      EXPECT_NEAR(sides[1], 1.0, 1e-6);
      EXPECT_NEAR(sides[2], 1.0, 1e-6);
    } else if (c.code == 2) {
      // 0.5 × √0.75 ≈ 0.5 × 0.866 ≈ 0.433.
      EXPECT_NEAR(dGeomSphereGetRadius(geom), 0.5 * std::sqrt(0.75), 1e-5);
    } else {
      // Six cube faces of two triangles each give 12.
      EXPECT_EQ(dGeomTriMeshGetTriangleCount(geom), 12);
    }
  }
}

TEST_F(PhysicsTest, SamePositionPushesNothingOrientationAlwaysPushes) {
  auto* instance = add<CStaticPhysicalRenderInstance>(1, {1, 2, 3});
  dGeomID geom = instance->get_geom();
  EXPECT_EQ(dGeomGetPosition(geom)[1], 2.0);
  // Moving the geom by hand shows which later setter calls write the pose back.
  dGeomSetPosition(geom, 9, 9, 9);
  const Point3 same{1, 2, 3};
  instance->set_position(&same);
  // Writing the position it already holds leaves the hand-set 9 in place, so nothing was pushed.
  EXPECT_EQ(dGeomGetPosition(geom)[0], 9.0);
  const Vector3 none{0, 0, 0};
  instance->set_orientation(&none);
  // An orientation write pushes the whole pose, position included, so x returns from 9 to the
  // stored 1.
  EXPECT_EQ(dGeomGetPosition(geom)[0], 1.0);
}

TEST_F(PhysicsTest, MatrixAndOdeRotationRoundTrip) {
  // Fixed seed keeps the 50 angle triples the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  for (int i = 0; i < 50; ++i) {
    // The middle angle is halved to lie within about ±1.55, inside ±π/2.
    const float a = angle(random), b = angle(random) / 2, c = angle(random);
    Matrix4 m;
    matrix_from_euler_translation(m, a, b, c, 1, 2, 3);
    dMatrix3 r;
    matrix_to_ode_rotation(m, r);
    // ODE rotates column vectors: R * x equals x * M for our rows.
    const dReal x[3] = {0.3, -0.7, 0.2};
    for (int k = 0; k < 3; ++k) {
      // dMatrix3 rows are 4 wide, so row k is r[4k..4k+2]; our matrix acts on row vectors, so
      // column k is m[k], m[4+k], m[8+k]. Equal results mean r is the transpose of our upper 3×3.
      double ode = r[k * 4] * x[0] + r[k * 4 + 1] * x[1] + r[k * 4 + 2] * x[2];
      double ours = x[0] * m.m[k] + x[1] * m.m[4 + k] + x[2] * m.m[8 + k];
      EXPECT_NEAR(ode, ours, 1e-6);
    }
    const dReal p[3] = {1, 2, 3};
    Matrix4 back;
    // Translation (1, 2, 3) is passed back in, so all 16 entries, translation included, must
    // match.
    ode_pose_to_matrix(r, p, back);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(back.m[k], m.m[k], 1e-6) << k;
    // The angles the writer saves rebuild the same rotation.
    const Vector3 e = euler_from_matrix(m);
    Matrix4 again;
    matrix_from_euler_translation(again, e.x, e.y, e.z, 1, 2, 3);
    // A looser 1e-5 bound than the direct conversion, because the angles pass through one more
    // conversion.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(again.m[k], m.m[k], 1e-5) << k;
  }
}

TEST_F(PhysicsTest, StaticObjectsHaveNoBodyAndDynamicOnesWithoutOneActOnTheGeom) {
  auto* fixed = add<CStaticPhysicalRenderInstance>(2);
  ASSERT_NE(fixed->get_geom(), nullptr);
  EXPECT_EQ(dGeomGetClass(fixed->get_geom()), dSphereClass);
  const Vector3 push{1, 2, 3};
  // A static sphere has no body, so the velocity, force and torque calls have nothing to act on.
  fixed->set_linear_velocity(&push);
  fixed->add_force(&push);
  fixed->add_relative_torque(&push);
  Vector3 out{7, 7, 7};
  for (auto get : {&IPhysicalObject::get_linear_velocity, &IPhysicalObject::get_force, &IPhysicalObject::get_torque,
                   &IPhysicalObject::get_angular_velocity}) {
    // Reset to 7 before each getter so a zero proves the getter wrote its output.
    out = {7, 7, 7};
    (fixed->*get)(&out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
  }
  EXPECT_EQ(fixed->get_body(), nullptr);
  EXPECT_EQ(fixed->get_joint_count(), 0u);

  // A dynamic instance whose parent carries its shape gets no body; it
  // disables its geom alone.
  RecordingSceneParent parent;
  parent.AddRef();
  // With this answer set, the parent takes the member's shape when physics is attached, and it
  // records each call by kind.
  parent.attach_physics_answer = 1;
  scene_->add_child(&parent);
  auto* member = add<CPhysicalRenderInstance>(1, {0, 0, 0}, nullptr, &parent);
  ASSERT_NE(member->get_geom(), nullptr);
  EXPECT_EQ(member->get_body(), nullptr);
  // One attach_physics call and one bounds_changed call are recorded from the single draw.
  EXPECT_EQ(parent.of_kind("attach_physics").size(), 1u);
  EXPECT_EQ(parent.of_kind("bounds_changed").size(), 1u);
  // Without a body, disable and enable switch only the geom.
  member->disable();
  EXPECT_FALSE(member->is_geom_enabled());
  member->enable();
  EXPECT_TRUE(member->is_geom_enabled());
  member->get_linear_velocity(&out);
  // A bodiless member reports zero velocity, as a static one does.
  EXPECT_EQ(out.y, 0.0f);
  scene_->remove_child(&parent);
  EXPECT_EQ(member->get_geom(), nullptr) << "detached with its ancestor";
  parent.remove_child(member);
  member->Release();
}

// ---------------------------------------------------------------------------
// Dynamic instances
// ---------------------------------------------------------------------------

TEST_F(PhysicsTest, ADynamicCubeFallsAndCopiesItsPositionBack) {
  // No bodies exist yet, so the scene has none enabled.
  EXPECT_FALSE(scene_->has_enabled_bodies());
  auto* cube = add<CPhysicalRenderInstance>(1, {0, 0, 0});
  dBodyID body = cube->get_body();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(dGeomGetBody(cube->get_geom()), body);
  dMass mass;
  dBodyGetMass(body, &mass);
  // For a unit cube the volume is 1, so a default of 0.0001 gives a body mass of 0.0001 whether it
  // is applied as a mass or as a density.
  EXPECT_NEAR(mass.mass, 0.0001, 1e-9);
  EXPECT_TRUE(scene_->has_enabled_bodies());

  const Vector3 turned{0.1f, 0.2f, 0.3f};
  // Written before the step so the next check shows the pulled pose leaving the stored angles
  // alone.
  cube->set_orientation(&turned);
  steps(1);
  const dReal* p = dBodyGetPosition(body);
  EXPECT_GT(p[1], 0.0) << "falls along +y";
  // After a step, the position attribute is pulled from the body rather than kept as written.
  EXPECT_NEAR(cube->get_position()->y, p[1], 1e-6);
  EXPECT_EQ(cube->get_orientation()->y, 0.2f) << "the angles keep the last value written";
  // m[13] holds the y translation of the world matrix, which tracks the body as well.
  EXPECT_NEAR(cube->get_world_matrix()->m[13], p[1], 1e-6);
  EXPECT_TRUE(cube->pose_pulled());

  cube->disable();
  // The cube holds the only body, so disabling it leaves none enabled; it is enabled again before
  // the rebuild below.
  EXPECT_FALSE(scene_->has_enabled_bodies());
  cube->enable();

  // A producer change rebuilds: a new shape and a body at rest.
  const Vector3 fast{0, 5, 0};
  cube->set_linear_velocity(&fast);
  // Bit 0x01 marks the mesh input as changed; the next render rebuilds the shape and body,
  // dropping the velocity set just above.
  cube->part().mesh_listener()->on_input_changed(nullptr, 0x01);
  cube->render(context_.get());
  ASSERT_NE(cube->get_body(), nullptr);
  Vector3 velocity{1, 1, 1};
  cube->get_linear_velocity(&velocity);
  EXPECT_EQ(velocity.y, 0.0f);
  // The rebuild replaces this object's registration rather than adding a second one.
  EXPECT_EQ(scene_->physics_objects().size(), 1u);
}

TEST_F(PhysicsTest, NoSceneAboveMeansNoShape) {
  RecordingSceneParent parent;
  parent.AddRef();
  // The parent is never added to a scene, so the draw finds no scene above and builds neither geom
  // nor body.
  auto* lone = add<CPhysicalRenderInstance>(1, {0, 0, 0}, nullptr, &parent);
  EXPECT_EQ(lone->get_geom(), nullptr);
  EXPECT_EQ(lone->get_body(), nullptr);
  parent.remove_child(lone);
  lone->Release();
}

TEST_F(PhysicsTest, ContactsCarryTheProductOfFrictionsAndJoinBodiesToTheFloor) {
  const float half = 0.5f;
  const Vector3 wide{10, 1, 10};
  auto* floor = new CStaticPhysicalRenderInstance;
  // A 10×1×10 floor at y = 2 spans y 1.5 to 2.5; unit boxes at y = 1.05 span 0.55 to 1.55, so each
  // box already overlaps the floor by 0.05 before the first step.
  floor->set_scale(&wide);
  floor->set_friction(&half);
  const Point3 below{0, 2, 0};
  floor->set_position(&below);
  connect_typed_link(cube_, 0, floor, 0);
  scene_->add_child(floor);
  floor->render(context_.get());
  std::vector<CPhysicalRenderInstance*> boxes;
  for (float x : {-2.0f, 2.0f}) {
    boxes.push_back(add<CPhysicalRenderInstance>(1, {x, 1.05f, 0}));
    boxes.back()->set_friction(&half);
  }
  steps(1);
  const dContact& contact = scene_->contacts()[0];
  EXPECT_EQ(contact.surface.mode, 0x14);
  // Friction 0.5 on both sides gives 0.5 × 0.5 = 0.25.
  EXPECT_EQ(contact.surface.mu, 0.25);
  EXPECT_EQ(contact.surface.mu2, 0.25);
  EXPECT_EQ(contact.surface.bounce, 0.1);
  EXPECT_EQ(contact.surface.bounce_vel, 0.1);
  EXPECT_EQ(contact.surface.soft_cfm, 1e-7);
  for (CPhysicalRenderInstance* box : boxes) {
    dBodyID body = box->get_body();
    ASSERT_GT(dBodyGetNumJoints(body), 0);
    for (int i = 0; i < dBodyGetNumJoints(body); ++i) {
      dJointID joint = dBodyGetJoint(body, i);
      EXPECT_EQ(dJointGetType(joint), dJointTypeContact);
      // The floor has no body, so each contact joint ties its box to the static world on one side.
      EXPECT_TRUE(dJointGetBody(joint, 0) == nullptr || dJointGetBody(joint, 1) == nullptr);
    }
  }
}

TEST_F(PhysicsTest, BodiesJoinedByAHingeGetNoContacts) {
  auto* a = add<CPhysicalRenderInstance>(1, {0, 0, 0});
  // The boxes overlap, being 0.2 apart with side 1, yet no contact is added between them.
  auto* b = add<CPhysicalRenderInstance>(1, {0.2f, 0, 0});
  dJointID hinge = dJointCreateHinge(scene_->world(), nullptr);
  dJointAttach(hinge, a->get_body(), b->get_body());
  steps(1);
  // The hinge is the only joint on a, which shows no contact joint was made for the hinged pair.
  EXPECT_EQ(dBodyGetNumJoints(a->get_body()), 1);
  // The test destroys the hinge it created before the scene is torn down.
  dJointDestroy(hinge);
}

// ---------------------------------------------------------------------------
// What ODE cannot take
// ---------------------------------------------------------------------------

TEST_F(PhysicsTest, HazardsNeverReachTheLibrary) {
  auto* polygon = held(new CPolygonGenerator);
  const uint32_t poly_index = get_attribute_index(polygon, "poly");
  // Replaces the polygon generator's points; every instance linked to it reads the new mesh on its
  // next draw.
  auto set_poly = [&](std::vector<Point3> points) {
    Polygon3 poly;
    for (const Point3& p : points) poly.push_back(p);
    polygon->set_attribute(poly_index, &poly);
  };
  struct Case {
    const char* name;
    std::function<void(CPhysicalRenderInstance*)> prepare;  // before the draw
    const char* log;
  };
  const Point3 far{1e30f, 0, 0};
  const Point3 nan_point{kNaN, 0, 0};
  const Vector3 nan_vector{kNaN, 0, 0};
  const Vector3 zero_scale{0, 0, 0};
  // Cases whose log is null only have to get through a draw and ten steps; the rest must also log
  // their text.
  const std::vector<Case> cases = {
      {"flat mesh", [&](CPhysicalRenderInstance*) { set_poly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}); },
       nullptr},
      {"negative mass", [](CPhysicalRenderInstance* i) { float m = -1; i->set_mass(&m); }, "density 0.0001"},
      {"zero mass", [](CPhysicalRenderInstance* i) { float m = 0; i->set_mass(&m); }, "density 0.0001"},
      {"NaN mass", [](CPhysicalRenderInstance* i) { float m = kNaN; i->set_mass(&m); }, "density 0.0001"},
      {"one vertex", [&](CPhysicalRenderInstance*) { set_poly({{1, 2, 3}}); }, nullptr},
      {"empty mesh", [&](CPhysicalRenderInstance*) { set_poly({}); }, "no vertices"},
      {"one-corner faces as triangles",
       [&](CPhysicalRenderInstance* i) {
         // A single point cannot make a triangle, so code 6 asks for a triangle mesh from a mesh
         // that has none.
         set_poly({{1, 2, 3}});
         int32_t code = 6;
         i->set_collision_mesh_type(&code);
       },
       "no triangles"},
      {"far position", [&](CPhysicalRenderInstance* i) { i->set_position(&far); }, "beyond 1e8"},
      {"NaN position", [&](CPhysicalRenderInstance* i) { i->set_position(&nan_point); }, "beyond 1e8"},
      {"NaN orientation", [&](CPhysicalRenderInstance* i) { i->set_orientation(&nan_vector); }, "beyond 1e8"},
      {"NaN scale", [&](CPhysicalRenderInstance* i) { i->set_scale(&nan_vector); }, "no collision shape"},
      {"zero scale", [&](CPhysicalRenderInstance* i) { i->set_scale(&zero_scale); }, nullptr},
  };
  // Each case starts from a cleared log and a fresh instance fed by four non-coplanar points;
  // prepare runs before the one draw, so the hazard is present when the shape is built.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    set_poly({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}});
    auto* instance = new CPhysicalRenderInstance;
    connect_typed_link(polygon, 0, instance, 0);
    scene_->add_child(instance);
    c.prepare(instance);
    instance->render(context_.get());
    steps(10);
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << log_.str();
    }
    // Removed per case so the next case steps with only its own instance in the scene.
    scene_->remove_child(instance);
  }
  disconnect_node(polygon);
  polygon->Release();
}

TEST_F(PhysicsTest, ABodyThatRunsAwayIsStoppedAndTheStepsGoOn) {
  auto* cube = add<CPhysicalRenderInstance>(1);
  // 1e9 per step is enough that within 10 steps the body is disabled rather than left running.
  const Vector3 fast{0, 1e9f, 0};
  cube->set_linear_velocity(&fast);
  steps(10);
  EXPECT_FALSE(dBodyIsEnabled(cube->get_body()));
  EXPECT_FALSE(cube->is_geom_enabled());
  EXPECT_TRUE(logged("is stopped"));
  // Snapshot of the whole log, so ten more steps must add nothing and the stop message appears
  // only once.
  const std::string once = log_.str();
  steps(10);
  EXPECT_EQ(log_.str(), once) << "logged once";
}

// ---------------------------------------------------------------------------
// Fixed shapes (no body): looked up by the moving ones, never paired
// ---------------------------------------------------------------------------

// A crowd of fixed cubes in one place, one moving cube among them and one
// far away: the step offers the moving cube's 300 pairs, not the 45,000
// the crowd would make among itself.
TEST_F(PhysicsTest, FixedShapesAreNeverPairedWithEachOther) {
  const int crowd = 300;
  // Each fixed cube is 0.001 further along x, so the crowd spans x 0 to 0.299 and every cube
  // overlaps every other.
  for (int i = 0; i < crowd; ++i)
    add<CStaticPhysicalRenderInstance>(1, {0.001f * static_cast<float>(i), 0, 0});
  // At (0.1, 0.2, 0) the moving cube overlaps all 300 fixed cubes; the one at x = 50 overlaps
  // none.
  auto* among = add<CPhysicalRenderInstance>(1, {0.1f, 0.2f, 0});
  auto* away = add<CPhysicalRenderInstance>(1, {50, 0, 0});
  // Only the two bodied cubes live in the main space; all 300 fixed cubes go to the fixed space.
  EXPECT_EQ(dSpaceGetNumGeoms(scene_->space()), 2);
  EXPECT_EQ(dSpaceGetNumGeoms(scene_->fixed_space()), crowd);
  steps(2);
  // The account covers only the last of the two steps.
  const CollisionWork::Account& account = scene_->last_step_collisions();
  EXPECT_EQ(account.offered, static_cast<uint32_t>(crowd));
  EXPECT_EQ(account.pairs, static_cast<uint32_t>(crowd));
  EXPECT_GT(dBodyGetNumJoints(among->get_body()), 0);
  // The far cube meets nothing, so it gets no joints.
  EXPECT_EQ(dBodyGetNumJoints(away->get_body()), 0);
}

// Where the moving cube finds a fixed one follows what became of it since
// the last step: moved, removed (its geom destroyed), turned off.
TEST_F(PhysicsTest, TheLookupFollowsFixedShapesThatMoveGoOrTurnOff) {
  struct Case {
    const char* what;
    Point3 start;
    void (*change)(CScene* scene, CStaticPhysicalRenderInstance* fixed);
    bool touching_after;
  };
  // A fixed cube at y = 0.9 overlaps the unit cube at the origin by 0.1; at x = 20 it is clear of
  // it.
  const Case cases[] = {
      {"moved away",
       {0, 0.9f, 0},
       [](CScene*, CStaticPhysicalRenderInstance* f) {
         const Point3 far{20, 0.9f, 0};
         f->set_position(&far);
       },
       false},
      {"moved under the cube",
       {20, 0.9f, 0},
       [](CScene*, CStaticPhysicalRenderInstance* f) {
         const Point3 under{0, 0.9f, 0};
         f->set_position(&under);
       },
       true},
      {"removed",
       {0, 0.9f, 0},
       [](CScene* s, CStaticPhysicalRenderInstance* f) { s->remove_child(f); },
       false},
      {"turned off",
       {0, 0.9f, 0},
       [](CScene*, CStaticPhysicalRenderInstance* f) { f->set_geom_enabled(false); },
       false},
      {"rebuilt (a new geom)",
       {0, 0.9f, 0},
       [](CScene*, CStaticPhysicalRenderInstance* f) {
         f->part().mesh_listener()->on_input_changed(nullptr, 0x01);
       },
       true},
  };
  // Each case builds its own moving cube and a held fixed cube, then removes both, so the cases
  // cannot see each other's shapes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* cube = add<CPhysicalRenderInstance>(1, {0, 0, 0});
    // Held so the fixed cube survives the removal case and can still be queried and released
    // afterwards.
    auto* fixed = held(add<CStaticPhysicalRenderInstance>(1, c.start));
    steps(1);
    // Only the starts at x = 0 begin overlapping the cube.
    EXPECT_EQ(dBodyGetNumJoints(cube->get_body()) > 0, c.start.x == 0.0f) << "before the change";
    c.change(scene_, fixed);
    // A redraw lets a move or a rebuild take effect; the removed cube has no parent and is not
    // drawn.
    if (fixed->get_parent()) fixed->render(context_.get());
    steps(1);
    EXPECT_EQ(dBodyGetNumJoints(cube->get_body()) > 0, c.touching_after);
    scene_->remove_child(cube);
    if (fixed->get_parent()) scene_->remove_child(fixed);
    // Drops the reference taken by held(); the scene's reference is already gone.
    fixed->Release();
  }
}

// ---------------------------------------------------------------------------
// Lifetimes (ASan and LeakSanitizer watch these)
// ---------------------------------------------------------------------------

TEST_F(PhysicsTest, TheSceneGoesBeforeAnInstanceItHeld) {
  // Held so the cube outlives the scene that held it.
  auto* cube = held(add<CPhysicalRenderInstance>(1));
  scene_->Release();
  // Nulled so TearDown does not release the scene a second time.
  scene_ = nullptr;
  EXPECT_EQ(cube->get_geom(), nullptr);
  EXPECT_EQ(cube->get_body(), nullptr);
  // The scene's end leaves the cube with no geom, body or parent.
  EXPECT_EQ(cube->get_parent(), nullptr);
  const Point3 moved{1, 1, 1};
  cube->set_position(&moved);  // no call into the freed scene
  // Drops the last reference the test owns.
  cube->Release();
}

// Shapes on a body are in the scene's hash space, fixed ones in a space of
// their own.
TEST_F(PhysicsTest, ARemovedChildTakesItsShapeOutOfTheSpace) {
  // Code 6 puts a triangle mesh on a body, so the bodied shape tested here is not a box.
  auto* cube = add<CPhysicalRenderInstance>(6);
  auto* fixed = add<CStaticPhysicalRenderInstance>(1, {0, 5, 0});
  EXPECT_EQ(dGeomGetSpace(cube->get_geom()), scene_->space());
  EXPECT_EQ(dGeomGetSpace(fixed->get_geom()), scene_->fixed_space());
  scene_->remove_child(cube);
  EXPECT_EQ(dSpaceGetNumGeoms(scene_->space()), 0);
  scene_->remove_child(fixed);
  EXPECT_EQ(dSpaceGetNumGeoms(scene_->fixed_space()), 0);
  // Steps after both removals must not touch the removed shapes, and the scene keeps no physics
  // object.
  steps(2);
  EXPECT_TRUE(scene_->physics_objects().empty());
}

TEST_F(PhysicsTest, TriangleMeshRebuildsLeakNothing) {
  auto* mesh = add<CStaticPhysicalRenderInstance>(6);
  for (int i = 0; i < 5; ++i) {
    // Five mesh-changed signals, each followed by a draw, rebuild the triangle mesh five times.
    mesh->part().mesh_listener()->on_input_changed(nullptr, 0x01);
    mesh->render(context_.get());
    ASSERT_NE(mesh->get_geom(), nullptr);
  }
  // A single geom remains, so each rebuild replaces the old geom rather than adding one.
  EXPECT_EQ(dSpaceGetNumGeoms(scene_->fixed_space()), 1);
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class PhysicsDocumentTest : public PhysicsTest {
 protected:
  // Documents go first so that their scenes and nodes are released while the base fixture's cube,
  // context and device still exist.
  void TearDown() override {
    for (CSceneDocument* document : documents_) document->Release();
    PhysicsTest::TearDown();
  }
  CSceneDocument* load(const std::string& text) {
    // Only loads that return a document are kept for release; a null result is passed back to the
    // test.
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
    if (document) documents_.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  // In every document text here, the CScene is id 1.
  CScene* scene_of(CSceneDocument* document) { return dynamic_cast<CScene*>(document->find_node_by_uid(1)); }
  std::vector<CSceneDocument*> documents_;
};

TEST_F(PhysicsDocumentTest, BothClassesKeepEveryAttributeAndTheirLinks) {
  const std::string text =
      "<orx><CCubeGenerator id='2' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='3' mesh='get_node_from_uid(2)' position='p(1,2,3)'"
      " orientation='v(0.1,0.2,0.3)' scale='v(2,3,4)' mass='0.5' collision_mesh_type='2' friction='0.25'"
      " max_speed='7' />"
      "<CPhysicalRenderInstance id='4' mesh='get_node_from_uid(2)' position='p(-1,-2,-3)'"
      " orientation='v(0.5,0,0)' scale='v(1,2,1)' mass='2' collision_mesh_type='6' friction='0.75'"
      " max_speed='3' />"
      "</CScene></orx>";
  CSceneDocument* first = load(text);
  ASSERT_NE(first, nullptr);
  const std::string saved = save(first);
  // Loading the saved text and saving it again must give the same bytes, so the written form
  // survives a round trip.
  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(save(second), saved);
  auto* dynamic = dynamic_cast<CPhysicalRenderInstance*>(second->find_node_by_uid(4));
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(*dynamic->get_collision_mesh_type(), 6);
  EXPECT_EQ(dynamic->get_max_speed(), 3.0f);
  EXPECT_TRUE(dynamic->part().has_mesh_source());
  // The static instance's max_speed='7' is written back as given.
  EXPECT_NE(saved.find("max_speed='7'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("mesh='get_node_from_uid(2)'"), std::string::npos) << saved;
  for (const char* name : {"CStaticPhysicalRenderInstance", "CPhysicalRenderInstance"}) {
    INode* by_name = g_class_registry.create_by_name(name);
    ASSERT_NE(by_name, nullptr);
    // The key in w3 of a class id made by name must create a node of the same class.
    INode* by_key = g_class_registry.create_by_key(by_name->get_class_id().w3);
    ASSERT_NE(by_key, nullptr);
    EXPECT_STREQ(by_key->get_class_name(), name);
    // Both classes report 2 in w0.
    EXPECT_EQ(by_key->get_class_id().w0, 2u);
    for (INode* node : {by_name, by_key}) {
      node->AddRef();
      node->Release();
    }
  }
}

TEST_F(PhysicsDocumentTest, ASaveAfterPhysicsKeepsEachBodysAttitude) {
  struct Case {
    const char* name;
    const char* element;
    int steps;
    bool spin, pitch;
    const char* kept;  // the orientation text written as given, if any
  };
  // Spun and pitched bodies move away from the written angles; the static one and the unstepped
  // one keep the angles exactly as written.
  const Case cases[] = {
      {"spun", "CPhysicalRenderInstance", 30, true, false, nullptr},
      {"pitched", "CPhysicalRenderInstance", 1, false, true, nullptr},
      {"static", "CStaticPhysicalRenderInstance", 30, false, false, "orientation='v(0.1,0.2,0.3)'"},
      {"never stepped", "CPhysicalRenderInstance", 0, false, false, "orientation='v(0.1,0.2,0.3)'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("<orx><CCubeGenerator id='2' /><CScene id='1'><") + c.element +
                             " id='3' mesh='get_node_from_uid(2)' position='p(0,0,0)'"
                             " orientation='v(0.1,0.2,0.3)' /></CScene></orx>";
    CSceneDocument* document = load(text);
    ASSERT_NE(document, nullptr);
    // The draw builds the geom and body, which must exist before the spin or pitch is applied to
    // the body.
    scene_of(document)->render(context_.get());
    auto* object = dynamic_cast<CPhysicalObjectBase*>(document->find_node_by_uid(3));
    ASSERT_NE(object, nullptr);
    if (c.spin) {
      dBodySetAngularVel(object->get_body(), 1.0, 2.0, 0.5);
    }
    if (c.pitch) {
      Matrix4 m;
      // A pitch of exactly π/2 lies outside the ±1.55 range the round-trip test draws from.
      matrix_from_euler_translation(m, 0, static_cast<float>(M_PI / 2), 0, 0, 0, 0);
      dMatrix3 r;
      matrix_to_ode_rotation(m, r);
      dBodySetRotation(object->get_body(), r);
    }
    for (int i = 0; i < c.steps; ++i) scene_of(document)->update(&clock_);
    // The local matrix after stepping is the pose the saved text must reproduce.
    const Matrix4 before = *object->get_local_matrix();
    const std::string saved = save(document);
    if (c.kept) {
      EXPECT_NE(saved.find(c.kept), std::string::npos) << saved;
    }

    CSceneDocument* reloaded = load(saved);
    ASSERT_NE(reloaded, nullptr);
    scene_of(reloaded)->render(context_.get());
    auto* again = dynamic_cast<CPhysicalObjectBase*>(reloaded->find_node_by_uid(3));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->get_geom(), nullptr);
    Matrix4 after;
    // The reloaded geom's rotation and position, turned back into a matrix, must match the pose
    // saved, whatever angles were written.
    ode_pose_to_matrix(dGeomGetRotation(again->get_geom()), dGeomGetPosition(again->get_geom()), after);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(after.m[k], before.m[k], 1e-4) << k;
  }
}

}  // namespace
