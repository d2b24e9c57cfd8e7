// The render group: members from both document forms and their
// references, notices passed up, bounds, one body for the physical members
// weighed at every attachment, members following the group, and drawing
// again through the "instance" output.
#include "scene/groups/render_group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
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
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/render/recording_material.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/test_paths.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// A renderable member whose bounds the test sets.
class BoxMember : public CTableNode, public IRenderable {
 public:
  explicit BoxMember(Box3 box) : bounds(box) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IRenderable::iid())) {
      *out = static_cast<IRenderable*>(this);
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990401);
    return id;
  }
  const char* get_class_name() override { return "CBoxMember"; }
  void render(CRenderContext*) override { ++renders; }
  const Box3* get_bounds() override { return &bounds; }
  bool is_transparent() override { return transparent; }
  void parent_matrix_changed(const Matrix4* world) override { last_parent_world = world ? world->m[13] : -1; }
  Box3 bounds;
  bool transparent = false;
  int renders = 0;
  float last_parent_world = 0;
};

class RenderGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    set_log_stream(&log_);
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  void TearDown() override {
    if (document_) document_->Release();
    context_.reset();
    device_->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load_xml(const std::string& text) {
    if (document_) document_->Release();
    document_ = load_xml_scene_from_text(text.data(), text.size(), "group.orx");
    return document_;
  }
  CSceneDocument* load_binary(const std::vector<uint8_t>& bytes) {
    if (document_) document_->Release();
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    document_ = new CSceneDocument;
    document_->AddRef();
    document_->read_binary(file);
    fclose(file);
    return document_;
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }

  std::ostringstream log_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CSceneDocument* document_ = nullptr;
};

// ---------------------------------------------------------------------------
// Members and documents
// ---------------------------------------------------------------------------

TEST_F(RenderGroupTest, MembersFromBothFormsLiveWithTheGroupAndLeaveWithTheirUids) {
  SceneBytes bytes;
  bytes.record(301, 2, 5);
  bytes.record(803, 0, 6);
  bytes.record(803, 0, 7);
  bytes.end();
  const std::string xml =
      "<orx><CScene id='1'><CRenderGroup id='5' mass='2'>"
      "<CRenderInstance id='6' /><CRenderInstance id='7' /><CSimpleLitMaterial id='8' />"
      "</CRenderGroup></CScene></orx>";
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "binary" : "xml");
    ASSERT_NE(form == 0 ? load_binary(bytes.bytes()) : load_xml(xml), nullptr);
    auto* group = dynamic_cast<CRenderGroup*>(document_->find_node_by_uid(5));
    ASSERT_NE(group, nullptr) << log_.str();
    ASSERT_EQ(group->member_count(), 2u);
    INode* a = document_->find_node_by_uid(6);
    INode* b = document_->find_node_by_uid(7);
    ASSERT_EQ(group->group()->get_child(0), a);
    ASSERT_EQ(group->group()->get_child(1), b);
    EXPECT_EQ(group->group()->get_child(2), nullptr);
    EXPECT_EQ(dynamic_cast<CNodeBase*>(a)->get_ref_count(), 1) << "the group's reference alone";
    EXPECT_EQ(a->get_parent(), static_cast<INode*>(group));
    if (form == 1) {
      EXPECT_EQ(*group->get_mass(), 2.0f);
    }

    // Drawn, updated and written while the readers are gone.
    group->render(context_.get());
    CFrameClock clock;
    group->update(&clock);
    std::ostringstream out;
    write_xml_document(document_, out);
    EXPECT_NE(out.str().find("<CRenderInstance id='6'"), std::string::npos) << out.str();

    a->AddRef();
    group->group()->remove_child(a);
    EXPECT_EQ(group->member_count(), 1u);
    EXPECT_EQ(document_->find_node_by_uid(6), nullptr);
    EXPECT_EQ(a->get_parent(), nullptr);
    EXPECT_EQ(a->Release(), 0);
    BoxMember stranger({});
    group->group()->remove_child(&stranger);
    EXPECT_EQ(group->member_count(), 1u);
  }
  // A material is no drawable: refused with the query error.
  CRenderGroup group;
  auto* material = g_class_registry.create_by_name("CSimpleLitMaterial");
  material->AddRef();
  EXPECT_EQ(group.group()->add_child(material), E_QUERY_NOINTERFACE);
  EXPECT_EQ(group.member_count(), 0u);
  material->Release();
}

TEST_F(RenderGroupTest, BoundsAndNoticesReachTheParentWithTheGroupInTheMembersPlace) {
  RecordingSceneParent parent;
  auto* group = new CRenderGroup;
  group->AddRef();
  parent.adopt(group);
  auto* a = new BoxMember({{0, 0, 0}, {1, 1, 1}});
  auto* b = new BoxMember({{2, 2, 2}, {3, 3, 3}});
  b->transparent = true;
  ASSERT_EQ(group->add_member(a), S_OK);
  EXPECT_FALSE(group->is_transparent());
  ASSERT_EQ(group->add_member(b), S_OK);
  EXPECT_TRUE(group->is_transparent());
  EXPECT_EQ(group->get_bounds()->maximum.x, 0.5f) << "recomputed only on a bounds notice";

  const Box3 sent{{7, 7, 7}, {8, 8, 8}};
  group->group()->bounds_changed(a, &sent);
  EXPECT_EQ(group->get_bounds()->minimum.x, 0.0f);
  EXPECT_EQ(group->get_bounds()->maximum.z, 3.0f);
  group->group()->set_mouse_capture(a, true);
  EXPECT_TRUE(group->group()->child_changed(b, &sent));
  ASSERT_EQ(parent.notices.size(), 3u);
  EXPECT_EQ(parent.notices[0].kind, "bounds_changed");
  EXPECT_EQ(parent.notices[0].child, static_cast<INode*>(group));
  EXPECT_EQ(parent.notices[0].bounds->minimum.x, 7.0f) << "the bounds as received";
  EXPECT_EQ(parent.notices[1].kind, "set_mouse_capture");
  EXPECT_EQ(parent.notices[1].child, static_cast<INode*>(group));
  EXPECT_TRUE(parent.notices[1].on);
  EXPECT_EQ(parent.notices[2].kind, "child_changed");
  EXPECT_EQ(parent.notices[2].child, static_cast<INode*>(group));

  // Members are drawn in order and follow an attribute write.
  group->render(context_.get());
  EXPECT_EQ(a->renders, 1);
  const Point3 up{0, 4, 0};
  group->set_position(&up);
  EXPECT_EQ(a->last_parent_world, 4.0f);
  EXPECT_EQ(b->last_parent_world, 4.0f);

  CRenderGroup orphan;
  EXPECT_FALSE(orphan.group()->child_changed(a, &sent)) << "no listener above";
  parent.remove_child(group);
  group->Release();  // and with it both members
}

// ---------------------------------------------------------------------------
// Physics
// ---------------------------------------------------------------------------

// Particles keep a document changing at any depth below its scene: the
// group's update answers for its members, a group's for the groups inside
// it, and the scene and the document pass the answer on. Particles that
// have all died with nothing more to emit (rate 0) leave it still.
TEST_F(RenderGroupTest, ParticlesAtAnyDepthKeepTheDocumentChanging) {
  const std::string live = "<CParticleSystem id='5' />";
  const std::string dying = "<CParticleSystem id='5' rate='0' decay='1000000' />";
  struct Case {
    const char* name;
    std::string in_scene;
    bool changing;
  };
  const Case cases[] = {
      {"in the scene", live, true},
      {"in a group", "<CRenderGroup id='2'>" + live + "</CRenderGroup>", true},
      {"in a group in a group",
       "<CRenderGroup id='2'><CRenderGroup id='3'>" + live + "</CRenderGroup></CRenderGroup>", true},
      {"dying, in a group in a group",
       "<CRenderGroup id='2'><CRenderGroup id='3'>" + dying + "</CRenderGroup></CRenderGroup>", false},
      {"an empty group", "<CRenderGroup id='2' />", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSceneDocument* document = load_xml("<orx><CScene id='1'>" + c.in_scene + "</CScene></orx>");
    ASSERT_NE(document, nullptr);
    CFrameClock clock;
    clock.set_frame(5.0f, 1.0f / 60);
    EXPECT_EQ(document->update(&clock), c.changing);
    document->post_update();
  }
}

class RenderGroupPhysics : public RenderGroupTest {
 protected:
  void SetUp() override {
    RenderGroupTest::SetUp();
    material_ = RecordingMaterial::make();
    scene_ = new CScene;
    scene_->AddRef();
    group_ = new CRenderGroup;
    const float mass = 1.0f;
    group_->set_mass(&mass);
    ASSERT_EQ(scene_->add_child(group_), S_OK);
  }
  void TearDown() override {
    scene_->Release();  // the group, its members, the body: ASan watches
    material_->Release();
    RenderGroupTest::TearDown();
  }
  // A dynamic instance of a cube of the given scale, in the group.
  CPhysicalRenderInstance* add_box(Vector3 scale, INode* generator = nullptr) {
    auto* cube = generator ? generator : new CCubeGenerator;
    cube->AddRef();
    connect_typed_link(material_, 0, cube, 0);
    auto* instance = new CPhysicalRenderInstance;
    instance->set_scale(&scale);
    EXPECT_TRUE(connect_typed_link(cube, 0, instance, 0));
    EXPECT_EQ(group_->add_member(instance), S_OK);
    generators_.push_back(cube);
    return instance;
  }
  void release_generators() {
    for (INode* g : generators_) {
      disconnect_node(g);
      g->Release();
    }
    generators_.clear();
  }
  RecordingMaterial* material_ = nullptr;
  CScene* scene_ = nullptr;
  CRenderGroup* group_ = nullptr;
  std::vector<INode*> generators_;
};

TEST_F(RenderGroupPhysics, OneBodyForTheMembersWeighedAtEveryAttachmentAndFollowedAfterSteps) {
  CPhysicalRenderInstance* a = add_box({1, 1, 1});
  CPhysicalRenderInstance* b = add_box({2, 1, 1});
  auto* plain = new CRenderInstance;
  ASSERT_EQ(group_->add_member(plain), S_OK);

  a->render(context_.get());
  ASSERT_NE(group_->get_body(), nullptr);
  dMass mass;
  dBodyGetMass(group_->get_body(), &mass);
  EXPECT_NEAR(mass.mass, 1.0, 1e-5) << "mass x the group box (1 x 1 x 1)";
  b->render(context_.get());
  dBodyGetMass(group_->get_body(), &mass);
  EXPECT_NEAR(mass.mass, 2.0, 1e-5) << "mass x the group box (2 x 1 x 1), not density 1";
  EXPECT_EQ(a->get_body(), nullptr);
  EXPECT_EQ(b->get_body(), nullptr);
  ASSERT_NE(a->get_geom(), nullptr);
  EXPECT_EQ(dGeomGetBody(a->get_geom()), group_->get_body());
  EXPECT_EQ(dGeomGetBody(b->get_geom()), group_->get_body());
  EXPECT_TRUE(scene_->has_enabled_bodies());

  CFrameClock clock;
  for (int i = 0; i < 60; ++i) scene_->step(&clock);
  const float y = group_->get_world_matrix()->m[13];
  EXPECT_GT(y, 1.0f) << "fell along +y";
  EXPECT_EQ(a->get_world_matrix()->m[13], y);
  EXPECT_EQ(b->get_world_matrix()->m[13], y);
  EXPECT_EQ(plain->get_world_matrix()->m[13], y);

  const Point3 moved{5, 0, 0};
  group_->set_position(&moved);
  EXPECT_EQ(plain->get_world_matrix()->m[12], 5.0f);
  EXPECT_EQ(a->get_world_matrix()->m[12], 5.0f);

  // The enabled body goes on moving: the group answers so, its members
  // (whose shapes ride on it) do not, and the scene passes it on.
  EXPECT_TRUE(group_->update(&clock));
  EXPECT_FALSE(a->update(&clock));
  EXPECT_TRUE(scene_->update(&clock));
  release_generators();
}

// The scene's range check reads the registered bodies from a list of its
// own: the group's body, made when its first member attaches, is on it.
TEST_F(RenderGroupPhysics, AGroupBodyThatRunsAwayIsStoppedWithItsMembersShapes) {
  CPhysicalRenderInstance* a = add_box({1, 1, 1});
  a->render(context_.get());
  ASSERT_NE(group_->get_body(), nullptr);
  const Vector3 fast{0, 1e9f, 0};
  group_->set_linear_velocity(&fast);
  CFrameClock clock;
  for (int i = 0; i < 10; ++i) scene_->step(&clock);
  EXPECT_FALSE(dBodyIsEnabled(group_->get_body()));
  EXPECT_FALSE(a->is_geom_enabled());
  // A stopped body moves no more.
  EXPECT_FALSE(group_->update(&clock));
  EXPECT_FALSE(scene_->update(&clock));
  release_generators();
}

TEST_F(RenderGroupPhysics, AFlatMemberAttachesWithALogLineAndNoAbort) {
  auto* grid = new CGridGenerator;
  CPhysicalRenderInstance* flat = add_box({1, 1, 1}, grid);
  flat->render(context_.get());
  ASSERT_NE(group_->get_body(), nullptr);
  dMass mass;
  dBodyGetMass(group_->get_body(), &mass);
  EXPECT_TRUE(std::isfinite(mass.mass));
  EXPECT_GT(mass.mass, 0.0);
  CFrameClock clock;
  scene_->step(&clock);
  release_generators();
}

// Two balls of one group over two pillars with a gap between them:
//
//        ( )-------( )      group at y = -2, balls at x = -1 and x = +1
//         |  gravity |      (+y, down the page)
//        [ ]       [ ]      pillars under x = -1 and x = +1, tops at y = 1
//
// Each ball's shape sits where the ball is drawn, so the group comes to
// rest on both pillars with its body a ball's radius above their tops,
// level. Shapes at the body's centre would fall through the gap. The right
// ball is a static instance: carried on the group's body, it is a moving
// shape like the other and meets the fixed pillar (a shape left among the
// fixed ones would let that side fall).
TEST_F(RenderGroupTest, GroupedShapesCollideWhereTheirMembersAreDrawn) {
  CSceneDocument* document = load_xml(
      "<orx><CCubeGenerator id='2' /><CSphereGenerator id='3' /><CScene id='1'>"
      "<CStaticPhysicalRenderInstance id='10' mesh='get_node_from_uid(2)' position='p(-1,1.5,0)' scale='v(0.6,1,4)' />"
      "<CStaticPhysicalRenderInstance id='11' mesh='get_node_from_uid(2)' position='p(1,1.5,0)' scale='v(0.6,1,4)' />"
      "<CRenderGroup id='20' position='p(0,-2,0)' mass='1'>"
      "<CPhysicalRenderInstance id='21' mesh='get_node_from_uid(3)' position='p(-1,0,0)' collision_mesh_type='2' />"
      "<CStaticPhysicalRenderInstance id='22' mesh='get_node_from_uid(3)' position='p(1,0,0)' collision_mesh_type='2' />"
      "</CRenderGroup></CScene></orx>");
  ASSERT_NE(document, nullptr);
  auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
  auto* group = dynamic_cast<CRenderGroup*>(document->find_node_by_uid(20));
  CPhysicalObjectBase* balls[] = {dynamic_cast<CPhysicalObjectBase*>(document->find_node_by_uid(21)),
                                  dynamic_cast<CPhysicalObjectBase*>(document->find_node_by_uid(22))};
  ASSERT_TRUE(scene && group && balls[0] && balls[1]);
  scene->render(context_.get());
  ASSERT_NE(group->get_body(), nullptr);
  for (CPhysicalObjectBase* ball : balls) EXPECT_EQ(dGeomGetSpace(ball->get_geom()), scene->space());
  auto expect_drawn_where_colliding = [&] {
    for (CPhysicalObjectBase* ball : balls) {
      ASSERT_NE(ball->get_geom(), nullptr);
      const dReal* at = dGeomGetPosition(ball->get_geom());
      const Matrix4& drawn = *ball->get_world_matrix();
      EXPECT_NEAR(at[0], drawn.m[12], 1e-4);
      EXPECT_NEAR(at[1], drawn.m[13], 1e-4);
      EXPECT_NEAR(at[2], drawn.m[14], 1e-4);
    }
  };
  expect_drawn_where_colliding();
  EXPECT_NEAR(dGeomGetPosition(balls[0]->get_geom())[0], -1.0, 1e-5);

  CFrameClock clock;
  for (int i = 0; i < 180; ++i) scene->update(&clock);
  expect_drawn_where_colliding();
  const double radius = dGeomSphereGetRadius(balls[0]->get_geom());
  const float body_y = group->get_world_matrix()->m[13];
  EXPECT_NEAR(body_y, 1.0 - radius, 0.02) << "a ball's radius above the pillars' tops";
  EXPECT_NEAR(balls[0]->get_world_matrix()->m[13], balls[1]->get_world_matrix()->m[13], 0.01) << "level";
  EXPECT_NEAR(balls[1]->get_world_matrix()->m[12] - balls[0]->get_world_matrix()->m[12], 2.0f, 0.01f);
}

// The sample's box-and-ball pair is in the air at the start and falls.
TEST_F(RenderGroupTest, TheSamplePairFallsWithinASecond) {
  if (document_) document_->Release();
  document_ = load_xml_scene(test_paths::source("examples/physics.orx").c_str());
  ASSERT_NE(document_, nullptr);
  CRenderGroup* pair = nullptr;
  for (const auto& [uid, node] : document_->uid_map())
    if (auto* group = dynamic_cast<CRenderGroup*>(node)) pair = group;
  ASSERT_NE(pair, nullptr);
  auto* scene = dynamic_cast<CScene*>(pair->get_parent());
  ASSERT_NE(scene, nullptr);
  scene->render(context_.get());
  const float start = pair->get_world_matrix()->m[13];
  CFrameClock clock;
  for (int i = 0; i < 60; ++i) scene->update(&clock);
  EXPECT_GT(pair->get_world_matrix()->m[13] - start, 2.0f) << "gravity is +y";
  for (uint32_t i = 0; i < pair->member_count(); ++i) {
    auto* member = dynamic_cast<CPhysicalObjectBase*>(pair->member(i));
    ASSERT_TRUE(member && member->get_geom());
    const dReal* at = dGeomGetPosition(member->get_geom());
    EXPECT_NEAR(at[0], member->get_world_matrix()->m[12], 1e-3) << "drawn where it collides";
    EXPECT_NEAR(at[1], member->get_world_matrix()->m[13], 1e-3);
  }
}

TEST_F(RenderGroupPhysics, TheInstanceOutputDrawsTransformableMembersAgain) {
  auto* first = new CRenderInstance;
  auto* second = new CRenderInstance;
  auto* cube = new CCubeGenerator;
  cube->AddRef();
  connect_typed_link(material_, 0, cube, 0);
  connect_typed_link(cube, 0, first, 0);
  connect_typed_link(cube, 0, second, 0);
  const Point3 at{1, 0, 0};
  const Vector3 twice{2, 2, 2};
  second->set_position(&at);
  second->set_scale(&twice);
  group_->add_member(first);
  group_->add_member(second);
  group_->add_member(new BoxMember({}));  // no instance: skipped

  auto* generic = new CGenericRenderInstance;
  ASSERT_TRUE(connect_typed_link(group_, 0, generic, 0));
  const Point3 there{0, 10, 0};
  const Vector3 half{0.5f, 0.5f, 0.5f};
  generic->set_position(&there);
  generic->set_scale(&half);
  ASSERT_EQ(scene_->add_child(generic), S_OK);
  log()->clear();
  generic->render(context_.get());
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->state->world[0].m[3][0], 0.0f);
  EXPECT_EQ(draws[0]->state->world[0].m[3][1], 10.0f);
  EXPECT_EQ(draws[1]->state->world[0].m[3][0], 1.0f);
  EXPECT_EQ(draws[1]->state->world[0].m[3][1], 10.0f);
  // Scales multiply: the second draws its cube at 2 x 0.5 = 1 (half side 0.5).
  void* p = nullptr;
  IDirect3DVertexBuffer9* buffer = second->part().data().vertex_buffer();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  EXPECT_FLOAT_EQ(std::fabs(static_cast<float*>(p)[0]), 0.5f);
  buffer->Unlock();
  disconnect_node(cube);
  cube->Release();
}

}  // namespace
