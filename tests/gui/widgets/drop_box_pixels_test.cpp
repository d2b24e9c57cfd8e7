// An open drop box over a label in the harness's overlapped group, on the
// offscreen device with the generated skin: a redraw the label asks for
// leaves the pop-up's pixels as they were.
#include <gtest/gtest.h>

#include "gui/lists/lists.h"
#include "gui/scrolling/scrollable.h"
#include "gui/widgets/drop_box.h"
#include "gui/widgets/text_box.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"

namespace {

TEST(DropBoxPixels, AnOpenPopUpStaysOverALabelThatRedraws) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  CListElem items[3] = {{"alpha", 0, 1, 0, 0, nullptr}, {"beta", 0, 2, 0, 0, nullptr}, {"gamma", 0, 3, 0, 0, nullptr}};
  TStaticListArray<CListElem> list{items, 3, nullptr};
  auto* label = new CSimpleLabel(IntRect{0, 30, 300, 160}, "A label under the drop box", nullptr);
  ASSERT_EQ(gui.top()->add_child(label), S_OK);
  auto* box = new CDropBox();
  box->set_bounds(IntRect{10, 5, 160, 29}, false);
  box->set_style(g_text_box_style);
  box->set_list(static_cast<IList*>(list.get_output(0)));
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  gui.redraw();
  gui.move(20, 15);
  gui.press(20, 15);
  gui.release(20, 15, 1, 500);
  ASSERT_TRUE(box->is_open());
  gui.redraw();
  const halvren_test::D3DImage before = gui.offscreen()->read_back();
  label->invalidate(0);
  gui.redraw();
  const halvren_test::D3DImage after = gui.offscreen()->read_back();
  const IntRect p = box->popup()->get_bounds();
  ASSERT_LT(p.left, p.right);
  ASSERT_LT(p.top, p.bottom);
  int differ = 0;
  for (int y = p.top; y < p.bottom && y < static_cast<int>(after.height); ++y)
    for (int x = p.left; x < p.right && x < static_cast<int>(after.width); ++x)
      if (!halvren_test::rgb_near(after, x, y, before.at(x, y) & 0xFFFFFF, 1)) ++differ;
  EXPECT_EQ(differ, 0);
  // The pop-up shows something: its pixels are not all the clear colour.
  int painted = 0;
  const uint32_t clear = before.at(before.width - 1, before.height - 1) & 0xFFFFFF;
  for (int y = p.top; y < p.bottom; ++y)
    for (int x = p.left; x < p.right; ++x)
      if ((before.at(x, y) & 0xFFFFFF) != clear) ++painted;
  EXPECT_GT(painted, 0);
  gui.top()->remove_child(box);
  gui.top()->remove_child(label);
}

}  // namespace
