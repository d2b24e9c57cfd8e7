// Index
//   - helpers: receivers of the output, number texts
//   - CNumBoxBase: construction, ports, layout, drawing, zones, mouse, telling
//   - CNumBoxi
//   - CNumBoxf
#include "gui/widgets/num_box.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/skin.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "render/render_context.h"

namespace {

// Calls f on every receiver of the output, in link order: records added by
// code carry the receiver itself; a linked input hands out its data, asked
// for the interface only when the input is typed with it.
template <class R, class F>
void for_each_receiver(INode* sender, OutputLinkArray* links, F&& f) {
  // Without an output array there is nothing to tell, and f is never called.
  if (!links) return;
  // A receiver may change the links: walk a copy.
  const std::vector<OutputLink> copy = links->records();
  for (const OutputLink& link : copy) {
    R* receiver = nullptr;
    // A record without a consumer was added by add_listener_record: its data is the receiver
    // pointer itself and is cast without being asked for the interface.
    if (!link.consumer) {
      receiver = static_cast<R*>(link.consumer_data);
    } else {
      PortHandle port = input_port(link.consumer, link.consumer_input);
      const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
      // A linked input is used only when its descriptor's type is R's interface id and the link
      // carries data; any other record is skipped without a log line.
      if (!record || !is_equal_guid(record->type, R::iid()) || !link.consumer_data) continue;
      void* answer = nullptr;
      // The link's data is asked for R, and a refusal skips the record.
      if (static_cast<IUnknown*>(link.consumer_data)->QueryInterface(R::iid(), &answer) != S_OK) continue;
      receiver = static_cast<R*>(answer);
    }
    if (receiver) f(receiver);
  }
  (void)sender;
}

template <class R, class V>
void tell_receivers(INode* sender, OutputLinkArray* links, V value, bool committed) {
  // Every receiver gets the same value; committed only picks value_committed over value_changed.
  for_each_receiver<R>(sender, links, [&](R* r) {
    if (committed)
      r->value_committed(sender, value);
    else
      r->value_changed(sender, value);
  });
}

// Texts as the text box writes them for set_int and set_float.
void int_text(char (&buffer)[32], int32_t v) { std::snprintf(buffer, sizeof buffer, "%d", v); }
// "%f" always writes six decimals, so 0 becomes "0.000000". The largest finite float has 39 digits
// before the point, so 64 bytes hold any finite value.
void float_text(char (&buffer)[64], float v) { std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v)); }

// The whole text as a number, or false (empty, trailing characters, out of
// range, not finite).
bool parse_whole_int(const char* text, int64_t* out) {
  if (!text || !*text) return false;
  // errno is cleared first, so that an ERANGE left over from an earlier call is not read as this
  // parse's.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // A text with no digits leaves end at text, and trailing characters such as "12a" stop before
  // the end, so both are refused. A number beyond int32 but within long long is accepted here and
  // clamped by the caller.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool parse_whole_float(const char* text, float* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  // Text such as "inf" or "nan" parses without ERANGE, so isfinite is what refuses it. An overflow
  // such as "1e40" sets ERANGE.
  const float v = std::strtof(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// CNumBoxi and CNumBoxf share the three fixed parts and differ only by their keys, 503 and 504.
GUID spinner_class_id(uint32_t key) { return make_special_class_id(123123, 12314512, 125123, key); }

}  // namespace

// ---------------------------------------------------------------------------
// CNumBoxBase
// ---------------------------------------------------------------------------

CNumBoxBase::CNumBoxBase() : CViewGroup(IntRect{0, 0, 100, 100}) {
  GuiSkin& skin = gui_skin();
  // Each piece takes three slots: its base picture, then base+1 (pressed) and base+2 (hovered).
  // draw adds these offsets to the base.
  for (int i = 0; i < 3; ++i) {
    m_glyphs[i] = skin.vertical_button1[i];
    m_glyphs[3 + i] = skin.vertical_button2[i];
    m_glyphs[6 + i] = skin.vertical_thumb;
  }
  // The text box starts at the default 100-pixel width less the arrow column, which matches the
  // bounds given above.
  m_text_box = new CEditTextBox(IntRect{0, 0, 100 - arrow_width(), 100}, "", 64);
  // This is the spinner's own reference, dropped in the destructor.
  m_text_box->AddRef();
  add_own_part(m_text_box);
  m_text_box->add_text_listener(&m_text_listener);
}

CNumBoxBase::~CNumBoxBase() {
  // The text box may outlive the spinner in someone's hands: it must not
  // call back into it.
  if (OutputLinkArray* links = m_text_box->get_output_links(0))
    links->erase_if([this](const OutputLink& l) { return !l.consumer && l.consumer_data == &m_text_listener; });
  // The record is erased before the release, because the release may end the spinner's hold on the
  // text box for good.
  m_text_box->Release();
}

HRESULT CNumBoxBase::TextListener::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is answered too, so the listener can be queried as its own base.
  if (is_equal_guid(riid, ITextReceiver::iid()) || is_equal_guid(riid, IID_IUnknown)) {
    *out = static_cast<ITextReceiver*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void CNumBoxBase::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  PortHandle port = input_port(consumer, consumer_input);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  // A refused link is logged and the method returns, so the output's links stay as they were.
  if (!record || !is_equal_guid(record->type, receiver_iid())) {
    log_line() << "A spinner's value goes only to inputs of its receiver type; input " << consumer_input << " of "
               << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
    return;
  }
  CTableNode::connect_output(output, consumer, consumer_input);
}

// Without glyph 0 the width is 0 and the text box takes the whole width.
int32_t CNumBoxBase::arrow_width() { return m_glyphs[0] ? m_glyphs[0]->get_width() : 0; }

void CNumBoxBase::set_bounds(const IntRect& rect, bool notify) {
  CViewGroupBase::set_bounds(rect, notify);
  const IntRect b = m_bounds;
  // The subtraction is done in 64 bits and floored at INT32_MIN. With right at INT32_MIN+5 and a
  // 16-pixel column, the edge becomes INT32_MIN instead of wrapping around.
  const int32_t right = static_cast<int32_t>(std::max<int64_t>(int64_t(b.right) - arrow_width(), INT32_MIN));
  // A reference on the text box is held while its set_bounds runs.
  ViewRef hold(m_text_box);
  m_text_box->set_bounds(IntRect{b.left, b.top, right, b.bottom}, false);
}

CNumBoxBase::ArrowColumn CNumBoxBase::arrow_column() {
  auto natural = [this](int index) -> int64_t {
    // A missing glyph, or one with a negative height, counts as 0 high.
    return m_glyphs[index] ? std::max<int32_t>(m_glyphs[index]->get_height(), 0) : 0;
  };
  const int64_t upper = natural(0), middle = natural(6), lower = natural(3);
  const int64_t total = upper + middle + lower;
  const int64_t room = std::max<int64_t>(int64_t(m_bounds.bottom) - m_bounds.top, 0);
  // Example: pieces of 10, 20 and 10 in a room of 60 keep their natural heights. The column is 40
  // high, and zone_at counts everything below it as the lower piece.
  if (total <= room) return ArrowColumn{int32_t(upper), int32_t(middle), int32_t(lower)};
  // Too tall for the box: every piece shrinks by the same ratio, and the
  // middle one takes what rounding leaves, so the column ends at the
  // bottom edge.
  const int64_t up = upper * room / total, down = lower * room / total;
  return ArrowColumn{int32_t(up), int32_t(room - up - down), int32_t(down)};
}

void CNumBoxBase::draw(CRenderContext* context) {
  const IntRect b = m_bounds;
  const int32_t x = static_cast<int32_t>(std::max<int64_t>(int64_t(b.right) - arrow_width(), INT32_MIN));
  int64_t y = b.top;
  // The offset added to the piece's base: 1 gives the pressed picture, 2 the hovered one.
  const uint32_t look = (m_zone & kPressed) ? 1 : 2;
  // While a button is held, the piece first pressed stays lit even when the pointer moves over
  // another piece.
  const uint32_t active = m_press != 0 ? (m_press & 3) : (m_zone & 3);
  const ArrowColumn column = arrow_column();
  auto piece = [&](int base, uint32_t zone, int32_t height) {
    IGlyph* g = m_glyphs[active == zone ? base + look : base];
    if (!g) return;
    // Sums are made in 64 bits and clamped, so a far-off box cannot overflow int32.
    const int64_t top = std::clamp<int64_t>(y, INT32_MIN, INT32_MAX);
    const int64_t bottom = std::clamp<int64_t>(y + height, INT32_MIN, INT32_MAX);
    const int64_t right = std::clamp<int64_t>(int64_t(x) + g->get_width(), INT32_MIN, INT32_MAX);
    g->draw_int_rect(context, IntRect{x, int32_t(top), int32_t(right), int32_t(bottom)});
    y += height;
  };
  // The middle picture's fixed top and bottom parts are taller than a
  // very small box gives it: the column is clipped to the spinner.
  context->push_scissor();
  context->intersect_scissor(IntRect{x, b.top, b.right, b.bottom});
  piece(0, 1, column.upper);
  piece(6, 2, column.middle);
  piece(3, 3, column.lower);
  context->pop_scissor();
  m_text_box->draw(context);
}

bool CNumBoxBase::request_child_redraw(IView*, const RectRegion& region) {
  // The child is dropped: the region is reported as the spinner's own. The result is false when
  // there is no parent.
  return m_parent_container && m_parent_container->request_child_redraw(this, region);
}

bool CNumBoxBase::request_child_redraw_clipped(IView*, const IntRect& rect) {
  return m_parent_container && m_parent_container->request_child_redraw_clipped(this, rect);
}

uint32_t CNumBoxBase::zone_at(int32_t y) {
  const ArrowColumn column = arrow_column();
  // The zones use the same column as drawing. With top 0 and pieces of 7, 16 and 7, y 5 gives 1, y
  // 7 gives 2, and y 23 or lower gives 3.
  const int64_t y1 = int64_t(m_bounds.top) + column.upper;
  if (y < y1) return 1;
  if (y < y1 + column.middle) return 2;
  return 3;
}

void CNumBoxBase::update_zone(IMouseState* state) {
  // Only y decides the zone, so a piece is also lit while the pointer is over the text box.
  const uint32_t zone = zone_at(state->get_position()->y);
  if (zone == (m_zone & 3)) return;
  // The pressed bit is kept; only bits 0-1 are replaced.
  m_zone = (m_zone & ~3u) | zone;
  redraw_spinner();
}

void CNumBoxBase::enter(IMouseState* state) {
  CViewGroupBase::enter(state);
  update_zone(state);
}

void CNumBoxBase::leave(IMouseState* state) {
  CViewGroupBase::leave(state);
  // Only enter and move set the piece under the pointer: without this the
  // last piece hovered would stay lit after the pointer has gone.
  if ((m_zone & 3) == 0) return;
  m_zone &= ~3u;
  redraw_spinner();
}

void CNumBoxBase::move(IMouseState* state) {
  CViewGroupBase::move(state);
  // While a button is held the zone is frozen, so the pressed piece keeps its look.
  if (state->get_buttons() == 0) update_zone(state);
}

void CNumBoxBase::button_down(IMouseState* state) {
  if (IView* target = mouse_target()) {
    // Focus is read before routing, so only the click that brings the focus selects the whole
    // text.
    const bool had_focus = get_focused_child() == static_cast<IView*>(m_text_box);
    CViewGroupBase::button_down(state);
    // The click that puts the caret into the number selects all of it, so
    // that what is typed next replaces the number instead of running into
    // its digits ("0.000000" and 42 would make 0.00000042).
    if (target == static_cast<IView*>(m_text_box) && !had_focus &&
        get_focused_child() == static_cast<IView*>(m_text_box)) {
      m_text_box->set_caret(0, false);
      m_text_box->set_caret(m_text_box->length(), true);
    }
    return;
  }
  // The press on the arrow column is remembered in m_press, with the pressed bit, for drag and
  // draw until the release.
  m_zone |= kPressed;
  m_press = m_zone;
  // The capture keeps drag and button_up coming to the spinner when the pointer leaves its bounds.
  capture_mouse();
  const uint32_t zone = m_zone & 3;
  // A click on the middle piece lowers the value by one, just as the lower piece does.
  if (zone == 1)
    step(1);
  else if (zone == 2 || zone == 3)
    step(-1);
  redraw_spinner();
}

void CNumBoxBase::drag(IMouseState* state) {
  CViewGroupBase::drag(state);
  // Moving up (a negative movement) raises the value.
  if ((m_press & 3) == 2) step(-int64_t(state->get_movement()->y));
}

void CNumBoxBase::button_up(IMouseState* state) {
  // Every release commits the current value, including a release that ends a click routed to the
  // text box.
  CViewGroupBase::button_up(state);
  m_zone &= ~kPressed;
  m_press = 0;
  redraw_spinner();
  release_mouse();
  commit();
}

void CNumBoxBase::on_attribute_set(uint32_t index) {
  CViewGroupBase::on_attribute_set(index);
  // Index 0 is the group's "bounds"; only the later indices, "min" and "max", clamp the value
  // again.
  if (index > 0) range_set();
}

void CNumBoxBase::answer_heard(INode* sender, bool same_value, bool committed) {
  if (same_value || sender == static_cast<INode*>(m_text_box)) return;
  // Two spinners told of each other's values would answer for ever.
  if (m_forwarding) return;
  m_forwarding = true;
  // The spinner's own value is sent, not the value it heard.
  tell(committed);
  m_forwarding = false;
  redraw_spinner();
}

void CNumBoxBase::add_listener_record(void* receiver) {
  if (!receiver) return;
  // The null consumer marks this record as added by code, which is how for_each_receiver tells it
  // apart.
  if (OutputLinkArray* links = get_output_links(0)) links->push_back(OutputLink{nullptr, 0, receiver});
}

// ---------------------------------------------------------------------------
// CNumBoxi
// ---------------------------------------------------------------------------

const GUID& CNumBoxi::class_id() {
  static const GUID id = spinner_class_id(kClassKey);
  return id;
}

CNumBoxi::CNumBoxi() {
  char text[32];
  int_text(text, m_value);
  m_text_box->set_text(text, false);
}

const DescriptorTable& CNumBoxi::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("value", "Output value", INode::iid())});
  return table;
}

const DescriptorTable& CNumBoxi::attributes() {
  static const DescriptorTable table(&CViewGroupBase::attributes(),
                                     {HALVREN_ATTRIBUTE(CNumBoxi, m_min, "min", "minimum", type_code::kInt),
                                      HALVREN_ATTRIBUTE(CNumBoxi, m_max, "max", "maximum", type_code::kInt)});
  return table;
}

HRESULT CNumBoxi::Receiver::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IIntValueReceiver::iid())) {
    *out = static_cast<IIntValueReceiver*>(this);
    return S_OK;
  }
  // Any other interface is answered by the spinner itself.
  return m_owner->QueryInterface(riid, out);
}

void CNumBoxi::set_value(int32_t value) {
  const int32_t lo = lowest();
  // Example: with a range of 0 to 100, a value of 150 becomes 100 and -5 becomes 0.
  const int32_t v = value > m_max ? m_max : (value < lo ? lo : value);
  // An unchanged value updates no text and tells no receiver.
  if (v == m_value) return;
  m_value = v;
  m_text_box->set_int(v);
  tell(false);
}

void CNumBoxi::set_range(int32_t min, int32_t max) {
  // Example: set_range(10, 5) stores min 5 and max 5.
  m_min = min > max ? max : min;
  m_max = max;
  set_value(m_value);
}

void CNumBoxi::step(int64_t delta) {
  // The sum is made in 64 bits, so INT32_MAX plus one clamps to max instead of wrapping around.
  set_value(static_cast<int32_t>(std::clamp<int64_t>(int64_t(m_value) + delta, lowest(), m_max)));
}

void CNumBoxi::enter_text(const char* text) {
  int64_t parsed = 0;
  const bool number = parse_whole_int(text, &parsed);
  // Example: "500" typed with max 100 stores 100.
  if (number) set_value(static_cast<int32_t>(std::clamp<int64_t>(parsed, lowest(), m_max)));
  // Whatever was typed, the box shows the value (a clamped or refused
  // entry would otherwise stay in it).
  char shown[32];
  int_text(shown, m_value);
  m_text_box->set_text(shown, false);
  // Any valid number is committed, even when set_value kept the same value and so told no one.
  if (number) tell(true);
}

void CNumBoxi::tell(bool committed) {
  tell_receivers<IIntValueReceiver>(this, get_output_links(0), m_value, committed);
}

// ---------------------------------------------------------------------------
// CNumBoxf
// ---------------------------------------------------------------------------

const GUID& CNumBoxf::class_id() {
  static const GUID id = spinner_class_id(kClassKey);
  return id;
}

CNumBoxf::CNumBoxf() {
  char text[64];
  float_text(text, m_value);
  m_text_box->set_text(text, false);
}

const DescriptorTable& CNumBoxf::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("value", "Output value", IFloatValueReceiver::iid())});
  return table;
}

const DescriptorTable& CNumBoxf::attributes() {
  static const DescriptorTable table(&CViewGroupBase::attributes(),
                                     {HALVREN_ATTRIBUTE(CNumBoxf, m_min, "min", "minimum", type_code::kFloat),
                                      HALVREN_ATTRIBUTE(CNumBoxf, m_max, "max", "maximum", type_code::kFloat)});
  return table;
}

HRESULT CNumBoxf::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IFloatValueReceiver::iid())) {
    *out = static_cast<IFloatValueReceiver*>(&m_receiver);
    return S_OK;
  }
  return CNumBoxBase::QueryInterface(riid, out);
}

void CNumBoxf::set_value(float value) {
  // NaN is refused here because both comparisons below are false for NaN, which would store it.
  if (std::isnan(value)) return;
  const float lo = std::min(m_min, m_max);
  const float v = value > m_max ? m_max : (value < lo ? lo : value);
  // -0.0 compares equal to 0.0, so it counts as no change.
  if (v == m_value) return;
  m_value = v;
  m_text_box->set_float(v);
  tell(false);
}

void CNumBoxf::set_range(float min, float max) {
  // A NaN bound leaves the whole range unchanged.
  if (std::isnan(min) || std::isnan(max)) return;
  m_min = min > max ? max : min;
  m_max = max;
  set_value(m_value);
}

void CNumBoxf::range_set() {
  // Only a document's bounds are repaired here; set_range never stores NaN.
  for (float* bound : {&m_min, &m_max}) {
    if (std::isnan(*bound)) {
      log_line() << "A spinner's range bound is not a number; it counts as 0.";
      *bound = 0.0f;
    }
  }
  set_value(m_value);
}

// step has no clamp of its own; set_value clamps the result to the range.
void CNumBoxf::step(int64_t delta) { set_value(m_value + static_cast<float>(delta)); }

void CNumBoxf::enter_text(const char* text) {
  float parsed = 0.0f;
  const bool number = parse_whole_float(text, &parsed);
  // The parsed number is clamped by set_value; "inf" and "nan" were already refused by
  // parse_whole_float.
  if (number) set_value(parsed);
  char shown[64];
  float_text(shown, m_value);
  m_text_box->set_text(shown, false);
  if (number) tell(true);
}

void CNumBoxf::tell(bool committed) {
  tell_receivers<IFloatValueReceiver>(this, get_output_links(0), m_value, committed);
}
