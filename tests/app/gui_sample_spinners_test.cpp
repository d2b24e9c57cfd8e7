// The two spinners of examples/gui.orx as a user meets them, drawn on the
// offscreen device: an arrow click, a drag of the middle piece and a typed
// number each change the value, every value's text is shown whole in its
// box, and the hover look goes when the pointer leaves.
#include <gtest/gtest.h>

#include <string>

#include "app/app_classes.h"
#include "gui/key_codes.h"
#include "gui/widgets/num_box.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/font.h"
#include "support/gui/gui_harness.h"
#include "support/scene/scene_stand_ins.h"
#include "support/test_paths.h"

namespace {

class GuiSampleSpinners : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
    clear_registry();
    ASSERT_TRUE(register_program_classes());
    document_ = load_xml_scene(test_paths::source("examples/gui.orx").c_str());
    ASSERT_NE(document_, nullptr);
    IView* panel = document_->get_view();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(gui.top()->add_child(panel), S_OK);
    count_ = dynamic_cast<CNumBoxi*>(document_->find_node_by_uid(123));
    weight_ = dynamic_cast<CNumBoxf*>(document_->find_node_by_uid(124));
    ASSERT_NE(count_, nullptr);
    ASSERT_NE(weight_, nullptr);
    gui.redraw();
  }
  void TearDown() override {
    if (document_) {
      if (IView* panel = document_->get_view()) gui.top()->remove_child(panel);
      document_->Release();
    }
    clear_registry();
  }

  // The middle of piece 1 (upper), 2 (middle) or 3 (lower) of the arrow
  // column.
  static Point2i piece(CNumBoxBase* s, int zone) {
    const IntRect b = s->get_bounds();
    const CNumBoxBase::ArrowColumn column = s->arrow_column();
    const int32_t y = zone == 1   ? b.top + column.upper / 2
                      : zone == 2 ? b.top + column.upper + column.middle / 2
                                  : b.top + column.upper + column.middle + column.lower / 2;
    return Point2i{b.right - s->arrow_width() / 2, y};
  }
  void click_piece(CNumBoxBase* s, int zone) {
    const Point2i p = piece(s, zone);
    gui.move(p.x, p.y);
    gui.click(p.x, p.y);
  }
  // A click into the number, the text typed, Enter.
  void type_into(CNumBoxBase* s, const char* text) {
    const IntRect t = s->text_box()->get_bounds();
    gui.move((t.left + t.right) / 2, (t.top + t.bottom) / 2);
    gui.click((t.left + t.right) / 2, (t.top + t.bottom) / 2);
    for (const char* c = text; *c; ++c) gui.type(static_cast<unsigned char>(*c));
    gui.type(key_code::kEnter);
  }

  // The text fits its box unscrolled, and on the screen the last columns of
  // the text rectangle carry no ink: nothing runs past the edge.
  void expect_shown_whole(CNumBoxBase* s, const char* expected) {
    CEditTextBox* box = s->text_box();
    SCOPED_TRACE(expected);
    EXPECT_STREQ(box->text(), expected);
    gui.redraw();
    const IntRect r = box->text_rect();
    IFont* font = box->font();
    ASSERT_NE(font, nullptr);
    EXPECT_LE(font_text_width(font, box->text(), box->length()), r.right - r.left) << "wider than its box";
    EXPECT_EQ(box->scroll(), 0);
    const halvren_test::D3DImage image = gui.offscreen()->read_back();
    const uint32_t paper = image.at(r.right - 1, r.top) & 0xFFFFFF;
    int inked = 0, edge_ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if ((image.at(x, y) & 0xFFFFFF) != paper) {
          ++inked;
          if (x >= r.right - 2) ++edge_ink;
        }
    EXPECT_GT(inked, 10) << "no text drawn" << halvren_test::dump_png(image);
    EXPECT_EQ(edge_ink, 0) << "the text runs into the box's edge" << halvren_test::dump_png(image);
  }

  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kOffscreen};
  CSceneDocument* document_ = nullptr;
  CNumBoxi* count_ = nullptr;
  CNumBoxf* weight_ = nullptr;
};

TEST_F(GuiSampleSpinners, ArrowsDragAndTypedNumbersChangeTheValueShownWhole) {
  expect_shown_whole(count_, "0");
  expect_shown_whole(weight_, "0.000000");

  click_piece(count_, 1);
  click_piece(weight_, 1);
  EXPECT_EQ(count_->value(), 1);
  EXPECT_EQ(weight_->value(), 1.0f);
  expect_shown_whole(weight_, "1.000000");
  click_piece(count_, 3);
  EXPECT_EQ(count_->value(), 0);

  // The middle piece held and dragged 10 pixels up: the press lowers by
  // one, the drag raises by ten.
  for (CNumBoxBase* s : {static_cast<CNumBoxBase*>(count_), static_cast<CNumBoxBase*>(weight_)}) {
    const Point2i p = piece(s, 2);
    gui.move(p.x, p.y);
    gui.press(p.x, p.y);
    for (int dy = 1; dy <= 10; ++dy) gui.move(p.x, p.y - dy);
    gui.release(p.x, p.y - 10, 1, 500);
  }
  EXPECT_EQ(count_->value(), 9);
  EXPECT_EQ(weight_->value(), 10.0f);
  expect_shown_whole(weight_, "10.000000");

  // The click into the number selects it: what is typed replaces it.
  type_into(weight_, "42");
  type_into(count_, "42");
  EXPECT_EQ(count_->value(), 42);
  EXPECT_EQ(weight_->value(), 42.0f);
  expect_shown_whole(count_, "42");
  expect_shown_whole(weight_, "42.000000");
  // The lowest value the sample allows is shown whole too (the weight's
  // box lost the focus to the count's, so a click selects it again).
  type_into(weight_, "-1000000");
  EXPECT_EQ(weight_->value(), weight_->min());
  EXPECT_LT(weight_->min(), 0.0f);
  char lowest[32];
  std::snprintf(lowest, sizeof lowest, "%f", static_cast<double>(weight_->min()));
  expect_shown_whole(weight_, lowest);
}

TEST_F(GuiSampleSpinners, TheHoverLookEndsWhenThePointerLeaves) {
  const IntRect b = count_->get_bounds();
  const IntRect column{b.right - count_->arrow_width(), b.top, b.right, b.bottom};
  auto arrows = [&] {
    gui.redraw();
    const halvren_test::D3DImage image = gui.offscreen()->read_back();
    std::string pixels;
    for (int y = column.top; y < column.bottom; ++y)
      for (int x = column.left; x < column.right; ++x) pixels += std::to_string(image.at(x, y)) + ",";
    return pixels;
  };
  const std::string idle = arrows();
  const Point2i up = piece(count_, 1);
  gui.move(up.x, up.y);
  EXPECT_EQ(count_->zone_state() & 3u, 1u);
  EXPECT_NE(arrows(), idle) << "the hovered piece looks as before";
  // Out of the spinner, into the empty panel below the roll-down.
  gui.move(up.x, 300);
  EXPECT_EQ(count_->zone_state() & 3u, 0u);
  EXPECT_EQ(arrows(), idle) << "the hover look stayed";

  // Leaving while a piece is held keeps the pressed look until the release,
  // which then shows the idle look.
  gui.move(up.x, up.y);
  gui.press(up.x, up.y);
  gui.move(up.x, 300);
  EXPECT_NE(count_->press_state(), 0u);
  gui.release(up.x, 300, 1, 500);
  EXPECT_EQ(count_->zone_state(), 0u);
  EXPECT_EQ(arrows(), idle);
}

}  // namespace
