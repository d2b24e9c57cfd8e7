// Index
//   - CScrollable: construction, queries, bars, host and client, layout
//   - CScrollContainer: style, padded layout, capture pass-through
//   - CBorderContainer
#include "gui/scrolling/scrollable.h"

#include <algorithm>

#include "gui/scrolling/scroll_bar.h"
#include "gui/styles/style.h"
#include "gui/view/saturate.h"

namespace {

// Range extent less page extent, never below 0.
int32_t excess(int64_t first, int64_t last, int64_t page) {
  // Wide arithmetic keeps ranges that span the whole 32-bit line from overflowing. For example,
  // first 0, last 700 and page 200 give 500, while a page of 900 gives 0.
  return saturate_int32(std::max<int64_t>(0, last - first - page));
}

// Draws nothing when the link has no style node or the style has no background glyph.
void draw_background(CRenderContext* context, const InputLink& link, const IntRect& bounds) {
  if (IStyle* style = query_style(style_input_node(link)))
    if (IGlyph* background = style->get_background()) background->draw_int_rect(context, bounds);
}

}  // namespace

// ---------------------------------------------------------------------------
// CScrollable
// ---------------------------------------------------------------------------

CScrollable::CScrollable() {
  // Each AddRef is the one reference the scrollable keeps for its whole life. The bars are not
  // children yet: update_bar_visibility adds them as own parts only once there is an excess.
  m_vbar = new CScrollBar(static_cast<INode*>(g_vscroll_style));
  m_vbar->AddRef();
  m_hbar = new CScrollBar(static_cast<INode*>(g_hscroll_style));
  m_hbar->AddRef();
  // One listener serves both bars; its AddRef and Release go to this scrollable.
  m_vbar->add_value_listener(&m_listener);
  m_hbar->add_value_listener(&m_listener);
}

CScrollable::~CScrollable() {
  // A shown bar leaves the parts before its listener is dropped and its reference released, so
  // remove_child never sees a freed bar.
  for (CScrollBar* bar : {m_hbar, m_vbar}) {
    if (bar_shown(bar)) remove_child(static_cast<INode*>(bar));
    bar->remove_value_listener(&m_listener);
    bar->Release();
  }
  m_hbar = m_vbar = nullptr;
  m_content = nullptr;
}

HRESULT CScrollable::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // The alias key answers exactly as IScrollHost does.
  static const GUID kHostAlias = make_interface_id(121);
  if (is_equal_guid(riid, IScrollHost::iid()) || is_equal_guid(riid, kHostAlias)) {
    *out = static_cast<IScrollHost*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IScrollClient::iid())) {
    *out = static_cast<IScrollClient*>(this);
    return S_OK;
  }
  return CViewGroupBase::QueryInterface(riid, out);
}

HRESULT CScrollable::BarListener::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IIntValueReceiver::iid()) || is_equal_guid(riid, IUnknown::iid())) {
    *out = static_cast<IIntValueReceiver*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void CScrollable::BarListener::value_changed(INode* sender, int32_t value) {
  // The cast may give null, which is harmless because bar_value_changed ignores the bar and reads
  // both values.
  m_owner->bar_value_changed(dynamic_cast<CScrollBar*>(sender), value);
}

bool CScrollable::bar_shown(CScrollBar* bar) { return bar && find_child(bar) >= 0; }

void CScrollable::set_bounds(const IntRect& rect, bool notify) {
  // An unchanged rectangle returns early, so the layout does not run again.
  if (rects_equal(rect, m_bounds)) return;
  CViewGroup::set_bounds(rect, notify);
  layout();
}

HRESULT CScrollable::add_child(INode* node) {
  const HRESULT result = CViewGroup::add_child(node);
  if (result != S_OK) return result;
  IView* view = view_of(node);
  // Only a view the group actually holds after the add, and not one of the bars, becomes the
  // content.
  if (view && view != static_cast<IView*>(m_hbar) && view != static_cast<IView*>(m_vbar) && find_child(view) >= 0) {
    if (m_content && m_content != view) {
      // The hold keeps the old content alive while set_bounds returns it to the place its recorded
      // offsets give it.
      ViewRef hold(m_content);
      m_content->set_bounds(placed_child_bounds(m_content, m_content_offsets), true);
    }
    // The new content's own rectangle is recorded before layout() overwrites it.
    m_content_offsets = child_document_bounds(view, view->get_bounds());
    m_content = view;
    layout();
  }
  return result;
}

void CScrollable::on_child_removed(IView* view) {
  // A removed content gets no more calls: it may be freed right after.
  if (view == m_content) m_content = nullptr;
}

Point2i CScrollable::get_scroll_position() { return Point2i{m_hbar->value(), m_vbar->value()}; }

void CScrollable::on_scroll_position_changed(void*, const Point2i& point) {
  // The hold keeps this alive while set_value tells the listener, which calls into the content.
  ViewRef hold(static_cast<IView*>(this));
  m_hbar->set_value(point.x);
  m_vbar->set_value(point.y);
}

void CScrollable::set_scroll_position(void* caller, const Point2i& point) { on_scroll_position_changed(caller, point); }

void CScrollable::on_scroll_range_changed(void*, const IntRect& range) {
  // Unchanged ranges skip the excess and bar work.
  if (rects_equal(range, m_range)) return;
  m_range = range;
  apply_excesses();
}

void CScrollable::on_page_size_changed(void*, const Point2i& size) {
  if (size.x == m_page.x && size.y == m_page.y) return;
  m_page = size;
  apply_excesses();
}

void CScrollable::apply_excesses() {
  // A page larger than the range would turn the bars' ranges upside down
  // (and scroll the content to a negative place): hold the excesses at 0.
  m_vexcess = excess(m_range.top, m_range.bottom, m_page.y);
  m_hexcess = excess(m_range.left, m_range.right, m_page.x);
  // Bars that appeared or vanished change the content's space, so the layout runs before the bars
  // take their new ranges.
  if (update_bar_visibility()) layout();
  // For a range top of 0, bottom of 700 and page height of 200, the excess is 500 and the vertical
  // bar ranges over 0 to 500. The sum is taken wide and saturated.
  m_vbar->range_changed(this, m_range.top, saturate_int32(int64_t{m_range.top} + m_vexcess));
  m_hbar->range_changed(this, m_range.left, saturate_int32(int64_t{m_range.left} + m_hexcess));
}

bool CScrollable::show_bar(CScrollBar* bar, bool shown) {
  // When the visibility is unchanged, the call returns false and adds nothing. add_own_part makes
  // the bar a part rather than a listed node.
  if (shown == bar_shown(bar)) return false;
  if (shown)
    add_own_part(bar);
  else
    remove_child(static_cast<INode*>(bar));
  return true;
}

bool CScrollable::update_bar_visibility() {
  // Both calls run rather than short-circuiting, so each bar is updated.
  const bool h = show_bar(m_hbar, m_hexcess > 0);
  const bool v = show_bar(m_vbar, m_vexcess > 0);
  return h || v;
}

void CScrollable::bar_value_changed(CScrollBar*, int32_t) {
  // Without content, or with content that is not a scroll client, nothing moves.
  if (!m_content) return;
  void* found = nullptr;
  if (m_content->QueryInterface(IScrollClient::iid(), &found) != S_OK || !found) return;
  ViewRef hold(m_content);
  static_cast<IScrollClient*>(found)->set_scroll_position(static_cast<IScrollHost*>(this), get_scroll_position());
}

void CScrollable::layout() {
  // CScrollContainer overrides the area to lie inside its style's padding.
  const IntRect b = layout_area();
  int32_t right = b.right;
  int32_t bottom = b.bottom;
  // Each bar keeps its current thickness. For an area of (0, 0, 200, 100) and a vertical bar 16
  // wide, the bar spans x 184 to 200 and the content ends at 184.
  if (bar_shown(m_vbar)) {
    const IntRect r = m_vbar->get_bounds();
    const int64_t w = int64_t{r.right} - r.left;
    right = saturate_int32(b.right - w);
    m_vbar->set_bounds(IntRect{right, b.top, b.right, b.bottom}, false);
  }
  if (bar_shown(m_hbar)) {
    const IntRect r = m_hbar->get_bounds();
    const int64_t h = int64_t{r.bottom} - r.top;
    bottom = saturate_int32(b.bottom - h);
    m_hbar->set_bounds(IntRect{b.left, bottom, b.right, b.bottom}, false);
  }
  if (m_content) {
    ViewRef hold(m_content);
    m_content->set_bounds(IntRect{b.left, b.top, right, bottom}, false);
  }
}

// ---------------------------------------------------------------------------
// CScrollContainer
// ---------------------------------------------------------------------------

CScrollContainer::CScrollContainer() {
  // The global style becomes the input's local value, with no source node.
  m_container_style = InputLink{nullptr, static_cast<INode*>(g_scroll_container_style), kNoOutput};
}

CScrollContainer::~CScrollContainer() { m_passed_capture = nullptr; }

IntRect CScrollContainer::layout_area() {
  const IntRect b = m_bounds;
  IStyle* style = query_style(get_style());
  if (!style) return b;
  const IntRect p = *style->get_padding();
  return inset_rect(b, p);
}

void CScrollContainer::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CScrollable::set_input_link(input, source, source_output);
  layout();
  invalidate(0);
}

void CScrollContainer::clear_input_link(uint32_t input) {
  CScrollable::clear_input_link(input);
  layout();
  invalidate(0);
}

void CScrollContainer::draw(CRenderContext* context) {
  draw_background(context, m_container_style, m_bounds);
  CViewGroup::draw(context);
}

void CScrollContainer::set_capture(IView* view, bool capture) {
  // Only the view is recorded; a release clears it.
  m_passed_capture = capture ? view : nullptr;
  // Without a parent that takes capture, the view is only recorded.
  if (IMouseCapture* parent = mouse_capture_of(m_parent_container)) parent->set_capture(view, capture);
}

void CScrollContainer::pass_release() {
  // The record is cleared before the parent is called, so a nested removal cannot pass the release
  // twice.
  IView* view = m_passed_capture;
  m_passed_capture = nullptr;
  if (!view) return;
  if (IMouseCapture* parent = mouse_capture_of(m_parent_container)) parent->set_capture(view, false);
}

void CScrollContainer::on_child_removed(IView* view) {
  // The parent routes to the view itself: it must hear that the view has
  // gone before the view can be freed.
  if (view == m_passed_capture) pass_release();
  // The base then drops the view if it was the content.
  CScrollable::on_child_removed(view);
}

void CScrollContainer::detach_parent() {
  // The release must reach the parent while it can still be found.
  pass_release();
  CScrollable::detach_parent();
}

// ---------------------------------------------------------------------------
// CBorderContainer
// ---------------------------------------------------------------------------

void CBorderContainer::draw(CRenderContext* context) {
  // The background lies under the children, which are drawn after it.
  draw_background(context, m_border_style, m_bounds);
  CViewGroup::draw(context);
}
