// The roll-down: section bands and child places, collapsing and scrolling,
// the header buttons and their pictures, strip redraws found by the header
// band, reordering, the reports to a scroll host, and documents whose
// sections link to other nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/list_view/list_view.h"
#include "gui/roll_down/roll_down.h"
#include "gui/scrolling/scroll_bar.h"
#include "gui/scrolling/scrollable.h"
#include "gui/skin.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/gui/gui_documents.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"
#include "support/gui/view_stand_ins.h"

namespace {

using gui_harness::GuiHarness;

// A leaf view that counts what reaches it.
class CountingView : public CView {
 public:
  explicit CountingView(const IntRect& bounds) : CView(bounds) {}
  // The id is a function-local static, so every call returns the same GUID object.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990361);
    return id;
  }
  const char* get_class_name() override { return "CCountingView"; }
  // Each override only counts, so the tests can tell which child a draw, move or press reached.
  void draw(CRenderContext*) override { ++draws; }
  void move(IMouseState*) override { ++moves; }
  void button_down(IMouseState*) override { ++presses; }
  int draws = 0;
  int moves = 0;
  int presses = 0;
};

// A glyph 10 pixels square that records where it was drawn.
class MarkGlyph : public IGlyph {
 public:
  // Accepts a null out pointer; no interface is ever returned.
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, const IntRect& rect) override { rects.push_back(rect); }
  void draw_at(CRenderContext*, const Point2i& point) override { points.push_back(point); }
  int32_t get_width() override { return 10; }
  int32_t get_height() override { return 10; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }
  std::vector<IntRect> rects;
  std::vector<Point2i> points;
};

// A record like the skin's, with glyphs that record their draws: header
// 27 high, gaps 7, so in a roll-down 200 wide the button columns are
// 152-162, 169-179 and 186-196.
struct MarkedLook {
  // Each button k, state s slot points at its own MarkGlyph, so the tests can tell which picture
  // was drawn. look.buttons[k] points into sets, a member of the same object, so the arrays live
  // exactly as long as look.
  MarkedLook() {
    look.header = &header;
    look.fill = &fill;
    for (int k = 0; k < 3; ++k) {
      for (int s = 0; s < 3; ++s) sets[k][s] = &buttons[k][s];
      look.buttons[k] = sets[k];
    }
  }
  MarkGlyph header, fill;
  MarkGlyph buttons[3][3];
  IGlyph* sets[3][3];
  RollDownStyle look;
};

// Formats a rectangle as "(left,top,right,bottom)" for string comparisons.
std::string text_of(const IntRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Lists each section's band as "top-bottom " in section order, trailing space included.
std::string bands_of(CRollDown* roll) {
  std::string out;
  for (const RollDownChild& s : roll->sections())
    out += std::to_string(s.band_top) + "-" + std::to_string(s.band_bottom) + " ";
  return out;
}

// A roll-down at (0, 100, 200, 400) with children 40 and 60 high, in the
// harness's window.
class RollDownTest : public ::testing::Test {
 protected:
  // Worked layout: the first band is 100 + 27 header + 40 = 100..167, with its child at 127..167.
  // The second band is 167 + 27 + 60 = 167..254, with its child at 194..254. The content height is
  // 67 + 87 = 154.
  void SetUp() override {
    roll = new CRollDown(&marked.look, IntRect{0, 100, 200, 400});
    // A failing ASSERT here only leaves SetUp; the test body still runs.
    ASSERT_EQ(gui.top()->add_child(roll), S_OK);
    first = new CountingView(IntRect{0, 0, 50, 40});
    second = new CountingView(IntRect{0, 0, 50, 60});
    ASSERT_EQ(roll->add_section(first, "First"), S_OK);
    ASSERT_EQ(roll->add_section(second, "Second"), S_OK);
    gui.redraw();
  }

  GuiHarness gui;
  MarkedLook marked;
  CRollDown* roll = nullptr;
  CountingView* first = nullptr;
  CountingView* second = nullptr;
};

TEST_F(RollDownTest, SectionsStackBelowTheirHeaders) {
  EXPECT_EQ(bands_of(roll), "100-167 167-254 ");
  EXPECT_EQ(text_of(first->get_bounds()), "(0,127,200,167)");
  EXPECT_EQ(text_of(second->get_bounds()), "(0,194,200,254)");
  EXPECT_EQ(text_of(roll->get_scroll_range()), "(0,0,0,154)");
  // Buttons are numbered from 1: button 1 starts at 152 and button 3 ends at 196.
  EXPECT_EQ(roll->button_left(1), 152);
  EXPECT_EQ(roll->button_right(3), 196);
}

TEST_F(RollDownTest, ACollapsedChildKeepsItsPlaceButIsNeitherDrawnNorHit) {
  // Collapsing leaves only the 27-pixel header: band 100..127. The second section moves up 40 to
  // 127..214, and the range becomes 27 + 87 = 114.
  roll->set_expanded(0, false);
  EXPECT_EQ(bands_of(roll), "100-127 127-214 ");
  // The collapsed child is not laid out again, so it keeps its old rectangle.
  EXPECT_EQ(text_of(first->get_bounds()), "(0,127,200,167)");
  EXPECT_EQ(text_of(second->get_bounds()), "(0,154,200,214)");
  EXPECT_EQ(text_of(roll->get_scroll_range()), "(0,0,0,114)");
  first->draws = second->draws = 0;
  ASSERT_TRUE(gui.redraw());
  EXPECT_EQ(first->draws, 0);
  EXPECT_EQ(second->draws, 1);
  // (10, 160) lies in the first child's old rectangle and in the second's.
  gui.move(10, 160);
  EXPECT_EQ(first->moves, 0);
  EXPECT_EQ(second->moves, 1);
  // Setting the flag to its value changes nothing.
  roll->set_expanded(0, false);
  // A redraw that returns false shows nothing was invalidated.
  EXPECT_FALSE(gui.redraw());
}

TEST_F(RollDownTest, ScrollingMovesHeadersAndChildrenUp) {
  marked.header.rects.clear();
  // A scroll of 30 moves every band and child up by 30. The headers are drawn at 70..97 and
  // 137..164.
  roll->set_scroll_position(nullptr, Point2i{0, 30});
  EXPECT_EQ(bands_of(roll), "70-137 137-224 ");
  EXPECT_EQ(text_of(first->get_bounds()), "(0,97,200,137)");
  EXPECT_EQ(text_of(second->get_bounds()), "(0,164,200,224)");
  ASSERT_TRUE(gui.redraw());
  ASSERT_EQ(marked.header.rects.size(), 2u);
  EXPECT_EQ(text_of(marked.header.rects[0]), "(0,70,200,97)");
  EXPECT_EQ(text_of(marked.header.rects[1]), "(0,137,200,164)");
  // Below the last section the fill closes the roll-down.
  ASSERT_FALSE(marked.fill.rects.empty());
  EXPECT_EQ(text_of(marked.fill.rects.back()), "(0,224,200,400)");
}

TEST_F(RollDownTest, ButtonTwoTogglesAndButtonOneRemoves) {
  // x = 172 is in button 2's column (169..179), and y = 110 is in the first header (100..127).
  gui.move(172, 110);  // button 2 of the first header
  EXPECT_EQ(roll->hovered_section(), 0);
  EXPECT_EQ(roll->hovered_button(), 2u);
  gui.click(172, 110);
  EXPECT_FALSE(roll->sections()[0].expanded);
  gui.click(172, 110);
  EXPECT_TRUE(roll->sections()[0].expanded);
  // A header click is not passed on to the section's child.
  EXPECT_EQ(first->presses, 0);  // the header is not the child

  // Button 1 of the second header: its child leaves and the section goes.
  second->AddRef();
  // x = 155 is in button 1's column (152..162), and y = 170 is in the second header (167..194).
  gui.move(155, 170);
  EXPECT_EQ(roll->hovered_section(), 1);
  EXPECT_EQ(roll->hovered_button(), 1u);
  gui.click(155, 170);
  ASSERT_EQ(roll->sections().size(), 1u);
  EXPECT_EQ(roll->get_child_count(), 1u);
  EXPECT_EQ(second->get_parent_container(), nullptr);
  EXPECT_EQ(roll->hovered_section(), -1);
  // Only the first section remains, so the range falls to its 67.
  EXPECT_EQ(text_of(roll->get_scroll_range()), "(0,0,0,67)");
  second->Release();
  gui.redraw();
}

TEST_F(RollDownTest, PressedButtonsShowTheThirdPictureAndReleasedTheSecond) {
  // A reference to button 2's three pictures: index 1 is shown when hovered, index 2 when pressed.
  MarkGlyph(&toggle)[3] = marked.buttons[1];
  gui.move(172, 110);
  gui.redraw();
  EXPECT_EQ(toggle[1].points.size(), 1u);  // hovered
  for (MarkGlyph& g : toggle) g.points.clear();
  gui.press(172, 110);
  // pressed() is static, a flag for the whole class rather than for this roll-down.
  EXPECT_TRUE(CRollDown::pressed());
  gui.redraw();
  EXPECT_EQ(toggle[2].points.size(), 1u);
  EXPECT_EQ(toggle[1].points.size(), 0u);
  for (MarkGlyph& g : toggle) g.points.clear();
  gui.release(172, 110, 1, 500);
  EXPECT_FALSE(CRollDown::pressed());
  gui.redraw();
  EXPECT_EQ(toggle[1].points.size(), 1u);
  EXPECT_EQ(toggle[2].points.size(), 0u);
  // Buttons are drawn at their column, 5 below the header's top.
  ASSERT_FALSE(toggle[1].points.empty());
  // Button 2's column starts at 169, and 105 is the first header's top (100) plus 5.
  EXPECT_EQ(toggle[1].points[0].x, 169);
  EXPECT_EQ(toggle[1].points[0].y, 105);
  // Leaving clears the hover and the flag.
  gui.press(172, 110);
  // Moving far outside while pressed clears both the flag and the hovered button before the
  // release arrives.
  gui.move(500, 500);
  EXPECT_FALSE(CRollDown::pressed());
  EXPECT_EQ(roll->hovered_button(), 0u);
  gui.release(500, 500);
}

TEST_F(RollDownTest, AReorderLaysOutAgain) {
  // Second moves to index 0. Its band becomes 100..187 (27 + 60) and first follows at 187..254.
  roll->reorder_child(second, 1, 0);
  EXPECT_EQ(roll->get_child(0), static_cast<INode*>(second));
  EXPECT_EQ(bands_of(roll), "100-187 187-254 ");
  EXPECT_EQ(text_of(second->get_bounds()), "(0,127,200,187)");
  EXPECT_EQ(text_of(first->get_bounds()), "(0,214,200,254)");
  EXPECT_STREQ(roll->sections()[0].caption.c_str(), "Second");
  EXPECT_TRUE(gui.redraw());
  // One step to the back swaps them again; an unknown order does nothing.
  roll->reorder_child(second, 4, 0);
  EXPECT_EQ(bands_of(roll), "100-167 167-254 ");
  // An order value of 9 leaves second at index 1.
  roll->reorder_child(second, 9, 0);
  EXPECT_EQ(roll->get_child(1), static_cast<INode*>(second));
}

TEST_F(RollDownTest, CaptionsAreCopied) {
  auto caption = std::make_unique<std::string>("Temporary caption");
  auto* third = new CountingView(IntRect{0, 0, 50, 10});
  ASSERT_EQ(roll->add_section(third, caption->c_str()), S_OK);
  // Freeing the source string after add_section shows the section kept its own copy.
  caption.reset();
  EXPECT_EQ(roll->sections()[2].caption, "Temporary caption");
  // A view that is already a section, or a null view, is refused with E_INVALIDARG.
  EXPECT_EQ(roll->add_section(third, "again"), E_INVALIDARG);
  EXPECT_EQ(roll->add_section(nullptr, "none"), E_INVALIDARG);
  EXPECT_TRUE(gui.redraw());
}

// ---------------------------------------------------------------------------
// Strips found by the header band
// ---------------------------------------------------------------------------

TEST(RollDownStrips, ACollapsedSectionsHeaderAfterScrollingRedrawsItsOwnStrip) {
  MarkedLook marked;
  view_stand_in::RecordingContainer container;
  // Without the harness, the recording container shows exactly which rectangles the roll-down asks
  // to redraw.
  auto* roll = new CRollDown(&marked.look, IntRect{0, 100, 200, 400});
  roll->AddRef();
  container.adopt(roll);
  auto* first = new CountingView(IntRect{0, 0, 50, 40});
  roll->add_section(first, "");
  roll->add_section(new CountingView(IntRect{0, 0, 50, 60}), "");
  roll->set_expanded(0, false);
  // Collapsed, then scrolled 20: the bands become 80..107 and 107..194.
  roll->set_scroll_position(nullptr, Point2i{0, 20});
  ASSERT_EQ(bands_of(roll), "80-107 107-194 ");
  ASSERT_EQ(text_of(first->get_bounds()), "(0,127,200,167)");  // from the first layout

  view_stand_in::ScriptedMouseState mouse;
  container.redraws.clear();
  roll->move(&mouse.at(172, 90));
  EXPECT_EQ(roll->hovered_section(), 0);
  EXPECT_EQ(roll->hovered_button(), 2u);
  ASSERT_EQ(container.redraws.size(), 1u);
  // The redrawn strip spans all three button columns (152..196) across the hovered header's band
  // (80..107).
  EXPECT_EQ(text_of(container.redraws[0]), "(152,80,196,107)");

  // Between the collapsed header and the old child top lies the second
  // header: its buttons are found there, and the first strip is redrawn.
  container.redraws.clear();
  // y = 120 lies in the second header (107..134), above the first child's old top at 127. The
  // buttons are found by header band, not by child rectangles.
  roll->move(&mouse.at(172, 120));
  EXPECT_EQ(roll->hovered_section(), 1);
  EXPECT_EQ(roll->hovered_button(), 2u);
  // Moving the hover redraws the strip it left (80..107) and then the strip it entered (107..134).
  ASSERT_EQ(container.redraws.size(), 2u);
  EXPECT_EQ(text_of(container.redraws[0]), "(152,80,196,107)");
  EXPECT_EQ(text_of(container.redraws[1]), "(152,107,196,134)");
  roll->Release();
}

// ---------------------------------------------------------------------------
// Reports to a scroll host
// ---------------------------------------------------------------------------

class RecordingHost : public view_stand_in::RecordingContainer, public IScrollHost {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && is_equal_guid(riid, IScrollHost::iid())) {
      *out = static_cast<IScrollHost*>(this);
      return S_OK;
    }
    return RecordingContainer::QueryInterface(riid, out);
  }
  LONG AddRef() override { return RecordingContainer::AddRef(); }
  LONG Release() override { return RecordingContainer::Release(); }
  Point2i get_scroll_position() override { return Point2i{0, 0}; }
  IntRect get_scroll_range() override { return IntRect{0, 0, 0, 0}; }
  Point2i get_page_size() override { return Point2i{0, 0}; }
  IntRect get_content_size() override { return IntRect{0, 0, 0, 0}; }
  void on_scroll_position_changed(void*, const Point2i& p) override { log.push_back("position " + pt(p)); }
  void on_scroll_range_changed(void*, const IntRect& r) override { log.push_back("range " + text_of(r)); }
  void on_page_size_changed(void*, const Point2i& p) override { log.push_back("page " + pt(p)); }
  static std::string pt(const Point2i& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  std::vector<std::string> log;
};

TEST(RollDownHost, TheHostHearsPositionPageAndRangeAndTheirChanges) {
  MarkedLook marked;
  RecordingHost host;
  auto* roll = new CRollDown(&marked.look, IntRect{0, 0, 200, 100});
  roll->AddRef();
  roll->add_section(new CountingView(IntRect{0, 0, 50, 40}), "");
  roll->add_section(new CountingView(IntRect{0, 0, 50, 60}), "");
  host.adopt(roll);
  EXPECT_EQ(roll->host(), static_cast<IScrollHost*>(&host));
  // Adoption reports position, page and range in that order. The page is the bounds size, 200 by
  // 100, and the range is the content height, 154.
  EXPECT_EQ(host.log, (std::vector<std::string>{"position 0,0", "page 200,100", "range (0,0,0,154)"}));
  host.log.clear();
  // Collapsing the 60-high child reports range 154 - 60 = 94. The resize reports page 200,120. The
  // move keeps the size and reports nothing.
  roll->set_expanded(1, false);
  roll->set_bounds(IntRect{0, 0, 200, 120}, true);
  roll->set_bounds(IntRect{10, 20, 210, 140}, true);  // moved, same size
  EXPECT_EQ(host.log, (std::vector<std::string>{"range (0,0,0,94)", "page 200,120"}));
  // Gone from the parent: nothing more is reported.
  roll->detach_parent();
  host.log.clear();
  roll->set_expanded(1, true);
  EXPECT_TRUE(host.log.empty());
  roll->Release();
}

TEST(RollDownHost, InAScrollContainerItGetsAVerticalBarWhenItsSectionsOutgrowIt) {
  GuiHarness gui;
  MarkedLook marked;
  auto* box = new CScrollContainer();
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  box->set_bounds(IntRect{0, 0, 200, 100}, true);
  // Built without bounds, the roll-down takes the container's whole 200 by 100 area when added.
  auto* roll = new CRollDown(&marked.look);
  ASSERT_EQ(box->add_child(roll), S_OK);
  EXPECT_EQ(box->content(), static_cast<IView*>(roll));
  EXPECT_EQ(text_of(roll->get_bounds()), "(0,0,200,100)");
  roll->add_section(new CountingView(IntRect{0, 0, 50, 40}), "");
  EXPECT_FALSE(box->bar_shown(box->vertical_bar()));  // 67 of 100
  roll->add_section(new CountingView(IntRect{0, 0, 50, 60}), "");
  ASSERT_TRUE(box->bar_shown(box->vertical_bar()));  // 154 of 100
  CScrollBar* bar = box->vertical_bar();
  EXPECT_EQ(bar->min(), 0);
  // The bar's maximum is the content height minus the page: 154 - 100 = 54.
  EXPECT_EQ(bar->max(), 54);
  EXPECT_FALSE(box->bar_shown(box->horizontal_bar()));
  // The roll-down gives the bar its column and scrolls with the bar.
  EXPECT_EQ(roll->get_bounds().right, bar->get_bounds().left);
  // A bar value of 30 becomes the scroll position, so the first band moves from 0..67 to -30..37.
  bar->set_value(30);
  EXPECT_EQ(roll->get_scroll_position().y, 30);
  EXPECT_EQ(bands_of(roll), "-30-37 37-124 ");
  EXPECT_TRUE(gui.redraw());
  // Collapsing both sections fits the page again: the bar goes.
  roll->set_expanded(0, false);
  // With both sections collapsed, 27 + 27 = 54 fits the 100-high page. The bar is hidden and the
  // position returns to 0.
  roll->set_expanded(1, false);
  EXPECT_FALSE(box->bar_shown(box->vertical_bar()));
  EXPECT_EQ(roll->get_scroll_position().y, 0);
  // Removing the box from the window's top view ends the test without a separate release.
  gui.top()->remove_child(box);
}

// ---------------------------------------------------------------------------
// The default record and documents
// ---------------------------------------------------------------------------

TEST(RollDownLook, TheDefaultRecordUsesTheSkinsFrameFontAndIconSets) {
  const RollDownStyle& look = default_roll_down_style();
  GuiSkin& skin = gui_skin();
  EXPECT_EQ(look.header, static_cast<IGlyph*>(skin.roll_down_frame));
  // The fill shares the header's glyph.
  EXPECT_EQ(look.fill, look.header);
  EXPECT_EQ(look.font, get_default_font());
  EXPECT_EQ(look.header_height, 27);
  EXPECT_EQ(look.caption_colour, 0xFF222222u);
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(look.buttons[k][s], static_cast<IGlyph*>(skin.icons[3 * k + s])) << k << s;
}

class RollDownDocuments : public GuiDocumentTest {
 protected:
  RollDownDocuments() : GuiDocumentTest("roll.orx") {}
};

// Creation by class key and by class name must both succeed. The roll-down has no inputs, and its
// attribute 0 is bounds.
TEST_F(RollDownDocuments, CreatedByNameAndKeyWithBoundsAndNoInputs) {
  INode* node = class_registry().create_by_key(CRollDown::kClassKey);
  ASSERT_NE(node, nullptr);
  // Each created node gets an AddRef so the Release that follows frees it.
  node->AddRef();
  EXPECT_STREQ(node->get_class_name(), "CRollDown");
  EXPECT_EQ(node->get_input_count(), 0u);
  EXPECT_EQ(get_attribute_index(node, "bounds"), 0u);
  node->Release();
  node = class_registry().create_by_name("CRollDown");
  ASSERT_NE(node, nullptr);
  node->AddRef();
  node->Release();
}

TEST_F(RollDownDocuments, ASectionsListLinkIsMadeAtLoadAndWrittenAtSave) {
  const std::string text =
      "<orx><CList id='2'><CListElem name='a'/><CListElem name='b'/><CListElem name='c'/></CList>"
      "<CRollDown id='3' bounds='rect(0,0,200,300)'>"
      "<CListView id='4' bounds='rect(0,0,200,60)' list='get_node_from_uid(2).list'/>"
      "</CRollDown></orx>";
  // The list view's list attribute refers to node 2, the CList with three elements.
  ASSERT_NE(load(text), nullptr);
  auto check = [](CSceneDocument* document) {
    auto* roll = dynamic_cast<CRollDown*>(document->find_node_by_uid(3));
    auto* view = dynamic_cast<CListView*>(document->find_node_by_uid(4));
    // Loading must make the list view the roll-down's only section, with an empty caption and all
    // three list entries in its selection.
    ASSERT_TRUE(roll && view);
    ASSERT_EQ(roll->get_child_count(), 1u);
    EXPECT_EQ(roll->get_child(0), static_cast<INode*>(view));
    EXPECT_EQ(roll->sections()[0].caption, "");
    EXPECT_EQ(view->selection().get_count(), 3u);
  };
  check(document_);
  const std::string again = saved_text();
  // The save must write the reference to node 2 back; reloading the saved text must pass the same
  // check.
  EXPECT_NE(again.find("get_node_from_uid(2)"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  check(document_);

  // The section's child removed: its identifier is forgotten.
  auto* roll = dynamic_cast<CRollDown*>(document_->find_node_by_uid(3));
  // Removing the section's child also drops uid 4 from the document's lookup.
  roll->remove_child(document_->find_node_by_uid(4));
  EXPECT_EQ(document_->find_node_by_uid(4), nullptr);
  EXPECT_EQ(roll->get_child_count(), 0u);
}

}  // namespace
