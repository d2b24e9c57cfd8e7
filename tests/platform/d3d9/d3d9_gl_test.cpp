// Golden-pixel checks of the OpenGL backend: Direct3D's raster conventions
// (upper-left origin, integer pixel centres, culling), texture stages, alpha
// test, fog, wireframe, point sprites, fixed-function lighting, depth, and
// the shader and program hooks. A failing check writes the picture to
// d3d_failures/ under the test's working directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_api.h"
#include "support/d3d_test_device.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::D3DTestDevice;
using halvren_test::pixel_near;
using halvren_test::rgb_near;

constexpr DWORD kFvfRhwColour = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kFvfRhwTex = D3DFVF_XYZRHW | D3DFVF_TEX1;
constexpr DWORD kFvfXyzColour = D3DFVF_XYZ | D3DFVF_DIFFUSE;

struct RhwColour {
  float x, y, z, rhw;
  DWORD colour;
};
struct RhwTex {
  float x, y, z, rhw, u, v;
};
struct XyzColour {
  float x, y, z;
  DWORD colour;
};
struct XyzTex {
  float x, y, z, u, v;
};

class D3D9Gl : public ::testing::Test {
 protected:
  static constexpr UINT kW = 64, kH = 48;
  void SetUp() override {
    std::string error;
    t_ = D3DTestDevice::create(kW, kH, &error);
    ASSERT_TRUE(t_) << error;
    dev_ = t_->device();
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  }
  void TearDown() override {
    // Nothing the layer did was an error to GL.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (IUnknown* o : owned_) o->Release();
    t_.reset();
  }

  // An axis-aligned screen rectangle [l, r) x [t, b) in one colour.
  void rect(float l, float t, float r, float b, DWORD colour, float z = 0.5f) {
    const RhwColour v[4] = {
        {l, t, z, 1, colour}, {r, t, z, 1, colour}, {r, b, z, 1, colour}, {l, b, z, 1, colour}};
    dev_->SetFVF(kFvfRhwColour);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(RhwColour)), D3D_OK);
  }
  // A texture of `w` x `h` A8R8G8B8 texels filled through a system-memory surface.
  IDirect3DTexture9* texture(UINT w, UINT h, const std::vector<DWORD>& texels, DWORD usage = 0) {
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, usage & D3DUSAGE_AUTOGENMIPMAP ? 0 : 1, usage, D3DFMT_A8R8G8B8,
                                  D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    IDirect3DSurface9* src = nullptr;
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    src->LockRect(&lr, nullptr, 0);
    std::memcpy(lr.pBits, texels.data(), texels.size() * 4);
    src->UnlockRect();
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    EXPECT_EQ(dev_->UpdateSurface(src, nullptr, level, nullptr), D3D_OK);
    level->Release();
    src->Release();
    owned_.push_back(tex);
    return tex;
  }
  void unlit_textured(IDirect3DTexture9* tex, DWORD filter) {
    dev_->SetTexture(0, tex);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  }
  D3DImage read() { return t_->read_back(); }

  std::unique_ptr<D3DTestDevice> t_;
  IDirect3DDevice9* dev_ = nullptr;
  std::vector<IUnknown*> owned_;
};

TEST_F(D3D9Gl, PretransformedQuadLandsOnExactPixels) {
  rect(2, 3, 6, 7, 0xFFFF0000);
  rect(10.0f - 0.5f, 20.0f - 0.5f, 12.0f - 0.5f, 21.0f - 0.5f, 0xFF00FF00);  // the font's -0.5 offsets
  const D3DImage img = read();
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
      ASSERT_TRUE(rgb_near(img, x, y, inside ? 0xFF0000 : 0, 0)) << x << "," << y;
    }
  }
  EXPECT_TRUE(rgb_near(img, 10, 20, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 11, 20, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 12, 20, 0, 0));
  EXPECT_TRUE(rgb_near(img, 10, 21, 0, 0));
  EXPECT_TRUE(rgb_near(img, 9, 20, 0, 0));
}

TEST_F(D3D9Gl, ViewportAndScissorUseTheUpperLeftOrigin) {
  // A clip-space quad covering the whole viewport (identity transforms).
  D3DVIEWPORT9 vp{10, 5, 20, 10, 0.0f, 1.0f};
  ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const XyzColour q[4] = {{-1, 1, 0.5f, 0xFF0000FF},
                          {1, 1, 0.5f, 0xFF0000FF},
                          {1, -1, 0.5f, 0xFF0000FF},
                          {-1, -1, 0.5f, 0xFF0000FF}};
  dev_->SetFVF(kFvfXyzColour);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 10, 5, 0x0000FF, 0));
  EXPECT_TRUE(rgb_near(img, 29, 14, 0x0000FF, 0));
  EXPECT_TRUE(rgb_near(img, 9, 5, 0, 0));
  EXPECT_TRUE(rgb_near(img, 10, 4, 0, 0));
  EXPECT_TRUE(rgb_near(img, 30, 14, 0, 0));
  EXPECT_TRUE(rgb_near(img, 29, 15, 0, 0));

  RECT scissor{12, 6, 15, 9};
  dev_->SetScissorRect(&scissor);
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  for (XyzColour& v : const_cast<XyzColour(&)[4]>(q)) v.colour = 0xFFFFFF00;
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  img = read();
  EXPECT_TRUE(rgb_near(img, 12, 6, 0xFFFF00, 0));
  EXPECT_TRUE(rgb_near(img, 14, 8, 0xFFFF00, 0));
  EXPECT_TRUE(rgb_near(img, 15, 8, 0x0000FF, 0));
  EXPECT_TRUE(rgb_near(img, 14, 9, 0x0000FF, 0));
  EXPECT_TRUE(rgb_near(img, 11, 6, 0x0000FF, 0));

  // Clear honours the viewport and the scissor rectangle.
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  img = read();
  EXPECT_TRUE(rgb_near(img, 13, 7, 0xFFFFFF, 0));
  EXPECT_TRUE(rgb_near(img, 16, 7, 0x0000FF, 0));
  EXPECT_TRUE(rgb_near(img, 0, 0, 0, 0));
}

// Direct3D culls the winding it names, as seen on screen (y down).
TEST_F(D3D9Gl, CullingBothWays) {
  const RhwColour clockwise[3] = {
      {2, 2, 0.5f, 1, 0xFFFF0000}, {12, 2, 0.5f, 1, 0xFFFF0000}, {2, 12, 0.5f, 1, 0xFFFF0000}};
  const RhwColour counter[3] = {
      {20, 2, 0.5f, 1, 0xFF00FF00}, {20, 12, 0.5f, 1, 0xFF00FF00}, {30, 2, 0.5f, 1, 0xFF00FF00}};
  dev_->SetFVF(kFvfRhwColour);
  auto draw_both = [&](DWORD cull) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev_->SetRenderState(D3DRS_CULLMODE, cull);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, clockwise, sizeof(RhwColour));
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, counter, sizeof(RhwColour));
    return read();
  };
  D3DImage img = draw_both(D3DCULL_CCW);
  EXPECT_TRUE(rgb_near(img, 4, 4, 0xFF0000, 0)) << "clockwise kept";
  EXPECT_TRUE(rgb_near(img, 22, 4, 0, 0)) << "counter-clockwise culled";
  img = draw_both(D3DCULL_CW);
  EXPECT_TRUE(rgb_near(img, 4, 4, 0, 0));
  EXPECT_TRUE(rgb_near(img, 22, 4, 0x00FF00, 0));
  img = draw_both(D3DCULL_NONE);
  EXPECT_TRUE(rgb_near(img, 4, 4, 0xFF0000, 0));
  EXPECT_TRUE(rgb_near(img, 22, 4, 0x00FF00, 0));
}

// A 2x2 checker drawn 1:1 at -0.5 offsets lands texel for pixel, even with
// bilinear filtering: pixel centres meet texel centres exactly.
TEST_F(D3D9Gl, CheckerLandsTexelForPixel) {
  const std::vector<DWORD> checker = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  IDirect3DTexture9* tex = texture(2, 2, checker);
  unlit_textured(tex, D3DTEXF_LINEAR);
  const float x = 20, y = 10;
  const RhwTex q[4] = {{x - 0.5f, y - 0.5f, 0.5f, 1, 0, 0},
                       {x + 1.5f, y - 0.5f, 0.5f, 1, 1, 0},
                       {x + 1.5f, y + 1.5f, 0.5f, 1, 1, 1},
                       {x - 0.5f, y + 1.5f, 0.5f, 1, 0, 1}};
  dev_->SetFVF(kFvfRhwTex);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwTex)), D3D_OK);

  // The same through the transform pipeline: an orthographic projection of
  // pixel coordinates (Direct3D's y down), so the half-pixel offset of
  // transformed geometry is checked too.
  D3DMATRIX ortho{};
  ortho._11 = 2.0f / kW;
  ortho._22 = -2.0f / kH;
  ortho._33 = 1.0f;
  ortho._41 = -1.0f;
  ortho._42 = 1.0f;
  ortho._44 = 1.0f;
  dev_->SetTransform(D3DTS_PROJECTION, &ortho);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const float x2 = 40, y2 = 30;
  const XyzTex t[4] = {{x2 - 0.5f, y2 - 0.5f, 0.5f, 0, 0},
                       {x2 + 1.5f, y2 - 0.5f, 0.5f, 1, 0},
                       {x2 + 1.5f, y2 + 1.5f, 0.5f, 1, 1},
                       {x2 - 0.5f, y2 + 1.5f, 0.5f, 0, 1}};
  dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, t, sizeof(XyzTex)), D3D_OK);

  const D3DImage img = read();
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const uint32_t texel = checker[dy * 2 + dx] & 0xFFFFFF;
      EXPECT_TRUE(rgb_near(img, 20 + dx, 10 + dy, texel, 1)) << "pre-transformed " << dx << "," << dy;
      EXPECT_TRUE(rgb_near(img, 40 + dx, 30 + dy, texel, 1)) << "transformed " << dx << "," << dy;
    }
  }
  EXPECT_TRUE(rgb_near(img, 19, 10, 0, 0));
  EXPECT_TRUE(rgb_near(img, 22, 11, 0, 0));
  EXPECT_TRUE(rgb_near(img, 41, 32, 0, 0));
}

// Texture-stage operations over a 1x1 texture, a vertex colour and TFACTOR.
TEST_F(D3D9Gl, TextureStageOperations) {
  const DWORD texel = 0x80FF8000;    // a = 0.5, r = 1, g = 0.5, b = 0
  const DWORD diffuse = 0xFF4080FF;  // r = 0.25, g = 0.5, b = 1
  const DWORD factor = 0xFF204060;
  IDirect3DTexture9* tex = texture(1, 1, {texel});
  struct Case {
    const char* name;
    DWORD op, arg1, arg2;
    uint32_t expected_rgb;
  };
  const Case cases[] = {
      {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x404000},
      {"select tfactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x204060},
      {"select arg2", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x4080FF},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFFFFF},
      {"add tfactor", D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x60C0FF},
      // texture alpha 0.5: half texture, half diffuse
      {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xA08080},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xBF0000},
      {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0x007FFF},
      {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0x808080},
  };
  dev_->SetTexture(0, tex);
  dev_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  int x = 0;
  for (const Case& c : cases) {
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    rect(static_cast<float>(x), 0, static_cast<float>(x + 4), 4, diffuse);
    x += 5;
  }
  // Two stages: stage 1 modulates the first stage's result with TFACTOR.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  rect(0, 10, 4, 14, diffuse);
  const D3DImage img = read();
  x = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE(rgb_near(img, x + 1, 1, c.expected_rgb, 2)) << c.name;
    x += 5;
  }
  EXPECT_TRUE(rgb_near(img, 1, 11, 0x202000, 2)) << "two stages";
}

// A stage whose first argument is a missing texture ends the cascade: the
// vertex colour comes through with its alpha (debug lines rely on it).
TEST_F(D3D9Gl, MissingTextureDisablesTheStage) {
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rect(0, 0, 8, 8, 0x80FF0000);  // half-transparent red over black
  EXPECT_TRUE(rgb_near(read(), 3, 3, 0x800000, 2));
}

TEST_F(D3D9Gl, AlphaTestDiscardsBelowTheReference) {
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAREF, 128);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  rect(0, 0, 8, 8, 0x7FFF0000);
  rect(10, 0, 18, 8, 0x80FF0000);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
  rect(20, 0, 28, 8, 0x00FF0000);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 3, 3, 0, 0));
  EXPECT_TRUE(rgb_near(img, 13, 3, 0xFF0000, 0));
  EXPECT_TRUE(rgb_near(img, 23, 3, 0xFF0000, 0));
}

// Linear table fog, from screen z for pre-transformed vertices and from the
// eye distance (w) under a perspective projection.
TEST_F(D3D9Gl, LinearTableFog) {
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  dev_->SetRenderState(D3DRS_FOGSTART, d3d_float_bits(0.0f));
  dev_->SetRenderState(D3DRS_FOGEND, d3d_float_bits(1.0f));
  rect(0, 0, 8, 8, 0xFFFFFFFF, 0.25f);  // f = 0.75

  // Right-handed perspective, 90 degrees, near 1, far 100; a quad at eye z -5.
  D3DMATRIX proj{};
  const float zn = 1, zf = 100;
  proj._11 = 1;
  proj._22 = 1;
  proj._33 = zf / (zn - zf);
  proj._34 = -1;
  proj._43 = zn * zf / (zn - zf);
  dev_->SetTransform(D3DTS_PROJECTION, &proj);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->SetRenderState(D3DRS_FOGSTART, d3d_float_bits(0.0f));
  dev_->SetRenderState(D3DRS_FOGEND, d3d_float_bits(10.0f));  // w = 5: f = 0.5
  const XyzColour q[4] = {
      {-5, 5, -5, 0xFFFFFFFF}, {5, 5, -5, 0xFFFFFFFF}, {5, -5, -5, 0xFFFFFFFF}, {-5, -5, -5, 0xFFFFFFFF}};
  D3DVIEWPORT9 vp{32, 0, 32, 32, 0, 1};
  dev_->SetViewport(&vp);
  dev_->SetFVF(kFvfXyzColour);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 3, 3, 0xBFBFFF, 2));
  EXPECT_TRUE(rgb_near(img, 48, 16, 0x8080FF, 2));
}

TEST_F(D3D9Gl, WireframeDrawsOnlyTheEdges) {
  dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  rect(4, 4, 20, 20, 0xFF00FF00);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 15, 8, 0, 0)) << "inside, off the diagonal";
  EXPECT_TRUE(rgb_near(img, 12, 12, 0x00FF00, 0)) << "the fan's inner edge";
  EXPECT_TRUE(rgb_near(img, 10, 4, 0x00FF00, 0)) << "top edge";
  EXPECT_TRUE(rgb_near(img, 4, 10, 0x00FF00, 0)) << "left edge";
}

// A point sprite shows the whole texture, (0, 0) at its top-left.
TEST_F(D3D9Gl, PointSpriteTexturedFromTheTopLeft) {
  IDirect3DTexture9* tex = texture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  unlit_textured(tex, D3DTEXF_POINT);
  dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  dev_->SetRenderState(D3DRS_POINTSIZE, d3d_float_bits(8.0f));
  const RhwTex p = {20, 20, 0.5f, 1, 0, 0};
  dev_->SetFVF(kFvfRhwTex);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(RhwTex)), D3D_OK);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 17, 17, 0xFF0000, 0)) << "top left";
  EXPECT_TRUE(rgb_near(img, 22, 17, 0x00FF00, 0)) << "top right";
  EXPECT_TRUE(rgb_near(img, 17, 22, 0x0000FF, 0)) << "bottom left";
  EXPECT_TRUE(rgb_near(img, 22, 22, 0xFFFFFF, 0)) << "bottom right";
  EXPECT_TRUE(rgb_near(img, 25, 20, 0, 0)) << "outside";
}

// Point size with scale: viewport height x size x sqrt(1 / (A + B d + C d^2)).
TEST_F(D3D9Gl, PointScaleShrinksWithDistance) {
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  dev_->SetRenderState(D3DRS_POINTSIZE, d3d_float_bits(0.25f));
  dev_->SetRenderState(D3DRS_POINTSCALE_A, d3d_float_bits(0.0f));
  dev_->SetRenderState(D3DRS_POINTSCALE_B, d3d_float_bits(0.0f));
  dev_->SetRenderState(D3DRS_POINTSCALE_C, d3d_float_bits(1.0f));
  // Eye distance 2 (the view moves the point), viewport height 48: 48 x 0.25 / 2 = 6 pixels.
  D3DMATRIX view{};
  view._11 = view._22 = view._33 = view._44 = 1;
  view._43 = 2;
  dev_->SetTransform(D3DTS_VIEW, &view);
  D3DMATRIX proj{};
  proj._11 = proj._22 = proj._44 = 1;
  proj._33 = 0.01f;
  dev_->SetTransform(D3DTS_PROJECTION, &proj);
  const XyzColour p = {0, 0, 0, 0xFFFFFFFF};
  dev_->SetFVF(kFvfXyzColour);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(XyzColour)), D3D_OK);
  const D3DImage img = read();
  int width = 0;
  for (int x = 0; x < static_cast<int>(kW); ++x) width += (img.at(x, 24) & 0xFFFFFF) ? 1 : 0;
  EXPECT_EQ(width, 6);
}

// No light sources: a lit vertex is emissive + D3DRS_AMBIENT x ambient, with
// the diffuse alpha; sources pick material or vertex colours.
TEST_F(D3D9Gl, LitQuadGetsEmissiveAndAmbient) {
  D3DMATERIAL9 m{};
  m.Diffuse = D3DCOLORVALUE{0.9f, 0.9f, 0.9f, 0.5f};
  m.Ambient = D3DCOLORVALUE{0.0f, 0.5f, 1.0f, 1.0f};
  m.Emissive = D3DCOLORVALUE{0.25f, 0.0f, 0.0f, 1.0f};
  dev_->SetMaterial(&m);
  dev_->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
  dev_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->SetTexture(0, nullptr);
  const XyzColour q[4] = {{-1, 1, 0.5f, 0xFFFFFFFF},
                          {0, 1, 0.5f, 0xFFFFFFFF},
                          {0, 0, 0.5f, 0xFFFFFFFF},
                          {-1, 0, 0.5f, 0xFFFFFFFF}};
  dev_->SetFVF(kFvfXyzColour);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  // Emissive from the vertex colour (particles): white.
  dev_->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  XyzColour r[4];
  for (int i = 0; i < 4; ++i) r[i] = XyzColour{q[i].x + 1, q[i].y, q[i].z, 0xFF00FF00};
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, r, sizeof(XyzColour)), D3D_OK);
  const D3DImage img = read();
  // (0.25 + 0.5 x 0, 0 + 0.5 x 0.5, 0 + 0.5 x 1) x alpha 0.5
  EXPECT_TRUE(rgb_near(img, 8, 8, 0x202040, 2));
  // (0 + 0, 1 + 0.25, 0 + 0.5) clamped, x 0.5
  EXPECT_TRUE(rgb_near(img, 40, 8, 0x008040, 2));
}

TEST_F(D3D9Gl, DepthTestKeepsTheNearer) {
  rect(0, 0, 10, 10, 0xFFFF0000, 0.6f);
  rect(5, 0, 15, 10, 0xFF00FF00, 0.3f);  // nearer, drawn later
  rect(20, 0, 30, 10, 0xFF00FF00, 0.3f);
  rect(25, 0, 35, 10, 0xFFFF0000, 0.6f);  // farther, drawn later
  rect(40, 0, 50, 10, 0xFF0000FF, 0.3f);
  rect(40, 0, 50, 10, 0xFFFFFF00, 0.3f);  // equal depth passes LESSEQUAL
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 7, 5, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 27, 5, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 45, 5, 0xFFFF00, 0));
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  rect(0, 20, 10, 30, 0xFF00FF00, 0.3f);
  rect(0, 20, 10, 30, 0xFFFF0000, 0.9f);
  EXPECT_TRUE(rgb_near(read(), 5, 25, 0xFF0000, 0));
}

// Indexed draws from real buffers, base vertex and 32-bit indices included.
TEST_F(D3D9Gl, IndexedDrawFromBuffers) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(RhwColour), D3DUSAGE_WRITEONLY, kFvfRhwColour,
                                     D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  owned_.push_back(vb);
  RhwColour* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  const float xs[2] = {0, 20};
  for (int q = 0; q < 2; ++q) {
    const DWORD c = q ? 0xFF00FFFF : 0xFFFF00FF;
    v[4 * q + 0] = {xs[q], 0, 0.5f, 1, c};
    v[4 * q + 1] = {xs[q] + 10, 0, 0.5f, 1, c};
    v[4 * q + 2] = {xs[q] + 10, 10, 0.5f, 1, c};
    v[4 * q + 3] = {xs[q], 10, 0.5f, 1, c};
  }
  vb->Unlock();
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev_->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
  owned_.push_back(ib);
  uint32_t* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(idx, quad, sizeof(quad));
  ib->Unlock();
  dev_->SetFVF(kFvfRhwColour);
  dev_->SetStreamSource(0, vb, 0, sizeof(RhwColour));
  dev_->SetIndices(ib);
  ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  // A later lock rewrites part of the buffer; the next draw sees it.
  ASSERT_EQ(vb->Lock(4 * sizeof(RhwColour), 4 * sizeof(RhwColour), reinterpret_cast<void**>(&v), 0), D3D_OK);
  for (int i = 0; i < 4; ++i) {
    v[i].y += 20;
    v[i].colour = 0xFFFFFFFF;
  }
  vb->Unlock();
  ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 5, 5, 0xFF00FF, 0));
  EXPECT_TRUE(rgb_near(img, 25, 5, 0x00FFFF, 0));
  EXPECT_TRUE(rgb_near(img, 25, 25, 0xFFFFFF, 0));
}

// The font's pattern: lock with D3DLOCK_DISCARD, write, unlock, draw, and
// again; each draw shows what was written before it.
TEST_F(D3D9Gl, DiscardLocksBetweenDraws) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(RhwColour), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                     D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  owned_.push_back(vb);
  dev_->SetFVF(kFvfRhwColour);
  dev_->SetStreamSource(0, vb, 0, sizeof(RhwColour));
  const DWORD colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int i = 0; i < 3; ++i) {
    RhwColour* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
    const float x = 10.0f * i;
    v[0] = {x, 0, 0.5f, 1, colours[i]};
    v[1] = {x + 8, 0, 0.5f, 1, colours[i]};
    v[2] = {x + 8, 8, 0.5f, 1, colours[i]};
    v[3] = {x, 8, 0.5f, 1, colours[i]};
    vb->Unlock();
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  }
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 3, 3, 0xFF0000, 0));
  EXPECT_TRUE(rgb_near(img, 13, 3, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 23, 3, 0x0000FF, 0));
}

// A buffer of 4 MiB and more is drawn from the layer's copy in place where
// GL has pinned memory, and copied otherwise: either way a draw shows the
// parts written before it, a lock after a draw rewrites a part for the
// next, and an indexed draw reads a large index buffer the same way.
TEST(D3D9GlLargeBuffers, DrawWhatWasWrittenPinnedOrCopied) {
  constexpr UINT kVertices = (5u << 20) / sizeof(RhwColour);
  constexpr UINT kBytes = kVertices * sizeof(RhwColour);
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned" : "copied");
    if (pinned) unsetenv("HALVREN_D3D9_NO_PINNED_MEMORY");
    else setenv("HALVREN_D3D9_NO_PINNED_MEMORY", "1", 1);
    std::string error;
    std::unique_ptr<D3DTestDevice> t = D3DTestDevice::create(64, 48, &error);
    unsetenv("HALVREN_D3D9_NO_PINNED_MEMORY");
    ASSERT_TRUE(t) << error;
    IDirect3DDevice9* dev = t->device();
    if (pinned && platform::d3d9_buffer_bytes(dev, kBytes) != kBytes) {
      ADD_FAILURE() << "no pinned memory";  // Mesa's drivers all have it
      continue;
    }
    EXPECT_EQ(platform::d3d9_buffer_bytes(dev, kBytes), (pinned ? 1u : 2u) * kBytes);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(kBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvfRhwColour, D3DPOOL_DEFAULT,
                                      &vb, nullptr),
              D3D_OK);
    // One quad at the start, one at the end, each written by a lock of its own.
    auto write_quad = [&](UINT first, float x, DWORD colour) {
      RhwColour* v = nullptr;
      ASSERT_EQ(vb->Lock(first * sizeof(RhwColour), 4 * sizeof(RhwColour), reinterpret_cast<void**>(&v), 0),
                D3D_OK);
      v[0] = {x, 0, 0.5f, 1, colour};
      v[1] = {x + 10, 0, 0.5f, 1, colour};
      v[2] = {x + 10, 10, 0.5f, 1, colour};
      v[3] = {x, 10, 0.5f, 1, colour};
      vb->Unlock();
    };
    const UINT last = kVertices - 4;
    write_quad(0, 0, 0xFFFF0000);
    write_quad(last, 20, 0xFF00FF00);
    dev->SetFVF(kFvfRhwColour);
    dev->SetStreamSource(0, vb, 0, sizeof(RhwColour));
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, last, 2), D3D_OK);
    write_quad(last, 40, 0xFF0000FF);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(kBytes, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
    uint32_t* idx = nullptr;
    ASSERT_EQ(ib->Lock(kBytes - 24, 24, reinterpret_cast<void**>(&idx), 0), D3D_OK);
    const uint32_t quad[6] = {last, last + 1, last + 2, last, last + 2, last + 3};
    std::memcpy(idx, quad, sizeof(quad));
    ib->Unlock();
    dev->SetIndices(ib);
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, last, 4, kBytes / 4 - 6, 2), D3D_OK);
    const D3DImage img = t->read_back();
    EXPECT_TRUE(rgb_near(img, 5, 5, 0xFF0000, 0));
    EXPECT_TRUE(rgb_near(img, 25, 5, 0x00FF00, 0)) << "drawn before the part was written again";
    EXPECT_TRUE(rgb_near(img, 45, 5, 0x0000FF, 0));
    dev->SetIndices(nullptr);
    dev->SetStreamSource(0, nullptr, 0, 0);
    ib->Release();
    vb->Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// The constant-colour pixel shader of the single-colour material: c0 from
// SetPixelShaderConstantF; fog and alpha test still apply after it.
TEST_F(D3D9Gl, PixelShaderDrawsItsConstant) {
  const std::vector<DWORD> code = platform::make_glsl_shader_code(
      platform::GlslShaderKind::pixel, "void main() { halvren_frag_color = halvren_c[0]; }");
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(dev_->CreatePixelShader(code.data(), &ps), D3D_OK);
  owned_.push_back(ps);
  UINT size = 0;
  ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, code.size() * 4);
  dev_->SetPixelShader(ps);
  const float colour[4] = {0.0f, 1.0f, 0.5f, 1.0f};
  dev_->SetPixelShaderConstantF(0, colour, 1);
  rect(0, 0, 8, 8, 0xFFFF0000);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAREF, 255);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS);  // alpha 1 fails
  rect(10, 0, 18, 8, 0xFFFF0000);
  dev_->SetPixelShader(nullptr);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rect(20, 0, 28, 8, 0xFFFF0000);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 3, 3, 0x00FF80, 1));
  EXPECT_TRUE(rgb_near(img, 13, 3, 0, 0));
  EXPECT_TRUE(rgb_near(img, 23, 3, 0xFF0000, 0));

  const std::vector<DWORD> broken =
      platform::make_glsl_shader_code(platform::GlslShaderKind::pixel, "void main() { undefined_thing(); }");
  IDirect3DPixelShader9* bad = nullptr;
  EXPECT_EQ(dev_->CreatePixelShader(broken.data(), &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(bad, nullptr);
  const DWORD not_ours[4] = {0xFFFF0200, 0x0000FFFF, 0, 0};
  EXPECT_EQ(dev_->CreatePixelShader(not_ours, &bad), D3DERR_INVALIDCALL);
}

struct UploadLog {
  int calls = 0;
  float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
};

void upload_colour(void* user, unsigned program) {
  auto* log = static_cast<UploadLog*>(user);
  ++log->calls;
  glUniform4fv(glGetUniformLocation(program, "u_colour"), 1, log->colour);
}

// The effect layer's hook: a pass draws with its own GLSL; the layer adds
// the half-pixel offset, and the callback sets the program's uniforms.
TEST_F(D3D9Gl, ProgramHookDrawsWithTheEffectsGlsl) {
  const char* vertex =
      "out vec4 v_colour;\n"
      "void main() {\n"
      "  gl_Position = vec4(halvren_a_position.xy, 0.5, 1.0);\n"
      "  v_colour = halvren_a_diffuse;\n"
      "}\n";
  const char* fragment =
      "in vec4 v_colour;\n"
      "uniform vec4 u_colour;\n"
      "void main() { halvren_frag_color = u_colour * v_colour; }\n";
  platform::D3D9Program* program = nullptr;
  std::string errors;
  ASSERT_EQ(platform::d3d9_create_program(dev_, vertex, fragment, &program, &errors), D3D_OK) << errors;
  EXPECT_NE(platform::d3d9_program_gl_name(program), 0u);
  UploadLog log;
  ASSERT_EQ(platform::d3d9_set_program(dev_, program, upload_colour, &log), D3D_OK);
  // Clip-space quad over the top-left quarter: x -1..0, y 0..1.
  const XyzColour q[4] = {
      {-1, 1, 0, 0xFFFFFFFF}, {0, 1, 0, 0xFFFFFFFF}, {0, 0, 0, 0xFFFFFFFF}, {-1, 0, 0, 0xFFFFFFFF}};
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->SetFVF(kFvfXyzColour);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  EXPECT_EQ(log.calls, 1);
  D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 0, 0, 0xFF00FF, 0));
  EXPECT_TRUE(rgb_near(img, 31, 23, 0xFF00FF, 0));
  EXPECT_TRUE(rgb_near(img, 32, 23, 0, 0));
  EXPECT_TRUE(rgb_near(img, 31, 24, 0, 0));

  // Destroying the program returns the device to fixed function.
  platform::d3d9_destroy_program(program);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(XyzColour)), D3D_OK);
  EXPECT_TRUE(rgb_near(read(), 5, 5, 0xFFFFFF, 0));
  EXPECT_EQ(log.calls, 1);

  platform::D3D9Program* broken = nullptr;
  EXPECT_EQ(platform::d3d9_create_program(dev_, vertex, "void main() { nonsense }", &broken, &errors),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(broken, nullptr);
  EXPECT_FALSE(errors.empty());
}

// The back buffer keeps its pixels across presents (the GUI redraws only
// what changed); a present copies without clearing.
TEST_F(D3D9Gl, BackBufferPersistsAcrossPresent) {
  rect(0, 0, 8, 8, 0xFF00FF00);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  RECT part{0, 0, 16, 16};
  ASSERT_EQ(dev_->Present(&part, &part, nullptr, nullptr), D3D_OK);
  rect(10, 0, 18, 8, 0xFFFF0000);
  const D3DImage img = read();
  EXPECT_TRUE(rgb_near(img, 3, 3, 0x00FF00, 0));
  EXPECT_TRUE(rgb_near(img, 13, 3, 0xFF0000, 0));
}

// Autogenerated mipmaps are built from level 0 when a mip filter samples.
TEST_F(D3D9Gl, AutogeneratedMipmapsFollowUploads) {
  std::vector<DWORD> texels(16 * 16, 0xFFFF0000);
  for (size_t i = 0; i < texels.size(); i += 2) texels[i] = 0xFF0000FF;  // red/blue stripes
  IDirect3DTexture9* tex = texture(16, 16, texels, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
  unlit_textured(tex, D3DTEXF_LINEAR);
  dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  // A 2x2 quad showing the 16x16 texture samples the 2x2 level: purple.
  const RhwTex q[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                       {1.5f, -0.5f, 0.5f, 1, 1, 0},
                       {1.5f, 1.5f, 0.5f, 1, 1, 1},
                       {-0.5f, 1.5f, 0.5f, 1, 0, 1}};
  dev_->SetFVF(kFvfRhwTex);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwTex)), D3D_OK);
  EXPECT_TRUE(rgb_near(read(), 0, 0, 0x800080, 3));
}

}  // namespace
