// Palettes, indexed textures, gradients and a loaded GIF in pixels on the
// offscreen GL device: each is bound on stage 0 with the default stage
// states and drawn as a pre-transformed quad at 1:1, so every texel lands
// on one pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "render/textures/gif_fixtures.h"
#include "render/render_context.h"
#include "render/textures/gif_loader.h"
#include "render/textures/gradient_texture.h"
#include "support/d3d_test_device.h"

namespace {
using halvren_test::D3DImage;

// An 8x8 offscreen device with lighting and depth testing off, so a drawn quad shows the bound
// texture's colours unchanged.
class PalettePixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // On failure error holds the reason, which the ASSERT prints.
    t_ = halvren_test::D3DTestDevice::create(8, 8, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }
  // Binds through bind (texture or palette) and draws width x height.
  template <typename Bindable>
  D3DImage draw(Bindable& bindable, float width, float height) {
    struct V {
      float x, y, z, rhw, u, v;
    };
    // Under D3D9 rasterisation a -0.5 offset puts texel centres on pixel centres, so with uv 0 to
    // 1 over width x height pixels, texel (i, j) lands on pixel (i, j).
    const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                       {width - 0.5f, -0.5f, 0, 1, 1, 0},
                       {width - 0.5f, height - 0.5f, 0, 1, 1, 1},
                       {-0.5f, height - 0.5f, 0, 1, 0, 1}};
    // The clear colour 0x102030 marks every pixel the quad does not cover.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    device_->BeginScene();
    bindable.bind(0, 0, context_.get());
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V));
    // Stage 0 is unbound so the next draw starts with no texture.
    device_->SetTexture(0, nullptr);
    device_->EndScene();
    return t_->read_back();
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

// Entries {b, g, r, a}: red, green, blue, white.
const uint8_t kEntries[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
// kRgb[i] is entry i of kEntries written as 0xRRGGBB.
const uint32_t kRgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

TEST_F(PalettePixelsTest, PaletteShowsItsEntriesInARow) {
  CPalette* palette = new CPalette(context_.get(), 4, &pixel_format_argb8);
  palette->AddRef();
  std::memcpy(palette->lock(), kEntries, sizeof kEntries);
  palette->unlock();
  // A palette binds as a 4x1 texture, one entry per pixel.
  const D3DImage picture = draw(*palette, 4, 1);
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(halvren_test::rgb_near(picture, x, 0, kRgb[x], 0));
  palette->Release();
}

TEST_F(PalettePixelsTest, IndexedTextureShowsItsPaletteColours) {
  CPalette* palette = new CPalette(context_.get(), 4, &pixel_format_argb8);
  palette->AddRef();
  std::memcpy(palette->lock(), kEntries, sizeof kEntries);
  palette->unlock();
  CIndexedTexture* texture = new CIndexedTexture({2, 2}, palette);
  texture->AddRef();
  const uint8_t indices[4] = {0, 1, 2, 3};
  std::memcpy(texture->index_data(), indices, 4);
  const D3DImage picture = draw(*texture, 2, 2);
  // Index i sits at (i % 2, i / 2) in row order; pixel (5, 5) lies outside the 2x2 quad and keeps
  // the clear colour.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(halvren_test::rgb_near(picture, i % 2, i / 2, kRgb[i], 0));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 5, 5, 0x102030, 0));
  texture->Release();
  palette->Release();
}

TEST_F(PalettePixelsTest, GradientBindsNoTexture) {
  // Without a texture the default stage passes the vertex colour, white.
  CGradientTexture gradient;
  // With no texture bound the default stage shows the vertex colour, here white, at pixel (1, 1).
  const D3DImage picture = draw(gradient, 2, 2);
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 1, 0xFFFFFF, 0));
}

// The global table lists the colours in the order of kRgb, so pixel i is expected in
// kRgb[indices[i]]; pixel 0 has index 3 and shows white.
TEST_F(PalettePixelsTest, LoadedGifShowsItsColours) {
  gif_fixture::GiflibInput image;
  image.width = 4;
  image.height = 2;
  image.global = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  image.indices = {3, 2, 1, 0, 0, 1, 2, 3};
  const gif_fixture::Bytes bytes = gif_fixture::giflib_encode(image);
  // The encoded bytes are read in place as a file; mode "rb" means they are only read.
  FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  ASSERT_NE(file, nullptr);
  auto* loader = new CGifLoader(context_.get(), "memory.gif");
  loader->AddRef();
  // The file is closed only after load_from has read all of it.
  ASSERT_TRUE(loader->load_from(file));
  std::fclose(file);
  const D3DImage picture = draw(*loader->get_texture(), 4, 2);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(halvren_test::rgb_near(picture, i % 4, i / 4, kRgb[image.indices[i]], 0)) << i;
  loader->Release();
}

}  // namespace
