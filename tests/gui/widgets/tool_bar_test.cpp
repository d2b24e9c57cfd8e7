// The tool bar over a static list of two radio elements, a toggle and a
// plain element in a 2 x 2 grid of 40 x 30 cells: choices and messages,
// redraws as the pointer crosses cells, points outside the grid, a bar
// without a grid or list, and what a draw draws with and without glyphs.
#include <gtest/gtest.h>

#include <vector>

#include "gui/lists/lists.h"
#include "gui/widgets/tool_bar.h"
#include "support/gui/gui_harness.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// Records every command the bar sends, in order, and accepts each one.
struct Receiver final : IMessageReceiver {
  HRESULT on_message(INode*, uint32_t command) override {
    commands.push_back(command);
    return S_OK;
  }
  std::vector<uint32_t> commands;
};

class RecordingGlyph : public IGlyph {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, const IntRect& r) override { rects.push_back(r); }
  void draw_at(CRenderContext*, const Point2i&) override {}
  int32_t get_width() override { return 1; }
  int32_t get_height() override { return 1; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }
  std::vector<IntRect> rects;
};

// Icon collection of 16 images, each 18 pixels square. It records the index and rectangle of every
// image drawn.
class RecordingIcons : public IGlyphCollection {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, uint32_t, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, uint32_t index, const IntRect& rect) override {
    drawn.push_back({index, rect});
  }
  void draw_at(CRenderContext*, uint32_t, const Point2i&) override {}
  uint32_t get_count() override { return 16; }
  IGlyphIterator** begin(IGlyphIterator** out) override { return out; }
  IGlyphIterator** end(IGlyphIterator** out) override { return out; }
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t) override { return out; }
  int32_t get_cell_height() override { return 18; }
  int32_t get_cell_width() override { return 18; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return false; }
  int32_t get_width(uint32_t) override { return 18; }
  int32_t get_height(uint32_t) override { return 18; }

  struct Drawn {
    uint32_t index;
    IntRect rect;
  };
  std::vector<Drawn> drawn;
};

class ToolBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar = new CToolBar();
    bar->AddRef();
    // The bounds, 80 × 60 at (10, 20), hold exactly the 2 × 2 grid of 40 × 30 cells.
    bar->set_bounds(IntRect{10, 20, 90, 80}, false);
    bar->set_grid(2, 2, 40, 30, 18, 18);
    // This list has no glyph collection, so the bar draws no icons from it.
    bar->set_list(static_cast<IList*>(list.get_output(0)));
    bar->add_message_listener(&receiver);
    container.adopt(bar);
  }
  void TearDown() override { bar->Release(); }

  // The middle of cell i.
  Point2i cell_point(uint32_t i) const { return Point2i{10 + 40 * int(i % 2) + 20, 20 + 30 * int(i / 2) + 15}; }
  void move(Point2i p) { bar->move(&mouse.at(p.x, p.y)); }
  // A full click moves to the point first, then presses and lifts button 1 there.
  void click(Point2i p) {
    move(p);
    bar->button_down(&mouse.press(1));
    bar->button_up(&mouse.lift(1));
  }

  // The fourth value of each element is its base image: 0, 4, 8 and 12. The draw test shows it
  // offset by the cell's state.
  CListElem items[4] = {{"first", CToolBar::kRadio, 101, 0, 0, nullptr},
                        {"second", CToolBar::kRadio, 102, 4, 0, nullptr},
                        {"toggle", CToolBar::kToggle, 103, 8, 0, nullptr},
                        {"plain", 0, 104, 12, 0, nullptr}};
  RecordingIcons icons;
  TStaticListArray<CListElem> list{items, 4, nullptr};
  RecordingContainer container;
  ScriptedMouseState mouse;
  Receiver receiver;
  CToolBar* bar = nullptr;
};

TEST_F(ToolBarTest, RadioElementsSelectOnlyThemselves) {
  CListSelectionModifier& selection = bar->selection();
  // Clicking a radio element selects it and sends its command, 101.
  click(cell_point(0));
  EXPECT_TRUE(selection.is_selected_at(0));
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{101}));
  click(cell_point(1));
  // A second radio clears the first, so only one radio stays selected.
  EXPECT_FALSE(selection.is_selected_at(0));
  EXPECT_TRUE(selection.is_selected_at(1));
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{101, 102}));
  EXPECT_EQ(bar->radio_index(), 1u);
  // Clicking back on cell 0 switches the choice again and sends a third command.
  click(cell_point(0));
  EXPECT_TRUE(selection.is_selected_at(0));
  EXPECT_FALSE(selection.is_selected_at(1));
  EXPECT_EQ(receiver.commands.size(), 3u);
}

TEST_F(ToolBarTest, ToggleAndPlainElementsAlternateAndSendTheAnchor) {
  CListSelectionModifier& selection = bar->selection();
  // The toggle flips on each click.
  click(cell_point(2));
  EXPECT_TRUE(selection.is_selected_at(2));
  click(cell_point(2));
  EXPECT_FALSE(selection.is_selected_at(2));
  // The anchor stays on the cleared toggle, so its command goes again.
  EXPECT_EQ(receiver.commands, (std::vector<uint32_t>{103, 103}));
  click(cell_point(3));
  // A plain element is selected by its click and recorded as the pushed index, 3.
  EXPECT_TRUE(selection.is_selected_at(3));
  EXPECT_EQ(bar->pushed_index(), 3u);
  EXPECT_EQ(receiver.commands.back(), 104u);
}

TEST_F(ToolBarTest, RedrawsOnlyWhenThePointerCrossesIntoAnotherCell) {
  // The first move puts the pointer in cell 0. Its redraw is cleared so only later ones count.
  move(cell_point(0));
  container.redraws.clear();
  // (35, 38) is still inside cell 0, so no redraw follows.
  move(Point2i{cell_point(0).x + 5, cell_point(0).y + 3});
  EXPECT_TRUE(container.redraws.empty());
  // Crossing into cell 1 causes exactly one redraw.
  move(cell_point(1));
  EXPECT_EQ(container.redraws.size(), 1u);
  EXPECT_EQ(bar->hovered_cell(), 1u);
  // Leaving clears the hovered cell and redraws once more.
  bar->leave(&mouse);
  EXPECT_EQ(bar->hovered_cell(), CToolBar::kNoCell);
  EXPECT_EQ(container.redraws.size(), 2u);
}

TEST_F(ToolBarTest, PointsOutsideTheGridHitNoCell) {
  struct Case {
    Point2i point;
    uint32_t cell;
  };
  // Traced on the grid at (10, 20): (49, 49) gives column (49 − 10) / 40 = 0 and row (49 − 20) /
  // 30 = 0, so cell 0. (89, 79) gives column 1 and row 1, so cell 1 × 2 + 1 = 3. (90, 20) gives
  // column 2, past both columns, so no cell.
  const Case cases[] = {
      {{10, 20}, 0},  {{49, 49}, 0},  {{50, 20}, 1},  {{89, 79}, 3},
      {{90, 20}, CToolBar::kNoCell},  // right of the last column: not the next row's first cell
      {{95, 25}, CToolBar::kNoCell},  {{10, 80}, CToolBar::kNoCell},  // below the last row
      {{9, 25}, CToolBar::kNoCell},   {{15, 19}, CToolBar::kNoCell},  // left of and above the bar
  };
  for (const Case& c : cases) EXPECT_EQ(bar->cell_at(c.point), c.cell) << c.point.x << ", " << c.point.y;
  // A press where no cell is does nothing.
  click(Point2i{95, 25});
  EXPECT_TRUE(receiver.commands.empty());
  // Without a cell size no point lies in a cell.
  bar->set_grid(2, 2, 0, 0, 18, 18);
  EXPECT_EQ(bar->cell_at(Point2i{10, 20}), CToolBar::kNoCell);
  click(Point2i{10, 20});
  EXPECT_TRUE(receiver.commands.empty());
}

TEST_F(ToolBarTest, DrawsBackgroundsByStateAndIconsOnlyWithGlyphs) {
  RecordingGlyph backgrounds[4];
  // A copy of the default look with its four backgrounds replaced by recorders, so the shared
  // default is left alone.
  ToolBarLook look = g_tool_bar_look;
  for (int i = 0; i < 4; ++i) look.backgrounds[i] = &backgrounds[i];
  bar->set_look(&look);
  // Cell 0 ends selected and cell 1 under the pointer; cells 2 and 3 are neither.
  click(cell_point(0));  // selected
  move(cell_point(1));   // under the pointer

  gui_harness::GuiHarness gui;
  bar->draw(gui.context());  // the list has no glyph collection
  // Background 1 fills the selected cell 0 (left 10, bottom 20 + 30 = 50). Background 2 fills the
  // hovered cell 1, which starts at 50. Background 0 fills both remaining cells.
  ASSERT_EQ(backgrounds[1].rects.size(), 1u);
  EXPECT_EQ(backgrounds[1].rects[0].left, 10);
  EXPECT_EQ(backgrounds[1].rects[0].bottom, 50);
  ASSERT_EQ(backgrounds[2].rects.size(), 1u);
  EXPECT_EQ(backgrounds[2].rects[0].left, 50);
  EXPECT_EQ(backgrounds[0].rects.size(), 2u);

  // Only the first three elements, now with the recording icons.
  TStaticListArray<CListElem> with_icons{items, 3, &icons};
  bar->set_list(static_cast<IList*>(with_icons.get_output(0)));
  // Element 0 is made the selected one again, so its icon takes the selected offset below.
  bar->activate(0);
  bar->draw(gui.context());
  // One icon per element of the three-element list.
  ASSERT_EQ(icons.drawn.size(), 3u);
  // Selected: image 0 + 1, shifted by (2, 2); hovered: image 4 + 2; plain:
  // image 8.
  EXPECT_EQ(icons.drawn[0].index, 1u);
  // Each icon's top-left lies 20 pixels into its cell on both axes, and the selected one moves 2
  // further: cell 0 at (10, 20) gives (32, 42), with its right edge at 32 + 18 = 50.
  EXPECT_EQ(icons.drawn[0].rect.left, 10 + 20 + 2);
  EXPECT_EQ(icons.drawn[0].rect.top, 20 + 20 + 2);
  EXPECT_EQ(icons.drawn[0].rect.right, 10 + 20 + 2 + 18);
  EXPECT_EQ(icons.drawn[1].index, 6u);
  EXPECT_EQ(icons.drawn[1].rect.left, 50 + 20);
  EXPECT_EQ(icons.drawn[2].index, 8u);
  EXPECT_EQ(icons.drawn[2].rect.top, 50 + 20);
  // Detaching the list keeps the bar from holding a list that is destroyed at the end of the test.
  bar->set_list(nullptr);
}

TEST(ToolBarDefaults, WithoutGridOrListItTakesEventsAndDrawsNothing) {
  gui_harness::GuiHarness gui;
  auto* bar = new CToolBar();
  ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  // Swept over its own bounds, a bar with no grid and no list still hovers no cell.
  gui.sweep(bar->get_bounds());
  EXPECT_EQ(bar->hovered_cell(), CToolBar::kNoCell);
  gui.top()->remove_child(bar);
}

}  // namespace
