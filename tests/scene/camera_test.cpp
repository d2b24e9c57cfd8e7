// The camera: projection, the dirty rules of its caches, the frustum and
// its corners, orbit, overlay drawing, queries, ports and its record.
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Compares all sixteen elements one by one and tags each failure with its index, so a single wrong
// entry shows where it sits in the matrix.
void expect_matrix_near(const Matrix4& actual, const std::vector<float>& expected, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected[i], tolerance) << "element " << i;
}

// Returns false as soon as any element is NaN or infinite, which is how a division by a zero width
// or height would show up.
bool all_finite(const Matrix4& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

float distance(const Point3& a, const Point3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A camera with a square 100 x 100 viewport and its caches built.
std::unique_ptr<CCamera> square_camera() {
  // Building the projection and frustum here leaves the lens caches clean, so a test can credit
  // every later change to the operation it runs.
  auto camera = std::make_unique<CCamera>();
  const FloatRect square{0, 0, 100, 100};
  camera->set_viewport(&square);
  camera->get_projection_matrix();
  camera->get_frustum();
  return camera;
}

// At 90 degrees the cotangent of the half angle is 1, so the first two diagonal entries are -1.
// With near 1 and far 100, far/(far-near) and near*far/(far-near) are both 100/99, so the third
// diagonal entry and element 14 are both -100/99.
TEST(Camera, ProjectionOfNinetyDegreesIsTheNegativeDiagonalRightHandedForm) {
  CCamera camera;
  const FloatRect square{0, 0, 100, 100};
  camera.set_viewport(&square);
  camera.set_fov(90.0f);
  camera.set_clip_planes(1.0f, 100.0f);
  expect_matrix_near(*camera.get_projection_matrix(),
                     {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -100.0f / 99, -1, 0, 0, -100.0f / 99, 0}, 1e-6f);
}

// Each rect has a zero side; equal m[0] and m[5] show the aspect falls back to 1 instead of
// dividing by zero.
TEST(Camera, ViewportOfNoWidthOrHeightGivesASquareAspectAndFiniteMatrices) {
  for (const FloatRect rect : {FloatRect{0, 0, 0, 0}, FloatRect{0, 0, 640, 0}, FloatRect{0, 0, 0, 480}}) {
    CCamera camera;
    camera.set_viewport(&rect);
    EXPECT_TRUE(all_finite(*camera.get_projection_matrix()));
    EXPECT_TRUE(all_finite(*camera.get_inverse_projection()));
    EXPECT_FLOAT_EQ(camera.get_projection_matrix()->m[0], camera.get_projection_matrix()->m[5]);
    const Plane* planes = camera.get_frustum();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(planes[i].a + planes[i].b + planes[i].c + planes[i].d));
  }
}

// Which caches an operation makes stale, observed by the values the
// camera hands out afterwards.
TEST(Camera, DirtyRulesFollowPlacementAndLensChanges) {
  // The four flags say which of the camera's handed-out values must differ after the operation:
  // lens changes move projection, inverse and frustum, and placement changes move view and
  // frustum.
  struct Case {
    const char* name;
    std::function<void(CCamera&)> operation;
    bool view, projection, inverse, frustum;
  };
  const std::vector<Case> cases = {
      {"same viewport", [](CCamera& c) { const FloatRect r{0, 0, 100, 100}; c.set_viewport(&r); }, false, false,
       false, false},
      {"wider viewport", [](CCamera& c) { const FloatRect r{0, 0, 200, 100}; c.set_viewport(&r); }, false, true,
       true, true},
      {"fov", [](CCamera& c) { c.set_fov(70.0f); }, false, true, true, true},
      {"clip planes", [](CCamera& c) { c.set_clip_planes(2.0f, 50.0f); }, false, true, true, true},
      {"fov attribute",
       [](CCamera& c) {
         const float fov = 30.0f;
         c.set_attribute(4, &fov);
       },
       false, true, true, true},
      {"position", [](CCamera& c) { const Point3 p{1, 2, 3}; c.set_position(&p); }, true, false, false, true},
      {"orientation", [](CCamera& c) { const Vector3 o{0, 1, 0}; c.set_orientation(&o); }, true, false, false,
       true},
      {"position attribute",
       [](CCamera& c) {
         // Zero-initialised so only x moves away from the default position.
         StoredPoint3 p{};
         p.x = 4;
         c.set_attribute(0, &p);
       },
       true, false, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh camera for each case, so one case's changes cannot leak into the next.
    auto camera = square_camera();
    const Matrix4 view = *camera->get_view_matrix();
    const Matrix4 projection = *camera->get_projection_matrix();
    const Matrix4 inverse = *camera->get_inverse_projection();
    Plane planes[6];
    // The planes are copied out, since get_frustum hands back the camera's own array and
    // rebuilding it would overwrite what is being compared.
    std::copy(camera->get_frustum(), camera->get_frustum() + 6, planes);
    // No lens or placement bit may be set before the operation, or a difference could come from a
    // stale cache rather than from the case.
    EXPECT_EQ(camera->dirty_bits() & (CCamera::kLensBits | CCamera::kPlacementBits), 0u);
    test.operation(*camera);
    // Exact comparison: any recomputation that changes a single bit counts as a change.
    auto differs = [](const float* a, const float* b, int n) {
      for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return true;
      return false;
    };
    EXPECT_EQ(differs(view.m, camera->get_view_matrix()->m, 16), test.view);
    EXPECT_EQ(differs(projection.m, camera->get_projection_matrix()->m, 16), test.projection);
    EXPECT_EQ(differs(inverse.m, camera->get_inverse_projection()->m, 16), test.inverse);
    EXPECT_EQ(differs(&planes[0].d, &camera->get_frustum()[0].d, 24), test.frustum);
  }
}

// The square camera's near and far planes are 0.5 and 15000, so a point 20000 ahead falls past the
// far plane and a point at +z lies behind the camera.
TEST(Camera, ContainsPointsBetweenNearAndFarInFront) {
  auto camera = square_camera();
  const Point3 ahead{0, 0, -10}, behind{0, 0, 10}, too_far{0, 0, -20000};
  EXPECT_TRUE(camera->contains_point(&ahead));
  EXPECT_FALSE(camera->contains_point(&behind));
  EXPECT_FALSE(camera->contains_point(&too_far));
}

TEST(Camera, TurnedAndMovedCameraContainsWhatLiesAlongItsMinusZ) {
  CCamera camera;
  const FloatRect square{0, 0, 100, 100};
  camera.set_viewport(&square);
  const Vector3 turned{0, kPi / 2, 0};
  const Point3 moved{5, 1, 0};
  // The position is moved away from the origin so the check cannot pass only for a camera that
  // sits there.
  camera.set_orientation(&turned);
  camera.set_position(&moved);
  Vector3 forward;
  camera.get_forward_axis(&forward);
  // Builds the planes for the turned and moved camera before any point is tested.
  camera.get_frustum();
  // The camera looks along -forward.
  const Point3 before{moved.x - 10 * forward.x, moved.y - 10 * forward.y, moved.z - 10 * forward.z};
  const Point3 behind{moved.x + 10 * forward.x, moved.y + 10 * forward.y, moved.z + 10 * forward.z};
  EXPECT_TRUE(camera.contains_point(&before));
  EXPECT_FALSE(camera.contains_point(&behind));
  // contains_point reads the planes as they stand.
  const Point3 back{0, 0, 0};
  // Moving the camera without calling get_frustum again leaves the old planes in use, so the
  // answer for the same point stays true.
  camera.set_position(&back);
  EXPECT_TRUE(camera.contains_point(&before));
}

TEST(Camera, ForwardAxisOfAQuarterTurnAboutYIsMinusX) {
  // Ry's third row at a quarter turn is (-sin, 0, cos) = (-1, 0, 0).
  CCamera camera;
  const Vector3 turned{0, kPi / 2, 0};
  camera.set_orientation(&turned);
  Vector3 forward;
  // The axis is written into the caller's vector and that same pointer is returned.
  EXPECT_EQ(camera.get_forward_axis(&forward), &forward);
  EXPECT_NEAR(forward.x, -1.0f, 1e-6f);
  EXPECT_NEAR(forward.y, 0.0f, 1e-6f);
  EXPECT_NEAR(forward.z, 0.0f, 1e-6f);
}

// Corners 0 to 3 lie on the near plane at z = -0.5 and corners 4 to 7 on the far plane at z =
// -15000.
TEST(Camera, CornersLieOnTheNearAndFarPlanes) {
  auto camera = square_camera();
  const Point3* corners = camera->get_frustum_corners();
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[k].z, -0.5f, 1e-5f) << k;
    EXPECT_NEAR(corners[k + 4].z, -15000.0f, 0.5f) << k;
  }
  // The far rectangle is the near one scaled by far / near.
  EXPECT_NEAR(corners[4].x / corners[0].x, 30000.0f, 30.0f);
}

TEST(Camera, OrbitKeepsTheDistanceAndLooksAtTheCentre) {
  const Point3 centre{1, 2, 3};
  // A zero delta is included, so even an orbit that does not turn the camera must clear the roll
  // and keep the distance.
  for (const Vector2 delta : {Vector2{0, 0}, Vector2{10, 0}, Vector2{-7, 13}}) {
    CCamera camera;
    // Ten units along +z from the centre, so the orbit must keep that distance of 10.
    const Point3 start{1, 2, 13};
    const Vector3 rolled{0, 0, 0.3f};
    camera.set_position(&start);
    camera.set_orientation(&rolled);
    camera.orbit(&delta, &centre);
    EXPECT_NEAR(distance(*camera.get_position(), centre), 10.0f, 1e-4f);
    // Roll is cleared exactly, whatever it was before.
    EXPECT_EQ(camera.get_orientation()->z, 0.0f);
    // Yaw is set to -0.02 per unit of horizontal delta: delta.x of 10 gives -0.2.
    EXPECT_NEAR(camera.get_orientation()->y, -0.02f * delta.x, 1e-6f);
    // The camera sits along its forward axis from the centre, so it looks
    // at the centre along -z.
    Vector3 forward;
    camera.get_forward_axis(&forward);
    const Point3& p = *camera.get_position();
    EXPECT_NEAR(p.x, centre.x + 10 * forward.x, 1e-4f);
    EXPECT_NEAR(p.y, centre.y + 10 * forward.y, 1e-4f);
    EXPECT_NEAR(p.z, centre.z + 10 * forward.z, 1e-4f);
  }
}

// With the centre at the camera's own position the distance is zero, so the position stays bit for
// bit and only the angles change.
TEST(Camera, OrbitAboutItsOwnPositionTurnsInPlace) {
  CCamera camera;
  const Point3 here{4, 5, 6};
  camera.set_position(&here);
  const Vector2 delta{25, -10};
  camera.orbit(&delta, &here);
  EXPECT_EQ(camera.get_position()->x, 4.0f);
  EXPECT_EQ(camera.get_position()->y, 5.0f);
  EXPECT_EQ(camera.get_position()->z, 6.0f);
  // Pitch is -0.02 times delta.y and yaw is -0.02 times delta.x: -10 gives 0.2 and 25 gives -0.5.
  EXPECT_NEAR(camera.get_orientation()->x, 0.2f, 1e-6f);
  EXPECT_NEAR(camera.get_orientation()->y, -0.5f, 1e-6f);
}

TEST(Camera, QueriesOutputAndTables) {
  CCamera camera;
  void* out = nullptr;
  EXPECT_EQ(camera.QueryInterface(INode::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<INode*>(&camera));
  EXPECT_EQ(camera.QueryInterface(ITransformable::iid(), &out), S_OK);
  EXPECT_EQ(camera.QueryInterface(IRenderable::iid(), &out), S_OK);
  EXPECT_EQ(camera.QueryInterface(ICamera::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<ICamera*>(&camera));
  EXPECT_EQ(camera.QueryInterface(IOverlaySwitch::iid(), &out), S_OK);
  // The overlay switch is a separate object, so its interface pointer is not the camera's own
  // address.
  EXPECT_EQ(out, camera.overlay_switch());
  for (const GUID& refused : {IPositioned::iid(), ISceneObject::iid(), make_interface_id(0),
                              make_interface_id(interface_key::IMaterial)}) {
    // Preset to a non-null value to show that a refused query clears it.
    out = &camera;
    EXPECT_EQ(camera.QueryInterface(refused, &out), E_QUERY_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(camera.get_output(0), static_cast<void*>(static_cast<ICamera*>(&camera)));
  EXPECT_EQ(camera.get_input_count(), 1u);
  EXPECT_EQ(camera.get_output_count(), 1u);
  ASSERT_EQ(camera.get_attribute_count(), 5u);
  EXPECT_STREQ(camera.get_attribute_key(3), "overlay_enabled");
  EXPECT_STREQ(camera.get_attribute_key(4), "fov");
  // The overlay flag is stored in one byte, which is why set_overlay_enabled takes a uint8_t.
  EXPECT_EQ(camera.get_attribute_descriptor(3)->size, 1u);
  EXPECT_TRUE(camera.is_transparent());
  const Point3 far_away{100, 200, 300};
  camera.set_position(&far_away);
  // The bounds are a fixed box from -0.5 to 0.5 that does not follow the position set just before.
  EXPECT_EQ(camera.get_bounds()->minimum.x, -0.5f);
  EXPECT_EQ(camera.get_bounds()->maximum.z, 0.5f);
}

TEST(Camera, OverlaySwitchAndAttributeSetterReportOnlyChanges) {
  RecordingSceneParent parent;
  CCamera camera;
  parent.adopt(&camera);
  // Drops the notices raised by adoption, so only the overlay changes are counted.
  parent.notices.clear();
  camera.overlay_switch()->set_overlay_enabled(true);
  // The second call repeats the value and must raise no notice.
  camera.overlay_switch()->set_overlay_enabled(true);
  EXPECT_EQ(parent.of_kind("child_changed").size(), 1u);
  const uint8_t off = 0;
  camera.set_overlay_enabled(&off);
  // Repeats the off value; the count rises only from 1 to 2.
  camera.set_overlay_enabled(&off);
  EXPECT_FALSE(camera.overlay_enabled());
  EXPECT_EQ(parent.of_kind("child_changed").size(), 2u);
}

class CameraOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  void TearDown() override {
    // The debug buffers are released while the context and device still exist.
    release_debug_buffers();
    context_.reset();
    device_->Release();
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(CameraOverlay, DrawsTwelveFrameLinesThenSixNormalsOnlyWhileOn) {
  auto camera = square_camera();
  auto* log = platform::d3d9_recording_log(device_);
  camera->render(context_.get());
  // With the overlay off, rendering draws nothing.
  EXPECT_EQ(log->draw_count(), 0u);
  camera->overlay_switch()->set_overlay_enabled(true);
  Matrix4 moved;
  matrix_translation(moved, 3, 0, 0);
  // A world translated by 3 in x is set, so identity world 0 in the recorded draws shows the
  // overlay replaces it.
  context_->set_world(0, moved);
  camera->render(context_.get());
  const auto draws = log->draws();
  ASSERT_EQ(draws.size(), 18u);
  for (size_t i = 0; i < draws.size(); ++i) {
    const auto& state = *draws[i]->state;
    EXPECT_EQ(draws[i]->call.type, D3DPT_LINELIST);
    EXPECT_EQ(state.world[0].m[3][0], 0.0f) << "world 0 is the identity";
    const D3DCOLORVALUE& e = state.material.Emissive;
    // The first twelve draws use emissive (1, ?, 1, 0.8) and the last six (0.5, 0.5, 1), which
    // tells the frame lines from the normals.
    if (i < 12) {
      EXPECT_FLOAT_EQ(e.r, 1.0f);
      EXPECT_FLOAT_EQ(e.b, 1.0f);
      EXPECT_FLOAT_EQ(e.a, 0.8f);
    } else {
      EXPECT_FLOAT_EQ(e.r, 0.5f) << i;
      EXPECT_FLOAT_EQ(e.g, 0.5f) << i;
      EXPECT_FLOAT_EQ(e.b, 1.0f) << i;
    }
  }
}

TEST(CameraRecord, ReadsOrientationThenPositionAndAppliesNothingOfACutPayload) {
  std::vector<uint8_t> record = {0x44, 0x33, 0x22, 0x11, 'e', 'y', 'e', 0};
  // Appends a 32-bit value low byte first.
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Copies the float's bits unchanged into a word.
  auto putf = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put(v);
  };
  for (int i = 0; i < 6; ++i) put(0xFFFFFFFFu);
  // The first three floats go to the orientation and the last three to the position, which the
  // checks on orientation y = 0.2 and position z = 6 confirm.
  for (float f : {0.1f, 0.2f, 0.3f, 4.0f, 5.0f, 6.0f}) putf(f);
  // Every prefix from empty to whole is read, so each cut point is checked.
  for (size_t length = 0; length <= record.size(); ++length) {
    SCOPED_TRACE(length);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(record.data(), 1, length, file);
    std::rewind(file);
    CCamera camera;
    camera.read_binary(file);
    std::fclose(file);
    if (length == record.size()) {
      EXPECT_STREQ(camera.get_name(), "eye");
      EXPECT_FLOAT_EQ(camera.get_orientation()->y, 0.2f);
      EXPECT_FLOAT_EQ(camera.get_position()->z, 6.0f);
      // Element 14 of the world matrix holds the z translation, so the loaded position reaches the
      // matrix.
      EXPECT_FLOAT_EQ(camera.get_world_matrix()->m[14], 6.0f);
    } else {
      // Any cut record leaves orientation and position at zero, even when it was cut partway
      // through the six floats.
      EXPECT_EQ(camera.get_orientation()->y, 0.0f);
      EXPECT_EQ(camera.get_position()->z, 0.0f);
    }
  }
}

}  // namespace
