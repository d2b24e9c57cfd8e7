// The device's state cache: Direct3D 9's initial values, Get answering what
// Set stored, and state blocks (recording, capture, apply, the save-and-
// restore pattern of materials). Runs on the recording backend: no GL.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"

namespace {

// Each test gets a fresh 320x240 recording device from SetUp. TearDown expects the device's
// reference count to reach 0, so every texture, state block or GetTexture reference a test takes
// must be released before the test ends.
class D3D9State : public ::testing::Test {
 protected:
  // If creation fails, the ASSERT ends SetUp and dev_ may still be null, which is why TearDown
  // checks it before releasing.
  void SetUp() override { ASSERT_EQ(platform::create_recording_device(320, 240, &dev_), D3D_OK); }
  void TearDown() override {
    if (dev_) {
      EXPECT_EQ(dev_->Release(), 0);
    }
  }
  // The three readers share one pattern: v starts at a value no checked state expects, so a Get
  // that returns D3D_OK without writing shows up as a mismatch rather than passing by accident.
  DWORD rs(D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(dev_->GetRenderState(s, &v), D3D_OK);
    return v;
  }
  DWORD tss(DWORD stage, D3DTEXTURESTAGESTATETYPE t) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(dev_->GetTextureStageState(stage, t, &v), D3D_OK);
    return v;
  }
  DWORD samp(DWORD s, D3DSAMPLERSTATETYPE t) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(dev_->GetSamplerState(s, t, &v), D3D_OK);
    return v;
  }
  // Owned by the fixture and released only in TearDown.
  IDirect3DDevice9* dev_ = nullptr;
};

TEST_F(D3D9State, StartsFromTheDocumentedDefaults) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  };
  const Case cases[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},  // an automatic depth buffer was asked for
      {D3DRS_ZWRITEENABLE, TRUE},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_FILLMODE, D3DFILL_SOLID},
      {D3DRS_LIGHTING, TRUE},
      {D3DRS_AMBIENT, 0},
      {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},
      {D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {D3DRS_ALPHATESTENABLE, FALSE},
      {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRS_ALPHAREF, 0},
      {D3DRS_SPECULARENABLE, FALSE},
      {D3DRS_FOGENABLE, FALSE},
      {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
      {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
      {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
      {D3DRS_COLORVERTEX, TRUE},
      {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
      {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
      {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
      {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
      {D3DRS_SCISSORTESTENABLE, FALSE},
      {D3DRS_STENCILENABLE, FALSE},
      {D3DRS_COLORWRITEENABLE, 0xF},
      {D3DRS_POINTSIZE, d3d_float_bits(1.0f)},
      {D3DRS_POINTSCALE_A, d3d_float_bits(1.0f)},
      {D3DRS_POINTSCALE_B, d3d_float_bits(0.0f)},
      {D3DRS_POINTSPRITEENABLE, FALSE},
      {D3DRS_FOGSTART, d3d_float_bits(0.0f)},
      {D3DRS_FOGEND, d3d_float_bits(1.0f)},
      {D3DRS_FOGDENSITY, d3d_float_bits(1.0f)},
  };
  // The state number is streamed into the failure message because the loop gives no other clue
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(rs(c.state), c.value) << "render state " << c.state;

  // By default only stage 0 is active: colour modulates texture by current, and alpha takes arg1.
  // Stages 1 to 7 start disabled.
  EXPECT_EQ(tss(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
  EXPECT_EQ(tss(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
  for (DWORD s = 1; s < 8; ++s) {
    EXPECT_EQ(tss(s, D3DTSS_COLOROP), D3DTOP_DISABLE) << s;
    EXPECT_EQ(tss(s, D3DTSS_ALPHAOP), D3DTOP_DISABLE) << s;
  }
  // Arguments and sampler states are the same on stages 0 to 7. TEXCOORDINDEX equals the stage
  // number, so stage s reads coordinate set s.
  for (DWORD s = 0; s < 8; ++s) {
    EXPECT_EQ(tss(s, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    EXPECT_EQ(tss(s, D3DTSS_COLORARG2), D3DTA_CURRENT);
    EXPECT_EQ(tss(s, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
    EXPECT_EQ(tss(s, D3DTSS_ALPHAARG2), D3DTA_CURRENT);
    EXPECT_EQ(tss(s, D3DTSS_TEXCOORDINDEX), s);
    EXPECT_EQ(samp(s, D3DSAMP_MINFILTER), D3DTEXF_POINT);
    EXPECT_EQ(samp(s, D3DSAMP_MAGFILTER), D3DTEXF_POINT);
    EXPECT_EQ(samp(s, D3DSAMP_MIPFILTER), D3DTEXF_NONE);
    EXPECT_EQ(samp(s, D3DSAMP_ADDRESSU), D3DTADDRESS_WRAP);
    EXPECT_EQ(samp(s, D3DSAMP_MAXANISOTROPY), 1u);
  }

  // Viewport and scissor both cover the whole 320x240 target given at creation, with depth from 0
  // to 1.
  D3DVIEWPORT9 vp{};
  ASSERT_EQ(dev_->GetViewport(&vp), D3D_OK);
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Y, 0u);
  EXPECT_EQ(vp.Width, 320u);
  EXPECT_EQ(vp.Height, 240u);
  EXPECT_EQ(vp.MinZ, 0.0f);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  RECT sc{};
  ASSERT_EQ(dev_->GetScissorRect(&sc), D3D_OK);
  EXPECT_EQ(sc.left, 0);
  EXPECT_EQ(sc.top, 0);
  EXPECT_EQ(sc.right, 320);
  EXPECT_EQ(sc.bottom, 240);

  // D3DTS_WORLDMATRIX(n) is 256+n, so indices 7 and 200 check that world matrices beyond the first
  // are also identity.
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD, D3DTS_WORLDMATRIX(7),
                                  D3DTS_WORLDMATRIX(200), D3DTS_TEXTURE3}) {
    D3DMATRIX m{};
    ASSERT_EQ(dev_->GetTransform(t, &m), D3D_OK);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << "transform " << t;
    }
  }
  // The 0xFF bytes make every float a NaN, which never compares equal to 0.0f. The checks below
  // therefore pass only if GetMaterial wrote zeros.
  D3DMATERIAL9 mat;
  std::memset(&mat, 0xFF, sizeof(mat));
  ASSERT_EQ(dev_->GetMaterial(&mat), D3D_OK);
  EXPECT_EQ(mat.Diffuse.a, 0.0f);
  EXPECT_EQ(mat.Emissive.r, 0.0f);
  EXPECT_EQ(mat.Power, 0.0f);
  // Starts at 1 so that a GetFVF that writes nothing fails the check against 0.
  DWORD fvf = 1;
  ASSERT_EQ(dev_->GetFVF(&fvf), D3D_OK);
  EXPECT_EQ(fvf, 0u);
}

TEST_F(D3D9State, GetAnswersWhatSetStored) {
  // Float render states travel as their bit patterns. 10.0f goes through d3d_float_bits and back
  // through d3d_bits_float exactly.
  ASSERT_EQ(dev_->SetRenderState(D3DRS_FOGSTART, d3d_float_bits(10.0f)), D3D_OK);
  ASSERT_EQ(dev_->SetRenderState(D3DRS_FOGCOLOR, 0x80FF00FF), D3D_OK);
  EXPECT_EQ(d3d_bits_float(rs(D3DRS_FOGSTART)), 10.0f);
  EXPECT_EQ(rs(D3DRS_FOGCOLOR), 0x80FF00FFu);

  // The values 1 to 16 fill the matrix row by row, so a transposed or partly stored matrix would
  // differ in the memcmp.
  D3DMATRIX world{};
  for (int i = 0; i < 16; ++i) world.m[i / 4][i % 4] = static_cast<float>(i + 1);
  ASSERT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(3), &world), D3D_OK);
  ASSERT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(100), &world), D3D_OK);
  D3DMATRIX back{};
  ASSERT_EQ(dev_->GetTransform(D3DTS_WORLDMATRIX(3), &back), D3D_OK);
  EXPECT_EQ(std::memcmp(&back, &world, sizeof(world)), 0);
  ASSERT_EQ(dev_->GetTransform(D3DTS_WORLDMATRIX(100), &back), D3D_OK);
  EXPECT_EQ(std::memcmp(&back, &world, sizeof(world)), 0);
  // Value 5 lies between D3DTS_PROJECTION (3) and D3DTS_TEXTURE0 (16) and names no transform, so
  // Set rejects it.
  EXPECT_EQ(dev_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(5), &world), D3DERR_INVALIDCALL);

  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ASSERT_EQ(dev_->SetPixelShaderConstantF(0, colour, 1), D3D_OK);
  float got[4] = {};
  ASSERT_EQ(dev_->GetPixelShaderConstantF(0, got, 1), D3D_OK);
  EXPECT_EQ(std::memcmp(got, colour, sizeof(got)), 0);
  // A count of 2 starting at 223 covers registers 223 and 224. The second lies past the end, so
  // the whole call is rejected.
  EXPECT_EQ(dev_->SetPixelShaderConstantF(223, colour, 2), D3DERR_INVALIDCALL);

  // Stage 8 is one past stages 0 to 7, and sampler 16 is one past samplers 0 to 15. The vertex
  // texture sampler number is far larger and is still accepted.
  EXPECT_EQ(dev_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetSamplerState(16, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3D_OK);

  // X 300 plus width 40 reaches 340, past the 320-pixel target.
  D3DVIEWPORT9 too_big{300, 0, 40, 10, 0.0f, 1.0f};
  EXPECT_EQ(dev_->SetViewport(&too_big), D3DERR_INVALIDCALL);
}

TEST_F(D3D9State, RecordingLeavesTheDeviceAloneAndApplySetsTheBlock) {
  // Recording does not nest: a second Begin while recording fails.
  ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
  EXPECT_EQ(dev_->BeginStateBlock(), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
  ASSERT_EQ(dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
  ASSERT_EQ(dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC), D3D_OK);
  // Resource creation while recording still happens.
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  ASSERT_EQ(dev_->SetTexture(0, tex), D3D_OK);
  IDirect3DStateBlock9* block = nullptr;
  // End returns the block and stops recording. A second End fails and leaves again null.
  ASSERT_EQ(dev_->EndStateBlock(&block), D3D_OK);
  ASSERT_NE(block, nullptr);
  IDirect3DStateBlock9* again = nullptr;
  EXPECT_EQ(dev_->EndStateBlock(&again), D3DERR_INVALIDCALL) << "not recording any more";
  EXPECT_EQ(again, nullptr);

  // None of the Sets made while recording reached the device, which still shows its defaults.
  EXPECT_EQ(rs(D3DRS_CULLMODE), D3DCULL_CCW);
  EXPECT_EQ(rs(D3DRS_FILLMODE), D3DFILL_SOLID);
  EXPECT_EQ(tss(1, D3DTSS_COLOROP), D3DTOP_DISABLE);
  EXPECT_EQ(samp(0, D3DSAMP_MINFILTER), D3DTEXF_POINT);
  // The pointer 1 is never dereferenced. It only shows that GetTexture really wrote null.
  IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  ASSERT_EQ(dev_->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, nullptr);

  // The block holds the texture: it survives its creator's release.
  EXPECT_EQ(tex->Release(), 1);
  ASSERT_EQ(block->Apply(), D3D_OK);
  EXPECT_EQ(rs(D3DRS_CULLMODE), D3DCULL_NONE);
  EXPECT_EQ(rs(D3DRS_FILLMODE), D3DFILL_WIREFRAME);
  EXPECT_EQ(tss(1, D3DTSS_COLOROP), D3DTOP_ADD);
  EXPECT_EQ(samp(0, D3DSAMP_MINFILTER), D3DTEXF_ANISOTROPIC);
  ASSERT_EQ(dev_->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, tex);
  bound->Release();
  // Unrecorded states keep their values.
  EXPECT_EQ(rs(D3DRS_LIGHTING), TRUE);
  // With the block gone, the device's own binding from Apply still holds the texture.
  EXPECT_EQ(block->Release(), 0);
  ASSERT_EQ(dev_->SetTexture(0, nullptr), D3D_OK);  // frees the texture
}

TEST_F(D3D9State, CaptureRefreshesOnlyTheRecordedStates) {
  ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(dev_->EndStateBlock(&block), D3D_OK);

  // SRCBLEND is recorded and now changed. DESTBLEND is not recorded. ALPHABLENDENABLE is still
  // FALSE because recording left the device alone.
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCCOLOR);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // Capture copies current device values into recorded states only: ALPHABLENDENABLE FALSE and
  // SRCBLEND INVSRCCOLOR.
  ASSERT_EQ(block->Capture(), D3D_OK);
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  // Apply returns the two recorded states to their captured values. DESTBLEND keeps the SRCCOLOR
  // set just before.
  ASSERT_EQ(block->Apply(), D3D_OK);
  EXPECT_EQ(rs(D3DRS_ALPHABLENDENABLE), FALSE) << "captured value";
  EXPECT_EQ(rs(D3DRS_SRCBLEND), D3DBLEND_INVSRCCOLOR) << "captured value";
  EXPECT_EQ(rs(D3DRS_DESTBLEND), D3DBLEND_SRCCOLOR) << "not in the block";

  ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
  // While recording, an existing block can neither capture nor apply.
  EXPECT_EQ(block->Capture(), D3DERR_INVALIDCALL);
  EXPECT_EQ(block->Apply(), D3DERR_INVALIDCALL);
  IDirect3DStateBlock9* empty = nullptr;
  // Ending the recording yields a block with nothing recorded, released at once.
  ASSERT_EQ(dev_->EndStateBlock(&empty), D3D_OK);
  EXPECT_EQ(empty->Release(), 0);
  EXPECT_EQ(block->Release(), 0);
}

// A material records the same states twice: the first block restores, the
// second applies. begin = Capture restore + Apply apply; end = Apply restore.
TEST_F(D3D9State, MaterialSaveAndRestorePattern) {
  IDirect3DTexture9* glyphs = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &glyphs, nullptr), D3D_OK);
  // The same texture, five states and emissive material each time. An ASSERT inside this lambda
  // returns only from the lambda, not from the test.
  auto record = [&](IDirect3DStateBlock9** out) {
    ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
    dev_->SetTexture(0, glyphs);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    dev_->SetRenderState(D3DRS_ALPHAREF, 1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    D3DMATERIAL9 m{};
    m.Emissive = D3DCOLORVALUE{1, 0, 0, 1};
    dev_->SetMaterial(&m);
    ASSERT_EQ(dev_->EndStateBlock(out), D3D_OK);
  };
  IDirect3DStateBlock9* restore = nullptr;
  IDirect3DStateBlock9* apply = nullptr;
  record(&restore);
  record(&apply);

  // The caller's own state before the material draws.
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  dev_->SetRenderState(D3DRS_ALPHAREF, 7);
  // ZFUNC is in neither block, so neither Apply may touch it.
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);

  // Capture must come before apply->Apply: reversed, restore would capture the material's own
  // values and the end would restore nothing.
  ASSERT_EQ(restore->Capture(), D3D_OK);  // begin
  ASSERT_EQ(apply->Apply(), D3D_OK);
  EXPECT_EQ(rs(D3DRS_CULLMODE), D3DCULL_NONE);
  EXPECT_EQ(rs(D3DRS_FILLMODE), D3DFILL_WIREFRAME);
  EXPECT_EQ(tss(0, D3DTSS_COLORARG2), D3DTA_TFACTOR);
  IDirect3DBaseTexture9* bound = nullptr;
  dev_->GetTexture(0, &bound);
  EXPECT_EQ(bound, glyphs);
  if (bound) bound->Release();

  // CULLMODE CW and ALPHAREF 7 come from the caller. FILLMODE, COLORARG2, MAGFILTER, the material
  // and the null texture are the defaults captured at begin.
  ASSERT_EQ(restore->Apply(), D3D_OK);  // end
  EXPECT_EQ(rs(D3DRS_CULLMODE), D3DCULL_CW);
  EXPECT_EQ(rs(D3DRS_FILLMODE), D3DFILL_SOLID);
  EXPECT_EQ(rs(D3DRS_ALPHAREF), 7u);
  EXPECT_EQ(rs(D3DRS_ZFUNC), D3DCMP_GREATER);
  EXPECT_EQ(tss(0, D3DTSS_COLORARG2), D3DTA_CURRENT);
  EXPECT_EQ(samp(0, D3DSAMP_MAGFILTER), D3DTEXF_POINT);
  D3DMATERIAL9 m{};
  dev_->GetMaterial(&m);
  EXPECT_EQ(m.Emissive.r, 0.0f);
  // Null here means there is no reference to release.
  dev_->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);

  EXPECT_EQ(restore->Release(), 0);
  EXPECT_EQ(apply->Release(), 0);
  // Reaches 0 only because both blocks and the device binding have let go of the texture by now.
  EXPECT_EQ(glyphs->Release(), 0);
}

// The particle system's first render records "saved" and "particle" with
// the same states and then applies "saved": it holds the particle values,
// so they stay set for whatever draws next in that frame.
TEST_F(D3D9State, FirstFrameSavedBlockHoldsTheRecordedValues) {
  // Results go unchecked here: a failure shows up in the state reads after Apply.
  auto record = [&](IDirect3DStateBlock9** out) {
    dev_->BeginStateBlock();
    dev_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev_->EndStateBlock(out);
  };
  IDirect3DStateBlock9* saved = nullptr;
  IDirect3DStateBlock9* particle = nullptr;
  record(&saved);
  record(&particle);
  // saved was never captured, so it still holds the recorded particle values and applying it sets
  // them.
  ASSERT_EQ(saved->Apply(), D3D_OK);
  EXPECT_EQ(rs(D3DRS_ZWRITEENABLE), FALSE);
  EXPECT_EQ(rs(D3DRS_DESTBLEND), D3DBLEND_ONE);
  EXPECT_EQ(rs(D3DRS_POINTSPRITEENABLE), TRUE);
  // Later frames: capture, apply particle, draw, apply saved restores.
  dev_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  // Capturing after ZWRITEENABLE becomes TRUE makes saved hold TRUE, so the later Apply restores
  // it after the particle draw.
  saved->Capture();
  particle->Apply();
  EXPECT_EQ(rs(D3DRS_ZWRITEENABLE), FALSE);
  saved->Apply();
  EXPECT_EQ(rs(D3DRS_ZWRITEENABLE), TRUE);
  saved->Release();
  particle->Release();
}

TEST_F(D3D9State, CreateStateBlockAllCapturesEverything) {
  dev_->SetRenderState(D3DRS_AMBIENT, 0x00102030);
  D3DMATRIX view{};
  view._11 = view._22 = view._33 = view._44 = 2.0f;
  dev_->SetTransform(D3DTS_VIEW, &view);
  IDirect3DStateBlock9* all = nullptr;
  // D3DSBT_ALL captures every state's value at creation: ambient 0x00102030 and the view matrix
  // with 2 on the diagonal.
  ASSERT_EQ(dev_->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
  dev_->SetRenderState(D3DRS_AMBIENT, 0);
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  dev_->SetTransform(D3DTS_VIEW, &identity);
  ASSERT_EQ(all->Apply(), D3D_OK);
  EXPECT_EQ(rs(D3DRS_AMBIENT), 0x00102030u);
  D3DMATRIX back{};
  dev_->GetTransform(D3DTS_VIEW, &back);
  EXPECT_EQ(back._11, 2.0f);
  EXPECT_EQ(all->Release(), 0);

  IDirect3DStateBlock9* pixel = nullptr;
  // The pixel-state block captures ALPHAREF at its default 0. Applying it resets ALPHAREF from 9
  // to 0, while AMBIENT, a vertex state, keeps 5.
  ASSERT_EQ(dev_->CreateStateBlock(D3DSBT_PIXELSTATE, &pixel), D3D_OK);
  dev_->SetRenderState(D3DRS_AMBIENT, 5);   // a vertex state
  dev_->SetRenderState(D3DRS_ALPHAREF, 9);  // a pixel state
  pixel->Apply();
  EXPECT_EQ(rs(D3DRS_AMBIENT), 5u);
  EXPECT_EQ(rs(D3DRS_ALPHAREF), 0u);
  pixel->Release();
}

TEST_F(D3D9State, CallsFromAnotherThreadFailAndChangeNothing) {
  // Each result starts at a value different from its expected outcome, so every check reflects the
  // call's own return.
  HRESULT set = D3D_OK, draw = D3D_OK, surface = E_FAIL;
  IDirect3DSurface9* made = nullptr;
  std::thread other([&] {
    set = dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    draw = dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    surface = dev_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &made, nullptr);
  });
  // The results are written by the other thread, so they are read only after join.
  other.join();
  EXPECT_EQ(set, D3DERR_INVALIDCALL);
  EXPECT_EQ(draw, D3DERR_INVALIDCALL);
  EXPECT_EQ(surface, D3D_OK);
  // The rejected call from the other thread left CULLMODE at its default.
  EXPECT_EQ(rs(D3DRS_CULLMODE), D3DCULL_CCW);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Release(), 0);
}

}  // namespace
