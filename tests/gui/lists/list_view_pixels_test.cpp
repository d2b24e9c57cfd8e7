// The list view on the offscreen device with the generated skin and the
// global list style: the selection bar blends over row 2 only, and row 0
// shows text. A document's own select bar, a plain rectangle over an
// untextured unlit material, blends its colour by its alpha.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/glyphs/glyph.h"
#include "gui/list_view/list_view.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
#include "render/materials/simple_materials.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"

namespace {

int channel_distance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

CList* five_rows() {
  auto* list = new CList();
  list->AddRef();
  for (const char* name : {"Row 0", "Row 1", "Row 2", "Row 3", "Row 4"}) list->insert_element(name, 0, 0, 0, 0);
  return list;
}

// A list view of the list at (40, 40, 240, 200) in the harness, with the
// style when one is given, row 2 selected, drawn (twice: the first draw
// prepares the font).
CListView* show_with_row_2_selected(gui_harness::GuiHarness& gui, CList* list, CBaseStyle* style) {
  auto* view = new CListView();
  list->connect_output(0, view, 0);
  if (style) style->connect_output(0, view, 1);
  EXPECT_EQ(gui.top()->add_child(view), S_OK);
  view->set_bounds(IntRect{40, 40, 240, 200}, true);
  view->selection().select_single(2);
  gui.redraw();
  view->invalidate(0);
  gui.redraw();
  return view;
}

TEST(ListViewPixels, SelectionBarInItsRowAndTextInRowZero) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  auto* list = five_rows();
  CListView* view = show_with_row_2_selected(gui, list, nullptr);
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

// The select bar of a document: a CRenderRectSimple over a
// CSimpleTextureMaterial with no texture, green (0.3, 0.8, 0.3) at alpha
// 0.6, over rows whose background is opaque blue. The bar's pixels are 0.6
// of the green over 0.4 of the blue, and the white selected text shows on it.
TEST(ListViewPixels, ADocumentsSelectBarBlendsByItsMaterialsAlpha) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  auto colour_rect = [](float a, float r, float g, float b) {
    auto* material = new CSimpleTextureMaterial();
    material->AddRef();
    StoredColour c{};
    c.a = a, c.r = r, c.g = g, c.b = b;
    material->colour_holder()->set(0, c);
    auto* rect = new CRenderRectSimple(material);
    rect->AddRef();
    return std::pair<CSimpleTextureMaterial*, CRenderRectSimple*>{material, rect};
  };
  const auto back = colour_rect(1.0f, 0.0f, 0.0f, 1.0f);
  const auto bar = colour_rect(0.6f, 0.3f, 0.8f, 0.3f);
  CBaseStyle::Settings s;
  s.padding = {2, 2, 2, 2};
  s.background = back.second;
  s.select_bar = bar.second;
  s.font = get_default_font();
  s.text_colour = 0xFF000000;
  s.selected_text_colour = 0xFFFFFFFF;
  auto* style = new CBaseStyle(s);
  style->AddRef();
  auto* list = five_rows();
  CListView* view = show_with_row_2_selected(gui, list, style);
  const halvren_test::D3DImage image = gui.offscreen()->read_back();
  const IntRect row1 = view->row_rect(1), row2 = view->row_rect(2);
  // 0.6 x (77, 204, 77) + 0.4 x (0, 0, 255).
  EXPECT_TRUE(halvren_test::rgb_near(image, row2.right - 6, (row2.top + row2.bottom) / 2, 0x2E7A94, 2));
  EXPECT_TRUE(halvren_test::rgb_near(image, row1.right - 6, (row1.top + row1.bottom) / 2, 0x0000FF, 2));
  int white = 0;
  for (int y = row2.top; y <= row2.bottom; ++y)
    for (int x = row2.left; x < row2.left + 40; ++x)
      if (channel_distance(image.at(x, y) & 0xFFFFFF, 0xFFFFFF) < 40) ++white;
  EXPECT_GT(white, 5) << "the selected text " << halvren_test::dump_png(image);
  gui.top()->remove_child(view);
  list->Release();
  style->Release();
  for (const auto& part : {back, bar}) {
    part.second->Release();
    part.first->Release();
  }
}

}  // namespace
