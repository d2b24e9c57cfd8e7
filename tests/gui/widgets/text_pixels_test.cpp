// The label and the text box in pixels, on the offscreen GL device with the
// real skin and the default font, drawn through the harness's redraw: the
// frame lands texel for pixel at the widget's bounds, the label's text is
// the font's own drawing at the padding, and a focused box with a selection
// over scrolled text puts its bar, selected text and i-beam exactly over the
// text rectangle while the frame's border stays untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/gif_texels.h"
#include "gui/glyph_test_support.h"
#include "gui/key_codes.h"
#include "gui/skin.h"
#include "gui/widgets/text_box.h"
#include "support/gui/gui_harness.h"

namespace {
using halvren_test::D3DImage;

constexpr uint32_t kClear = 0xFF8000FF;

uint8_t red(uint32_t c) { return (c >> 16) & 0xFF; }
uint8_t green(uint32_t c) { return (c >> 8) & 0xFF; }
uint8_t blue(uint32_t c) { return c & 0xFF; }

class TextPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
    ASSERT_TRUE(gui_test::read_gif_texels(gui.context(), std::string(gui_harness::data_home()) + "/gadgets.gif",
                                          &texels_));
  }
  void clear() {
    gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
  }
  // Adds the view over a cleared buffer and redraws through the harness.
  D3DImage show(CView* view) {
    clear();
    gui.top()->add_child(view);
    EXPECT_TRUE(gui.redraw());
    return gui.offscreen()->read_back();
  }
  // The view asks to be drawn again over a cleared buffer.
  D3DImage redraw(CView* view) {
    clear();
    view->invalidate();
    EXPECT_TRUE(gui.redraw());
    return gui.offscreen()->read_back();
  }
  // What the widget should look like, drawn straight by the skin's frame
  // and the font under the same projection.
  D3DImage reference(const IntRect& bounds, const char* text, Point2i at) {
    clear();
    gui_test::set_gui_projection(*gui.context(), 800, 600);
    gui.device()->BeginScene();
    gui_skin().frame->draw_rect(gui.context(), FloatRect{float(bounds.left), float(bounds.top), float(bounds.right),
                                                         float(bounds.bottom)});
    if (text) get_default_font()->draw_text(gui.context(), at, 0xFF222222, text, -2, 0);
    gui.device()->EndScene();
    return gui.offscreen()->read_back();
  }
  // Transparent texels show the clear colour.
  uint32_t texel(int tx, int ty) const {
    const uint32_t argb = texels_.argb(tx, ty);
    return (argb >> 24) == 0 ? (kClear & 0xFFFFFF) : (argb & 0xFFFFFF);
  }
  // Pixels of rect in image against the same pixels of want, each within tolerance.
  static int count_differences(const D3DImage& image, const D3DImage& want, const IntRect& rect, int tolerance = 1) {
    int bad = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
      for (int x = rect.left; x < rect.right; ++x)
        if (!halvren_test::rgb_near(image, x, y, want.at(x, y) & 0xFFFFFF, tolerance)) ++bad;
    return bad;
  }
  // The frame's corner cells at the bounds' corners, as the skin maps them:
  // the top-left cell from texel (185, 91), the last two columns from 199,
  // the last four rows from 103.
  void expect_frame_corners(const D3DImage& image, const IntRect& b) {
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) EXPECT_TRUE(halvren_test::rgb_near(image, b.left + i, b.top + j, texel(185 + i, 91 + j), 1));
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(halvren_test::rgb_near(image, b.right - 2 + i, b.bottom - 4 + j, texel(199 + i, 103 + j), 1));
        EXPECT_TRUE(halvren_test::rgb_near(image, b.left + i, b.bottom - 4 + j, texel(185 + i, 103 + j), 1));
      }
    EXPECT_TRUE(halvren_test::rgb_near(image, b.right - 2, b.top, texel(199, 91), 1));
    // Nothing drawn outside the bounds.
    EXPECT_TRUE(halvren_test::rgb_near(image, b.left - 1, b.top + 5, kClear & 0xFFFFFF, 0));
    EXPECT_TRUE(halvren_test::rgb_near(image, b.right, b.top + 5, kClear & 0xFFFFFF, 0));
    EXPECT_TRUE(halvren_test::rgb_near(image, b.left + 5, b.bottom, kClear & 0xFFFFFF, 0));
  }

  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kOffscreen};
  gui_test::GifTexels texels_;
};

TEST_F(TextPixelsTest, LabelIsItsFrameAndTheFontsText) {
  struct Case {
    const char* text;
  } cases[] = {{"Label 42: quick"}, {nullptr}};  // null: the glyphs alone
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    const IntRect bounds{60, 40, 220, 64};
    auto* label = new CSimpleLabel(bounds, c.text, nullptr);
    label->AddRef();
    const D3DImage image = show(label);
    expect_frame_corners(image, bounds);
    const D3DImage want = reference(bounds, c.text, Point2i{bounds.left + 2, bounds.top + 2});
    EXPECT_EQ(count_differences(image, want, IntRect{bounds.left - 2, bounds.top - 2, bounds.right + 2, bounds.bottom + 2}), 0);
    if (c.text) {
      // The text really is there: some pixel is the text colour's dark.
      int dark = 0;
      for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x)
          if (red(image.at(x, y)) < 0x60) ++dark;
      EXPECT_GT(dark, 20);
    }
    gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(label)));
    label->Release();
  }
}

TEST_F(TextPixelsTest, FocusedBoxWithSelectionOverScrolledText) {
  const IntRect bounds{100, 100, 220, 126};
  auto* box = new CEditTextBox(bounds, "wwwwwwwwwwwwwwwwwwwwwwww        MMMM", 256);
  box->AddRef();
  gui.top()->add_child(box);
  gui.move(150, 110);
  gui.click(150, 110);
  ASSERT_TRUE(box->is_focused());
  gui.key_down(key_code::kEnd);
  gui.keys.hold(key_code::kShift);
  for (int i = 0; i < 8; ++i) gui.key_down(key_code::kLeft);  // four spaces and MMMM
  gui.keys.lift_all();
  ASSERT_EQ(box->caret(), box->length() - 8);
  ASSERT_EQ(box->anchor(), box->length());
  ASSERT_GT(box->scroll(), 0) << "the text must be scrolled";
  const D3DImage image = redraw(box);

  const IntRect& tr = box->text_rect();
  ASSERT_EQ(tr.left, bounds.left + 4);
  ASSERT_EQ(tr.top, bounds.top + 4);
  const int x0 = tr.left - box->scroll();
  const int lo = x0 + box->sel_lo_x(), hi = x0 + box->sel_hi_x();
  ASSERT_LT(lo, hi);
  ASSERT_LE(hi, tr.right);

  const D3DImage frame = reference(bounds, nullptr, Point2i{});
  // The bar is the selection colour blended over the frame's middle texel.
  const uint32_t mid = frame.at(tr.left + 2, tr.top + 2) & 0xFFFFFF;
  auto blend = [](uint8_t over, uint8_t under) { return uint32_t((0x99 * over + (255 - 0x99) * under + 127) / 255); };
  const uint32_t bar = blend(0x33, red(mid)) << 16 | blend(0x44, green(mid)) << 8 | blend(0x99, blue(mid));
  if (mid == 0xFFFFFF) {
    EXPECT_TRUE(halvren_test::rgb_near(D3DImage{1, 1, {bar}}, 0, 0, 0x858FC2, 2));  // (133, 143, 194)
  }
  // The i-beam: two columns of the cursor colour at the caret (the low end).
  for (int y = tr.top; y < tr.bottom; ++y) {
    EXPECT_TRUE(halvren_test::rgb_near(image, lo, y, 0x222222, 1));
    EXPECT_TRUE(halvren_test::rgb_near(image, lo + 1, y, 0x222222, 1));
  }
  // Over the selected spaces the bar alone, on every row of the text
  // rectangle and on none outside it.
  const int space_w = font_text_width(get_default_font(), "    ", -1);
  ASSERT_GT(space_w, 4);
  for (int x = lo + 2; x < lo + space_w; ++x) {
    for (int y = tr.top; y < tr.bottom; ++y) {
      EXPECT_TRUE(halvren_test::rgb_near(image, x, y, bar, 2)) << x << "," << y;
    }
    EXPECT_TRUE(halvren_test::rgb_near(image, x, tr.top - 1, frame.at(x, tr.top - 1) & 0xFFFFFF, 1));
    EXPECT_TRUE(halvren_test::rgb_near(image, x, tr.bottom, frame.at(x, tr.bottom) & 0xFFFFFF, 1));
  }
  // The unselected spaces left of the bar show the frame.
  EXPECT_TRUE(halvren_test::rgb_near(image, lo - 1, tr.top + 3, mid, 1));
  // The selected letters are in the selected colour (cyan), and nothing in
  // the bar is in the ordinary text colour.
  int cyan = 0, dark = 0;
  for (int y = tr.top; y < tr.bottom; ++y)
    for (int x = lo + space_w; x < hi; ++x) {
      const uint32_t p = image.at(x, y);
      if (red(p) < 0x50 && green(p) > 0xE0 && blue(p) > 0xE0) ++cyan;
      if (red(p) < 0x50 && green(p) < 0x50) ++dark;
    }
  EXPECT_GT(cyan, 10);
  EXPECT_EQ(dark, 0);
  // The scrolled-away 'w's are clipped to the text rectangle: everything of
  // the box outside it is the frame alone.
  int outside = 0;
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x) {
      const bool inside = x >= tr.left && x < tr.right && y >= tr.top && y < tr.bottom;
      if (!inside && !halvren_test::rgb_near(image, x, y, frame.at(x, y) & 0xFFFFFF, 1)) ++outside;
    }
  EXPECT_EQ(outside, 0);
  // There is text left of the selection inside the rectangle.
  int ink = 0;
  for (int y = tr.top; y < tr.bottom; ++y)
    for (int x = tr.left; x < lo - space_w; ++x)
      if (red(image.at(x, y)) < 0x60) ++ink;
  EXPECT_GT(ink, 20);
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(box)));
  box->Release();
}

TEST_F(TextPixelsTest, EmptyFocusedBoxShowsItsIBeamAtTheLeft) {
  const IntRect bounds{300, 200, 400, 226};
  auto* box = new CEditTextBox(bounds, "", 256);
  box->AddRef();
  gui.top()->add_child(box);
  gui.move(350, 210);
  gui.click(350, 210);
  ASSERT_TRUE(box->is_focused());
  const D3DImage image = redraw(box);
  const D3DImage frame = reference(bounds, nullptr, Point2i{});
  const IntRect& tr = box->text_rect();
  for (int y = tr.top; y < tr.bottom; ++y) {
    EXPECT_TRUE(halvren_test::rgb_near(image, tr.left, y, 0x222222, 1));
    EXPECT_TRUE(halvren_test::rgb_near(image, tr.left + 1, y, 0x222222, 1));
    EXPECT_TRUE(halvren_test::rgb_near(image, tr.left + 2, y, frame.at(tr.left + 2, y) & 0xFFFFFF, 1));
    EXPECT_TRUE(halvren_test::rgb_near(image, tr.left - 1, y, frame.at(tr.left - 1, y) & 0xFFFFFF, 1));
  }
  EXPECT_TRUE(halvren_test::rgb_near(image, tr.left, tr.top - 1, frame.at(tr.left, tr.top - 1) & 0xFFFFFF, 1));
  EXPECT_TRUE(halvren_test::rgb_near(image, tr.left, tr.bottom, frame.at(tr.left, tr.bottom) & 0xFFFFFF, 1));
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(box)));
  box->Release();
}

// The skin given up with its device and prepared again on a new one (as
// each window, and each of these tests, does): the text is drawn from a
// fresh atlas, the same pixels as the first time rather than the old
// device's texture.
TEST(TextPixelsOnANewDevice, LabelTextIsTheSame) {
  std::vector<D3DImage> images;
  for (int round = 0; round < 2; ++round) {
    gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kOffscreen);
    if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
    gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    auto* label = new CSimpleLabel(IntRect{20, 20, 200, 44}, "Same text twice", nullptr);
    gui.top()->add_child(label);
    gui.redraw();
    images.push_back(gui.offscreen()->read_back());
  }
  int differ = 0;
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 200; ++x)
      if (!halvren_test::rgb_near(images[1], x, y, images[0].at(x, y) & 0xFFFFFF, 1)) ++differ;
  EXPECT_EQ(differ, 0);
}

}  // namespace
