// The menu bar with the File pop-up open over a label, on the offscreen
// device with the generated skin: a redraw the label asks for leaves the
// pop-up's pixels as they were.
#include <gtest/gtest.h>

#include "gui/menu/menu.h"
#include "gui/widgets/text_box.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"
#include "support/gui/static_menu_lists.h"

namespace {

TEST(MenuPixels, APopUpStaysOverALabelThatRedraws) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  auto* label = new CSimpleLabel(IntRect{0, 10, 300, 120}, "A label under the menu", nullptr);
  ASSERT_EQ(gui.top()->add_child(label), S_OK);
  auto* bar = new CMenu(Point2i{0, 0}, static_menus::top(), nullptr, nullptr);
  ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  gui.redraw();
  const IntRect& b = bar->get_bounds();
  const Point2i file{b.left + bar->item_position(0).x + 2, b.top + bar->item_position(0).y + 2};
  gui.move(file.x, file.y);
  gui.press(file.x, file.y);
  gui.release(file.x, file.y, 1, 500);
  CMenu* popup = bar->sub_menu();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->is_attached());
  gui.redraw();
  const halvren_test::D3DImage before = gui.offscreen()->read_back();
  label->invalidate(0);
  gui.redraw();
  const halvren_test::D3DImage after = gui.offscreen()->read_back();
  const IntRect p = popup->get_bounds();
  ASSERT_LT(p.left, p.right);
  int differ = 0;
  for (int y = p.top; y < p.bottom && y < static_cast<int>(after.height); ++y)
    for (int x = p.left; x < p.right && x < static_cast<int>(after.width); ++x)
      if (!halvren_test::rgb_near(after, x, y, before.at(x, y) & 0xFFFFFF, 1)) ++differ;
  EXPECT_EQ(differ, 0);
  gui.press(700, 500);
  gui.top()->remove_child(bar);
  gui.top()->remove_child(label);
}

}  // namespace
