// Index
//   - helpers (font)
//   - construction, ports, style and item style
//   - layout: row metrics, clamp, the scroll client and host calls
//   - selection and events
//   - list notices
//   - drawing
#include "gui/list_view/list_view.h"

#include <algorithm>
#include <cstring>

#include "gui/key_codes.h"
#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "node/util/log.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

namespace {

// A missing style gives a null font, so every caller checks the font before measuring or drawing
// text.
IFont* font_of(IStyle* style) { return style ? style->get_font() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, ports, styles
// ---------------------------------------------------------------------------

CListView::CListView() : m_style{nullptr, g_list_style, kNoOutput} {
  // The view listens to its embedded selection modifier, so notices reach it from the modifier
  // rather than from the source list directly.
  m_selection.add_listener(this);
  // Sets the widest-row measure and a valid scroll position before any host or source is attached.
  measure_widest();
  clamp();
}

CListView::~CListView() {
  // Stops listening before the embedded modifier is destroyed, then releases any held item style
  // through set_item_style.
  m_selection.remove_listener(this);
  set_item_style(nullptr);
}

const DescriptorTable& CListView::inputs() {
  // Two input ports, a list and a style, with no base table; get_input_storage and set_input_link
  // tell them apart by kListInput and kStyleInput.
  static const DescriptorTable table(
      nullptr, {port_entry("list", "input list", IList::iid()), port_entry("style", "style", IStyle::iid())});
  return table;
}

const DescriptorTable& CListView::attributes() {
  // Extends CView's attributes with pixel_scroll; on_attribute_set recognises it by this key to
  // trigger a relayout.
  static const DescriptorTable table(
      &CView::attributes(), {HALVREN_ATTRIBUTE(CListView, m_pixel_scroll, "pixel_scroll", "pixel scroll", type_code::kBool)});
  return table;
}

HRESULT CListView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Asking for the list port type yields this view's listener side, and asking for IScrollClient
  // yields the scroll client. A scroll host finds the view through this call, and every other
  // interface goes to CView.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IScrollClient::iid())) {
    *out = static_cast<IScrollClient*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

InputLink* CListView::get_input_storage(uint32_t input) {
  // The list input's storage and data are the modifier's input 0, so the modifier holds, listens
  // to and ring-checks the source link, not the view.
  if (input == kListInput) return m_selection.get_input_storage(0);
  if (input == kStyleInput) return &m_style;
  return nullptr;
}

void* CListView::get_input_data(uint32_t input) {
  if (input == kListInput) return m_selection.get_input_data(0);
  if (input == kStyleInput) return &m_style;
  return nullptr;
}

void CListView::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (input == kListInput) {
    // The modifier sends no notice when its link changes, so the view must re-measure and re-clamp
    // itself here.
    m_selection.set_input_link(0, source, source_output);
    relayout();
    return;
  }
  if (input != kStyleInput) return;
  // A linked style keeps a null local value. The item style changes only when the source is a
  // group whose first child answers as a style; otherwise the earlier item style stays.
  m_style = InputLink{source, nullptr, source_output};
  // A style group's first child, when it is a style, draws the rows.
  if (INode* node = style_input_node(m_style)) {
    void* group = nullptr;
    if (node->QueryInterface(INodeGroup::iid(), &group) == S_OK && group) {
      auto* children = static_cast<INodeGroup*>(group);
      if (children->get_child_count() > 0)
        if (IStyle* child = query_style(children->get_child(0))) set_item_style(child);
    }
  }
  relayout();
}

void CListView::clear_input_link(uint32_t input) {
  // Clearing either input re-lays out the view; other input indices are ignored.
  if (input == kListInput) {
    m_selection.clear_input_link(0);
    relayout();
  } else if (input == kStyleInput) {
    m_style = InputLink{};
    relayout();
  }
}

// Output 0 is the modifier's list, so consumers see the source's rows together with this view's
// selected and expanded flags.
void* CListView::get_output(uint32_t output) { return output == 0 ? static_cast<IList*>(&m_selection) : nullptr; }

// Links made through the view and listeners added to the modifier share the modifier's single
// output array.
OutputLinkArray* CListView::get_output_links(uint32_t output) { return m_selection.get_output_links(output); }

void CListView::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // Routes through the owner variant so that the new link names this view as its source.
  m_selection.connect_owner_output(this, output, consumer, consumer_input);
}

void CListView::disconnect_output(uint32_t output, INode* consumer) {
  m_selection.disconnect_owner_output(this, output, consumer);
}

void CListView::set_item_style(IStyle* style) {
  // Passing the same pointer returns early. Otherwise the new style is add-refed before the old
  // one is released, and null clears the item style.
  if (style == m_item_style) return;
  if (style) style->AddRef();
  if (m_item_style) m_item_style->Release();
  m_item_style = style;
}

// Rows use the item style when one is set, otherwise the view's own style.
IStyle* CListView::row_style() { return m_item_style ? m_item_style : view_style(); }

void CListView::set_pixel_scroll(bool on) {
  // Pixel mode changes the units of total, page size and scroll position, so all three must be
  // recomputed.
  m_pixel_scroll = on;
  relayout();
}

void CListView::on_attribute_set(uint32_t index) {
  CView::on_attribute_set(index);
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  if (record && record->key && std::strcmp(record->key, "pixel_scroll") == 0) relayout();
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

// H: the row style's vertical margins and padding, plus its line spacing
// when positive, else the height of its font's 'a'. 0 without a style.
int32_t CListView::row_height() {
  IStyle* style = row_style();
  if (!style) return 0;
  const IntRect& m = margin_of(style);
  const IntRect& p = padding_of(style);
  // The sum is built in 64 bits and then saturated. Example: margins 2+2, padding 3+3, spacing 0
  // and a font line height of 14 give 24.
  int64_t height = int64_t{m.top} + m.bottom + p.top + p.bottom;
  const int32_t spacing = style->get_line_spacing();
  if (spacing > 0)
    height += spacing;
  else if (IFont* font = font_of(style))
    height += font_line_height(font);
  return saturate_int32(height);
}

int64_t CListView::anchor() const {
  const uint32_t a = m_selection.get_anchor();
  // Mapping kNoAnchor to -1 lets arrow keys work with nothing selected: anchor()+1 selects row 0,
  // and anchor()-1 gives -2, which select_row clamps to 0.
  return a == CListSelectionModifier::kNoAnchor ? -1 : int64_t{a};
}

int64_t CListView::total() {
  const int64_t n = count();
  // The result is in rows, or in pixels in pixel mode. Example: 50 rows at H 24 give 1200 pixels,
  // or 50 rows in row mode.
  return m_pixel_scroll ? n * row_height() : n;
}

Point2i CListView::get_page_size() {
  const IntRect& p = padding_of(view_style());
  // The visible height is the bounds minus the view style's vertical padding, computed wide so
  // that extreme bounds cannot overflow.
  const int64_t visible = int64_t{m_bounds.bottom} - m_bounds.top - p.top - p.bottom;
  if (m_pixel_scroll) return Point2i{0, saturate_int32(visible)};
  const int32_t h = row_height();
  if (h <= 0) return Point2i{0, saturate_int32(visible)};
  // In row mode the page is the number of whole rows that fit, capped at the count. Example: 100
  // pixels at H 24 give 4 rows, or 3 if there are only 3 rows. When H ≤ 0 the pixel height is used
  // instead.
  return Point2i{0, saturate_int32(std::min<int64_t>(visible / h, count()))};
}

IntRect CListView::get_scroll_range() { return IntRect{0, 0, 0, saturate_int32(total())}; }

IntRect CListView::get_content_size() {
  return IntRect{0, 0, m_widest, saturate_int32(int64_t{row_height()} * count())};
}

bool CListView::clamp() {
  // Keeps the scroll position within [0, total - page], with a limit of no less than 0. Example:
  // 50 rows and a page of 4 pull a y of 60 back to 46. The return value tells callers whether the
  // host must hear of the change.
  const int64_t limit = std::max<int64_t>(0, total() - get_page_size().y);
  const int32_t y = saturate_int32(std::min<int64_t>(std::max<int64_t>(m_scroll.y, 0), limit));
  const bool changed = y != m_scroll.y;
  m_scroll.y = y;
  return changed;
}

void CListView::measure_widest() {
  IFont* font = font_of(view_style());
  int64_t widest = 0;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  m_selection.begin(&it);
  m_selection.end(&end);
  if (it && end) {
    for (; it->not_equal(end); it->next()) {
      // A row's width is its indentation offset, plus its icon and a 4-pixel gap, plus its text in
      // the view style's font. draw_row uses the same gap.
      int64_t width = it->get_offset();
      if (IGlyphIterator* icon = glyph_of(it)) {
        width += int64_t{icon->get_glyph()->get_width()} + 4;
        icon->Release();
      }
      if (font) width += font_text_width(font, it->get_text(), -1);
      widest = std::max(widest, width);
    }
  }
  if (it) it->Release();
  if (end) end->Release();
  m_widest = saturate_int32(widest);
}

void CListView::relayout() {
  measure_widest();
  // Clamping first makes the position, range and page reported to the host agree with each other.
  // The position is reported only when the clamp moved it.
  const bool moved = clamp();
  if (!m_host) return;
  if (moved) m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_scroll_range_changed(this, get_scroll_range());
  m_host->on_page_size_changed(this, get_page_size());
}

void CListView::invalidate(uint32_t tag) {
  // Any invalidation re-measures and re-clamps. Scroll and selection paths call CView::invalidate
  // directly to skip that work.
  relayout();
  CView::invalidate(tag);
}

void CListView::set_scroll_position(void*, const Point2i& point) {
  // The first argument is ignored. Both x and y are stored, but only y is used for layout.
  if (point.x == m_scroll.x && point.y == m_scroll.y) return;
  m_scroll = point;
  CView::invalidate(0);
}

void CListView::set_parent(INode* parent) {
  CView::set_parent(parent);
  m_host = nullptr;
  void* host = nullptr;
  // Only a parent that answers IScrollHost becomes the host; any other parent leaves m_host null.
  if (parent && parent->QueryInterface(IScrollHost::iid(), &host) == S_OK) m_host = static_cast<IScrollHost*>(host);
  if (!m_host) return;
  // Sends the current state right away so that a new host starts in step with the view.
  m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, get_page_size());
  m_host->on_scroll_range_changed(this, get_scroll_range());
}

void CListView::set_bounds(const IntRect& rect, bool notify) {
  // Document bounds may be any 32-bit values: take the heights wide.
  const int64_t old_height = int64_t{m_bounds.bottom} - m_bounds.top;
  CView::set_bounds(rect, notify);
  // Only a height change affects the page size and the clamp; the scroll range depends on the
  // count, so it is not resent.
  if (int64_t{m_bounds.bottom} - m_bounds.top == old_height || !m_host) return;
  if (clamp()) m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, get_page_size());
}

// The row under a point; with H = 0 the first drawn row.
int64_t CListView::row_at(const Point2i& point) {
  const IntRect& p = padding_of(view_style());
  const int64_t h = row_height();
  // dy is measured from the top of the padded content. In pixel mode, scroll 30, dy 10 and H 24
  // give row 1. In row mode, dy 50, H 24 and scroll 5 give row 7. Integer division truncates
  // toward zero, so slightly negative dy still maps to the first row.
  const int64_t dy = int64_t{point.y} - m_bounds.top - p.top;
  if (m_pixel_scroll) return h > 0 ? (m_scroll.y + dy) / h : 0;
  return h > 0 ? dy / h + m_scroll.y : m_scroll.y;
}

IntRect CListView::row_rect(int64_t index) {
  const IntRect& p = padding_of(view_style());
  const int64_t h = row_height();
  // This is the inverse of row_at. Example in row mode: index 7, scroll 5, H 24, top 0 and padding
  // 0 give rows 48 to 71, with an inclusive bottom.
  const int64_t y = int64_t{m_bounds.top} + p.top + (m_pixel_scroll ? index * h - m_scroll.y : (index - m_scroll.y) * h);
  return IntRect{saturate_int32(int64_t{m_bounds.left} + p.left), saturate_int32(y), m_bounds.right,
                 saturate_int32(y + h - 1)};
}

// ---------------------------------------------------------------------------
// Selection and events
// ---------------------------------------------------------------------------

void CListView::select_row(int64_t index) {
  const int64_t n = count();
  if (n == 0) return;
  // Out-of-range requests are pulled to the first or last row. An empty list, or a request for the
  // current anchor, changes nothing and sends no notices.
  index = std::clamp<int64_t>(index, 0, n - 1);
  if (index == anchor()) return;
  const int64_t old_anchor = anchor();
  m_selection.select_single(static_cast<uint32_t>(index));
  if (!m_pixel_scroll) {
    const Point2i before = m_scroll;
    const int64_t a = anchor();
    const int64_t page = get_page_size().y;
    // In row mode the view scrolls just enough to show the anchor. Example: a page of 4, scroll 0
    // and anchor 5 put the scroll at 2, making row 5 the bottom row. Pixel mode never
    // auto-scrolls.
    if (a > int64_t{m_scroll.y} + page - 1) m_scroll.y = saturate_int32(a - page + 1);
    if (a < m_scroll.y) m_scroll.x = m_scroll.y = saturate_int32(a);
    if (m_scroll.y < 0) m_scroll.y = 0;
    if (m_scroll.y != before.y) {
      if (m_host) m_host->on_scroll_position_changed(this, m_scroll);
      CView::invalidate(0);
    }
  }
  // No row to redraw for "no anchor".
  if (old_anchor >= 0) request_redraw(row_rect(old_anchor), true, 0);
  request_redraw(row_rect(anchor()), true, 0);
}

void CListView::button_down(IMouseState* state) {
  // The mouse is captured so that drag events keep arriving while the pointer is outside the
  // bounds.
  select_row(row_at(*state->get_position()));
  capture_mouse();
  request_focus();
}

void CListView::wheel(IMouseState* state) {
  // Wheel steps are applied in the current units, which are rows or pixels, and then clamped.
  m_scroll.y = saturate_int32(int64_t{m_scroll.y} - state->get_wheel_steps());
  clamp();
  if (m_host) m_host->on_scroll_position_changed(this, m_scroll);
  CView::invalidate(0);
}

void CListView::button_up(IMouseState*) {
  release_mouse();
  // Listeners hear a choice on every release, even when the press did not change the anchor.
  m_selection.notify_choice_made();
}

void CListView::drag(IMouseState* state) {
  const Point2i& at = *state->get_position();
  // Outside the bounds, each drag event moves the selection by one row, which scrolls the list
  // while the button is held.
  if (at.y < m_bounds.top)
    select_row(anchor() - 1);
  else if (at.y > m_bounds.bottom)
    select_row(anchor() + 1);
  else
    select_row(row_at(at));
}

void CListView::enter(IMouseState* state) {
  CView::enter(state);
  CView::invalidate(0);
}

void CListView::leave(IMouseState* state) {
  CView::leave(state);
  CView::invalidate(0);
}

void CListView::key_down(uint32_t code, IKeyState*) {
  switch (code) {
    case key_code::kUp:
      select_row(anchor() - 1);
      break;
    case key_code::kDown:
      select_row(anchor() + 1);
      break;
    // Page keys jump to the first and last row rather than by a page; other keys do nothing.
    case key_code::kPageUp:
      select_row(0);
      break;
    case key_code::kPageDown:
      select_row(int64_t{count()} - 1);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// List notices
// ---------------------------------------------------------------------------

void CListView::on_list_changed(IList*) { CView::invalidate(0); }

void CListView::on_items_removed(IList*, uint32_t, uint32_t) {
  // Removal can leave the scroll position past the new limit, so clamping must come before the
  // range is reported.
  measure_widest();
  const bool moved = clamp();
  if (m_host) {
    if (moved) m_host->on_scroll_position_changed(this, m_scroll);
    m_host->on_scroll_range_changed(this, get_scroll_range());
  }
  CView::invalidate(0);
}

void CListView::on_items_inserted(IList*, uint32_t, uint32_t) {
  // Inserted rows grow the range; the host hears the new range, but the clamp result is not
  // reported.
  clamp();
  measure_widest();
  if (m_host) m_host->on_scroll_range_changed(this, get_scroll_range());
  CView::invalidate(0);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CListView::draw(CRenderContext* context) {
  IStyle* style = view_style();
  IFont* font = font_of(style);
  if (font) {
    void* resource = nullptr;
    // The font is prepared as a device resource before any text is drawn in this frame.
    if (font->QueryInterface(IDeviceResource::iid(), &resource) == S_OK && resource)
      static_cast<IDeviceResource*>(resource)->prepare(context);
  }
  const IntRect& p = padding_of(style);
  // The padding's left value serves both sides, its top value top and
  // bottom.
  const IntRect clip = inset_rect(m_bounds, p.left, p.top, p.left, p.top);
  // The background covers the full bounds, while rows are drawn only inside the scissor set to the
  // padded clip.
  if (style)
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, m_bounds);
  context->push_scissor();
  context->intersect_scissor(clip);
  const uint32_t n = count();
  if (n == 0) {
    // The style is non-null here, because a font comes only from a style.
    if (font) font->draw_text(context, Point2i{clip.left, clip.top}, packed(style->get_text_colour()), "this view is empty", -1, 0);
  } else {
    const int32_t h = row_height();
    // A host may have put the position anywhere: a first row past the end
    // draws nothing, a negative one starts at row 0.
    int64_t first = m_pixel_scroll ? (h > 0 ? m_scroll.y / h : 0) : m_scroll.y;
    first = std::max<int64_t>(first, 0);
    // In pixel mode every row from the first to the end is visited and the scissor trims those
    // below the view; in row mode only a page of rows is visited.
    const int64_t last = m_pixel_scroll ? n : std::min<int64_t>(int64_t{m_scroll.y} + get_page_size().y, n);
    IStyle* rows = row_style();
    if (first < last) {
      IListIterator* it = nullptr;
      IListIterator* end = nullptr;
      m_selection.iterator_at(&it, static_cast<uint32_t>(first));
      m_selection.end(&end);
      if (it && end)
        for (; it->not_equal(end) && int64_t{it->get_index()} < last; it->next()) draw_row(context, it, rows, h);
      if (it) it->Release();
      if (end) end->Release();
    }
  }
  context->pop_scissor();
}

void CListView::draw_row(CRenderContext* context, IListIterator* it, IStyle* style, int32_t height) {
  const IntRect origin = row_rect(it->get_index());
  const IntRect& m = margin_of(style);
  const IntRect& p = padding_of(style);
  // The margin's left value also offsets the top edge.
  IntRect r{saturate_int32(int64_t{origin.left} + m.left), saturate_int32(int64_t{origin.top} + m.left),
            saturate_int32(int64_t{m_bounds.right} - m.right - p.right),
            saturate_int32(int64_t{origin.top} + height - 1)};
  // Without a style no colour is chosen, so only the icon is drawn.
  const ColourARGB* colour = nullptr;
  if (style) {
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, r);
    if (it->is_selected()) {
      // A selected row draws the select bar over the background and uses the selected text colour.
      if (IGlyph* bar = style->get_select_bar()) bar->draw_int_rect(context, r);
      colour = style->get_selected_text_colour();
    } else {
      colour = style->get_text_colour();
    }
  }
  // Text starts after the left padding and the element's indentation offset.
  int64_t x = int64_t{r.left} + p.left + it->get_offset();
  r.top = saturate_int32(int64_t{r.top} + p.top);
  if (IGlyphIterator* icon = glyph_of(it)) {
    IGlyph* glyph = icon->get_glyph();
    const int32_t w = glyph->get_width();
    const int32_t gh = glyph->get_height();
    const float fx = static_cast<float>(x) + 0.5f;
    const float fy = static_cast<float>(r.top) + 0.5f;
    // The icon is drawn with a half-pixel offset in float coordinates, and the text then moves
    // past it by its width plus the same 4-pixel gap that measure_widest uses.
    glyph->draw_rect(context, FloatRect{fx, fy, fx + static_cast<float>(w), fy + static_cast<float>(gh)});
    icon->Release();
    x += int64_t{w} + 4;
  }
  r.left = saturate_int32(x);
  IFont* font = font_of(style);
  const int32_t line = font ? font_line_height(font) : 0;
  r.top = saturate_int32(int64_t{r.top} + (int64_t{height} - 1) / 2 - (int64_t{line} - 1) / 2);
  if (font && colour) font->draw_text(context, Point2i{r.left, r.top}, packed(colour), it->get_text(), -1, 0);
  if (style)
    if (IGlyph* overlay = style->get_overlay()) overlay->draw_int_rect(context, r);
}
