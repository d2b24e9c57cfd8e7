// Index
//   - helpers: the row walk
//   - construction and ports
//   - metrics, relayout, the scroll client
//   - hit test and choosing
//   - events and notices
//   - drawing
#include "gui/tree_view/tree_view.h"

#include <algorithm>
#include <vector>

#include "gui/key_codes.h"
#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

namespace {

// Deeper than any real tree; a static list that names an ancestor as its
// sub-list would otherwise recurse without end.
constexpr int kMaxDepth = 64;

// Calls visit (iterator, depth) for every shown row in display order: an
// element, then its expanded sub-list's rows. False when visit stopped it.
template <typename Visit>
bool walk_rows(IList* list, int depth, Visit&& visit) {
  // A null list, or one nested past kMaxDepth, adds no rows but returns true, so the walk over the
  // outer lists goes on. The cap lets rows at depth kMaxDepth be visited, while their sub-lists
  // are not.
  if (!list || depth > kMaxDepth) return true;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  // Both iterators belong to this call and are released at the end on every path, including when
  // visit stops early.
  list->begin(&it);
  list->end(&end);
  bool going = true;
  if (it && end) {
    // The going test ends this loop once a nested walk has stopped, so a false result from any
    // depth stops every level above it.
    for (; going && it->not_equal(end); it->next()) {
      if (!visit(it, depth)) {
        going = false;
        break;
      }
      // The element is visited before its sub-list, which gives display order. A parent's row
      // comes first, then its expanded children, then the parent's next sibling.
      if (it->is_expanded())
        if (IList* sub = it->get_sub_list()) going = walk_rows(sub, depth + 1, visit);
    }
  }
  if (it) it->Release();
  if (end) end->Release();
  return going;
}

using RowPath = std::vector<TreeRowStep>;

// Each step holds one reference on its element iterator and one on its end iterator. Both are
// dropped here, and the path is left empty.
void release_path(RowPath& path) {
  for (TreeRowStep& step : path) {
    if (step.it) step.it->Release();
    if (step.end) step.end->Release();
  }
  path.clear();
}

// Pushes list's first element; false (nothing pushed) when it is empty.
bool push_first(IList* list, RowPath& path) {
  // On success both references move into the path; otherwise they are released here, so the caller
  // never owns them.
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  list->begin(&it);
  list->end(&end);
  if (it && end && it->not_equal(end)) {
    path.push_back(TreeRowStep{it, end});
    return true;
  }
  if (it) it->Release();
  if (end) end->Release();
  return false;
}

// The next shown row in the order walk_rows visits them: into an expanded
// sub-list first, else the next sibling here or of an ancestor. False (and
// an empty path) past the last row.
bool path_next(RowPath& path) {
  // The path must not be empty. Its last step is the current row. Size kMaxDepth allows a push to
  // depth kMaxDepth but not below it, the same limit walk_rows keeps, so both walks count the same
  // rows.
  IListIterator* top = path.back().it;
  if (static_cast<int>(path.size()) <= kMaxDepth && top->is_expanded())
    if (IList* sub = top->get_sub_list())
      if (push_first(sub, path)) return true;
  // Climbs while a list is used up. After the last child of a depth-1 list, that step is popped
  // and the parent's iterator moves on to the parent's own next sibling.
  while (!path.empty()) {
    TreeRowStep& step = path.back();
    step.it->next();
    if (step.it->not_equal(step.end)) return true;
    step.it->Release();
    step.end->Release();
    path.pop_back();
  }
  return false;
}

// The shown row before: the parent for a first element, else the last row
// under the previous sibling. False (and an empty path) before row 0.
bool path_previous(RowPath& path) {
  // The first element of a sub-list comes right after its parent, so popping the step leaves the
  // parent as the previous row. For the top list's first element the path empties and the result
  // is false.
  TreeRowStep& step = path.back();
  if (step.it->get_index() == 0) {
    step.it->Release();
    step.end->Release();
    path.pop_back();
    return !path.empty();
  }
  // After stepping back to the previous sibling, the loop goes down to the last shown row under
  // it. It pushes the last element of each expanded, non-empty sub-list until one is collapsed or
  // empty.
  step.it->previous();
  // Uses the same depth cap as path_next, so stepping back and forth lands on the same rows.
  while (static_cast<int>(path.size()) <= kMaxDepth) {
    IListIterator* it = path.back().it;
    if (!it->is_expanded()) break;
    IList* sub = it->get_sub_list();
    const uint32_t count = sub ? sub->get_count() : 0;
    if (count == 0) break;
    IListIterator* last = nullptr;
    IListIterator* end = nullptr;
    sub->iterator_at(&last, count - 1);
    sub->end(&end);
    if (!last || !end || !last->not_equal(end)) {
      if (last) last->Release();
      if (end) end->Release();
      break;
    }
    path.push_back(TreeRowStep{last, end});
  }
  return true;
}

// A fresh copy, so that walking it leaves the original in place.
bool copy_path(const RowPath& from, RowPath& to) {
  // Each step is rebuilt as new iterators at the same index in the same list, so path_next on the
  // copy leaves the source path where it is. If any list refuses, the steps built so far are
  // released and the result is false.
  for (const TreeRowStep& step : from) {
    IList* list = step.it->get_list();
    IListIterator* it = nullptr;
    IListIterator* end = nullptr;
    if (list) {
      list->iterator_at(&it, step.it->get_index());
      list->end(&end);
    }
    if (!it || !end) {
      if (it) it->Release();
      if (end) end->Release();
      release_path(to);
      return false;
    }
    to.push_back(TreeRowStep{it, end});
  }
  return !to.empty();
}

// Null when there is no iterator or it does not answer ISelectionIterator.
ISelectionIterator* selection_iterator(IListIterator* it) {
  void* out = nullptr;
  if (!it || it->QueryInterface(ISelectionIterator::iid(), &out) != S_OK) return nullptr;
  return static_cast<ISelectionIterator*>(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and ports
// ---------------------------------------------------------------------------

CTreeView::CTreeView() : m_style{nullptr, g_list_style, kNoOutput} {}

// The cached row path holds iterator references, and m_current holds one more; all are given up
// here.
CTreeView::~CTreeView() {
  forget_rows();
  if (m_current) m_current->Release();
}

const DescriptorTable& CTreeView::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "input list", IList::iid()),
                                               port_entry("style", "style", IStyle::iid()),
                                               port_entry("child_list_button", "child list button", IStyle::iid()),
                                               port_entry("horizontal_bar", "horizontal_bar", IGlyph::iid()),
                                               port_entry("vertical_bar", "vertical_bar", IGlyph::iid())});
  return table;
}

// A request for the IList port type is answered with the tree's list listener, so a list wired to
// this port notifies the tree.
HRESULT CTreeView::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IScrollClient::iid())) {
    *out = static_cast<IScrollClient*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IGlyphListener::iid())) {
    *out = static_cast<IGlyphListener*>(this);
    return S_OK;
  }
  return CView::QueryInterface(riid, out);
}

// The list input is stored as input 0 of the selection list, not in the tree. The other inputs
// have their own links, and any other index gets null.
InputLink* CTreeView::get_input_storage(uint32_t input) {
  switch (input) {
    case kList:
      return m_selection.get_input_storage(0);
    case kStyle:
      return &m_style;
    case kButton:
      return &m_button;
    case kHorizontalBar:
      return &m_horizontal_bar;
    case kVerticalBar:
      return &m_vertical_bar;
    default:
      return nullptr;
  }
}

void* CTreeView::get_input_data(uint32_t input) {
  // The tree's own listener: it tells the modifier first, then itself.
  if (input == kList) return static_cast<IListListener*>(this);
  if (input == kHorizontalBar || input == kVerticalBar) return static_cast<IGlyphListener*>(this);
  return get_input_storage(input);
}

// An unknown input returns without work. Any other new link remeasures, recounts and redraws the
// tree.
void CTreeView::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (input == kList) {
    m_selection.set_input_link(0, source, source_output);
  } else if (InputLink* link = get_input_storage(input)) {
    *link = InputLink{source, nullptr, source_output};
  } else {
    return;
  }
  after_change(true, true);
}

// Unlike set_input_link, an unknown input still goes on to remeasure and recount.
void CTreeView::clear_input_link(uint32_t input) {
  if (input == kList)
    m_selection.clear_input_link(0);
  else if (InputLink* link = get_input_storage(input))
    *link = InputLink{};
  after_change(true, true);
}

// Output 0 is the selection list; nothing else is offered.
void* CTreeView::get_output(uint32_t output) { return output == 0 ? static_cast<IList*>(&m_selection) : nullptr; }

OutputLinkArray* CTreeView::get_output_links(uint32_t output) { return m_selection.get_output_links(output); }

// Output wiring is kept by the selection list, with the tree passed as the owner.
void CTreeView::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  m_selection.connect_owner_output(this, output, consumer, consumer_input);
}

void CTreeView::disconnect_output(uint32_t output, INode* consumer) {
  m_selection.disconnect_owner_output(this, output, consumer);
}

// ---------------------------------------------------------------------------
// Metrics, relayout, the scroll client
// ---------------------------------------------------------------------------

// At least 1: a negative line spacing must not make the page divide by 0.
int32_t CTreeView::row_height() {
  // Worked example: an item height of 16, a line height of 18 and spacing -2 give 16. With spacing
  // -30 the result is lifted to 1.
  IStyle* s = style();
  IFont* font = s ? s->get_font() : nullptr;
  const int64_t item = m_selection.get_item_height();
  const int64_t line = font ? font_line_height(font) : 0;
  const int64_t h = std::max(item, line) + (s ? s->get_line_spacing() : 0);
  return saturate_int32(std::max<int64_t>(h, 1));
}

uint32_t CTreeView::count_visible(IList* list, int depth) {
  // Counted in 64 bits, then capped at UINT32_MAX.
  uint64_t rows = 0;
  walk_rows(list, depth, [&](IListIterator*, int) {
    ++rows;
    return true;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(rows, UINT32_MAX));
}

// Only the top level of the selection list is iterated here; sub-list rows are not measured. A
// row's width is offset, then icon width plus 4, then text width. Offset 8, a 16-wide icon and 40
// of text give 68.
void CTreeView::measure_widest() {
  IStyle* s = style();
  IFont* font = s ? s->get_font() : nullptr;
  int64_t widest = 0;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  m_selection.begin(&it);
  m_selection.end(&end);
  if (it && end) {
    for (; it->not_equal(end); it->next()) {
      int64_t width = it->get_offset();
      IGlyphIterator* icon = nullptr;
      it->get_glyph(&icon);
      if (icon && icon->is_valid()) width += int64_t{icon->get_glyph()->get_width()} + 4;
      if (icon) icon->Release();
      if (font) width += font_text_width(font, it->get_text(), -1);
      widest = std::max(widest, width);
    }
  }
  if (it) it->Release();
  if (end) end->Release();
  m_widest = saturate_int32(widest);
}

void CTreeView::clamp_with(uint32_t visible) {
  // The top row may go as far as the count less a page. With 10 rows and a page of 4 the scroll
  // stays in 0..6; with 3 rows it is pinned to 0.
  const int64_t limit = std::max<int64_t>(0, int64_t{visible} - m_page.y);
  m_scroll.y = saturate_int32(std::clamp<int64_t>(m_scroll.y, 0, limit));
}

// Returns whether the scroll row moved. A recount first drops the cached row path, since the shown
// rows may no longer match it.
bool CTreeView::relayout(bool recount) {
  if (recount) forget_rows();
  if (!has_list()) {
    if (recount) m_visible = 0;
    return false;
  }
  const int32_t before = m_scroll.y;
  // Whole rows only, and never more than the rows counted. A height of 100 with rows of 18 gives
  // 5, cut to 3 when only 3 rows are counted.
  const Point2i page{0, saturate_int32(std::min<int64_t>(
                            (int64_t{m_bounds.bottom} - m_bounds.top) / row_height(), m_visible))};
  const bool page_changed = page.y != m_page.y;
  m_page = page;
  if (page_changed && m_host) m_host->on_page_size_changed(this, m_page);
  // Clamped with the count from before this relayout (a collapse at the
  // bottom comes into range at the next one).
  clamp_with(m_visible);
  // Without a recount the count is unchanged, so no range notice is due.
  if (!recount) return m_scroll.y != before;
  const uint32_t visible = count_visible(&m_selection);
  const bool range_changed = visible != m_visible;
  m_visible = visible;
  // The host is told about the range only when the count differs from the last one.
  if (range_changed && m_host) m_host->on_scroll_range_changed(this, get_scroll_range());
  return m_scroll.y != before;
}

// The host hears of the scroll position only when relayout moved it. The view is redrawn in every
// case.
void CTreeView::after_change(bool measure, bool recount) {
  if (measure) measure_widest();
  if (relayout(recount) && m_host) m_host->on_scroll_position_changed(this, m_scroll);
  CView::invalidate(0);
}

IntRect CTreeView::get_content_size() {
  return IntRect{0, 0, m_widest, saturate_int32(int64_t{row_height()} * m_visible)};
}

// Stores the host's position as given, with no clamping and no notice back to the host.
void CTreeView::set_scroll_position(void*, const Point2i& point) {
  if (point.x == m_scroll.x && point.y == m_scroll.y) return;
  m_scroll = point;
  CView::invalidate(0);
}

// The host is cleared first, so a parent without IScrollHost leaves none. A new host receives
// position, page and range at once to match the view.
void CTreeView::set_parent(INode* parent) {
  CView::set_parent(parent);
  m_host = nullptr;
  void* host = nullptr;
  if (parent && parent->QueryInterface(IScrollHost::iid(), &host) == S_OK) m_host = static_cast<IScrollHost*>(host);
  if (!m_host) return;
  m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, m_page);
  m_host->on_scroll_range_changed(this, get_scroll_range());
}

// Only a change of height matters here, since it alone changes the page.
void CTreeView::set_bounds(const IntRect& rect, bool notify) {
  // Document bounds may be any 32-bit values: take the heights wide.
  const int64_t old_height = int64_t{m_bounds.bottom} - m_bounds.top;
  CView::set_bounds(rect, notify);
  if (int64_t{m_bounds.bottom} - m_bounds.top == old_height || !m_host) return;
  if (relayout()) m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, m_page);
}

// ---------------------------------------------------------------------------
// Hit test and choosing
// ---------------------------------------------------------------------------

IListIterator* CTreeView::hit_test(const Point2i& point, int32_t* depth) {
  IStyle* s = style();
  const IntRect& p = padding_of(s);
  const int64_t h = row_height();
  // Pixel distance of the point from the first row's top. With rows of 20, scroll 2 and the point
  // 15 below the content top, the target is 55.
  const int64_t target = h * m_scroll.y + point.y - m_bounds.top - p.top;
  // The walk adds one row height per row until the sum reaches the target. In the example the sums
  // 20, 40, 60 pick row 2. A new iterator is made because the walk releases its own.
  if (!m_row_cache) {
    int64_t sum = 0;
    IListIterator* hit = nullptr;
    walk_rows(&m_selection, 0, [&](IListIterator* it, int d) {
      sum += h;
      if (sum < target) return true;
      if (IList* list = it->get_list()) list->iterator_at(&hit, it->get_index());
      if (depth) *depth = d;
      return false;
    });
    return hit;
  }
  // The first row whose bottom, counted from the first row's top, reaches
  // the target.
  const int64_t row = target <= h ? 0 : (target + h - 1) / h - 1;
  if (!seek_row(row)) return nullptr;
  IListIterator* at = m_path.back().it;
  IListIterator* hit = nullptr;
  if (IList* list = at->get_list()) list->iterator_at(&hit, at->get_index());
  // The caller owns the returned iterator. depth is the number of steps above the hit row.
  if (hit && depth) *depth = static_cast<int32_t>(m_path.size()) - 1;
  return hit;
}

void CTreeView::forget_rows() {
  release_path(m_path);
  // -1 marks that no row position is cached.
  m_path_row = -1;
}

// Moves m_path to the given row, one step at a time from where it is, or from row 0.
bool CTreeView::seek_row(int64_t row) {
  if (row < 0) return false;
  // A list that sends no notices may have shrunk under the path.
  for (const TreeRowStep& step : m_path) {
    IList* list = step.it->get_list();
    if (!list || step.it->get_index() >= list->get_count()) {
      forget_rows();
      break;
    }
  }
  // Walk from the first row when there is no path or that is shorter.
  if (!m_row_cache || m_path_row < 0 || row < m_path_row - row) {
    forget_rows();
    if (!push_first(&m_selection, m_path)) return false;
    m_path_row = 0;
  }
  // A row past the end empties the path and fails.
  for (; m_path_row < row; ++m_path_row) {
    if (!path_next(m_path)) {
      forget_rows();
      return false;
    }
  }
  for (; m_path_row > row; --m_path_row) {
    if (!path_previous(m_path)) {
      forget_rows();
      return false;
    }
  }
  return true;
}

void CTreeView::select_item(IListIterator* it) {
  // Ignored while no rows are shown. The view keeps its own new iterator, so the caller still
  // releases the one it passed.
  if (!it || m_visible == 0) return;
  IListIterator* fresh = nullptr;
  if (IList* list = it->get_list()) list->iterator_at(&fresh, it->get_index());
  if (ISelectionIterator* old = selection_iterator(m_current)) old->set_selected(false);
  if (ISelectionIterator* now = selection_iterator(fresh)) now->set_selected(true);
  CView::invalidate(0);
  if (m_current) m_current->Release();
  m_current = fresh;
}

// The element at index of list, or none when the index is past either end.
void CTreeView::choose_at(IList* list, int64_t index) {
  IListIterator* it = nullptr;
  if (list && index >= 0 && index < list->get_count()) list->iterator_at(&it, static_cast<uint32_t>(index));
  if (it) {
    select_item(it);
    it->Release();
    return;
  }
  // An index off either end clears the choice, so Up on a list's first element leaves nothing
  // chosen.
  if (ISelectionIterator* old = selection_iterator(m_current)) old->set_selected(false);
  if (m_current) m_current->Release();
  m_current = nullptr;
  CView::invalidate(0);
}

// ---------------------------------------------------------------------------
// Events and notices
// ---------------------------------------------------------------------------

void CTreeView::button_down(IMouseState* state) {
  const Point2i at = *state->get_position();
  int32_t depth = 0;
  if (IListIterator* hit = hit_test(at, &depth)) {
    select_item(hit);
    IStyle* s = style();
    // The style's left padding is the indent per level.
    const int32_t indent = s ? s->get_padding()->left : 0;
    // A click within indent * (depth + 2) of the left edge toggles expansion. With padding 10 at
    // depth 1 that is the first 30 pixels; further right the mouse is captured for dragging.
    if (int64_t{at.x} - m_bounds.left < int64_t{indent} * (depth + 2)) {
      if (ISelectionIterator* branch = selection_iterator(hit)) branch->set_expanded(!hit->is_expanded());
      // Expanding or collapsing changes the shown rows, so they are counted again.
      if (relayout(true) && m_host) m_host->on_scroll_position_changed(this, m_scroll);
      CView::invalidate(0);
    } else {
      capture_mouse();
    }
    hit->Release();
  }
  // Focus is requested even when no row was hit.
  request_focus();
}

void CTreeView::drag(IMouseState* state) {
  const Point2i at = *state->get_position();
  // Above or below the view, each drag event moves the choice one element toward the pointer,
  // within the current item's own list.
  if (at.y < m_bounds.top || at.y > m_bounds.bottom) {
    if (!m_current) return;
    choose_at(m_current->get_list(), int64_t{m_current->get_index()} + (at.y < m_bounds.top ? -1 : 1));
    return;
  }
  if (IListIterator* hit = hit_test(at, nullptr)) {
    select_item(hit);
    hit->Release();
  }
}

void CTreeView::button_up(IMouseState*) {
  release_mouse();
  // The selection list is told a choice is final only on release, not on each drag step.
  m_selection.notify_choice_made();
}

void CTreeView::wheel(IMouseState* state) {
  // Positive wheel steps lower the top row, moving the view toward the first row. relayout then
  // clamps it.
  m_scroll.y = saturate_int32(int64_t{m_scroll.y} - state->get_wheel_steps());
  relayout();
  if (m_host) m_host->on_scroll_position_changed(this, m_scroll);
  CView::invalidate(0);
}

void CTreeView::enter(IMouseState* state) {
  CView::enter(state);
  CView::invalidate(0);
}

void CTreeView::leave(IMouseState* state) {
  CView::leave(state);
  CView::invalidate(0);
}

void CTreeView::key_down(uint32_t code, IKeyState*) {
  switch (code) {
    case key_code::kUp:
    case key_code::kDown:
      // Within the current item's own list; the view does not scroll.
      if (m_current) choose_at(m_current->get_list(), int64_t{m_current->get_index()} + (code == key_code::kUp ? -1 : 1));
      break;
    case key_code::kPageUp:
      // Page keys jump to the first or last element of the top list, not of the current sub-list.
      choose_at(&m_selection, 0);
      break;
    case key_code::kPageDown:
      choose_at(&m_selection, int64_t{m_selection.get_count()} - 1);
      break;
    default:
      break;
  }
}

void CTreeView::on_list_changed(IList* list) {
  // The selection list updates first, so the measuring and counting that follow read its new
  // state.
  m_selection.on_list_changed(list);
  after_change(true, true);
}

void CTreeView::on_items_removed(IList* list, uint32_t first, uint32_t count) {
  m_selection.on_items_removed(list, first, count);
  // Removal remeasures widths and insertion does not. Both send a range notice here even when
  // relayout has already sent one.
  measure_widest();
  if (relayout(true) && m_host) m_host->on_scroll_position_changed(this, m_scroll);
  if (m_host) m_host->on_scroll_range_changed(this, get_scroll_range());
  CView::invalidate(0);
}

void CTreeView::on_items_inserted(IList* list, uint32_t first, uint32_t count) {
  m_selection.on_items_inserted(list, first, count);
  if (relayout(true) && m_host) m_host->on_scroll_position_changed(this, m_scroll);
  if (m_host) m_host->on_scroll_range_changed(this, get_scroll_range());
  CView::invalidate(0);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void CTreeView::draw(CRenderContext* context) {
  IStyle* s = style();
  const IntRect& p = padding_of(s);
  if (s)
    if (IGlyph* background = s->get_background()) background->draw_int_rect(context, m_bounds);
  // Without a list only the background is drawn.
  if (!has_list()) return;
  const IntRect clip = inset_rect(m_bounds, p.left, p.top, p.left, p.top);
  context->push_scissor();
  context->intersect_scissor(clip);
  if (m_visible == 0) {
    if (s && s->get_font())
      s->get_font()->draw_text(context, Point2i{clip.left, clip.top}, packed(s->get_text_colour()), "this view is empty", -1, 0);
  } else {
    const int32_t h = row_height();
    // Row k starts k - scroll.y rows below the clip's top, so the first row
    // drawn is scroll.y; the row before it is walked too, since its branch
    // bar and button reach the clip's top edge. Without the cache every row
    // from the first is walked.
    const int64_t first = m_row_cache ? std::max<int64_t>(int64_t{m_scroll.y} - 1, 0) : 0;
    RowPath path;
    // The copy is what gets stepped, so the cached path stays at row first for the next seek.
    if (seek_row(first) && copy_path(m_path, path)) {
      // With rows of 20, scroll 5 and first 4, drawing starts one row, 20 pixels, above the
      // content top.
      draw_rows(context, path, saturate_int32(int64_t{m_bounds.left} + p.left + p.left),
                int64_t{m_bounds.top} + p.top + int64_t{h} * (first - m_scroll.y));
    }
    release_path(path);
  }
  context->pop_scissor();
}

void CTreeView::draw_rows(CRenderContext* context, std::vector<TreeRowStep>& path, int32_t x, int64_t y) {
  IStyle* s = style();
  const IntRect& p = padding_of(s);
  const int64_t h = row_height();
  const int64_t top_edge = int64_t{m_bounds.top} + p.top;
  const int64_t bottom_edge = int64_t{m_bounds.bottom} - p.bottom;
  IButtonStyle* button = query_button_style(style_input_node(m_button));
  IGlyph* bar = glyph_input(m_vertical_bar);
  // Rows are counted down in 64 bits: a view far down the 32-bit range
  // would otherwise wrap to its top.
  do {
    IListIterator* it = path.back().it;
    const int32_t depth = static_cast<int32_t>(path.size()) - 1;
    // Rows wholly above the clip are walked, not drawn.
    if (y + h - 1 >= top_edge) draw_row(context, it, depth, Point2i{x, saturate_int32(y)});
    const int64_t y0 = y;
    y += h;
    // The row that crosses the bottom edge is the last one drawn.
    if (y > bottom_edge) break;
    // In a do-while, continue still runs path_next, so rows with no sub-list, or above the edge,
    // simply move on.
    if (!it->get_sub_list() || y < top_edge) continue;
    // The bar stands half the indent left of this depth's indent. It runs from the row's middle to
    // the next row's top, with the button centred on its upper end, up when expanded.
    const int32_t bx = saturate_int32(int64_t{x} + int64_t{p.left} * depth - p.left / 2);
    const int32_t by = saturate_int32(y0 + h / 2);
    if (bar) bar->draw_int_rect(context, IntRect{bx, by, bx, saturate_int32(y)});
    if (button) {
      if (IGlyph* glyph = it->is_expanded() ? button->get_up() : button->get_down())
        glyph->draw_at(context, Point2i{saturate_int32(int64_t{bx} - glyph->get_width() / 2),
                                        saturate_int32(int64_t{by} - glyph->get_height() / 2)});
    }
  } while (path_next(path));
}

void CTreeView::draw_row(CRenderContext* context, IListIterator* it, int32_t depth, const Point2i& o) {
  IStyle* s = style();
  if (!s) return;
  const IntRect& p = *s->get_padding();
  const int64_t h = row_height();
  if (it->is_selected())
    if (IGlyph* bar = s->get_select_bar())
      bar->draw_int_rect(context, IntRect{o.x, o.y, saturate_int32(int64_t{m_bounds.right} - p.right),
                                          saturate_int32(o.y + h - 1)});
  // Indent per depth plus the element's own offset, the same sum that measure_widest uses for the
  // top level.
  int64_t x = int64_t{o.x} + int64_t{p.left} * depth + it->get_offset();
  IGlyphIterator* icon = nullptr;
  it->get_glyph(&icon);
  if (icon && icon->is_valid()) {
    IGlyph* glyph = icon->get_glyph();
    const int32_t w = glyph->get_width();
    const int32_t gh = glyph->get_height();
    const float fx = static_cast<float>(x) + 0.5f;
    const float fy = static_cast<float>(o.y) + 0.5f;
    glyph->draw_rect(context, FloatRect{fx, fy, fx + static_cast<float>(w), fy + static_cast<float>(gh)});
    // Text starts 4 pixels past the icon, matching the widths measured in measure_widest.
    x += int64_t{w} + 4;
  }
  if (icon) icon->Release();
  if (IFont* font = s->get_font()) {
    const int64_t line = font_line_height(font);
    // Centres the line in the row: a row of 20 and a line of 14 put the text 9 - 6 = 3 below the
    // row's top.
    font->draw_text(context, Point2i{saturate_int32(x), saturate_int32(o.y + (h - 1) / 2 - (line - 1) / 2)},
                    packed(s->get_text_colour()), it->get_text(), -1, 0);
  }
}
