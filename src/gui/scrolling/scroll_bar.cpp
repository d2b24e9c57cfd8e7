// Index
//   - construction, ports, queries
//   - receivers: connect, listeners, telling
//   - layout: button styles, track, thumb
//   - value and the receiver operations
//   - mouse: zones, arrows, thumb drag, wheel
//   - drawing
#include "gui/scrolling/scroll_bar.h"

#include <algorithm>

#include "gui/styles/style.h"
#include "gui/view/saturate.h"
#include "node/util/log.h"
#include "node/ports.h"

namespace {

// Shared by every bar: only one can hold the mouse at a time. The grab
// offset is the pointer's distance from the thumb's start at the press;
// the press state the bar's state word at the press.
int64_t g_grab_offset = 0;
// Taken before button_down sets the pressed bit, so it equals kThumb exactly when the press began
// on the thumb; drag reads it and does nothing for any other press.
uint32_t g_press_state = 0;

// A null button style gives a null picture, which callers count as zero size or a fallback.
IGlyph* up_glyph(IButtonStyle* style) { return style ? style->get_up() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, ports, queries
// ---------------------------------------------------------------------------

CScrollBar::CScrollBar() : CScrollBar(static_cast<INode*>(g_hscroll_style)) {}

// The button styles must be read before the size is taken, because the natural size and
// layout_track both use button A's up picture.
CScrollBar::CScrollBar(INode* style) {
  m_style = InputLink{nullptr, style, kNoOutput};
  read_button_styles();
  // A new bar takes the natural size of its end button A.
  IGlyph* a = up_glyph(m_buttons[0]);
  // With no picture for button A, the bar starts at 32 by 32.
  static_cast<IntRect&>(m_bounds) = a ? IntRect{0, 0, a->get_width(), a->get_height()} : IntRect{0, 0, 32, 32};
  layout_track();
}

CScrollBar::~CScrollBar() = default;

// One input, "style", at index 0; this is why the link handlers act only on input 0.
const DescriptorTable& CScrollBar::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IStyle::iid())});
  return table;
}

// One output, "value", at index 0; every receiver record is read from get_output_links(0).
const DescriptorTable& CScrollBar::outputs() {
  // Declared with the node identifier, as documents have always held it.
  static const DescriptorTable table(nullptr,
                                     {port_entry("value", "Output value", make_interface_id(interface_key::INode))});
  return table;
}

// IIntValueReceiver is answered first, so a document link or another widget can drive the bar;
// every other key goes to the view.
HRESULT CScrollBar::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IIntValueReceiver::iid())) {
    *out = static_cast<IIntValueReceiver*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

// A new style link can bring other end buttons and another orientation, so the buttons are read
// again, the track laid out again and the whole bar redrawn.
void CScrollBar::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CView::set_input_link(input, source, source_output);
  if (input != 0) return;
  read_button_styles();
  layout_track();
  invalidate(0);
}

// With the style cleared the three button styles stay null, so the track fills the whole bounds
// (button size counts as 0) and the bar reads as horizontal.
void CScrollBar::clear_input_link(uint32_t input) {
  CView::clear_input_link(input);
  if (input != 0) return;
  read_button_styles();
  layout_track();
  invalidate(0);
}

// Any attribute change lays the track and thumb out again, without asking for a redraw.
void CScrollBar::on_attribute_set(uint32_t) { layout_track(); }

// ---------------------------------------------------------------------------
// Receivers
// ---------------------------------------------------------------------------

void CScrollBar::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // Refuses, with a log line, any consumer input whose record is missing or is not typed
  // IIntValueReceiver, so each linked input can later be called as a receiver.
  PortHandle port = input_port(consumer, consumer_input);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  if (!record || !is_equal_guid(record->type, IIntValueReceiver::iid())) {
    log_line() << "A scroll bar's value goes only to inputs of type IIntValueReceiver; input " << consumer_input
               << " of " << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
    return;
  }
  CTableNode::connect_output(output, consumer, consumer_input);
}

void CScrollBar::disconnect_output(uint32_t output, INode* consumer) { CTableNode::disconnect_output(output, consumer); }

// The same receiver added twice gets two records and is told twice.
void CScrollBar::add_value_listener(IIntValueReceiver* receiver) {
  if (!receiver) return;
  if (OutputLinkArray* links = get_output_links(0)) links->push_back(OutputLink{nullptr, 0, receiver});
}

// Only records added by code (null consumer) are removed, every one naming this receiver; document
// links stay.
void CScrollBar::remove_value_listener(IIntValueReceiver* receiver) {
  OutputLinkArray* links = get_output_links(0);
  if (!links || !receiver) return;
  links->erase_if([&](const OutputLink& link) {
    return !link.consumer && link.consumer_data == static_cast<void*>(receiver);
  });
}

// Each record's consumer data is called as a receiver, and records with null data are skipped.
void CScrollBar::tell_receivers(bool committed) {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // A receiver may change the records: walk a copy.
  const std::vector<OutputLink> copy = links->records();
  for (const OutputLink& link : copy) {
    auto* receiver = static_cast<IIntValueReceiver*>(link.consumer_data);
    if (!receiver) continue;
    if (committed)
      receiver->value_committed(this, m_value);
    else
      receiver->value_changed(this, m_value);
  }
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

IStyle* CScrollBar::bar_style() { return query_style(get_style()); }

// With no style the bar is horizontal.
bool CScrollBar::vertical() {
  IStyle* style = bar_style();
  return style && style->is_vertical() != 0;
}

// The style group's children 0, 1 and 2 become buttons A, B and the thumb; a style that is no
// group leaves all three null, and fewer children leave the later ones null.
void CScrollBar::read_button_styles() {
  for (IButtonStyle*& b : m_buttons) b = nullptr;
  INode* style = get_style();
  if (!style) return;
  void* found = nullptr;
  if (style->QueryInterface(INodeGroup::iid(), &found) != S_OK || !found) return;
  auto* group = static_cast<INodeGroup*>(found);
  const uint32_t count = std::min<uint32_t>(group->get_child_count(), 3);
  for (uint32_t i = 0; i < count; ++i) m_buttons[i] = query_button_style(group->get_child(i));
}

// Example: horizontal bounds {0, 0, 200, 16} with a 16-wide button A give the track {16, 0, 184,
// 16}.
void CScrollBar::layout_track() {
  // Both ends take button A's size; a missing picture counts as 0.
  IGlyph* a = up_glyph(m_buttons[0]);
  const int32_t w = a ? a->get_width() : 0;
  const int32_t h = a ? a->get_height() : 0;
  const IntRect b = m_bounds;
  if (vertical())
    m_track =
        IntRect{b.left, saturate_int32(int64_t{b.top} + h), b.right, saturate_int32(int64_t{b.bottom} - h)};
  else
    m_track =
        IntRect{saturate_int32(int64_t{b.left} + w), b.top, saturate_int32(int64_t{b.right} - w), b.bottom};
  layout_thumb();
}

namespace {

// The thumb's length and offset on a track of usable length L for the
// range [lo, hi] at value v (held into the range). Short tracks and empty
// ranges give a thumb that fills the track.
struct ThumbMetrics {
  int64_t length;  // L
  int64_t thumb;   // T
  int64_t offset;
};

// Example: track 200 gives L 198. Range 100 is under 178, so T = 98; at v 50 the offset is 50 *
// 100 / 100 = 50. Range 1000 gives T = 20; at v 500 the offset is 500 * 178 / 1000 = 89. A larger
// range shrinks the thumb down to 20, never below.
ThumbMetrics thumb_metrics(int64_t track_length, int64_t lo, int64_t hi, int64_t v) {
  ThumbMetrics m{};
  m.length = std::max<int64_t>(0, track_length - 2);
  const int64_t range = hi - lo;
  if (m.length <= 20 || range == 0) {
    m.thumb = m.length;
    m.offset = 0;
    return m;
  }
  m.thumb = range < m.length - 20 ? m.length - range : 20;
  v = std::clamp(v, lo, hi);
  // (v - lo) and (L - T) may each need 32 bits: their product 64.
  m.offset = static_cast<int64_t>(static_cast<__int128>(v - lo) * (m.length - m.thumb) / range);
  return m;
}

}  // namespace

// The low end is the smaller of min and max, so hi - lo is never negative. The thumb runs from the
// track start plus the offset for T pixels, so it stops at least two pixels short of the track
// end.
void CScrollBar::layout_thumb() {
  const bool vert = vertical();
  const int64_t start = vert ? m_track.top : m_track.left;
  const int64_t end = vert ? m_track.bottom : m_track.right;
  const int32_t lo = std::min(m_min, m_max);
  const ThumbMetrics m = thumb_metrics(end - start, lo, m_max, m_value);
  const int32_t a = saturate_int32(start + m.offset);
  const int32_t b = saturate_int32(start + m.offset + m.thumb);
  if (vert)
    m_thumb = IntRect{m_track.left, a, m_track.right, b};
  else
    m_thumb = IntRect{a, m_track.top, b, m_track.bottom};
}

void CScrollBar::set_bounds(const IntRect& rect, bool notify) {
  CView::set_bounds(rect, notify);
  layout_track();
}

// ---------------------------------------------------------------------------
// Value
// ---------------------------------------------------------------------------

int32_t CScrollBar::set_value(int64_t v) {
  // A range given upside down (a document link, another widget) is read
  // with max as its minimum.
  const int32_t lo = std::min(m_min, m_max);
  // Example: min 3 and max 8 hold 12 to 8 and -5 to 3.
  const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(v, lo, m_max));
  // An unchanged value redraws nothing and tells no receiver.
  if (clamped == m_value) return m_value;
  m_value = clamped;
  const IntRect old = m_thumb;
  layout_thumb();
  // Only the union of the old and new thumb rectangles is redrawn.
  request_redraw(rect_union(old, m_thumb), true, 0);
  tell_receivers(false);
  return m_value;
}

// A value committed by a sender is taken like any other; receivers of this bar hear only
// value_changed from it.
void CScrollBar::value_changed(INode*, int32_t value) { set_value(value); }
void CScrollBar::value_committed(INode*, int32_t value) { set_value(value); }

// The value is neither clamped nor reported here; the thumb shows it held into the new range, and
// the next set_value clamps it.
void CScrollBar::range_changed(INode*, int32_t min, int32_t max) {
  m_min = min;
  m_max = max;
  const IntRect old = m_thumb;
  layout_thumb();
  request_redraw(rect_union(old, m_thumb), true, 0);
}

// The step is what an arrow press adds or takes away; a step of 0 makes the arrows move nothing.
void CScrollBar::step_changed(INode*, int32_t step) { m_step = step; }

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

int32_t CScrollBar::axis(const Point2i& p) { return vertical() ? p.y : p.x; }

// Before is always the low-coordinate end (left or top). Example: track 16 to 184 with thumb 66 to
// 86: 10 is before, 40 track, 70 thumb (both ends inclusive), 100 track again, 190 after.
void CScrollBar::move(IMouseState* state) {
  const bool vert = vertical();
  const int32_t c = axis(*state->get_position());
  const int32_t track_start = vert ? m_track.top : m_track.left;
  const int32_t track_end = vert ? m_track.bottom : m_track.right;
  const int32_t thumb_start = vert ? m_thumb.top : m_thumb.left;
  const int32_t thumb_end = vert ? m_thumb.bottom : m_thumb.right;
  uint32_t zone = kTrack;
  if (c < track_start)
    zone = kBefore;
  else if (c > track_end)
    zone = kAfter;
  else if (c < thumb_start)
    zone = kTrack;
  else if (c <= thumb_end)
    zone = kThumb;
  // The zone replaces the whole word, the pressed bit included.
  if (zone == m_state) return;
  m_state = zone;
  invalidate(0);
}

// The grab offset keeps the thumb under the same point of the pointer while dragging. Only the
// arrow zones move the value on the press; a press on the track moves nothing.
void CScrollBar::button_down(IMouseState* state) {
  const int32_t c = axis(*state->get_position());
  g_grab_offset = int64_t{c} - (vertical() ? m_thumb.top : m_thumb.left);
  capture_mouse();
  g_press_state = m_state;
  const uint32_t zone = m_state & kZoneMask;
  if (zone == kBefore)
    set_value(int64_t{m_value} - m_step);
  else if (zone == kAfter)
    set_value(int64_t{m_value} + m_step);
  m_state |= kPressed;
}

// The offset is where the thumb's start would be, from the track start. Example: L 198, T 20,
// range 1000, offset 89 gives 89 * 1000 / 178 = 500 plus the low end. The result is held to plus
// or minus 2^33, then to 32 bits, and set_value holds it to the range. When the thumb fills the
// track the value goes to the low end.
void CScrollBar::drag(IMouseState* state) {
  if (g_press_state != kThumb) return;
  const bool vert = vertical();
  const int64_t start = vert ? m_track.top : m_track.left;
  const int64_t end = vert ? m_track.bottom : m_track.right;
  const int64_t offset = int64_t{axis(*state->get_position())} - start - g_grab_offset;
  const int32_t lo = std::min(m_min, m_max);
  const ThumbMetrics m = thumb_metrics(end - start, lo, m_max, m_value);
  if (m.length > m.thumb) {
    const int64_t range = int64_t{m_max} - lo;
    const __int128 moved = static_cast<__int128>(offset) * range / (m.length - m.thumb);
    set_value(saturate_int32(
        static_cast<int64_t>(std::clamp<__int128>(moved, -(int64_t{1} << 33), int64_t{1} << 33)) + lo));
  } else {
    set_value(lo);
  }
}

// Every release tells receivers the value as committed, whatever zone was pressed and whether or
// not the value changed.
void CScrollBar::button_up(IMouseState*) {
  tell_receivers(true);
  release_mouse();
  m_state &= ~kPressed;
}

// Each wheel step moves the value by one unit, not by the step; positive steps lower it. Example:
// value 50 and 2 steps give 48.
void CScrollBar::wheel(IMouseState* state) { set_value(int64_t{m_value} - state->get_wheel_steps()); }

// Returning early when the word is already 0 spares a redraw on every leave.
void CScrollBar::leave(IMouseState*) {
  if (m_state == 0) return;
  m_state = 0;
  invalidate(0);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CScrollBar::draw(CRenderContext* context) {
  // Drawn in order: background over the track, thumb, both ends, then the overlay over the track,
  // which lies over the thumb.
  IStyle* style = bar_style();
  if (style)
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, m_track);
  const bool vert = vertical();
  const uint32_t zone = m_state & kZoneMask;
  const bool pressed = (m_state & kPressed) != 0;
  // The part under the pointer shows its "down" picture, the part held its
  // "hover" picture, every other part its "up" picture.
  auto look = [&](IButtonStyle* part, uint32_t part_zone) -> IGlyph* {
    if (!part) return nullptr;
    if (part_zone != zone) return part->get_up();
    return pressed ? part->get_hover() : part->get_down();
  };
  // Vertically button A is the top end and B the bottom; horizontally A is the right end and B the
  // left.
  IGlyph* a = look(m_buttons[0], vert ? kBefore : kAfter);
  IGlyph* b = look(m_buttons[1], vert ? kAfter : kBefore);
  if (IGlyph* thumb = look(m_buttons[2], kThumb)) thumb->draw_int_rect(context, m_thumb);
  const IntRect bounds = m_bounds;
  if (vert) {
    // Vertically the ends are stretched to fill from the track ends to the bounds edges.
    if (b) b->draw_int_rect(context, IntRect{m_track.left, m_track.bottom, bounds.right, bounds.bottom});
    if (a) a->draw_int_rect(context, IntRect{bounds.left, bounds.top, bounds.right, m_track.top});
  } else {
    // Horizontally the ends are drawn at their natural size, A from the track's right end and B
    // from the bounds origin.
    if (a) a->draw_at(context, Point2i{m_track.right, m_track.top});
    if (b) b->draw_at(context, Point2i{bounds.left, bounds.top});
  }
  if (style)
    if (IGlyph* overlay = style->get_overlay()) overlay->draw_int_rect(context, m_track);
}
