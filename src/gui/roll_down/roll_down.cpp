// Index
//   - the default record, helpers, the pressed flag
//   - construction, queries, parent and host
//   - sections: add, remove, reorder, expand
//   - layout, button columns, the scroll client
//   - redraw requests, drawing
//   - mouse: header hover, strips, buttons, routing
#include "gui/roll_down/roll_down.h"

#include <algorithm>
#include <vector>

#include "gui/skin.h"
#include "gui/view/saturate.h"
#include "render/font.h"
#include "render/glyph.h"
#include "render/render_context.h"

namespace {

int64_t height_of(const IntRect& r) { return int64_t{r.bottom} - r.top; }

// Held while a mouse button is down over any roll-down's header.
bool g_pressed = false;

template <class F>
void send_mouse(IView* target, F&& call) {
  if (!target) return;
  ViewRef hold(target);
  if (IMouseHandler* handler = mouse_handler_of(target)) call(handler);
}

IGlyph* button_glyph(const RollDownStyle* look, int k, int state) {
  IGlyph* const* set = look->buttons[k];
  return set ? set[state] : nullptr;
}

}  // namespace

const RollDownStyle& default_roll_down_style() {
  static const RollDownStyle* const record = [] {
    GuiSkin& skin = gui_skin();
    // Each set is the skin's icons k, k + 1, k + 2 and k + 2 (normal,
    // hovered, pressed, and a fourth picture nothing reads).
    static IGlyph* sets[3][4];
    for (int k = 0; k < 3; ++k)
      for (int state = 0; state < 4; ++state) sets[k][state] = skin.icons[3 * k + std::min(state, 2)];
    auto* look = new RollDownStyle();
    look->header = skin.roll_down_frame;
    look->fill = skin.roll_down_frame;
    look->font = get_default_font();
    for (int k = 0; k < 3; ++k) look->buttons[k] = sets[k];
    return look;
  }();
  return *record;
}

bool CRollDown::pressed() { return g_pressed; }

// ---------------------------------------------------------------------------
// Construction, queries, parent and host
// ---------------------------------------------------------------------------

CRollDown::CRollDown(const RollDownStyle* style, const IntRect& bounds)
    : CViewGroupBase(bounds), m_look(style ? style : &default_roll_down_style()) {
  compute_columns();
}

HRESULT CRollDown::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IScrollClient::iid())) {
    *out = static_cast<IScrollClient*>(this);
    return S_OK;
  }
  return CViewGroupBase::QueryInterface(riid, out);
}

const DescriptorTable* CRollDown::input_table() {
  static const DescriptorTable table(nullptr, {});
  return &table;
}

void CRollDown::set_parent(INode* parent) {
  CViewGroupBase::set_parent(parent);
  m_host = nullptr;
  void* host = nullptr;
  if (parent && parent->QueryInterface(IScrollHost::iid(), &host) == S_OK) m_host = static_cast<IScrollHost*>(host);
  if (!m_host) return;
  m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, get_page_size());
  m_host->on_scroll_range_changed(this, m_range);
}

void CRollDown::detach_parent() {
  CViewGroupBase::detach_parent();
  m_host = nullptr;
}

INode* CRollDown::get_child(uint32_t index) {
  return index < m_sections.size() ? static_cast<INode*>(m_sections[index].view) : nullptr;
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------

int CRollDown::find_section(IView* view) const {
  for (size_t i = 0; i < m_sections.size(); ++i)
    if (m_sections[i].view == view) return static_cast<int>(i);
  return -1;
}

HRESULT CRollDown::add_section(IView* view, const char* caption) {
  // A view held already (an own part) would have two records.
  if (!view || view == static_cast<IView*>(this) || find_section(view) >= 0 || find_child(view) >= 0)
    return E_INVALIDARG;
  view->AddRef();  // the group's reference
  ViewRef hold(view);
  RollDownChild section;
  section.view = view;
  section.caption = caption ? caption : "";
  m_sections.push_back(std::move(section));
  m_children.push_back(CViewChild{view, 3});
  view->set_parent(this);
  layout();
  redraw_all();
  return S_OK;
}

HRESULT CRollDown::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* found = nullptr;
  const HRESULT result = node->QueryInterface(IView::iid(), &found);
  if (result != S_OK || !found) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  const HRESULT added = add_section(static_cast<IView*>(found), "");
  if (added != S_OK) return added;
  // The document's reader adds a node before it reads the node's children:
  // registering here is what lets their links find them.
  register_node(node);
  return S_OK;
}

void CRollDown::remove_child(INode* node) {
  IView* view = view_of(node);
  if (!view) return;
  const int index = find_section(view);
  if (index < 0) {
    // A widget's own part (an open drop box's pop-up) is no section.
    if (is_own_part(view)) CViewGroupBase::remove_child(node);
    return;
  }
  if (m_hovered_section == index) {
    m_hovered_section = -1;
    m_hovered_button = 0;
  } else if (m_hovered_section > index) {
    --m_hovered_section;
  }
  m_sections.erase(m_sections.begin() + index);
  CViewGroupBase::remove_child(node);
  layout();
  redraw_all();
}

void CRollDown::reorder_child(IView* child, uint32_t order, uint32_t) {
  const int index = find_section(child);
  if (index < 0) {
    if (is_own_part(child)) CViewGroupBase::reorder_child(child, order, 0);
    return;
  }
  const int last = static_cast<int>(m_sections.size()) - 1;
  int to = index;
  switch (order) {
    case 1: to = 0; break;
    case 2: to = last; break;
    case 3: to = index - 1; break;
    case 4: to = index + 1; break;
    default: return;
  }
  if (to < 0 || to > last || to == index) return;
  IView* hovered = m_hovered_section >= 0 ? m_sections[m_hovered_section].view : nullptr;
  // Orders 1 and 2 move the record to an end; 3 and 4 swap neighbours: the
  // same as taking it out and putting it back at the new index.
  RollDownChild section = std::move(m_sections[index]);
  m_sections.erase(m_sections.begin() + index);
  m_sections.insert(m_sections.begin() + to, std::move(section));
  // The group's records follow: own parts first (they are hit first),
  // then the sections in their new order.
  std::deque<CViewChild> records;
  for (const CViewChild& record : m_children)
    if (record.own_part) records.push_back(record);
  for (const RollDownChild& s : m_sections) records.push_back(m_children[static_cast<size_t>(find_child(s.view))]);
  m_children.assign(records);
  if (hovered) m_hovered_section = find_section(hovered);
  // The headers are drawn in list order: without a new layout they would
  // be drawn over the children at their old places.
  layout();
  redraw_all();
}

void CRollDown::set_expanded(size_t index, bool expanded) {
  if (index >= m_sections.size()) return;
  const uint8_t value = expanded ? 1 : 0;
  if (m_sections[index].expanded == value) return;
  m_sections[index].expanded = value;
  layout();
  redraw_all();
}

// ---------------------------------------------------------------------------
// Layout, button columns, the scroll client
// ---------------------------------------------------------------------------

int64_t CRollDown::place_sections() {
  const IntRect b = m_bounds;
  const int64_t origin = int64_t{b.top} - m_scroll.y;
  const int64_t header = m_look->header_height;
  // The horizontal content offset is 0; the horizontal position is added.
  const int64_t left = int64_t{b.left} + 0 + m_scroll.x;
  const int64_t right = int64_t{b.right} + m_scroll.x;
  int64_t a = 0;
  // A copy of the views: a child's set_bounds may reach code that changes
  // the sections.
  std::vector<IView*> views;
  for (const RollDownChild& section : m_sections) views.push_back(section.view);
  for (IView* view : views) {
    const int index = find_section(view);
    if (index < 0) continue;
    m_sections[index].band_top = saturate_int32(origin + a);
    a += header;
    if (m_sections[index].expanded) {
      ViewRef hold(view);
      const int64_t h = height_of(view->get_bounds());
      view->set_bounds(IntRect{saturate_int32(left), saturate_int32(origin + a), saturate_int32(right),
                               saturate_int32(origin + a + h)},
                       true);
      a += h;
    }
    const int now = find_section(view);
    if (now >= 0) m_sections[now].band_bottom = saturate_int32(origin + a);
  }
  return a;
}

bool CRollDown::clamp_scroll() {
  const int64_t limit = std::max<int64_t>(0, int64_t{m_range.bottom} - get_page_size().y);
  const int32_t y = saturate_int32(std::clamp<int64_t>(m_scroll.y, 0, limit));
  if (y == m_scroll.y) return false;
  m_scroll.y = y;
  place_sections();
  return true;
}

void CRollDown::layout() {
  const int32_t total = saturate_int32(place_sections());
  if (total == m_range.bottom) return;
  m_range = IntRect{0, 0, 0, total};
  // Content that shrank below the position would stay scrolled out of
  // sight with no bar left to bring it back: the position follows, as a
  // list view's does.
  const bool moved = clamp_scroll();
  if (!m_host) return;
  if (moved) m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_scroll_range_changed(this, m_range);
}

void CRollDown::compute_columns() {
  const IntRect b = m_bounds;
  int64_t w[3];
  for (int k = 0; k < 3; ++k) {
    IGlyph* glyph = button_glyph(m_look, k, 0);
    w[k] = glyph ? glyph->get_width() : 0;
  }
  const int64_t step = int64_t{m_look->right_margin} + m_look->button_gap;
  const int64_t right3 = int64_t{b.right} - m_look->right_margin;
  const int64_t left3 = right3 - w[2];
  const int64_t right2 = left3 - step;
  const int64_t left2 = right2 - w[1];
  const int64_t right1 = left2 - step;
  const int64_t left1 = right1 - w[0];
  const int64_t columns[6] = {left1, right1, left2, right2, left3, right3};
  for (int i = 0; i < 6; ++i) m_columns[i] = saturate_int32(columns[i]);
}

void CRollDown::set_bounds(const IntRect& rect, bool notify) {
  const Point2i old_page = get_page_size();
  CViewGroupBase::set_bounds(rect, notify);
  layout();
  compute_columns();
  const Point2i page = get_page_size();
  if (page.x == old_page.x && page.y == old_page.y) return;
  const bool moved = clamp_scroll();
  if (!m_host) return;
  if (moved) m_host->on_scroll_position_changed(this, m_scroll);
  m_host->on_page_size_changed(this, page);
}

Point2i CRollDown::get_page_size() {
  const IntRect b = m_bounds;
  return Point2i{saturate_int32(int64_t{b.right} - b.left), saturate_int32(height_of(b))};
}

void CRollDown::set_scroll_position(void*, const Point2i& point) {
  if (point.x == m_scroll.x && point.y == m_scroll.y) return;
  m_scroll = point;
  layout();
  redraw_all();
}

// ---------------------------------------------------------------------------
// Redraw requests, drawing
// ---------------------------------------------------------------------------

void CRollDown::redraw_all() {
  const IntRect bounds = m_bounds;
  request_redraw(bounds, true, 0);
}

void CRollDown::request_redraw(const IntRect& rect, bool notify, uint32_t) {
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw_clipped(this, rect)) mark_everything(rect);
    return;
  }
  mark_everything(rect);
}

void CRollDown::request_redraw_region(const RectRegion& region, bool notify, uint32_t) {
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw(this, region)) mark_everything_region(region);
    return;
  }
  mark_everything_region(region);
}

bool CRollDown::request_child_redraw(IView*, const RectRegion& region) {
  BusyFlag::Scope lock(m_busy);
  if (!region.meets(m_bounds) || !m_parent_container) return false;
  return m_parent_container->request_child_redraw(this, region);
}

bool CRollDown::request_child_redraw_clipped(IView*, const IntRect& rect) {
  BusyFlag::Scope lock(m_busy);
  if (rect.left == rect.right && rect.top == rect.bottom) return false;
  IntRect r = rect;
  if (!intersect_rect(r, m_bounds) || !m_parent_container) return false;
  return m_parent_container->request_child_redraw_clipped(this, r);
}

void CRollDown::draw_header(CRenderContext* context, const RollDownChild& section, int index, const IntRect& r) {
  if (m_look->header) m_look->header->draw_int_rect(context, r);
  const IntRect& inset = m_look->caption_insets;
  const int32_t caption_left = saturate_int32(int64_t{r.left} + inset.left);
  const int32_t caption_top = saturate_int32(int64_t{r.top} + inset.top);
  if (m_look->font && !section.caption.empty())
    m_look->font->draw_text(context, Point2i{caption_left, caption_top}, m_look->caption_colour,
                            section.caption.c_str(), -2, 0);
  const int32_t y = saturate_int32(int64_t{caption_top} + m_look->button_top_offset);
  for (int k = 0; k < 3; ++k) {
    int state = 0;
    if (index == m_hovered_section && m_hovered_button == static_cast<uint32_t>(k + 1)) state = g_pressed ? 2 : 1;
    if (IGlyph* glyph = button_glyph(m_look, k, state)) glyph->draw_at(context, Point2i{m_columns[2 * k], y});
  }
}

void CRollDown::draw(CRenderContext* context) {
  const IntRect b = m_bounds;
  context->push_scissor();
  context->intersect_scissor(b);
  const int64_t header = m_look->header_height;
  int64_t y = int64_t{b.top} - m_scroll.y;
  // A copy: a child's drawing may reach code that changes the sections.
  const std::deque<RollDownChild> sections = m_sections;
  for (size_t i = 0; i < sections.size() && y < b.bottom; ++i) {
    const RollDownChild& section = sections[i];
    draw_header(context, section, static_cast<int>(i),
                IntRect{b.left, saturate_int32(y), b.right, saturate_int32(y + header)});
    y += header;
    if (section.expanded) {
      ViewRef hold(section.view);
      section.view->draw(context);
      y += height_of(section.view->get_bounds());
    }
  }
  if (y < b.bottom && m_look->fill)
    m_look->fill->draw_int_rect(context, IntRect{b.left, saturate_int32(y), b.right, b.bottom});
  context->pop_scissor();
  // A widget's own parts (an open drop box's pop-up) lie in front, and are
  // not cut at the roll-down's edge.
  draw_own_parts(context);
}

// ---------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------

IView* CRollDown::hover_child_at(const Point2i& point) {
  if (IView* part = own_part_at(point)) return part;
  for (const RollDownChild& section : m_sections)
    if (section.expanded && section.view->contains_point(point)) return section.view;
  return nullptr;
}

int CRollDown::section_under(int32_t y) const {
  for (size_t i = 0; i < m_sections.size(); ++i)
    if (y < m_sections[i].band_bottom) return static_cast<int>(i);
  return -1;
}

// The strip of a section's header that holds its buttons. The header band is
// used rather than the child's top: a collapsed child keeps the rectangle of
// its last layout, which says nothing of where its header is now.
void CRollDown::redraw_strip(int index) {
  if (index < 0 || index >= static_cast<int>(m_sections.size())) return;
  const int32_t top = m_sections[index].band_top;
  request_redraw(
      IntRect{button_left(1), top, button_right(3), saturate_int32(int64_t{top} + m_look->header_height)},
      true, 0xFFFFFFFFu);
}

void CRollDown::track_header_hover(const Point2i& p) {
  const int old_section = m_hovered_section;
  const uint32_t old_button = m_hovered_button;
  m_hovered_button = 0;
  // A header under a widget's own part (an open pop-up) is covered.
  m_hovered_section = own_part_at(p) ? -1 : section_under(p.y);
  if (m_hovered_section >= 0) {
    const int64_t header_bottom = int64_t{m_sections[m_hovered_section].band_top} + m_look->header_height;
    if (p.y < header_bottom) {
      for (int k = 1; k <= 3; ++k)
        if (button_left(k) <= p.x && p.x <= button_right(k)) m_hovered_button = static_cast<uint32_t>(k);
    }
  }
  if (m_hovered_section == old_section) {
    if (m_hovered_button != old_button) redraw_strip(m_hovered_section);
    return;
  }
  redraw_strip(old_section);
  if (m_hovered_button != 0) redraw_strip(m_hovered_section);
}

void CRollDown::move(IMouseState* s) {
  track_header_hover(*s->get_position());
  CViewGroupBase::move(s);
}

void CRollDown::leave(IMouseState* s) {
  g_pressed = false;
  if (m_hovered_button != 0) {
    m_hovered_button = 0;
    redraw_strip(m_hovered_section);
  }
  CViewGroupBase::leave(s);
}

void CRollDown::button_down(IMouseState* s) {
  g_pressed = true;
  if (m_hovered_section >= 0 && m_hovered_button != 0) {
    redraw_strip(m_hovered_section);
    IView* child = m_sections[m_hovered_section].view;
    if (m_hovered_button == 1) {
      ViewRef hold(child);
      remove_child(static_cast<INode*>(child));
    } else if (m_hovered_button == 2) {
      set_expanded(static_cast<size_t>(m_hovered_section), !m_sections[m_hovered_section].expanded);
    }
  }
  CViewGroupBase::button_down(s);
}

void CRollDown::button_up(IMouseState* s) {
  g_pressed = false;
  if (m_hovered_button != 0) redraw_strip(m_hovered_section);
  CViewGroupBase::button_up(s);
}
