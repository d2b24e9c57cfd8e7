// The skin on the offscreen GL device under the GUI's orthographic
// projection: the frame grid, the icons and the arrow pictures reproduce
// the decoded texels of gadgets.gif one for one (texel edges on texel
// centres land texel for pixel), and a sheet of every skin glyph at
// natural size and stretched is written as a PNG to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gui/gif_texels.h"
#include "gui/glyph_test_support.h"
#include "gui/skin.h"
#include "support/d3d_test_device.h"
#include "support/test_paths.h"

namespace {
using halvren_test::D3DImage;

constexpr uint32_t kClear = 0xFF8000FF;

class SkinPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kWidth, kHeight, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    gui_test::set_gui_projection(*context_, kWidth, kHeight);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    init_gui_skin(context_.get(), test_paths::data_home().c_str());
    ASSERT_TRUE(gui_test::read_gif_texels(context_.get(), test_paths::data_home() + "/gadgets.gif", &texels_));
  }
  void TearDown() override {
    release_gui_skin();
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }
  void begin_frame() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    device_->BeginScene();
  }
  D3DImage end_frame() {
    device_->EndScene();
    return t_->read_back();
  }
  // The texel over the clear colour: transparent texels show it.
  uint32_t expected(int tx, int ty) const {
    const uint32_t argb = texels_.argb(tx, ty);
    return (argb >> 24) == 0 ? (kClear & 0xFFFFFF) : (argb & 0xFFFFFF);
  }
  // Pixels (x0 + i, y0 + j) against texels (tx + i, ty + j).
  int count_mismatches(const D3DImage& image, int x0, int y0, int tx, int ty, int w, int h) const {
    int bad = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (!halvren_test::rgb_near(image, x0 + i, y0 + j, expected(tx + i, ty + j), 1)) ++bad;
    return bad;
  }

  static constexpr UINT kWidth = 400;
  static constexpr UINT kHeight = 300;
  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  gui_test::GifTexels texels_;
};

TEST_F(SkinPixelsTest, FrameGridLandsTexelForPixel) {
  begin_frame();
  gui_skin().frame->draw_rect(context_.get(), FloatRect{10, 10, 110, 50});
  const D3DImage image = end_frame();
  // Top-left corner cell: pixels 10..12 are texels 185..187, rows 91..93.
  EXPECT_EQ(count_mismatches(image, 10, 10, 185, 91, 3, 3), 0);
  // The last two columns are texel columns 199 and 200; the last four rows
  // texel rows 103 to 106.
  EXPECT_EQ(count_mismatches(image, 108, 20, 199, 95, 2, 1), 0);
  EXPECT_EQ(count_mismatches(image, 10, 46, 185, 103, 3, 4), 0);
  EXPECT_EQ(count_mismatches(image, 108, 46, 199, 103, 2, 4), 0);
  // The inside has the middle cell's colour.
  EXPECT_TRUE(halvren_test::rgb_near(image, 60, 30, expected(190, 98), 1));
  // Nothing outside the rectangle.
  for (int y = 10; y < 50; y += 7) {
    EXPECT_TRUE(halvren_test::rgb_near(image, 9, y, kClear & 0xFFFFFF, 0));
    EXPECT_TRUE(halvren_test::rgb_near(image, 110, y, kClear & 0xFFFFFF, 0));
  }
  EXPECT_TRUE(halvren_test::rgb_near(image, 60, 50, kClear & 0xFFFFFF, 0));
}

TEST_F(SkinPixelsTest, IconsAndArrowsReproduceTheirTexels) {
  begin_frame();
  struct Placed {
    CRenderRect* glyph;
    int x, y;
  };
  std::vector<Placed> placed;
  for (int k = 0; k < skin_texels::kIconCount; ++k) placed.push_back({gui_skin().icons[k], 10 + 20 * k, 10});
  CRenderRect* const* sets[4] = {gui_skin().horizontal_button1, gui_skin().horizontal_button2,
                                 gui_skin().vertical_button1, gui_skin().vertical_button2};
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 3; ++i) placed.push_back({sets[s][i], 10 + 22 * (3 * s + i), 40});
  for (const Placed& p : placed) p.glyph->draw_at(context_.get(), Point2i{p.x, p.y});
  const D3DImage image = end_frame();
  for (const Placed& p : placed) {
    const FloatRect& t = p.glyph->texels();
    EXPECT_EQ(count_mismatches(image, p.x, p.y, static_cast<int>(t.left), static_cast<int>(t.top), p.glyph->get_width(),
                               p.glyph->get_height()),
              0)
        << "glyph at " << p.x << "," << p.y;
  }
}

TEST_F(SkinPixelsTest, SheetOfEverySkinGlyph) {
  begin_frame();
  GuiSkin& s = gui_skin();
  CGlyphBase* grids[] = {s.frame,          s.panel,          s.tab,           s.tab_active,    s.menu,
                         s.button_hover,   s.button_down,    s.roll_down_frame, s.window_frame, s.horizontal_track,
                         s.horizontal_thumb, s.vertical_track, s.vertical_thumb, s.decoration_title, s.decoration_body};
  int x = 5, y = 5;
  for (CGlyphBase* g : grids) {
    // Natural size, then stretched.
    g->draw_at(context_.get(), Point2i{x, y});
    g->draw_rect(context_.get(), FloatRect{float(x), float(y + 50), float(x + 70), float(y + 90)});
    x += 76;
    if (x > 330) {
      x = 5;
      y += 100;
    }
  }
  int rx = 5;
  for (CRenderRect* r : s.marks) r->draw_at(context_.get(), Point2i{rx += 12, 280});
  for (CRenderRect* r : s.decoration_rects) r->draw_at(context_.get(), Point2i{rx += 32, 265});
  s.selection_glyph->draw_rect(context_.get(), FloatRect{300, 280, 340, 295});
  s.text_cursor_glyph->draw_rect(context_.get(), FloatRect{345, 280, 347, 295});
  const D3DImage image = end_frame();
  const std::string path = halvren_test::dump_png(image, "sheet");
  std::printf("skin sheet: %s\n", path.c_str());
  // The stretched frame's corner cell where it should be.
  EXPECT_TRUE(halvren_test::rgb_near(image, 5 + 1, 55 + 1, expected(185 + 1, 91 + 1), 1));
}

}  // namespace
