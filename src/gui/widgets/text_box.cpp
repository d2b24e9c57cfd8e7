// Index
//   - style helpers
//   - CSimpleLabel
//   - CTextBoxBase: construction, text, caret, keys, mouse, drawing
//   - CEditTextBox: typing, receivers
#include "gui/widgets/text_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/key_codes.h"
#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "node/ports.h"
#include "platform/utf8.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

namespace {

// Builds the style input as a link whose node field is null, with the given style in the second
// field and kNoOutput as its output; both widgets start their m_style with it.
InputLink local_style(INode* style) { return InputLink{nullptr, style, kNoOutput}; }

// Whether continuation bytes can make the bytes (not yet a whole
// character) one. Past its second byte a sequence takes any continuation
// byte; the second byte's range depends on the lead, and each of those
// ranges holds 0x80 or 0xA0.
bool begins_character(std::string_view bytes) {
  // Scratch copy of the bytes with room for the longest sequence; its tail is overwritten with
  // trial continuation bytes.
  char probe[CTextBoxBase::kMaxCharacterBytes];
  // Empty input starts nothing, and four or more bytes cannot be a beginning, since no longer
  // sequence exists for further bytes to complete.
  if (bytes.empty() || bytes.size() >= sizeof probe) return false;
  std::memcpy(probe, bytes.data(), bytes.size());
  // Tries each length from one byte more up to four; a two-byte lead alone, for example, is tested
  // as 2, 3 and 4 bytes, and the first length the walker reports as one whole sequence proves the
  // bytes can be completed.
  for (size_t total = bytes.size() + 1; total <= sizeof probe; ++total) {
    for (const char fill : {'\x80', '\xA0'}) {
      std::fill(probe + bytes.size(), probe + total, fill);
      if (platform::utf8_sequence_length(std::string_view(probe, total), 0) == total) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSimpleLabel
// ---------------------------------------------------------------------------

CSimpleLabel::CSimpleLabel() : m_style(local_style(g_label_style)) {}

// A null style falls back to the global label style; a null text leaves the label without text,
// which get_text then reports as null.
CSimpleLabel::CSimpleLabel(const IntRect& bounds, const char* text, INode* style)
    : CView(bounds), m_style(local_style(style ? style : g_label_style)) {
  if (text) {
    m_text = text;
    m_has_text = true;
  }
}

const DescriptorTable& CSimpleLabel::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IStyle::iid())});
  return table;
}

void CSimpleLabel::set_text(const char* text, bool fit) {
  // A null text is kept apart from an empty one, so get_text can hand back null.
  m_has_text = text != nullptr;
  m_text = text ? text : "";
  if (fit) {
    IStyle* look = query_style(get_style());
    IFont* font = look ? look->get_font() : nullptr;
    const IntRect& padding = padding_of(look);
    // Widths are summed in 64 bits and saturated below, so a wide text or a large padding cannot
    // wrap the int32 bounds. For example, text 80 wide with a left padding of 4 gives a width of
    // 88.
    const int64_t width =
        int64_t{font ? font_text_width(font, get_text(), -1) : 0} + 2 * int64_t{padding.left};
    const int64_t height = int64_t{font ? font_line_height(font) : 0} + 2 * int64_t{padding.top};
    // Only the right and bottom edges move; the top-left corner stays where it was.
    const IntRect r = m_bounds;
    set_bounds(IntRect{r.left, r.top, saturate_int32(r.left + width), saturate_int32(r.top + height)}, true);
  }
  invalidate(0);
}

void CSimpleLabel::draw(CRenderContext* context) {
  IStyle* look = query_style(get_style());
  if (!look) return;
  draw_glyph(look->get_background(), context, m_bounds);
  if (m_has_text) {
    if (IFont* font = look->get_font()) {
      const IntRect& padding = *look->get_padding();
      // The text starts at the bounds' top-left moved in by the padding.
      const IntRect inner = inset_rect(m_bounds, padding);
      font->draw_text(context, Point2i{inner.left, inner.top}, packed(look->get_text_colour()),
                      m_text.c_str(), -2, 0);
    }
  }
  draw_glyph(look->get_overlay(), context, m_bounds);
}

// ---------------------------------------------------------------------------
// CTextBoxBase
// ---------------------------------------------------------------------------

CTextBoxBase::CTextBoxBase() : CTextBoxBase(IntRect{0, 0, 100, 100}, nullptr, kDefaultMaxLength) {}

// A negative max_length becomes 0, which gives a buffer holding only the terminator.
CTextBoxBase::CTextBoxBase(const IntRect& bounds, const char* text, int32_t max_length)
    : CView(bounds), m_style(local_style(g_text_box_style)), m_max_length(std::max(max_length, 0)) {
  // The buffer is zero-filled and sized for max_length characters of the longest sequence plus the
  // terminator, so 256 characters take 1025 bytes. It is never reallocated, so every edit must
  // stay inside it.
  m_text = new char[static_cast<size_t>(m_max_length) * kMaxCharacterBytes + 1]();
  assign(text);
  // The text rectangle depends on the style's padding, so it is computed once m_style is set.
  update_text_rect();
}

CTextBoxBase::~CTextBoxBase() { delete[] m_text; }

const DescriptorTable& CTextBoxBase::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IStyle::iid())});
  return table;
}

IFont* CTextBoxBase::font() {
  IStyle* look = style();
  return look ? look->get_font() : nullptr;
}

// Rebuilt from the current bounds and style; draw also calls it on every frame.
void CTextBoxBase::update_text_rect() {
  const IntRect& p = padding_of(style());
  m_text_rect = inset_rect(m_bounds, p);
}

void CTextBoxBase::set_bounds(const IntRect& rect, bool notify) {
  CView::set_bounds(rect, notify);
  update_text_rect();
}

void CTextBoxBase::update_selection() {
  // Caret and anchor can sit in either order; lo and hi are the ordered pair, clamped to the text
  // in case either points past its end.
  m_sel_lo = std::clamp(std::min(m_caret, m_anchor), 0, m_length);
  m_sel_hi = std::clamp(std::max(m_caret, m_anchor), 0, m_length);
  IFont* f = font();
  // Pixel offsets of the selection ends from the start of the text, measured over the first lo and
  // hi characters; draw uses them for the select bar and the I-beam.
  m_sel_lo_x = f ? font_text_width(f, m_text, m_sel_lo) : 0;
  m_sel_hi_x = f ? font_text_width(f, m_text, m_sel_hi) : 0;
}

size_t CTextBoxBase::offset_of(int32_t n) const {
  // A negative n counts as 0, so it maps to byte 0.
  return platform::utf8_offset(std::string_view(m_text, m_size), static_cast<size_t>(std::max(n, 0)));
}

void CTextBoxBase::assign(const char* text) {
  const std::string_view whole = text ? text : "";
  // A prefix of whole characters walks as they did in the whole text, so
  // the cut never leaves part of one.
  m_size = platform::utf8_offset(whole, static_cast<size_t>(m_max_length));
  // A prefix of max_length characters takes at most four bytes each, so the copy fits the buffer.
  std::memcpy(m_text, whole.data(), m_size);
  m_text[m_size] = '\0';
  // The length is counted from the copied bytes, so a short text gives its real count rather than
  // max_length.
  m_length = static_cast<int32_t>(platform::utf8_length(std::string_view(m_text, m_size)));
}

void CTextBoxBase::set_text(const char* text, bool select_all) {
  if (!text) text = "";
  // Setting the text it already holds keeps the caret, selection and scroll, and triggers no
  // redraw.
  if (std::strcmp(text, m_text) == 0) return;
  assign(text);
  m_caret = 0;
  // With select_all the caret is at 0 and the anchor at the end, so all the text is selected.
  m_anchor = select_all ? m_length : 0;
  update_selection();
  invalidate(0);
}

void CTextBoxBase::set_int(int32_t value) {
  // The comparison is with the stored number, not with the text, so edits typed into the box do
  // not change what counts as the same value.
  if (value == m_number.i) return;
  m_number.i = value;
  char buffer[32];
  // Thirty-two bytes hold any int32 in decimal, sign included.
  std::snprintf(buffer, sizeof buffer, "%d", value);
  // assign leaves the caret and anchor alone; update_selection then clamps the selection to the
  // new length.
  assign(buffer);
  update_selection();
  invalidate(0);
  on_text_changed();
}

void CTextBoxBase::set_float(float value) {
  if (value == m_number.f) return;
  m_number.f = value;
  char buffer[64];
  // %f prints six decimals, so 1.5 becomes 1.500000, which assign then cuts to max_length
  // characters.
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  assign(buffer);
  update_selection();
  invalidate(0);
  on_text_changed();
}

int32_t CTextBoxBase::delete_chars(int32_t pos, int32_t count) {
  // Out-of-range requests change nothing and only return the length; the sum is taken in 64 bits
  // so pos plus count cannot overflow. With length 5, pos 3 and count 3 the request is refused.
  if (pos < 0 || count < 0 || int64_t{pos} + count > m_length) return m_length;
  // Character positions become byte offsets before any bytes move.
  const size_t from = offset_of(pos), to = offset_of(pos + count);
  // Moves the tail down over the removed bytes; the +1 carries the terminator along.
  std::memmove(m_text + from, m_text + to, m_size - to + 1);
  m_size -= to - from;
  // Stray bytes on both sides of what went can join into one character:
  // count again.
  m_length = static_cast<int32_t>(platform::utf8_length(std::string_view(m_text, m_size)));
  // Caret and anchor both land on pos, so any selection ends.
  set_caret(pos, false);
  invalidate(0);
  on_text_changed();
  return m_length;
}

bool CTextBoxBase::set_caret(int32_t pos, bool extend) {
  // Positions outside 0..length are pulled in, so callers may pass caret-1 at the start or caret+1
  // at the end.
  pos = std::clamp(pos, 0, m_length);
  // Without extend, the anchor follows the caret and the selection collapses.
  const int32_t anchor = std::clamp(extend ? m_anchor : pos, 0, m_length);
  if (pos == m_caret && anchor == m_anchor) return false;
  m_caret = pos;
  m_anchor = anchor;
  IFont* f = font();
  const int32_t caret_x = f ? font_text_width(f, m_text, m_caret) : 0;
  const int64_t width = int64_t(m_text_rect.right) - m_text_rect.left;
  // Keeps the caret in view: scrolls left to the caret when it lies before the visible part, or
  // right so that it sits just inside the right edge. With width 100, scroll 0 and the caret at x
  // 130, the scroll becomes 30; with the caret then at x 20, it becomes 20.
  if (caret_x < m_scroll)
    m_scroll = caret_x;
  else if (int64_t(caret_x) - m_scroll >= width)
    m_scroll = static_cast<int32_t>(std::clamp<int64_t>(caret_x - width, 0, caret_x));
  update_selection();
  invalidate(0);
  return true;
}

void CTextBoxBase::key_down(uint32_t key, IKeyState* keys) {
  // A null key state counts as neither Shift nor Control held.
  const bool shift = keys && keys->is_key_down(key_code::kShift);
  const bool control = keys && keys->is_key_down(key_code::kControl);
  // Taken before any edit, because delete_chars moves the caret.
  const bool selection = m_caret != m_anchor;
  switch (key) {
    case key_code::kRight:
      // Control jumps to the end; Shift keeps the anchor, so the selection grows or shrinks.
      set_caret(control ? m_length : m_caret + 1, shift);
      break;
    case key_code::kLeft:
      set_caret(control ? 0 : m_caret - 1, shift);
      break;
    case key_code::kHome:
      set_caret(0, shift);
      break;
    case key_code::kEnd:
      set_caret(m_length, shift);
      break;
    case key_code::kBackspace:
      // Backspace at the start still goes through delete_chars, which removes nothing there but
      // sends a change notice.
      if (selection)
        delete_chars(m_sel_lo, m_sel_hi - m_sel_lo);
      else if (m_caret > 0)
        delete_chars(m_caret - 1, 1);
      else
        delete_chars(0, 0);
      break;
    case key_code::kDelete:
      // Delete at the end asks for one character past the length, which delete_chars refuses
      // without a notice.
      if (selection)
        delete_chars(m_sel_lo, m_sel_hi - m_sel_lo);
      else
        delete_chars(m_caret, 1);
      break;
    case key_code::kEnter:
      // Enter only notifies; the text is left as it is.
      on_enter();
      break;
    default:
      break;
  }
}

void CTextBoxBase::type_character(std::string_view character) {
  // A selection is removed first; delete_chars leaves the caret and anchor at its start, which is
  // where the new character goes.
  if (m_caret != m_anchor) delete_chars(m_sel_lo, m_sel_hi - m_sel_lo);
  // Clamped in case the caret lies past the text.
  const int32_t pos = std::min(m_caret, m_length);
  // Inserts only when the caret is inside the limit and the bytes are 1 to 4 long; otherwise
  // nothing is inserted, but the caret step and change notice below still run. With max 3, text
  // "abc" and caret 3, nothing goes in; with caret 1, "c" falls off and the character goes in at
  // 1.
  if (pos < m_max_length && !character.empty() && character.size() <= static_cast<size_t>(kMaxCharacterBytes)) {
    // In a full box the last character falls off first, so the buffer
    // (max_length characters of at most four bytes) always has room.
    if (m_length == m_max_length) {
      // Cuts the text to its first length-1 characters by moving m_size back to where the last one
      // starts.
      m_size = offset_of(m_length - 1);
      --m_length;
    }
    const size_t at = offset_of(pos);
    // Shifts the bytes from the caret onward right by the character's size; the terminator is
    // rewritten after the copy.
    std::memmove(m_text + at + character.size(), m_text + at, m_size - at);
    std::memcpy(m_text + at, character.data(), character.size());
    m_size += character.size();
    m_text[m_size] = '\0';
    // A whole character joins none of its neighbours (one more in the
    // count); counting keeps the count true whatever came in.
    m_length = static_cast<int32_t>(platform::utf8_length(std::string_view(m_text, m_size)));
  }
  // The caret moves past the new character; set_caret clamps it to the length.
  set_caret(pos + 1, false);
  on_text_changed();
}

void CTextBoxBase::button_down(IMouseState* state) {
  IFont* f = font();
  // Turns the pointer's x into a pixel offset into the whole text by undoing the rectangle's left
  // edge and the scroll; the 64-bit sum is saturated into int32.
  const int32_t x = saturate_int32(int64_t(state->get_position()->x) - m_text_rect.left + m_scroll);
  // The count of characters that fit in that width becomes the caret; without a font the caret
  // goes to 0.
  set_caret(f ? font_chars_fitting_width(f, m_text, x) : 0, false);
  // Released again in button_up.
  capture_mouse();
  request_focus();
}

void CTextBoxBase::drag(IMouseState* state) {
  const int32_t px = state->get_position()->x;
  // Dragging past the left or right edge moves the caret one character per call, and set_caret
  // scrolls the text to follow.
  if (px < m_text_rect.left) {
    set_caret(m_caret - 1, true);
  } else if (px > m_text_rect.right) {
    set_caret(m_caret + 1, true);
  } else {
    IFont* f = font();
    set_caret(
        f ? font_chars_fitting_width(f, m_text, saturate_int32(int64_t(px) - m_text_rect.left + m_scroll))
          : 0,
        true);
  }
}

void CTextBoxBase::button_up(IMouseState*) { release_mouse(); }

void CTextBoxBase::enter(IMouseState* state) {
  CView::enter(state);
  invalidate(0);
}

void CTextBoxBase::leave(IMouseState* state) {
  CView::leave(state);
  invalidate(0);
}

void CTextBoxBase::double_click(IMouseState*) {
  // Sets caret and anchor directly rather than through set_caret, so the scroll stays where it
  // was.
  m_caret = m_length;
  m_anchor = 0;
  update_selection();
  invalidate(0);
}

void CTextBoxBase::draw(CRenderContext* context) {
  IStyle* look = style();
  if (!look) return;
  // Rebuilt each frame, so a changed padding in the style applies without a set_bounds call.
  update_text_rect();
  draw_glyph(look->get_background(), context, m_bounds);
  // Text starts at the rectangle's left minus the scroll; x_at saturates each 64-bit x. With left
  // 10, scroll 30 and dx 50, the result is 30.
  const int64_t x_text = int64_t(m_text_rect.left) - m_scroll;
  auto x_at = [x_text](int64_t dx) { return saturate_int32(x_text + dx); };
  const int32_t x0 = x_at(0);
  const int32_t top = m_text_rect.top;
  IFont* f = look->get_font();
  if (m_length > 0 && f) {
    // Clipping to the text rectangle hides the parts scrolled out on either side.
    context->push_scissor();
    context->intersect_scissor(m_text_rect);
    const uint32_t colour = packed(look->get_text_colour());
    // Without a selection the whole text is drawn in one call. Otherwise the select bar goes down
    // first, then the text before and after the selection in the normal colour, and the selected
    // span on top in the selected colour.
    if (m_caret == m_anchor) {
      f->draw_text(context, Point2i{x0, top}, colour, m_text, m_length, 0);
    } else {
      draw_glyph(look->get_select_bar(), context,
                 IntRect{x_at(m_sel_lo_x), top, x_at(m_sel_hi_x), m_text_rect.bottom});
      if (m_sel_lo > 0) f->draw_text(context, Point2i{x0, top}, colour, m_text, m_sel_lo, 0);
      // Starts at the byte where character sel_hi begins; the count passed is in characters.
      f->draw_text(context, Point2i{x_at(m_sel_hi_x), top}, colour, m_text + offset_of(m_sel_hi),
                   m_length - m_sel_hi, 0);
      f->draw_text(context, Point2i{x_at(m_sel_lo_x), top}, packed(look->get_selected_text_colour()),
                   m_text + offset_of(m_sel_lo), m_sel_hi - m_sel_lo, 0);
    }
    context->pop_scissor();
  }
  if (is_focused()) {
    // The caret is the high end when it lies past the anchor, else the low end; the I-beam is 2
    // pixels wide.
    const int32_t caret_x = m_caret > m_anchor ? m_sel_hi_x : m_sel_lo_x;
    draw_glyph(look->get_i_beam(), context,
               IntRect{x_at(caret_x), top, x_at(int64_t(caret_x) + 2), m_text_rect.bottom});
  }
  draw_glyph(look->get_overlay(), context, m_bounds);
}

// ---------------------------------------------------------------------------
// CEditTextBox
// ---------------------------------------------------------------------------

const DescriptorTable& CEditTextBox::outputs() {
  // Output 0 carries the text to ITextReceiver consumers.
  static const DescriptorTable table(nullptr, {port_entry("text", "Output Text", ITextReceiver::iid())});
  return table;
}

void CEditTextBox::add_text_listener(ITextReceiver* receiver) {
  if (!receiver) return;
  // Recorded with a null consumer and the receiver as data; tell_receivers tells these apart from
  // node links by the null consumer.
  if (OutputLinkArray* links = get_output_links(0)) links->push_back(OutputLink{nullptr, 0, receiver});
}

void CEditTextBox::character(uint32_t code, IKeyState*) {
  // The gathered bytes are taken out first, so every return below, rejected codes included, drops
  // them.
  const int32_t pending = m_pending_size;
  m_pending_size = 0;
  if (code < 32 || code == 127 || code > 255) return;
  // Only codes 32..126 and 128..255 reach here, each as one byte.
  const char byte = static_cast<char>(static_cast<unsigned char>(code));
  // The new byte is first tried as the next byte of the gathered ones; if that cannot lead to a
  // character, it is tried alone.
  if (pending > 0) {
    // pending is at most 3, since begins_character refuses four bytes, so pending plus the new
    // byte fits in four.
    char joined[kMaxCharacterBytes];
    std::memcpy(joined, m_pending, static_cast<size_t>(pending));
    joined[pending] = byte;
    if (take_bytes(std::string_view(joined, static_cast<size_t>(pending) + 1))) return;
  }
  take_bytes(std::string_view(&byte, 1));
}

bool CEditTextBox::take_bytes(std::string_view bytes) {
  // Bytes that form exactly one whole sequence go in as a character.
  if (platform::utf8_sequence_length(bytes, 0) == bytes.size()) {
    type_character(bytes);
    return true;
  }
  // Kept for later only when some continuation could complete them.
  if (!begins_character(bytes)) return false;
  std::memcpy(m_pending, bytes.data(), bytes.size());
  m_pending_size = static_cast<int32_t>(bytes.size());
  return true;
}

void CEditTextBox::key_down(uint32_t key, IKeyState* keys) {
  // Dropped before the base handles the key, so a half-typed character never joins bytes typed
  // after an edit.
  m_pending_size = 0;
  CTextBoxBase::key_down(key, keys);
}

void CEditTextBox::clear_focused() {
  m_pending_size = 0;
  CTextBoxBase::clear_focused();
}

void CEditTextBox::on_enter() { tell_receivers(true); }
void CEditTextBox::on_text_changed() { tell_receivers(false); }

void CEditTextBox::tell_receivers(bool entered) {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // A receiver may change the links: walk a copy.
  const std::vector<OutputLink> copy = links->records();
  for (const OutputLink& link : copy) {
    ITextReceiver* receiver = nullptr;
    // A null consumer marks a listener from add_text_listener, whose data is the receiver itself.
    if (!link.consumer) {
      receiver = static_cast<ITextReceiver*>(link.consumer_data);
    } else {
      // Only an input that takes text receivers hands out one; any other
      // input's data is storage of some other kind.
      PortHandle port = input_port(link.consumer, link.consumer_input);
      const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
      if (!record || !is_equal_guid(record->type, ITextReceiver::iid()) || !link.consumer_data) continue;
      void* answer = nullptr;
      if (static_cast<IUnknown*>(link.consumer_data)->QueryInterface(ITextReceiver::iid(), &answer) != S_OK)
        continue;
      receiver = static_cast<ITextReceiver*>(answer);
    }
    if (!receiver) continue;
    // Enter goes to text_entered and a change to text_changed; both pass the box as sender along
    // with its current buffer.
    if (entered)
      receiver->text_entered(this, m_text);
    else
      receiver->text_changed(this, m_text);
  }
}
