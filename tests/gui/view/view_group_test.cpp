// View groups: anchored placement and resizing, mouse and keyboard routing,
// capture and focus chains, the redraw bookkeeping, references on children
// and the focus moving between text boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "gui/styles/style.h"
#include "gui/view/view_group.h"
#include "node/document/scene_document.h"
#include "platform/win32/win32_cursor.h"
#include "support/gui/gui_harness.h"
#include "support/gui/view_stand_ins.h"

namespace {

using gui_harness::GuiHarness;

// Records every call it gets, as "<name>:<event>".
class LoggingView : public CView {
 public:
  // The optional style is what get_style returns, and the placement tests show the group placing a
  // child by that style's anchor flags and margin; a null log makes every note a no-op.
  LoggingView(std::vector<std::string>* log, const char* name, const IntRect& bounds, INode* style = nullptr)
      : CView(bounds), m_log(log), m_name(name), m_style(style) {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990201);
    return id;
  }
  const char* get_class_name() override { return "CLoggingView"; }
  INode* get_style() override { return m_style; }
  void draw(CRenderContext*) override { note("draw"); }
  void button_down(IMouseState*) override {
    note("down");
    // Removes itself from inside its own handler, so a test can check that the group survives a
    // child leaving mid-dispatch.
    if (remove_on_press) remove_from_parent();
  }
  void wheel(IMouseState*) override { note("wheel"); }
  void button_up(IMouseState*) override { note("up"); }
  void move(IMouseState*) override { note("move"); }
  void drag(IMouseState*) override { note("drag"); }
  void enter(IMouseState* s) override {
    // The base call comes first so the hover bit is set before the event is logged.
    CView::enter(s);
    note("enter");
  }
  void leave(IMouseState* s) override {
    CView::leave(s);
    note("leave");
  }
  void click(IMouseState*) override { note("click"); }
  void double_click(IMouseState*) override { note("double"); }
  void key_down(uint32_t, IKeyState*) override { note("key"); }
  void character(uint32_t, IKeyState*) override { note("char"); }

  bool remove_on_press = false;

 private:
  void note(const char* event) {
    if (m_log) m_log->push_back(m_name + ":" + event);
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  INode* m_style;
};

bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }

// In the first case the child is offset by the group's corner, 100+10 and 50+20. In the second the
// child's right value is a distance from the group's right, 100-10=90, with the width of 10 kept.
// The third keeps the left at 10 and puts the right at 200-10=190. The fourth adds the margin's 5
// and 6. The fifth ends 3 higher, 100-10-3=87.
TEST(ViewGroupPlacement, AnchorsAndMargins) {
  CBaseStyle::Settings settings;
  struct Case {
    IntRect group, child;
    uint32_t anchor;
    IntRect margin;
    IntRect expected;
  } cases[] = {
      {{100, 50, 300, 250}, {10, 20, 60, 40}, 3, {0, 0, 0, 0}, {110, 70, 160, 90}},
      {{0, 0, 100, 100}, {0, 0, 10, 20}, 4, {0, 0, 0, 0}, {80, 0, 90, 20}},
      {{0, 0, 200, 100}, {10, 0, 10, 20}, 1 | 4, {0, 0, 0, 0}, {10, 0, 190, 20}},
      {{100, 50, 300, 250}, {10, 20, 60, 40}, 3, {5, 6, 0, 0}, {115, 76, 165, 96}},
      {{0, 0, 100, 100}, {0, 0, 10, 10}, 8 | 2, {0, 0, 0, 3}, {0, 0, 10, 87}},
  };
  for (const Case& c : cases) {
    CViewGroup* group = new CViewGroup(c.group);
    // The test holds one reference on the group and one on the style, and none on the child, so
    // the child lives only as long as the group.
    group->AddRef();
    settings.anchor_flags = c.anchor;
    settings.margin = c.margin;
    CBaseStyle* style = new CBaseStyle(settings);
    style->AddRef();
    auto* child = new LoggingView(nullptr, "c", c.child, style);
    ASSERT_EQ(group->add_child(child), S_OK);
    EXPECT_TRUE(same(child->get_bounds(), c.expected))
        << child->get_bounds().left << "," << child->get_bounds().top << "," << child->get_bounds().right << ","
        << child->get_bounds().bottom;
    group->Release();
    style->Release();
  }
}

// b keeps its right edge 20 from the group's right: 100-20=80 at first and 200-20=180 after
// widening. c stretches to 200-10=190 while a stays put. Moving the group by (5,7) then shifts all
// three by that amount.
TEST(ViewGroupPlacement, ResizingByAnchorsAndMoving) {
  CBaseStyle::Settings s3, s4, s14;
  s3.anchor_flags = 3;
  s4.anchor_flags = 4 | 2;
  s14.anchor_flags = 1 | 4 | 2;
  CBaseStyle* styles[3] = {new CBaseStyle(s3), new CBaseStyle(s4), new CBaseStyle(s14)};
  for (CBaseStyle* s : styles) s->AddRef();
  CViewGroup* group = new CViewGroup(IntRect{0, 0, 100, 100});
  group->AddRef();
  auto* a = new LoggingView(nullptr, "a", {10, 10, 20, 20}, styles[0]);
  auto* b = new LoggingView(nullptr, "b", {10, 10, 20, 20}, styles[1]);
  auto* c = new LoggingView(nullptr, "c", {10, 10, 10, 20}, styles[2]);
  group->add_child(a);
  group->add_child(b);
  group->add_child(c);
  EXPECT_TRUE(same(b->get_bounds(), {70, 10, 80, 20}));
  group->set_bounds(IntRect{0, 0, 200, 100}, true);
  EXPECT_TRUE(same(a->get_bounds(), {10, 10, 20, 20}));
  EXPECT_TRUE(same(b->get_bounds(), {170, 10, 180, 20}));
  EXPECT_TRUE(same(c->get_bounds(), {10, 10, 190, 20}));
  group->set_bounds(IntRect{5, 7, 205, 107}, true);
  EXPECT_TRUE(same(a->get_bounds(), {15, 17, 25, 27}));
  EXPECT_TRUE(same(b->get_bounds(), {175, 17, 185, 27}));
  EXPECT_TRUE(same(c->get_bounds(), {15, 17, 195, 27}));
  group->Release();
  for (CBaseStyle* s : styles) s->Release();
}

class ViewGroupRouting : public ::testing::Test {
 protected:
  // Two leaves sit side by side in a group inside the harness's top view; the first redraw and the
  // cleared log leave each test only its own events.
  void SetUp() override {
    group = new CViewGroup(IntRect{0, 0, 200, 200});
    gui.top()->add_child(group);
    a = new LoggingView(&log, "A", {10, 10, 50, 50});
    b = new LoggingView(&log, "B", {60, 10, 100, 50});
    group->add_child(a);
    group->add_child(b);
    gui.redraw();
    log.clear();
  }
  GuiHarness gui;
  std::vector<std::string> log;
  CViewGroup* group = nullptr;
  LoggingView* a = nullptr;
  LoggingView* b = nullptr;
};

TEST_F(ViewGroupRouting, HoverPressAndCapture) {
  // On hover, entering a child logs enter before move, and crossing to its neighbour logs the old
  // child's leave before the new one's enter.
  gui.move(20, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:move"}));
  log.clear();
  gui.move(70, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"A:leave", "B:enter", "B:move"}));
  log.clear();
  gui.move(150, 150);
  log.clear();
  gui.press(150, 150);  // an empty spot
  gui.release(150, 150, 1, 500);
  EXPECT_TRUE(log.empty());
  // A captured child gets moves outside itself, one leave and one enter.
  gui.move(20, 20);
  // Capture runs up the chain: A becomes the group's captured child, and the group becomes the
  // top's.
  a->capture_mouse();
  EXPECT_EQ(group->get_captured_child(), static_cast<IView*>(a));
  EXPECT_EQ(gui.top()->get_captured_child(), static_cast<IView*>(group));
  log.clear();
  // While captured, A gets every move: leaving it logs one leave, a second move outside logs only
  // a move, and coming back logs one enter.
  gui.move(120, 120);
  gui.move(130, 120);
  gui.move(20, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"A:leave", "A:move", "A:move", "A:enter", "A:move"}));
  log.clear();
  // A press over B still goes to A, and the log shows the click ahead of the up.
  gui.press(70, 20);
  gui.release(70, 20);
  gui.double_click(70, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"A:down", "A:click", "A:up", "A:double"}));
  a->release_mouse();
  EXPECT_EQ(gui.top()->get_captured_child(), nullptr);
  log.clear();
  gui.wheel(1);
  gui.type('x');
  EXPECT_TRUE(log.empty());  // nothing focused
  // Focus also runs up the chain, root to top to group, after which wheel, character and key
  // events reach B.
  b->request_focus();
  EXPECT_EQ(gui.root()->get_focused_child(), static_cast<IView*>(gui.top()));
  EXPECT_EQ(gui.top()->get_focused_child(), static_cast<IView*>(group));
  gui.wheel(1);
  gui.type('x');
  gui.type(8);
  EXPECT_EQ(log, (std::vector<std::string>{"B:wheel", "B:char", "B:key"}));
}

TEST_F(ViewGroupRouting, EnterSetsTheArrowAndRemovalClearsRoles) {
  // The cursor is cleared first so the id read after the move comes from the enter.
  SetCursor(nullptr);
  gui.move(20, 20);
  EXPECT_EQ(platform::cursor_id(GetCursor()), 32512);
  a->request_focus();
  a->capture_mouse();
  EXPECT_EQ(group->get_hovered_child(), static_cast<IView*>(a));
  a->AddRef();  // kept for the checks below
  // Removing a child that is hovered, focused and capturing clears all three roles and its parent
  // link; the group drops its reference, leaving only the test's.
  a->remove_from_parent();
  EXPECT_EQ(group->get_hovered_child(), nullptr);
  EXPECT_EQ(group->get_focused_child(), nullptr);
  EXPECT_EQ(group->get_captured_child(), nullptr);
  EXPECT_EQ(a->get_parent_container(), nullptr);
  EXPECT_EQ(a->get_ref_count(), 1);
  a->Release();
}

TEST_F(ViewGroupRouting, ReorderAndRedrawBookkeeping) {
  // Order 1 on the front child changes nothing and asks nothing.
  group->reorder_child(a, 1, 0);
  EXPECT_FALSE(gui.redraw());
  // Order 1 moves B to index 0, the front; with two children, orders 4, 3 and 2 each leave B at
  // index 1.
  group->reorder_child(b, 1, 0);
  EXPECT_EQ(group->children()[0].view, static_cast<IView*>(b));
  group->reorder_child(b, 4, 0);
  EXPECT_EQ(group->children()[1].view, static_cast<IView*>(b));
  group->reorder_child(b, 3, 0);
  group->reorder_child(b, 2, 0);
  EXPECT_EQ(group->children()[1].view, static_cast<IView*>(b));
  gui.redraw();
  log.clear();

  // The redraw list is keyed by view, so a second invalidate adds nothing.
  a->invalidate();
  a->invalidate();
  EXPECT_EQ(group->redraw_list().size(), 1u);
  // A clipped request wholly outside the group is refused and listed nowhere; one touching the
  // group's edge at 200 counts, since edges are inside.
  EXPECT_FALSE(group->request_child_redraw_clipped(a, IntRect{300, 300, 310, 310}));
  EXPECT_TRUE(group->request_child_redraw_clipped(b, IntRect{200, 200, 210, 210}));  // touches the edge
  EXPECT_EQ(group->redraw_list().size(), 2u);
  // Reset so the root's dirty rectangle shows only these requests.
  gui.root()->dirty_set = false;
  b->invalidate();
  a->request_redraw(IntRect{10, 10, 20, 20}, true, 0);
  // The overlapped top redraws the whole child group that asked.
  EXPECT_TRUE(same(gui.root()->dirty, {0, 0, 200, 200}));
  EXPECT_TRUE(gui.redraw());
  EXPECT_EQ(log, (std::vector<std::string>{"B:draw", "A:draw"}));  // last listed first
  EXPECT_TRUE(group->redraw_list().empty());
  // A second redraw with nothing listed returns false.
  EXPECT_FALSE(gui.redraw());
  // Everything marked: children meeting the scissor draw, back to front.
  group->invalidate();
  EXPECT_TRUE(group->redraw_flags() & CViewGroupBase::kRedrawAll);
  log.clear();
  gui.redraw();
  // With everything marked, B, at the back, draws before A, and the flag is cleared afterwards.
  EXPECT_EQ(log, (std::vector<std::string>{"B:draw", "A:draw"}));
  EXPECT_EQ(group->redraw_flags() & CViewGroupBase::kRedrawAll, 0u);
}

TEST_F(ViewGroupRouting, ChildRemovingItselfInItsHandler) {
  // A removes itself while its press is being handled; the group must not touch A after the
  // handler returns, and the hover is cleared.
  a->remove_on_press = true;
  gui.move(20, 20);
  gui.press(20, 20);  // frees A on return (ASan)
  EXPECT_EQ(group->get_child_count(), 1u);
  EXPECT_EQ(group->get_hovered_child(), nullptr);
}

TEST(ViewGroupFocus, OnlyOneViewKeepsTheFocusedBit) {
  GuiHarness gui(GuiHarness::Device::kRecording, false);
  CViewGroup* left = new CViewGroup(IntRect{0, 0, 100, 100});
  CViewGroup* right = new CViewGroup(IntRect{0, 0, 100, 100});
  gui.top()->add_child(left);
  gui.top()->add_child(right);
  // Moved with notification so the two groups no longer overlap.
  right->set_bounds(IntRect{200, 0, 300, 100}, true);
  std::vector<std::string> log;
  auto* a = new LoggingView(&log, "A", {0, 0, 20, 20});
  auto* a2 = new LoggingView(&log, "A2", {30, 0, 50, 20});
  auto* b = new LoggingView(&log, "B", {0, 0, 20, 20});
  left->add_child(a);
  left->add_child(a2);
  right->add_child(b);
  gui.redraw();
  a->request_focus();
  a2->request_focus();  // same group
  EXPECT_FALSE(a->is_focused());
  EXPECT_TRUE(a2->is_focused());
  EXPECT_EQ(left->redraw_list().size(), 1u);  // A asked to be drawn without its caret
  b->request_focus();  // across groups
  // A request across groups clears the old view's bit and the old group's focused child.
  EXPECT_FALSE(a2->is_focused());
  EXPECT_TRUE(b->is_focused());
  EXPECT_EQ(left->get_focused_child(), nullptr);
}

TEST(ViewGroupNodeGroup, RefusesNonViewsAndRemovesByNode) {
  CViewGroup* group = new CViewGroup();
  group->AddRef();
  CBaseStyle* style = new CBaseStyle();
  style->AddRef();
  // A node that is not a view is refused with E_QUERY_NOINTERFACE, and nothing is added.
  EXPECT_EQ(group->add_child(style), E_QUERY_NOINTERFACE);
  EXPECT_EQ(group->get_child_count(), 0u);
  auto* v = new LoggingView(nullptr, "v", {0, 0, 10, 10});
  EXPECT_EQ(group->add_child(v), S_OK);
  // The group takes the view's only reference; adding the same view again gives E_INVALIDARG.
  EXPECT_EQ(v->get_ref_count(), 1);
  EXPECT_EQ(group->add_child(v), E_INVALIDARG);
  EXPECT_EQ(group->get_child(0), static_cast<INode*>(v));
  void* out = nullptr;
  EXPECT_EQ(group->QueryInterface(INodeGroup::iid(), &out), S_OK);
  group->remove_child(static_cast<INode*>(style));  // not a child: nothing
  EXPECT_EQ(group->get_child_count(), 1u);
  style->Release();
  group->Release();  // frees v too (ASan)
}

// A widget's own part is placed, hit, routed to and drawn like a child,
// but the document never hears of it and the node-group listing skips it.
TEST(ViewGroupNodeGroup, OwnPartsAreChildrenButNotNodes) {
  GuiHarness gui;
  std::vector<std::string> log;
  CViewGroup* group = new CViewGroup(IntRect{0, 0, 200, 200});
  gui.top()->add_child(group);
  auto* part = new LoggingView(&log, "P", {10, 10, 50, 50});
  part->AddRef();  // the widget's own reference
  auto* child = new LoggingView(&log, "C", {60, 10, 100, 50});
  // A part is refused a second time, as a child is, yet it counts neither in get_child_count nor
  // in get_child, which returns null past the end.
  EXPECT_EQ(group->add_own_part(part), S_OK);
  EXPECT_EQ(group->add_own_part(part), E_INVALIDARG);
  EXPECT_EQ(group->add_child(child), S_OK);
  EXPECT_TRUE(same(part->get_bounds(), {10, 10, 50, 50}));
  EXPECT_TRUE(group->is_own_part(part));
  EXPECT_FALSE(group->is_own_part(child));
  EXPECT_EQ(group->get_child_count(), 1u);
  EXPECT_EQ(group->get_child(0), static_cast<INode*>(child));
  EXPECT_EQ(group->get_child(1), nullptr);

  gui.redraw();
  log.clear();
  gui.move(20, 20);
  gui.click(20, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"P:enter", "P:move", "P:down", "P:click", "P:up"}));
  log.clear();
  part->invalidate();
  gui.redraw();
  EXPECT_NE(std::find(log.begin(), log.end(), "P:draw"), log.end());

  // Removing the part clears its parent and drops the group's reference, leaving the widget's one.
  group->remove_child(static_cast<INode*>(part));
  EXPECT_EQ(part->get_parent_container(), nullptr);
  EXPECT_EQ(part->get_ref_count(), 1);
  EXPECT_EQ(group->get_child_count(), 1u);
  EXPECT_EQ(group->get_child(0), static_cast<INode*>(child));
  EXPECT_EQ(group->get_child(1), nullptr);

  // With a part again, after a second child and in front of it: the
  // listing still skips the part and keeps the children's order.
  auto* second = new LoggingView(&log, "D", {110, 10, 150, 50});
  EXPECT_EQ(group->add_child(second), S_OK);
  EXPECT_EQ(group->add_own_part(part), S_OK);
  // Order 1 puts the part in front of both children, and the listing still skips it.
  group->reorder_child(part, 1, 0);
  EXPECT_EQ(group->get_child_count(), 2u);
  EXPECT_EQ(group->get_child(0), static_cast<INode*>(child));
  EXPECT_EQ(group->get_child(1), static_cast<INode*>(second));
  EXPECT_EQ(group->get_child(2), nullptr);
  group->remove_child(static_cast<INode*>(part));
  group->remove_child(static_cast<INode*>(child));
  EXPECT_EQ(group->get_child_count(), 1u);
  EXPECT_EQ(group->get_child(0), static_cast<INode*>(second));
  part->Release();
}

// Children are found by view through an index beside their order: removals
// from the middle and the ends, reordering and a child added again must
// leave every remaining child found, hit and listed in its place.
TEST(ViewGroupNodeGroup, ChildrenRemovedFromTheMiddleKeepTheOthersInOrder) {
  GuiHarness gui;
  std::vector<std::string> log;
  CViewGroup* group = new CViewGroup(IntRect{0, 0, 400, 400});
  gui.top()->add_child(group);
  std::vector<LoggingView*> views;
  // The views are 10 wide and side by side, view i spanning x from i*10 to i*10+10; each gets a
  // reference of the test's own so that removal does not end it.
  for (int i = 0; i < 30; ++i) {
    const std::string name = std::to_string(i);
    views.push_back(new LoggingView(&log, name.c_str(), {i * 10, 0, i * 10 + 10, 10}));
    views.back()->AddRef();  // kept for the checks
    ASSERT_EQ(group->add_child(views.back()), S_OK);
  }
  // Maps each child back to its index in views, front first.
  auto order = [&] {
    std::string text;
    for (const CViewChild& child : group->children())
      text += std::to_string(std::find(views.begin(), views.end(), child.view) - views.begin()) + " ";
    return text;
  };
  gui.redraw();
  // Two redraws are listed, so removing view 15 shows its entry leaving with it.
  views[14]->invalidate();
  views[15]->invalidate();

  // Removals from the middle, the front, the back and the middle again.
  for (int i : {15, 0, 29, 7}) group->remove_child(static_cast<INode*>(views[i]));
  EXPECT_EQ(order(), "1 2 3 4 5 6 8 9 10 11 12 13 14 16 17 18 19 20 21 22 23 24 25 26 27 28 ");
  EXPECT_EQ(group->get_child_count(), 26u);
  // Views 1 to 6 and 8 to 14 make 13 children before view 16, so it sits at index 13; it covers x
  // from 160 to 170.
  EXPECT_EQ(group->get_child(13), static_cast<INode*>(views[16]));
  EXPECT_EQ(group->child_at(Point2i{165, 5}), static_cast<IView*>(views[16]));
  EXPECT_EQ(group->child_at(Point2i{155, 5}), nullptr);              // where 15 was
  EXPECT_EQ(group->redraw_list(), (std::deque<IView*>{views[14]}));  // 15 went with its request

  group->reorder_child(views[16], 1, 0);
  // Order 3 moves 28 one place ahead of 27.
  group->reorder_child(views[28], 3, 0);
  EXPECT_EQ(group->add_child(views[16]), E_INVALIDARG);  // held already
  EXPECT_EQ(group->add_child(views[15]), S_OK);          // again: at the back
  EXPECT_EQ(order(), "16 1 2 3 4 5 6 8 9 10 11 12 13 14 17 18 19 20 21 22 23 24 25 26 28 27 15 ");
  group->remove_child(static_cast<INode*>(views[27]));
  // After 27 leaves, order 4 puts 28 behind 15, at the back.
  group->reorder_child(views[28], 4, 0);
  EXPECT_EQ(order(), "16 1 2 3 4 5 6 8 9 10 11 12 13 14 17 18 19 20 21 22 23 24 25 26 15 28 ");
  EXPECT_EQ(group->child_at(Point2i{285, 5}), static_cast<IView*>(views[28]));
  EXPECT_EQ(views[27]->get_parent_container(), nullptr);
  // Each release drops the test's reference; the group holds its own reference on each child still
  // listed.
  for (LoggingView* view : views) view->Release();
}

TEST(ViewGroupNodeGroup, OwnPartsAreNotRegisteredWithTheDocument) {
  CSceneDocument* document = new CSceneDocument();
  document->AddRef();
  CViewGroup* group = new CViewGroup();
  group->AddRef();
  // With the group under a document, children added to it can be found there by uid, but parts
  // cannot.
  group->set_parent(document);
  auto* part = new LoggingView(nullptr, "P", {0, 0, 10, 10});
  part->set_uid(77);
  auto* child = new LoggingView(nullptr, "C", {0, 0, 10, 10});
  child->set_uid(78);
  group->add_own_part(part);
  group->add_child(child);
  EXPECT_EQ(document->find_node_by_uid(77), nullptr);
  EXPECT_EQ(document->find_node_by_uid(78), static_cast<INode*>(child));
  group->detach_parent();
  group->Release();
  document->Release();
}

}  // namespace
