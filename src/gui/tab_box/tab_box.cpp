// Index
//   - helpers
//   - construction, styles
//   - tabs: add, select, remove, lookups
//   - tab geometry and hit test
//   - drawing, redraw and focus routing
//   - mouse
#include "gui/tab_box/tab_box.h"

#include <algorithm>
#include <new>

#include "gui/styles/style.h"
#include "gui/styles/style_draw.h"
#include "gui/view/saturate.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

namespace {

// Delivers one mouse call to a view. A null view, or one without a mouse handler, gets nothing.
// The reference held for the whole call keeps the view alive even if the handler makes the box
// give it up.
template <class F>
void send_mouse(IView* target, F&& call) {
  if (!target) return;
  ViewRef hold(target);
  if (IMouseHandler* handler = mouse_handler_of(target)) call(handler);
}

// The old holder of the focus loses its bit and is drawn again without its
// caret; a group passes the loss down to its own focused child.
void drop_focus(IView* view) {
  ViewRef hold(view);
  view->clear_focused();
  if (!view_container_of(view)) view->invalidate(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, styles
// ---------------------------------------------------------------------------

CTabBox::CTabBox(INode* style) : CTabBox(IntRect{0, 0, 100, 100}, style) {}

// The box starts with no tabs and takes its own reference on g_tab_style through set_tab_style.
CTabBox::CTabBox(const IntRect& bounds, INode* style) : CViewGroupBase(bounds) {
  m_style = InputLink{nullptr, style, kNoOutput};
  set_tab_style(g_tab_style);
}

CTabBox::~CTabBox() {
  // The list is moved out and every index and role pointer is cleared before any page is detached,
  // so anything reached from detach_parent finds an empty box with no current, hovered, focused or
  // captured view.
  std::deque<TabPage> tabs;
  tabs.swap(m_tabs);
  m_current = m_hovered_tab = -1;
  m_hovered = m_focused = m_captured = nullptr;
  for (const TabPage& tab : tabs) {
    tab.page->detach_parent();
    tab.page->Release();
  }
  // Passing null releases the box's reference on the tab style and leaves none.
  set_tab_style(nullptr);
}

void CTabBox::set_tab_style(IStyle* style) {
  // A call with the style already held returns here, so the same pointer is never released and
  // re-added.
  if (style == m_tab_style) return;
  if (style) style->AddRef();
  if (m_tab_style) m_tab_style->Release();
  m_tab_style = style;
}

void CTabBox::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CViewGroupBase::set_input_link(input, source, source_output);
  // Only input 0 with a non-null source can change the tab style; other inputs only store the
  // link.
  if (input != 0 || !source) return;
  void* found = nullptr;
  // The source must be a node group with at least one child. Otherwise the tab style and the
  // drawing stay as they are.
  if (source->QueryInterface(INodeGroup::iid(), &found) != S_OK || !found) return;
  auto* children = static_cast<INodeGroup*>(found);
  if (children->get_child_count() == 0) return;
  // Button styles and other nodes are no tab style: the old one stays.
  if (IStyle* child = query_style(children->get_child(0))) set_tab_style(child);
  redraw_box();
}

// With nothrow, a failed allocation gives null instead of throwing.
INode* create_tab_box() { return new (std::nothrow) CTabBox(g_tab_page_style); }

// ---------------------------------------------------------------------------
// Tabs
// ---------------------------------------------------------------------------

int32_t CTabBox::find_tab(IView* page) const {
  if (!page) return -1;
  for (size_t i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i].page == page) return static_cast<int32_t>(i);
  return -1;
}

IView* CTabBox::tab_page(int32_t index) const {
  return index >= 0 && index < tab_count() ? m_tabs[index].page : nullptr;
}

const char* CTabBox::tab_label(int32_t index) const {
  return index >= 0 && index < tab_count() ? m_tabs[index].label.c_str() : "";
}

INode* CTabBox::get_child(uint32_t index) {
  return index < m_tabs.size() ? static_cast<INode*>(m_tabs[index].page) : nullptr;
}

HRESULT CTabBox::add_tab(IView* page, const char* label) {
  // The self check keeps the box from holding itself as a page. The find_tab check keeps one page
  // from owning two tabs and two references.
  if (!page || page == static_cast<IView*>(this) || find_tab(page) >= 0) return E_INVALIDARG;
  // This reference is released only by remove_child or the destructor. The separate hold covers
  // the calls below, which may reach outside code.
  page->AddRef();  // the box's reference
  ViewRef hold(page);
  m_tabs.push_back(TabPage{label ? label : "", page});
  const int32_t index = tab_count() - 1;
  // Read before set_current_index: after it, current_page() is already the new page.
  IView* old = current_page();
  set_current_index(index);
  if (old && m_focused == old) {
    m_focused = nullptr;
    drop_focus(old);
  }
  if (old && m_hovered == old) {
    m_hovered = nullptr;
  }
  // The first layout is done without notify; make_current lays out with notify.
  page->set_bounds(page_rect(), false);
  page->set_parent(this);
  redraw_box();
  return S_OK;
}

HRESULT CTabBox::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* found = nullptr;
  const HRESULT result = node->QueryInterface(IView::iid(), &found);
  // A failed query passes its own code through; a query that succeeds with no interface gives
  // E_QUERY_NOINTERFACE.
  if (result != S_OK || !found) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  const HRESULT added = add_tab(static_cast<IView*>(found), "");
  if (added != S_OK) return added;
  // The reader adds a node before it reads the node's children and links:
  // the page must reach the document's map for those links to be made.
  register_node(node);
  return S_OK;
}

IntRect CTabBox::child_document_bounds(IView* child, const IntRect& r) {
  // Views that are not pages, such as a widget's own parts, keep the group's usual rule.
  if (find_tab(child) < 0) return CViewGroupBase::child_document_bounds(child, r);
  // Every page is shown in the page rectangle, whatever it held before:
  // a page that is not current keeps the rectangle it had when it was.
  const IntRect page = page_rect();
  // For example, a page rectangle of (10, 30, 210, 130) is moved by (-10, -30) to give (0, 0, 200,
  // 100).
  return offset_rect(page, -int64_t{page.left}, -int64_t{page.top});
}

void CTabBox::make_current(int32_t index) {
  IView* old = current_page();
  // The callers check the index first: select_tab against tab_count, and button_down against the
  // hovered range.
  IView* page = m_tabs[index].page;
  ViewRef hold(page);
  set_current_index(index);
  if (old && old != page) {
    // Keys and the pointer must not reach a page nobody sees.
    if (m_focused == old) {
      m_focused = nullptr;
      drop_focus(old);
    }
    if (m_hovered == old) m_hovered = nullptr;
  }
  page->set_bounds(page_rect(), true);
  redraw_box();
}

void CTabBox::set_current_index(int32_t index) {
  m_current = index;
  // m_changes is incremented before it is stored, so the first tab made current gets 1 and 0 stays
  // free for "never shown".
  if (index >= 0) m_tabs[index].shown = ++m_changes;
}

uint64_t CTabBox::last_shown(int32_t index) const {
  return index >= 0 && index < tab_count() ? m_tabs[index].shown : 0;
}

bool CTabBox::select_tab(int32_t index) {
  if (index < 0 || index >= tab_count()) return false;
  make_current(index);
  return true;
}

bool CTabBox::show_page(IView* page) { return select_tab(find_tab(page)); }

void CTabBox::reorder_child(IView* child, uint32_t order, uint32_t) {
  // Orders other than 1 are ignored, and so is the third argument.
  if (order == 1) show_page(child);
}

void CTabBox::remove_child(INode* node) {
  IView* view = view_of(node);
  const int32_t index = find_tab(view);
  if (index < 0) {
    // A widget's own part (an open drop box's pop-up) is no page.
    if (view && is_own_part(view)) CViewGroupBase::remove_child(node);
    return;
  }
  // The page is detached while it is still in the list and still holds the box's reference.
  view->detach_parent();
  m_tabs.erase(m_tabs.begin() + index);
  if (m_hovered == view) m_hovered = nullptr;
  if (m_focused == view) m_focused = nullptr;
  // A captured page takes the capture with it, as from any group: the groups
  // above and the window let go of the path to it too.
  if (m_captured == view) set_capture(view, false);
  // Positions after the erased tab move one place to the front.
  if (m_hovered_tab == index)
    m_hovered_tab = -1;
  else if (m_hovered_tab > index)
    --m_hovered_tab;
  // Example with four tabs and current 2: removing 2 makes tab 1 current, removing 3 leaves 2,
  // removing 0 moves current to 1. When the current tab 0 goes, max(-1, 0) makes the new first tab
  // current. When the last tab goes, the result is -1.
  const bool was_current = m_current == index;
  if (m_current > index) --m_current;
  if (was_current) set_current_index(m_tabs.empty() ? -1 : std::max(index - 1, 0));
  // The box's reference is released last, after the page's identifiers are forgotten. The page may
  // be freed here, so nothing below touches view.
  forget_subtree_uids(node);
  view->Release();
  // Only a new current page needs layout; a current page that merely moved down one place keeps
  // its bounds.
  if (was_current && m_current >= 0) {
    IView* page = m_tabs[m_current].page;
    ViewRef hold(page);
    page->set_bounds(page_rect(), true);
  }
  redraw_box();
}

// ---------------------------------------------------------------------------
// Tab geometry and hit test
// ---------------------------------------------------------------------------

IntRect CTabBox::page_rect() {
  const IntRect b = m_bounds;
  // Without a box style there is no padding, so the page fills the whole bounds.
  const IntRect& p = padding_of(style());
  return inset_rect(b, p);
}

uint32_t CTabBox::tab_state(int32_t index) const {
  // Example with current 2 and hovered 2: tab 2 is state 2, tab 1 is state 1. With hovered -1, the
  // current tab is 3 and every other tab is 1.
  return (m_current >= 0 && index == m_current ? 2u : 0u) + (index != m_hovered_tab ? 1u : 0u);
}

IStyle* CTabBox::tab_style_for(int32_t index) {
  IStyle* base = m_tab_style;
  if (!base) return nullptr;
  switch (tab_state(index)) {
    case 1:
      if (IStyle* active = base->get_active_style()) return active;
      return base;
    case 2:
      if (IStyle* hover = base->get_hover_style()) return hover;
      return base;
    default:
      return base;
  }
}

Point2i CTabBox::tab_size(int32_t index) {
  IStyle* s = tab_style_for(index);
  // A missing tab style or an index outside the tabs gives size (0, 0).
  if (!s || index < 0 || index >= tab_count()) return Point2i{0, 0};
  const IntRect& p = *s->get_padding();
  IGlyph* background = s->get_background();
  IFont* font = s->get_font();
  // Example: background 40 wide, label 30 wide and padding 4 + 4 give max(40, 38) = 40. A label 36
  // wide would give 44. A missing font counts as empty text.
  const int64_t text_w = font ? font_text_width(font, m_tabs[index].label.c_str(), -1) : 0;
  const int64_t text_h = font ? font_line_height(font) : 0;
  const int64_t w = std::max<int64_t>(background ? background->get_width() : 0, text_w + p.left + p.right);
  const int64_t h = std::max<int64_t>(background ? background->get_height() : 0, text_h + p.top + p.bottom);
  // The sums are made in 64 bits and clamped to int32 only at the end.
  return Point2i{saturate_int32(w), saturate_int32(h)};
}

IntRect CTabBox::tab_rect(int32_t index) {
  if (index < 0 || index >= tab_count()) return IntRect{0, 0, 0, 0};
  const IntRect b = m_bounds;
  const IntRect& p = padding_of(style());
  int64_t x = int64_t(b.left) + p.left;
  // Each call sums the widths of all earlier tabs, so finding a tab costs time in proportion to
  // its index.
  for (int32_t i = 0; i < index; ++i) x += tab_size(i).x;
  const int64_t right = x + tab_size(index).x;
  // The tab height is the box style's padding.top, not the tab's own size.y.
  return IntRect{saturate_int32(x), b.top, saturate_int32(right), saturate_int32(int64_t(b.top) + p.top)};
}

int32_t CTabBox::tab_at(const Point2i& point) {
  if (m_tabs.empty()) return -1;
  const IntRect b = m_bounds;
  // The row's height for hit testing is taken from tab 0's size alone.
  if (int64_t(point.y) >= int64_t(b.top) + tab_size(0).y) return -1;
  int64_t x = int64_t(b.left) + padding_of(style()).left;
  for (int32_t i = 0; i < tab_count(); ++i) {
    x += tab_size(i).x;
    // The right edge is exclusive. With widths 40 and 50 from x = 10, point.x 49 gives tab 0, 50
    // gives tab 1, and 100 gives -1.
    if (x > point.x) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Drawing, redraw and focus routing
// ---------------------------------------------------------------------------

void CTabBox::redraw_box() {
  const IntRect bounds = m_bounds;
  // The bounds are copied before the call, which may reach the parent.
  request_redraw(bounds, true, 0);
}

void CTabBox::draw(CRenderContext* context) {
  IStyle* look = style();
  const IntRect bounds = m_bounds;
  // Paints first, so everything below draws over the box background.
  if (look) draw_glyph(look->get_background(), context, bounds);
  const IntRect& p = padding_of(look);
  // Every tab shares this bottom edge, as in tab_rect.
  const int32_t row_bottom = saturate_int32(int64_t(bounds.top) + p.top);
  int64_t x = int64_t(bounds.left) + p.left;
  for (int32_t i = 0; i < tab_count(); ++i) {
    IStyle* s = tab_style_for(i);
    // A null style here means there is no tab style at all, so no tab is drawn.
    if (!s) break;
    const int64_t right = x + tab_size(i).x;
    const IntRect tab{saturate_int32(x), bounds.top, saturate_int32(right), row_bottom};
    draw_glyph(s->get_background(), context, tab);
    if (IFont* font = s->get_font()) {
      const IntRect& sp = *s->get_padding();
      // The label's origin is the tab's top-left corner moved in by the tab style's padding.
      font->draw_text(
          context,
          Point2i{saturate_int32(int64_t(tab.left) + sp.left), saturate_int32(int64_t(tab.top) + sp.top)},
          packed(s->get_text_colour()), m_tabs[i].label.c_str(), -2, 0);
    }
    draw_glyph(s->get_overlay(), context, tab);
    x = right;
  }
  // Only the current page is drawn; other pages stay attached but unseen.
  if (IView* page = current_page()) page->draw(context);
  // A widget's own parts (an open drop box's pop-up) lie in front.
  draw_own_parts(context);
  // The box overlay comes last, over the page and any own parts.
  if (look) draw_glyph(look->get_overlay(), context, bounds);
}

void CTabBox::set_bounds(const IntRect& rect, bool notify) {
  CViewGroupBase::set_bounds(rect, notify);
  if (IView* page = current_page()) {
    ViewRef hold(page);
    // The page's layout is done without notify; the box's own call above carried it.
    page->set_bounds(page_rect(), false);
  }
}

void CTabBox::request_redraw(const IntRect& rect, bool notify, uint32_t tag) {
  // With notify and a parent that turns the request down, the page is not told either.
  if (notify && m_parent_container && !m_parent_container->request_child_redraw_clipped(this, rect)) return;
  // With notify and no parent, nothing is asked of the page.
  if (!notify || m_parent_container) {
    if (IView* page = current_page()) page->request_redraw(rect, false, tag);
  }
}

void CTabBox::request_redraw_region(const RectRegion& region, bool notify, uint32_t tag) {
  if (notify && m_parent_container && !m_parent_container->request_child_redraw(this, region)) return;
  if (!notify || m_parent_container) {
    if (IView* page = current_page()) page->request_redraw_region(region, false, tag);
  }
}

void CTabBox::end_redraw(CRenderContext* context) {
  // Hidden pages are never asked to draw, so only the current page ends a redraw.
  if (IView* page = current_page()) page->end_redraw(context);
}

bool CTabBox::request_child_redraw_clipped(IView* child, const IntRect& rect) {
  BusyFlag::Scope lock(m_busy);
  // A hidden page cannot get a redraw through the box, and the answer also depends on the parent
  // taking it.
  return child && (child == current_page() || is_own_part(child)) && m_parent_container &&
         m_parent_container->request_child_redraw_clipped(this, rect);
}

bool CTabBox::request_child_redraw(IView* child, const RectRegion& region) {
  BusyFlag::Scope lock(m_busy);
  return child && (child == current_page() || is_own_part(child)) && m_parent_container &&
         m_parent_container->request_child_redraw(this, region);
}

void CTabBox::set_focus(IView* child) {
  // Requests from hidden pages, or made while the box has no parent, change nothing.
  if (!child || child != current_page() || !m_parent_container) return;
  // The old holder loses focus before the new one gets it, and the box then asks its own parent
  // for the focus, so keys travel down the path to the page.
  if (m_focused && m_focused != child) {
    IView* old = m_focused;
    m_focused = nullptr;
    drop_focus(old);
  }
  m_focused = child;
  child->set_focused();
  m_parent_container->set_focus(this);
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

void CTabBox::track_tab_hover(const Point2i& p) {
  const int32_t hit = tab_at(p);
  // Redraws only when the hovered tab really changes, which avoids a redraw for every move inside
  // one tab.
  if (hit == m_hovered_tab) return;
  m_hovered_tab = hit;
  redraw_box();
}

void CTabBox::move(IMouseState* s) {
  // A captured view gets every move, wherever the pointer is.
  if (m_captured) {
    send_mouse(m_captured, [s](IMouseHandler* h) { h->move(s); });
    return;
  }
  if (m_tabs.empty()) return;
  const Point2i p = *s->get_position();
  IView* page = current_page();
  // Inside the current page's bounds, the page takes the move and the tab hover stays as it was.
  if (page && rect_contains(page->get_bounds(), p)) {
    m_hovered = page;
    send_mouse(page, [s](IMouseHandler* h) { h->move(s); });
    return;
  }
  // Outside the page, the page that had the pointer gets leave before the tab row is hit-tested.
  if (IView* old = m_hovered) {
    m_hovered = nullptr;
    send_mouse(old, [s](IMouseHandler* h) { h->leave(s); });
  }
  track_tab_hover(p);
}

void CTabBox::enter(IMouseState* s) {
  const Point2i p = *s->get_position();
  if (m_captured) {
    // A captured view gets enter only when the point lies inside its own bounds.
    if (rect_contains(m_captured->get_bounds(), p)) send_mouse(m_captured, [s](IMouseHandler* h) { h->enter(s); });
    return;
  }
  if (m_tabs.empty()) return;
  IView* page = current_page();
  if (page && rect_contains(page->get_bounds(), p)) {
    m_hovered = page;
    send_mouse(page, [s](IMouseHandler* h) { h->enter(s); });
    return;
  }
  if (IView* old = m_hovered) {
    m_hovered = nullptr;
    send_mouse(old, [s](IMouseHandler* h) { h->leave(s); });
  }
  track_tab_hover(p);
}

void CTabBox::leave(IMouseState* s) {
  // The page gets leave first; then the hovered tab is cleared and the row redrawn.
  if (IView* old = m_hovered) {
    m_hovered = nullptr;
    send_mouse(old, [s](IMouseHandler* h) { h->leave(s); });
  }
  if (m_hovered_tab >= 0) {
    m_hovered_tab = -1;
    redraw_box();
  }
}

void CTabBox::button_down(IMouseState* s) {
  // When mouse_target gives a view, the press goes to that view and no tab is selected.
  if (IView* target = mouse_target()) {
    send_mouse(target, [s](IMouseHandler* h) { h->button_down(s); });
    return;
  }
  // The range check guards against a hovered index left from an older tab list. Pressing the tab
  // that is already current does nothing.
  if (m_hovered_tab >= 0 && m_hovered_tab < tab_count() && m_hovered_tab != m_current) make_current(m_hovered_tab);
}
