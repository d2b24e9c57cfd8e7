// The scroll bar: track and thumb layout over a table of ranges (with
// values outside the range, huge ranges, an upside-down range and short
// tracks), a style without button styles, arrow clicks, track clicks, the
// thumb drag, hover redraws, the receiver rule of its output, and the
// pixels of a vertical bar with the generated skin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gif_texels.h"
#include "gui/scrolling/scroll_bar.h"
#include "gui/skin.h"
#include "gui/styles/style.h"
#include "gui/widgets/text_box.h"
#include "support/d3d_test_device.h"
#include "support/gui/gui_harness.h"
#include "support/gui/view_stand_ins.h"

namespace {

using gui_harness::GuiHarness;

// Records every receiver call as "<call> <values>".
class RecordingReceiver : public IIntValueReceiver {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IIntValueReceiver::iid()) || is_equal_guid(riid, IUnknown::iid())) {
      *out = static_cast<IIntValueReceiver*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void value_changed(INode*, int32_t v) override { calls.push_back("changed " + std::to_string(v)); }
  void value_committed(INode*, int32_t v) override { calls.push_back("committed " + std::to_string(v)); }
  void range_changed(INode*, int32_t a, int32_t b) override {
    calls.push_back("range " + std::to_string(a) + " " + std::to_string(b));
  }
  void step_changed(INode*, int32_t s) override { calls.push_back("step " + std::to_string(s)); }
  std::vector<std::string> calls;
};

// A node with one input typed with the receiver interface, which hands out
// its receiver as the port's data (as a document's receiving node does).
class ValueSink : public CTableNode, public RecordingReceiver {
 public:
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {port_entry("value", "value", IIntValueReceiver::iid())});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990614);
    return id;
  }
  const char* get_class_name() override { return "CValueSink"; }
  HRESULT QueryInterface(REFIID riid, void** out) override { return CNodeBase::QueryInterface(riid, out); }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override {
    return input == 0 ? static_cast<IIntValueReceiver*>(static_cast<RecordingReceiver*>(this)) : nullptr;
  }
  InputLink link{};
};

bool same(const IntRect& a, const IntRect& b) { return rects_equal(a, b); }

// A style without children: no button styles, so the track is the bounds.
CBaseStyle* plain_style(bool vertical) {
  auto* style = new CBaseStyle();
  style->AddRef();
  style->set_vertical(vertical ? 1 : 0);
  return style;
}

TEST(ScrollBarLayout, ThumbLengthAndOffsetOverRanges) {
  CBaseStyle* style = plain_style(false);
  struct Case {
    const char* name;
    int32_t track;  // the bar's width: with no buttons, the track length
    int32_t min, max, value;
    bool reversed_later;  // a later range_changed to [20, 30] leaves the value below it
    int32_t thumb_length, offset, stored_value;
  } cases[] = {
      {"small range, value 0", 100, 0, 10, 0, false, 88, 0, 0},
      {"small range, value 10", 100, 0, 10, 10, false, 88, 10, 10},
      {"large range", 100, 0, 1000, 500, false, 20, 39, 500},
      {"empty range", 100, 5, 5, 5, false, 98, 0, 5},
      {"value below min after a new range", 100, 0, 10, 5, true, 88, 0, 5},
      {"hundred million", 100, 0, 100000000, 60000000, false, 20, 46, 60000000},
      {"whole 32-bit line", 100, INT32_MIN, INT32_MAX, INT32_MAX, false, 20, 78, INT32_MAX},
      {"min above max", 100, 10, 0, 7, false, 98, 0, 0},
      {"track of 10 pixels", 10, 0, 1000, 500, false, 8, 0, 500},
      {"track of 22 pixels", 22, 0, 1000, 500, false, 20, 0, 500},
      {"track of 2 pixels", 2, 0, 10, 3, false, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* bar = new CScrollBar(style);
    bar->AddRef();
    bar->set_bounds(IntRect{50, 0, 50 + c.track, 16}, false);
    EXPECT_TRUE(same(bar->track(), IntRect{50, 0, 50 + c.track, 16}));
    bar->range_changed(nullptr, c.min, c.max);
    bar->set_value(c.value);
    if (c.reversed_later) bar->range_changed(nullptr, 20, 30);
    EXPECT_EQ(bar->value(), c.stored_value);
    const IntRect t = bar->thumb();
    EXPECT_EQ(t.right - t.left, c.thumb_length);
    EXPECT_EQ(t.left - 50, c.offset);
    EXPECT_EQ(t.top, 0);
    EXPECT_EQ(t.bottom, 16);
    bar->Release();
  }
  style->Release();
}

TEST(ScrollBarLayout, VerticalBarLaysOutDownwards) {
  CBaseStyle* style = plain_style(true);
  auto* bar = new CScrollBar(style);
  bar->AddRef();
  EXPECT_TRUE(same(bar->get_bounds(), IntRect{0, 0, 32, 32}));  // no button A: 32 x 32
  bar->set_bounds(IntRect{0, 10, 16, 110}, false);
  bar->range_changed(nullptr, 0, 1000);
  bar->set_value(500);
  EXPECT_TRUE(same(bar->thumb(), IntRect{0, 49, 16, 69}));
  bar->Release();
  style->Release();
}

// A style from a document has no button styles: only the track is drawn,
// and the bar takes the pointer without a crash.
TEST(ScrollBarLayout, StyleWithoutChildrenDrawsOnlyTheTrack) {
  GuiHarness gui;
  CBaseStyle* style = plain_style(false);
  view_stand_in::FillGlyph background;
  style->set_local_glyph(CBaseStyle::kBackground, &background);
  auto* bar = new CScrollBar();
  bar->set_input_link(0, style, 0);
  ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  bar->set_bounds(IntRect{10, 10, 110, 26}, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bar->button_style(i), nullptr);
  bar->range_changed(nullptr, 0, 10);
  gui.redraw();
  ASSERT_FALSE(background.drawn.empty());
  for (const IntRect& r : background.drawn) EXPECT_TRUE(same(r, IntRect{10, 10, 110, 26}));
  gui.sweep(bar->get_bounds());
  gui.top()->remove_child(bar);
  style->Release();
}

// The global horizontal style after the skin: 19-pixel arrows, a track
// from 19 to 181 (L 160), range 0 to 100 (T 60), value 50 (thumb 69-129).
class ScrollBarInput : public ::testing::Test {
 protected:
  void SetUp() override {
    bar = new CScrollBar();
    ASSERT_EQ(gui.top()->add_child(bar), S_OK);
    bar->set_bounds(IntRect{0, 0, 200, 19}, true);
    bar->range_changed(nullptr, 0, 100);
    bar->set_value(50);
    bar->add_value_listener(&receiver);
    gui.redraw();
  }
  void TearDown() override { gui.top()->remove_child(bar); }
  GuiHarness gui;
  CScrollBar* bar = nullptr;
  RecordingReceiver receiver;
};

TEST_F(ScrollBarInput, GlobalStyleGivesArrowsAndThumb) {
  ASSERT_NE(bar->button_style(0), nullptr);
  ASSERT_NE(bar->button_style(2), nullptr);
  EXPECT_TRUE(same(bar->track(), IntRect{19, 0, 181, 19}));
  EXPECT_TRUE(same(bar->thumb(), IntRect{69, 0, 129, 19}));
}

TEST_F(ScrollBarInput, ArrowClicksStepAndCommitOnRelease) {
  gui.move(5, 10);  // the left end: zone 1
  EXPECT_EQ(bar->state(), uint32_t{CScrollBar::kBefore});
  gui.click(5, 10);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"changed 49", "committed 49"}));
  receiver.calls.clear();
  bar->step_changed(nullptr, 10);
  gui.move(190, 10);  // the right end: zone 2
  gui.click(190, 10);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"changed 59", "committed 59"}));
  EXPECT_EQ(bar->state() & CScrollBar::kPressed, 0u);
}

TEST_F(ScrollBarInput, TrackClickChangesNothing) {
  gui.move(30, 10);
  EXPECT_EQ(bar->state(), uint32_t{CScrollBar::kTrack});
  gui.click(30, 10);
  EXPECT_EQ(bar->value(), 50);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"committed 50"}));
}

TEST_F(ScrollBarInput, ThumbDragKeepsTheThumbUnderThePointer) {
  gui.move(80, 10);  // 11 pixels into the thumb
  gui.press(80, 10);
  gui.move(100, 10);
  EXPECT_EQ(bar->value(), 70);
  EXPECT_EQ(bar->thumb().left, 89);
  gui.move(400, 10);  // far past the end: clamped
  EXPECT_EQ(bar->value(), 100);
  gui.move(-300, 10);
  EXPECT_EQ(bar->value(), 0);
  gui.release(-300, 10, 1, 500);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"changed 70", "changed 100", "changed 0", "committed 0"}));
  // Released: moves drag nothing.
  gui.move(120, 10);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(ScrollBarInput, HoverRedrawsOnlyWhenTheZoneChanges) {
  gui.move(80, 10);
  gui.redraw();
  gui.move(90, 10);  // still the thumb
  EXPECT_FALSE(gui.redraw());
  gui.move(140, 10);  // the track after the thumb
  EXPECT_TRUE(gui.redraw());
  gui.move(150, 10);
  EXPECT_FALSE(gui.redraw());
}

TEST_F(ScrollBarInput, SettingTheSameValueSendsNothing) {
  EXPECT_EQ(bar->set_value(50), 50);
  EXPECT_FALSE(gui.redraw());
  EXPECT_TRUE(receiver.calls.empty());
  bar->value_committed(nullptr, 51);  // as a receiver: sets the value
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"changed 51"}));
  EXPECT_TRUE(gui.redraw());
  view_stand_in::ScriptedMouseState wheel;
  wheel.wheel_steps = 3;
  bar->wheel(&wheel);
  EXPECT_EQ(bar->value(), 48);
}

// The output reaches only inputs typed with the receiver interface; other
// inputs (whose data is no receiver) are refused.
TEST(ScrollBarOutput, LinksOnlyToReceiverInputs) {
  auto* bar = new CScrollBar();
  bar->AddRef();
  auto* sink = new ValueSink();
  sink->AddRef();
  auto* label = new CSimpleLabel();
  label->AddRef();
  bar->connect_output(0, label, 0);
  EXPECT_TRUE(bar->get_output_links(0)->empty());
  EXPECT_EQ(label->get_input_storage(0)->source, nullptr);
  bar->connect_output(0, sink, 0);
  ASSERT_EQ(bar->get_output_links(0)->size(), 1u);
  EXPECT_EQ(sink->link.source, static_cast<INode*>(bar));
  bar->range_changed(nullptr, 0, 10);
  bar->set_value(4);
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"changed 4"}));
  RecordingReceiver code_side;
  bar->add_value_listener(&code_side);
  bar->set_value(5);
  EXPECT_EQ(code_side.calls, (std::vector<std::string>{"changed 5"}));
  bar->disconnect_output(0, sink);
  EXPECT_EQ(sink->link.source, nullptr);
  bar->set_value(6);
  EXPECT_EQ(code_side.calls.size(), 2u);
  EXPECT_EQ(sink->calls.size(), 2u);
  bar->remove_value_listener(&code_side);
  bar->set_value(7);
  EXPECT_EQ(code_side.calls.size(), 2u);
  label->Release();
  sink->Release();
  bar->Release();
}

// A vertical bar with the generated skin: the up arrow at the top, the
// down arrow at the bottom, and the thumb where the value puts it.
TEST(ScrollBarPixels, VerticalBarShowsArrowsAndThumb) {
  GuiHarness gui(GuiHarness::Device::kOffscreen);
  if (!gui.device()) GTEST_SKIP() << "no offscreen GL device";
  gui_test::GifTexels texels;
  ASSERT_TRUE(gui_test::read_gif_texels(gui.context(), std::string(gui_harness::data_home()) + "/gadgets.gif", &texels));
  auto* bar = new CScrollBar(g_vscroll_style);
  ASSERT_EQ(gui.top()->add_child(bar), S_OK);
  bar->set_bounds(IntRect{100, 100, 119, 300}, true);
  bar->range_changed(nullptr, 0, 100);
  bar->set_value(100);  // track 119-281 (L 160, T 60): thumb 219-279
  EXPECT_TRUE(same(bar->thumb(), IntRect{100, 219, 119, 279}));
  gui.redraw();
  const halvren_test::D3DImage image = gui.offscreen()->read_back();
  // Opaque texels of the up and down arrows land texel for pixel.
  auto arrow_mismatches = [&](int x0, int y0, const FloatRect& t) {
    int bad = 0, opaque = 0;
    for (int j = 0; j < 19; ++j)
      for (int i = 0; i < 19; ++i) {
        const uint32_t argb = texels.argb(static_cast<int>(t.left) + i, static_cast<int>(t.top) + j);
        if ((argb >> 24) != 0xFF) continue;
        ++opaque;
        if (!halvren_test::rgb_near(image, x0 + i, y0 + j, argb & 0xFFFFFF, 2)) ++bad;
      }
    EXPECT_GT(opaque, 100);
    return bad;
  };
  EXPECT_EQ(arrow_mismatches(100, 100, skin_texels::kVerticalButton1[0]), 0);
  EXPECT_EQ(arrow_mismatches(100, 281, skin_texels::kVerticalButton2[0]), 0);
  // The thumb moves with the value: the pixels it leaves show the track
  // again and the pixels it reaches show the thumb.
  const uint32_t thumb_low = image.at(109, 250) & 0xFFFFFF;
  const uint32_t track_high = image.at(109, 150) & 0xFFFFFF;
  EXPECT_NE(thumb_low, track_high) << halvren_test::dump_png(image);
  bar->set_value(0);  // thumb 119-179
  gui.redraw();
  const halvren_test::D3DImage moved = gui.offscreen()->read_back();
  EXPECT_TRUE(halvren_test::rgb_near(moved, 109, 150, thumb_low, 2));  // the same place in the thumb
  EXPECT_NE(moved.at(109, 250) & 0xFFFFFF, thumb_low) << halvren_test::dump_png(moved);
  gui.top()->remove_child(bar);
}

}  // namespace
