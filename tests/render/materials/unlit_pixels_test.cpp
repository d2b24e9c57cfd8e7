// Golden pixels of the unlit materials and the font on the offscreen GL
// device: a constant colour, texture x colour blending, filtered and point
// minification, no stale texture, a two-pass combination, and text drawn
// through the atlas against the GDI layer's own rendering of the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "render/font.h"
#include "render/materials/combination_material.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/d3d_test_device.h"
#include "support/render/gdi_text.h"

namespace {
using halvren_test::D3DImage;

class UnlitPixelsTest : public ::testing::Test {
 protected:
  void open(UINT width, UINT height) {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(width, height, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    ASSERT_EQ(device_->CreateVertexBuffer(4 * 24, 0, 0, D3DPOOL_DEFAULT, &quad_, nullptr), D3D_OK);
  }
  void TearDown() override {
    // The shader slots belong to this device.
    CSingleColour::release_shared_shader();
    CSimpleTextureMaterial probe;
    probe.release();
    if (quad_) quad_->Release();
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }
  // A pre-transformed quad over (0, 0) .. (w, h) with texture coordinates
  // 0 .. 1, texel centres on pixel centres at 1:1.
  void set_quad(float w, float h) {
    struct V {
      float x, y, z, rhw, u, v;
    } const v[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                    {w - 0.5f, -0.5f, 0, 1, 1, 0},
                    {-0.5f, h - 0.5f, 0, 1, 0, 1},
                    {w - 0.5f, h - 0.5f, 0, 1, 1, 1}};
    void* bits = nullptr;
    ASSERT_EQ(quad_->Lock(0, 0, &bits, 0), D3D_OK);
    std::memcpy(bits, v, sizeof v);
    quad_->Unlock();
  }
  void draw(tessaline::IMaterial& material, float w, float h) {
    set_quad(w, h);
    device_->SetStreamSource(0, quad_, 0, 24);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    material.begin(context_.get());
    material.draw_primitive(context_.get(), D3DPT_TRIANGLESTRIP, 0, 2);
    material.end();
  }
  // A texture of the given 0xAARRGGBB pixels.
  std::unique_ptr<CTexture_sized> texture(uint32_t side, const uint32_t* pixels) {
    auto made = std::make_unique<CTexture_sized>(context_.get(), ImageSize{side, side}, &pixel_format_argb8);
    uint8_t* bits = made->lock();
    EXPECT_NE(bits, nullptr);
    if (bits)
      for (uint32_t y = 0; y < side; ++y) std::memcpy(bits + y * g_locked_rect.Pitch, pixels + y * side, side * 4);
    made->unlock();
    made->AddRef();  // held here; the materials' links hold none
    return made;
  }
  void begin_frame(D3DCOLOR clear) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    device_->BeginScene();
  }
  D3DImage end_frame() {
    device_->EndScene();
    return t_->read_back();
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  IDirect3DVertexBuffer9* quad_ = nullptr;
};

TEST_F(UnlitPixelsTest, SingleColour) {
  open(8, 8);
  CSingleColour colour(0.2f, 0.4f, 0.6f, 1.0f);
  begin_frame(0xFF000000);
  draw(colour, 4, 4);
  const D3DImage picture = end_frame();
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 1, 0x336699, 1));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 6, 6, 0x000000, 0));
}

TEST_F(UnlitPixelsTest, TextureTimesColourBlendsAndFilters) {
  open(8, 8);
  const uint32_t four[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  auto small = texture(2, four);
  CSimpleTextureMaterial material;
  material.set_texture(static_cast<INode*>(small.get()));
  StoredColour half{};
  half.b = half.g = half.r = 1.0f;
  half.a = 0.5f;
  material.colour_holder()->set(0, half);
  begin_frame(0xFF808080);
  draw(material, 2, 2);
  D3DImage picture = end_frame();
  // Half of each texel over grey.
  EXPECT_TRUE(halvren_test::rgb_near(picture, 0, 0, 0xBF4040, 1));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 0, 0x40BF40, 1));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 0, 1, 0x4040BF, 1));
  EXPECT_TRUE(halvren_test::rgb_near(picture, 1, 1, 0xBFBFBF, 1));

  // A later draw without a texture shows none of these texels.
  CSimpleTextureMaterial bare;
  begin_frame(0xFF000000);
  draw(material, 2, 2);
  draw(bare, 2, 2);
  picture = end_frame();
  for (int x = 0; x < 2; ++x) EXPECT_TRUE(halvren_test::rgb_near(picture, x, 0, 0xFFFFFF, 1));  // white x white
  disconnect_node(&material);

  // A 4 x 4 checker into 2 x 2 pixels: filtered grey, unfiltered black or
  // white.
  uint32_t checker[16];
  for (int i = 0; i < 16; ++i) checker[i] = ((i / 4 + i % 4) % 2) ? 0xFFFFFFFF : 0xFF000000;
  auto big = texture(4, checker);
  for (bool filtered : {true, false}) {
    SCOPED_TRACE(filtered ? "filtered" : "unfiltered");
    CSimpleTextureMaterial minified(filtered);
    minified.set_texture(static_cast<INode*>(big.get()));
    begin_frame(0xFF0000FF);
    draw(minified, 2, 2);
    picture = end_frame();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const uint32_t rgb = picture.at(x, y) & 0xFFFFFF;
        if (filtered)
          EXPECT_TRUE(halvren_test::rgb_near(picture, x, y, 0x808080, 2));
        else
          EXPECT_TRUE(rgb == 0 || rgb == 0xFFFFFF) << std::hex << rgb;
      }
    disconnect_node(&minified);
  }
}

TEST_F(UnlitPixelsTest, CombinationDrawsEachPass) {
  open(8, 8);
  const uint32_t white[1] = {0xFFFFFFFF};
  auto blank = texture(1, white);
  CSingleColour blue(0, 0, 1, 1);
  CSimpleTextureMaterial red;
  red.set_texture(static_cast<INode*>(blank.get()));
  StoredColour half_red{};  // holder elements (0, 0, 1, 0.5): "argb(0.5, 1, 0, 0)"
  half_red.r = 1.0f;
  half_red.a = 0.5f;
  red.colour_holder()->set(0, half_red);
  CCombinationMaterial both;
  blue.connect_output(0, &both, 0);
  red.connect_output(0, &both, 1);
  begin_frame(0xFF000000);
  draw(both, 4, 4);
  const D3DImage picture = end_frame();
  EXPECT_TRUE(halvren_test::rgb_near(picture, 2, 2, 0x7F007F, 2));
  disconnect_node(&both);
  disconnect_node(&red);
}

// The text through the atlas against the layer's own ExtTextOutA of the same
// text at the same point into a black DIB: the same coverage, texel for
// pixel.
TEST_F(UnlitPixelsTest, TextMatchesTheLayersOwnRendering) {
  open(64, 48);
  CFont font("Helvetica", 12, 0);
  auto reference = [](const char* text) { return halvren_test::gdi_text_picture(64, 48, 10, 10, text); };
  auto drawn = [&](const char* text, uint32_t colour, int32_t max_chars) {
    begin_frame(0xFF000000);
    font.draw_text_f(context_.get(), {10, 10}, colour, text, max_chars, 0);
    return end_frame();
  };
  for (const char* text : {"H", "Hi"}) {
    SCOPED_TRACE(text);
    const D3DImage expected = reference(text);
    const D3DImage picture = drawn(text, 0xFFFFFFFF, -1);
    int lit = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        lit += (expected.at(x, y) & 0xFF) != 0;
        ASSERT_TRUE(halvren_test::rgb_near(picture, x, y, expected.at(x, y) & 0xFFFFFF, 2)) << x << "," << y;
      }
    EXPECT_GT(lit, 10);
  }
  // Red text: red times the coverage.
  const D3DImage white_h = drawn("H", 0xFFFFFFFF, -1);
  const D3DImage red_h = drawn("H", 0xFFFF0000, -1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_TRUE(halvren_test::rgb_near(red_h, x, y, (white_h.at(x, y) & 0xFF) << 16, 2)) << x << "," << y;
  // max_chars 1 draws the "H" of "Hi" only.
  const D3DImage one = drawn("Hi", 0xFFFFFFFF, 1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(one.at(x, y) & 0xFFFFFF, white_h.at(x, y) & 0xFFFFFF) << x << "," << y;
  // "H\nH": the second H one space-height lower at the same x.
  const int line = static_cast<int>((font.glyph_record(0).bottom - font.glyph_record(0).top) * font.texture_size());
  ASSERT_GT(line, 0);
  ASSERT_LT(10 + 2 * line, 48);
  const D3DImage two = drawn("H\nH", 0xFFFFFFFF, -1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t first = white_h.at(x, y) & 0xFFFFFF;
      const uint32_t second = y >= line ? white_h.at(x, y - line) & 0xFFFFFF : 0;
      if (first && second) continue;  // both lines reach this pixel
      ASSERT_EQ(two.at(x, y) & 0xFFFFFF, first | second) << x << "," << y;
    }
}

}  // namespace
