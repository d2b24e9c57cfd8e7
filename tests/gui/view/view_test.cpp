// The view base: hit tests with inclusive edges, bounds with and without
// notification, the requests to the container, the name fallback and the
// interfaces a leaf answers and refuses.
#include <gtest/gtest.h>

#include "gui/view/view.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

class PlainView : public CView {
 public:
  using CView::CView;
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990101);
    return id;
  }
  const char* get_class_name() override { return "CPlainView"; }
  void draw(CRenderContext*) override {}
};

// Both edges count as inside: x 10 and 60, y 20 and 40. One step past any edge is outside.
TEST(ViewBase, PointsOnEveryEdgeAreInside) {
  PlainView view(IntRect{10, 20, 60, 40});
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{10, 30, true},  {60, 30, true},  {30, 20, true},  {30, 40, true},  {60, 40, true},
               {9, 30, false},  {61, 30, false}, {30, 19, false}, {30, 41, false}, {35, 30, true}};
  for (const Case& c : cases) EXPECT_EQ(view.contains_point(Point2i{c.x, c.y}), c.inside) << c.x << "," << c.y;
}

TEST(ViewBase, SetBoundsTellsTheContainerOnlyWithNotify) {
  RecordingContainer container;
  PlainView view(IntRect{0, 0, 10, 10});
  container.adopt(&view);
  // Without notification the bounds change and the container hears nothing.
  view.set_bounds(IntRect{1, 2, 3, 4}, false);
  EXPECT_TRUE(container.bounds_changes.empty());
  EXPECT_TRUE(rects_equal(view.get_bounds(), IntRect{1, 2, 3, 4}));
  // Notify 1 reports the old rectangle even when nothing changed.
  view.set_bounds(IntRect{1, 2, 3, 4}, true);
  ASSERT_EQ(container.bounds_changes.size(), 1u);
  EXPECT_TRUE(rects_equal(container.bounds_changes[0].old_rect, IntRect{1, 2, 3, 4}));
  // move_to keeps the 2 by 2 size, so the corner (100,200) gives {100,200,102,202}, and
  // notification adds a second report.
  view.move_to(Point2i{100, 200}, true);
  EXPECT_TRUE(rects_equal(view.get_bounds(), IntRect{100, 200, 102, 202}));
  EXPECT_EQ(container.bounds_changes.size(), 2u);
}

TEST(ViewBase, RequestsReachTheContainer) {
  RecordingContainer container;
  PlainView view(IntRect{5, 6, 7, 8});
  // Without a parent every request is skipped.
  view.invalidate();
  view.request_focus();
  view.capture_mouse();
  container.adopt(&view);
  // request_redraw with these arguments records nothing, while invalidate sends the view's own
  // bounds.
  view.request_redraw(IntRect{0, 0, 1, 1}, false, 0);
  EXPECT_TRUE(container.redraws.empty());
  view.invalidate();
  ASSERT_EQ(container.redraws.size(), 1u);
  EXPECT_TRUE(rects_equal(container.redraws[0], IntRect{5, 6, 7, 8}));
  // Focus granted through the container sets the view's focused bit, and clear_focused drops it.
  view.request_focus();
  EXPECT_TRUE(view.is_focused());
  view.clear_focused();
  EXPECT_FALSE(view.is_focused());
  // Only the capture and the release made after adoption are recorded: two entries, on and then
  // off.
  view.capture_mouse();
  view.release_mouse();
  ASSERT_EQ(container.captures.size(), 2u);
  EXPECT_TRUE(container.captures[0].on);
  EXPECT_FALSE(container.captures[1].on);
  // bring_to_front asks the container for reorder order 1.
  view.bring_to_front();
  EXPECT_EQ(container.reorders, std::vector<uint32_t>{1});
  view.remove_from_parent();
  EXPECT_EQ(container.removals.size(), 1u);
  EXPECT_EQ(view.get_parent_container(), nullptr);
}

TEST(ViewBase, ParentMustBeAContainer) {
  RecordingContainer container;
  PlainView other;
  PlainView view;
  container.adopt(&view);
  view.set_parent(&other);  // not a container: the parent stays
  EXPECT_EQ(view.get_parent_container(), static_cast<IViewContainer*>(&container));
  // get_parent returns the same container, seen as a node.
  EXPECT_EQ(view.get_parent(), static_cast<INode*>(static_cast<IViewContainer*>(&container)));
}

TEST(ViewBase, NameQueriesAndHoverBit) {
  PlainView view;
  // With no name of its own, the view answers with its class name.
  EXPECT_STREQ(view.get_name(), "CPlainView");
  void* out = reinterpret_cast<void*>(1);
  // A refused query writes null to the out pointer, which was set non-null first to show this.
  EXPECT_EQ(view.QueryInterface(IMouseCapture::iid(), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(view.QueryInterface(IViewContainer::iid(), &out), E_QUERY_NOINTERFACE);
  ASSERT_EQ(view.QueryInterface(IMouseHandler::iid(), &out), S_OK);
  ScriptedMouseState mouse;
  // enter and leave through the mouse-handler interface set and clear the hover bit.
  static_cast<IMouseHandler*>(out)->enter(&mouse);
  EXPECT_TRUE(view.is_hovered());
  static_cast<IMouseHandler*>(out)->leave(&mouse);
  EXPECT_FALSE(view.is_hovered());
  EXPECT_EQ(view.QueryInterface(IKeyboardHandler::iid(), &out), S_OK);
  // The base exposes one attribute, its bounds.
  EXPECT_EQ(view.get_attribute_count(), 1u);
  EXPECT_STREQ(view.get_attribute_display_name(0), "bounds");
  EXPECT_EQ(view.get_attribute_descriptor(0)->type_code(), 153u);
  EXPECT_EQ(view.get_state(), 0);
  EXPECT_FALSE(view.get_state_extra());
}

}  // namespace
