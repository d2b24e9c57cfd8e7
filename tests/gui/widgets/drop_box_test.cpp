// The drop box in the harness's overlapped group over a static list of
// three elements: opening in front with the capture, closing by a second
// click, a click outside and a choice, the chosen text centred, the pop-up
// under a box in an offset group, boxes removed or destroyed while open,
// reuse of the pop-up, a box made by the registry without a list, and
// boxes in a table cell, a roll-down section and a tab page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/lists/lists.h"
#include "gui/roll_down/roll_down.h"
#include "gui/scrolling/scrollable.h"
#include "gui/tab_box/tab_box.h"
#include "gui/table/table.h"
#include "gui/widgets/drop_box.h"
#include "gui/widgets/text_box.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"
#include "support/gui/fixed_font.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"

namespace {

using fixed_font::FixedFont;

class DropBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    label = new CSimpleLabel(IntRect{0, 40, 300, 200}, "under the pop-up", nullptr);
    ASSERT_EQ(gui.top()->add_child(label), S_OK);
    box = new CDropBox();
    box->AddRef();
    box->set_bounds(IntRect{10, 10, 160, 34}, false);
    box->set_style(g_text_box_style);
    box->set_list(static_cast<IList*>(list.get_output(0)));
    ASSERT_EQ(gui.top()->add_child(box), S_OK);
  }
  void TearDown() override {
    if (box->get_parent_container()) gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(box)));
    box->Release();
  }

  // The window routes by the child under the pointer, found by a move.
  void click(Point2i p) {
    gui.move(p.x, p.y);
    gui.press(p.x, p.y);
    gui.release(p.x, p.y, 1, 500);
  }
  Point2i row_point(uint32_t i) {
    const IntRect r = box->list_view()->row_rect(i);
    return Point2i{r.left + 3, (r.top + r.bottom) / 2};
  }
  IView* popup_view() { return static_cast<IView*>(box->popup()); }
  bool popup_shown() { return gui.top()->is_own_part(popup_view()); }

  CListElem items[3] = {{"alpha", 0, 1, 0, 0, nullptr}, {"beta", 0, 2, 0, 0, nullptr}, {"gamma", 0, 3, 0, 0, nullptr}};
  TStaticListArray<CListElem> list{items, 3, nullptr};
  gui_harness::GuiHarness gui;
  CSimpleLabel* label = nullptr;
  CDropBox* box = nullptr;
};

TEST_F(DropBoxTest, ClicksOpenInFrontWithTheCaptureAndClose) {
  click(Point2i{20, 20});
  ASSERT_TRUE(box->is_open());
  ASSERT_TRUE(popup_shown());
  EXPECT_EQ(gui.top()->children().front().view, popup_view());
  EXPECT_EQ(gui.top()->get_captured_child(), static_cast<IView*>(box));
  // Under the box, as wide and high as the rows plus the paddings.
  const IntRect p = box->popup()->get_bounds();
  EXPECT_EQ(p.left, 10);
  EXPECT_EQ(p.top, 34);
  EXPECT_GT(p.bottom - p.top, 3 * box->list_view()->row_height() - 1);
  // Not a node of the group: a saved document would not hold it.
  for (uint32_t i = 0; i < gui.top()->get_child_count(); ++i)
    EXPECT_NE(gui.top()->get_child(i), static_cast<INode*>(popup_view()));

  click(Point2i{20, 20});
  EXPECT_FALSE(box->is_open());
  EXPECT_FALSE(popup_shown());
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);

  // Opened again (the same pop-up), then a click outside both closes it.
  click(Point2i{20, 20});
  EXPECT_TRUE(popup_shown());
  click(Point2i{500, 500});
  EXPECT_FALSE(box->is_open());
  EXPECT_FALSE(popup_shown());
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
}

TEST_F(DropBoxTest, ChoosingClosesAndTheTextIsCentred) {
  click(Point2i{20, 20});
  ASSERT_TRUE(box->is_open());
  click(row_point(1));
  EXPECT_FALSE(box->is_open());
  EXPECT_FALSE(popup_shown());
  ASSERT_NE(box->chosen_text(), nullptr);
  EXPECT_STREQ(box->chosen_text(), "beta");
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);

  // A style of our own: padding (2, 3, 2, 3), lines 12 high.
  FixedFont font;
  CBaseStyle::Settings settings;
  settings.padding = IntRect{2, 3, 2, 3};
  settings.font = &font;
  auto* style = new CBaseStyle(settings);
  style->AddRef();
  box->set_style(style);
  box->draw(gui.context());
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].text, "beta");
  EXPECT_EQ(font.drawn[0].at.x, 12);
  EXPECT_EQ(font.drawn[0].at.y, 13 + 18 / 2 - 6);
  box->set_style(nullptr);
  font.drawn.clear();
  box->draw(gui.context());  // no style: nothing
  EXPECT_TRUE(font.drawn.empty());
  style->Release();
}

TEST_F(DropBoxTest, RemovedWhileOpenLeavesNoPopUpBehind) {
  // A child behind the box: the group's records shift as the pop-up goes
  // ahead of the box.
  auto* behind = new CSimpleLabel(IntRect{0, 300, 100, 320}, "behind", nullptr);
  ASSERT_EQ(gui.top()->add_child(behind), S_OK);
  click(Point2i{20, 20});
  ASSERT_TRUE(popup_shown());
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(box)));
  EXPECT_FALSE(box->is_open());
  EXPECT_FALSE(popup_shown());
  EXPECT_EQ(box->popup()->get_parent_container(), nullptr);
  ASSERT_EQ(gui.top()->children().size(), 2u);
  EXPECT_EQ(gui.top()->children()[0].view, static_cast<IView*>(label));
  EXPECT_EQ(gui.top()->children()[1].view, static_cast<IView*>(behind));
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
  gui.move(30, 60);
  gui.press(30, 60);
  gui.release(30, 60);
}

TEST(DropBox, InAnOffsetGroupThePopUpLiesUnderTheBox) {
  gui_harness::GuiHarness gui;
  CListElem items[2] = {{"one", 0, 1, 0, 0, nullptr}, {"two", 0, 2, 0, 0, nullptr}};
  TStaticListArray<CListElem> list{items, 2, nullptr};
  auto* group = new CViewGroup(IntRect{100, 50, 400, 300});
  ASSERT_EQ(gui.top()->add_child(group), S_OK);
  auto* box = new CDropBox();
  box->set_bounds(IntRect{10, 10, 160, 30}, false);
  box->set_list(static_cast<IList*>(list.get_output(0)));
  ASSERT_EQ(group->add_child(box), S_OK);
  ASSERT_EQ(box->get_bounds().left, 110);
  box->toggle_popup();
  ASSERT_TRUE(box->is_open());
  EXPECT_EQ(box->popup()->get_bounds().left, 110);
  EXPECT_EQ(box->popup()->get_bounds().top, 80);
  // The whole group goes while the box is open: the pop-up goes first.
  gui.top()->remove_child(group);
}

TEST(DropBox, DestroyedWhileOpenAndReusedPopUpsAreFreed) {
  gui_harness::GuiHarness gui;
  auto* box = new CDropBox();
  box->AddRef();
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  CScrollContainer* popup = box->popup();
  for (int i = 0; i < 2; ++i) {
    box->toggle_popup();
    EXPECT_EQ(box->popup(), popup);
    EXPECT_TRUE(gui.top()->is_own_part(static_cast<IView*>(popup)));
    box->toggle_popup();
    EXPECT_FALSE(gui.top()->is_own_part(static_cast<IView*>(popup)));
  }
  box->toggle_popup();
  // The group lets the open box go; the box takes its pop-up with it, and
  // both parts are freed with the box (the leak checker judges).
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(box)));
  EXPECT_EQ(gui.top()->children().size(), 0u);
  box->Release();
}

TEST(DropBox, WithoutAParentItDoesNotOpen) {
  auto* box = new CDropBox();
  box->AddRef();
  box->toggle_popup();
  EXPECT_FALSE(box->is_open());
  box->Release();
}

TEST(DropBox, MadeByTheRegistryWithoutAListOpensAndCloses) {
  clear_registry();
  register_render_classes();
  register_gui_classes();
  register_widget_classes();
  register_node_classes();
  {
    gui_harness::GuiHarness gui;
    INode* node = g_class_registry.create_by_key(CDropBox::kClassKey);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->get_class_name(), "CDropBox");
    ASSERT_EQ(gui.top()->add_child(node), S_OK);
    auto* box = dynamic_cast<CDropBox*>(node);
    ASSERT_NE(box, nullptr);
    gui.move(20, 20);
    gui.press(20, 20);
    gui.release(20, 20, 1, 500);
    EXPECT_TRUE(box->is_open());
    gui.redraw();
    gui.move(300, 300);
    gui.press(300, 300);
    gui.release(300, 300, 1, 500);
    EXPECT_FALSE(box->is_open());
    gui.top()->remove_child(node);
  }
  clear_registry();
}

// ---------------------------------------------------------------------------
// In a table cell and in a roll-down section
// ---------------------------------------------------------------------------

// A view under where the pop-up opens, noting how many texts the font had
// drawn when it was drawn itself: the pop-up's rows must come after it.
class UnderView : public CView {
 public:
  UnderView(const IntRect& bounds, const FixedFont* font) : CView(bounds), m_font(font) {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990371);
    return id;
  }
  const char* get_class_name() override { return "CUnderView"; }
  void draw(CRenderContext*) override { texts_before.push_back(m_font->drawn.size()); }
  std::vector<size_t> texts_before;

 private:
  const FixedFont* m_font;
};

// Opens the box, draws, and chooses an element by a click: the
// pop-up's rows are drawn after the view under them, and the click reaches
// the pop-up's list. Twice, so a pop-up that did not leave its group the
// first time cannot open again.
void open_draw_and_choose(gui_harness::GuiHarness& gui, CDropBox* box, UnderView* under, FixedFont& font,
                          CViewGroupBase* group) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const IntRect b = box->get_bounds();
    gui.move(b.left + 5, b.top + 5);
    gui.press(b.left + 5, b.top + 5);
    gui.release(b.left + 5, b.top + 5, 1, 500);
    ASSERT_TRUE(box->is_open());
    EXPECT_TRUE(group->is_own_part(static_cast<IView*>(box->popup())));
    EXPECT_EQ(box->popup()->get_bounds().top, b.bottom);
    // Everything drawn again: the view under the pop-up first, then the rows.
    font.drawn.clear();
    if (under) under->texts_before.clear();
    gui.top()->invalidate(0);
    gui.redraw();
    std::vector<std::string> texts;
    for (const auto& d : font.drawn) texts.push_back(d.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    if (under) {
      ASSERT_FALSE(under->texts_before.empty());
      EXPECT_EQ(under->texts_before.back(), 0u);
    }

    const IntRect r = box->list_view()->row_rect(1 + round);
    const Point2i p{r.left + 3, (r.top + r.bottom) / 2};
    gui.move(p.x, p.y);
    gui.press(p.x, p.y);
    gui.release(p.x, p.y, 1, 500);
    EXPECT_FALSE(box->is_open());
    EXPECT_FALSE(group->is_own_part(static_cast<IView*>(box->popup())));
    ASSERT_NE(box->chosen_text(), nullptr);
    EXPECT_STREQ(box->chosen_text(), round == 0 ? "beta" : "gamma");
  }
}

class DropBoxInContainers : public ::testing::Test {
 protected:
  void SetUp() override {
    CBaseStyle::Settings settings;
    settings.font = &font;
    settings.line_spacing = 12;
    rows_style = new CBaseStyle(settings);
    rows_style->AddRef();
    box = new CDropBox();
    box->set_bounds(IntRect{5, 5, 155, 29}, false);
    box->set_list(static_cast<IList*>(list.get_output(0)));
    box->list_view()->set_input_link(CListView::kStyleInput, rows_style, 0);
    under = new UnderView(IntRect{5, 30, 195, 110}, &font);
    under->AddRef();  // the test's own: the tab box case shows no view under the pop-up
  }
  void TearDown() override {
    if (under) under->Release();
    rows_style->Release();
  }

  CListElem items[3] = {{"alpha", 0, 1, 0, 0, nullptr}, {"beta", 0, 2, 0, 0, nullptr}, {"gamma", 0, 3, 0, 0, nullptr}};
  TStaticListArray<CListElem> list{items, 3, nullptr};
  gui_harness::GuiHarness gui;
  FixedFont font;
  CBaseStyle* rows_style = nullptr;
  CDropBox* box = nullptr;
  UnderView* under = nullptr;
};

TEST_F(DropBoxInContainers, InATableCellThePopUpIsDrawnInFrontAndTakesTheChoice) {
  auto* table = new CTable();
  table->set_bounds(IntRect{0, 0, 300, 200}, false);
  ASSERT_EQ(gui.top()->add_child(table), S_OK);
  auto* row = new CRow();
  ASSERT_EQ(table->add_child(row), S_OK);
  auto* cell = new CCell();
  cell->set_bounds(IntRect{0, 0, 200, 120}, false);
  ASSERT_EQ(row->add_child(cell), S_OK);
  ASSERT_EQ(cell->add_child(box), S_OK);
  ASSERT_EQ(cell->add_child(under), S_OK);
  const IntRect row_before = row->get_bounds();
  open_draw_and_choose(gui, box, under, font, cell);
  // Open once more and lay the table out: the pop-up is no cell or row.
  box->toggle_popup();
  ASSERT_TRUE(box->is_open());
  table->layout();
  EXPECT_TRUE(rects_equal(row->get_bounds(), row_before));
  EXPECT_EQ(cell->get_child_count(), 2u);
  box->toggle_popup();
  gui.top()->remove_child(table);
}

TEST_F(DropBoxInContainers, InARollDownSectionThePopUpIsDrawnInFrontAndTakesTheChoice) {
  static RollDownStyle plain;  // no glyphs, no font: only the sections draw
  auto* roll = new CRollDown(&plain, IntRect{0, 0, 200, 300});
  ASSERT_EQ(gui.top()->add_child(roll), S_OK);
  ASSERT_EQ(roll->add_section(box, "box"), S_OK);
  ASSERT_EQ(roll->add_section(under, "under"), S_OK);
  open_draw_and_choose(gui, box, under, font, roll);
  // Sections keep their order when one is reordered with the pop-up open.
  box->toggle_popup();
  ASSERT_TRUE(box->is_open());
  roll->reorder_child(under, 1, 0);
  ASSERT_EQ(roll->get_child_count(), 2u);
  EXPECT_EQ(roll->get_child(0), static_cast<INode*>(static_cast<IView*>(under)));
  EXPECT_EQ(roll->sections()[1].view, static_cast<IView*>(box));
  box->toggle_popup();
  EXPECT_FALSE(roll->is_own_part(static_cast<IView*>(box->popup())));
  gui.top()->remove_child(roll);
}

TEST_F(DropBoxInContainers, AsATabPageThePopUpIsDrawnAndTakesTheChoice) {
  auto* tabs = new CTabBox(IntRect{0, 0, 200, 100}, g_tab_page_style);
  ASSERT_EQ(gui.top()->add_child(tabs), S_OK);
  ASSERT_EQ(tabs->add_tab(box, "choice"), S_OK);
  open_draw_and_choose(gui, box, nullptr, font, tabs);
  EXPECT_EQ(tabs->get_child_count(), 1u);
  gui.top()->remove_child(tabs);
}

}  // namespace
