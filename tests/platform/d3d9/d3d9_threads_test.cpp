// Loader threads use the device while the GUI thread draws: they create,
// fill, describe and release system-memory surfaces (no GL) and may drop
// the last reference to a GL resource, whose GL object the GUI thread then
// frees. Meant for ASan and TSan alike.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "support/d3d_test_device.h"

namespace {

struct Handoff {
  std::mutex mutex;
  std::vector<IDirect3DSurface9*> filled;      // loader -> GUI: upload these
  std::vector<IDirect3DTexture9*> to_release;  // GUI -> loader: drop these
};

void loader(IDirect3DDevice9* dev, Handoff* handoff, int rounds, DWORD colour, std::atomic<int>* failures) {
  for (int i = 0; i < rounds; ++i) {
    IDirect3DSurface9* s = nullptr;
    if (dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr) != D3D_OK) {
      ++*failures;
      continue;
    }
    D3DLOCKED_RECT lr{};
    if (s->LockRect(&lr, nullptr, 0) != D3D_OK) ++*failures;
    for (int y = 0; y < 32; ++y) {
      auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch);
      for (int x = 0; x < 32; ++x) row[x] = colour;
    }
    s->UnlockRect();
    D3DSURFACE_DESC desc{};
    if (s->GetDesc(&desc) != D3D_OK || desc.Width != 32) ++*failures;
    // GL-bound calls are refused here, never executed.
    if (dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE) != D3DERR_INVALIDCALL) ++*failures;
    std::vector<IDirect3DTexture9*> drop;
    {
      std::lock_guard<std::mutex> lock(handoff->mutex);
      if (i % 2 == 0) {
        handoff->filled.push_back(s);
        s = nullptr;
      }
      drop.swap(handoff->to_release);
    }
    if (s) s->Release();
    for (IDirect3DTexture9* t : drop) t->Release();
  }
}

TEST(D3D9Threads, LoadersFillSurfacesWhileTheGuiThreadDraws) {
  std::string error;
  auto t = halvren_test::D3DTestDevice::create(64, 64, &error);
  ASSERT_TRUE(t) << error;
  IDirect3DDevice9* dev = t->device();
  Handoff handoff;
  std::atomic<int> failures{0};
  constexpr int kRounds = 40;
  std::thread a(loader, dev, &handoff, kRounds, 0xFFFF0000u, &failures);
  std::thread b(loader, dev, &handoff, kRounds, 0xFF00FF00u, &failures);

  struct V {
    float x, y, z, rhw, u, v;
  };
  const V quad[4] = {
      {0, 0, 0.5f, 1, 0, 0}, {32, 0, 0.5f, 1, 1, 0}, {32, 32, 0.5f, 1, 1, 1}, {0, 32, 0.5f, 1, 0, 1}};
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  int uploaded = 0;
  while (uploaded < kRounds) {  // each loader hands over every other surface
    std::vector<IDirect3DSurface9*> filled;
    {
      std::lock_guard<std::mutex> lock(handoff.mutex);
      filled.swap(handoff.filled);
    }
    for (IDirect3DSurface9* s : filled) {
      IDirect3DTexture9* tex = nullptr;
      ASSERT_EQ(dev->CreateTexture(32, 32, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                   D3DPOOL_DEFAULT, &tex, nullptr),
                D3D_OK);
      IDirect3DSurface9* level = nullptr;
      tex->GetSurfaceLevel(0, &level);
      EXPECT_EQ(dev->UpdateSurface(s, nullptr, level, nullptr), D3D_OK);
      level->Release();
      s->Release();
      dev->SetTexture(0, tex);
      EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V)), D3D_OK);
      if (uploaded == 0) {
        const uint32_t first = t->read_back().at(5, 5) & 0xFFFFFF;
        EXPECT_TRUE(first == 0xFF0000 || first == 0x00FF00) << std::hex << first;
      }
      dev->SetTexture(0, nullptr);
      // A loader drops the last reference; its GL texture is freed here later.
      std::lock_guard<std::mutex> lock(handoff.mutex);
      handoff.to_release.push_back(tex);
      ++uploaded;
    }
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    std::this_thread::yield();
  }
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  for (IDirect3DTexture9* tex : handoff.to_release) tex->Release();
  handoff.to_release.clear();
  // Draw once more so the GUI thread frees what the loaders released.
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V)), D3D_OK);
}

}  // namespace
