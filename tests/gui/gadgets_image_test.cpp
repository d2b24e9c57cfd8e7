// data/home/gadgets.gif against its generator and the rules the GUI's
// stretching and text need: the committed file is what make_gadgets
// writes, grids keep their stretched cells uniform, text-bearing interiors
// contrast 7:1 with the text colour, and texels outside every region of the
// skin table are transparent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gui/gif_texels.h"
#include "gui/skin.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "support/test_paths.h"

namespace {
using gui_test::GifTexels;

// Path of the committed skin image; SetUp decodes it before every test, so each test starts from
// the file as it is on disk.
const std::string kCommitted = test_paths::data_home() + "/gadgets.gif";

// Floors a texel edge to the integer column or row that holds it: an edge of 91.5 gives texel 91,
// and an edge of 4 gives 4.
int t(float edge) { return static_cast<int>(std::floor(edge)); }

// One stretchable region of the skin: data holds columns x edges followed by rows y edges. A 4 x 4
// region therefore has 8 floats, with x edges in data[0..3] and y edges in data[4..7].
struct GridRegion {
  const char* name;
  const float* data;
  int columns, rows;  // edge counts
};
// TextInteriorsContrastSevenToOne takes the first seven entries as its text-bearing interiors, so
// adding a row before "button down" changes which regions that test checks.
const GridRegion kGrids[] = {
    {"frame", skin_texels::kFrame, 4, 4},
    {"panel", skin_texels::kPanel, 4, 4},
    {"tab", skin_texels::kTab, 4, 2},
    {"tab active", skin_texels::kTabActive, 4, 2},
    {"menu", skin_texels::kMenu, 4, 4},
    {"button hover", skin_texels::kButtonHover, 4, 4},
    {"button down", skin_texels::kButtonDown, 4, 4},
    {"horizontal track", skin_texels::kHorizontalTrack, 4, 2},
    {"horizontal thumb", skin_texels::kHorizontalThumb, 4, 2},
    {"vertical track", skin_texels::kVerticalTrack, 2, 4},
    {"vertical thumb", skin_texels::kVerticalThumb, 2, 4},
    {"roll-down frame", skin_texels::kRollDownFrame, 4, 4},
    {"window frame", skin_texels::kWindowFrame, 4, 4},
    {"frame decoration title", skin_texels::kDecorationTitle, 4, 2},
    {"frame decoration body", skin_texels::kDecorationBody, 4, 3},
};

class GadgetsImageTest : public ::testing::Test {
 protected:
  // A 16 x 16 recording device is enough here because it only backs the GIF decode.
  // read_gif_texels needs a context that has a device, or the palette loses its entries, so
  // g_d3d_device and the context are set up first.
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    ASSERT_TRUE(gui_test::read_gif_texels(context_.get(), kCommitted, &image_));
  }
  // The context is destroyed before the global pointer is cleared and the device is released, so
  // it never outlives its device.
  void TearDown() override {
    context_.reset();
    g_d3d_device = nullptr;
    if (device_) device_->Release();
  }
  // True when every texel of [x0, x1) x [y0, y1) equals its neighbour along
  // the axis (x: along rows, y: along columns).
  bool constant_along(int x0, int y0, int x1, int y1, bool along_x) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int nx = along_x ? x0 : x, ny = along_x ? y : y0;
        if (image_.argb(x, y) != image_.argb(nx, ny)) return false;
      }
    return true;
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  GifTexels image_;
};

// Runs the generator into a temporary file named with the process id, so parallel runs don't
// collide, then compares the result texel for texel with the committed file.
TEST_F(GadgetsImageTest, CommittedFileIsWhatTheGeneratorWrites) {
  const std::string out = ::testing::TempDir() + "gadgets_" + std::to_string(getpid()) + ".gif";
  const std::string command = "\"" + test_paths::make_gadgets() + "\" \"" + out + "\"";
  // Both paths are quoted so the command survives spaces in them. A non-zero status fails the test
  // and prints the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  GifTexels fresh;
  ASSERT_TRUE(gui_test::read_gif_texels(context_.get(), out, &fresh));
  // The temporary file is removed before the EXPECTs, so a mismatch leaves nothing behind. A
  // failed ASSERT on the line above still would.
  std::remove(out.c_str());
  EXPECT_EQ(image_.width, 256);
  EXPECT_EQ(image_.height, 256);
  EXPECT_EQ(fresh.width, image_.width);
  EXPECT_EQ(fresh.height, image_.height);
  EXPECT_EQ(fresh.palette, image_.palette);
  EXPECT_TRUE(fresh.indices == image_.indices) << "regenerate data/home/gadgets.gif with make_gadgets";
  // At most 64 colours, index 0 the transparent one.
  for (uint8_t index : image_.indices) EXPECT_LT(index, 64) << "colour index";
  // Bits 24 to 31 of palette entry 0 are its alpha, and zero there makes index 0 transparent.
  EXPECT_EQ(image_.palette[0] >> 24, 0u);
}

// For each grid, turns its edges into texel columns xs and rows ys, then checks that every cell
// the GUI stretches looks the same along each axis it is stretched in.
TEST_F(GadgetsImageTest, GridsStretchSafely) {
  for (const GridRegion& g : kGrids) {
    SCOPED_TRACE(g.name);
    std::vector<int> xs, ys;
    for (int i = 0; i < g.columns; ++i) xs.push_back(t(g.data[i]));
    for (int j = 0; j < g.rows; ++j) ys.push_back(t(g.data[g.columns + j]));
    // A 3 x 3 grid stretches its middle cell both ways, its top and bottom edges only along x, and
    // its left and right edges only along y. The corners are never stretched and are not checked.
    if (g.columns == 4 && g.rows == 4) {
      EXPECT_TRUE(constant_along(xs[1], ys[1], xs[2], ys[2], true) && constant_along(xs[1], ys[1], xs[2], ys[2], false))
          << "flat middle";
      EXPECT_TRUE(constant_along(xs[1], ys[0], xs[2], ys[1], true)) << "top";
      EXPECT_TRUE(constant_along(xs[1], ys[2], xs[2], ys[3], true)) << "bottom";
      EXPECT_TRUE(constant_along(xs[0], ys[1], xs[1], ys[2], false)) << "left";
      EXPECT_TRUE(constant_along(xs[2], ys[1], xs[3], ys[2], false)) << "right";
    } else if (g.columns == 4) {
      // 3 x 1 (and the 3 x 2's stretched top row): the middle along x.
      EXPECT_TRUE(constant_along(xs[1], ys[0], xs[2], ys[1], true));
    } else {
      // Two x edges mean one column of three rows, so only the middle row band, ys[1] to ys[2],
      // must be constant down each column.
      EXPECT_TRUE(constant_along(xs[0], ys[1], xs[1], ys[2], false));
    }
  }
}

// Linearises each sRGB channel: values at or below 0.03928 are divided by 12.92, the rest use the
// 2.4 power curve. It then weights red, green and blue by 0.2126, 0.7152 and 0.0722 and ignores
// alpha. Opaque white gives 1.0 and black gives 0.
double luminance(uint32_t argb) {
  auto channel = [](uint32_t c) {
    const double s = c / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((argb >> 16) & 0xFF) + 0.7152 * channel((argb >> 8) & 0xFF) + 0.0722 * channel(argb & 0xFF);
}

// The ratio puts the interior on top, so only a lighter interior than the text can pass. White
// behind black text gives 1.05 / 0.05 = 21, while a dark interior behind light text comes out
// below 1.
TEST_F(GadgetsImageTest, TextInteriorsContrastSevenToOne) {
  const double text = luminance(kSkinTextColour);
  // The first seven kGrids rows: frame, panel, tab, tab active, menu, button hover and button
  // down.
  const GridRegion* interiors[] = {&kGrids[0], &kGrids[1], &kGrids[2], &kGrids[3],
                                   &kGrids[4], &kGrids[5], &kGrids[6]};
  for (const GridRegion* g : interiors) {
    SCOPED_TRACE(g->name);
    // A texel of the middle cell (for the 3 x 1 tabs, the middle of the row).
    const int x = (t(g->data[1]) + t(g->data[2])) / 2;
    // Four y edges mean three rows, so the middle row is taken. The tabs have two y edges, so
    // their one row is used.
    const int y = g->rows == 4 ? (t(g->data[g->columns + 1]) + t(g->data[g->columns + 2])) / 2
                               : (t(g->data[g->columns]) + t(g->data[g->columns + 1])) / 2;
    const uint32_t colour = image_.argb(x, y);
    // The sampled interior must be fully opaque, so the text really is drawn over it.
    EXPECT_EQ(colour >> 24, 0xFFu);
    const double ratio = (luminance(colour) + 0.05) / (text + 0.05);
    EXPECT_GE(ratio, 7.0) << std::hex << colour;
  }
}

// Builds a 256 x 256 mask of every texel covered by a grid, button, icon, mark or decoration
// rectangle, then counts texels outside the mask whose alpha is not zero.
TEST_F(GadgetsImageTest, OutsideEveryRegionIsTransparent) {
  // The mask is 256 wide, which CommittedFileIsWhatTheGeneratorWrites checks is the image's size.
  std::vector<bool> inside(256 * 256, false);
  // Marks the half-open rectangle [floor(l), floor(r)) x [floor(tp), floor(b)).
  auto mark = [&](float l, float tp, float r, float b) {
    for (int y = t(tp); y < t(b); ++y)
      for (int x = t(l); x < t(r); ++x) inside[y * 256 + x] = true;
  };
  for (const GridRegion& g : kGrids)
    mark(g.data[0], g.data[g.columns], g.data[g.columns - 1], g.data[g.columns + g.rows - 1]);
  auto mark_rect = [&](const FloatRect& r) { mark(r.left, r.top, r.right, r.bottom); };
  // Each button table is indexed 0 to 2 here, so three rectangles are marked per button.
  for (int i = 0; i < 3; ++i) {
    mark_rect(skin_texels::kHorizontalButton1[i]);
    mark_rect(skin_texels::kHorizontalButton2[i]);
    mark_rect(skin_texels::kVerticalButton1[i]);
    mark_rect(skin_texels::kVerticalButton2[i]);
  }
  for (int k = 0; k < skin_texels::kIconCount; ++k) mark_rect(skin_texels::icon(k));
  for (const FloatRect& r : skin_texels::kMarks) mark_rect(r);
  for (const FloatRect& r : skin_texels::kDecorationRects) mark_rect(r);
  int opaque_outside = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (!inside[y * 256 + x] && (image_.argb(x, y) >> 24) != 0) ++opaque_outside;
  EXPECT_EQ(opaque_outside, 0);
}

}  // namespace
