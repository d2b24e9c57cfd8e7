// Number spinners: a text box showing a number beside a column of three
// arrow pictures at the right edge. A click on the upper picture raises the
// number by one, on the others lowers it by one; dragging with the middle
// picture held changes it by the vertical movement (up raises it). Enter in
// the text box takes the typed number when the whole text is one; the click
// that gives the text box the focus selects the whole number, so what is
// typed replaces it. The piece under the pointer is lit while the pointer
// is over the spinner.
//
//   auto* count = new CNumBoxi();
//   count->set_range(0, 100);            // a new spinner's range is 0 to 0
//   count->add_value_listener(&model);   // IIntValueReceiver
//   group->add_child(count);
//
// Documents give the range with the attributes "min" and "max" (after the
// group's "bounds"); a spinner without them stays at 0, its range at
// creation. A bound from a document that is not a number counts as 0, and
// a min above max counts as max.
//
// The text box (a CEditTextBox with g_text_box_style) and the nine skin
// glyphs are the spinner's own: the text box is placed, drawn, hit and
// routed to like a child, but is no node of the document and is never
// written. Glyphs 0-2 are the up arrow (normal, pressed, hovered), 3-5 the
// down arrow, 6-8 the vertical thumb: the upper, lower and middle pieces.
//
// The "value" output tells its receivers, in link order: code adds them
// with add_value_listener, documents link inputs typed with the receiver
// interface (IIntValueReceiver for CNumBoxi, IFloatValueReceiver for
// CNumBoxf); links to other inputs are refused with a log line.
//
// Index
//   - IFloatValueReceiver
//   - CNumBoxBase: text box, glyphs, zones, mouse, drawing
//   - CNumBoxi, CNumBoxf
#pragma once

#include <algorithm>
#include <cstdint>

#include "gui/scrolling/int_value_receiver.h"
#include "gui/view/view_group.h"
#include "gui/widgets/text_box.h"

// What a float spinner tells its receivers. Its identifier is key 513,
// which the float store's interface also uses: the two are different
// interfaces that share the number.
class IFloatValueReceiver : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, 513)

  virtual void value_changed(INode* sender, float value) = 0;
  virtual void value_committed(INode* sender, float value) = 0;

 protected:
  ~IFloatValueReceiver() = default;
};

// ---------------------------------------------------------------------------
// CNumBoxBase
// ---------------------------------------------------------------------------
class CNumBoxBase : public CViewGroup {
 public:
  // Zone state: bits 0-1 the piece under the pointer (1 upper, 2 middle,
  // 3 lower), bit 2 pressed.
  static constexpr uint32_t kPressed = 4;

  ~CNumBoxBase() override;

  // No inputs; the one output "value".
  const DescriptorTable* input_table() override { return nullptr; }
  InputLink* get_input_storage(uint32_t) override { return nullptr; }
  // Only inputs typed with the receiver interface are linked.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override {
    CTableNode::disconnect_output(output, consumer);
  }

  // The group's resizing, then the text box to the bounds less the arrow
  // column.
  void set_bounds(const IntRect& rect, bool notify) override;
  // The three pieces at the right edge, then the text box.
  void draw(CRenderContext* context) override;
  // A child's request is the spinner's own: passed to the parent.
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;

  void enter(IMouseState* state) override;
  // The group's routing, then no piece is under the pointer (a piece held
  // down keeps its pressed look until the release).
  void leave(IMouseState* state) override;
  void move(IMouseState* state) override;
  void button_down(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void button_up(IMouseState* state) override;

  // The heights of the three pieces, top to bottom: their pictures'
  // natural heights when the three fit in the spinner's height, else shrunk
  // in proportion so that the column ends at the bottom edge (the pictures
  // stretch to them). Drawing and the zones both go by it.
  struct ArrowColumn {
    int32_t upper, middle, lower;
  };
  ArrowColumn arrow_column();
  // The piece at y: 1 upper, 2 middle, 3 lower.
  uint32_t zone_at(int32_t y);
  // Width of the arrow column (glyph 0's natural width).
  int32_t arrow_width();
  uint32_t zone_state() const { return m_zone; }
  uint32_t press_state() const { return m_press; }
  CEditTextBox* text_box() const { return m_text_box; }
  IGlyph* glyph(int index) const { return index >= 0 && index < 9 ? m_glyphs[index] : nullptr; }

 protected:
  CNumBoxBase();

  // The number moved by delta (clamped).
  virtual void step(int64_t delta) = 0;
  // "min" or "max" from a document: the value is clamped again.
  void on_attribute_set(uint32_t index) override;
  virtual void range_set() = 0;
  // The receivers are told the value is final.
  void commit() { tell(true); }
  // Every receiver hears the value: value_committed when committed, else
  // value_changed.
  virtual void tell(bool committed) = 0;
  // Enter in the text box: take the text when it is a number, else put the
  // value's text back.
  virtual void enter_text(const char* text) = 0;
  // The GUID of the receiver interface the output's inputs must carry.
  virtual const GUID& receiver_iid() = 0;
  // Redraw request as the zones make it (the parent takes the bounds, then
  // everything is marked).
  void redraw_spinner() { redraw_whole_group(true); }
  // What another widget told the spinner (see value_receiver): nothing when
  // the value is the spinner's own or came from its own text box; otherwise
  // the spinner's own value goes to its receivers and it is drawn again.
  void answer_heard(INode* sender, bool same_value, bool committed);
  // Records a receiver added by code as {null, 0, receiver}.
  void add_listener_record(void* receiver);

  CEditTextBox* m_text_box = nullptr;  // one reference of the spinner's own

 private:
  // Hears Enter from the text box; no reference counting (it lives in the
  // spinner, which outlives its text box's calls).
  class TextListener : public ITextReceiver {
   public:
    explicit TextListener(CNumBoxBase* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void text_changed(INode*, const char*) override {}
    void text_entered(INode*, const char* text) override { m_owner->enter_text(text); }

   private:
    CNumBoxBase* m_owner;
  };

  void update_zone(IMouseState* state);

  TextListener m_text_listener{this};
  uint32_t m_zone = 0;
  uint32_t m_press = 0;
  IGlyph* m_glyphs[9] = {};
  bool m_forwarding = false;
};

// ---------------------------------------------------------------------------
// CNumBoxi
// ---------------------------------------------------------------------------
class CNumBoxi : public CNumBoxBase {
 public:
  static constexpr uint32_t kClassKey = 503;
  static const GUID& class_id();
  static constexpr const char* kClassName = "CNumBoxi";

  CNumBoxi();

  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  // "bounds", then "min" and "max" (i32).
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // Clamped to min..max; a different value is stored, shown and sent to the
  // receivers (value_changed).
  void set_value(int32_t value);
  // min above max counts as max; the value is clamped again.
  void set_range(int32_t min, int32_t max);
  int32_t value() const { return m_value; }
  int32_t min() const { return m_min; }
  int32_t max() const { return m_max; }
  int32_t step_size() const { return m_step; }
  // Recorded as {null, 0, receiver}.
  void add_value_listener(IIntValueReceiver* receiver) { add_listener_record(receiver); }
  // What another widget tells the spinner: a different value from anyone
  // but its own text box is not taken; the spinner's own value goes to its
  // receivers instead and it is drawn again. Not answered by queries.
  IIntValueReceiver* value_receiver() { return &m_receiver; }

 protected:
  void step(int64_t delta) override;
  void range_set() override { set_value(m_value); }
  void enter_text(const char* text) override;
  const GUID& receiver_iid() override { return IIntValueReceiver::iid(); }

 private:
  class Receiver : public IIntValueReceiver {
   public:
    explicit Receiver(CNumBoxi* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void value_changed(INode* sender, int32_t value) override { m_owner->heard(sender, value, false); }
    void value_committed(INode* sender, int32_t value) override { m_owner->heard(sender, value, true); }
    void range_changed(INode*, int32_t, int32_t) override {}
    void step_changed(INode*, int32_t) override {}

   private:
    CNumBoxi* m_owner;
  };

  void heard(INode* sender, int32_t value, bool committed) { answer_heard(sender, value == m_value, committed); }
  void tell(bool committed) override;
  // The lowest value the spinner takes: min, or max when a document gives
  // a min above it (max wins, as in set_range).
  int32_t lowest() const { return std::min(m_min, m_max); }

  Receiver m_receiver{this};
  int32_t m_value = 0;
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_step = 1;
};

// ---------------------------------------------------------------------------
// CNumBoxf
// ---------------------------------------------------------------------------
class CNumBoxf : public CNumBoxBase {
 public:
  static constexpr uint32_t kClassKey = 504;
  static const GUID& class_id();
  static constexpr const char* kClassName = "CNumBoxf";

  CNumBoxf();

  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  // "bounds", then "min" and "max" (float).
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  // IFloatValueReceiver (key 513) gives the receiver sub-object.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  void set_value(float value);
  void set_range(float min, float max);
  float value() const { return m_value; }
  float min() const { return m_min; }
  float max() const { return m_max; }
  float step_size() const { return m_step; }
  void add_value_listener(IFloatValueReceiver* receiver) { add_listener_record(receiver); }
  IFloatValueReceiver* value_receiver() { return &m_receiver; }

 protected:
  void step(int64_t delta) override;
  void range_set() override;
  void enter_text(const char* text) override;
  const GUID& receiver_iid() override { return IFloatValueReceiver::iid(); }

 private:
  class Receiver : public IFloatValueReceiver {
   public:
    explicit Receiver(CNumBoxf* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void value_changed(INode* sender, float value) override { m_owner->heard(sender, value, false); }
    void value_committed(INode* sender, float value) override { m_owner->heard(sender, value, true); }

   private:
    CNumBoxf* m_owner;
  };

  void heard(INode* sender, float value, bool committed) { answer_heard(sender, value == m_value, committed); }
  void tell(bool committed) override;

  Receiver m_receiver{this};
  float m_value = 0.0f;
  float m_min = 0.0f;
  float m_max = 0.0f;
  float m_step = 1.0f;
};
