// The 3D view: its draw sequence and what it gives back to the render
// context, views without a camera or without a size, events and the
// adapter (one adapter, many views), redraw requests, pick rays, pixels of
// two views, and its document forms.
#include "gui/view_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_registration.h"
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
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/frame_clock.h"
#include "scene/groups/render_group.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/d3d_test_device.h"
#include "support/render/recording_material.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::FillGlyph;
using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// A scene stand-in: output "scene" of the scene's type; its render records
// what the context holds, and it answers ISceneMouseHandler, recording the
// events it receives.
class RecordingScene : public view_stand_in::RecordingScene {
 public:
  // One snapshot per call to render, taken while the view has the context set up for the scene, so
  // a test can compare it with the state the context holds after the draw returns.
  struct Seen {
    D3DVIEWPORT9 viewport;
    IntRect scissor;
    Matrix4 projection, view;
    uintptr_t user_value;
  };
  RecordingScene() : view_stand_in::RecordingScene(990501) {}

  // Reads the viewport from the device rather than the context, so the test sees what the device
  // was really given. It copies the projection and view by value, because the context's matrices
  // are restored once the view's draw returns.
  void render(CRenderContext* context) override {
    Seen s{};
    context->get_device()->GetViewport(&s.viewport);
    context->get_scissor(&s.scissor);
    s.projection = *context->get_projection();
    s.view = *context->get_view();
    s.user_value = context->get_user_value();
    seen.push_back(s);
  }
  HRESULT note(const char* what, SceneMouseEvent* e) override {
    last_ray = *e->get_ray();
    return view_stand_in::RecordingScene::note(what, e);
  }

  std::vector<Seen> seen;
  Ray last_ray{};
};

// An adapter that records every call, in order.
class RecordingAdapter : public ISceneViewAdapter {
 public:
  // Neither hit test ever reports a hit, so nothing the adapter does depends on what lies under
  // the mouse.
  bool hit_test(const Ray&, float*) override { return false; }
  bool hit_test(const Ray&) override { return false; }
  // Each handler appends its own name through note and returns S_OK, so a test can compare the
  // whole sequence of calls with one vector of strings.
  HRESULT on_button_down(SceneMouseEvent*) override { return note("button_down"); }
  HRESULT on_wheel(SceneMouseEvent*) override { return note("wheel"); }
  HRESULT on_button_up(SceneMouseEvent*) override { return note("button_up"); }
  HRESULT on_move(SceneMouseEvent*) override { return note("move"); }
  HRESULT on_drag(SceneMouseEvent*) override { return note("drag"); }
  HRESULT on_enter(SceneMouseEvent*) override { return note("enter"); }
  HRESULT on_leave(SceneMouseEvent*) override { return note("leave"); }
  HRESULT on_click(SceneMouseEvent*) override { return note("click"); }
  HRESULT on_double_click(SceneMouseEvent*) override { return note("double_click"); }
  void key_down(uint32_t, IKeyState*) override { note("key_down"); }
  void character(uint32_t, IKeyState*) override { note("character"); }
  void key_up(uint32_t, IKeyState*) override { note("key_up"); }
  // Stores the node before recording "wrap", so a test that sees "wrap" in the calls can also
  // check which node was handed over.
  void set_wrapped_node(IUnknown* node) override {
    wrapped = node;
    note("wrap");
  }
  void set_view(C3DView* v) override {
    view = v;
    note("set_view");
  }
  void draw_hook(CRenderContext*) override { note("draw_hook"); }
  // Clears the view and the wrapped node only when the view being forgotten is the current one, so
  // releasing some other view leaves the adapter's state alone.
  void forget_view(C3DView* v) override {
    if (view == v) view = nullptr, wrapped = nullptr;
  }
  C3DView* current_view() override { return view; }
  HRESULT note(const char* what) {
    calls.push_back(what);
    return S_OK;
  }
  std::vector<std::string> calls;
  IUnknown* wrapped = nullptr;
  C3DView* view = nullptr;
};

// Identity with s on the first three diagonal entries and s as the x translation; m[15] stays 1.
// Each caller passes a different s (2, 3, 4, 5), so a test can tell which matrix ended up where.
// For example, scaled(2) has m[0] == m[12] == 2.
Matrix4 scaled(float s) {
  Matrix4 m;
  set_identity_matrix(m);
  m.m[0] = m.m[5] = m.m[10] = s;
  m.m[12] = s;
  return m;
}

// Builds a 200 by 150 recording device, a render context on it and a camera, and points the shared
// view background at the fixture's own glyph and material.
class View3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails SetUp if the recording device can't be created, because every later member needs it.
    ASSERT_EQ(platform::create_recording_device(200, 150, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    camera_ = new CCamera;
    camera_->AddRef();
    // Every view draws its background through this shared pair. TearDown empties it again, since
    // the glyph and material it points to die with the fixture.
    shared_view_background() = SharedViewBackground{&glyph_, &material_};
    glyph_.material = &material_;
  }
  // Resets the shared globals first, then releases in reverse order of creation: the context is
  // built on the device, so it goes before the device's last release.
  void TearDown() override {
    shared_view_background() = SharedViewBackground{};
    set_scene_view_adapter(nullptr);
    camera_->Release();
    context_.reset();
    device_->Release();
  }
  // Returns the view holding one reference, which the test must Release. Adopting the view into
  // container_ means its redraw, capture and focus requests are recorded there.
  C3DView* make_view(const IntRect& bounds) {
    auto* view = new C3DView;
    view->AddRef();
    view->set_bounds(bounds, false);
    container_.adopt(view);
    return view;
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CCamera* camera_ = nullptr;
  CSingleColour material_{1, 1, 1, 1};
  FillGlyph glyph_;
  RecordingContainer container_;
  RecordingScene scene_;
};

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

TEST_F(View3DTest, DrawsBackgroundThenTheSceneThroughTheCameraAndRestoresTheContext) {
  // Bounds {20, 30, 120, 110} give a device viewport at (20, 30) that is 100 wide and 80 high.
  C3DView* view = make_view({20, 30, 120, 110});
  StoredColour colour{};
  // StoredColour is filled blue-first here; the asserts below show that the material receives it
  // red-first.
  colour.b = 0.25f, colour.g = 0.5f, colour.r = 0.75f, colour.a = 1.0f;
  view->background()->set_from_pointer(&colour);
  view->set_input_link(C3DView::kScene, &scene_, 0);
  view->set_input_link(C3DView::kCamera, camera_, 0);
  // Distinct matrices and a scissor are set before the draw, so the test can check afterwards that
  // the view put each one back.
  context_->set_projection(scaled(2));
  context_->set_view(scaled(3));
  context_->set_world(0, scaled(4));
  context_->set_scissor({10, 10, 100, 100});
  // Copies taken by value, for the byte comparisons after the draw.
  const Matrix4 projection = *context_->get_projection(), view_m = *context_->get_view(),
                world = *context_->get_world(0);

  view->draw(context_.get());
  // The colour red-first in the shared material, the rectangle drawn.
  EXPECT_EQ(material_.colour()[0], 0.75f);
  EXPECT_EQ(material_.colour()[2], 0.25f);
  ASSERT_EQ(glyph_.drawn.size(), 1u);
  EXPECT_EQ(glyph_.drawn[0].right, 120);
  // One depth-only clear.
  int clears = 0;
  // Exactly one clear is expected, and it touches only the depth buffer, at depth 1.0. The
  // background comes from the glyph's rectangle, not from a target clear.
  for (const auto& entry : log()->entries()) {
    if (entry.kind != platform::D3D9LogEntry::Kind::clear) continue;
    ++clears;
    EXPECT_EQ(entry.clear_flags, DWORD{D3DCLEAR_ZBUFFER});
    EXPECT_EQ(entry.clear_z, 1.0f);
  }
  EXPECT_EQ(clears, 1);
  ASSERT_EQ(scene_.seen.size(), 1u);
  const auto& seen = scene_.seen[0];
  EXPECT_EQ(seen.viewport.X, 20u);
  EXPECT_EQ(seen.viewport.Y, 30u);
  EXPECT_EQ(seen.viewport.Width, 100u);
  EXPECT_EQ(seen.viewport.Height, 80u);
  // The scene sees the view's bounds cut by the outer scissor: {20, 30, 120, 110} against {10, 10,
  // 100, 100} gives {20, 30, 100, 100}.
  EXPECT_EQ(seen.scissor.left, 20);
  EXPECT_EQ(seen.scissor.top, 30);
  EXPECT_EQ(seen.scissor.right, 100);
  EXPECT_EQ(seen.scissor.bottom, 100);
  // 64 bytes are the sixteen floats of a Matrix4; the scene must see exactly the camera's
  // matrices.
  EXPECT_EQ(std::memcmp(&seen.projection, camera_->get_projection_matrix(), 64), 0);
  EXPECT_EQ(std::memcmp(&seen.view, camera_->get_view_matrix(), 64), 0);
  // During the scene's render, the context's user value is the camera, seen through its INode
  // pointer.
  EXPECT_EQ(seen.user_value, reinterpret_cast<uintptr_t>(static_cast<INode*>(camera_)));
  // The view also sets the camera's viewport to its own bounds, so its right edge is 120.
  EXPECT_EQ(camera_->get_viewport()->right, 120.0f);
  // Back as they were, bit for bit; the viewport at the screen.
  EXPECT_EQ(std::memcmp(context_->get_projection(), &projection, 64), 0);
  EXPECT_EQ(std::memcmp(context_->get_view(), &view_m, 64), 0);
  EXPECT_EQ(std::memcmp(context_->get_world(0), &world, 64), 0);
  // After the draw the viewport covers the whole 200-pixel-wide device again, and the scissor is
  // back to the outer {10, 10, 100, 100}.
  EXPECT_EQ(context_->get_viewport_rect()->right, 200);
  IntRect scissor{};
  context_->get_scissor(&scissor);
  EXPECT_EQ(scissor.right, 100);
  EXPECT_EQ(scissor.left, 10);
  view->Release();
}

// Three cases where the scene can't be drawn: no camera, a zero width (left equals right, 40) and
// inverted bounds. In each, only the background is drawn, and no state the view could touch is
// changed.
TEST_F(View3DTest, WithoutACameraOrWithoutASizeOnlyTheBackgroundIsDrawn) {
  struct Case {
    const char* what;
    IntRect bounds;
    bool camera;
  } cases[] = {{"no camera", {0, 0, 50, 50}, false},
               {"zero width", {40, 10, 40, 60}, true},
               {"inverted", {60, 60, 10, 10}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    C3DView* view = make_view(c.bounds);
    view->set_input_link(C3DView::kScene, &scene_, 0);
    if (c.camera) view->set_input_link(C3DView::kCamera, camera_, 0);
    context_->set_projection(scaled(2));
    // Captures the device viewport before the draw, so the test can show the view never set one.
    const D3DVIEWPORT9 before = [&] {
      D3DVIEWPORT9 v{};
      device_->GetViewport(&v);
      return v;
    }();
    // The log, the scene's snapshots and the glyph's records all hold entries from earlier
    // iterations, so each case starts from empty.
    log()->clear();
    scene_.seen.clear();
    glyph_.drawn.clear();
    view->draw(context_.get());
    EXPECT_EQ(glyph_.drawn.size(), 1u);
    EXPECT_TRUE(scene_.seen.empty());
    for (const auto& entry : log()->entries()) EXPECT_NE(entry.kind, platform::D3D9LogEntry::Kind::clear);
    EXPECT_EQ(context_->get_projection()->m[0], 2.0f);
    D3DVIEWPORT9 after{};
    device_->GetViewport(&after);
    EXPECT_EQ(after.Width, before.Width);

    // Events keep a finite ray.
    ScriptedMouseState mouse;
    // Even with no camera or no size, a move still builds a ray whose values are finite, and
    // reports the same hit distance as a plain move in the pick-ray test.
    mouse.at(40, 30);
    view->move(&mouse);
    const Ray& ray = *view->scene_event().get_ray();
    EXPECT_TRUE(std::isfinite(ray.direction.x) && std::isfinite(ray.origin.z));
    EXPECT_EQ(view->scene_event().get_hit_distance(), -1e12f);
    view->Release();
  }
}

// With a camera but no scene, the view still makes its depth clear and still restores the
// context's view matrix, here scaled(5).
TEST_F(View3DTest, AnEmptySceneInputStillClearsAndRestores) {
  C3DView* view = make_view({0, 0, 64, 64});
  view->set_input_link(C3DView::kCamera, camera_, 0);
  context_->set_view(scaled(5));
  view->draw(context_.get());
  int clears = 0;
  for (const auto& entry : log()->entries()) clears += entry.kind == platform::D3D9LogEntry::Kind::clear;
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(context_->get_view()->m[0], 5.0f);
  view->Release();
}

// ---------------------------------------------------------------------------
// Events and the adapter
// ---------------------------------------------------------------------------

TEST_F(View3DTest, EventsGoToTheAdapterWithTheViewAndItsScene) {
  // The recording adapter is installed globally; TearDown sets the global back to null.
  RecordingAdapter adapter;
  set_scene_view_adapter(&adapter);
  C3DView* view = make_view({0, 0, 100, 100});
  EXPECT_TRUE(adapter.calls.empty()) << "the constructor hands nothing";
  view->set_input_link(C3DView::kScene, &scene_, 0);
  // Linking a scene hands nothing to the adapter while this view is not yet the adapter's view.
  EXPECT_TRUE(adapter.calls.empty()) << "not yet the adapter's view";
  ScriptedMouseState mouse;
  view_stand_in::FakeKeyState keys;
  struct Row {
    const char* what;
    std::vector<std::string> calls;
  } rows[] = {
      {"button_down", {"set_view", "wrap", "button_down"}},
      {"button_up", {"set_view", "wrap", "button_up"}},
      {"wheel", {"set_view", "wrap", "wheel"}},
      {"move", {"set_view", "wrap", "move"}},
      {"drag", {"set_view", "wrap", "drag"}},
      {"enter", {"set_view", "wrap", "enter"}},
      {"leave", {"leave"}},
      {"click", {}},
      {"double_click", {}},
      {"key_down", {"set_view", "wrap", "key_down"}},
      {"character", {"set_view", "wrap", "character"}},
      {"key_up", {"set_view", "wrap", "key_up"}},
  };
  // Dispatches by name, so each row drives exactly one entry point. Most events first hand the
  // view and its scene to the adapter, then call the handler. By the table, leave goes straight to
  // the handler, and click and double_click reach the adapter not at all.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    adapter.calls.clear();
    const std::string w = row.what;
    if (w == "button_down") view->button_down(&mouse);
    if (w == "button_up") view->button_up(&mouse);
    if (w == "wheel") view->wheel(&mouse);
    if (w == "move") view->move(&mouse);
    if (w == "drag") view->drag(&mouse);
    if (w == "enter") view->enter(&mouse);
    if (w == "leave") view->leave(&mouse);
    if (w == "click") view->click(&mouse);
    if (w == "double_click") view->double_click(&mouse);
    if (w == "key_down") view->key_down(65, &keys);
    if (w == "character") view->character(65, &keys);
    if (w == "key_up") view->key_up(65, &keys);
    EXPECT_EQ(adapter.calls, row.calls);
    // When set_view was called, the adapter holds this view, and the scene reached through its
    // INode base as the wrapped IUnknown.
    if (!row.calls.empty() && row.calls[0] == "set_view") {
      EXPECT_EQ(adapter.view, view);
      EXPECT_EQ(adapter.wrapped, static_cast<IUnknown*>(static_cast<INode*>(&scene_)));
    }
  }
  // Over the whole loop the container saw two capture changes, on and then off, and a single focus
  // request.
  ASSERT_EQ(container_.captures.size(), 2u);
  EXPECT_TRUE(container_.captures[0].on);
  EXPECT_FALSE(container_.captures[1].on);
  EXPECT_EQ(container_.focus_requests.size(), 1u) << "enter asks for the focus";

  // Now the adapter's view: a relinked or cleared scene goes over at once.
  adapter.calls.clear();
  // The view is now the adapter's view, so clearing its scene link empties the adapter's wrapped
  // node at once, with no event needed.
  view->clear_input_link(C3DView::kScene);
  EXPECT_EQ(adapter.wrapped, nullptr);
  // Releasing the test's reference ends with forget_view on the adapter, which then holds no view.
  view->Release();
  EXPECT_EQ(adapter.view, nullptr) << "a destroyed view is forgotten";
}

// No adapter is installed here, so events go through the global pass-through. Each view's events
// must reach the scene linked to that view, even though both views share the one adapter.
TEST_F(View3DTest, EachViewsEventsReachItsOwnSceneThroughThePassThrough) {
  RecordingScene other;
  C3DView* a = make_view({0, 0, 100, 100});
  C3DView* b = make_view({100, 0, 200, 100});
  a->set_input_link(C3DView::kScene, &scene_, 0);
  a->set_input_link(C3DView::kCamera, camera_, 0);
  b->set_input_link(C3DView::kScene, &other, 0);
  ScriptedMouseState mouse;
  mouse.at(50, 50);
  a->button_down(&mouse);
  b->move(&mouse);
  a->drag(&mouse);
  EXPECT_EQ(scene_.events, (std::vector<std::string>{"button_down", "drag"}));
  EXPECT_EQ(other.events, (std::vector<std::string>{"move"}));
  EXPECT_EQ(container_.focus_requests.size(), 1u) << "the pass-through's button down asks for the focus";

  // With no adapter set, scene_view_adapter() gives a CPassThroughSceneAdapter, whose current view
  // is whichever view sent the last event, here a through drag.
  auto* pass = dynamic_cast<CPassThroughSceneAdapter*>(scene_view_adapter());
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->current_view(), a);
  // b is not the current view, so releasing it leaves a in place; releasing a clears both the view
  // and the wrapped node.
  b->Release();  // not the adapter's view: nothing changes
  EXPECT_EQ(pass->current_view(), a);
  a->Release();
  EXPECT_EQ(pass->current_view(), nullptr);
  EXPECT_EQ(pass->wrapped_node(), nullptr);
}

// Before any mouse state arrives, the event reports zero buttons and a zero position. With no
// camera, each camera matrix it writes is the identity, which overwrites the scaled(7) passed in.
TEST_F(View3DTest, TheEventForwardsTheMouseAndAnswersCameraOperationsWithOrWithoutACamera) {
  C3DView* view = make_view({0, 0, 100, 100});
  ViewSceneEvent& event = view->scene_event();
  EXPECT_EQ(event.get_buttons(), 0u) << "zeros while there is no state";
  EXPECT_EQ(event.get_position()->x, 0);
  Matrix4 m = scaled(7);
  event.get_camera_local_matrix(&m);
  EXPECT_EQ(m.m[0], 1.0f);
  EXPECT_EQ(m.m[12], 0.0f);
  event.get_camera_inverse_projection(&m);
  EXPECT_EQ(m.m[5], 1.0f);

  ScriptedMouseState mouse;
  // Button 2 pressed at (12, 34) with a wheel of -3. The event passes these values on unchanged
  // and presents itself as the mouse state.
  mouse.at(12, 34).press(2);
  mouse.wheel_steps = -3;
  view->move(&mouse);
  EXPECT_EQ(event.get_buttons(), 2u);
  EXPECT_EQ(event.get_position()->y, 34);
  EXPECT_EQ(event.get_wheel_steps(), -3);
  EXPECT_EQ(event.mouse_state(), static_cast<IMouseState*>(&event));

  view->set_input_link(C3DView::kCamera, camera_, 0);
  const Point3 at{1, 2, 3};
  // A camera at (1, 2, 3) puts 2 in m[13], the y translation of its local matrix.
  camera_->set_position(&at);
  event.get_camera_local_matrix(&m);
  EXPECT_EQ(m.m[13], 2.0f);
  event.get_camera_projection(&m);
  EXPECT_EQ(std::memcmp(&m, camera_->get_projection_matrix(), 64), 0);
  event.get_camera_view(&m);
  EXPECT_EQ(std::memcmp(&m, camera_->get_view_matrix(), 64), 0);

  void* out = nullptr;
  // The event answers QueryInterface for IMouseState and refuses others, such as IFrameClock.
  EXPECT_EQ(event.QueryInterface(IMouseState::iid(), &out), S_OK);
  EXPECT_EQ(event.QueryInterface(IFrameClock::iid(), &out), E_QUERY_NOINTERFACE);
  view->Release();
}

// ---------------------------------------------------------------------------
// Redraw requests
// ---------------------------------------------------------------------------

TEST_F(View3DTest, ChangesAndStepsThatLeaveBodiesMovingAskForARedraw) {
  // Each change asks for exactly one redraw, so the count goes 1, 2, 3, 4 after linking a scene,
  // changing the background, a scene change and a camera change. Each request covers the view's
  // bounds, whose right edge is 50.
  C3DView* view = make_view({5, 5, 50, 50});
  auto requests = [&] { return container_.redraws.size(); };
  view->set_input_link(C3DView::kScene, &scene_, 0);
  EXPECT_EQ(requests(), 1u);
  StoredColour red{};
  red.r = red.a = 1;
  view->background()->set_from_pointer(&red);
  EXPECT_EQ(requests(), 2u);
  void* out = nullptr;
  ASSERT_EQ(view->QueryInterface(ISceneListener::iid(), &out), S_OK);
  static_cast<ISceneListener*>(out)->scene_changed(&scene_, 0, nullptr);
  EXPECT_EQ(requests(), 3u);
  ASSERT_EQ(view->QueryInterface(ICameraListener::iid(), &out), S_OK);
  static_cast<ICameraListener*>(out)->camera_changed();
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(container_.redraws.back().right, 50);

  // A real scene: drawing asks for nothing (a view never asks again from
  // its own draw); a step asks for one redraw while a cube falls and for
  // none when the shapes are static; a scene nobody steps asks for none.
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic);
    auto* scene = new CScene;
    scene->AddRef();
    RecordingMaterial* material = RecordingMaterial::make();
    auto* cube = new CCubeGenerator;
    cube->AddRef();
    // The chain is material into cube into body, and the body is a child of the scene. Only the
    // dynamic body is expected to keep moving under steps.
    connect_typed_link(material, 0, cube, 0);
    INode* body = dynamic ? static_cast<INode*>(new CPhysicalRenderInstance)
                          : static_cast<INode*>(new CStaticPhysicalRenderInstance);
    connect_typed_link(cube, 0, body, 0);
    scene->add_child(body);
    // Linked as a document links them: the scene knows its consumer.
    ASSERT_TRUE(connect_typed_link(scene, 0, view, C3DView::kScene));
    view->set_input_link(C3DView::kCamera, camera_, 0);
    const size_t before = requests();
    // The first draw builds the shape and the body. Neither draw may ask for a redraw.
    view->draw(context_.get());  // builds the shape, and the body
    view->draw(context_.get());
    EXPECT_EQ(requests(), before);
    CFrameClock clock;
    clock.set_frame(1.0f, 1.0f / 60);
    // update returns true only while a body moves, and each true step asks for one redraw: 2 after
    // two steps when dynamic, 0 when static.
    EXPECT_EQ(scene->update(&clock), dynamic);
    EXPECT_EQ(scene->update(&clock), dynamic);
    EXPECT_EQ(requests() - before, dynamic ? 2u : 0u);
    // Unlinks the view before releasing the scene, then disconnects and releases the cube and the
    // material, so the view's second pass starts with no scene.
    view->clear_input_link(C3DView::kScene);
    scene->Release();
    disconnect_node(cube);
    cube->Release();
    material->Release();
  }
  view->Release();
}

// ---------------------------------------------------------------------------
// Pick rays
// ---------------------------------------------------------------------------

TEST_F(View3DTest, PickRaysRunThroughThePixelInWorldSpace) {
  // The view's bounds and the camera's viewport are the same rectangle, 100 by 100 at (100, 50).
  C3DView* view = make_view({100, 50, 200, 150});
  view->set_input_link(C3DView::kCamera, camera_, 0);
  const FloatRect viewport{100, 50, 200, 150};
  camera_->set_viewport(&viewport);
  ScriptedMouseState mouse;
  float clip[2];
  // clip[0] is the near plane distance, the origin depth the centre ray is checked against.
  camera_->get_clip_planes(clip);

  // The centre pixel (150, 100) gives a ray straight down the camera's -z axis, starting on the
  // near plane.
  mouse.at(150, 100);
  view->move(&mouse);
  Ray ray = *view->scene_event().get_ray();
  EXPECT_NEAR(ray.direction.x, 0.0f, 1e-5);
  EXPECT_NEAR(ray.direction.y, 0.0f, 1e-5);
  EXPECT_NEAR(ray.direction.z, -1.0f, 1e-5) << "along the camera's -z";
  EXPECT_NEAR(ray.origin.z, -clip[0], 1e-4) << "from the near plane";
  EXPECT_EQ(view->scene_event().get_hit_distance(), -1e12f);

  // Corners: a point along the ray projects back, through the camera's
  // own view and projection, onto that corner of the picture.
  const struct {
    int x, y;
    float nx, ny;
  } corners[] = {{100, 50, -1, 1}, {200, 150, 1, -1}, {150, 100, 0, 0}};
  for (const auto& c : corners) {
    mouse.at(c.x, c.y);
    view->move(&mouse);
    ray = *view->scene_event().get_ray();
    // A point 10 units along the ray should project back onto the same pixel as the ray's origin.
    const Point3 p{ray.origin.x + 10 * ray.direction.x, ray.origin.y + 10 * ray.direction.y,
                   ray.origin.z + 10 * ray.direction.z};
    Matrix4 view_projection;
    // Multiplies a row vector by the combined matrix, with the translation in m[12..14] as in
    // scaled, then divides by w to get clip x and y.
    matrix_product_evaluate(view_projection, MatrixProduct{*camera_->get_view_matrix(), *camera_->get_projection_matrix()});
    const float* m = view_projection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    EXPECT_NEAR(x / w, c.nx, 1e-4) << c.x << "," << c.y;
    EXPECT_NEAR(y / w, c.ny, 1e-4) << c.x << "," << c.y;
  }

  // A camera riding a moved group picks from where it is.
  auto* group = new CRenderGroup;
  group->AddRef();
  const Point3 right{10, 0, 0};
  group->set_position(&right);
  ASSERT_EQ(group->add_member(camera_), S_OK);
  mouse.at(150, 100);
  view->move(&mouse);
  EXPECT_NEAR(view->scene_event().get_ray()->origin.x, 10.0f, 1e-4);
  group->Release();
  view->Release();
}

// ---------------------------------------------------------------------------
// Pixels and documents
// ---------------------------------------------------------------------------

TEST(View3DPixels, TwoViewsFillTheirOwnRectanglesWithTheirOwnColours) {
  // Draws into a real 64 by 64 device and reads the pixels back, rather than using the recording
  // device.
  std::string error;
  auto t = halvren_test::D3DTestDevice::create(64, 64, &error);
  ASSERT_TRUE(t) << error;
  {
    CRenderContext context(t->device());
    CSingleColour material(1, 1, 1, 1);
    FillGlyph glyph(&material);
    // The glyph and the material are locals of this block, so the shared background is emptied
    // again before the block ends.
    shared_view_background() = SharedViewBackground{&glyph, &material};
    C3DView left, right;
    left.set_bounds({0, 0, 32, 64}, false);
    right.set_bounds({32, 0, 64, 64}, false);
    StoredColour red{}, blue{};
    red.r = red.a = 1;
    blue.b = blue.a = 1;
    left.background()->set_from_pointer(&red);
    right.background()->set_from_pointer(&blue);
    // Clears to opaque black first, so a pixel a view fails to fill would not read as red or blue.
    t->device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    view_stand_in::draw_view_as_shell(&left, &context, {0, 0, 64, 64});
    view_stand_in::draw_view_as_shell(&right, &context, {0, 0, 64, 64});
    const auto image = t->read_back();
    // (10, 30) lies in the left half and (50, 30) in the right, so each sample shows only its own
    // view's colour.
    EXPECT_TRUE(halvren_test::rgb_near(image, 10, 30, 0xFF0000));
    EXPECT_TRUE(halvren_test::rgb_near(image, 50, 30, 0x0000FF));
    shared_view_background() = SharedViewBackground{};
  }
}

class View3DDocuments : public ::testing::Test {
 protected:
  // Clears the registry and the interface types, then registers every class group the documents
  // use. The log goes to log_, so a failed load can print it.
  void SetUp() override {
    g_class_registry.clear();
    clear_interface_types();
    register_mesh_classes();
    register_render_classes();
    register_scene_classes();
    register_gui_classes();
    register_node_classes();
    register_widget_classes();
    set_log_stream(&log_);
  }
  void TearDown() override {
    if (document_) document_->Release();
    set_log_stream(nullptr);
    g_class_registry.clear();
    clear_interface_types();
  }
  // Each load releases the previous document, so at most one is alive; TearDown releases the last.
  CSceneDocument* load(const std::string& text) {
    if (document_) document_->Release();
    document_ = load_xml_scene_from_text(text.data(), text.size(), "view.orx");
    return document_;
  }
  std::ostringstream log_;
  CSceneDocument* document_ = nullptr;
};

TEST_F(View3DDocuments, CreatableAndSavedWithBoundsColourAndLinks) {
  // The same class can be created both by key and by name, and each creation's AddRef is paired
  // with a Release.
  INode* by_key = g_class_registry.create_by_key(C3DView::kClassKey);
  ASSERT_NE(by_key, nullptr);
  by_key->AddRef();
  EXPECT_STREQ(by_key->get_class_name(), "C3DView");
  by_key->Release();
  INode* by_name = g_class_registry.create_by_name("C3DView");
  ASSERT_NE(by_name, nullptr);
  by_name->AddRef();
  by_name->Release();
  EXPECT_EQ(g_class_registry.get_category(C3DView::kClassKey), 41u);
  for (uint32_t key : {301u, 5u, 210u}) EXPECT_EQ(g_class_registry.get_category(key), 40u) << key;

  // argb(1,0,1,0) gives g = 1. The scene and camera links name nodes by uid, so the check can
  // match them against find_node_by_uid.
  const std::string text =
      "<orx><CScene id='1'><CCamera id='2' /></CScene>"
      "<C3DView id='3' bounds='rect(1,2,300,200)' background_colour='argb(1,0,1,0)' "
      "scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' /></orx>";
  ASSERT_NE(load(text), nullptr) << log_.str();
  // The same check runs on the loaded document and again on the one written out and read back, so
  // bounds, colour and both links must survive a save.
  auto check = [&] {
    auto* view = dynamic_cast<C3DView*>(document_->find_node_by_uid(3));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->get_bounds().right, 300);
    EXPECT_EQ(view->background()->value_address()->g, 1.0f);
    EXPECT_EQ(view->scene_node(), document_->find_node_by_uid(1));
    EXPECT_EQ(view->camera_node(), document_->find_node_by_uid(2));
  };
  check();
  std::ostringstream out;
  write_xml_document(document_, out);
  ASSERT_NE(load(out.str()), nullptr) << out.str();
  check();

  // Wrong kinds on both links are refused: the view has no camera.
  const std::string wrong =
      "<orx><CScene id='1'><CSimpleLitMaterial id='4' /><CPointLight id='5' /></CScene>"
      "<C3DView id='3' scene='get_node_from_uid(4)' camera='get_node_from_uid(5)' /></orx>";
  log_.str("");
  ASSERT_NE(load(wrong), nullptr);
  auto* view = dynamic_cast<C3DView*>(document_->find_node_by_uid(3));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->get_camera(), nullptr);
  EXPECT_EQ(view->scene_node(), nullptr);
  EXPECT_FALSE(log_.str().empty());
}

}  // namespace
