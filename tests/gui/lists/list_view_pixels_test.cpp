// The list view on the offscreen device with the generated skin and the
// global list style: the selection bar blends over row 2 only, and row 0
// shows text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/list_view/list_view.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"

namespace {

int channel_distance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

TEST(ListViewPixels, SelectionBarInItsRowAndTextInRowZero) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  auto* list = new CList();
  list->AddRef();
  for (const char* name : {"Row 0", "Row 1", "Row 2", "Row 3", "Row 4"}) list->insert_element(name, 0, 0, 0, 0);
  auto* view = new CListView();
  list->connect_output(0, view, 0);
  ASSERT_EQ(gui.top()->add_child(view), S_OK);
  view->set_bounds(IntRect{40, 40, 240, 200}, true);
  view->selection().select_single(2);
  gui.redraw();  // prepares the font
  view->invalidate(0);
  gui.redraw();
  const halvren_test::D3DImage image = gui.offscreen()->read_back();
  ASSERT_GT(view->row_height(), 2);
  auto middle = [&](int row) {
    const IntRect r = view->row_rect(row);
    return image.at(r.right - 6, (r.top + r.bottom) / 2) & 0xFFFFFF;
  };
  EXPECT_LE(channel_distance(middle(1), middle(3)), 2);
  EXPECT_GT(channel_distance(middle(2), middle(1)), 8) << halvren_test::dump_png(image);
  // Text: row 0's left part holds pixels unlike its empty right end.
  const IntRect r0 = view->row_rect(0);
  int inked = 0;
  for (int y = r0.top; y <= r0.bottom; ++y)
    for (int x = r0.left; x < r0.left + 40; ++x)
      if (channel_distance(image.at(x, y) & 0xFFFFFF, middle(0)) > 40) ++inked;
  EXPECT_GT(inked, 5) << halvren_test::dump_png(image);
  gui.top()->remove_child(view);
  list->Release();
}

}  // namespace
