// The "Errors" page in pixels, on the offscreen GL device with the real
// skin and font: the frame grid fills its bounds and each line is the
// font's own black text, the first at (left + 5, top + 5) and the next one
// line height + 5 lower; a line past the bottom is cut at the bounds.
#include <gtest/gtest.h>

#include "app/app_gui.h"
#include "gui/glyph_test_support.h"
#include "gui/skin.h"
#include "render/font.h"
#include "support/gui/gui_harness.h"

namespace {
using halvren_test::D3DImage;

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

}  // namespace
