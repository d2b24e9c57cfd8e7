// A tab box with two pages on the offscreen device with the skin and the
// global styles: the current tab shows the plain tab picture, the other tab
// the second one, and the panel frame lies round the page, texel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "gui/gif_texels.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
#include "gui/tab_box/tab_box.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"

namespace {

TEST(TabBoxPixels, CurrentAndOtherTabAndThePanelFrame) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  gui_test::GifTexels texels;
  ASSERT_TRUE(gui_test::read_gif_texels(gui.context(), std::string(gui_harness::data_home()) + "/gadgets.gif", &texels));

  auto* box = new CTabBox(IntRect{20, 20, 320, 220}, g_tab_page_style);
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->add_tab(new CViewGroup(), "One");
  box->add_tab(new CViewGroup(), "Two");  // current; neither is hovered
  ASSERT_EQ(box->tab_state(0), 1u);
  ASSERT_EQ(box->tab_state(1), 3u);
  gui.redraw();  // prepares the font
  box->invalidate(0);
  gui.redraw();
  const halvren_test::D3DImage image = gui.offscreen()->read_back();

  // Pixels (x0 + i, y0 + j) against the opaque texels (tx + i, ty + j).
  int compared = 0;
  auto mismatches = [&](int x0, int y0, int tx, int ty, int w, int h) {
    int bad = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const uint32_t argb = texels.argb(tx + i, ty + j);
        if ((argb >> 24) == 0) continue;
        ++compared;
        if (!halvren_test::rgb_near(image, x0 + i, y0 + j, argb & 0xFFFFFF, 1)) ++bad;
      }
    return bad;
  };
  // The tabs' left caps up to their labels (padding 5): the current tab
  // has the plain tab picture (texels from (3, 91)), the other one the
  // second picture (from (40, 91)); the row is 22 pixels high, as the
  // pictures are.
  const IntRect current = box->tab_rect(1);
  const IntRect other = box->tab_rect(0);
  ASSERT_EQ(other.left, 23);
  ASSERT_EQ(current.bottom - current.top, 22);
  EXPECT_EQ(mismatches(current.left, 20, 3, 91, 5, 22), 0) << halvren_test::dump_png(image);
  EXPECT_EQ(mismatches(other.left, 20, 40, 91, 5, 22), 0) << halvren_test::dump_png(image);
  EXPECT_GT(compared, 60);
  // The two pictures differ there, so the states are told apart.
  int differing = 0;
  for (int j = 0; j < 22; ++j)
    for (int i = 0; i < 5; ++i) differing += texels.argb(3 + i, 91 + j) != texels.argb(40 + i, 91 + j);
  EXPECT_GT(differing, 0);
  // The panel frame: its top-left corner left of the tab row (texels from
  // (165, 212)) and its bottom-left corner (from (165, 240)).
  compared = 0;
  EXPECT_EQ(mismatches(20, 20, 165, 212, 3, 23), 0) << halvren_test::dump_png(image);
  EXPECT_EQ(mismatches(20, 216, 165, 240, 5, 4), 0) << halvren_test::dump_png(image);
  EXPECT_GT(compared, 20);
}

}  // namespace
