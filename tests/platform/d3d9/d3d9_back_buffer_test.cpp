// The back buffer after a window resize (both backends) and the present
// rate cap of interval ONE where nothing paces the swaps (the offscreen
// driver), with the clock and the sleep injected.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/timer.h"
#include "support/d3d_test_device.h"

namespace {

using halvren_test::D3DTestDevice;
using halvren_test::pixel_near;

// Builds a windowed 64x48 X8R8G8B8 device with a D24S8 auto depth stencil for the given backend
// and present interval. The CreateDevice result is not checked, so a failure shows up only as a
// null return, which every caller asserts against.
IDirect3DDevice9* make_device(platform::D3D9BackendKind kind, UINT interval, UINT width = 64, UINT height = 48) {
  IDirect3D9* d3d = platform::create_direct3d9(kind);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = interval;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                    D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &device);
  // The factory is released as soon as CreateDevice returns; from here on the test holds only the
  // device.
  d3d->Release();
  return device;
}

// ---------------------------------------------------------------------------
// Resizing
// ---------------------------------------------------------------------------

class BackBufferResize : public ::testing::TestWithParam<platform::D3D9BackendKind> {};

// The back buffer and depth surfaces fetched before the resize must report the new size. The
// viewport and scissor must be reset to the whole new buffer, and render states set earlier must
// stay as they were.
TEST_P(BackBufferResize, NewSizeKeepsStatesAndEarlierSurfaces) {
  IDirect3DDevice9* device = make_device(GetParam(), D3DPRESENT_INTERVAL_IMMEDIATE);
  ASSERT_NE(device, nullptr);
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
  // A non-default cull mode and a small scissor make it possible to tell afterwards which state
  // was kept and which was reset.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  const RECT small{2, 3, 10, 12};
  device->SetScissorRect(&small);

  EXPECT_EQ(platform::resize_back_buffer(device, 100, 70), D3D_OK);
  D3DSURFACE_DESC desc{};
  // `back` was obtained before the resize and still reports 100x70, so earlier surface objects
  // follow the resize rather than describing the old 64x48 buffer.
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 100u);
  EXPECT_EQ(desc.Height, 70u);
  depth->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 100u);
  EXPECT_EQ(desc.Height, 70u);
  D3DVIEWPORT9 viewport{};
  device->GetViewport(&viewport);
  EXPECT_EQ(viewport.X, 0u);
  EXPECT_EQ(viewport.Width, 100u);
  EXPECT_EQ(viewport.Height, 70u);
  RECT scissor{};
  device->GetScissorRect(&scissor);
  // The scissor {2, 3, 10, 12} set before is replaced by the full buffer, so right and bottom
  // become 100 and 70.
  EXPECT_EQ(scissor.right, 100);
  EXPECT_EQ(scissor.bottom, 70);
  DWORD cull = 0;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CW));
  // A viewport reaching the new corner is now inside the buffer.
  D3DVIEWPORT9 corner{60, 40, 40, 30, 0.0f, 1.0f};
  // 60 + 40 = 100 and 40 + 30 = 70, so this viewport ends exactly at the new corner; in the old
  // 64x48 buffer it would lie outside.
  EXPECT_EQ(device->SetViewport(&corner), D3D_OK);

  // A size of zero, or 16385 (one past 16384), is rejected on either axis.
  for (UINT bad : {0u, 16385u}) {
    EXPECT_EQ(platform::resize_back_buffer(device, bad, 10), D3DERR_INVALIDCALL) << bad;
    EXPECT_EQ(platform::resize_back_buffer(device, 10, bad), D3DERR_INVALIDCALL) << bad;
  }
  device->BeginScene();
  // A resize inside BeginScene/EndScene is refused, and the buffer stays 100 wide, which is
  // checked after the scene ends.
  EXPECT_EQ(platform::resize_back_buffer(device, 30, 30), D3DERR_INVALIDCALL);
  device->EndScene();
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 100u);

  // The surfaces handed out before still release cleanly after the device.
  back->Release();
  depth->Release();
  EXPECT_EQ(platform::resize_back_buffer(nullptr, 10, 10), D3DERR_INVALIDCALL);
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(Backends, BackBufferResize,
                         ::testing::Values(platform::D3D9BackendKind::recording, platform::D3D9BackendKind::opengl));

struct RhwTex {
  float x, y, z, rhw, u, v;
};

// On GL the new buffer is cleared, read back at its new size, and a texture
// made before the resize still draws into its far corner.
TEST(BackBufferResizeGl, TextureFromBeforeDrawsIntoTheNewCorner) {
  std::string error;
  auto test_device = D3DTestDevice::create(32, 32, &error);
  ASSERT_TRUE(test_device) << error;
  IDirect3DDevice9* device = test_device->device();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  *static_cast<uint32_t*>(locked.pBits) = 0xFF20C040u;
  texture->UnlockRect(0);
  // The buffer is cleared to red before the resize, so black at (5,5) and (89,59) afterwards shows
  // the resized buffer was cleared rather than keeping the old pixels.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);

  ASSERT_EQ(platform::resize_back_buffer(device, 90, 60), D3D_OK);
  halvren_test::D3DImage image = test_device->read_back();
  ASSERT_EQ(image.width, 90u);
  ASSERT_EQ(image.height, 60u);
  EXPECT_TRUE(pixel_near(image, 5, 5, 0xFF000000u, 0));
  EXPECT_TRUE(pixel_near(image, 89, 59, 0xFF000000u, 0));

  // This pre-transformed quad covers x 70..90 and y 40..60, the bottom-right 20x20 of the 90x60
  // buffer. The texture is 1x1, so every pixel it covers samples its single texel.
  const RhwTex quad[4] = {{70, 40, 0, 1, 0, 0}, {90, 40, 0, 1, 1, 0}, {70, 60, 0, 1, 0, 1}, {90, 60, 0, 1, 1, 1}};
  device->BeginScene();
  device->SetTexture(0, texture);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwTex)), D3D_OK);
  device->EndScene();
  device->SetTexture(0, nullptr);
  image = test_device->read_back();
  // (89,59) lies inside the quad and takes the texel's colour. (69,59) is one column left of x =
  // 70, so it keeps the cleared black.
  EXPECT_TRUE(pixel_near(image, 89, 59, 0xFF20C040u, 1));
  EXPECT_TRUE(pixel_near(image, 69, 59, 0xFF000000u, 0));
  texture->Release();
}

// ---------------------------------------------------------------------------
// The present rate cap
// ---------------------------------------------------------------------------

uint64_t g_now = 0;
std::vector<uint64_t> g_sleeps;
// Records each requested wait and advances the fake clock by it, so the cap's next measurement
// already includes the time it slept.
void fake_sleep(uint64_t nanoseconds) {
  g_sleeps.push_back(nanoseconds);
  g_now += nanoseconds;
}

class PresentCap : public ::testing::Test {
 protected:
  // The fake clock starts at one second, and both hooks are swapped in with the previous ones
  // saved. TearDown puts the saved hooks back so later tests get the real clock and sleep.
  void SetUp() override {
    g_now = 1'000'000'000;
    g_sleeps.clear();
    m_clock = platform::set_clock_source([] { return g_now; });
    m_sleep = platform::set_present_sleep(fake_sleep);
  }
  void TearDown() override {
    platform::set_clock_source(m_clock);
    platform::set_present_sleep(m_sleep);
  }
  platform::ClockSource m_clock;
  platform::PresentSleep m_sleep = nullptr;
};

TEST_F(PresentCap, IntervalOneOnTheOffscreenDriverSpacesPresentsByTheRefreshPeriod) {
  IDirect3DDevice9* device = make_device(platform::D3D9BackendKind::opengl, D3DPRESENT_INTERVAL_ONE);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(platform::d3d9_present_is_capped(device));
  // Integer division gives 1'000'000'000 / 60 = 16'666'666 ns.
  const uint64_t period = 1'000'000'000ull / 60;  // the driver reports no refresh rate
  device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(g_sleeps.empty()) << "the first present never waits";
  for (int i = 0; i < 3; ++i) {
    g_now += 1'000'000;
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  ASSERT_EQ(g_sleeps.size(), 3u);
  // Trace: each present comes 1'000'000 ns after the previous one ended. The cap sleeps the
  // remaining 16'666'666 - 1'000'000 = 15'666'666 ns, which moves the clock to exactly one period
  // after the previous present, so all three waits are equal.
  for (uint64_t sleep : g_sleeps) EXPECT_EQ(sleep, period - 1'000'000);
  g_sleeps.clear();
  for (int i = 0; i < 3; ++i) {
    // A 20 ms gap is longer than the 16.67 ms period, so no present has anything left to wait for.
    g_now += 20'000'000;
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  EXPECT_TRUE(g_sleeps.empty());
  device->Release();
}

// Only interval ONE on the opengl backend is capped. IMMEDIATE, DEFAULT and the recording backend
// never call the sleep hook, even with presents only 1 ms apart.
TEST_F(PresentCap, OtherIntervalsAndTheRecordingBackendNeverWait) {
  struct Case {
    platform::D3D9BackendKind kind;
    UINT interval;
  };
  for (const Case& c : {Case{platform::D3D9BackendKind::opengl, D3DPRESENT_INTERVAL_IMMEDIATE},
                        Case{platform::D3D9BackendKind::opengl, D3DPRESENT_INTERVAL_DEFAULT},
                        Case{platform::D3D9BackendKind::recording, D3DPRESENT_INTERVAL_ONE}}) {
    IDirect3DDevice9* device = make_device(c.kind, c.interval);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(platform::d3d9_present_is_capped(device)) << c.interval;
    for (int i = 0; i < 3; ++i) {
      g_now += 1'000'000;
      device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_TRUE(g_sleeps.empty()) << c.interval;
    device->Release();
  }
}

}  // namespace
