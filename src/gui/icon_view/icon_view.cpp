// Index
//   - CIconView: ports, layout and the scroll client, events, notices,
//     drawing
//   - CBackView
#include "gui/icon_view/icon_view.h"

#include <algorithm>

#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// CIconView: ports
// ---------------------------------------------------------------------------

CIconView::CIconView() { m_selection.add_listener(this); }

// The constructor subscribed the view to its embedded selection modifier, so the subscription is
// removed before the view's members are torn down.
CIconView::~CIconView() { m_selection.remove_listener(this); }

const DescriptorTable& CIconView::inputs() {
  // Input 0 is the list, handled by the selection modifier; input 1 is the style, held in m_style.
  // Every port accessor below uses this numbering.
  static const DescriptorTable table(
      nullptr, {port_entry("list", "input list", IList::iid()), port_entry("style", "style", IStyle::iid())});
  return table;
}

HRESULT CIconView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // A producer that asks for the list port type gets the listener side, which is how the selection
  // modifier answers the same query.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  // Answering as a scroll client lets a scroll host read and drive the view's vertical offset.
  if (is_equal_guid(riid, IScrollClient::iid())) {
    *out = static_cast<IScrollClient*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

InputLink* CIconView::get_input_storage(uint32_t input) {
  // The embedded modifier stores and resolves the list link itself.
  if (input == 0) return m_selection.get_input_storage(0);
  return input == 1 ? &m_style : nullptr;
}

void* CIconView::get_input_data(uint32_t input) {
  if (input == 0) return m_selection.get_input_data(0);
  return input == 1 ? &m_style : nullptr;
}

void CIconView::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (input == 0) {
    m_selection.set_input_link(0, source, source_output);
  } else if (input == 1) {
    // The style link keeps only the source node and its output index, with no local object.
    m_style = InputLink{source, nullptr, source_output};
  } else {
    return;
  }
  // Both inputs feed the cell size (the list's item size, the style's padding), so the grid is
  // laid out again before the repaint.
  layout();
  CView::invalidate(0);
}

void CIconView::clear_input_link(uint32_t input) {
  if (input == 0)
    m_selection.clear_input_link(0);
  else if (input == 1)
    m_style = InputLink{};
  // Runs for any input index, known or not, and recomputes the grid from whatever links remain.
  layout();
}

// The view's one output is the modifier's list: the source's elements seen with this view's
// selection.
void* CIconView::get_output(uint32_t output) { return output == 0 ? static_cast<IList*>(&m_selection) : nullptr; }

OutputLinkArray* CIconView::get_output_links(uint32_t output) { return m_selection.get_output_links(output); }

void CIconView::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // The link is recorded under the view rather than the member, so consumers see the widget as
  // their source; a link that would form a ring is still refused.
  m_selection.connect_owner_output(this, output, consumer, consumer_input);
}

void CIconView::disconnect_output(uint32_t output, INode* consumer) {
  m_selection.disconnect_owner_output(this, output, consumer);
}

IStyle* CIconView::style() {
  // The result may still be null when the global list style is absent, which draw tests for.
  if (IStyle* linked = query_style(get_style())) return linked;
  return query_style(g_list_style);
}

// ---------------------------------------------------------------------------
// Layout and the scroll client
// ---------------------------------------------------------------------------

bool CIconView::layout() {
  IStyle* s = style();
  const IntRect& p = padding_of(s);
  // A collection may report cells 0 wide: the grid divides by the cell, so
  // it is at least 1.
  const int64_t item_h = int64_t{m_selection.get_item_height()} + p.top + p.bottom;
  const int64_t item_w = int64_t{m_selection.get_item_width()} + p.left + p.right;
  // Each cell is the item size plus padding, raised to the set_minimum_cell values and to 1. For
  // example, 32-pixel items with 4 pixels of padding per side give 40, and a 48 minimum makes the
  // cells 48 wide.
  m_cell_height = saturate_int32(std::max<int64_t>({item_h, m_min_cell_height, 1}));
  m_cell_width = saturate_int32(std::max<int64_t>({item_w, m_min_cell_width, 1}));
  // Worked in 64 bits so that bounds and padding near the int32 limits cannot overflow before
  // saturating.
  const int64_t inner = int64_t{m_bounds.right} - m_bounds.left - p.left - p.right;
  // Counts the whole cells that fit in the padded width, never fewer than one. A 200-wide inner
  // area with 48-wide cells gives 4 columns.
  m_columns = saturate_int32(std::max<int64_t>(inner / m_cell_width, 1));
  const int64_t n = m_selection.get_count();
  // Rows round up, so 9 items in 4 columns make 3 rows, the last holding one item.
  m_rows = saturate_int32(n / m_columns + (n % m_columns ? 1 : 0));
  // This is the largest offset that still fills a page; content shorter than the page gives 0.
  const int64_t limit = std::max<int64_t>(0, int64_t{m_cell_height} * m_rows - get_page_size().y);
  // Clamping keeps the offset valid after the content shrank or the page grew, and the return
  // value tells callers whether to inform the host.
  const int32_t y = saturate_int32(std::clamp<int64_t>(m_scroll.y, 0, limit));
  const bool moved = y != m_scroll.y;
  m_scroll.y = y;
  return moved;
}

IntRect CIconView::get_scroll_range() {
  // The range is one unit wide, so only y carries a real extent.
  return IntRect{0, 0, 1, saturate_int32(int64_t{m_cell_height} * m_rows)};
}

Point2i CIconView::get_page_size() {
  IStyle* s = style();
  const IntRect& p = padding_of(s);
  // The page is the padded inner height; x is 1 to match the one-wide range.
  return Point2i{1, saturate_int32(int64_t{m_bounds.bottom} - m_bounds.top - p.bottom - p.top)};
}

IntRect CIconView::get_content_size() {
  // Unlike the scroll range, this reports the grid's full width as well.
  return IntRect{0, 0, saturate_int32(int64_t{m_cell_width} * m_columns),
                 saturate_int32(int64_t{m_cell_height} * m_rows)};
}

void CIconView::set_scroll_position(void*, const Point2i& point) {
  // This is the same clamp as in layout, derived from the scroll range. For example, 3 rows of 48
  // pixels in a 100-pixel page allow offsets 0 to 44.
  const int64_t limit = std::max<int64_t>(0, int64_t{get_scroll_range().bottom} - get_page_size().y);
  const int32_t y = saturate_int32(std::clamp<int64_t>(point.y, 0, limit));
  // An unchanged offset returns early, so the host hears a position and the view repaints only
  // when the offset really moved.
  if (y == m_scroll.y) return;
  m_scroll.y = y;
  // The host is notified even when it made this call itself; the caller argument is not consulted.
  if (m_host) m_host->on_scroll_position_changed(this, m_scroll);
  CView::invalidate(0);
}

void CIconView::set_parent(INode* parent) {
  CView::set_parent(parent);
  // Cleared first so that a parent which is not a scroll host leaves the view with none, and a
  // previous container is not kept.
  m_host = nullptr;
  void* host = nullptr;
  if (parent && parent->QueryInterface(IScrollHost::iid(), &host) == S_OK) m_host = static_cast<IScrollHost*>(host);
  if (!m_host) return;
  // A newly found host is given position, page and range at once, since it heard none of the
  // earlier changes.
  m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, get_page_size());
  m_host->on_scroll_range_changed(this, get_scroll_range());
}

void CIconView::set_bounds(const IntRect& rect, bool notify) {
  // Equal bounds return before layout and send no notices.
  if (rects_equal(rect, m_bounds)) return;
  // The old offset and grid are kept so that only the notices whose values changed are sent; the
  // page size is sent every time, because the height is not compared.
  const Point2i scroll = m_scroll;
  const int32_t columns = m_columns;
  const int32_t rows = m_rows;
  CView::set_bounds(rect, notify);
  layout();
  if (!m_host) return;
  if (scroll.x != m_scroll.x || scroll.y != m_scroll.y) m_host->on_scroll_position_changed(this, m_scroll);
  if (columns != m_columns || rows != m_rows) m_host->on_scroll_range_changed(this, get_scroll_range());
  m_host->on_page_size_changed(this, get_page_size());
}

// Column by the modulo (a click right of the last column maps back into
// its row), the row counted from the scroll offset; the 2-pixel inset is
// fixed. Past the last cell: the last element.
uint32_t CIconView::index_at(const Point2i& point) {
  // Guards the modulo against a column count of 0, which the member holds before the first layout.
  const int64_t columns = std::max(m_columns, 1);
  // With 4 columns of 48, an x 210 past the left edge gives (210 - 2) / 48 = 4, and 4 % 4 = 0.
  int64_t column = ((int64_t{point.x} - m_bounds.left - 2) / m_cell_width) % columns;
  int64_t row = (int64_t{m_scroll.y} + point.y - m_bounds.top - 2) / m_cell_height;
  // C++ division truncates toward zero and % keeps the sign, so points left of or above the inset
  // can give a negative column or row; both are raised to 0.
  column = std::max<int64_t>(column, 0);
  row = std::max<int64_t>(row, 0);
  // Counts row-major: row 2, column 1 in 4 columns is element 9.
  const int64_t index = columns * row + column;
  const int64_t n = m_selection.get_count();
  // An empty list answers 0.
  if (n == 0) return 0;
  return static_cast<uint32_t>(std::min(index, n - 1));
}

// ---------------------------------------------------------------------------
// Events and notices
// ---------------------------------------------------------------------------

void CIconView::button_down(IMouseState* state) { m_selection.select_single(index_at(*state->get_position())); }

// The press selects and the release reports the choice, so consumers of on_choice_made find the
// selection already in place.
void CIconView::button_up(IMouseState*) { m_selection.notify_choice_made(); }

void CIconView::on_list_changed(IList*) {
  layout();
  CView::invalidate(0);
}

// Shared by removals and insertions. The row count may change, so the host gets a new range every
// time and a new position only when layout clamped it.
void CIconView::items_changed() {
  const bool moved = layout();
  if (m_host) {
    if (moved) m_host->on_scroll_position_changed(this, m_scroll);
    m_host->on_scroll_range_changed(this, get_scroll_range());
  }
  CView::invalidate(0);
}

void CIconView::on_items_removed(IList*, uint32_t, uint32_t) { items_changed(); }

void CIconView::on_items_inserted(IList*, uint32_t, uint32_t) { items_changed(); }

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CIconView::draw(CRenderContext* context) {
  // The style may be null; the background, the select bar and the text are then skipped, but icons
  // still draw.
  IStyle* s = style();
  if (s)
    if (IGlyph* background = s->get_background()) background->draw_int_rect(context, m_bounds);
  const IntRect& p = padding_of(s);
  // Drawing is confined to the padded area, so partly scrolled cells are cut at its edge; the push
  // is matched by the pop at the end.
  const IntRect clip = inset_rect(m_bounds, p);
  context->push_scissor();
  context->intersect_scissor(clip);
  IFont* font = s ? s->get_font() : nullptr;
  // Only used when a font exists: text sits one line height above the cell's bottom.
  const int64_t line = font ? font_line_height(font) : 0;
  // Cells may be as wide and tall as the 32-bit range: their places are
  // taken wide.
  const int64_t cw = m_cell_width;
  const int64_t ch = m_cell_height;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  // Both iterators come from the modifier, so is_selected reports this view's selection.
  m_selection.begin(&it);
  m_selection.end(&end);
  if (it && end) {
    int64_t x = clip.left;
    // The first row starts scroll.y above the clip top; rows scrolled off are still walked, and
    // the scissor cuts them.
    int64_t y = int64_t{clip.top} - m_scroll.y;
    int32_t column = 0;
    // The walk stops at the list's end or once a row begins below the clip, so elements beneath
    // the visible area are not visited.
    for (; it->not_equal(end) && y < clip.bottom; it->next()) {
      IGlyphIterator* icon = nullptr;
      it->get_glyph(&icon);
      if (icon && icon->is_valid()) {
        IGlyph* glyph = icon->get_glyph();
        const int32_t gw = glyph->get_width();
        const int32_t gh = glyph->get_height();
        // Centres the icon by halving with shifts: a 48-wide cell and a 32-wide icon put it 8
        // pixels in, at the padded top of the cell.
        const float left = static_cast<float>(saturate_int32(x + (cw >> 1) - (gw >> 1))) + 0.5f;
        const float upper = static_cast<float>(saturate_int32(y + p.top)) + 0.5f;
        glyph->draw_rect(context, FloatRect{left, upper, left + static_cast<float>(gw), upper + static_cast<float>(gh)});
      }
      // The glyph iterator is released whether or not it was valid.
      if (icon) icon->Release();
      const ColourARGB* colour = nullptr;
      if (s) {
        if (it->is_selected()) {
          // Over the icon: the whole cell shows the choice.
          if (IGlyph* bar = s->get_select_bar())
            bar->draw_int_rect(context, IntRect{saturate_int32(x), saturate_int32(y), saturate_int32(x + cw),
                                                saturate_int32(y + ch)});
          // Selected and plain elements take different text colours; a null colour from the style
          // suppresses that element's text.
          colour = s->get_selected_text_colour();
        } else {
          colour = s->get_text_colour();
        }
      }
      if (font && colour) {
        const char* text = it->get_text();
        // The text is centred the same way as the icon and placed one font line above the cell
        // bottom.
        const int32_t tw = font_text_width(font, text, -1);
        font->draw_text(context,
                        Point2i{saturate_int32(x + (cw >> 1) - (tw >> 1)), saturate_int32(y + ch - line)},
                        packed(colour), text, -1, 0);
      }
      x += cw;
      // After m_columns cells the next row begins at the clip's left edge.
      if (++column >= m_columns) {
        column = 0;
        x = clip.left;
        y += ch;
      }
    }
  }
  // Released separately, so an iterator obtained without its partner is still released.
  if (it) it->Release();
  if (end) end->Release();
  context->pop_scissor();
}

// ---------------------------------------------------------------------------
// CBackView
// ---------------------------------------------------------------------------

const DescriptorTable& CBackView::inputs() {
  // The back view's only input is the style; it has no list.
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IStyle::iid())});
  return table;
}

HRESULT CBackView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Answering as a glyph listener is what lets glyph notices reach glyph_changed and
  // glyph_resized, which repaint.
  if (is_equal_guid(riid, IGlyphListener::iid())) {
    *out = static_cast<IGlyphListener*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

void CBackView::draw(CRenderContext* context) {
  // query_style alone decides here; the global list style is not consulted.
  IStyle* s = query_style(get_style());
  if (!s) return;
  if (IGlyph* background = s->get_background()) background->draw_int_rect(context, m_bounds);
}
