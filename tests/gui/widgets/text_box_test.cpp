// The label and the text boxes with a fixed-width font (7 pixels a
// character, spacing 0): caret, anchor, scroll and notices through key and
// mouse sequences, typing limits, control characters, receivers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/key_codes.h"
#include "support/gui/gui_harness.h"
#include "gui/widgets/text_box.h"
#include "platform/utf8.h"
#include "support/gui/fixed_font.h"
#include "support/gui/view_stand_ins.h"

namespace {

using view_stand_in::FakeKeyState;
using view_stand_in::RecordingContainer;
using view_stand_in::ScriptedMouseState;

// The shared fixed-width font, each drawn text recorded as far as the
// characters the caller asked for.
class FixedFont : public fixed_font::FixedFont {
 public:
  void draw_text(CRenderContext*, const Point2i& at, uint32_t colour, const char* text, int32_t n,
                 uint32_t) override {
    const std::string_view whole(text);
    drawn.push_back({at, colour, std::string(n < 0 ? whole : whole.substr(0, platform::utf8_offset(whole, n)))});
  }
};

class Receiver : public ITextReceiver {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = is_equal_guid(riid, ITextReceiver::iid()) ? static_cast<ITextReceiver*>(this) : nullptr;
    return *out ? S_OK : E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void text_changed(INode*, const char* text) override { changes.push_back(text); }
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
    s.select_bar = &bar;
    style = new CBaseStyle(s);
    style->AddRef();
    box = new CEditTextBox(IntRect{0, 0, 78, 20}, "hello", 256);  // text rectangle 70 wide
    box->AddRef();
    box->set_input_link(0, style, 0);
    container.adopt(box);
    box->add_text_listener(&receiver);
    mouse.keys = &keys;
  }
  void TearDown() override {
    box->Release();
    style->Release();
  }
  void key(uint32_t code, bool shift = false, bool control = false) {
    keys.lift_all();
    if (shift) keys.hold(key_code::kShift);
    if (control) keys.hold(key_code::kControl);
    box->key_down(code, &keys);
  }
  FixedFont font;
  fixed_font::RecordingGlyph bar;
  CBaseStyle* style = nullptr;
  CEditTextBox* box = nullptr;
  RecordingContainer container;
  Receiver receiver;
  FakeKeyState keys;
  ScriptedMouseState mouse;
};

TEST_F(TextBoxTest, KeySequences) {
  box->set_caret(3, false);
  key(key_code::kLeft, true);
  EXPECT_EQ(box->caret(), 2);
  EXPECT_EQ(box->anchor(), 3);
  key(key_code::kLeft);
  EXPECT_EQ(box->caret(), 1);
  EXPECT_EQ(box->anchor(), 1);
  key(key_code::kRight, false, true);
  EXPECT_EQ(box->caret(), 5);
  key(key_code::kHome, true);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_EQ(box->anchor(), 5);
  EXPECT_EQ(box->sel_hi_x(), 35);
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
  box->character('x', &keys);
  EXPECT_STREQ(box->text(), "x");
  EXPECT_EQ(box->caret(), 1);
  key(key_code::kEnter);
  EXPECT_EQ(receiver.entered, std::vector<std::string>{"x"});
  EXPECT_EQ(receiver.last_sender, static_cast<INode*>(box));
}

TEST_F(TextBoxTest, ControlCharactersAreNotText) {
  box->set_text("", false);
  const uint32_t ignored[] = {16, 22, 27, 127, 300};
  for (uint32_t code : ignored) box->character(code, &keys);
  EXPECT_EQ(box->length(), 0);
  box->character('a', &keys);
  box->character(' ', &keys);
  box->character(0xC3, &keys);
  box->character(0xA9, &keys);
  EXPECT_STREQ(box->text(), "a é");
}

TEST(TextBoxLimits, FullBoxDropsTheLastCharacterInsideTheBuffer) {
  CEditTextBox* box = new CEditTextBox(IntRect{0, 0, 100, 20}, std::string(300, 'a').c_str(), 256);
  box->AddRef();
  Receiver receiver;
  box->add_text_listener(&receiver);
  EXPECT_EQ(box->length(), 256);
  box->set_caret(0, false);
  box->character('b', nullptr);
  EXPECT_EQ(box->length(), 256);
  EXPECT_EQ(box->text()[0], 'b');
  EXPECT_EQ(box->text()[256], '\0');
  box->set_caret(256, false);
  const std::string before = box->text();
  box->character('c', nullptr);  // dropped, but told
  EXPECT_EQ(before, box->text());
  EXPECT_EQ(box->caret(), 256);
  EXPECT_EQ(receiver.changes.size(), 2u);
  box->Release();
}

TEST_F(TextBoxTest, NumbersAndSetText) {
  box->set_text("hello", true);  // the same text: nothing
  EXPECT_EQ(box->anchor(), 0);
  box->set_text("world", true);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_EQ(box->anchor(), 5);
  EXPECT_TRUE(receiver.changes.empty());
  box->set_int(5);
  box->set_int(5);
  EXPECT_EQ(receiver.changes, std::vector<std::string>{"5"});
  box->set_float(2.5f);
  EXPECT_STREQ(box->text(), "2.500000");
}

TEST_F(TextBoxTest, MouseSelectionAndScrolling) {
  box->set_text("abcdefghijklmnop", false);  // 112 pixels in a 70-pixel rectangle
  mouse.at(1, 10);
  box->button_down(&mouse);
  EXPECT_EQ(box->caret(), 0);
  EXPECT_TRUE(box->is_focused());
  ASSERT_EQ(container.captures.size(), 1u);
  mouse.at(200, 10);
  for (int i = 1; i <= 12; ++i) {
    box->drag(&mouse);
    EXPECT_EQ(box->caret(), i);
  }
  EXPECT_EQ(box->anchor(), 0);
  EXPECT_EQ(box->scroll(), 84 - 70);
  box->button_up(&mouse);
  EXPECT_FALSE(container.captures.back().on);
  box->double_click(&mouse);
  EXPECT_EQ(box->caret(), 16);
  EXPECT_EQ(box->anchor(), 0);
}

// ---------------------------------------------------------------------------
// Multi-byte text: é and Ж are two bytes, 円 three, 🍩 four; a byte that
// starts no valid sequence (0xFF, or a lead whose continuations are
// missing) is one character of its own.
// ---------------------------------------------------------------------------

std::string joined(const std::vector<std::string>& characters, size_t from = 0, size_t to = std::string::npos) {
  std::string text;
  for (size_t k = from; k < characters.size() && k < to; ++k) text += characters[k];
  return text;
}

class MultiByteTextBoxTest : public TextBoxTest {
 protected:
  // Draws the box and answers the texts the font was given, in order.
  std::vector<FixedFont::Drawn> draw() {
    font.drawn.clear();
    bar.rects.clear();
    box->draw(gui.context());
    return font.drawn;
  }
  gui_harness::GuiHarness gui{gui_harness::GuiHarness::Device::kRecording, false};
};

// Each character in turn: selected with Shift+Right, drawn, clicked,
// dragged past, deleted with Delete and with Backspace.
TEST_F(MultiByteTextBoxTest, EveryEditStepsOverWholeCharacters) {
  const std::vector<std::vector<std::string>> rows = {
      {"é", "Ж", "円", "🍩"},
      {"🍩", "a", "🍩"},
      {"a", "\xFF", "é"},
      {"\xE5", "x", "円"},
  };
  const int32_t left = box->text_rect().left;
  for (const auto& characters : rows) {
    const std::string text = joined(characters);
    SCOPED_TRACE(text);
    const int32_t n = static_cast<int32_t>(characters.size());
    box->set_text(text.c_str(), false);
    ASSERT_EQ(box->length(), n);
    EXPECT_EQ(box->size(), text.size());
    key(key_code::kEnd);
    key(key_code::kHome, true);
    EXPECT_EQ(box->caret(), 0);
    EXPECT_EQ(box->anchor(), n);
    EXPECT_EQ(box->sel_hi_x(), 7 * n);
    for (int32_t k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      box->set_caret(k, false);
      key(key_code::kRight, true);
      EXPECT_EQ(box->caret(), k + 1);
      EXPECT_EQ(box->anchor(), k);
      EXPECT_EQ(box->sel_lo_x(), 7 * k);
      EXPECT_EQ(box->sel_hi_x(), 7 * (k + 1));
      // Before the selection (when there is some), after it, the selected
      // character itself; the bar covers exactly that character.
      std::vector<FixedFont::Drawn> drawn = draw();
      if (k == 0) drawn.insert(drawn.begin(), FixedFont::Drawn{});
      ASSERT_EQ(drawn.size(), 3u);
      EXPECT_EQ(drawn[0].text, joined(characters, 0, k));
      EXPECT_EQ(drawn[1].text, joined(characters, k + 1));
      EXPECT_EQ(drawn[1].at.x, left + 7 * (k + 1));
      EXPECT_EQ(drawn[2].text, characters[k]);
      EXPECT_EQ(drawn[2].at.x, left + 7 * k);
      ASSERT_EQ(bar.rects.size(), 1u);
      EXPECT_EQ(bar.rects[0].left, left + 7 * k);
      EXPECT_EQ(bar.rects[0].right, left + 7 * (k + 1));
      key(key_code::kLeft);
      EXPECT_EQ(box->caret(), k);
      EXPECT_EQ(box->anchor(), k);
      // A click inside the character counts it; a drag past the right edge
      // moves one character on.
      mouse.at(left + 7 * k + 3, 10);
      box->button_down(&mouse);
      EXPECT_EQ(box->caret(), k + 1);
      box->set_caret(k, false);
      mouse.at(200, 10);
      box->drag(&mouse);
      EXPECT_EQ(box->caret(), k + 1);
      EXPECT_EQ(box->anchor(), k);
      box->button_up(&mouse);

      const std::string without = joined(characters, 0, k) + joined(characters, k + 1);
      box->set_caret(k, false);
      key(key_code::kDelete);
      EXPECT_EQ(box->text(), without);
      EXPECT_EQ(box->caret(), k);
      EXPECT_EQ(box->length(), n - 1);
      box->set_text(text.c_str(), false);
      box->set_caret(k + 1, false);
      key(key_code::kBackspace);
      EXPECT_EQ(box->text(), without);
      EXPECT_EQ(box->caret(), k);
      box->set_text(text.c_str(), false);
    }
  }
}

// Taking out the byte between a stray lead and a stray continuation leaves
// a whole character: the box counts it as one.
TEST_F(TextBoxTest, DeletingBetweenStrayBytesCountsWhatTheyMake) {
  box->set_text("\xC3x\xA9", false);
  ASSERT_EQ(box->length(), 3);
  box->set_caret(2, false);
  key(key_code::kBackspace);
  EXPECT_STREQ(box->text(), "é");
  EXPECT_EQ(box->length(), 1);
  EXPECT_EQ(box->caret(), 1);
}

// Typed text arrives one byte per message.
TEST_F(TextBoxTest, TypedBytesMakeWholeCharactersOrNothing) {
  struct Case {
    const char* name;
    std::vector<uint32_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {"two bytes", {0xC3, 0xA9}, "é"},
      {"three bytes", {0xE5, 0x86, 0x86}, "円"},
      {"four bytes", {0xF0, 0x9F, 0x8D, 0xA9}, "🍩"},
      {"between letters", {'a', 0xD0, 0x96, 'b'}, "aЖb"},
      {"a lead, then a letter", {0xC3, 'a'}, "a"},
      {"half of a character, then a letter", {0xE5, 0x86, 'x'}, "x"},
      {"a lead, then a whole character", {0xE5, 0xC3, 0xA9}, "é"},
      {"a lone continuation", {0xA9}, ""},
      {"bytes that start nothing", {0xC0, 0xC1, 0xF5, 0xFF}, ""},
      {"an overlong form", {0xE0, 0x80, 0x80}, ""},
      {"a surrogate", {0xED, 0xA0, 0x80}, ""},
      {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, ""},
      {"a control code ends a character", {0xC3, 0x10, 0xA9}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box->set_text("", false);
    receiver.changes.clear();
    for (uint32_t byte : c.bytes) box->character(byte, &keys);
    EXPECT_EQ(box->text(), c.text);
    EXPECT_EQ(box->length(), static_cast<int32_t>(platform::utf8_length(c.text)));
    EXPECT_EQ(box->caret(), box->length());
    // One notice for each character that went in, none for the bytes
    // that made nothing.
    EXPECT_EQ(receiver.changes.size(), platform::utf8_length(c.text));
  }
}

TEST_F(TextBoxTest, ACharacterBegunReplacesTheSelectionOnlyWhenWhole) {
  key(key_code::kEnd, true);  // "hello" selected
  box->character(0xC3, &keys);
  EXPECT_STREQ(box->text(), "hello");
  EXPECT_EQ(box->anchor(), 0);
  EXPECT_EQ(box->caret(), 5);
  EXPECT_TRUE(receiver.changes.empty());
  box->character(0xA9, &keys);
  EXPECT_STREQ(box->text(), "é");
  EXPECT_EQ(box->caret(), 1);
  EXPECT_EQ(receiver.changes, (std::vector<std::string>{"", "é"}));

  // A key between the bytes, or losing the focus, ends the character
  // begun: what follows is a stray continuation and types nothing.
  box->character(0xC3, &keys);
  key(key_code::kHome);
  box->character(0xA9, &keys);
  box->character(0xE5, &keys);
  box->clear_focused();
  box->character(0x86, &keys);
  box->character(0x86, &keys);
  EXPECT_STREQ(box->text(), "é");
  EXPECT_EQ(receiver.changes.size(), 2u);
}

TEST(TextBoxLimits, AFullBoxOfFourByteCharactersDropsWholeOnes) {
  CEditTextBox* box = new CEditTextBox(IntRect{0, 0, 100, 20}, "🍩🍕😀🎉", 3);
  box->AddRef();
  Receiver receiver;
  box->add_text_listener(&receiver);
  EXPECT_STREQ(box->text(), "🍩🍕😀");
  box->set_caret(1, false);
  for (unsigned char byte : std::string("🎂")) box->character(byte, nullptr);
  EXPECT_STREQ(box->text(), "🍩🎂🍕");
  EXPECT_EQ(box->length(), 3);
  EXPECT_EQ(box->size(), 12u);
  EXPECT_EQ(box->caret(), 2);
  box->set_caret(3, false);
  for (unsigned char byte : std::string("🎉")) box->character(byte, nullptr);  // dropped, but told
  EXPECT_STREQ(box->text(), "🍩🎂🍕");
  EXPECT_EQ(box->caret(), 3);
  EXPECT_EQ(receiver.changes.size(), 2u);
  box->Release();

  // The default box holds 256 of them; one more at the front pushes the
  // last out, inside the buffer.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "🍩";
  box = new CEditTextBox(IntRect{0, 0, 100, 20}, many.c_str(), CTextBoxBase::kDefaultMaxLength);
  box->AddRef();
  EXPECT_EQ(box->length(), 256);
  EXPECT_EQ(box->size(), 1024u);
  box->set_caret(0, false);
  for (unsigned char byte : std::string("🍕")) box->character(byte, nullptr);
  EXPECT_EQ(box->length(), 256);
  EXPECT_EQ(std::string(box->text()), "🍕" + many.substr(0, 255 * 4));
  box->Release();
}

TEST(TextBoxLimits, SetTextAndNumbersAreCutAfterWholeCharacters) {
  CEditTextBox* small = new CEditTextBox(IntRect{0, 0, 100, 20}, "円\xFF" "é", 2);
  small->AddRef();
  EXPECT_STREQ(small->text(), "円\xFF");
  small->set_text("é円🍩", true);
  EXPECT_STREQ(small->text(), "é円");
  EXPECT_EQ(small->length(), 2);
  EXPECT_EQ(small->anchor(), 2);
  small->set_int(-1234);
  EXPECT_STREQ(small->text(), "-1");
  small->Release();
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
    label->set_text(temporary.c_str(), true);
  }
  EXPECT_TRUE(rects_equal(label->get_bounds(), IntRect{10, 20, 10 + 21 + 4, 20 + 12 + 6}));
  EXPECT_EQ(container.bounds_changes.size(), 1u);
  EXPECT_EQ(container.redraws.size(), 1u);
  label->draw(nullptr);
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].text, "abc");
  EXPECT_EQ(font.drawn[0].at.x, 12);
  EXPECT_EQ(font.drawn[0].at.y, 23);
  EXPECT_EQ(font.drawn[0].colour, 0xFF222222u);
  label->set_text(nullptr, false);
  font.drawn.clear();
  label->draw(nullptr);
  EXPECT_TRUE(font.drawn.empty());
  label->Release();
  style->Release();
}

}  // namespace
