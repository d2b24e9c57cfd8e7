// The bounds on one physics step's collisions, under a real CScene with
// real ODE: triangle meshes that would take too long collide through their
// bounding boxes (with one notice), a mesh under many boxes is tested no
// further than the step's budget, a step makes at most so many contacts,
// and the collisions are checkpoints for a quit. Each scene is a small
// document drawn once on the recording device, which builds the shapes.
//
// Nothing here is timed: the steps' work is read from the scene's account
// of it (CScene::last_step_collisions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/frame_clock.h"
#include "scene/physics/collision_work.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "support/scene/scene_stand_ins.h"
#include "support/test_paths.h"

namespace {

using collision_limits::kStepContacts;
using collision_limits::kStepTests;

class CollisionBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    set_log_stream(&log_);
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    take_notices();
  }
  void TearDown() override {
    for (CSceneDocument* document : documents_) document->Release();
    context_.reset();
    device_->Release();
    set_log_stream(nullptr);
    clear_registry();
    take_notices();
  }
  // The document's scene (UID 1), drawn once so that its shapes exist.
  CScene* load(const std::string& text, const std::string& name = "scene.orx") {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), name.c_str());
    if (!document) return nullptr;
    documents_.push_back(document);
    auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
    if (scene) scene->render(context_.get());
    return scene;
  }
  void steps(CScene* scene, int n) {
    for (int i = 0; i < n; ++i) scene->update(&clock_);
  }
  // The notices since the last call that speak of the physics.
  static std::vector<std::string> physics_notices() {
    std::vector<std::string> lines;
    for (const std::string& line : take_notices())
      if (line.rfind("Physics:", 0) == 0) lines.push_back(line);
    return lines;
  }

  std::ostringstream log_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CFrameClock clock_;
  std::vector<CSceneDocument*> documents_;
};

// Two triangle meshes of one generator: a static one at the origin (UID 10)
// and a dynamic one at `position` (UID 11).
std::string mesh_pair(const std::string& generator, const std::string& position) {
  return "<orx>" + generator +
         "<CScene id='1'>"
         "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' collision_mesh_type='6' />"
         "<CPhysicalRenderInstance id='11' mesh='get_node_from_uid(40)' collision_mesh_type='6' position='" +
         position +
         "' />"
         "</CScene></orx>";
}

// Whether the pair collides as triangles or through stand-ins depends on
// how many triangles meet where the meshes overlap, not on their sizes: two
// balls that touch collide as triangles, the same balls in one place do
// not. Either way they touch, and the step stays within its budget.
TEST_F(CollisionBoundsTest, MeshPairsCollideAsTrianglesUntilTheyWouldTakeTooLong) {
  struct Case {
    const char* what;
    std::string generator;
    const char* position;
    bool stood_in;
  };
  const std::string ball = "<CSphereGenerator id='40' segments='24' slices='24' />";
  const Case cases[] = {
      {"cubes overlapping at a face", "<CCubeGenerator id='40' />", "p(0,0.95,0)", false},
      {"balls touching", ball, "p(0,1.98,0)", false},
      {"balls in one place", ball, "p(0,0.01,0)", true},
      // Every triangle of a fan reaches its centre: the pairs of boxes are
      // all the pairs there are.
      {"cones in one place", "<CConeGenerator id='40' segments='512' slices='1' />", "p(0,0,0.01)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScene* scene = load(mesh_pair(c.generator, c.position));
    ASSERT_NE(scene, nullptr);
    steps(scene, 3);
    const CollisionWork::Account& account = scene->last_step_collisions();
    EXPECT_EQ(account.pairs, 1u);
    EXPECT_EQ(account.stood_in, c.stood_in ? 1u : 0u);
    EXPECT_GT(account.contacts, 0u);
    EXPECT_LE(account.tests, kStepTests);
    const std::vector<std::string> notices = physics_notices();
    if (!c.stood_in) {
      EXPECT_TRUE(notices.empty()) << notices.front();
      continue;
    }
    // Once, naming both, however many steps it holds.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("CPhysicalRenderInstance #11"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("CStaticPhysicalRenderInstance #10"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("collide through the bounding boxes of their triangle meshes"),
              std::string::npos)
        << notices[0];
  }
}

// The stand-in of a mesh is the box round its triangles in its own frame,
// turned and placed with it: the pair's contacts are those of two such
// boxes made by hand, and they name the two meshes' own geoms.
TEST_F(CollisionBoundsTest, StandInsAreTheMeshesBoxesTurnedWithThem) {
  CScene* scene = load(
      "<orx><CConeGenerator id='40' segments='512' slices='1' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' collision_mesh_type='6' />"
      "<CPhysicalRenderInstance id='11' mesh='get_node_from_uid(40)' collision_mesh_type='6'"
      " position='p(0.3,0.1,0.2)' orientation='v(0.7,0.4,0.2)' />"
      "</CScene></orx>");
  ASSERT_NE(scene, nullptr);
  auto* still = dynamic_cast<CPhysicalObjectBase*>(scene->get_child(0));
  auto* moving = dynamic_cast<CPhysicalObjectBase*>(scene->get_child(1));
  ASSERT_TRUE(still && moving && still->mesh_shape() && moving->mesh_shape());
  // The boxes as the meshes lie before the step moves them.
  auto box_over = [](CPhysicalObjectBase* object) {
    const Box3& b = object->mesh_shape()->box;
    dGeomID mesh = object->get_geom();
    const dReal centre[3] = {0.5 * (b.minimum.x + b.maximum.x), 0.5 * (b.minimum.y + b.maximum.y),
                             0.5 * (b.minimum.z + b.maximum.z)};
    dVector3 offset;
    dMultiply0_331(offset, dGeomGetRotation(mesh), centre);
    const dReal* at = dGeomGetPosition(mesh);
    dGeomID box =
        dCreateBox(nullptr, b.maximum.x - b.minimum.x, b.maximum.y - b.minimum.y, b.maximum.z - b.minimum.z);
    dGeomSetPosition(box, at[0] + offset[0], at[1] + offset[1], at[2] + offset[2]);
    dGeomSetRotation(box, dGeomGetRotation(mesh));
    return box;
  };
  dGeomID boxes[2] = {box_over(still), box_over(moving)};
  dContactGeom expected[CScene::kContactCount];
  const int n = dCollide(boxes[0], boxes[1], CScene::kContactCount, expected, sizeof(dContactGeom));
  for (dGeomID box : boxes) dGeomDestroy(box);
  ASSERT_GT(n, 0);

  steps(scene, 1);
  ASSERT_EQ(scene->last_step_collisions().stood_in, 1u);
  ASSERT_EQ(scene->last_step_collisions().contacts, static_cast<uint32_t>(n));
  std::vector<double> depths;
  std::vector<double> wanted;
  for (int i = 0; i < n; ++i) {
    const dContactGeom& contact = scene->contacts()[i].geom;
    const bool named = (contact.g1 == still->get_geom() && contact.g2 == moving->get_geom()) ||
                       (contact.g1 == moving->get_geom() && contact.g2 == still->get_geom());
    EXPECT_TRUE(named) << i;
    depths.push_back(contact.depth);
    wanted.push_back(expected[i].depth);
  }
  std::sort(depths.begin(), depths.end());
  std::sort(wanted.begin(), wanted.end());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(depths[i], wanted[i], 1e-9) << i;
}

// A box that covers a mesh tests every triangle under it: past the step's
// budget the remaining boxes collide with the mesh's box, and each box
// still lands on something.
TEST_F(CollisionBoundsTest, AMeshUnderManyBoxesIsTestedWithinTheStepsBudget) {
  std::string text =
      "<orx><CConeGenerator id='40' segments='8192' slices='1' /><CCubeGenerator id='41' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' collision_mesh_type='6' />";
  const int boxes = 10;
  for (int i = 0; i < boxes; ++i)
    text += "<CPhysicalRenderInstance id='" + std::to_string(100 + i) +
            "' mesh='get_node_from_uid(41)' scale='v(2.5,2.5,2.5)' position='p(0," +
            std::to_string(0.01 * i) + ",0)' />";
  text += "</CScene></orx>";
  CScene* scene = load(text);
  ASSERT_NE(scene, nullptr);
  steps(scene, 1);
  const CollisionWork::Account& account = scene->last_step_collisions();
  // 16,384 triangles under each box: the budget holds a few boxes' worth.
  EXPECT_LE(account.tests, kStepTests);
  EXPECT_GE(account.stood_in, static_cast<uint32_t>(boxes) - kStepTests / 16384);
  for (int i = 0; i < boxes; ++i) {
    auto* box = dynamic_cast<CPhysicalObjectBase*>(scene->get_child(1 + i));
    ASSERT_NE(box, nullptr);
    EXPECT_GT(dBodyGetNumJoints(box->get_body()), 0) << i;
  }
  const std::vector<std::string> notices = physics_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("the collisions of one step would take more than 131072 triangle tests"),
            std::string::npos)
      << notices[0];
}

// A pile of boxes in one place: the step stops making contacts at its
// limit, says so once, and goes on stepping.
TEST_F(CollisionBoundsTest, AStepMakesAtMostItsContacts) {
  std::string text = "<orx><CCubeGenerator id='41' /><CScene id='1'>";
  const int boxes = 200;
  for (int i = 0; i < boxes; ++i)
    text += "<CPhysicalRenderInstance id='" + std::to_string(100 + i) +
            "' mesh='get_node_from_uid(41)' position='p(" + std::to_string(0.001 * i) + ",0,0)' />";
  text += "</CScene></orx>";
  CScene* scene = load(text);
  ASSERT_NE(scene, nullptr);
  steps(scene, 2);
  const CollisionWork::Account& account = scene->last_step_collisions();
  EXPECT_EQ(account.contacts, kStepContacts);
  EXPECT_GT(account.without_room, 0u);
  // Every contact joint holds two bodies.
  int ends = 0;
  for (int i = 0; i < boxes; ++i)
    ends += dBodyGetNumJoints(dynamic_cast<CPhysicalObjectBase*>(scene->get_child(i))->get_body());
  EXPECT_EQ(ends, 2 * static_cast<int>(kStepContacts));
  const std::vector<std::string> notices = physics_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("more than 32768 contacts"), std::string::npos) << notices[0];
}

// A quit is looked for before every pair with a mesh and inside a long
// call, so that one that comes during a step is answered there.
TEST_F(CollisionBoundsTest, CollisionsAreCheckpointsForAQuit) {
  static std::vector<std::string> steps_seen;
  steps_seen.clear();
  set_long_work_handler([](const char* step) { steps_seen.emplace_back(step); });
  CScene* scene = load(mesh_pair("<CSphereGenerator id='40' segments='24' slices='24' />", "p(0,1.98,0)"));
  ASSERT_NE(scene, nullptr);
  steps_seen.clear();
  steps(scene, 1);
  set_long_work_handler(nullptr);
  EXPECT_NE(std::find(steps_seen.begin(), steps_seen.end(), "colliding shapes"), steps_seen.end());
}

// The sample scene of falling bodies stays far inside the bounds: it
// collides as it always did.
TEST_F(CollisionBoundsTest, TheSampleSceneStaysInsideTheBounds) {
  std::ifstream in(test_paths::source("examples/physics.orx"));
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  CScene* scene = load(text.str(), test_paths::source("examples/physics.orx"));
  ASSERT_NE(scene, nullptr);
  uint32_t most_contacts = 0;
  for (int i = 0; i < 240; ++i) {
    steps(scene, 1);
    const CollisionWork::Account& account = scene->last_step_collisions();
    EXPECT_EQ(account.stood_in, 0u);
    EXPECT_EQ(account.without_room, 0u);
    most_contacts = std::max(most_contacts, account.contacts);
  }
  EXPECT_GT(most_contacts, 0u) << "the bodies land";
  EXPECT_TRUE(physics_notices().empty());
}

}  // namespace
