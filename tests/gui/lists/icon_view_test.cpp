// The icon view over an editable list whose icons come from a recording
// glyph collection of 30 x 20 cells, and the back view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/icon_view/icon_view.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// Shared by the glyphs and the collection below, in draw order. The fixture clears it in SetUp,
// and tests clear it again before drawing.
std::vector<std::string> g_log;

// A glyph that logs its name on each rectangle draw and keeps the last integer rectangle it was
// given. Reference counts are fixed at 1, so its life is its owner's scope, and every interface
// query is refused.
class LoggingGlyph : public IGlyph {
 public:
  explicit LoggingGlyph(const char* name) : m_name(name) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, const FloatRect&) override { g_log.push_back(m_name); }
  void draw_int_rect(CRenderContext*, const IntRect& r) override {
    g_log.push_back(m_name);
    last = r;
  }
  void draw_at(CRenderContext*, const Point2i&) override {}
  // A fixed natural size of 10 x 10.
  int32_t get_width() override { return 10; }
  int32_t get_height() override { return 10; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return false; }
  IntRect last{};

 private:
  const char* m_name;
};

// Eight icons whose draw_rect logs "icon" and the index. The cell size comes from the public width
// and height fields, so tests can change them before the view lays out.
class Collection : public IGlyphCollection {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, uint32_t index, const FloatRect&) override { g_log.push_back("icon " + std::to_string(index)); }
  void draw_int_rect(CRenderContext*, uint32_t, const IntRect&) override {}
  void draw_at(CRenderContext*, uint32_t, const Point2i&) override {}
  uint32_t get_count() override { return 8; }
  IGlyphIterator** begin(IGlyphIterator** out) override { return iterator_at(out, 0); }
  IGlyphIterator** end(IGlyphIterator** out) override { return iterator_at(out, 8); }
  // Each call allocates a new iterator for the caller.
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) override {
    *out = new CGlyphIterator(this, index);
    return out;
  }
  int32_t get_cell_height() override { return height; }
  int32_t get_cell_width() override { return width; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return false; }
  int32_t get_width(uint32_t) override { return 10; }
  int32_t get_height(uint32_t) override { return 10; }
  int32_t width = 30;
  int32_t height = 20;
};

class IconViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // The style carries only the logging bar, as its select bar.
    CBaseStyle::Settings s;
    s.select_bar = &bar;
    style = new CBaseStyle(s);
    style->AddRef();
    list = new CList();
    list->AddRef();
    // The collection is the list's local input 0. The draw test below logs its icons for the
    // list's elements.
    list->get_input_storage(0)->local = &collection;
    // Seven elements, one fewer than the collection's count.
    for (uint32_t i = 0; i < 7; ++i) list->insert_element("cell", 0, 0, i, 0);
    view = new CIconView();
    view->AddRef();
    // 95 x 50 with 30 x 20 cells gives 95 / 30 = 3 columns and ceil(7 / 3) = 3 rows.
    view->set_bounds(IntRect{0, 0, 95, 50}, false);
    // Input 1 takes the style, and input 0 takes the list through the list's output link.
    view->set_input_link(1, style, 0);
    list->connect_output(0, view, 0);
  }
  void TearDown() override {
    // Released in the reverse order of creation.
    view->Release();
    list->Release();
    style->Release();
  }
  LoggingGlyph bar{"bar"};
  Collection collection;
  CBaseStyle* style = nullptr;
  CList* list = nullptr;
  CIconView* view = nullptr;
  ScriptedMouseState mouse;
};

TEST_F(IconViewTest, GridAndHitTest) {
  EXPECT_EQ(view->cell_width(), 30);
  EXPECT_EQ(view->cell_height(), 20);
  EXPECT_EQ(view->columns(), 3);
  EXPECT_EQ(view->rows(), 3);
  // Each case maps to column x / 30 and row y / 20. (35, 25) is column 1, row 1, so 1 x 3 + 1 = 4.
  // (93, 5) is column 3, which wraps to 0. (65, 45) gives 2 x 3 + 2 = 8, past the 7 elements, so
  // 6. (5, 400) is row 20, which also gives 6.
  struct Case {
    int x, y;
    uint32_t index;
  };
  // Right of the last column wraps by the modulo; below the last cell is
  // the last element.
  for (Case c : {Case{5, 5, 0}, Case{35, 25, 4}, Case{93, 5, 0}, Case{65, 45, 6}, Case{5, 400, 6}})
    EXPECT_EQ(view->index_at(Point2i{c.x, c.y}), c.index) << c.x << "," << c.y;
  // A press on cell 4 selects it.
  view->button_down(&mouse.at(35, 25));
  EXPECT_TRUE(view->selection().is_selected_at(4));

  view->set_bounds(IntRect{0, 0, 20, 50}, false);  // narrower than a cell
  // The column count never drops below 1, so the 7 elements stack into 7 rows.
  EXPECT_EQ(view->columns(), 1);
  EXPECT_EQ(view->rows(), 7);
}

TEST_F(IconViewTest, SameBoundsSendNothingToTheHost) {
  // A container that also answers IScrollHost and counts every notice the view sends it.
  class Host : public RecordingContainer, public IScrollHost {
   public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, IScrollHost::iid())) {
        *out = static_cast<IScrollHost*>(this);
        return S_OK;
      }
      return RecordingContainer::QueryInterface(riid, out);
    }
    Point2i get_scroll_position() override { return {0, 0}; }
    IntRect get_scroll_range() override { return {}; }
    Point2i get_page_size() override { return {0, 0}; }
    IntRect get_content_size() override { return {}; }
    void on_scroll_position_changed(void*, const Point2i&) override { ++calls; }
    void on_scroll_range_changed(void*, const IntRect&) override { ++calls; }
    void on_page_size_changed(void*, const Point2i&) override { ++calls; }
    int calls = 0;
  } host;
  host.adopt(view);
  // Adopting brings the count to 3.
  EXPECT_EQ(host.calls, 3);
  // Setting the same bounds again sends nothing, but a shorter height does.
  view->set_bounds(IntRect{0, 0, 95, 50}, true);
  EXPECT_EQ(host.calls, 3);
  view->set_bounds(IntRect{0, 0, 95, 30}, true);
  EXPECT_GT(host.calls, 3);
  // The content is 3 rows of 20, so 60 high, and the page is 30, so 1000 is clamped to 60 - 30 =
  // 30.
  view->set_scroll_position(nullptr, Point2i{0, 1000});
  EXPECT_EQ(view->get_scroll_position().y, 60 - 30);
  RecordingContainer plain;
  plain.adopt(view);  // the stack host goes first
}

TEST_F(IconViewTest, SelectionBarIsDrawnOverTheIcon) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  // With row 1 selected, the bar follows its icon in the draw order.
  view->selection().select_single(1);
  g_log.clear();
  view->draw(gui.context());
  EXPECT_EQ(g_log, (std::vector<std::string>{"icon 0", "icon 1", "bar", "icon 2", "icon 3", "icon 4", "icon 5",
                                             "icon 6"}));
  // Cell 1 spans x 30 to 60 in the first row.
  EXPECT_EQ(bar.last.left, 30);
  EXPECT_EQ(bar.last.right, 60);
}

TEST_F(IconViewTest, NoStyleAndZeroCellsDrawAndTakeClicks) {
  // Zero-sized cells and no style must not stop the view from drawing or from taking a press and
  // release.
  collection.width = 0;
  collection.height = 0;
  view->clear_input_link(1);
  view->set_bounds(IntRect{0, 0, 40, 40}, false);
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  view->draw(gui.context());
  view->button_down(&mouse.at(30, 30));
  view->button_up(&mouse);
  // Cell sizes are kept at 1 or more, and a point above and to the left of the view still maps to
  // an element.
  EXPECT_GE(view->cell_width(), 1);
  EXPECT_GE(view->cell_height(), 1);
  EXPECT_LT(view->index_at(Point2i{-50, -50}), 7u);
}

TEST(BackView, DrawsItsStyleBackgroundOrNothing) {
  LoggingGlyph background("background");
  CBaseStyle::Settings s;
  s.background = &background;
  auto* style = new CBaseStyle(s);
  style->AddRef();
  auto* view = new CBackView();
  view->AddRef();
  view->set_bounds(IntRect{5, 6, 70, 80}, false);
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  g_log.clear();
  view->draw(gui.context());
  // With no style linked, the view draws nothing.
  EXPECT_TRUE(g_log.empty());
  view->set_input_link(0, style, 0);
  view->draw(gui.context());
  ASSERT_EQ(g_log.size(), 1u);
  // The background fills the view's bounds, from left 5 to bottom 80.
  EXPECT_EQ(background.last.left, 5);
  EXPECT_EQ(background.last.bottom, 80);
  void* out = nullptr;
  // The view answers IGlyphListener.
  EXPECT_EQ(view->QueryInterface(IGlyphListener::iid(), &out), S_OK);
  view->Release();
  style->Release();
}

}  // namespace
