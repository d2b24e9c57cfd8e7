// CScrollBar: a leaf widget that shows and edits an integer between a
// minimum and a maximum: an arrow button at each end, a track between them
// and a thumb whose place and length follow the value and the range.
//
//   CScrollBar* bar = new CScrollBar(g_vscroll_style);   // up and down arrows
//   bar->add_value_listener(&my_receiver);               // told on every change
//   bar->range_changed(nullptr, 0, 700);                 // driven as a receiver
//   bar->set_value(350);
//
// The bar runs vertically when its style says so (is_vertical). Children 0
// to 2 of the style are the button styles of end button A (the right or up
// arrow), end button B (the left or down arrow) and the thumb; a child that
// is no button style leaves that part out (not drawn, size 0). The button
// styles are read at construction and on every relink of the style, so a
// bar made before the skin registered the scroll button styles has none.
//
// The value goes out through the output "value" to receivers
// (IIntValueReceiver): nodes linked to inputs typed with that interface,
// and receivers code adds with add_value_listener. The bar is itself a
// receiver, so a container or another widget can drive it.
//
// All layout and drag arithmetic runs in wide signed integers with the
// value held into the range: ranges may span the whole 32-bit line.
#pragma once

#include <cstdint>

#include "gui/scrolling/int_value_receiver.h"
#include "gui/view/view.h"

class IButtonStyle;
class IStyle;

class CScrollBar : public CView, public IIntValueReceiver {
 public:
  static constexpr uint32_t kClassKey = 51239034;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CScrollBar";

  // Zones of the state word (bits 0-2) and the pressed bit.
  enum Zone : uint32_t { kNone = 0, kBefore = 1, kAfter = 2, kThumb = 3, kTrack = 4 };
  static constexpr uint32_t kZoneMask = 7;
  static constexpr uint32_t kPressed = 16;

  // The global horizontal style; bounds (0, 0) to the natural size of
  // button A's up picture, 32 x 32 without one.
  CScrollBar();
  // The same with the given style as the local value of the "style" input
  // (a style node, or null).
  explicit CScrollBar(INode* style);
  ~CScrollBar() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }

  // IUnknown, INode, IView: the bar; 614 its receiver part; the mouse and
  // keyboard tables.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_style : nullptr; }
  // A new style: its button styles are read again and the bar laid out.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  // Only inputs typed IIntValueReceiver take the output: each record's
  // data is called as a receiver. Others get a log line and no link.
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override;
  INode* get_style() override { return style_input_node(m_style); }

  // A receiver told without a link: recorded as {no node, 0, receiver}, so
  // a disconnect never takes it for a node. Removing drops its records.
  void add_value_listener(IIntValueReceiver* receiver);
  void remove_value_listener(IIntValueReceiver* receiver);

  // IView
  void draw(CRenderContext* context) override;
  // The view's set_bounds, then the track and the thumb laid out again.
  void set_bounds(const IntRect& rect, bool notify) override;

  // Holds v into the range; when it differs, stores it, redraws the old
  // and new thumb and tells the receivers value_changed. Returns the value.
  int32_t set_value(int64_t v);

  // IIntValueReceiver: value_changed and value_committed set the value;
  // range_changed stores the range without touching the value (the layout
  // holds it into the range for display); step_changed stores the step.
  void value_changed(INode* sender, int32_t value) override;
  void value_committed(INode* sender, int32_t value) override;
  void range_changed(INode* sender, int32_t min, int32_t max) override;
  void step_changed(INode* sender, int32_t step) override;

  // IMouseHandler
  void button_down(IMouseState* state) override;
  void wheel(IMouseState* state) override;
  void button_up(IMouseState* state) override;
  void move(IMouseState* state) override;
  void drag(IMouseState* state) override;
  void enter(IMouseState*) override {}
  void leave(IMouseState* state) override;

  bool vertical();
  int32_t value() const { return m_value; }
  int32_t min() const { return m_min; }
  int32_t max() const { return m_max; }
  int32_t step() const { return m_step; }
  uint32_t state() const { return m_state; }
  const IntRect& track() const { return m_track; }
  const IntRect& thumb() const { return m_thumb; }
  IButtonStyle* button_style(int i) const { return (i >= 0 && i < 3) ? m_buttons[i] : nullptr; }

 protected:
  void on_attribute_set(uint32_t index) override;

 private:
  IStyle* bar_style();
  void read_button_styles();
  void layout_track();
  void layout_thumb();
  // The axis coordinate of a point: y for a vertical bar, x otherwise.
  int32_t axis(const Point2i& p);
  void tell_receivers(bool committed);

  InputLink m_style{};
  uint32_t m_state = 0;
  IButtonStyle* m_buttons[3] = {};
  int32_t m_value = 0;
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_step = 1;
  IntRect m_track{0, 0, 0, 0};
  IntRect m_thumb{0, 0, 0, 0};
};
