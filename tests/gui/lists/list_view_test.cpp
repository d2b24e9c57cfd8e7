// The list view with a fixed font (12 pixels high) and rows 10 pixels high
// (line spacing 10): selection by keys, mouse and wheel in row and pixel
// mode, the scroll host's calls, a row height of 0 and a host position
// past the rows, item styles from a style group, and what a draw draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/key_codes.h"
#include "gui/list_view/list_view.h"
#include "render/render_context.h"
#include "support/gui/gui_harness.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// A glyph that records where it is drawn.
class RecordingGlyph : public IGlyph {
 public:
  // Refuses every interface and sets out to null, so any caller asking this glyph for another
  // interface gets nothing back.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  // Fixed counts of 1: the glyph is a fixture member, so its lifetime is the fixture's and
  // references taken by the view or style never free it.
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // Float edges are truncated by int(), so the recorded rect can be compared with whole pixels, as
  // the select-bar check does with top 10 and bottom 19.
  void draw_rect(CRenderContext*, const FloatRect& r) override {
    rects.push_back({int(r.left), int(r.top), int(r.right), int(r.bottom)});
  }
  void draw_int_rect(CRenderContext*, const IntRect& r) override { rects.push_back(r); }
  void draw_at(CRenderContext*, const Point2i&) override {}
  int32_t get_width() override { return 7; }
  // The height 12 is the text height in the draw test's centring arithmetic: (10 - 1) / 2 - (12 -
  // 1) / 2 = -1.
  int32_t get_height() override { return 12; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }
  std::vector<IntRect> rects;
};

// Records only draw_text calls (position, colour and text); the other draw calls do nothing, so
// the tests see exactly what the view draws through draw_text.
class FixedFont : public IFont {
 public:
  // Answers only IFont, with itself; every other interface is refused with a null out.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = is_equal_guid(riid, IFont::iid()) ? static_cast<IFont*>(this) : nullptr;
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_text(CRenderContext*, const Point2i& at, uint32_t colour, const char* text, int32_t,
                 uint32_t) override {
    // The text is copied into a std::string here, so a check still reads it after the view's
    // buffers change.
    drawn.push_back({at.x, at.y, colour, text});
  }
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  void draw_text_3d(CRenderContext*, const Vector2&, const Vector2&, uint32_t, const char*, int32_t,
                    uint32_t) override {}
  // Every character maps to the same recording glyph.
  IGlyph* get_glyph(uint32_t) override { return &glyph; }
  int32_t get_spacing() override { return 0; }

  struct Drawn {
    int x, y;
    uint32_t colour;
    std::string text;
  };
  std::vector<Drawn> drawn;
  RecordingGlyph glyph;
};

// A container that is also a scroll host and records its calls.
class HostContainer : public RecordingContainer, public IScrollHost {
 public:
  // The view finds its scroll host by asking its container for IScrollHost; anything else falls
  // through to the recording container.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IScrollHost::iid())) {
      *out = static_cast<IScrollHost*>(this);
      return S_OK;
    }
    return RecordingContainer::QueryInterface(riid, out);
  }
  // Fixed zero answers: the tests check what the view reports through the on_ calls, not what the
  // host returns.
  Point2i get_scroll_position() override { return {0, 0}; }
  IntRect get_scroll_range() override { return {0, 0, 0, 0}; }
  Point2i get_page_size() override { return {0, 0}; }
  IntRect get_content_size() override { return {0, 0, 0, 0}; }
  // Only the y component or bottom edge is recorded, so call sequences compare as short strings
  // such as "position 1" or "range 10".
  void on_scroll_position_changed(void*, const Point2i& p) override { calls.push_back("position " + std::to_string(p.y)); }
  void on_scroll_range_changed(void*, const IntRect& r) override { calls.push_back("range " + std::to_string(r.bottom)); }
  void on_page_size_changed(void*, const Point2i& p) override { calls.push_back("page " + std::to_string(p.y)); }
  std::vector<std::string> calls;
};

class ListViewTest : public ::testing::Test {
 protected:
  // Order matters: the style and the list exist before the view is linked to them, and the
  // container adopts the view last, so the host sees a view that already knows its rows and row
  // height.
  void SetUp() override {
    CBaseStyle::Settings s;
    s.font = &font;
    s.line_spacing = 10;
    s.background = &background;
    s.select_bar = &bar;
    style = new CBaseStyle(s);
    // Each AddRef here is balanced by a Release in TearDown, done in the reverse order of
    // creation.
    style->AddRef();
    list = new CList();
    list->AddRef();
    // insert_element keeps the caller's pointer rather than copying the text (see lists_test), so
    // names must live as long as the list; it is a fixture member for that reason.
    for (int i = 0; i < 10; ++i) list->insert_element(names[i], 0, 0, 0, 0);
    view = new CListView();
    view->AddRef();
    view->set_bounds(IntRect{0, 0, 100, 40}, false);  // four rows
    // Input 1 carries the style that gives the font, the line spacing of 10 and the glyphs for
    // background and select bar.
    view->set_input_link(1, style, 0);
    // The list's output 0 feeds the view's input 0; this is where the view takes its ten rows
    // from.
    list->connect_output(0, view, 0);
    container.adopt(view);
  }
  void TearDown() override {
    view->Release();
    list->Release();
    style->Release();
  }
  void key(uint32_t code) { view->key_down(code, nullptr); }
  // The anchor is the row index that key and mouse moves start from.
  uint32_t anchor() { return view->selection().get_anchor(); }

  const char* names[10] = {"Row 0", "Row 1", "Row 2", "Row 3", "Row 4",
                           "Row 5", "Row 6", "Row 7", "Row 8", "Row 9"};
  FixedFont font;
  RecordingGlyph background, bar;
  CBaseStyle* style = nullptr;
  CList* list = nullptr;
  CListView* view = nullptr;
  HostContainer container;
  ScriptedMouseState mouse;
};

// Traced with 4 rows per page: Down 8 times reaches row 8, and 8 - 4 + 1 = 5 keeps it on the last
// visible line; PageDown from row 0 goes straight to row 9 with scroll 10 - 4 = 6; Down at the
// last row stays; Up 4 times gives row 5, which becomes the top line.
TEST_F(ListViewTest, KeysMoveTheSelectionAndScrollInRowMode) {
  EXPECT_EQ(view->row_height(), 10);
  EXPECT_EQ(view->get_page_size().y, 4);
  struct Step {
    uint32_t code;
    int repeat;
    uint32_t row;
    int32_t scroll_y;
  };
  // Up with no anchor selects row 0.
  const Step steps[] = {{key_code::kUp, 1, 0, 0},       {key_code::kDown, 8, 8, 5},
                        {key_code::kPageUp, 1, 0, 0},   {key_code::kPageDown, 1, 9, 6},
                        {key_code::kDown, 1, 9, 6},     {key_code::kUp, 4, 5, 5}};
  for (const Step& step : steps) {
    for (int i = 0; i < step.repeat; ++i) key(step.code);
    EXPECT_EQ(anchor(), step.row) << step.code;
    EXPECT_EQ(view->get_scroll_position().y, step.scroll_y) << step.code;
  }
  // A move replaces the selection rather than extending it, so after all these moves exactly one
  // bit is set, and x never scrolls.
  key(key_code::kPageUp);
  EXPECT_EQ(view->get_scroll_position().x, 0);
  EXPECT_EQ(view->selection().selected_set().set_count(), 1u);
}

// Down with no anchor also starts at row 0 rather than skipping to row 1.
TEST_F(ListViewTest, DownWithNoAnchorSelectsRowZero) {
  key(key_code::kDown);
  EXPECT_EQ(anchor(), 0u);
}

TEST_F(ListViewTest, MouseClickDragAndRelease) {
  struct Listener : IListListener {
    HRESULT QueryInterface(REFIID, void**) override { return E_QUERY_NOINTERFACE; }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void on_list_changed(IList*) override {}
    void on_items_removed(IList*, uint32_t, uint32_t) override {}
    void on_items_inserted(IList*, uint32_t, uint32_t) override {}
    void on_selection_changed(IList*, uint32_t) override {}
    void on_choice_made(IList*) override { ++choices; }
    int choices = 0;
  } listener;
  // The listener is a local, so it is removed again before the test ends.
  view->selection().add_listener(&listener);
  // y = 25 with rows 10 high gives row 2; the press also takes mouse capture and asks once for
  // focus.
  view->button_down(&mouse.at(5, 25));
  EXPECT_EQ(anchor(), 2u);
  ASSERT_FALSE(container.captures.empty());
  EXPECT_TRUE(container.captures.back().on);
  EXPECT_EQ(container.focus_requests.size(), 1u);
  // Dragging above moves one row per event.
  view->drag(&mouse.at(5, -30));
  EXPECT_EQ(anchor(), 1u);
  view->drag(&mouse.at(5, -30));
  EXPECT_EQ(anchor(), 0u);
  // Inside the view the row is read directly: y = 35 gives row 3.
  view->drag(&mouse.at(5, 35));
  EXPECT_EQ(anchor(), 3u);
  // Release drops capture and reports one choice to the listener.
  view->button_up(&mouse);
  EXPECT_FALSE(container.captures.back().on);
  EXPECT_EQ(listener.choices, 1);
  view->selection().remove_listener(&listener);

  // Below the last row of a short list: the last row.
  list->remove_element_at(9);
  for (int i = 0; i < 7; ++i) list->remove_element_at(2);
  ASSERT_EQ(list->get_count(), 2u);
  // y = 38 would be row 3, past the two rows, so the last row, 1, is taken.
  view->button_down(&mouse.at(5, 38));
  EXPECT_EQ(anchor(), 1u);
}

// In pixel mode the page and range are in pixels: page 40 and range 10 rows x 10 = 100.
TEST_F(ListViewTest, PixelModeScrollsOnlyByTheWheel) {
  view->set_pixel_scroll(true);
  EXPECT_EQ(view->get_page_size().y, 40);
  EXPECT_EQ(view->get_scroll_range().bottom, 100);
  for (int i = 0; i < 9; ++i) key(key_code::kDown);
  EXPECT_EQ(anchor(), 8u);
  EXPECT_EQ(view->get_scroll_position().y, 0);
  // Each negative wheel step scrolls down by one pixel: -3 gives 3.
  mouse.wheel_steps = -3;
  view->wheel(&mouse);
  EXPECT_EQ(view->get_scroll_position().y, 3);
  // -100 would overshoot, so the position is clamped to 100 - 40 = 60.
  mouse.wheel_steps = -100;
  view->wheel(&mouse);
  EXPECT_EQ(view->get_scroll_position().y, 60);  // total 100 - page 40
  // The row under a point counts the pixel offset.
  EXPECT_EQ(view->row_at(Point2i{5, 5}), 6);
}

// A fresh host is told the position, page and range in that order when it adopts the view.
TEST_F(ListViewTest, HostIsToldInOrder) {
  HostContainer host;
  host.adopt(view);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"position 0", "page 4", "range 10"}));
  host.calls.clear();
  // Five Downs reach row 4 and scroll to 4 - 4 + 1 = 1; only the position changed, so only it is
  // reported.
  for (int i = 0; i < 5; ++i) key(key_code::kDown);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"position 1"}));
  host.calls.clear();
  // The range stays 10 rows, so only position and page are reported.
  view->set_bounds(IntRect{0, 0, 100, 100}, false);  // ten rows fit: back to the top
  EXPECT_EQ(host.calls, (std::vector<std::string>{"position 0", "page 10"}));
  // The view goes back to the fixture's container before this local host is destroyed at the end
  // of the test.
  container.adopt(view);  // the stack host goes first
}

TEST_F(ListViewTest, ZeroRowHeightAndAPositionPastTheRowsDoNotCrash) {
  // No font and no spacing: rows 0 high.
  CBaseStyle::Settings s;
  s.line_spacing = 0;
  auto* flat = new CBaseStyle(s);
  flat->AddRef();
  view->set_input_link(1, flat, 0);
  EXPECT_EQ(view->row_height(), 0);
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  // The draw, presses and key steps below check only that a row height of 0 is handled; the one
  // press checked lands on row 0, not on 25 / 0.
  view->draw(gui.context());
  view->button_down(&mouse.at(5, 25));
  EXPECT_EQ(anchor(), 0u);  // the first drawn row
  key(key_code::kDown);
  view->set_pixel_scroll(true);
  view->button_down(&mouse.at(5, 25));
  view->draw(gui.context());

  view->set_input_link(1, style, 0);
  view->set_pixel_scroll(false);
  // 500 puts the first row far past the ten rows, -20 lies before the first row, and 10 is in
  // range; only the 500 case is checked to draw no text.
  for (Point2i p : {Point2i{0, 500}, Point2i{0, -20}, Point2i{0, 10}}) {
    view->set_scroll_position(nullptr, p);
    font.drawn.clear();
    view->draw(gui.context());
    view->button_down(&mouse.at(5, 15));
    key(key_code::kUp);
    if (p.y == 500) {
      EXPECT_TRUE(font.drawn.empty());
    }
  }
  // The host put row 10 first: nothing, then row 0 from a negative start.
  view->set_pixel_scroll(true);
  view->set_scroll_position(nullptr, Point2i{0, -20});
  font.drawn.clear();
  view->draw(gui.context());
  ASSERT_FALSE(font.drawn.empty());
  EXPECT_EQ(font.drawn.front().text, "Row 0");
  // The view was switched back to the fixture style above, so this release leaves flat unused by
  // the view.
  flat->Release();
}

TEST_F(ListViewTest, DrawsRowsSelectionAndTheEmptyText) {
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  // The first Down picks row 0 (no anchor yet) and the second moves to row 1.
  key(key_code::kDown);
  key(key_code::kDown);  // row 1
  background.rects.clear();
  view->draw(gui.context());
  // 40 pixels of 10-pixel rows show four rows, Row 0 to Row 3.
  ASSERT_EQ(font.drawn.size(), 4u);
  EXPECT_EQ(font.drawn[0].text, "Row 0");
  EXPECT_EQ(font.drawn[3].text, "Row 3");
  // Text centred in the row: (10 - 1) / 2 - (12 - 1) / 2 = -1.
  EXPECT_EQ(font.drawn[1].y, 10 - 1);
  // Selected text colour in row 1 only.
  EXPECT_NE(font.drawn[1].colour, font.drawn[0].colour);
  EXPECT_EQ(font.drawn[2].colour, font.drawn[0].colour);
  ASSERT_EQ(bar.rects.size(), 1u);
  // The bar spans row 1 as 10 to 19, one pixel short of the next row's top at 20.
  EXPECT_EQ(bar.rects[0].top, 10);
  EXPECT_EQ(bar.rects[0].bottom, 19);
  // The view's background, then one per row.
  EXPECT_EQ(background.rects.size(), 5u);

  // With no rows, the empty text is drawn once over the view's own background.
  list->remove_all();
  font.drawn.clear();
  background.rects.clear();
  view->draw(gui.context());
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].text, "this view is empty");
  EXPECT_EQ(background.rects.size(), 1u);
  key(key_code::kDown);
  view->button_down(&mouse.at(5, 5));
  // Keys and presses on an empty list select nothing new; the bit set earlier stays.
  EXPECT_EQ(view->selection().selected_set().set_count(), 1u);  // the old bit stays; nothing new
}

// The group's child gives row height 20, colour and its own left padding 3, added to the group's
// padding 5 to give x = 8; the child has no background, so rows draw none.
TEST_F(ListViewTest, RowsTakeAChildStylesLookWhileTheClipComesFromTheStyle) {
  CBaseStyle::Settings child_settings;
  child_settings.font = &font;
  child_settings.line_spacing = 20;
  child_settings.text_colour = 0xFF00FF00;
  child_settings.padding = {3, 0, 0, 0};
  auto* child = new CBaseStyle(child_settings);
  CBaseStyle::Settings group_settings;
  group_settings.font = &font;
  group_settings.padding = {5, 5, 5, 5};
  group_settings.background = &background;
  auto* group = new CBaseStyle(group_settings);
  group->AddRef();
  group->add_child(child);
  view->set_input_link(1, group, 0);
  // The item style is the group's child, not the group itself.
  EXPECT_EQ(view->item_style(), static_cast<IStyle*>(child));
  EXPECT_EQ(view->row_height(), 20);
  gui_harness::GuiHarness gui(gui_harness::GuiHarness::Device::kRecording, false);
  background.rects.clear();
  font.drawn.clear();
  view->draw(gui.context());
  ASSERT_EQ(background.rects.size(), 1u);  // the view's own background only
  EXPECT_EQ(background.rects[0].bottom, 40);
  ASSERT_FALSE(font.drawn.empty());
  EXPECT_EQ(font.drawn[0].x, 5 + 3);
  EXPECT_EQ(font.drawn[0].colour, 0xFF00FF00u);
  // The item style is held: the group may go while the view keeps it.
  view->clear_input_link(1);
  group->Release();
  EXPECT_EQ(view->row_height(), 20);
}

TEST_F(ListViewTest, OutputCarriesTheSelectionAndRefusesRings) {
  auto* second = new CListView();
  second->AddRef();
  // A view's output carries its list on, so the second view sees all ten rows and the first view's
  // selection.
  view->connect_output(0, second, 0);
  EXPECT_EQ(second->selection().get_count(), 10u);
  key(key_code::kDown);
  EXPECT_TRUE(second->selection().is_selected_at(0));
  // This link would close a ring back to the view; it is refused, so the view still draws from the
  // list and the second still has ten rows.
  second->connect_output(0, view, 0);  // a ring: refused
  EXPECT_EQ(view->list_chain_source(), list);
  EXPECT_EQ(second->selection().get_count(), 10u);
  second->Release();
  // Releasing the second view leaves the view's own listener on its output.
  EXPECT_TRUE(view->get_output_links(0)->size() >= 1u);  // the view's own listener stays
}

}  // namespace
