// The tab box: tabs and pages, geometry with the global styles, the tab
// row's hover and clicks, routing into the current page, focus that never
// stays on a hidden page, removal, the tab style from a linked style, and
// documents whose pages carry links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/gui_registration.h"
#include "gui/list_view/list_view.h"
#include "gui/lists/lists.h"
#include "gui/styles/style.h"
#include "gui/tab_box/tab_box.h"
#include "gui/widgets/text_box.h"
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

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// Shorthand for rects_equal in the EXPECTs below.
bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }

// A page that counts what reaches it.
class ProbeView : public CView {
 public:
  using CView::CView;
  // The id is built once into a function-local static, so every call returns the same reference.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990041);
    return id;
  }
  const char* get_class_name() override { return "ProbeView"; }
  // Counts without drawing, so the count shows whether the box passed a draw on.
  void draw(CRenderContext*) override { ++draws; }
  void move(IMouseState*) override { ++moves; }
  // Enter and leave count, then go on to CView's own handling.
  void enter(IMouseState* s) override {
    ++enters;
    CView::enter(s);
  }
  void leave(IMouseState* s) override {
    ++leaves;
    CView::leave(s);
  }
  // Counts presses, so a tab click passed on to a page would show here.
  void button_down(IMouseState*) override { ++presses; }
  int draws = 0, moves = 0, enters = 0, leaves = 0, presses = 0;
};

// A new 10 by 10 probe at the origin; the test takes no reference of its own.
ProbeView* probe() { return new ProbeView(IntRect{0, 0, 10, 10}); }

// Integer midpoint: (3, 0, 60, 22) gives (31, 11).
Point2i centre(const IntRect& r) { return Point2i{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A box at (0, 0, 200, 100) with the global page style, under a container
// that records what the box asks of it.
class TabBoxTest : public ::testing::Test {
 protected:
  // The test's reference keeps the box until TearDown; the recording container adopts it and
  // records the redraws and focus the box asks for.
  void SetUp() override {
    box = new CTabBox(IntRect{0, 0, 200, 100}, g_tab_page_style);
    box->AddRef();
    container.adopt(box);
  }
  void TearDown() override { box->Release(); }
  void at(const Point2i& p) { mouse.at(p.x, p.y); }

  gui_harness::GuiHarness gui;  // the skin, the global styles
  RecordingContainer container;
  ScriptedMouseState mouse;
  CTabBox* box = nullptr;
};

// Each added page becomes current, so three adds leave tab 2 current; all pages share the page
// rect (3, 22, 197, 97), inset 3 at the sides and bottom and 22 at the top for the tab row.
TEST_F(TabBoxTest, PagesLieInsideThePaddingAndTabsRunAlongTheTop) {
  ProbeView* pages[3] = {probe(), probe(), probe()};
  for (ProbeView* page : pages) ASSERT_EQ(box->add_tab(page, "Page"), S_OK);
  EXPECT_EQ(box->current_tab(), 2);
  EXPECT_EQ(box->current_page(), pages[2]);
  EXPECT_EQ(box->get_child_count(), 3u);
  EXPECT_EQ(box->get_child(1), static_cast<INode*>(pages[1]));
  for (ProbeView* page : pages) {
    EXPECT_TRUE(same(page->get_bounds(), IntRect{3, 22, 197, 97}));
    EXPECT_EQ(page->get_parent_container(), static_cast<IViewContainer*>(box));
  }
  const IntRect first = box->tab_rect(0);
  EXPECT_EQ(first.left, 3);
  EXPECT_EQ(first.top, 0);
  EXPECT_EQ(first.bottom, 22);
  // Tabs abut: tab 1 starts where tab 0 ends.
  EXPECT_EQ(box->tab_rect(1).left, first.right);
  // Refused: a page already held, the box itself, null.
  EXPECT_EQ(box->add_tab(pages[0], "again"), E_INVALIDARG);
  EXPECT_EQ(box->add_tab(box, "self"), E_INVALIDARG);
  EXPECT_EQ(box->add_tab(nullptr, "none"), E_INVALIDARG);
  EXPECT_EQ(box->tab_count(), 3);
}

// A tab is as wide as its background picture, or its label plus left and right padding when that
// is wider: the empty label takes the picture width, the long one exceeds it.
TEST_F(TabBoxTest, TabWidthIsTheBackgroundOrTheLabelWhicheverIsWider) {
  box->add_tab(probe(), "");
  box->add_tab(probe(), "A label far wider than any tab picture");
  for (int32_t i = 0; i < 2; ++i) {
    IStyle* s = box->tab_style_for(i);
    ASSERT_NE(s, nullptr);
    const int32_t picture = s->get_background()->get_width();
    const IntRect& p = *s->get_padding();
    const int32_t text = font_text_width(s->get_font(), box->tab_label(i), -1) + p.left + p.right;
    EXPECT_EQ(box->tab_size(i).x, std::max(picture, text)) << i;
  }
  EXPECT_EQ(box->tab_size(0).x, box->tab_style_for(0)->get_background()->get_width());
  EXPECT_GT(box->tab_size(1).x, box->tab_style_for(1)->get_background()->get_width());
}

// States: 0 hovered, 1 neither, 2 current and hovered, 3 current; 0 and 3 take g_tab_style, 1
// takes g_tab_active_style, 2 takes g_tab_hover_style.
TEST_F(TabBoxTest, TabStatesPickTheirStyles) {
  box->add_tab(probe(), "a");
  box->add_tab(probe(), "b");
  box->add_tab(probe(), "c");  // current
  at(centre(box->tab_rect(0)));
  box->move(&mouse);
  ASSERT_EQ(box->hovered_tab(), 0);
  EXPECT_EQ(box->tab_state(0), 0u);  // hovered
  EXPECT_EQ(box->tab_state(1), 1u);  // neither
  EXPECT_EQ(box->tab_state(2), 3u);  // current
  EXPECT_EQ(box->tab_style_for(0), static_cast<IStyle*>(g_tab_style));
  EXPECT_EQ(box->tab_style_for(1), static_cast<IStyle*>(g_tab_active_style));
  EXPECT_EQ(box->tab_style_for(2), static_cast<IStyle*>(g_tab_style));
  // Moving onto the current tab turns its state from 3 to 2.
  at(centre(box->tab_rect(2)));
  box->move(&mouse);
  EXPECT_EQ(box->tab_state(2), 2u);
  EXPECT_EQ(box->tab_style_for(2), static_cast<IStyle*>(g_tab_hover_style));
}

// A click on another tab makes it current, lays its page out again and asks for one redraw of the
// whole box.
TEST_F(TabBoxTest, ClickOnATabSelectsItLaysItOutAndRedrawsOnce) {
  ProbeView* pages[3] = {probe(), probe(), probe()};
  for (ProbeView* page : pages) box->add_tab(page, "Page");
  // Shrunk so the click's layout shows in the bounds.
  pages[0]->set_bounds(IntRect{0, 0, 5, 5}, false);
  at(centre(box->tab_rect(0)));
  box->move(&mouse);
  EXPECT_EQ(box->hovered_tab(), 0);
  container.redraws.clear();
  box->button_down(&mouse);
  EXPECT_EQ(box->current_tab(), 0);
  EXPECT_TRUE(same(pages[0]->get_bounds(), IntRect{3, 22, 197, 97}));
  ASSERT_EQ(container.redraws.size(), 1u);
  EXPECT_TRUE(same(container.redraws[0], IntRect{0, 0, 200, 100}));
  // The current tab again, or a point beside every tab: nothing.
  container.redraws.clear();
  box->button_down(&mouse);
  // (195, 5) is within the tab row's height but right of the three tabs, so no tab is hovered.
  at(Point2i{195, 5});
  box->move(&mouse);
  EXPECT_EQ(box->hovered_tab(), -1);
  container.redraws.clear();
  // A click with no tab hovered keeps tab 0 and asks for no redraw.
  box->button_down(&mouse);
  EXPECT_EQ(box->current_tab(), 0);
  EXPECT_TRUE(container.redraws.empty());
  // No tab click was passed to a page.
  for (ProbeView* page : pages) EXPECT_EQ(page->presses, 0);
}

// Over the page area the box hands pointer events to the current page and keeps its own tab hover
// meanwhile.
TEST_F(TabBoxTest, PointerFromTheTabRowIntoThePageAndBack) {
  ProbeView* page = probe();
  box->add_tab(page, "Page");
  at(centre(box->tab_rect(0)));
  box->enter(&mouse);
  EXPECT_EQ(box->hovered_tab(), 0);
  at(Point2i{100, 60});
  box->move(&mouse);
  EXPECT_EQ(box->get_hovered_child(), page);
  EXPECT_EQ(page->moves, 1);
  EXPECT_EQ(page->enters, 0);  // the page is hovered without an enter
  EXPECT_EQ(page->leaves, 0);
  EXPECT_EQ(box->hovered_tab(), 0);  // unchanged over the page
  box->button_down(&mouse);
  EXPECT_EQ(page->presses, 1);
  at(centre(box->tab_rect(0)));
  box->move(&mouse);
  // Back over the tab row the page gets its leave and stops being the hovered child.
  EXPECT_EQ(page->leaves, 1);
  EXPECT_EQ(box->get_hovered_child(), nullptr);
  box->leave(&mouse);
  EXPECT_EQ(box->hovered_tab(), -1);
  // Leaving the box clears the tab hover without a second leave for the page.
  EXPECT_EQ(page->leaves, 1);
}

// bring_to_front on a hidden page selects it, lays it out at the page rect and asks for a redraw.
TEST_F(TabBoxTest, BringingAPageToTheFrontSelectsIt) {
  ProbeView* a = probe();
  ProbeView* b = probe();
  box->add_tab(a, "a");
  box->add_tab(b, "b");
  a->set_bounds(IntRect{1, 1, 2, 2}, false);
  container.redraws.clear();
  a->bring_to_front();
  EXPECT_EQ(box->current_page(), a);
  EXPECT_TRUE(same(a->get_bounds(), box->page_rect()));
  EXPECT_FALSE(container.redraws.empty());
  // Other reorders, and any for a view that is no page, leave the current page alone.
  box->reorder_child(b, 2, 0);  // other orders do nothing
  EXPECT_EQ(box->current_page(), a);
  ProbeView stranger;
  box->reorder_child(&stranger, 1, 0);
  EXPECT_EQ(box->current_page(), a);
}

// A hidden page's redraw request is refused and not passed on; the current page's goes through
// once.
TEST_F(TabBoxTest, OnlyTheCurrentPageAsksForRedrawsAndTakesTheFocus) {
  ProbeView* a = probe();
  ProbeView* b = probe();
  box->add_tab(a, "a");
  box->add_tab(b, "b");
  container.redraws.clear();
  EXPECT_FALSE(box->request_child_redraw_clipped(a, IntRect{5, 25, 10, 30}));
  EXPECT_TRUE(container.redraws.empty());
  EXPECT_TRUE(box->request_child_redraw_clipped(b, IntRect{5, 25, 10, 30}));
  EXPECT_EQ(container.redraws.size(), 1u);
  // Focus asked for by a hidden page is ignored; the current page gets it and the box asks its own
  // container for the focus.
  a->request_focus();
  EXPECT_EQ(box->get_focused_child(), nullptr);
  b->request_focus();
  EXPECT_EQ(box->get_focused_child(), b);
  EXPECT_EQ(container.focused, static_cast<IView*>(box));
}

// The caller's buffer is overwritten and freed after add_tab, and the tab still reads "scene.orx"
// and measures a width.
TEST_F(TabBoxTest, ALabelWhoseSourceIsFreedStillDraws) {
  char* name = new char[16];
  std::strcpy(name, "scene.orx");
  box->add_tab(probe(), name);
  // 15 bytes of 'x' leave the terminator in place, so the freed text would read as fifteen x's.
  std::memset(name, 'x', 15);
  delete[] name;
  EXPECT_STREQ(box->tab_label(0), "scene.orx");
  box->draw(gui.context());
  EXPECT_GT(box->tab_size(0).x, 0);
}

// The tab style: child 0 of a linked style when that child is a style,
// held by the box.
TEST_F(TabBoxTest, TabStyleComesFromTheLinkedStylesFirstChildAndIsHeld) {
  box->add_tab(probe(), "a");
  auto* parent = new CBaseStyle();
  parent->AddRef();
  auto* buttons = new CBaseStyle();
  buttons->AddRef();
  buttons->add_child(new CSimpleButtonStyle());
  // A link from a style whose child 0 is a button style leaves the box on g_tab_style.
  box->set_input_link(0, buttons, 0);
  EXPECT_EQ(box->tab_style(), static_cast<IStyle*>(g_tab_style));  // a button style is no style
  auto* child = new CBaseStyle();
  parent->add_child(child);
  box->set_input_link(0, parent, 0);
  // With a plain style as child 0 of the linked style, that child becomes the tab style.
  EXPECT_EQ(box->tab_style(), static_cast<IStyle*>(child));
  // The style lets its child go; the box still draws with it.
  parent->remove_child(child);
  box->draw(gui.context());
  EXPECT_EQ(box->tab_style_for(0), static_cast<IStyle*>(child));
  // The link is cleared before the test drops its references to the styles.
  box->clear_input_link(0);
  parent->Release();
  buttons->Release();
}

// Removal: a table over three pages, "current" before and after.
TEST_F(TabBoxTest, RemovingPagesMovesTheCurrentTab) {
  struct Case {
    int pages;
    int current;
    int removed;
    int current_after;  // index into the pages that are left
    int page_after;     // index into the pages as they were; -1 none
  };
  // Reading a row: with 3 pages and tab 1 current, removing page 1 makes tab 0 current, page 0,
  // the one before it; with tab 2 current, removing page 0 leaves page 2 current at index 1.
  const Case cases[] = {
      {3, 0, 0, 0, 1},   // the first and current: the new first
      {3, 2, 0, 1, 2},   // the first, not current: same page, index one less
      {3, 1, 1, 0, 0},   // a middle current page: the one before it
      {3, 2, 1, 1, 2},   // a middle page, not current
      {3, 2, 2, 1, 1},   // the last and current
      {3, 0, 2, 0, 0},   // the last, not current
      {1, 0, 0, -1, -1}, // the only page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, current " << c.current << ", removing " << c.removed);
    // A fresh box for each case, adopted by the same container, so the cases share nothing but the
    // container.
    auto* local = new CTabBox(IntRect{0, 0, 200, 100}, g_tab_page_style);
    local->AddRef();
    container.adopt(local);
    std::vector<ProbeView*> pages;
    for (int i = 0; i < c.pages; ++i) {
      pages.push_back(probe());
      pages.back()->AddRef();  // the test's own, to look at the page afterwards
      local->add_tab(pages.back(), "p");
    }
    local->select_tab(c.current);
    // Every page is shrunk so a new layout shows: only a page that becomes current because the
    // current one was removed gets the page rect again.
    for (ProbeView* page : pages) page->set_bounds(IntRect{0, 0, 1, 1}, false);
    container.redraws.clear();
    local->remove_child(static_cast<INode*>(pages[c.removed]));
    EXPECT_EQ(local->tab_count(), c.pages - 1);
    EXPECT_EQ(local->find_tab(pages[c.removed]), -1);
    EXPECT_EQ(pages[c.removed]->get_parent_container(), nullptr);
    EXPECT_EQ(local->current_tab(), c.current_after);
    if (c.page_after >= 0) {
      EXPECT_EQ(local->current_page(), pages[c.page_after]);
      const bool laid_out = same(pages[c.page_after]->get_bounds(), IntRect{3, 22, 197, 97});
      EXPECT_EQ(laid_out, c.current == c.removed);
    }
    // Every removal asks for a redraw, whichever page went.
    EXPECT_FALSE(container.redraws.empty());
    // A view that is no page changes nothing.
    ProbeView stranger;
    stranger.AddRef();
    const int32_t before = local->current_tab();
    // The stranger lives on the stack with a reference of its own, and removing it leaves the
    // current tab as it was.
    local->remove_child(static_cast<INode*>(&stranger));
    EXPECT_EQ(local->current_tab(), before);
    local->Release();
    // Drops the references taken at the push, after the box is gone.
    for (ProbeView* page : pages) page->Release();
  }
}

// Removing the page that is hovered, focused and under the hovered tab clears all three and leaves
// a as the current page.
TEST_F(TabBoxTest, RemovingTheHoveredOrFocusedPageClearsItsRole) {
  ProbeView* a = probe();
  ProbeView* b = probe();
  box->add_tab(a, "a");
  box->add_tab(b, "b");
  at(Point2i{100, 60});
  box->move(&mouse);
  b->request_focus();
  ASSERT_EQ(box->get_hovered_child(), b);
  ASSERT_EQ(box->get_focused_child(), b);
  // Passing over tab 1 sets the hovered tab, and coming back over the page keeps it at 1 while b
  // is hovered again.
  at(centre(box->tab_rect(1)));
  box->move(&mouse);
  ASSERT_EQ(box->hovered_tab(), 1);
  at(Point2i{100, 60});
  box->move(&mouse);
  box->remove_child(static_cast<IView*>(b));
  EXPECT_EQ(box->get_hovered_child(), nullptr);
  EXPECT_EQ(box->get_focused_child(), nullptr);
  EXPECT_EQ(box->hovered_tab(), -1);
  EXPECT_EQ(box->current_page(), a);
  box->button_down(&mouse);  // reaches nobody freed
}

// ---------------------------------------------------------------------------
// In the harness: keys, drawing of a group page
// ---------------------------------------------------------------------------

TEST(TabBoxHarness, TypingAfterATabClickNeverReachesTheHiddenPage) {
  // Focus taken by a text box inside a page must leave it when another tab is clicked, so keys
  // typed then go nowhere.
  gui_harness::GuiHarness gui;
  auto* box = new CTabBox(IntRect{10, 10, 310, 210}, g_tab_page_style);
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  auto* first = new CViewGroup(IntRect{0, 0, 10, 10});
  auto* text = new CEditTextBox(IntRect{10, 10, 200, 30}, "", 64);
  box->add_tab(first, "Text");
  first->add_child(text);
  box->add_tab(probe(), "Other");
  // The second add made "Other" current, so tab 0 is selected again before clicking into the text
  // box.
  box->select_tab(0);
  const Point2i in_text = centre(text->get_bounds());
  gui.move(in_text.x, in_text.y);
  gui.click(in_text.x, in_text.y);
  gui.type('a');
  ASSERT_STREQ(text->text(), "a");
  ASSERT_TRUE(text->is_focused());
  const Point2i other = centre(box->tab_rect(1));
  gui.move(other.x, other.y);
  gui.click(other.x, other.y);
  ASSERT_EQ(box->current_tab(), 1);
  gui.type('b');
  // 'b' reached neither the hidden box nor any other focused child.
  EXPECT_STREQ(text->text(), "a");
  EXPECT_FALSE(text->is_focused());
  EXPECT_EQ(box->get_focused_child(), nullptr);
  gui.redraw();
}

TEST(TabBoxHarness, AGroupPageShowsItsChildrenWhenItComesBack) {
  // A group page must draw its children again after being hidden and shown.
  gui_harness::GuiHarness gui;
  auto* box = new CTabBox(IntRect{10, 10, 310, 210}, g_tab_page_style);
  ASSERT_EQ(gui.top()->add_child(box), S_OK);
  auto* group = new CViewGroup(IntRect{0, 0, 10, 10});
  ProbeView* inside = probe();
  box->add_tab(group, "Group");
  group->add_child(inside);
  box->add_tab(probe(), "Other");
  // An ASSERT failing inside the lambda returns only from the lambda.
  auto click_tab = [&](int32_t index) {
    const Point2i p = centre(box->tab_rect(index));
    gui.move(p.x, p.y);
    gui.click(p.x, p.y);
    ASSERT_EQ(box->current_tab(), index);
    gui.redraw();
  };
  // Each frame ends the page's redraw too, so coming back must mark it.
  click_tab(0);
  click_tab(1);
  // The draw count after the page was hidden and the other tab drawn.
  const int before = inside->draws;
  click_tab(0);
  EXPECT_GT(inside->draws, before);
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class TabBoxDocumentTest : public GuiDocumentTest {
 protected:
  // The harness provides the skin and global styles the created boxes use.
  gui_harness::GuiHarness gui;
};

TEST_F(TabBoxDocumentTest, CreatedByNameAndKeyWithThePageStyle) {
  // Both the class key and the class name make a box with the page style and the global tab style.
  for (INode* node : {class_registry().create_by_key(CTabBox::kClassKey), class_registry().create_by_name("CTabBox")}) {
    ASSERT_NE(node, nullptr);
    node->AddRef();
    auto* box = dynamic_cast<CTabBox*>(node);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->style(), static_cast<IStyle*>(g_tab_page_style));
    EXPECT_EQ(box->tab_style(), static_cast<IStyle*>(g_tab_style));
    node->Release();
  }
}

// The list view page is linked to the list at load, written back as a get_node_from_uid expression
// at save and made again on reload.
TEST_F(TabBoxDocumentTest, APagesListLinkIsMadeAtLoadAndWrittenAtSave) {
  const std::string text =
      "<orx><CScene id='1'><CList id='2'><CListElem name='a'/><CListElem name='b'/></CList>"
      "<CTabBox id='3' bounds='rect(0,0,200,100)'>"
      "<CListView id='4' list='get_node_from_uid(2).list'/><CSimpleLabel id='5'/></CTabBox>"
      "</CScene></orx>";
  auto check = [](CSceneDocument* document) {
    auto* box = dynamic_cast<CTabBox*>(document->find_node_by_uid(3));
    auto* view = dynamic_cast<CListView*>(document->find_node_by_uid(4));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(view, nullptr);
    // Two pages, the list view and the label, with the view first and an empty label because the
    // document gives none.
    ASSERT_EQ(box->tab_count(), 2);
    EXPECT_EQ(box->tab_page(0), static_cast<IView*>(view));
    EXPECT_STREQ(box->tab_label(0), "");
    // The view's selection has a count of 2, one for each element of the linked list.
    EXPECT_EQ(view->selection().get_count(), 2u);
  };
  ASSERT_NE(load(text), nullptr);
  check(document_);
  const std::string again = saved_text();
  EXPECT_NE(again.find("get_node_from_uid(2)"), std::string::npos) << again;
  ASSERT_NE(load(again), nullptr) << again;
  check(document_);
  // A page removed from the box leaves the document's map.
  auto* box = dynamic_cast<CTabBox*>(document_->find_node_by_uid(3));
  // Removing page 5 from the box also removes its UID from the document's map.
  box->remove_child(document_->find_node_by_uid(5));
  EXPECT_EQ(document_->find_node_by_uid(5), nullptr);
}

}  // namespace
