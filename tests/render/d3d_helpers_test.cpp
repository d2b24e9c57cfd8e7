// Direct3D helpers: colour and material conversions, result texts, the
// rectangle intersection, the capability test's references, and the debug
// drawing's pixels.
#include "render/d3d_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_math.h"
#include "support/d3d_test_device.h"

namespace {

// Copies the float's bytes into an integer so a test can compare an exact bit pattern; memcpy does
// this without the aliasing a pointer cast would bring.
uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

TEST(ColourBytes, ToBytesTruncatesAndClampsAtBothEnds) {
  // NaN sits in the third case to show it becomes byte 0 like any value below zero.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ColourARGB colour;
    uint8_t bytes[4];
  } cases[] = {
      {{1.5f, 1.0f, 0.5f, 0.0f}, {255, 255, 127, 0}},
      {{-0.5f, -100.0f, 0.999f, 2.0f}, {0, 0, 254, 255}},  // negatives no longer wrap
      {{nan, 0.25f, -0.0f, 1e30f}, {0, 63, 0, 255}},
  };
  for (const Case& c : cases) {
    // Every byte starts at 9, so a slot the function leaves unwritten shows up as a failure.
    uint8_t out[4] = {9, 9, 9, 9};
    // Each case must return the pointer it was given and fill all four bytes; traced, 0.5 × 255 =
    // 127.5 truncates to 127, 0.999 × 255 = 254.745 to 254 and 0.25 × 255 = 63.75 to 63, while 1.5
    // and 1e30 clamp to 255 and -0.5, -100, -0.0 and NaN clamp to 0.
    EXPECT_EQ(colour_to_bytes(out, c.colour), out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[i]) << "element " << i;
  }
}

TEST(ColourBytes, FromBytesUsesTheFloatNearestOneOver255) {
  // The bytes go to b, g, r and a in that order, so 128 becomes r ≈ 128/255 ≈ 0.50196 and byte 1
  // alone yields a.
  const uint8_t bytes[4] = {255, 0, 128, 1};
  ColourARGB out{};
  colour_from_bytes(out, bytes);
  EXPECT_EQ(out.b, 1.0f);
  EXPECT_EQ(out.g, 0.0f);
  EXPECT_NEAR(out.r, 0.50196f, 1e-5f);
  EXPECT_EQ(float_bits(out.a), 0x3B808081u);  // byte 1 gives the multiplier itself
}

TEST(MaterialRecords, ColoursGoRedFirst) {
  // ColourARGB stores b, g, r, a, so d holds b 0.1, g 0.2, r 0.3 and alpha 0.4, while
  // D3DCOLORVALUE stores r first.
  const ColourARGB d{0.1f, 0.2f, 0.3f, 0.4f}, a{0.5f, 0.6f, 0.7f, 0.8f}, s{0.9f, 1.0f, 0.0f, 0.1f},
      e{0.2f, 0.3f, 0.4f, 0.5f};
  D3DMATERIAL9 m;
  // All-0xFF bytes make every float field NaN, which never compares equal, so any field the
  // builder leaves unwritten fails its check.
  std::memset(&m, 0xFF, sizeof m);
  build_d3d_material(m, d, a, s, e, 7.0f);
  auto expect = [](const D3DCOLORVALUE& v, const ColourARGB& c, const char* what) {
    EXPECT_EQ(v.r, c.r) << what;
    EXPECT_EQ(v.g, c.g) << what;
    EXPECT_EQ(v.b, c.b) << what;
    EXPECT_EQ(v.a, c.a) << what;
  };
  expect(m.Diffuse, d, "diffuse");
  expect(m.Ambient, a, "ambient");
  expect(m.Specular, s, "specular");
  expect(m.Emissive, e, "emissive");
  EXPECT_EQ(m.Power, 7.0f);
  // d.r is 0.3, so red has moved from the colour's third slot to the first slot of D3DCOLORVALUE.
  EXPECT_EQ(m.Diffuse.r, 0.3f);  // element 2

  // The diffuse-only builder must overwrite every field left by the full build: white ambient and
  // specular, opaque black emissive and power 1.
  build_d3d_material_diffuse(m, d);
  expect(m.Diffuse, d, "diffuse only");
  expect(m.Ambient, ColourARGB{1, 1, 1, 1}, "white ambient");
  expect(m.Specular, ColourARGB{1, 1, 1, 1}, "white specular");
  expect(m.Emissive, ColourARGB{0, 0, 0, 1}, "black emissive");
  EXPECT_EQ(m.Power, 1.0f);
}

// ---------------------------------------------------------------------------
// Texts, releasing, rectangles
// ---------------------------------------------------------------------------

TEST(D3DErrorText, KnownEmptyAndUnknownCodes) {
  // Each known code gives a fixed text, zero gives an empty string, and a code with no text gives
  // "Unknown Error".
  EXPECT_STREQ(d3d_error_text(static_cast<HRESULT>(0x88760868u)), "Device lost");
  EXPECT_STREQ(d3d_error_text(0), "");
  EXPECT_STREQ(d3d_error_text(static_cast<HRESULT>(0x88760820u)), "Unknown Error");
  EXPECT_STREQ(d3d_error_text(D3DERR_INVALIDCALL), "Invalid call");
  EXPECT_STREQ(d3d_error_text(D3DERR_OUTOFVIDEOMEMORY), "out of video memory");
}

TEST(SafeRelease, ReleasesOnceAndNullsThePointer) {
  IDirect3DDevice9* device = nullptr;
  // A 16 by 16 recording device provides a real vertex buffer whose references can be counted.
  ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(12, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  // The extra reference brings the count to two, so the first safe_release must leave one.
  buffer->AddRef();
  IDirect3DVertexBuffer9* alias = buffer;
  // safe_release returns the count left after Release and sets the pointer it was given to null.
  EXPECT_EQ(safe_release(alias), 1);
  EXPECT_EQ(alias, nullptr);
  EXPECT_EQ(safe_release(alias), 0);  // null: nothing to release
  // The original pointer still holds the buffer, and this release drops its last reference.
  EXPECT_EQ(safe_release(buffer), 0);
  device->Release();
}

TEST(IntersectRect, TouchingOverlappingContainedAndDisjoint) {
  const IntRect base{0, 0, 10, 10};
  struct Case {
    IntRect other;
    bool overlap;
    IntRect result;
  } cases[] = {
      {{10, 0, 20, 10}, true, {10, 0, 10, 10}},   // touching on the right
      {{-5, 10, 5, 20}, true, {0, 10, 5, 10}},    // touching below
      {{5, 5, 15, 15}, true, {5, 5, 10, 10}},     // overlapping
      {{2, 3, 4, 5}, true, {2, 3, 4, 5}},         // contained
      {{-5, -5, 20, 20}, true, {0, 0, 10, 10}},   // containing
      {{11, 0, 20, 10}, false, {0, 0, 0, 0}},     // right
      {{-9, 0, -1, 10}, false, {0, 0, 0, 0}},     // left
      {{0, 11, 10, 20}, false, {0, 0, 0, 0}},     // below
      {{0, -9, 10, -1}, false, {0, 0, 0, 0}},     // above
  };
  // intersect_rect writes the intersection into its first argument and returns whether the two
  // overlap; rectangles that only share an edge count as overlapping with a zero-width or
  // zero-height result, e.g. base with {10,0,20,10} gives left max(0,10) = 10 and right min(10,20)
  // = 10.
  for (const Case& c : cases) {
    IntRect a = base;
    EXPECT_EQ(intersect_rect(a, c.other), c.overlap);
    // Disjoint cases must leave all four fields zero, not a partial intersection.
    EXPECT_EQ(std::memcmp(&a, &c.result, sizeof a), 0)
        << a.left << "," << a.top << "," << a.right << "," << a.bottom << " with " << c.other.left << ","
        << c.other.top;
  }
  // point2i_equal compares both coordinates, so points that differ only in the sign of y must be
  // unequal.
  EXPECT_TRUE(point2i_equal(Point2i{3, -4}, Point2i{3, -4}));
  EXPECT_FALSE(point2i_equal(Point2i{3, -4}, Point2i{3, 4}));
}

// The capability test gives back what it takes: the Direct3D object and the
// render target.
TEST(RenderTargetBlending, ReleasesTheObjectsItAsksFor) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
  IDirect3D9* d3d = nullptr;
  ASSERT_EQ(device->GetDirect3D(&d3d), D3D_OK);
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
  // AddRef returns the new count, so subtracting one and releasing again reads the current count
  // without changing it.
  const LONG d3d_before = d3d->AddRef() - 1;
  d3d->Release();
  const LONG target_before = target->AddRef() - 1;
  target->Release();

  // It is called twice, so a leak of one reference per call would show as a difference of two.
  EXPECT_TRUE(supports_render_target_blending(device));
  EXPECT_TRUE(supports_render_target_blending(device));

  EXPECT_EQ(d3d->AddRef() - 1, d3d_before);
  d3d->Release();
  EXPECT_EQ(target->AddRef() - 1, target_before);
  target->Release();
  // These two releases return the references that GetRenderTarget and GetDirect3D handed out
  // above.
  target->Release();
  d3d->Release();
  device->Release();
  // A null device is expected to report true.
  EXPECT_TRUE(supports_render_target_blending(nullptr));
}

// ---------------------------------------------------------------------------
// Debug drawing, in pixels
// ---------------------------------------------------------------------------

// An orthographic projection that puts x and y on pixels (y down) and keeps
// z from 0 to 10.
void pixel_projection(IDirect3DDevice9* device, float width, float height) {
  D3DXMATRIX projection, identity;
  // Left 0, right width, bottom height and top 0 put pixel row 0 at the top; z from 0 to 10 keeps
  // the drawn depth of 3 inside the range.
  D3DXMatrixOrthoOffCenterLH(&projection, 0, width, height, 0, 0, 10);
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_WORLD, &identity);
}

class DebugDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(16, 16, &error);
    ASSERT_TRUE(t_) << error;
    pixel_projection(t_->device(), 16, 16);
    // Clearing to opaque black and depth 1 makes every undrawn pixel read 0x000000 and lets
    // anything at depth 3 pass the depth test.
    t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  }
  // Debug buffers are released after each test, so the next test's device gets buffers of its own.
  void TearDown() override { release_debug_buffers(); }
  std::unique_ptr<halvren_test::D3DTestDevice> t_;
};

TEST_F(DebugDrawing, ALineShowsExactlyTheColour) {
  IDirect3DDevice9* device = t_->device();
  set_debug_colour_states(device, ColourARGB{0.0f, 1.0f, 1.0f, 1.0f});  // yellow: b 0, g 1, r 1
  device->BeginScene();
  // The endpoints are x 2 and x 13 on row 8, and the checks below cover only x 3 through 12,
  // inside both ends.
  draw_debug_line(device, Point3{2, 8, 3}, Point3{13, 8, 3});
  device->EndScene();
  const halvren_test::D3DImage image = t_->read_back();
  // With tolerance 0 each drawn pixel must hold exactly the colour that was set: yellow, 0xFFFF00,
  // with red and green full.
  for (int x = 3; x <= 12; ++x) EXPECT_TRUE(halvren_test::rgb_near(image, x, 8, 0xFFFF00, 0)) << x;
  // Rows 7 and 9 staying black show that the line is one pixel high.
  EXPECT_TRUE(halvren_test::rgb_near(image, 8, 7, 0x000000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 8, 9, 0x000000, 0));
}

TEST_F(DebugDrawing, ARayRunsTenDirectionsFromItsOriginWithBothEnds) {
  IDirect3DDevice9* device = t_->device();
  set_debug_colour_states(device, ColourARGB{1.0f, 1.0f, 1.0f, 1.0f});
  device->BeginScene();
  // The first point is the direction and the second the origin: starting at (1, 2) and going down
  // by ten covers y 2 through 12 at x 1.
  draw_debug_ray(device, Ray{{0, 1, 0}, {1, 2, 3}});
  device->EndScene();
  const halvren_test::D3DImage image = t_->read_back();
  for (int y = 2; y <= 12; ++y) EXPECT_TRUE(halvren_test::rgb_near(image, 1, y, 0xFFFFFF, 0)) << y;
  // Row 1 before the origin and row 13 past the end stay black, and columns 0 and 2 show the ray
  // is one pixel wide.
  EXPECT_TRUE(halvren_test::rgb_near(image, 1, 1, 0x000000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 1, 13, 0x000000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 0, 6, 0x000000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 2, 6, 0x000000, 0));
}

// The buffers follow the device: after the first device is gone, a second
// one draws with buffers of its own.
TEST(DebugDrawingDevices, ASecondDeviceAfterTheFirstIsGoneShowsItsPixels) {
  // Each round creates and destroys its own device, and release_debug_buffers is not called
  // between rounds, so round two relies on the buffers following the device.
  for (int round = 0; round < 2; ++round) {
    std::string error;
    auto t = halvren_test::D3DTestDevice::create(16, 16, &error);
    ASSERT_TRUE(t) << error;
    IDirect3DDevice9* device = t->device();
    pixel_projection(device, 16, 16);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    set_debug_colour_states(device, ColourARGB{1.0f, 0.0f, 0.0f, 1.0f});  // blue
    device->BeginScene();
    draw_debug_line(device, Point3{2, 5, 3}, Point3{12, 5, 3});
    // This ray runs from (2, 10) along x for ten pixels, so pixel (6, 10) lies on it.
    draw_debug_ray(device, Ray{{1, 0, 0}, {2, 10, 3}});
    device->EndScene();
    const halvren_test::D3DImage image = t->read_back();
    EXPECT_TRUE(halvren_test::rgb_near(image, 6, 5, 0x0000FF, 0)) << "round " << round;
    EXPECT_TRUE(halvren_test::rgb_near(image, 6, 10, 0x0000FF, 0)) << "round " << round;
  }
  // Released once at the end because this test has no fixture TearDown.
  release_debug_buffers();
}

}  // namespace
