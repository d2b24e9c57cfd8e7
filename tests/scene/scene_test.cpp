// CScene with fake children: filing and call order, removal and lifetime,
// registration and the light collection, the world settings and steps,
// contacts, picking and event routing, drawing and change notices, and the
// scene in documents.
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/materials/normal_map_material.h"
#include "render/render_context.h"
#include "scene/frame_clock.h"
#include "scene/lights/point_light.h"
#include "scene/scene_classes.h"
#include "scene/input/scene_mouse_event.h"
#include "support/scene/scene_parent_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// What every fake child did, in order, across all fakes of a test.
std::vector<std::string> g_calls;

// A child answering the interfaces its mask names; its mouse handler hits
// at a scripted distance (none when negative).
class FakeChild : public CTableNode, public IRenderable, public IUpdatable, public IDeviceResource {
 public:
  // Bits of the mask passed to the constructor; QueryInterface answers an interface only when its
  // bit is set, while IUnknown and INode are always answered. kAll sets all four bits.
  enum : uint32_t { kRender = 1, kMouse = 2, kUpdate = 4, kDevice = 8, kAll = 15 };
  FakeChild(std::string name, uint32_t mask) : m_tag(std::move(name)), m_mask(mask) {}

  // Clears the output before matching, so a refused interface returns null. No reference is added.
  // The mouse interface is answered by the embedded `mouse` sub-object, not by this node.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid()))
      *out = static_cast<INode*>(this);
    else if ((m_mask & kRender) && is_equal_guid(riid, IRenderable::iid()))
      *out = static_cast<IRenderable*>(this);
    else if ((m_mask & kMouse) && is_equal_guid(riid, ISceneMouseHandler::iid()))
      *out = static_cast<ISceneMouseHandler*>(&mouse);
    else if ((m_mask & kUpdate) && is_equal_guid(riid, IUpdatable::iid()))
      *out = static_cast<IUpdatable*>(this);
    else if ((m_mask & kDevice) && is_equal_guid(riid, IDeviceResource::iid()))
      *out = static_cast<IDeviceResource*>(this);
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  // The class inherits AddRef and Release through several bases; routing both to CNodeBase keeps a
  // single reference count for the node.
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990301);
    return id;
  }
  const char* get_class_name() override { return "CFakeChild"; }

  // Logs every call. With a context, it stores the object the context currently holds, which is
  // the light set the scene lends, and switches fog on, so a test can see that the scene turns fog
  // off again after drawing.
  void render(CRenderContext* context) override {
    g_calls.push_back("render " + m_tag);
    if (context) {
      seen_lights = context->get_current_object();
      context->get_device()->SetRenderState(D3DRS_FOGENABLE, TRUE);
    }
  }
  const Box3* get_bounds() override { return nullptr; }
  bool is_transparent() override { return false; }
  void parent_matrix_changed(const Matrix4*) override {}
  // Returns `changing`. The scene's own update answers true when any child answers true, as
  // AStepAnswersAndTells shows.
  bool update(IFrameClock*) override {
    g_calls.push_back("update " + m_tag);
    return changing;
  }
  void post_update() override { g_calls.push_back("post " + m_tag); }
  void prepare(CRenderContext*) override { g_calls.push_back("prepare " + m_tag); }
  void release() override { g_calls.push_back("release " + m_tag); }
  void reserved() override { g_calls.push_back("reserved " + m_tag); }

  // A negative distance is a miss, and then *d is not written. log records the hit distance the
  // event carries at the time of the call, formatted by std::to_string, so 3 appears as
  // "3.000000".
  struct Mouse : ISceneMouseHandler {
    FakeChild* owner;
    float distance = -1.0f;
    explicit Mouse(FakeChild* o) : owner(o) {}
    void log(const char* what, SceneMouseEvent* e) {
      g_calls.push_back(std::string(what) + " " + owner->m_tag + " " + std::to_string(e->get_hit_distance()));
    }
    bool hit_test(const Ray&, float* d) override {
      if (distance < 0) return false;
      *d = distance;
      return true;
    }
    bool hit_test(const Ray&) override { return distance >= 0; }
    // The comma operator logs the event first and then returns S_OK.
    HRESULT on_button_down(SceneMouseEvent* e) override { return log("down", e), S_OK; }
    HRESULT on_wheel(SceneMouseEvent* e) override { return log("wheel", e), S_OK; }
    HRESULT on_button_up(SceneMouseEvent* e) override { return log("up", e), S_OK; }
    HRESULT on_move(SceneMouseEvent* e) override { return log("move", e), S_OK; }
    HRESULT on_drag(SceneMouseEvent* e) override { return log("drag", e), S_OK; }
    HRESULT on_enter(SceneMouseEvent* e) override { return log("enter", e), S_OK; }
    HRESULT on_leave(SceneMouseEvent* e) override { return log("leave", e), S_OK; }
    HRESULT on_click(SceneMouseEvent* e) override { return log("click", e), S_OK; }
    HRESULT on_double_click(SceneMouseEvent* e) override { return log("double", e), S_OK; }
  } mouse{this};

  // Stays null while render has had no context.
  ILightSet* seen_lights = nullptr;
  // What update answers.
  bool changing = false;

 private:
  std::string m_tag;
  uint32_t m_mask;
};

// A group whose children are passed up for registration.
class FakeGroup : public StandInGroup {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990302);
    return id;
  }
  const char* get_class_name() override { return "CFakeGroup"; }
};

// Records the registrations a scene passes up.
class RegisteringParent : public RecordingSceneParent {
 public:
  // Records the node instead of passing it on, so a test sees exactly which nodes reach the
  // scene's parent and in what order.
  void register_node(INode* node) override { registered.push_back(node); }
  std::vector<INode*> registered;
};

// Its single input "scene" is typed as a change listener, so connect_output(0, listener, 0) links
// the scene's output 0 into `link`. Each notice is then recorded in `calls`.
class Listener : public CTableNode, public ISceneListener {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, ISceneListener::iid())) return *out = static_cast<ISceneListener*>(this), S_OK;
    return CTableNode::QueryInterface(riid, out);
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990303);
    return id;
  }
  const char* get_class_name() override { return "CListener"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(
        nullptr, {port_entry("scene", "scene", make_interface_id(interface_key::IChangeListener))});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  // Stores the bounds pointer exactly as given, so a test can compare it with the address it
  // passed in, or with null when the whole scene changed.
  void scene_changed(INode* scene, uint32_t output, const Box3* bounds) override {
    calls.push_back({scene, output, bounds});
  }
  struct Call {
    INode* scene;
    uint32_t output;
    const Box3* bounds;
  };
  std::vector<Call> calls;
  InputLink link;
};

// A clock whose fixed step the test chooses.
class StepClock : public IFrameClock {
 public:
  // The elapsed time and both fixed steps all return the chosen value, whichever of them the scene
  // reads. Reference counting is a no-op because the clock lives on the stack.
  explicit StepClock(float step) : m_step(step) {}
  HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_QUERY_NOINTERFACE; }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  float get_time() override { return 0; }
  float get_elapsed() override { return m_step; }
  float get_fixed_step() override { return m_step; }
  float get_fixed_step_again() override { return m_step; }

 private:
  float m_step;
};

// Adds the caller's reference, since a fresh node starts with none of its own; the caller must
// Release it.
template <typename T>
T* held(T* node) {
  node->AddRef();
  return node;
}

class SceneTest : public ::testing::Test {
 protected:
  // The call log and both registries are cleared before the classes are registered again, so no
  // test sees the previous test's state. The log stream is redirected into log_ so that logged()
  // can search the messages.
  void SetUp() override {
    g_calls.clear();
    g_class_registry.clear();
    clear_interface_types();
    register_render_classes();
    register_scene_classes();
    register_node_classes();
    set_log_stream(&log_);
    scene_ = held(new CScene);
  }
  // A test that released the scene itself sets scene_ to null, and then nothing is released twice.
  void TearDown() override {
    if (scene_) scene_->Release();
    set_log_stream(nullptr);
    g_class_registry.clear();
    clear_interface_types();
  }
  bool logged(const char* text) const { return log_.str().find(text) != std::string::npos; }
  Vector3 world_gravity() const {
    dVector3 g;
    dWorldGetGravity(scene_->world(), g);
    return Vector3{static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
  }
  // A free body of mass 1 in the scene's world (not a scene object).
  dBodyID free_body() {
    dBodyID body = dBodyCreate(scene_->world());
    dMass mass;
    dMassSetSphereTotal(&mass, 1.0, 0.5);
    dBodySetMass(body, &mass);
    return body;
  }

  std::ostringstream log_;
  CScene* scene_ = nullptr;
};

// ---------------------------------------------------------------------------
// Filing, order and lifetime
// ---------------------------------------------------------------------------

TEST_F(SceneTest, ChildrenAreFiledByInterfaceAndCalledInInsertionOrder) {
  auto* a = new FakeChild("a", FakeChild::kAll);
  auto* b = new FakeChild("b", FakeChild::kRender | FakeChild::kUpdate);
  auto* c = new FakeChild("c", FakeChild::kDevice | FakeChild::kMouse);
  for (FakeChild* child : {a, b, c}) ASSERT_EQ(scene_->add_child(child), S_OK);
  // A count of 1 means the scene holds the only reference: new adds none, and add_child adds one.
  EXPECT_EQ(a->get_ref_count(), 1);
  EXPECT_EQ(a->get_parent(), static_cast<INode*>(scene_));
  EXPECT_EQ(scene_->get_child_count(), 3u);
  EXPECT_EQ(scene_->get_child(2), static_cast<INode*>(c));
  // An index past the end gives null.
  EXPECT_EQ(scene_->get_child(3), nullptr);

  CFrameClock clock;
  scene_->update(&clock);
  scene_->post_update();
  scene_->prepare(nullptr);
  scene_->release();
  scene_->render(nullptr);  // no context: nothing
  // c has no update, so it is left out of the update and post_update walks. b has no device
  // interface, so it is left out of prepare and release. The render with a null context logs
  // nothing, even though a and b are renderable.
  const std::vector<std::string> expected = {"update a", "update b", "post a", "post b",
                                             "prepare a", "prepare c", "release a", "release c"};
  EXPECT_EQ(g_calls, expected);

  // After removal the child hears nothing more and holds only the test's
  // reference; a stranger's removal changes nothing.
  b->AddRef();
  scene_->remove_child(b);
  EXPECT_EQ(b->get_ref_count(), 1);
  EXPECT_EQ(b->get_parent(), nullptr);
  scene_->remove_child(b);
  EXPECT_EQ(b->get_ref_count(), 1);
  EXPECT_EQ(scene_->get_child_count(), 2u);
  g_calls.clear();
  scene_->update(&clock);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"update a"}));
  b->Release();
}

TEST_F(SceneTest, AChildOutlivingTheSceneNoLongerNamesIt) {
  auto* child = held(new FakeChild("a", FakeChild::kAll));
  scene_->add_child(child);
  // Releasing the scene gives up its reference to the child and clears the child's parent, so the
  // test's reference is the only one left.
  scene_->Release();
  scene_ = nullptr;
  EXPECT_EQ(child->get_parent(), nullptr);
  EXPECT_EQ(child->get_ref_count(), 1);
  child->Release();
}

TEST_F(SceneTest, RemovedSubtreesLeaveTheDocumentsUidMap) {
  auto* document = held(new CSceneDocument);
  document->add_child(scene_);
  auto* group = new FakeGroup;
  group->set_uid(41);
  auto* leaf = new FakeChild("leaf", FakeChild::kAll);
  leaf->set_uid(42);
  group->add_child(leaf);
  scene_->add_child(group);
  EXPECT_EQ(document->find_node_by_uid(42), static_cast<INode*>(leaf));
  // The group was never held by the test, so removing it frees the group and the leaf, and both
  // UIDs 41 and 42 leave the document's map.
  scene_->remove_child(group);  // the last reference goes
  EXPECT_EQ(document->find_node_by_uid(41), nullptr);
  EXPECT_EQ(document->find_node_by_uid(42), nullptr);
  document->Release();
}

TEST_F(SceneTest, RegistrationGoesUpAndLightsReachTheCollection) {
  RegisteringParent parent;
  parent.AddRef();
  scene_->set_parent(&parent);
  EXPECT_EQ(scene_->light_collection().get_uid(), CScene::kLightCollectionUid);
  EXPECT_EQ(scene_->light_collection().get_parent(), nullptr);
  // The collection goes up with the scene, so that documents find it.
  EXPECT_EQ(parent.registered, std::vector<INode*>{&scene_->light_collection()});
  parent.registered.clear();

  auto* direct = new CPointLight;
  auto* group = new FakeGroup;
  auto* nested = new CPointLight;
  auto* other = new FakeChild("x", 0);
  group->add_child(nested);
  group->add_child(other);
  scene_->add_child(direct);
  scene_->add_child(group);
  // Each child of a group first, then the group; the collection never
  // passes its own registrations anywhere.
  const std::vector<INode*> expected = {direct, nested, other, group};
  EXPECT_EQ(parent.registered, expected);
  parent.registered.clear();
  ASSERT_EQ(scene_->light_collection().point_lights().size(), 2u);

  // A light a group below removes leaves the collection too.
  auto* late = new CPointLight;
  group->add_child(late);
  ASSERT_EQ(scene_->light_collection().point_lights().size(), 3u);
  group->remove_child(late);
  // Adding and removing a light one group down updates the collection in both directions.
  ASSERT_EQ(scene_->light_collection().point_lights().size(), 2u);

  scene_->remove_child(group);
  EXPECT_EQ(scene_->light_collection().point_lights().size(), 1u);
  scene_->remove_child(direct);
  EXPECT_TRUE(scene_->light_collection().point_lights().empty());
  EXPECT_EQ(scene_->light_collection().get_child_count(), 0u);
  // Detaching here, before the parent on the stack goes away, leaves the scene naming no freed
  // parent.
  scene_->set_parent(nullptr);
}

// ---------------------------------------------------------------------------
// World and step
// ---------------------------------------------------------------------------

TEST_F(SceneTest, GravityIsSetAgainAfterEveryAttributeAndAFreeBodyFallsOneFixedStep) {
  // The scene starts with gravity y = 8, and setting world_step through an attribute applies the
  // same gravity to the world again.
  EXPECT_EQ(world_gravity().y, 8.0f);
  const float half = 0.5f;
  scene_->set_attribute(CScene::kWorldStep, &half);
  EXPECT_EQ(scene_->world_step(), 0.5f);
  EXPECT_EQ(world_gravity().y, 8.0f);

  dBodyID body = free_body();
  CFrameClock clock;
  scene_->step(&clock);
  // The body falls for one step of the clock, 1/60 s, so its speed is 8 / 60, about 0.1333, even
  // though world_step was set to 0.5.
  EXPECT_NEAR(dBodyGetLinearVel(body)[1], 8.0 / 60.0, 1e-6) << "the clock's step, not world_step";
  dBodyDestroy(body);

  // A NaN component is refused: the world keeps 8, and the reason is logged.
  StoredVector3 bad{{0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  scene_->set_attribute(CScene::kGravity, &bad);
  EXPECT_EQ(world_gravity().y, 8.0f);
  EXPECT_TRUE(logged("gravity is not finite"));
}

TEST_F(SceneTest, AStepThatIsNotAPositiveNumberSkipsThePhysicsButNotTheUpdates) {
  scene_->add_child(new FakeChild("a", FakeChild::kUpdate));
  dBodyID body = free_body();
  for (float step : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    StepClock clock(step);
    scene_->step(&clock);
  }
  // Each of the three steps (0, -1 and NaN) still updates the child once, but none moves the body,
  // and the refusal is logged.
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(dBodyGetLinearVel(body)[1], 0.0);
  EXPECT_TRUE(logged("does not step"));
  dBodyDestroy(body);
}

// A step answers whether the scene goes on moving by itself, and only then
// tells the consumers of "scene" (its views) to draw it again: the update
// walk is the one place that knows, so nothing walks the children twice.
TEST_F(SceneTest, AStepAnswersAndTellsItsConsumersOnlyWhileSomethingMoves) {
  struct Case {
    const char* name;
    bool first_changes, second_changes;
    float step;
    bool changing;
  };
  // Enabled bodies answer through the world (the render group's tests).
  const Case cases[] = {
      {"nothing moves", false, false, 1.0f / 60, false},
      {"the first child moves", true, false, 1.0f / 60, true},
      {"the last child moves", false, true, 1.0f / 60, true},
      {"a child moves, the physics not stepped", true, false, std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tearing down and setting up again gives each case a fresh scene and an empty call log.
    TearDown();
    SetUp();
    auto* first = new FakeChild("a", FakeChild::kUpdate);
    auto* second = new FakeChild("b", FakeChild::kUpdate);
    first->changing = c.first_changes;
    second->changing = c.second_changes;
    scene_->add_child(first);
    scene_->add_child(second);
    auto* listener = held(new Listener);
    scene_->connect_output(0, listener, 0);

    StepClock clock(c.step);
    EXPECT_EQ(scene_->update(&clock), c.changing);
    // Every child is updated, whatever the one before it answered.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"update a", "update b"}));
    // Consumers are told only when some child answered true; the null bounds mean the notice
    // covers the whole scene. The last case shows that a step that skips the physics still reports
    // a moving child.
    ASSERT_EQ(listener->calls.size(), c.changing ? 1u : 0u);
    if (c.changing) {
      EXPECT_EQ(listener->calls[0].scene, static_cast<INode*>(scene_));
      EXPECT_EQ(listener->calls[0].bounds, nullptr);
    }
    // The output is disconnected before the listener is released, so the scene never notifies a
    // freed listener.
    scene_->disconnect_output(0, nullptr);
    listener->Release();
  }
}

// ---------------------------------------------------------------------------
// Picking and routing
// ---------------------------------------------------------------------------

class PickTest : public SceneTest {
 protected:
  // Three children, a, b and c in that order, each answering only the mouse interface; script sets
  // their hit distances, and a negative one is a miss.
  void SetUp() override {
    SceneTest::SetUp();
    for (const char* name : {"a", "b", "c"}) {
      kids_.push_back(new FakeChild(name, FakeChild::kMouse));
      scene_->add_child(kids_.back());
    }
  }
  void script(float a, float b, float c) {
    kids_[0]->mouse.distance = a;
    kids_[1]->mouse.distance = b;
    kids_[2]->mouse.distance = c;
  }
  std::vector<FakeChild*> kids_;
  SceneMouseEvent event_;
};

TEST_F(PickTest, NearestWinsTiesKeepTheEarlierAndLeavingClearsTheHover) {
  // b at 3 beats a at 5, and it also beats c at 3 because a tie keeps the child picked first. The
  // first move sends enter and then move, both carrying the distance 3.
  script(5, 3, 3);
  scene_->on_move(&event_);
  EXPECT_EQ(scene_->hover_node(), static_cast<INode*>(kids_[1]));
  EXPECT_EQ(scene_->hover_distance(), 3.0f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"enter b 3.000000", "move b 3.000000"}));

  g_calls.clear();
  scene_->on_move(&event_);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"move b 3.000000"}));

  g_calls.clear();
  script(-1, -1, -1);
  scene_->on_move(&event_);
  // When nothing is hit, the hovered child is left with the event still carrying the distance from
  // the previous pick, 3.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"leave b 3.000000"}));
  EXPECT_EQ(scene_->hover_node(), nullptr);
  g_calls.clear();
  EXPECT_EQ(scene_->on_button_down(&event_), S_OK);
  EXPECT_TRUE(g_calls.empty()) << "no capture, no hover: nothing";
}

TEST_F(PickTest, ButtonsCarryTheHitDistanceDragDoesNotAndCaptureTakesEverything) {
  script(-1, 2, -1);
  scene_->on_move(&event_);
  g_calls.clear();
  SceneMouseEvent e;
  // A fresh event still reaches b carrying the hover distance 2. The drag event is sent without a
  // pick, so it keeps its 0.
  scene_->on_button_down(&e);
  scene_->on_wheel(&e);
  scene_->on_button_up(&e);
  scene_->on_click(&e);
  scene_->on_double_click(&e);
  SceneMouseEvent drag;
  scene_->on_drag(&drag);
  const std::vector<std::string> expected = {"down b 2.000000",  "wheel b 2.000000",  "up b 2.000000",
                                             "click b 2.000000", "double b 2.000000", "drag b 0.000000"};
  EXPECT_EQ(g_calls, expected);

  // Capture: every event to the captor, no picking.
  g_calls.clear();
  scene_->set_mouse_capture(kids_[2], true);
  EXPECT_EQ(scene_->capture_node(), static_cast<INode*>(kids_[2]));
  script(1, 1, 1);
  SceneMouseEvent f;
  scene_->on_move(&f);
  scene_->on_button_down(&f);
  // While c holds the capture, every event goes to c without picking, so no distance is written
  // and the hover stays on b.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"move c 0.000000", "down c 0.000000"}));
  EXPECT_EQ(scene_->hover_node(), static_cast<INode*>(kids_[1]));

  // Capture off: picking resumes.
  g_calls.clear();
  scene_->set_mouse_capture(kids_[2], false);
  scene_->on_move(&f);
  // Picking resumes: a, b and c tie at 1 and a is picked as the earliest. The leave that b gets
  // carries the event after the new pick has written 1.
  EXPECT_EQ(g_calls.front(), "leave b 1.000000");
  EXPECT_EQ(scene_->hover_node(), static_cast<INode*>(kids_[0]));
}

TEST_F(PickTest, RemovingTheHoveredCapturedOrFocusedNodeForgetsIt) {
  script(-1, 2, -1);
  scene_->on_move(&event_);
  scene_->set_mouse_capture(kids_[1], true);
  INode* focus = kids_[1];
  scene_->set_attribute(CScene::kMouseFocus, &focus);
  EXPECT_EQ(scene_->mouse_focus_node(), focus);
  // The scene held the only reference, so b is freed here. Hover, capture and mouse focus must all
  // forget it, or the calls below would reach freed memory.
  scene_->remove_child(kids_[1]);  // released: gone
  EXPECT_EQ(scene_->hover_node(), nullptr);
  EXPECT_EQ(scene_->capture_node(), nullptr);
  EXPECT_EQ(scene_->mouse_focus_node(), nullptr);
  g_calls.clear();
  scene_->on_move(&event_);  // no on_leave to freed memory (ASan)
  scene_->on_button_down(&event_);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PickTest, TheScenesOwnHitTestsAnswerForItsMouseList) {
  script(4, -1, 2);
  float distance = -1;
  // The scene's own hit test answers with the nearest of its mouse children: 4, a miss and 2 give
  // 2. It does not change the hover.
  EXPECT_TRUE(scene_->hit_test(Ray{}, &distance));
  EXPECT_EQ(distance, 2.0f);
  EXPECT_TRUE(scene_->hit_test(Ray{}));
  EXPECT_EQ(scene_->hover_node(), nullptr);
  script(-1, -1, -1);
  EXPECT_FALSE(scene_->hit_test(Ray{}, &distance));
  EXPECT_FALSE(scene_->hit_test(Ray{}));
}

TEST_F(SceneTest, KeysGoToTheKeyboardFocusOnly) {
  struct Keys : CTableNode, IKeyboardHandler {
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, IKeyboardHandler::iid())) return *out = static_cast<IKeyboardHandler*>(this), S_OK;
      return CTableNode::QueryInterface(riid, out);
    }
    const GUID& get_class_id() override { return INode::iid(); }
    const char* get_class_name() override { return "Keys"; }
    void key_down(uint32_t key, IKeyState*) override { got.push_back(key); }
    // character adds 100 and key_up adds 200, so the expected list shows both the kind and the
    // order of the calls: 1, 102, 203.
    void character(uint32_t key, IKeyState*) override { got.push_back(key + 100); }
    void key_up(uint32_t key, IKeyState*) override { got.push_back(key + 200); }
    std::vector<uint32_t> got;
  };
  scene_->key_down(1, nullptr);  // no focus: nothing
  auto* keys = new Keys;
  scene_->add_child(keys);
  INode* node = keys;
  // The focus attribute is written as a pointer to an INode pointer.
  scene_->set_attribute(CScene::kKeyboardFocus, &node);
  scene_->key_down(1, nullptr);
  scene_->character(2, nullptr);
  scene_->key_up(3, nullptr);
  EXPECT_EQ(keys->got, (std::vector<uint32_t>{1, 102, 203}));
}

// ---------------------------------------------------------------------------
// Drawing and notices
// ---------------------------------------------------------------------------

TEST_F(SceneTest, RenderLendsTheLightsRestoresThePreviousSetAndSwitchesFogOff) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
  {
    CRenderContext context(device);
    // Only compared, never used as a light set.
    auto* previous = reinterpret_cast<ILightSet*>(&context);  // any marker pointer
    context.set_current_object(previous);
    auto* child = new FakeChild("a", FakeChild::kRender);
    scene_->add_child(child);
    scene_->render(&context);
    EXPECT_EQ(child->seen_lights, static_cast<ILightSet*>(&scene_->light_collection()));
    EXPECT_EQ(context.get_current_object(), previous);
    DWORD fog = TRUE;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    // The child switched fog on while drawing, and the scene switches it off again after its
    // children have drawn.
    EXPECT_EQ(fog, static_cast<DWORD>(FALSE));
  }
  device->Release();
}

TEST_F(SceneTest, ChildChangesReachEverySceneConsumerInOrder) {
  auto* first = held(new Listener);
  auto* second = held(new Listener);
  scene_->connect_output(0, first, 0);
  scene_->connect_output(0, second, 0);
  EXPECT_EQ(first->link.source, static_cast<INode*>(scene_));
  const Box3 bounds{{0, 0, 0}, {1, 1, 1}};
  // Both consumers hear the change in the order they were connected, each with the scene, output 0
  // and the very bounds pointer that was passed.
  EXPECT_TRUE(scene_->child_changed(nullptr, &bounds));
  for (Listener* listener : {first, second}) {
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].scene, static_cast<INode*>(scene_));
    EXPECT_EQ(listener->calls[0].output, 0u);
    EXPECT_EQ(listener->calls[0].bounds, &bounds);
  }
  // Output 5 also answers the scene's change-listener interface, and attach_physics with null
  // returns 0.
  EXPECT_EQ(scene_->get_output(5), static_cast<void*>(static_cast<IChangeListener*>(scene_)));
  EXPECT_EQ(scene_->attach_physics(nullptr), 0u);
  scene_->disconnect_output(0, nullptr);
  first->Release();
  second->Release();
}

TEST_F(SceneTest, QueriesAnswerTheSceneInterfacesOnly) {
  void* out = reinterpret_cast<void*>(1);
  // The scene draws its children but does not answer IRenderable, and the refusal writes null. The
  // count of 1 afterwards shows that no answered query added a reference.
  EXPECT_EQ(scene_->QueryInterface(IRenderable::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(scene_->QueryInterface(IChangeListener::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IChangeListener*>(scene_)));
  EXPECT_EQ(scene_->QueryInterface(INodeGroup::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(static_cast<INodeGroup*>(scene_)));
  EXPECT_EQ(scene_->get_ref_count(), 1) << "no reference added";
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

TEST_F(SceneTest, XmlKeepsGravityAndWorldStepAndNeverReadsFocusEntries) {
  const std::string text =
      "<orx><CScene id='1' gravity='v(0,-9.5,0)' world_step='0.25' mouse_focus='v(1,2,3)'"
      " keyboard_focus='v(1,2,3)'><CPointLight id='2' /></CScene></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
  ASSERT_NE(document, nullptr);
  auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->mouse_focus_node(), nullptr);
  EXPECT_EQ(scene->keyboard_focus_node(), nullptr);
  EXPECT_EQ(scene->gravity().y, -9.5f);
  dVector3 g;
  dWorldGetGravity(scene->world(), g);
  EXPECT_EQ(g[1], -9.5);
  std::ostringstream out;
  write_xml_document(document, out);
  const std::string saved = out.str();
  EXPECT_NE(saved.find("gravity='v(0,-9.5,0)'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("world_step='0.25'"), std::string::npos) << saved;
  // The focus entries are ignored on reading and never written, and the light collection is left
  // out of the saved text, while the point light is written.
  EXPECT_EQ(saved.find("focus"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("CLightCollection"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<CPointLight"), std::string::npos) << saved;
  document->Release();

  // A node made by name starts with no references, so the AddRef and Release pair frees it.
  INode* by_name = g_class_registry.create_by_name("CScene");
  ASSERT_NE(dynamic_cast<CScene*>(by_name), nullptr);
  by_name->AddRef();
  by_name->Release();
}

// A material's "lights" input names the scene's light collection by its
// UID: the link is made, saved as it was written and made again on
// reading; the collection itself is never written.
TEST_F(SceneTest, DocumentsLinkTheScenesLightCollectionByItsUid) {
  const std::string text =
      "<orx><CScene id='1'><CPointLight id='2' /></CScene>"
      "<CNormalMapMaterial id='3' lights='get_node_from_uid(4278079779)' /></orx>";
  std::string saved;
  // Pass 0 reads the given text and pass 1 reads what pass 0 saved, so the link must survive a
  // full save and load. The UID in the text is one the document resolves to the scene's light
  // collection, as the check on lights->source shows.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::string source = pass == 0 ? text : saved;
    CSceneDocument* document = load_xml_scene_from_text(source.data(), source.size(), "scene.orx");
    ASSERT_NE(document, nullptr);
    auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(document->find_node_by_uid(CScene::kLightCollectionUid),
              static_cast<INode*>(&scene->light_collection()));
    auto* material = dynamic_cast<CNormalMapMaterial*>(document->find_node_by_uid(3));
    ASSERT_NE(material, nullptr);
    const InputLink* lights = material->get_input_storage(CNormalMapMaterial::kLights);
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->source, static_cast<INode*>(&scene->light_collection()));
    std::ostringstream out;
    write_xml_document(document, out);
    saved = out.str();
    EXPECT_NE(saved.find("lights='get_node_from_uid(4278079779)'"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("CLightCollection"), std::string::npos) << saved;
    document->Release();
  }
}

// Every scene holds a light collection under the same fixed UID, which the
// program gives and no document does: two scenes are no clash. A UID the
// document gives two nodes still is.
TEST_F(SceneTest, TwoScenesAreNoDuplicateUidButTwoNodesGivenOneAre) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"two scenes", "<orx><CScene id='1'><CPointLight id='2' /></CScene><CScene id='3' /></orx>", {}},
      {"two scenes and a UID given twice",
       "<orx><CScene id='1' /><CScene id='3'><CPointLight id='3' /></CScene></orx>",
       {"Document scenes.orx: two nodes have the UID 3, CScene and CPointLight; links from and to 3 reach only "
        "the first, CScene."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This first call empties any notices left over, so the check below sees only the ones this
    // load produced.
    take_notices();
    CSceneDocument* document = load_xml_scene_from_text(c.text, std::strlen(c.text), "scenes.orx");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(take_notices(), c.notices);
    document->Release();
  }
}

}  // namespace
