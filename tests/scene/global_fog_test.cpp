// The global fog's render states, colour packing, queries and bounds, and
// the cursor and ray object beside it.
#include "scene/global_fog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "node/geometry/geometry.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "scene/input/cursor.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

// Fixture that builds a 64 by 64 recording D3D9 device and a render context over it, so a test can
// render a node and then read back the render states it left on the device.
class SceneMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  // The context is reset before the device's own reference is released, so the context never
  // outlives the device it was built on.
  void TearDown() override {
    release_debug_buffers();
    context_.reset();
    device_->Release();
  }
  // Reads one render state back from the device; if the read fails, the result stays 0.
  DWORD state(D3DRENDERSTATETYPE which) {
    DWORD value = 0;
    device_->GetRenderState(which, &value);
    return value;
  }
  // D3D9 keeps float render states such as fog start, end and density as the raw bits of the float
  // in a DWORD, so expected floats are compared through this bit copy rather than by value.
  static DWORD bits(float f) {
    DWORD out;
    std::memcpy(&out, &f, 4);
    return out;
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

// Table mode 3 is D3DFOG_LINEAR in the D3D9 fog-mode enumeration. The second half sets start to 25
// and mode to 1 (D3DFOG_EXP), and a second render writes both, so each render pushes the inputs'
// current values rather than only the first ones.
TEST_F(SceneMarkers, DefaultFogSetsLinearTableFogFromTenToThreeThousand) {
  CGlobalFog fog;
  fog.render(context_.get());
  EXPECT_EQ(state(D3DRS_FOGENABLE), 1u);
  EXPECT_EQ(state(D3DRS_FOGCOLOR), 0xFFFFFFFFu);
  EXPECT_EQ(state(D3DRS_FOGSTART), bits(10.0f));
  EXPECT_EQ(state(D3DRS_FOGEND), bits(3000.0f));
  EXPECT_EQ(state(D3DRS_FOGDENSITY), bits(1.0f));
  EXPECT_EQ(state(D3DRS_FOGTABLEMODE), 3u);
  const float start = 25.0f;
  const uint32_t exponential = 1;
  fog.start()->set_from_pointer(&start);
  fog.mode()->set_from_pointer(&exponential);
  fog.render(context_.get());
  EXPECT_EQ(state(D3DRS_FOGSTART), bits(25.0f));
  EXPECT_EQ(state(D3DRS_FOGTABLEMODE), 1u);
}

// Worked example: b 2 clamps to 1 and gives 0xFF in the lowest byte, g -1 clamps to 0 and gives
// 0x00, r 0.5 × 255 = 127.5 truncates to 0x7F, and a 1 gives 0xFF on top, which makes 0xFF7F00FF.
// A NaN in b then packs as 0.
TEST(GlobalFog, ColourPacksClampedWithStoredElementZeroLowest) {
  CGlobalFog fog;
  StoredColour colour{};
  colour.b = 2.0f, colour.g = -1.0f, colour.r = 0.5f, colour.a = 1.0f;
  fog.colour()->set_from_pointer(&colour);
  EXPECT_EQ(fog.packed_colour(), 0xFF7F00FFu);
  colour.b = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(CGlobalFog::pack_colour(colour), 0xFF7F0000u);
}

// Two fogs return the very same bounds pointer, so one box is shared. The five inputs are checked
// in table order, and index 5, one past the end, yields null for both value and storage.
TEST(GlobalFog, QueriesTablesAndSharedBounds) {
  CGlobalFog a, b;
  EXPECT_EQ(a.get_bounds(), b.get_bounds());
  EXPECT_EQ(a.get_bounds()->minimum.y, -1e12f);
  EXPECT_TRUE(a.is_transparent());
  void* out = nullptr;
  EXPECT_EQ(a.QueryInterface(ITransformable::iid(), &out), S_OK);
  EXPECT_EQ(a.QueryInterface(IOverlaySwitch::iid(), &out), S_OK);
  static_cast<IOverlaySwitch*>(out)->set_overlay_enabled(true);  // does nothing
  EXPECT_EQ(a.QueryInterface(IPositioned::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(a.QueryInterface(ISceneObject::iid(), &out), E_QUERY_NOINTERFACE);
  ASSERT_EQ(a.get_input_count(), 5u);
  const char* keys[5] = {"start", "end", "density", "colour", "mode"};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(CGlobalFog::inputs().get(i)->key, keys[i]);
    EXPECT_NE(a.get_input_value(i), nullptr);
    EXPECT_NE(a.get_input_storage(i), nullptr);
  }
  EXPECT_EQ(a.get_input_value(5), nullptr);
  EXPECT_EQ(a.get_input_storage(5), nullptr);
  EXPECT_EQ(a.get_attribute_count(), 3u);
}

// The cursor is moved to x = 3, yet its box stays at ±0.5. The move reaches the adopting parent as
// exactly one child_changed notice.
TEST(Cursor, UnitBoundsWhereverItIsAndNoHits) {
  RecordingSceneParent parent;
  CCursor cursor;
  parent.adopt(&cursor);
  const Point3 at{3, 0, 0};
  cursor.set_position(&at);
  EXPECT_EQ(cursor.get_bounds()->minimum.x, -0.5f);
  EXPECT_EQ(cursor.get_bounds()->maximum.x, 0.5f);
  EXPECT_EQ(parent.of_kind("child_changed").size(), 1u);
  void* out = nullptr;
  for (const GUID& id : {IUnknown::iid(), INode::iid(), IRenderable::iid(), ISceneMouseHandler::iid()})
    EXPECT_EQ(cursor.QueryInterface(id, &out), S_OK);
  ASSERT_EQ(cursor.QueryInterface(ISceneMouseHandler::iid(), &out), S_OK);
  // Ray takes its direction first and its origin second. This ray runs along -x from (10, 0, 0)
  // through the origin, and the cursor still reports no hit.
  const Ray ray{{-1, 0, 0}, {10, 0, 0}};
  EXPECT_FALSE(static_cast<ISceneMouseHandler*>(out)->hit_test(ray));
  for (const GUID& id : {IPositioned::iid(), IKeyboardHandler::iid(), IOverlaySwitch::iid()})
    EXPECT_EQ(cursor.QueryInterface(id, &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(cursor.get_attribute_count(), 1u);
  EXPECT_STREQ(cursor.get_attribute_key(0), "position");
}

// Rendering with the overlay off draws nothing. The switch is then turned on twice before the
// second render, and that render draws at least one line list with a green emissive material.
TEST_F(SceneMarkers, RayObjectDrawsOneRayOnlyWhileOnAndBoundsItsEnds) {
  RecordingSceneParent parent;
  CRayObject ray;
  parent.adopt(&ray);
  ray.set_ray(Ray{{0, 0, -2}, {1, 1, 1}});
  auto* log = platform::d3d9_recording_log(device_);
  ray.render(context_.get());
  EXPECT_EQ(log->draw_count(), 0u);
  ray.overlay_switch()->set_overlay_enabled(true);
  ray.overlay_switch()->set_overlay_enabled(true);
  ray.render(context_.get());
  ASSERT_GE(log->draw_count(), 1u);
  const auto* line = log->draws()[0];
  EXPECT_EQ(line->call.type, D3DPT_LINELIST);
  EXPECT_FLOAT_EQ(line->state->material.Emissive.g, 1.0f);
  void* data = nullptr;
  ASSERT_EQ(line->state->stream_buffer->Lock(0, 24, &data, D3DLOCK_READONLY), D3D_OK);
  // Worked example: the origin is (1, 1, 1) and the direction (0, 0, -2). Float 5 is the second
  // vertex's z, giving 1 + 10 × (-2) = -19.
  EXPECT_FLOAT_EQ(static_cast<const float*>(data)[5], 1 - 20.0f);  // origin + 10 x direction
  line->state->stream_buffer->Unlock();

  const Box3* bounds = ray.get_bounds();
  EXPECT_EQ(bounds->minimum.x, 1.0f);
  EXPECT_EQ(bounds->minimum.z, -1.0f);
  EXPECT_EQ(bounds->maximum.z, 1.0f);
  // Across set_ray and the two switch calls, the parent receives exactly one child_changed notice,
  // and that notice carries the new bounds.
  const auto notices = parent.of_kind("child_changed");
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_TRUE(notices[0].bounds.has_value());
  EXPECT_EQ(notices[0].bounds->minimum.z, -1.0f);
  void* out = nullptr;
  EXPECT_EQ(ray.QueryInterface(IOverlaySwitch::iid(), &out), S_OK);
  EXPECT_EQ(ray.QueryInterface(ITransformable::iid(), &out), E_QUERY_NOINTERFACE);
}

}  // namespace
