// The label and the text boxes with a fixed-width font (7 pixels a
// character, spacing 0): caret, anchor, scroll and notices through key and
// mouse sequences, typing limits, control characters, receivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/key_codes.h"
#include "gui/widgets/text_box.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::FakeKeyState;
using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

class FixedGlyph : public IGlyph {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext*, const FloatRect&) override {}
  void draw_int_rect(CRenderContext*, const IntRect&) override {}
  void draw_at(CRenderContext*, const Point2i&) override {}
  int32_t get_width() override { return 7; }
  int32_t get_height() override { return 12; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }
};

class FixedFont : public IFont {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IFont::iid())) {
      *out = static_cast<IFont*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // A negative n means the text runs to its terminator; otherwise only the first n bytes are kept.
  // Each call is recorded with its position and colour so the label test can check them.
  void draw_text(CRenderContext*, const Point2i& at, uint32_t colour, const char* text, int32_t n,
                 uint32_t) override {
    drawn.push_back({at.x, at.y, colour, n < 0 ? std::string(text) : std::string(text, n)});
  }
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  void draw_text_3d(CRenderContext*, const Vector2&, const Vector2&, uint32_t, const char*, int32_t,
                    uint32_t) override {}
  // The same glyph for any code point, so every width the box computes is a plain multiple of 7.
  IGlyph* get_glyph(uint32_t) override { return &glyph; }
  int32_t get_spacing() override { return 0; }

  struct Drawn {
    int x, y;
    uint32_t colour;
    std::string text;
  };
  std::vector<Drawn> drawn;
  FixedGlyph glyph;
};

class Receiver : public ITextReceiver {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = is_equal_guid(riid, ITextReceiver::iid()) ? static_cast<ITextReceiver*>(this) : nullptr;
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // Each change notice is stored in order, so tests can count notices as well as read their text.
  void text_changed(INode*, const char* text) override { changes.push_back(text); }
  // Enter's notice also keeps its sender, which is checked against the box itself.
  void text_entered(INode* sender, const char* text) override {
    entered.push_back(text);
    last_sender = sender;
  }
  std::vector<std::string> changes, entered;
  INode* last_sender = nullptr;
};

class TextBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CBaseStyle::Settings s;
    s.padding = {4, 4, 4, 4};
    s.font = &font;
    style = new CBaseStyle(s);
    style->AddRef();
    // 256 is the most characters the box holds, as the limits test shows.
    box = new CEditTextBox(IntRect{0, 0, 78, 20}, "hello", 256);  // text rectangle 70 wide
    box->AddRef();
    box->set_input_link(0, style, 0);
    // Adopting puts the box under the recording container, which logs its mouse captures, redraws
    // and bounds changes.
    container.adopt(box);
    box->add_text_listener(&receiver);
    // The mouse state reads modifiers from the same key state that key() sets.
    mouse.keys = &keys;
  }
  void TearDown() override {
    box->Release();
    style->Release();
  }
  // Lifting every key first keeps a modifier from one call out of the next; shift and control are
  // then held only for this key.
  void key(uint32_t code, bool shift = false, bool control = false) {
    keys.lift_all();
    if (shift) keys.hold(key_code::kShift);
    if (control) keys.hold(key_code::kControl);
    box->key_down(code, &keys);
  }
  FixedFont font;
  CBaseStyle* style = nullptr;
  CEditTextBox* box = nullptr;
  RecordingContainer container;
  Receiver receiver;
  FakeKeyState keys;
  ScriptedMouseState mouse;
};

TEST_F(TextBoxTest, KeySequences) {
  // With false the move does not extend a selection, so caret and anchor both start at 3.
  box->set_caret(3, false);
  key(key_code::kLeft, true);
  EXPECT_EQ(box->caret(), 2);
  EXPECT_EQ(box->anchor(), 3);
  // A plain Left with the selection 2..3 steps the caret from where it is, to 1. It drops the
  // anchor onto the caret rather than onto the selection's low end.
  key(key_code::kLeft);
  EXPECT_EQ(box->caret(), 1);
  EXPECT_EQ(box->anchor(), 1);
  // Control+Right from 1 goes to 5, the end of the only word.
  key(key_code::kRight, false, true);
  EXPECT_EQ(box->caret(), 5);
  key(key_code::kHome, true);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_EQ(box->anchor(), 5);
  // The high end of the selection 0..5 lies 5 × 7 = 35 pixels into the text.
  EXPECT_EQ(box->sel_hi_x(), 35);
  // End without shift collapses the selection, so the anchor follows the caret to 5.
  key(key_code::kEnd);
  EXPECT_EQ(box->anchor(), 5);
  key(key_code::kDelete);  // at the end: nothing
  EXPECT_STREQ(box->text(), "hello");
  EXPECT_TRUE(receiver.changes.empty());
  key(key_code::kHome);
  key(key_code::kBackspace);  // at 0: unchanged but told
  EXPECT_STREQ(box->text(), "hello");
  EXPECT_EQ(receiver.changes.size(), 1u);
  key(key_code::kEnd, true);  // select all, then type over it
  // Typing over the selection 0..5 replaces all five characters with one and leaves the caret just
  // after it.
  box->character('x', &keys);
  EXPECT_STREQ(box->text(), "x");
  EXPECT_EQ(box->caret(), 1);
  // Enter sends the whole current text as entered.
  key(key_code::kEnter);
  EXPECT_EQ(receiver.entered, std::vector<std::string>{"x"});
  EXPECT_EQ(receiver.last_sender, static_cast<INode*>(box));
}

TEST_F(TextBoxTest, ControlCharactersAreNotText) {
  box->set_text("", false);
  // 16, 22 and 27 below the space, 127, and 300 past a byte are all refused. The 0xE9 below shows
  // that a code from 128 to 255 is kept as one byte.
  const uint32_t ignored[] = {16, 22, 27, 127, 300};
  for (uint32_t code : ignored) box->character(code, &keys);
  EXPECT_EQ(box->length(), 0);
  box->character('a', &keys);
  box->character(' ', &keys);
  box->character(0xE9, &keys);
  EXPECT_STREQ(box->text(), "a \xE9");
}

TEST(TextBoxLimits, FullBoxDropsTheLastCharacterInsideTheBuffer) {
  // Built from 300 characters, the box keeps only its limit of 256.
  CEditTextBox* box = new CEditTextBox(IntRect{0, 0, 100, 20}, std::string(300, 'a').c_str(), 256);
  box->AddRef();
  Receiver receiver;
  box->add_text_listener(&receiver);
  EXPECT_EQ(box->length(), 256);
  box->set_caret(0, false);
  // Inserting at 0 into a full box shifts everything right and drops the last character, so the
  // length stays 256 and the terminator stays at index 256. A null key state is accepted here.
  box->character('b', nullptr);
  EXPECT_EQ(box->length(), 256);
  EXPECT_EQ(box->text()[0], 'b');
  EXPECT_EQ(box->text()[256], '\0');
  box->set_caret(256, false);
  const std::string before = box->text();
  box->character('c', nullptr);  // dropped, but told
  EXPECT_EQ(before, box->text());
  EXPECT_EQ(box->caret(), 256);
  // There is one notice per character call, the dropped 'c' included, so the count is 2.
  EXPECT_EQ(receiver.changes.size(), 2u);
  box->Release();
}

TEST_F(TextBoxTest, NumbersAndSetText) {
  box->set_text("hello", true);  // the same text: nothing
  // The anchor still at 0 shows that the unchanged text left the selection alone.
  EXPECT_EQ(box->anchor(), 0);
  // A real change with true selects all of it: caret 0 and anchor at the length, 5. set_text sends
  // no change notice either way.
  box->set_text("world", true);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_EQ(box->anchor(), 5);
  EXPECT_TRUE(receiver.changes.empty());
  box->set_int(5);
  // set_int notifies only when the text differs, so the second 5 adds nothing.
  box->set_int(5);
  EXPECT_EQ(receiver.changes, std::vector<std::string>{"5"});
  box->set_float(2.5f);
  // Six decimals, the same form printf's %f gives.
  EXPECT_STREQ(box->text(), "2.500000");
}

TEST_F(TextBoxTest, MouseSelectionAndScrolling) {
  box->set_text("abcdefghijklmnop", false);  // 112 pixels in a 70-pixel rectangle
  // x = 1 falls inside the 4-pixel left padding, before the first character, so the press puts the
  // caret at 0.
  mouse.at(1, 10);
  box->button_down(&mouse);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_TRUE(box->is_focused());
  ASSERT_EQ(container.captures.size(), 1u);
  mouse.at(200, 10);
  // With the pointer far right of the text, each drag moves the caret by exactly one character,
  // not straight to the end.
  for (int i = 1; i <= 12; ++i) {
    box->drag(&mouse);
    EXPECT_EQ(box->caret(), i);
  }
  EXPECT_EQ(box->anchor(), 0);
  // Caret 12 sits at 12 × 7 = 84 pixels. Scrolling by 84 − 70 = 14 puts it on the right edge of
  // the 70-pixel rectangle.
  EXPECT_EQ(box->scroll(), 84 - 70);
  box->button_up(&mouse);
  // Releasing the button ends the capture, so the last capture record is off.
  EXPECT_FALSE(container.captures.back().on);
  // The double click puts the anchor at 0 and the caret at the end, 16.
  box->double_click(&mouse);
  EXPECT_EQ(box->caret(), 16);
  EXPECT_EQ(box->anchor(), 0);
}

TEST(LabelTest, FitsItsTextAndCopiesIt) {
  FixedFont font;
  CBaseStyle::Settings s;
  s.padding = {2, 3, 9, 9};
  s.font = &font;
  CBaseStyle* style = new CBaseStyle(s);
  style->AddRef();
  RecordingContainer container;
  CSimpleLabel* label = new CSimpleLabel(IntRect{10, 20, 11, 21}, nullptr, style);
  label->AddRef();
  container.adopt(label);
  {
    std::string temporary = "abc";
    // The text is copied: the string dies at the end of the block, yet the draw below still shows
    // "abc". Passing true refits the bounds to the text.
    label->set_text(temporary.c_str(), true);
  }
  // The corner (10, 20) stays. Width is 3 × 7 = 21 of text plus 4, and height is the glyph's 12
  // plus 6.
  EXPECT_TRUE(rects_equal(label->get_bounds(), IntRect{10, 20, 10 + 21 + 4, 20 + 12 + 6}));
  // The refit reaches the container as exactly one bounds change and one redraw.
  EXPECT_EQ(container.bounds_changes.size(), 1u);
  EXPECT_EQ(container.redraws.size(), 1u);
  label->draw(nullptr);
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].text, "abc");
  // The text sits 2 and 3 pixels in from the bounds' corner, the first two padding values, giving
  // (12, 23).
  EXPECT_EQ(font.drawn[0].x, 12);
  EXPECT_EQ(font.drawn[0].y, 23);
  EXPECT_EQ(font.drawn[0].colour, 0xFF222222u);
  // With a null text the draw below produces no text call at all.
  label->set_text(nullptr, false);
  font.drawn.clear();
  label->draw(nullptr);
  EXPECT_TRUE(font.drawn.empty());
  label->Release();
  style->Release();
}

}  // namespace
