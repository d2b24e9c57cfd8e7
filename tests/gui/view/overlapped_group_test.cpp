// Regions and the overlapped group: the four bands of a subtraction, the
// empty box, overlapping requests, children behind a pop-up, moves and
// wholly hidden children.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gui/view/view_group_overlapped.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"

namespace {

bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }
// Widens before multiplying so the product cannot overflow int; {0,0,20,20} gives 400.
int64_t area(const IntRect& r) { return int64_t(r.right - r.left) * (r.bottom - r.top); }

// Cutting {20,20,40,40} from the square leaves four bands in this order: full width above the
// hole, then left and right of it over rows 20 to 40, then full width below; the bounding box
// stays whole.
TEST(RectRegion, SubtractCases) {
  RectRegion region(IntRect{0, 0, 100, 100});
  region.subtract(IntRect{20, 20, 40, 40});
  const std::vector<IntRect> want = {{0, 0, 100, 20}, {0, 20, 20, 40}, {40, 20, 100, 40}, {0, 40, 100, 100}};
  ASSERT_EQ(region.pieces().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(region.pieces()[i], want[i])) << i;
  EXPECT_TRUE(same(region.bounding_box(), {0, 0, 100, 100}));
  RectRegion miss = region;
  miss.subtract(IntRect{200, 200, 300, 300});
  EXPECT_EQ(miss.pieces().size(), 4u);
  region.subtract(IntRect{-5, 30, 105, 200});  // covers the bottom band
  // The cut drops the bottom band and trims both side strips to rows 20 to 30, so three pieces
  // remain.
  EXPECT_EQ(region.pieces().size(), 3u);
  RectRegion one(IntRect{0, 0, 10, 10});
  one.subtract(IntRect{0, 0, 10, 10});
  EXPECT_TRUE(one.empty());
  EXPECT_TRUE(same(one.bounding_box(), RectRegion::kEmptyBox));
}

// Keeps one scissor entry per draw call, so a test can count the pieces a redraw was split into
// and see where they fell.
class LoggingLeaf : public CView {
 public:
  explicit LoggingLeaf(const IntRect& r) : CView(r) {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990301);
    return id;
  }
  const char* get_class_name() override { return "CLoggingLeaf"; }
  void draw(CRenderContext* context) override {
    IntRect s{};
    context->get_scissor(&s);
    scissors.push_back(s);
  }
  std::vector<IntRect> scissors;
};

class OverlappedGroup : public ::testing::Test {
 protected:
  // The first redraw and the cleared logs leave each test only its own draws.
  void SetUp() override {
    back = new LoggingLeaf({0, 0, 100, 100});
    popup = new LoggingLeaf({20, 20, 40, 40});
    gui.top()->add_child(back);
    gui.top()->add_child(popup);
    popup->bring_to_front();
    gui.redraw();
    back->scissors.clear();
    popup->scissors.clear();
  }
  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kRecording, false};
  LoggingLeaf* back = nullptr;
  LoggingLeaf* popup = nullptr;
};

TEST_F(OverlappedGroup, ChildBehindAPopUpSkipsItsBounds) {
  // The pending region is the back's bounds less the pop-up, the four bands of SubtractCases,
  // drawn once per piece and never inside the pop-up.
  back->invalidate();
  ASSERT_EQ(gui.top()->pending().size(), 1u);
  EXPECT_EQ(gui.top()->pending()[0].region.pieces().size(), 4u);
  gui.redraw();
  ASSERT_EQ(back->scissors.size(), 4u);
  for (const IntRect& s : back->scissors) EXPECT_FALSE(s.left > 20 && s.right < 40 && s.top > 20 && s.bottom < 40);
  EXPECT_TRUE(popup->scissors.empty());
  EXPECT_TRUE(gui.top()->pending().empty());
}

TEST_F(OverlappedGroup, OverlappingRequestsCoverTheUnionOnce) {
  // The expected area shows each request covering the pop-up's whole bounds at the time: 20 to 40,
  // then 30 to 60 after the move without notification.
  popup->request_redraw(IntRect{0, 0, 1, 1}, true, 0);
  popup->set_bounds(IntRect{30, 30, 60, 60}, false);
  popup->request_redraw(IntRect{0, 0, 1, 1}, true, 0);
  const RectRegion& region = gui.top()->pending()[0].region;
  int64_t total = 0;
  for (size_t i = 0; i < region.pieces().size(); ++i) {
    total += area(region.pieces()[i]);
    for (size_t j = i + 1; j < region.pieces().size(); ++j) {
      const IntRect& p = region.pieces()[i];
      const IntRect& q = region.pieces()[j];
      const int64_t w = std::min(p.right, q.right) - std::max(p.left, q.left);
      const int64_t h = std::min(p.bottom, q.bottom) - std::max(p.top, q.top);
      EXPECT_FALSE(w > 0 && h > 0) << i << " overlaps " << j;
    }
  }
  // 400 plus 900 less the shared 10 by 10 square gives 1200, so a piece counted twice would show.
  EXPECT_EQ(total, 20 * 20 + 30 * 30 - 10 * 10);
}

TEST_F(OverlappedGroup, MovesHiddenChildrenAndEqualBounds) {
  gui.root()->dirty_set = false;
  popup->set_bounds(IntRect{200, 200, 220, 220}, true);  // disjoint: two requests
  EXPECT_TRUE(gui.top()->redraw_flags() & CViewGroupBase::kRedrawAll);
  // The old and new bounds are disjoint, and the root's dirty rectangle is their union.
  EXPECT_TRUE(same(gui.root()->dirty, {20, 20, 220, 220}));
  gui.redraw();
  // Wholly hidden: a record without pieces, nobody asked, nothing drawn.
  popup->set_bounds(IntRect{0, 0, 100, 100}, false);
  gui.redraw();
  back->scissors.clear();
  // With the back wholly covered, the clipped request returns false, yet an empty record is still
  // listed and draws nothing.
  EXPECT_FALSE(gui.top()->request_child_redraw_clipped(back, IntRect{0, 0, 10, 10}));
  ASSERT_EQ(gui.top()->pending().size(), 1u);
  EXPECT_TRUE(gui.top()->pending()[0].region.empty());
  gui.top()->draw(gui.context());
  EXPECT_TRUE(back->scissors.empty());
  gui.top()->end_redraw(gui.context());
  // The current rectangle touches no child.
  back->set_bounds(IntRect{1, 1, 2, 2}, false);
  // Setting the group's unchanged bounds again with notification leaves the child where it was.
  gui.top()->set_bounds(gui.top()->get_bounds(), true);
  EXPECT_TRUE(same(back->get_bounds(), {1, 1, 2, 2}));
}

}  // namespace
