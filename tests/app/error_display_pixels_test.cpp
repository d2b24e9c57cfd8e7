// The "Errors" page: how its lines are laid out in rows (with a font of
// fixed cells, so every break is known), and in pixels, on the offscreen
// GL device with the real skin and font: the frame grid fills its bounds
// and each row is the font's own black text, the first at (left + 5,
// top + 5) and the next one line height + 5 lower; a long line wraps at
// the page's width, at its width after a resize too, and a page of more
// lines than fit says how many more are in the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_gui.h"
#include "gui/glyph_test_support.h"
#include "gui/skin.h"
#include "platform/utf8.h"
#include "render/font.h"
#include "support/gui/fixed_font.h"
#include "support/gui/gui_harness.h"

namespace {
using halvren_test::D3DImage;
using Rows = std::vector<std::string>;

// Cells of 7 x 12, rows 17 apart: a page 10 + 70 wide holds 10 characters
// a row, and one 10 + 12 + 3 x 17 high holds 4 rows.
TEST(ErrorDisplayLayout, LinesWrapAtTheWidthAndAFullPageSaysWhatIsLeft) {
  fixed_font::FixedFont font;
  const IntRect page{100, 50, 100 + 10 + 70, 50 + 10 + 12 + 3 * 17};
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  std::string accents;
  for (int i = 0; i < 13; ++i) accents += "\xC3\xA9";  // é
  const std::string ten_accents = accents.substr(0, 20);
  const struct {
    const char* what;
    Rows lines;
    Rows rows;
  } cases[] = {
      {"a short line", {"short"}, {"short"}},
      {"broken at the last blank that fits", {"Failed to load scene\n"}, {"Failed to", "load scene"}},
      {"blanks at a break go", {"aaaa     bbbbbbbb"}, {"aaaa", "bbbbbbbb"}},
      {"a word wider than the page, between characters", {alphabet}, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"never inside a character", {accents}, {ten_accents, "\xC3\xA9\xC3\xA9\xC3\xA9"}},
      {"a line feed inside starts a row", {"one\ntwo\n"}, {"one", "two"}},
      {"an empty line keeps its row", {"", "x"}, {"", "x"}},
      {"lines left out", {"a", "b", "c", "d", "e"}, {"a", "b", "c", "\u2026 and 2 more lines in the log"}},
      {"an empty line left out is no line of the log",
       {"a", "b", "c", "", "e"},
       {"a", "b", "c", "\u2026 and 1 more line in the log"}},
      {"only empty lines left out", {"a", "b", "c", "d", "", ""}, {"a", "b", "c", "d"}},
      {"a line left out before empty ones", {"a", "b", "c", "d", "e", ""}, {"a", "b", "c", "\u2026 and 2 more lines in the log"}},
      {"a line cut short", {"a", "b", alphabet}, {"a", "b", "abcdefghij", "\u2026 the rest of this line is in the log"}},
      {"a line cut short and more",
       {"a", "b", alphabet, "c", ""},
       {"a", "b", "abcdefghij", "\u2026 the rest of this line and 1 more line are in the log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rows rows = CErrorDisplay::layout_rows(&font, c.lines, page);
    EXPECT_EQ(rows, c.rows);
    for (const std::string& row : rows) EXPECT_TRUE(platform::is_valid_utf8(row)) << row;
  }
  // A page made narrower wraps at its new width; the lines are untouched.
  EXPECT_EQ(CErrorDisplay::layout_rows(&font, {"Failed to load scene"}, IntRect{0, 0, 10 + 42, 200}),
            (Rows{"Failed", "to", "load", "scene"}));
}

constexpr uint32_t kClear = 0xFF8000FF;

// Whether two pixels differ by more than one step in a channel (without
// the failure report rgb_near writes).
bool differ(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 1 || d < -1) return true;
  }
  return false;
}

// The page as it should look: the frame, and the rows from (left + 5,
// top + 5), one line height + 5 apart.
D3DImage draw_rows(gui_harness::GuiHarness& gui, const IntRect& bounds, const Rows& rows) {
  IFont* font = get_default_font();
  const int32_t step = font_line_height(font) + 5;
  gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
  gui_test::set_gui_projection(*gui.context(), 800, 600);
  gui.device()->BeginScene();
  gui_skin().frame->draw_rect(gui.context(), FloatRect{static_cast<float>(bounds.left), static_cast<float>(bounds.top),
                                                       static_cast<float>(bounds.right),
                                                       static_cast<float>(bounds.bottom)});
  for (size_t i = 0; i < rows.size(); ++i)
    font->draw_text(gui.context(), Point2i{bounds.left + 5, bounds.top + 5 + static_cast<int32_t>(i) * step},
                    0xFF000000, rows[i].c_str(), -1, 0);
  gui.device()->EndScene();
  return gui.offscreen()->read_back();
}

// The display drawn afresh, and how many pixels of its bounds differ from
// the rows drawn by hand.
int pixels_unlike(gui_harness::GuiHarness& gui, CErrorDisplay* display, const Rows& rows) {
  const IntRect bounds = display->get_bounds();
  gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
  display->invalidate();
  if (!gui.redraw()) return -1;
  const D3DImage image = gui.offscreen()->read_back();
  const D3DImage want = draw_rows(gui, bounds, rows);
  int bad = 0;
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x)
      if (differ(image.at(x, y), want.at(x, y))) ++bad;
  return bad;
}

TEST(ErrorDisplayPixels, FrameAndTwoBlackLinesOneLineHeightPlusFiveApart) {
  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kOffscreen};
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  const IntRect bounds{40, 30, 300, 90};
  IFont* font = get_default_font();
  const int32_t step = font_line_height(font) + 5;
  auto draw_reference = [&](const char* second) {
    gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    gui_test::set_gui_projection(*gui.context(), 800, 600);
    gui.device()->BeginScene();
    gui_skin().frame->draw_rect(gui.context(), FloatRect{40, 30, 300, 90});
    font->draw_text(gui.context(), Point2i{45, 35}, 0xFF000000, "Failed to load scene\n", -1, 0);
    font->draw_text(gui.context(), Point2i{45, 35 + step}, 0xFF000000, second, -1, 0);
    gui.device()->EndScene();
    return gui.offscreen()->read_back();
  };
  const D3DImage want = draw_reference("File not found.\n");

  auto* display = new CErrorDisplay(bounds);
  display->AddRef();
  display->add_text("Failed to load scene\n");
  display->add_text("File not found.\n");
  display->add_text(nullptr);  // no line
  EXPECT_EQ(display->lines().size(), 2u);
  gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
  gui.top()->add_child(display);
  ASSERT_TRUE(gui.redraw());
  const D3DImage image = gui.offscreen()->read_back();

  int bad = 0, dark = 0;
  for (int y = bounds.top - 2; y < bounds.bottom + 2; ++y)
    for (int x = bounds.left - 2; x < bounds.right + 2; ++x) {
      if (!halvren_test::rgb_near(image, x, y, want.at(x, y) & 0xFFFFFF, 1)) ++bad;
      if ((image.at(x, y) & 0xFFFFFF) == 0) ++dark;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(dark, 20) << "no black text";
  // The second line really is lower by the step: drawn at the first
  // line's place it would not match.
  const D3DImage misplaced = draw_reference(nullptr);
  int differing = 0;
  for (int y = bounds.top + 5 + step; y < bounds.top + 5 + 2 * step; ++y)
    for (int x = bounds.left + 5; x < bounds.right - 5; ++x)
      if (differ(misplaced.at(x, y), image.at(x, y))) ++differing;
  EXPECT_GT(differing, 20);

  // Many lines: nothing is drawn below the bounds.
  for (int i = 0; i < 10; ++i) display->add_text("more text");
  gui.device()->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
  display->invalidate();
  ASSERT_TRUE(gui.redraw());
  const D3DImage cut = gui.offscreen()->read_back();
  for (int y = bounds.bottom + 1; y < bounds.bottom + 40; ++y)
    for (int x = bounds.left; x < bounds.right; ++x)
      ASSERT_TRUE(halvren_test::rgb_near(cut, x, y, kClear & 0xFFFFFF, 0)) << x << "," << y;

  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(display)));
  display->Release();
}

// A line wider than the page: drawn in two or more rows, each within the
// text area by the font's own measure, every word of it on the page; after
// the page narrows, in more rows at the new width.
TEST(ErrorDisplayPixels, ALongLineWrapsAtThePagesWidthAndAgainAfterAResize) {
  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kOffscreen};
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  IFont* font = get_default_font();
  const std::string line =
      "XML scene scenes/welcome.orx: row 12: the value of \"label\" holds a character reference to NUL "
      "(&#0;), where the text would end; the value is refused, not cut short there.";
  auto* display = new CErrorDisplay(IntRect{40, 30, 440, 330});
  display->AddRef();
  display->add_text((line + "\n").c_str());
  gui.top()->add_child(display);

  size_t wide_rows = 0;
  for (const int32_t right : {440, 260}) {
    SCOPED_TRACE(right);
    const IntRect bounds{40, 30, right, 330};
    display->set_bounds(bounds, true);
    const Rows rows = CErrorDisplay::layout_rows(font, display->lines(), bounds);
    ASSERT_GE(rows.size(), 2u);
    std::string joined;
    for (const std::string& row : rows) {
      EXPECT_LE(font_text_width(font, row.c_str(), -1) + 2 * font->get_spacing(), bounds.right - bounds.left - 10)
          << row;
      joined += (joined.empty() ? "" : " ") + row;
    }
    EXPECT_EQ(joined, line);
    if (wide_rows == 0) wide_rows = rows.size();
    else EXPECT_GT(rows.size(), wide_rows);
    EXPECT_EQ(pixels_unlike(gui, display, rows), 0);
  }
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(display)));
  display->Release();
}

// More lines than the page holds: its last row says how many more are in
// the log, and the rows above it with that count make up every line.
TEST(ErrorDisplayPixels, AFullPageSaysHowManyMoreLinesAreInTheLog) {
  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kOffscreen};
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  IFont* font = get_default_font();
  const IntRect bounds{40, 30, 400, 160};
  auto* display = new CErrorDisplay(bounds);
  display->AddRef();
  for (int i = 1; i <= 20; ++i) display->add_text(("Notice " + std::to_string(i) + "\n").c_str());
  gui.top()->add_child(display);
  const Rows rows = CErrorDisplay::layout_rows(font, display->lines(), bounds);
  ASSERT_GE(rows.size(), 2u);
  ASSERT_LT(rows.size(), 20u);
  const size_t shown = rows.size() - 1;
  EXPECT_EQ(rows[shown - 1], "Notice " + std::to_string(shown));
  EXPECT_EQ(rows.back(), "\u2026 and " + std::to_string(20 - shown) + " more lines in the log");
  // The message row lies inside the page, and is drawn.
  const int32_t step = font_line_height(font) + 5;
  EXPECT_LE(bounds.top + 5 + static_cast<int32_t>(shown) * step + font_line_height(font), bounds.bottom - 5);
  EXPECT_EQ(pixels_unlike(gui, display, rows), 0);
  gui.top()->remove_child(static_cast<INode*>(static_cast<IView*>(display)));
  display->Release();
}

}  // namespace
