// Widgets that show text: the one-line label and the editable one-line text
// box (caret, selection, horizontal scrolling, editing keys, mouse
// selection), whose text goes to receivers through its output "text".
//
//   auto* fps = new CSimpleLabel({10, 570, 110, 590}, "0 fps", nullptr);
//   fps->set_text(buffer, true);                // copied; fitted to the text
//   auto* name = new CEditTextBox({10, 10, 310, 30}, "", 1024);
//   name->add_text_listener(&file_commands);     // told on change and Enter
//
// Both read their look from their "style" input (the label's default is
// the global label style, the box's the global text-box style); without a
// style nothing is drawn and every text measure is 0.
//
// The box holds UTF-8. Every position, length and limit it keeps counts
// characters (steps of platform::utf8_next: a whole valid sequence, or a
// byte that starts none), so the caret never stands inside a character, an
// edit never leaves half of one, and the font's measures (which count
// characters too) take them as they are.
//
// Index
//   - ITextReceiver
//   - CSimpleLabel
//   - CTextBoxBase
//   - CEditTextBox
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/styles/style.h"
#include "gui/view/view.h"

// Told of a text box's text: after each change, and when Enter is pressed.
class ITextReceiver : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ITextReceiver)

  virtual void text_changed(INode* sender, const char* text) = 0;
  virtual void text_entered(INode* sender, const char* text) = 0;

 protected:
  ~ITextReceiver() = default;
};

// ---------------------------------------------------------------------------
// CSimpleLabel
// ---------------------------------------------------------------------------
class CSimpleLabel : public CView {
 public:
  static constexpr uint32_t kClassKey = 8917512;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CSimpleLabel";

  // (0, 0, 100, 100), the global label style, no text.
  CSimpleLabel();
  // style: a style node, or null for the global label style.
  CSimpleLabel(const IntRect& bounds, const char* text, INode* style);

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }
  INode* get_style() override { return style_input_node(m_style); }

  // Keeps a copy (null: no text). With fit, the bounds become the text's
  // width plus twice the left padding by the line height plus twice the
  // top padding (set_bounds, notify); then the label is drawn again.
  void set_text(const char* text, bool fit);
  // Null when there is none.
  const char* get_text() const { return m_has_text ? m_text.c_str() : nullptr; }

  // Background, the text at the padding's top-left in the text colour,
  // overlay.
  void draw(CRenderContext* context) override;

 private:
  InputLink m_style{};
  std::string m_text;
  bool m_has_text = false;
};

// ---------------------------------------------------------------------------
// CTextBoxBase
// ---------------------------------------------------------------------------
class CTextBoxBase : public CView {
 public:
  static constexpr int32_t kDefaultMaxLength = 256;
  // The longest UTF-8 sequence: the buffer holds max_length characters of
  // this many bytes.
  static constexpr int32_t kMaxCharacterBytes = 4;

  CTextBoxBase();
  // max_length (characters) below 0 counts as 0. The text is cut after
  // max_length characters.
  CTextBoxBase(const IntRect& bounds, const char* text, int32_t max_length);
  ~CTextBoxBase() override;

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }
  INode* get_style() override { return style_input_node(m_style); }

  // The view's, then the text rectangle = bounds inset by the padding.
  void set_bounds(const IntRect& rect, bool notify) override;
  void draw(CRenderContext* context) override;

  // Editing. Positions and counts are characters.
  // Nothing when the text is the same; else caret 0, anchor at the end
  // when select_all, else 0; no change notice.
  void set_text(const char* text, bool select_all);
  // Nothing when the value is the stored number; else its text, a change
  // notice, caret and anchor where they were.
  void set_int(int32_t value);
  void set_float(float value);
  // Removes count characters at pos (nothing past the end), puts the caret
  // there and sends a change notice. Returns the length.
  int32_t delete_chars(int32_t pos, int32_t count);
  // Clamped to the text; with extend the anchor stays. False when neither
  // end moved; otherwise the caret is scrolled into the text rectangle.
  bool set_caret(int32_t pos, bool extend);
  virtual void on_enter() = 0;
  virtual void on_text_changed() = 0;

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void enter(IMouseState* state) override;
  void leave(IMouseState* state) override;
  void double_click(IMouseState* state) override;
  // IKeyboardHandler: the editing keys.
  void key_down(uint32_t key, IKeyState* keys) override;

  const char* text() const { return m_text; }
  // Characters.
  int32_t length() const { return m_length; }
  // Bytes (the text's strlen).
  size_t size() const { return m_size; }
  int32_t max_length() const { return m_max_length; }
  int32_t caret() const { return m_caret; }
  int32_t anchor() const { return m_anchor; }
  int32_t scroll() const { return m_scroll; }
  int32_t sel_lo() const { return m_sel_lo; }
  int32_t sel_hi() const { return m_sel_hi; }
  int32_t sel_lo_x() const { return m_sel_lo_x; }
  int32_t sel_hi_x() const { return m_sel_hi_x; }
  const IntRect& text_rect() const { return m_text_rect; }
  IStyle* style() { return query_style(get_style()); }
  IFont* font();

 protected:
  void update_selection();
  void update_text_rect();
  // The byte where character n starts (the text's size past the end).
  size_t offset_of(int32_t n) const;
  // The text becomes the first max_length characters of text; caret and
  // anchor stay as they are.
  void assign(const char* text);
  // Inserts one whole character (its bytes) at the caret, the selection
  // replaced; in a full box the last character falls off. Every write
  // stays inside the buffer. Sends a change notice.
  void type_character(std::string_view character);

  InputLink m_style{};
  int32_t m_caret = 0;
  int32_t m_anchor = 0;
  int32_t m_scroll = 0;
  int32_t m_length = 0;  // characters
  size_t m_size = 0;     // bytes
  int32_t m_max_length = kDefaultMaxLength;
  int32_t m_sel_lo = 0, m_sel_hi = 0;
  int32_t m_sel_lo_x = 0, m_sel_hi_x = 0;
  char* m_text = nullptr;  // m_max_length x kMaxCharacterBytes + 1 bytes
  IntRect m_text_rect{0, 0, 0, 0};
  union {
    int32_t i;
    float f;
  } m_number{0};
};

// ---------------------------------------------------------------------------
// CEditTextBox
// ---------------------------------------------------------------------------
class CEditTextBox : public CTextBoxBase {
 public:
  static constexpr uint32_t kClassKey = 6126511;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CEditTextBox";

  using CTextBoxBase::CTextBoxBase;

  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // Connections through the output's records (the node core's).
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override {
    CTableNode::connect_output(output, consumer, consumer_input);
  }
  void disconnect_output(uint32_t output, INode* consumer) override {
    CTableNode::disconnect_output(output, consumer);
  }

  // A receiver told without a link: recorded as {no node, 0, receiver}, so
  // a disconnect never takes it for a node.
  void add_text_listener(ITextReceiver* receiver);

  // Typed text arrives a byte per call, the bytes of one UTF-8 character
  // in order: they are gathered and the character goes in whole once its
  // last byte came. A byte that cannot continue the gathered ones drops
  // them (they were never a character) and counts on its own; a byte that
  // starts nothing (a stray continuation, a lead no valid sequence has)
  // types nothing. Control codes, 127 and codes beyond a byte type
  // nothing and drop the gathered bytes.
  void character(uint32_t code, IKeyState* keys) override;
  // A key, or losing the focus, ends a character begun: its bytes are
  // dropped.
  void key_down(uint32_t key, IKeyState* keys) override;
  void clear_focused() override;
  void on_enter() override;
  void on_text_changed() override;

 private:
  // Tells every receiver of the output: listeners added in code, and links
  // whose consumer input takes ITextReceiver.
  void tell_receivers(bool entered);
  // Types the bytes when they are a whole character, or keeps them when
  // more bytes can make one; false when they can be neither.
  bool take_bytes(std::string_view bytes);

  // The bytes of a character begun by typing, not yet whole.
  char m_pending[kMaxCharacterBytes] = {};
  int32_t m_pending_size = 0;
};
