// The mouse-look controller in a 3D view's adapter slot: toggling by a
// right press (pointer, input, loop mode, capture, what reaches the scene),
// deactivation, flying by W/A/S/D in stepped frames, turning in place, the
// Shift and Control edit moves and the pointer warp in screen coordinates.
#include "app/mouse_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app_window.h"
#include "gui/view_3d.h"
#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/win32/win32_api.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/frame_clock.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/gui/view_stand_ins.h"
#include "support/scene/scene_stand_ins.h"

namespace {

using view_stand_in::FakeKeyState;
using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// A scene stand-in: output "scene" of the scene's type; it records the
// mouse events it receives.
class RecordingScene : public view_stand_in::RecordingScene {
 public:
  RecordingScene() : view_stand_in::RecordingScene(990511) {}
};

// The window as the controller sees it: exclusive input is recorded.
class RecordingWindow : public CAppWindowBase {
 public:
  void set_exclusive_input(bool on) override { exclusive.push_back(on); }
  std::vector<bool> exclusive;
};

// The system's show-cursor counter (the pointer shows while it is >= 0).
int cursor_count() {
  const int count = ShowCursor(FALSE);
  ShowCursor(TRUE);
  return count + 1;
}

class MouseLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.lpszClassName = "MouseLookTest";
    RegisterClassA(&window_class);
    hwnd_ = CreateWindowExA(0, "MouseLookTest", "look", 0, 100, 50, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    window_.context().set_window(hwnd_);
    look_.set_app_window(&window_);
    look_.set_input(&input_, &keys_);
    set_scene_view_adapter(&look_);
    camera_ = new CCamera;
    camera_->AddRef();
    view_ = new C3DView;
    view_->AddRef();
    view_->set_bounds(IntRect{20, 10, 420, 310}, false);
    container_.adopt(view_);
    view_->set_input_link(C3DView::kScene, &scene_, 0);
    view_->set_input_link(C3DView::kCamera, camera_, 0);
    mouse_.keys = &keys_;
  }
  void TearDown() override {
    look_.clear();
    set_scene_view_adapter(nullptr);
    if (view_) {
      view_->clear_input_link(C3DView::kScene);
      view_->clear_input_link(C3DView::kCamera);
      view_->Release();
    }
    camera_->Release();
    if (hwnd_) DestroyWindow(hwnd_);
  }
  void right_press() {
    mouse_.press(2);
    view_->button_down(&mouse_);
    mouse_.lift(2);
  }
  // The update's answer: whether it asked its view for a redraw.
  bool step_frame(float dt = 1.0f / 60.0f) {
    time_ += dt;
    g_frame_clock.set_frame(time_, dt);
    return look_.update(&g_frame_clock);
  }
  Point3 position() const { return *camera_->get_position(); }

  HWND hwnd_ = nullptr;
  RecordingWindow window_;
  CMouseLookController look_;
  InputState input_;
  FakeKeyState keys_;
  ScriptedMouseState mouse_;
  RecordingContainer container_;
  RecordingScene scene_;
  CCamera* camera_ = nullptr;
  C3DView* view_ = nullptr;
  float time_ = 0.0f;
};

TEST_F(MouseLookTest, RightPressTogglesMouseLookAndOnlyTheSecondReachesTheScene) {
  const int shown = cursor_count();
  ASSERT_TRUE(window_.blocking());
  right_press();
  EXPECT_TRUE(look_.is_mouse_look_on());
  EXPECT_EQ(cursor_count(), shown - 1);
  EXPECT_FALSE(window_.blocking());
  EXPECT_EQ(window_.exclusive, std::vector<bool>{true});
  ASSERT_FALSE(container_.captures.empty());
  EXPECT_TRUE(container_.captures.back().on);
  EXPECT_TRUE(scene_.events.empty());
  // While on, moves are the controller's; wheel still reaches the scene.
  view_->move(&mouse_.at(30, 30));
  view_->wheel(&mouse_);
  EXPECT_EQ(scene_.events, std::vector<std::string>{"wheel"});

  right_press();
  EXPECT_FALSE(look_.is_mouse_look_on());
  EXPECT_EQ(cursor_count(), shown);
  EXPECT_TRUE(window_.blocking());
  EXPECT_EQ(window_.exclusive, (std::vector<bool>{true, false}));
  EXPECT_FALSE(container_.captures.back().on);
  EXPECT_EQ(scene_.events.back(), "button_down");
  // A left press with mouse look off goes straight on.
  mouse_.press(1);
  view_->button_down(&mouse_);
  EXPECT_FALSE(look_.is_mouse_look_on());
  EXPECT_EQ(scene_.events.size(), 3u);
}

TEST_F(MouseLookTest, DeactivationAndTheViewGoingEndMouseLook) {
  const int shown = cursor_count();
  right_press();
  look_.release();  // what the window's deactivation calls
  EXPECT_FALSE(look_.is_mouse_look_on());
  EXPECT_EQ(cursor_count(), shown);
  EXPECT_TRUE(window_.blocking());
  look_.release();  // a second end changes nothing
  EXPECT_EQ(cursor_count(), shown);

  right_press();
  view_->clear_input_link(C3DView::kScene);
  view_->clear_input_link(C3DView::kCamera);
  view_->Release();
  view_ = nullptr;
  EXPECT_FALSE(look_.is_mouse_look_on());
  EXPECT_EQ(look_.current_view(), nullptr);
  EXPECT_EQ(cursor_count(), shown);
  step_frame();  // no view: nothing to do, nothing touched
}

TEST_F(MouseLookTest, KeysFlyTheCameraAndOppositeKeysCancel) {
  view_->move(&mouse_.at(50, 50));  // makes the view the controller's
  struct Case {
    bool w, s, a, d;
    Vector3 expected;
  };
  // step = dt * 1800 = 30 at 60 frames a second; without a body the
  // position moves by a tenth of it.
  const Case cases[] = {{true, false, false, false, {0, 0, -3}},
                        {false, true, false, false, {0, 0, 3}},
                        {false, false, true, false, {3, 0, 0}},
                        {false, false, false, true, {-3, 0, 0}},
                        {true, true, false, false, {0, 0, 0}},
                        {false, false, true, true, {0, 0, 0}},
                        {false, false, false, false, {0, 0, 0}}};
  for (const Case& c : cases) {
    const Point3 start{0, 0, 0};
    camera_->set_position(&start);
    input_ = InputState{};
    input_.forward = c.w;
    input_.backward = c.s;
    input_.left = c.a;
    input_.right = c.d;
    const size_t redraws = container_.redraws.size();
    // A held key moves the camera, so the frame asks for a redraw and
    // answers that the picture changes; no key, neither.
    const bool held = c.w || c.s || c.a || c.d;
    EXPECT_EQ(step_frame(), held);
    EXPECT_EQ(container_.redraws.size() > redraws, held);
    EXPECT_NEAR(position().x, c.expected.x, 1e-4f) << c.w << c.s << c.a << c.d;
    EXPECT_NEAR(position().y, c.expected.y, 1e-4f);
    EXPECT_NEAR(position().z, c.expected.z, 1e-4f) << c.w << c.s << c.a << c.d;
  }
}

TEST_F(MouseLookTest, MouseLookTurnsInPlaceAndPutsThePointerBackInScreenCoordinates) {
  const Point3 start{1, 2, 3};
  camera_->set_position(&start);
  const Matrix4 before = *camera_->get_view_matrix();
  right_press();
  input_.mouse_dx = 10;
  input_.mouse_dy = 4;
  EXPECT_TRUE(step_frame()) << "mouse look redraws every frame";
  EXPECT_FLOAT_EQ(look_.turn_pair().x, 5.0f);
  EXPECT_FLOAT_EQ(look_.turn_pair().y, -2.0f);
  EXPECT_NEAR(position().x, 1.0f, 1e-4f);
  EXPECT_NEAR(position().y, 2.0f, 1e-4f);
  EXPECT_NEAR(position().z, 3.0f, 1e-4f);
  const Matrix4 after = *camera_->get_view_matrix();
  bool turned = false;
  for (int i = 0; i < 16; ++i) turned |= std::fabs(after.m[i] - before.m[i]) > 1e-4f;
  EXPECT_TRUE(turned);
  // The view's centre (220, 160) in the client area, moved by the window's
  // client origin on the screen.
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(hwnd_, &origin));
  EXPECT_EQ(look_.last_warp().x, origin.x + 220);
  EXPECT_EQ(look_.last_warp().y, origin.y + 160);
}

TEST_F(MouseLookTest, ShiftPansControlDolliesBothTurnAndNoneReachesTheScene) {
  // A turned camera, so the view matrix's rotation shows in the deltas.
  const Vector3 orientation{0.3f, 0.6f, 0.0f};
  camera_->set_orientation(&orientation);
  struct Case {
    std::vector<uint32_t> keys;
    Vector3 delta;  // before the view matrix; unused for the turn
    bool turn;
  };
  const Case cases[] = {{{16}, {10, 4, 0}, false}, {{17}, {0, 0, 4}, false}, {{16, 17}, {}, true}};
  for (const Case& c : cases) {
    const Point3 start{1, 1, 1};
    camera_->set_position(&start);
    keys_.lift_all();
    for (uint32_t key : c.keys) keys_.hold(key);
    view_->key_down(c.keys.back(), &keys_);
    ASSERT_TRUE(look_.is_editing());
    Vector3 expected{};
    vec3_transform_normal(expected, c.delta, *camera_->get_view_matrix());
    const Matrix4 before = *camera_->get_view_matrix();
    scene_.events.clear();
    mouse_.at(100, 100);
    mouse_.at(110, 96);  // movement (10, -4)
    view_->move(&mouse_);
    EXPECT_TRUE(scene_.events.empty());
    if (c.turn) {
      EXPECT_NEAR(position().x, 1.0f, 1e-4f);
      EXPECT_NEAR(position().z, 1.0f, 1e-4f);
      EXPECT_GT(std::fabs(camera_->get_view_matrix()->m[0] - before.m[0]) +
                    std::fabs(camera_->get_view_matrix()->m[2] - before.m[2]),
                1e-4f);
    } else {
      EXPECT_NEAR(position().x, 1.0f + expected.x, 1e-4f) << c.keys.size();
      EXPECT_NEAR(position().y, 1.0f + expected.y, 1e-4f);
      EXPECT_NEAR(position().z, 1.0f + expected.z, 1e-4f);
    }
    keys_.lift_all();
    view_->key_up(c.keys.back(), &keys_);
    EXPECT_FALSE(look_.is_editing());
    EXPECT_FALSE(container_.captures.back().on);
  }
  // Without a modifier nothing moves and the scene gets the move.
  const Point3 at = position();
  view_->move(&mouse_.at(130, 90));
  EXPECT_EQ(scene_.events, std::vector<std::string>{"move"});
  EXPECT_EQ(position().x, at.x);
}

TEST_F(MouseLookTest, ACameraOnABodyFliesTheBodyWhichSlowsAndNeverSpins) {
  reset_registry_with_scene_classes();
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(32, 32, &device), D3D_OK);
  {
    CRenderContext context(device);
    auto* cube = new CCubeGenerator;
    cube->AddRef();
    auto* scene = new CScene;
    scene->AddRef();
    auto* body_node = new CPhysicalRenderInstance;
    ASSERT_TRUE(connect_typed_link(cube, 0, body_node, 0));
    scene->add_child(body_node);
    body_node->render(&context);  // the body is made at the first draw
    dBodyID body = body_node->get_body();
    ASSERT_NE(body, nullptr);
    camera_->set_parent(body_node);
    view_->move(&mouse_.at(50, 50));

    // No key: the velocity loses 5 dt of itself, the body stops turning.
    const Vector3 velocity{6, -12, 3};
    body_node->set_linear_velocity(&velocity);
    const Vector3 tilted{0.4f, 0.2f, 0.1f};
    body_node->set_orientation(&tilted);
    dBodySetAngularVel(body, 1, 2, 3);
    dBodyAddTorque(body, 1, 1, 1);
    step_frame(1.0f / 60.0f);
    Vector3 now{};
    body_node->get_linear_velocity(&now);
    EXPECT_NEAR(now.x, 6 * (11.0f / 12.0f), 1e-4f);
    EXPECT_NEAR(now.y, -12 * (11.0f / 12.0f), 1e-4f);
    const dReal* spin = dBodyGetAngularVel(body);
    const dReal* torque = dBodyGetTorque(body);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(spin[i], 0.0);
      EXPECT_EQ(torque[i], 0.0);
    }
    EXPECT_EQ(body_node->get_orientation()->x, 0.0f);
    EXPECT_EQ(body_node->get_orientation()->y, 0.0f);

    // A stalled frame stops the body instead of reversing it.
    step_frame(0.5f);
    body_node->get_linear_velocity(&now);
    EXPECT_EQ(now.x, 0.0f);
    EXPECT_EQ(now.y, 0.0f);

    // W: the flying vector becomes the velocity; the body is not moved by
    // hand and the camera stays where it is on it.
    const Point3 body_at = *body_node->get_position();
    const Point3 camera_at = position();
    input_.forward = 1;
    step_frame(1.0f / 60.0f);
    body_node->get_linear_velocity(&now);
    EXPECT_NEAR(now.z, -30.0f, 1e-3f);
    EXPECT_EQ(body_node->get_position()->z, body_at.z);
    EXPECT_EQ(position().z, camera_at.z);

    camera_->set_parent(nullptr);
    scene->Release();
    disconnect_node(cube);
    cube->Release();
  }
  device->Release();
  clear_registry();
}

}  // namespace
