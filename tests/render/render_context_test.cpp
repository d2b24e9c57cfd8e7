// The render context: which caches each setter marks (observed by changing
// the device's matrices behind the context's back), world slots past the
// caches, the scissor stack, the viewport, screen quads on the recording
// device and in pixels, and the device-object release.
#include "render/render_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_math.h"
#include "render/material.h"
#include "support/d3d_test_device.h"

namespace {

// Builds a pure translation; the offset lands in m[12], m[13] and m[14], which the tests read back
// directly, for example translation(1, 0, 0) gives m[12] == 1.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  matrix_translation(m, x, y, z);
  return m;
}
// Scales only the first twelve entries, the top three rows, so the rotation is scaled while the
// bottom translation row stays zero. With s other than zero the result is invertible and unlike
// any translation.
Matrix4 rotation_scale(float angle, float s) {
  Matrix4 m;
  matrix_rotation_y(m, angle);
  for (int i = 0; i < 12; ++i) m.m[i] *= s;
  return m;
}
// Compares the bytes exactly, with no tolerance, so a recomputed cache must match bit for bit.
bool same(const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
D3DMATRIX as_d3d(const Matrix4& m) {
  D3DMATRIX out;
  // Copies by bytes with sizeof D3DMATRIX, so it relies on Matrix4 having the same size and
  // element order as D3DMATRIX.
  std::memcpy(&out, &m, sizeof out);
  return out;
}

// Runs each test on a 64 by 48 recording device, so the screen and viewport rectangles start as
// {0, 0, 64, 48}.
class RecordingContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 48, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  void TearDown() override {
    context_.reset();
    // Checked because a failed assertion in SetUp can leave the device null.
    if (device_) device_->Release();
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }
  // Writes a matrix straight to the device, bypassing the context, so the tests can tell whether
  // the context rereads the device or keeps its cache.
  void device_transform(D3DTRANSFORMSTATETYPE state, const Matrix4& m) {
    const D3DMATRIX d = as_d3d(m);
    device_->SetTransform(state, &d);
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

// ---------------------------------------------------------------------------
// Caches
// ---------------------------------------------------------------------------

// The cached getters the table checks, by name.
struct Getter {
  const char* name;
  // Each lambda returns the context's pointer, and the test dereferences it at once because the
  // storage can be overwritten by the next getter call.
  const Matrix4* (*get)(CRenderContext&);
};
// Covers world slots 2 and 3 so that setting one slot can be shown to leave the other slot's
// caches untouched.
const Getter kGetters[] = {
    {"inverse world 2", [](CRenderContext& c) { return c.get_inverse_world(2); }},
    {"inverse world 3", [](CRenderContext& c) { return c.get_inverse_world(3); }},
    {"inverse view", [](CRenderContext& c) { return c.get_inverse_view(); }},
    {"inverse projection", [](CRenderContext& c) { return c.get_inverse_projection(); }},
    {"world-view 2", [](CRenderContext& c) { return c.get_world_view(2); }},
    {"world-view 3", [](CRenderContext& c) { return c.get_world_view(3); }},
    {"world-view-projection 2", [](CRenderContext& c) { return c.get_world_view_projection(2); }},
    {"world-view-projection 3", [](CRenderContext& c) { return c.get_world_view_projection(3); }},
};

// For each setter, the test first fills every cache, then re-sends that setter's current matrix
// and moves all device transforms. A cache the setter marked recomputes from the moved device, so
// it matches a fresh context and differs from before. An unmarked cache keeps its old value.
TEST_F(RecordingContext, EachSetterMarksExactlyTheCachesThatDependOnIt) {
  const Matrix4 world2 = translation(1, 2, 3), world3 = rotation_scale(0.5f, 2.0f);
  const Matrix4 view = rotation_scale(-0.3f, 1.5f), projection = translation(0, 0, 4);
  struct Row {
    const char* setter;
    void (*apply)(CRenderContext&, const Matrix4& w3, const Matrix4& v, const Matrix4& p);
    std::vector<std::string> stale;
  } rows[] = {
      {"set_world(3)", [](CRenderContext& c, const Matrix4& w3, const Matrix4&, const Matrix4&) { c.set_world(3, w3); },
       {"inverse world 3", "world-view 3", "world-view-projection 3"}},
      {"set_view", [](CRenderContext& c, const Matrix4&, const Matrix4& v, const Matrix4&) { c.set_view(v); },
       {"inverse view", "world-view 2", "world-view 3", "world-view-projection 2", "world-view-projection 3"}},
      {"set_projection",
       [](CRenderContext& c, const Matrix4&, const Matrix4&, const Matrix4& p) { c.set_projection(p); },
       {"inverse projection", "world-view 2", "world-view 3", "world-view-projection 2",
        "world-view-projection 3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setter);
    // Each row gets a new context so that the marks from one row cannot carry into the next.
    CRenderContext context(device_);
    context.set_world(2, world2);
    context.set_world(3, world3);
    context.set_view(view);
    context.set_projection(projection);
    std::vector<Matrix4> before;
    // Reading every getter once fills all the caches, so only the setter in the next step can mark
    // any of them stale.
    for (const Getter& g : kGetters) before.push_back(*g.get(context));
    row.apply(context, world3, view, projection);  // same matrices: only the marks change
    // Behind the context's back.
    device_transform(D3DTS_WORLDMATRIX(2), translation(5, 6, 7));
    device_transform(D3DTS_WORLDMATRIX(3), rotation_scale(1.1f, 0.5f));
    device_transform(D3DTS_VIEW, translation(-1, 0, 2));
    device_transform(D3DTS_PROJECTION, rotation_scale(0.2f, 3.0f));
    // A new context has all its caches stale, so its getters give the reference values computed
    // from the moved device.
    CRenderContext fresh(device_);  // every cache stale: computes from the device as it is now
    for (size_t i = 0; i < std::size(kGetters); ++i) {
      const Getter& g = kGetters[i];
      bool stale = false;
      // A getter counts as stale only if its name appears in the row's list; a misspelt name would
      // silently count as cached.
      for (const std::string& s : row.stale) stale |= s == g.name;
      const Matrix4 now = *g.get(context);
      if (stale) {
        EXPECT_TRUE(same(now, *g.get(fresh))) << g.name << " should recompute";
        EXPECT_FALSE(same(now, before[i])) << g.name;
      } else {
        EXPECT_TRUE(same(now, before[i])) << g.name << " should stay cached";
      }
    }
  }
}

TEST_F(RecordingContext, ProductsAreWorldViewProjectionInThatOrder) {
  const Matrix4 world = translation(1, 2, 3), view = rotation_scale(0.7f, 2.0f), projection = rotation_scale(-1.2f, 0.5f);
  context_->set_world(0, world);
  context_->set_view(view);
  context_->set_projection(projection);
  Matrix4 wv, wvp;
  // Row-vector order: world is applied first, then view, then projection.
  matrix_product_evaluate(wv, MatrixProduct{world, view});
  matrix_product_evaluate(wvp, MatrixProduct{wv, projection});
  EXPECT_TRUE(same(*context_->get_world_view(0), wv));
  EXPECT_TRUE(same(*context_->get_world_view_projection(0), wvp));
  Matrix4 back;
  matrix_product_evaluate(back, MatrixProduct{*context_->get_inverse_world(0), world});
  // Indices 0, 5, 10 and 15 are the diagonal, so inverse world times world must come out as the
  // identity to within 1e-5.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f);
}

// Both calls return the same address, so a caller that keeps the pointer sees the newer view
// (m[12] changes from 1 to 2) and must copy the matrix before calling again.
TEST_F(RecordingContext, TransformGettersShareOneMatrixThatTheNextCallOverwrites) {
  context_->set_view(translation(1, 0, 0));
  const Matrix4* first = context_->get_view();
  EXPECT_EQ(first->m[12], 1.0f);
  context_->set_view(translation(2, 0, 0));
  const Matrix4* second = context_->get_view();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->m[12], 2.0f);
}

// The all-zero matrix cannot be inverted, so get_inverse_view keeps returning the inverse of
// translation(1, 2, 3).
TEST_F(RecordingContext, SingularMatrixKeepsThePreviousInverse) {
  context_->set_view(translation(1, 2, 3));
  const Matrix4 inverse = *context_->get_inverse_view();
  Matrix4 zero{};
  context_->set_view(zero);
  EXPECT_TRUE(same(*context_->get_inverse_view(), inverse));
}

// Slots past the eight caches reach the device and are computed at every
// call; they mark nothing (the bits would belong to other slots).
TEST_F(RecordingContext, WorldSlotsPastTheCachesComputeAfreshAndMarkNothing) {
  const Matrix4 view = translation(0, 0, 5);
  context_->set_view(view);
  // Fills the world-view caches for every cached slot and the inverse view, so the mask taken next
  // is settled and any bit set by slots 8 or 255 would show.
  for (uint32_t i = 0; i < CRenderContext::kWorldSlots; ++i) context_->get_world_view(i);
  context_->get_inverse_view();
  const uint32_t mask = context_->dirty_mask();
  context_->set_world(8, translation(1, 1, 1));
  context_->set_world(255, translation(2, 2, 2));
  EXPECT_EQ(context_->dirty_mask(), mask);

  EXPECT_EQ(context_->get_world(255)->m[12], 2.0f);
  // World 255 is translation(2, 2, 2) and the view is translation(0, 0, 5), so the world-view z
  // offset is 2 + 5 = 7.
  EXPECT_EQ(context_->get_world_view(255)->m[14], 7.0f);
  // The inverse of translation(1, 1, 1) has -1 in m[13].
  EXPECT_EQ(context_->get_inverse_world(8)->m[13], -1.0f);
  device_transform(D3DTS_WORLDMATRIX(8), translation(4, 0, 0));
  // The m[12] of 4 comes from the world the device now holds, not from the translation(1, 1, 1)
  // set earlier, which shows slot 8 is reread from the device at every call.
  EXPECT_EQ(context_->get_world_view_projection(8)->m[12], 4.0f);
  EXPECT_EQ(context_->get_inverse_world(8)->m[12], -4.0f);

  // The device refuses slots past 255: identity.
  context_->set_world(1000, translation(9, 9, 9));
  EXPECT_TRUE(same(*context_->get_world(1000), identity_matrix()));
  EXPECT_TRUE(same(*context_->get_inverse_world(1000), identity_matrix()));
  // With an identity world, world-view equals the view, whose z offset is 5.
  EXPECT_EQ(context_->get_world_view(1000)->m[14], 5.0f);
}

// ---------------------------------------------------------------------------
// Scissor and viewport
// ---------------------------------------------------------------------------

IntRect device_scissor(IDirect3DDevice9* device) {
  RECT r{};
  device->GetScissorRect(&r);
  return IntRect{r.left, r.top, r.right, r.bottom};
}
bool same_rect(const IntRect& a, const IntRect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Clipping to 0..64 by 0..48: a rectangle entirely off screen becomes {0, 0, 1, 1}; a zero width
// or height grows to one pixel from its left or top edge; {60, -5, 100, 10} is clamped to {60, 0,
// 64, 10}.
TEST_F(RecordingContext, ScissorIsClippedToTheScreenAndAtLeastOnePixel) {
  struct Case {
    IntRect in, out;
  } cases[] = {
      {{100, 100, 200, 200}, {0, 0, 1, 1}},  // off the screen
      {{10, 10, 10, 20}, {10, 10, 11, 20}},  // empty: one pixel wide at its left edge
      {{10, 20, 30, 20}, {10, 20, 30, 21}},
      {{50, 0, 64, 10}, {50, 0, 64, 10}},    // touching the right edge
      {{60, -5, 100, 10}, {60, 0, 64, 10}},
  };
  EXPECT_TRUE(same_rect(*context_->get_screen_rect(), IntRect{0, 0, 64, 48}));
  for (const Case& c : cases) {
    // Turning the test off before each case shows that set_scissor itself switches it back on,
    // which is checked below.
    device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    context_->set_scissor(c.in);
    IntRect got{};
    context_->get_scissor(&got);
    EXPECT_TRUE(same_rect(got, c.out)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    EXPECT_TRUE(same_rect(device_scissor(device_), c.out));
    DWORD enabled = 0;
    device_->GetRenderState(D3DRS_SCISSORTESTENABLE, &enabled);
    EXPECT_EQ(enabled, static_cast<DWORD>(TRUE));
  }
}

// The intersection of {5, 5, 60, 40} and {30, 0, 100, 20} takes the larger left and top edges and
// the smaller right and bottom edges, which gives {30, 5, 60, 20}.
TEST_F(RecordingContext, PushIntersectPopRestoresTheOuterRect) {
  context_->set_scissor(IntRect{5, 5, 60, 40});
  context_->push_scissor();
  context_->intersect_scissor(IntRect{30, 0, 100, 20});
  IntRect got{};
  EXPECT_TRUE(same_rect(*context_->get_scissor(&got), IntRect{30, 5, 60, 20}));
  context_->pop_scissor();
  EXPECT_TRUE(same_rect(*context_->get_scissor(&got), IntRect{5, 5, 60, 40}));
  EXPECT_TRUE(same_rect(device_scissor(device_), IntRect{5, 5, 60, 40}));

  // Empty stack: neither the context's rect nor the device's changes.
  const RECT behind{1, 2, 3, 4};
  // Puts a different rectangle on the device so that any write by the extra pop would be visible.
  device_->SetScissorRect(&behind);
  context_->pop_scissor();
  EXPECT_TRUE(same_rect(*context_->get_scissor(&got), IntRect{5, 5, 60, 40}));
  EXPECT_TRUE(same_rect(device_scissor(device_), IntRect{1, 2, 3, 4}));
}

// The viewport arrives as position plus size: {4, 6, 20, 30} becomes X 4, Y 6, Width 20 - 4 = 16
// and Height 30 - 6 = 24, with the depth range 0 to 1.
TEST_F(RecordingContext, ViewportStartsAsTheScreenAndIsSentAsGiven) {
  EXPECT_TRUE(same_rect(*context_->get_viewport_rect(), IntRect{0, 0, 64, 48}));
  context_->set_viewport(IntRect{4, 6, 20, 30});
  D3DVIEWPORT9 vp{};
  device_->GetViewport(&vp);
  EXPECT_EQ(vp.X, 4u);
  EXPECT_EQ(vp.Y, 6u);
  EXPECT_EQ(vp.Width, 16u);
  EXPECT_EQ(vp.Height, 24u);
  EXPECT_EQ(vp.MinZ, 0.0f);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  // Refused by the device (it leaves the target), kept by the context.
  context_->set_viewport(IntRect{40, 0, 100, 10});
  EXPECT_TRUE(same_rect(*context_->get_viewport_rect(), IntRect{40, 0, 100, 10}));
}

// ---------------------------------------------------------------------------
// Quads, queries and device objects on the recording device
// ---------------------------------------------------------------------------

TEST_F(RecordingContext, QuadsDrawOnlyThroughAMaterial) {
  context_->draw_textured_quad(QuadRecord{{0, 0, 0, 0}, {8, 8, 1, 1}});
  context_->draw_plain_quad(FloatRect{0, 0, 8, 8});
  // With no material set, neither quad call reaches the device.
  EXPECT_EQ(log()->draw_count(), 0u);

  CSimpleMaterial material;
  context_->set_material(&material);
  context_->draw_textured_quad(QuadRecord{{0, 0, 0, 0}, {8, 8, 1, 1}});
  context_->draw_plain_quad_int(IntRect{0, 0, 8, 8});
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 2u);
  // Listed in draw order: the textured quad first, then the plain quad, each with its own vertex
  // format and stride.
  const DWORD fvfs[] = {0x102, 0x002};
  const UINT strides[] = {20, 12};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(draws[i]->call.type, D3DPT_TRIANGLEFAN);
    // A triangle fan of two triangles uses four vertices, one per corner.
    EXPECT_EQ(draws[i]->call.primitive_count, 2u);
    EXPECT_FALSE(draws[i]->call.indexed);
    EXPECT_EQ(draws[i]->state->fvf, fvfs[i]);
    EXPECT_EQ(draws[i]->state->stream_stride, strides[i]);
    EXPECT_EQ(draws[i]->state->pixel_shader, nullptr);
  }
  // Clears the pointer so the context holds nothing that points at the local material once it goes
  // out of scope.
  context_->set_material(nullptr);
}

TEST_F(RecordingContext, QueriesAnswerTheContextAndItsDeviceResourcePart) {
  void* out = nullptr;
  EXPECT_EQ(context_->QueryInterface(IUnknown::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IRenderContext*>(context_.get()));
  EXPECT_EQ(context_->QueryInterface(IRenderContext::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IRenderContext*>(context_.get()));
  EXPECT_EQ(context_->QueryInterface(IDeviceResource::iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IDeviceResource*>(context_.get()));
  EXPECT_EQ(context_->QueryInterface(INode::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The count starts at zero, so the first AddRef returns 1. The three successful queries above
  // added no reference, and a failed query leaves out as null.
  EXPECT_EQ(context_->AddRef(), 1);  // no query added one
  EXPECT_EQ(context_->AddRef(), 2);
  EXPECT_EQ(context_->Release(), 1);
  // Ownership leaves the unique_ptr first, so the Release that frees the object is the only
  // deletion.
  EXPECT_EQ(context_.release()->Release(), 0);  // the last reference frees it
}

// Releasing the device objects keeps the device: quads draw afterwards.
TEST_F(RecordingContext, DeviceObjectReleaseKeepsTheDevice) {
  CSimpleMaterial material;
  context_->set_material(&material);
  context_->draw_plain_quad(FloatRect{0, 0, 8, 8});
  // The draw above creates the shared effect pool.
  ASSERT_NE(g_effect_pool, nullptr);
  CRenderContext second(device_);
  ID3DXEffectPool* pool = g_effect_pool;
  EXPECT_EQ(g_effect_pool, pool);  // a second context keeps the pool

  // Releasing one context's device objects clears the global pool even though a second context
  // still exists.
  static_cast<IDeviceResource*>(context_.get())->release();
  EXPECT_EQ(g_effect_pool, nullptr);
  EXPECT_EQ(context_->get_device(), device_);
  context_->draw_plain_quad(FloatRect{0, 0, 8, 8});
  context_->draw_textured_quad(QuadRecord{{0, 0, 0, 0}, {8, 8, 1, 1}});
  // One draw before the release and two after it: both quad kinds rebuild whatever they need.
  EXPECT_EQ(log()->draw_count(), 3u);
  context_->set_material(nullptr);
}

// ---------------------------------------------------------------------------
// Golden pixels
// ---------------------------------------------------------------------------

class PixelContext : public ::testing::Test {
 protected:
  static constexpr int kSize = 32;
  static constexpr uint32_t kColour = 0x3366CC;
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    context_ = std::make_unique<CRenderContext>(device_);
    // Pixels as coordinates, y down; colour from the texture factor.
    D3DXMATRIX projection;
    // Left 0, right kSize, bottom kSize and top 0 map each unit to one pixel with y growing
    // downwards, so quad coordinates are pixel coordinates.
    D3DXMatrixOrthoOffCenterLH(&projection, 0, kSize, kSize, 0, 0, 1);
    Matrix4 p;
    std::memcpy(&p, &projection, sizeof p);
    context_->set_projection(p);
    context_->set_view(identity_matrix());
    context_->set_world(0, identity_matrix());
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    // With y down the quads wind counter-clockwise, which the default culls.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The opaque alpha is added so that kColour alone is compared in lit(); the clear below makes
    // every other pixel black.
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | kColour);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    context_->set_material(&material_);
  }
  void TearDown() override {
    context_.reset();
    t_.reset();
  }
  bool lit(const halvren_test::D3DImage& image, int x, int y) {
    // A tolerance of 0 requires the exact colour, so any rounding or blending at the edges would
    // fail.
    return halvren_test::rgb_near(image, x, y, kColour, 0);
  }
  bool dark(const halvren_test::D3DImage& image, int x, int y) {
    return halvren_test::rgb_near(image, x, y, 0, 0);
  }
  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CSimpleMaterial material_;
};

// {4, 6, 12, 10} lights pixels 4 to 11 in x and 6 to 9 in y. The right and bottom edges are
// excluded, and the pixels just outside each side stay dark.
TEST_F(PixelContext, PlainQuadLandsOnExactPixels) {
  device_->BeginScene();
  context_->draw_plain_quad(FloatRect{4, 6, 12, 10});
  device_->EndScene();
  const auto image = t_->read_back();
  EXPECT_TRUE(lit(image, 4, 6));
  EXPECT_TRUE(lit(image, 11, 9));
  EXPECT_TRUE(dark(image, 3, 6));
  EXPECT_TRUE(dark(image, 12, 6));
  EXPECT_TRUE(dark(image, 4, 5));
  EXPECT_TRUE(dark(image, 4, 10));
}

// The first quad spans x 4 to 11, but the intersected scissor starts at 8, so pixel 7 stays dark
// and pixel 8 is lit. After the pop the full-screen rectangle lets the second quad draw.
TEST_F(PixelContext, ScissorPushIntersectPop) {
  device_->BeginScene();
  context_->set_scissor(*context_->get_screen_rect());
  context_->push_scissor();
  context_->intersect_scissor(IntRect{8, 0, 32, 32});
  context_->draw_plain_quad(FloatRect{4, 4, 12, 12});
  context_->pop_scissor();
  context_->draw_plain_quad(FloatRect{20, 20, 24, 24});
  device_->EndScene();
  const auto image = t_->read_back();
  EXPECT_TRUE(dark(image, 7, 6));
  EXPECT_TRUE(lit(image, 8, 6));
  EXPECT_TRUE(lit(image, 11, 11));
  EXPECT_TRUE(lit(image, 20, 20));  // the outer rect is back
}

// The quad covers the whole projection, 0 to 32, so it fills the viewport exactly: pixels 16 to 31
// in x and 8 to 23 in y are lit, and the rows and columns just outside stay dark.
TEST_F(PixelContext, SubRectangleViewport) {
  context_->set_viewport(IntRect{16, 8, 32, 24});
  device_->BeginScene();
  context_->draw_plain_quad(FloatRect{0, 0, 32, 32});
  device_->EndScene();
  const auto image = t_->read_back();
  EXPECT_TRUE(lit(image, 16, 8));
  EXPECT_TRUE(lit(image, 31, 23));
  EXPECT_TRUE(dark(image, 15, 8));
  EXPECT_TRUE(dark(image, 16, 7));
  EXPECT_TRUE(dark(image, 16, 24));
}

// Each texel of a 2x2 texture in its quadrant: pins the vertex order and the
// pairing of x with tu and y with tv.
TEST_F(PixelContext, TexturedQuadPutsEachTexelInItsQuadrant) {
  IDirect3DTexture9* texture = nullptr;
  // Default-pool textures cannot be locked, so the texels are written to a system-memory surface
  // and copied over with UpdateSurface.
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
  IDirect3DSurface9* system = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  system->LockRect(&locked, nullptr, 0);
  const uint32_t texels[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch, texels[y], sizeof texels[y]);
  system->UnlockRect();
  IDirect3DSurface9* level = nullptr;
  texture->GetSurfaceLevel(0, &level);
  device_->UpdateSurface(system, nullptr, level, nullptr);
  level->Release();
  system->Release();
  device_->SetTexture(0, texture);
  // Point filtering keeps each texel solid across its 8 by 8 quarter of the 16-pixel quad, without
  // blending into its neighbours.
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // The colour now comes from the texture instead of the texture factor; COLOROP still selects the
  // first argument.
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);

  device_->BeginScene();
  context_->draw_textured_quad(QuadRecord{{4, 4, 0, 0}, {20, 20, 1, 1}});
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  texture->Release();
  const auto image = t_->read_back();
  // The top-left texel is red, the top-right green, the bottom-left blue and the bottom-right
  // white, which fixes the mapping of u to x and v to y.
  EXPECT_TRUE(halvren_test::rgb_near(image, 5, 5, 0xFF0000, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 18, 5, 0x00FF00, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 5, 18, 0x0000FF, 0));
  EXPECT_TRUE(halvren_test::rgb_near(image, 18, 18, 0xFFFFFF, 0));
  EXPECT_TRUE(dark(image, 3, 3));
  // Pixel 20 lies just past the quad's right and bottom edges.
  EXPECT_TRUE(dark(image, 20, 20));
}

// The quads write z = 0, so a depth test against 0.5 passes whatever the
// buffer held before.
TEST_F(PixelContext, QuadsWriteDepthZero) {
  device_->SetRenderState(D3DRS_ZENABLE, TRUE);
  // The depth buffer is cleared to 0.5 while colour keeps the black from SetUp, so a lit pixel
  // means the depth test passed.
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  device_->BeginScene();
  context_->draw_plain_quad(FloatRect{0, 0, 8, 8});
  context_->draw_textured_quad(QuadRecord{{8, 0, 0, 0}, {16, 8, 1, 1}});
  device_->EndScene();
  const auto image = t_->read_back();
  // Pixel 4 is inside the plain quad and pixel 12 inside the textured one, so both quad kinds are
  // checked.
  EXPECT_TRUE(lit(image, 4, 4));
  EXPECT_TRUE(lit(image, 12, 4));
}

}  // namespace
