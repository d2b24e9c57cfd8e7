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
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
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
    collision_limits::set_step_tests(0);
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
// What the count of a mesh pair stands for, found by testing every pair.
uint64_t every_pair_meeting(const MeshPairFrame& frame, const CollisionMeshShape& first,
                            const CollisionMeshShape& second) {
  std::vector<WideBox> turned;
  for (uint32_t t = 0; t < second.triangle_count; ++t) turned.push_back(triangle_box_in(frame, second, t));
  uint64_t n = 0;
  for (uint32_t t = 0; t < first.triangle_count; ++t) {
    const TreeBox box = triangle_box(first, t);
    for (const WideBox& other : turned) n += boxes_meet(box, other);
  }
  return n;
}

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
// how many pairs of their triangles' boxes meet, not on their sizes: two
// balls that touch collide as triangles, and so do the same balls in one
// place (13,000 pairs); two fans of 512 triangles round one apex do not
// (290,000). Either way they touch, and the step stays within its budget.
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
      {"balls in one place", ball, "p(0,0.01,0)", false},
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

// The count of two meshes' triangle pairs is the pairs whose boxes meet,
// one mesh's triangles turned into the other's frame: the same as testing
// every pair, however the second mesh is turned and placed, and it stops
// one pair past its limit.
TEST_F(CollisionBoundsTest, TheTreesCountWhatTestingEveryPairCounts) {
  struct Case {
    const char* what;
    const char* position;
    const char* orientation;
  };
  const Case cases[] = {
      {"apart", "p(5,0,0)", "v(0,0,0)"},
      {"touching", "p(0,1.95,0)", "v(0,0,0)"},
      {"turned about x", "p(0.2,1.2,0)", "v(0.7,0,0)"},
      {"turned about y and z", "p(0.1,0.9,0.3)", "v(0,1.1,0.4)"},
      {"one through the other", "p(0.05,0.02,0)", "v(0.3,0.2,0.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScene* scene = load(
        "<orx><CSphereGenerator id='40' segments='10' slices='8' /><CCubeGenerator id='41' x_segs='3' "
        "y_segs='2' "
        "z_segs='2' /><CScene id='1'>"
        "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(40)' collision_mesh_type='6' />"
        "<CPhysicalRenderInstance id='11' mesh='get_node_from_uid(41)' collision_mesh_type='6' "
        "scale='v(1.5,1,1)'"
        " position='" +
        std::string(c.position) + "' orientation='" + c.orientation + "' /></CScene></orx>");
    ASSERT_NE(scene, nullptr);
    auto* a = dynamic_cast<CPhysicalObjectBase*>(scene->get_child(0));
    auto* b = dynamic_cast<CPhysicalObjectBase*>(scene->get_child(1));
    ASSERT_TRUE(a && b && a->mesh_shape() && b->mesh_shape());
    const MeshPairFrame frame = mesh_pair_frame(a->get_geom(), b->get_geom());
    const uint64_t every = every_pair_meeting(frame, *a->mesh_shape(), *b->mesh_shape());
    const uint64_t no_limit = ~uint64_t{0};
    const MeshPairCount count =
        count_mesh_pairs(frame, *a->mesh_shape(), *b->mesh_shape(), no_limit, no_limit);
    EXPECT_TRUE(count.complete);
    EXPECT_EQ(count.pairs, every);
    if (every == 0) continue;
    const MeshPairCount at_limit =
        count_mesh_pairs(frame, *a->mesh_shape(), *b->mesh_shape(), every, no_limit);
    EXPECT_TRUE(at_limit.complete);
    const MeshPairCount short_of =
        count_mesh_pairs(frame, *a->mesh_shape(), *b->mesh_shape(), every - 1, no_limit);
    EXPECT_FALSE(short_of.complete);
    EXPECT_EQ(short_of.pairs, every);
    const MeshPairCount few_boxes = count_mesh_pairs(frame, *a->mesh_shape(), *b->mesh_shape(), no_limit, 3);
    EXPECT_FALSE(few_boxes.complete);
    EXPECT_LE(few_boxes.boxes_tested, 3u + BoxTree::kLeafSize * BoxTree::kLeafSize);
  }
}

// Documents whose meshes rest on each other: a ball of 24 segments
// dropped onto a static ball of 96 segments rolls off it onto the floor,
// and three balls of 20 segments dropped onto each other come apart on the
// floor. Each pair takes a few hundred to a few thousand triangle tests: the
// bound never stands in for them, so they come to the rest they come to
// without it.
TEST_F(CollisionBoundsTest, RestingMeshesComeToTheRestTheyHaveWithoutTheBound) {
  const std::string floor =
      "<CCubeGenerator id='45' /><CSelectAll id='46' mesh='get_node_from_uid(45)' />"
      "<CScale id='47' mesh='get_node_from_uid(46)' scale='v(10,0.25,10)' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='9' mesh='get_node_from_uid(47)' position='p(0,3,0)' />";
  auto ball = [](int id, const char* mesh, const char* scale, const char* position) {
    return "<CPhysicalRenderInstance id='" + std::to_string(id) + "' mesh='get_node_from_uid(" + mesh +
           ")' collision_mesh_type='6' scale='v(" + scale + "," + scale + "," + scale + ")' position='" +
           position + "' mass='1' />";
  };
  struct Case {
    const char* what;
    std::string document;
  };
  const Case cases[] = {
      {"a ball onto a ball",
       "<orx><CSphereGenerator id='40' segments='24' slices='24' />"
       "<CSphereGenerator id='41' segments='96' slices='96' />" +
           floor +
           "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(41)' "
           "collision_mesh_type='6' scale='v(1.5,1.5,1.5)' />" +
           ball(11, "40", "0.4", "p(0.25,-3,0)") + "</CScene></orx>"},
      {"three balls onto each other", "<orx><CSphereGenerator id='40' segments='20' slices='20' />" + floor +
                                          ball(11, "40", "0.5", "p(0,2,0)") +
                                          ball(12, "40", "0.5", "p(0.12,1.05,0.05)") +
                                          ball(13, "40", "0.5", "p(-0.1,0.1,0.08)") + "</CScene></orx>"},
  };
  const int kSteps = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<double>> ends;
    for (uint64_t budget : {collision_limits::kStepTests, uint64_t{1} << 40}) {
      collision_limits::set_step_tests(budget);
      CScene* scene = load(c.document);
      ASSERT_NE(scene, nullptr);
      dRandSetSeed(1);
      uint32_t stood_in = 0;
      for (int i = 0; i < kSteps; ++i) {
        steps(scene, 1);
        stood_in += scene->last_step_collisions().stood_in;
      }
      EXPECT_EQ(stood_in, 0u);
      const std::vector<std::string> notices = physics_notices();
      EXPECT_TRUE(notices.empty()) << notices.front();
      std::vector<double> end;
      for (CPhysicalObjectBase* object : scene->physics_objects())
        if (dBodyID body = object->get_body()) {
          const dReal* at = dBodyGetPosition(body);
          end.insert(end.end(), at, at + 3);
          // Each ends on the floor (its top at y = 2.875), off the balls.
          EXPECT_NEAR(at[1], 2.875 - object->get_scale()->y, 0.02);
        }
      ends.push_back(end);
    }
    collision_limits::set_step_tests(0);
    ASSERT_EQ(ends[0].size(), ends[1].size());
    for (size_t i = 0; i < ends[0].size(); ++i) EXPECT_NEAR(ends[0][i], ends[1][i], 1e-3) << i;
  }
}

// A pile of 40 balls of 20 segments (720 triangles) on a grid of 60 x 60
// squares (7,200), under a budget lowered to 300 so that the first step
// runs out of it and meets a pair past it: each count a notice gives is
// the count of every pair of the two meshes' triangles whose boxes meet,
// as they lay in that step (not the 518,400 of all their triangles).
TEST_F(CollisionBoundsTest, TheCountsTheNoticesGiveAreTheCountsOfEveryPair) {
  std::string text =
      "<orx><CSphereGenerator id='40' segments='20' slices='20' /><CGridGenerator id='41' x_segs='60' "
      "y_segs='60' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(41)' collision_mesh_type='6' "
      "orientation='v(1.5707964,0,0)' scale='v(10,10,1)' position='p(0,2,0)' />";
  for (int k = 0; k < 40; ++k) {
    const int layer = k / 16, i = k % 16 / 4, j = k % 4;
    char position[80];
    std::snprintf(position, sizeof position, "p(%g,%g,%g)", (i - 1.5) * 0.9 + 0.1 * layer, 1.5 - 0.95 * layer,
                  (j - 1.5) * 0.9 + 0.05 * layer);
    text += "<CPhysicalRenderInstance id='" + std::to_string(100 + k) +
            "' mesh='get_node_from_uid(40)' collision_mesh_type='6' scale='v(0.5,0.5,0.5)' position='" +
            position + "' mass='1' />";
  }
  text += "</CScene></orx>";
  CScene* scene = load(text);
  ASSERT_NE(scene, nullptr);
  CSceneDocument* document = documents_.back();
  // The poses the step's collisions see, given back after it.
  struct Pose {
    dGeomID geom;
    dVector3 position;
    dMatrix3 rotation;
  };
  std::vector<Pose> poses;
  for (CPhysicalObjectBase* object : scene->physics_objects()) {
    Pose pose{object->get_geom(), {}, {}};
    std::copy_n(dGeomGetPosition(pose.geom), 3, pose.position);
    std::copy_n(dGeomGetRotation(pose.geom), 12, pose.rotation);
    poses.push_back(pose);
  }
  collision_limits::set_step_tests(300);
  steps(scene, 1);
  collision_limits::set_step_tests(0);
  for (const Pose& pose : poses) {
    dGeomSetPosition(pose.geom, pose.position[0], pose.position[1], pose.position[2]);
    dGeomSetRotation(pose.geom, pose.rotation);
  }

  // "... #A and ... #B would take [at least ]N [of them where|triangle tests]"
  const std::regex said(R"(#(\d+) and \S+ #(\d+) would take (at least )?(\d+) )");
  int counts = 0;
  for (const std::string& notice : physics_notices()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(notice, m, said)) << notice;
    auto* first = dynamic_cast<CPhysicalObjectBase*>(document->find_node_by_uid(std::stoul(m[1].str())));
    auto* second = dynamic_cast<CPhysicalObjectBase*>(document->find_node_by_uid(std::stoul(m[2].str())));
    ASSERT_TRUE(first && second && first->mesh_shape() && second->mesh_shape()) << notice;
    // The step counts in the frame of the mesh with fewer triangles.
    if (second->mesh_shape()->triangle_count < first->mesh_shape()->triangle_count) std::swap(first, second);
    const uint64_t every = every_pair_meeting(mesh_pair_frame(first->get_geom(), second->get_geom()),
                                              *first->mesh_shape(), *second->mesh_shape());
    EXPECT_TRUE(m[3].str().empty()) << "counted to the end: " << notice;
    EXPECT_EQ(std::stoull(m[4].str()), every) << notice;
    EXPECT_GT(every, 0u);
    EXPECT_LT(every, 720u * 720u) << "not every pair of the two meshes";
    ++counts;
  }
  EXPECT_GE(counts, 2) << "the step's notice and at least one pair's";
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
