// A Perlin texture in pixels on the offscreen GL device: its top-left 4 x 4
// texels drawn at 1:1 through a palette ramp, with the default stage
// states, so each texel lands on one pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "render/render_context.h"
#include "render/textures/perlin_texture.h"
#include "support/d3d_test_device.h"

namespace {

TEST(PerlinPixels, TwoKnownTexelsThroughAPalette) {
  std::string error;
  std::unique_ptr<halvren_test::D3DTestDevice> t = halvren_test::D3DTestDevice::create(8, 8, &error);
  ASSERT_TRUE(t) << error;
  IDirect3DDevice9* device = t->device();
  g_d3d_device = device;
  auto context = std::make_unique<CRenderContext>(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);

  // Entry i = {b = i, g = 255 - i, r = 40, a = 255}.
  auto* palette = new CPalette(context.get(), 256, &pixel_format_argb8);
  palette->AddRef();
  uint8_t* entries = palette->lock();
  ASSERT_NE(entries, nullptr);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t entry[4] = {uint8_t(i), uint8_t(255 - i), 40, 255};
    std::memcpy(entries + 4 * i, entry, 4);
  }
  palette->unlock();
  auto* perlin = new CPerlinTexture();
  perlin->AddRef();
  palette->connect_output(0, perlin, CPerlinTexture::kPalette);
  perlin->m_frequency.store(StoredVector2{{1.0f / 3.0f, 1.0f / 2.0f}});  // a fast change over 4 texels

  struct V {
    float x, y, z, rhw, u, v;
  };
  const float side = 4.0f, uv = side / 256.0f;
  const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                     {side - 0.5f, -0.5f, 0, 1, uv, 0},
                     {side - 0.5f, side - 0.5f, 0, 1, uv, uv},
                     {-0.5f, side - 0.5f, 0, 1, 0, uv}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  device->BeginScene();
  perlin->bind(0, 0, context.get());
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V));
  device->SetTexture(0, nullptr);
  device->EndScene();
  const halvren_test::D3DImage picture = t->read_back();

  // Golden indices of the default field at this frequency.
  struct Texel {
    int x, y;
    uint8_t index;
  };
  for (const Texel& texel : {Texel{1, 0, 10}, Texel{3, 2, 83}}) {
    uint8_t colour[4];
    perlin->get_pixel(colour, {texel.x, texel.y});
    EXPECT_EQ(colour[0], texel.index) << texel.x << "," << texel.y;
    const uint32_t rgb = (uint32_t{colour[2]} << 16) | (uint32_t{colour[1]} << 8) | colour[0];
    EXPECT_TRUE(halvren_test::rgb_near(picture, texel.x, texel.y, rgb, 0)) << texel.x << "," << texel.y;
  }
  EXPECT_TRUE(halvren_test::rgb_near(picture, 6, 6, 0x102030, 0));

  perlin->Release();
  palette->Release();
  context.reset();
  g_d3d_device = nullptr;
}

}  // namespace
