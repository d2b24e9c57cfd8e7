// Breadth of the fixed-function emulation on the GL backend: every texture
// operation and argument a file can store, the fog modes, texture
// coordinate generation and transforms, vertex formats, material sources
// and point states each build a working program (a draw that cannot build
// its program fails with D3DERR_DRIVERINTERNALERROR). A few of the rarer
// operations are checked by value as well.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_api.h"
#include "support/d3d_test_device.h"

namespace {

// The field order follows kFvf: a position with rhw, diffuse, specular, then one 2-D coordinate
// set.
struct Vertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Each test gets a 32 x 32 GL device. A 1 x 1 texture is bound on stages 0 and 1, TEXTUREFACTOR is
// set, and kFvf is the current vertex format.
class D3D9FixedFunction : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(32, 32, &error);
    ASSERT_TRUE(t_) << error;
    dev_ = t_->device();
    // A default-pool texture is filled by writing a system-memory surface and copying it in with
    // UpdateSurface.
    ASSERT_EQ(dev_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex_, nullptr), D3D_OK);
    IDirect3DSurface9* s = nullptr;
    dev_->CreateOffscreenPlainSurface(1, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
    D3DLOCKED_RECT lr{};
    s->LockRect(&lr, nullptr, 0);
    *static_cast<DWORD*>(lr.pBits) = 0x80FF8000;  // a 0.5, r 1, g 0.5, b 0
    s->UnlockRect();
    IDirect3DSurface9* level = nullptr;
    tex_->GetSurfaceLevel(0, &level);
    dev_->UpdateSurface(s, nullptr, level, nullptr);
    level->Release();
    s->Release();
    // Both stages get the texture, so D3DTA_TEXTURE has something to read in stage 1 as well.
    dev_->SetTexture(0, tex_);
    dev_->SetTexture(1, tex_);
    dev_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060);
    dev_->SetFVF(kFvf);
  }
  void TearDown() override {
    // Nothing the layer did was an error to GL.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (tex_) tex_->Release();
    t_.reset();
  }
  // Draws a 4 x 4 pixel quad in the top-left corner with the given diffuse colour, a fixed
  // specular and texture coordinates from 0 to 1. It returns the draw's result for the caller to
  // check.
  HRESULT quad(DWORD diffuse = 0xFF4080FF) {
    const Vertex v[4] = {{0, 0, 0.5f, 1, diffuse, 0xFF102030, 0, 0},
                         {4, 0, 0.5f, 1, diffuse, 0xFF102030, 1, 0},
                         {4, 4, 0.5f, 1, diffuse, 0xFF102030, 1, 1},
                         {0, 4, 0.5f, 1, diffuse, 0xFF102030, 0, 1}};
    return dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex));
  }
  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* dev_ = nullptr;
  IDirect3DTexture9* tex_ = nullptr;
};

// This steps through every enum value from SELECTARG1 to LERP. Colour and alpha use the same
// operation on both stages.
TEST_F(D3D9FixedFunction, EveryTextureOperationBuildsInEveryStage) {
  // Stage 1 runs the operation on stage 0's result, stage 0 on the inputs.
  for (DWORD op = D3DTOP_SELECTARG1; op <= D3DTOP_LERP; ++op) {
    for (DWORD stage = 0; stage < 2; ++stage) {
      dev_->SetTextureStageState(stage, D3DTSS_COLOROP, op);
      dev_->SetTextureStageState(stage, D3DTSS_ALPHAOP, op);
    }
    EXPECT_EQ(quad(), D3D_OK) << "op " << op;
  }
}

TEST_F(D3D9FixedFunction, EveryArgumentAndModifierBuilds) {
  const DWORD bases[] = {D3DTA_DIFFUSE,  D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR,
                         D3DTA_SPECULAR, D3DTA_TEMP,    D3DTA_CONSTANT};
  const DWORD modifiers[] = {0, D3DTA_COMPLEMENT, D3DTA_ALPHAREPLICATE,
                             D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE};
  const D3DTEXTURESTAGESTATETYPE slots[] = {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                            D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
  // MULTIPLYADD and LERP read all three arguments, so the ARG0 slots are used too. Stage 0 writes
  // TEMP, so D3DTA_TEMP in stage 1 reads a value that was written.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_LERP);
  dev_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_LERP);
  dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MULTIPLYADD);
  // D3DTA_CONSTANT reads this per-stage value in stage 1.
  dev_->SetTextureStageState(1, D3DTSS_CONSTANT, 0x40404040);
  // Each round puts a different argument in every slot of both stages, so
  // every argument meets every slot and every modifier.
  for (int round = 0; round < 7; ++round) {
    for (int k = 0; k < 6; ++k) {
      // In round 0, slot 0 of stage 0 gets DIFFUSE with no modifier, and slot 0 of stage 1 gets
      // bases[3], TFACTOR, with modifiers[1], COMPLEMENT. As round runs 0..6, (k + round) % 7
      // takes every value, so each slot sees every base.
      dev_->SetTextureStageState(0, slots[k], bases[(k + round) % 7] | modifiers[(k + round) % 4]);
      dev_->SetTextureStageState(1, slots[k], bases[(k + round + 3) % 7] | modifiers[(k + round + 1) % 4]);
    }
    EXPECT_EQ(quad(), D3D_OK) << "round " << round;
  }
}

TEST_F(D3D9FixedFunction, RarerOperationsByValue) {
  // Worked cases with T = (1, 0.5, 0) and D = (0.25, 0.5, 1). MODULATE2X gives 2 T D = (0.5, 0.5,
  // 0), or 0x808000. ADDSIGNED gives (0.75, 0.5, 0.5), or 0xBF8080. MULTIPLYADD gives (0.5, 0.75,
  // 1), or 0x80BFFF.
  struct Case {
    DWORD op, arg0, arg1, arg2;
    uint32_t rgb;
  };
  // Texture (1, 0.5, 0), diffuse (0.25, 0.5, 1), TFACTOR (0.125, 0.25, 0.376).
  const Case cases[] = {
      {D3DTOP_MULTIPLYADD, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80BFFF},  // D + T x D
      {D3DTOP_LERP, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x586000},         // D T + (1 - D) F
      {D3DTOP_MODULATE2X, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x808000},
      {D3DTOP_ADDSIGNED, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xBF8080},  // T + D - 0.5
      {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xFF8000},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFBF80},  // T + T.a x D
  };
  dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  float x = 0;
  // Each case draws a 4 x 4 quad on rows 10..14, 5 pixels to the right of the last. The six quads
  // span x = 0..29 of the 32-pixel width.
  for (const Case& c : cases) {
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG0, c.arg0);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    const Vertex v[4] = {{x, 10, 0.5f, 1, 0xFF4080FF, 0, 0, 0},
                         {x + 4, 10, 0.5f, 1, 0xFF4080FF, 0, 1, 0},
                         {x + 4, 14, 0.5f, 1, 0xFF4080FF, 0, 1, 1},
                         {x, 14, 0.5f, 1, 0xFF4080FF, 0, 0, 1}};
    // Diffuse 0xFF4080FF is (0.25, 0.5, 1), the D of the worked cases.
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex)), D3D_OK);
    x += 5;
  }
  const halvren_test::D3DImage img = t_->read_back();
  x = 0;
  for (const Case& c : cases) {
    // The pixel at (x + 1, 11) lies inside each quad, clear of its edges.
    EXPECT_TRUE(halvren_test::rgb_near(img, static_cast<int>(x) + 1, 11, c.rgb, 2)) << "op " << c.op;
    x += 5;
  }
}

TEST_F(D3D9FixedFunction, FogModesCoordinatesFormatsAndSourcesBuild) {
  // The three table fog modes come first. Then table fog is turned off, and the next quad's fog
  // comes from the vertex.
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  for (DWORD mode : {DWORD{D3DFOG_EXP}, DWORD{D3DFOG_EXP2}, DWORD{D3DFOG_LINEAR}}) {
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, mode);
    EXPECT_EQ(quad(), D3D_OK) << "table fog " << mode;
  }
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  EXPECT_EQ(quad(), D3D_OK) << "fog from the specular alpha";

  // Transformed vertices: vertex fog, texture coordinate generation and
  // transforms, every position and texture-coordinate size, lighting.
  struct Big {
    // The field order follows the FVF: XYZW, normal, point size, diffuse, specular, then four
    // coordinate sets sized 1, 3, 4 and 2, matching the TEXCOORDSIZE macros.
    float x, y, z, w;  // XYZW
    float nx, ny, nz;
    float size;
    DWORD diffuse, specular;
    float t0[1], t1[3], t2[4], t3[2];
  };
  const DWORD fvf = D3DFVF_XYZW | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                    D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE3(1) |
                    D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE2(3);
  // The vertices are zero-filled and then set to (0, 0), (1, 0) and (0, 1) with w = 1, a normal
  // facing -z, point size 2 and white colours.
  Big v[3] = {};
  for (int i = 0; i < 3; ++i) {
    v[i].x = i == 1 ? 1.0f : 0.0f;
    v[i].y = i == 2 ? 1.0f : 0.0f;
    v[i].w = 1;
    v[i].nz = -1;
    v[i].size = 2;
    v[i].diffuse = v[i].specular = 0xFFFFFFFF;
  }
  dev_->SetFVF(fvf);
  // With culling off, the triangle's winding cannot drop it.
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  for (DWORD mode : {DWORD{D3DFOG_EXP}, DWORD{D3DFOG_EXP2}, DWORD{D3DFOG_LINEAR}}) {
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Big)), D3D_OK) << "vertex fog " << mode;
  }
  // Texture coordinates: each generation mode once, set numbers past the
  // format's sets, and every transform count, projected or not.
  struct Coords {
    DWORD index0, index1, flags;
  };
  const Coords coords[] = {
      {D3DTSS_TCI_PASSTHRU | 0, 1, D3DTTFF_DISABLE},
      {D3DTSS_TCI_PASSTHRU | 2, 3, D3DTTFF_COUNT2},
      {D3DTSS_TCI_PASSTHRU | 4, 7, D3DTTFF_COUNT1},
      {D3DTSS_TCI_CAMERASPACENORMAL, D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED},
      {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTSS_TCI_SPHEREMAP, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED},
  };
  // Stage 1 modulates its texture, so its coordinate set is used.
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  for (const Coords& c : coords) {
    dev_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index0);
    dev_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, c.index1);
    dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    dev_->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Big)), D3D_OK)
        << c.index0 << " " << c.flags;
  }
  dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
  const D3DRENDERSTATETYPE sources[] = {D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
                                        D3DRS_SPECULARMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE};
  for (DWORD round = 0; round < 3; ++round) {
    // Material sources 0, 1 and 2 are D3DMCS_MATERIAL, COLOR1 and COLOR2. Over the three rounds,
    // each of the four states takes each of the three.
    for (DWORD k = 0; k < 4; ++k) dev_->SetRenderState(sources[k], (k + round) % 3);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Big)), D3D_OK) << "sources " << round;
  }
  dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  dev_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  // With point sprites and scaling on, each of the three points carries its own size of 2.
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 3, v, sizeof(Big)), D3D_OK);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Two line-strip primitives and one triangle-strip primitive each use exactly the three vertices
  // given.
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, v, sizeof(Big)), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 1, v, sizeof(Big)), D3D_OK);

  // Blend weights are skipped; other formats and filters just work.
  struct Blended {
    // D3DFVF_XYZB2 puts two blend-weight floats after the position.
    float x, y, z, b0, b1;
    DWORD diffuse;
  };
  const Blended b[3] = {
      {0, 0, 0, 1, 0, 0xFFFFFFFF}, {1, 0, 0, 1, 0, 0xFFFFFFFF}, {0, 1, 0, 1, 0, 0xFFFFFFFF}};
  dev_->SetFVF(D3DFVF_XYZB2 | D3DFVF_DIFFUSE);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, b, sizeof(Blended)), D3D_OK);
}

// Every texture format of the table uploads and samples.
TEST_F(D3D9FixedFunction, EveryTableFormatUploadsAndSamples) {
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,        D3DFMT_A1R5G5B5,
                               D3DFMT_A4R4G4B4, D3DFMT_L8,       D3DFMT_A8L8,          D3DFMT_L16,
                               D3DFMT_R32F,     D3DFMT_A8,       D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F};
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  for (D3DFORMAT f : formats) {
    IDirect3DTexture9* tex = nullptr;
    // Each format gets a 4 x 4 texture and a system-memory surface of the same format, copied in
    // with UpdateSurface.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, f, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK) << f;
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, f, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK) << f;
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    EXPECT_EQ(dev_->UpdateSurface(s, nullptr, level, nullptr), D3D_OK) << f;
    level->Release();
    s->Release();
    dev_->SetTexture(0, tex);
    EXPECT_EQ(quad(), D3D_OK) << f;
    // Stage 0 is unbound before the texture is released.
    dev_->SetTexture(0, nullptr);
    tex->Release();
  }
  // A managed texture is lockable and uploads at unlock.
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // 0xFF00FFFF is cyan. Stage 0 selects its first argument, set above, and the readback at (1, 1)
  // is expected to be 0x00FFFF.
  for (int i = 0; i < 4; ++i) static_cast<DWORD*>(lr.pBits)[i] = 0xFF00FFFF;
  ASSERT_EQ(managed->UnlockRect(0), D3D_OK);
  dev_->SetTexture(0, managed);
  ASSERT_EQ(quad(), D3D_OK);
  EXPECT_TRUE(halvren_test::rgb_near(t_->read_back(), 1, 1, 0x00FFFF, 0));
  dev_->SetTexture(0, nullptr);
  managed->Release();
}

}  // namespace
