// Index
//   - helpers: saturated sums, style paddings and margins
//   - CTableGroup: children, drawing, bounds, redraw requests
//   - CCell: attributes, the cell interface, moving the contents
//   - CRow: the tallest child, placing the cells
//   - CTable: construction, layout triggers, the layout
#include "gui/table/table.h"

#include <algorithm>

#include "gui/styles/style.h"
#include "gui/view/saturate.h"

namespace {

int64_t height_of(const IntRect& r) { return int64_t{r.bottom} - r.top; }
int64_t width_of(const IntRect& r) { return int64_t{r.right} - r.left; }

}  // namespace

// ---------------------------------------------------------------------------
// CTableGroup
// ---------------------------------------------------------------------------

IntRect CTableGroup::own_padding() {
  IStyle* look = style();
  return look ? *look->get_padding() : IntRect{0, 0, 0, 0};
}

IntRect CTableGroup::own_margin() {
  IStyle* look = style();
  return look ? *look->get_margin() : IntRect{0, 0, 0, 0};
}

HRESULT CTableGroup::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* found = nullptr;
  const HRESULT result = node->QueryInterface(IView::iid(), &found);
  if (result != S_OK || !found) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  IView* view = static_cast<IView*>(found);
  if (view == static_cast<IView*>(this) || find_child(view) >= 0) return E_INVALIDARG;
  view->AddRef();  // the group's reference
  {
    ViewRef hold(view);
    // Its rectangle is taken as offsets from the group's top-left corner
    // (a document places a cell's contents inside the cell); rows and
    // cells are placed again by the table's layout.
    view->set_bounds(offset_rect(view->get_bounds(), m_bounds.left, m_bounds.top), true);
    // A cell keeps its contents where they lie inside it.
    if (auto* cell = dynamic_cast<CCell*>(view)) cell->move_contents(m_bounds.left, m_bounds.top);
    view->set_parent(this);
    const IntRect bounds = view->get_bounds();
    view->request_redraw(bounds, true, 0);
    m_children.push_back(CViewChild{view, 3});
  }
  register_node(node);
  return S_OK;
}

IntRect CTableGroup::child_document_bounds(IView* child, const IntRect& r) {
  (void)child;
  return offset_rect(r, -int64_t{m_bounds.left}, -int64_t{m_bounds.top});
}

void CTableGroup::draw(CRenderContext* context) {
  // A copy: a child's drawing may reach code that changes the list.
  const std::deque<CViewChild> children = m_children;
  for (const CViewChild& child : children) {
    if (child.own_part) continue;
    ViewRef hold(child.view);
    child.view->draw(context);
  }
  // A widget's own parts (an open drop box's pop-up) lie in front.
  draw_own_parts(context);
}

IView* CTableGroup::hover_child_at(const Point2i& point) {
  if (IView* part = own_part_at(point)) return part;
  return child_at(point);
}

void CTableGroup::set_bounds(const IntRect& rect, bool notify) {
  const IntRect old = m_bounds;
  if (rects_equal(rect, old)) return;
  static_cast<IntRect&>(m_bounds) = rect;
  request_redraw(rect, notify, 0xFFFFFFFFu);
  if (notify && m_parent_container) m_parent_container->child_bounds_changed(this, old);
}

void CTableGroup::request_redraw(const IntRect& rect, bool notify, uint32_t) {
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw_clipped(this, rect)) mark_everything(rect);
    return;
  }
  mark_everything(rect);
}

void CTableGroup::request_redraw_region(const RectRegion& region, bool notify, uint32_t) {
  if (notify && m_parent_container) {
    if (m_parent_container->request_child_redraw(this, region)) mark_everything_region(region);
    return;
  }
  mark_everything_region(region);
}

bool CTableGroup::request_child_redraw(IView*, const RectRegion& region) {
  request_redraw_region(region, true, 0);
  return true;
}

bool CTableGroup::request_child_redraw_clipped(IView*, const IntRect& rect) {
  request_redraw(rect, true, 0);
  return true;
}

void CTableGroup::child_bounds_changed(IView* child, const IntRect& old_rect) {
  request_redraw(rect_union(old_rect, child->get_bounds()), true, 0);
}

// ---------------------------------------------------------------------------
// CCell
// ---------------------------------------------------------------------------

const DescriptorTable& CCell::attributes() {
  static const DescriptorTable table(
      &CViewGroupBase::attributes(),
      {HALVREN_ATTRIBUTE(CCell, m_col_span, "col_span", "column span", type_code::kUInt),
                HALVREN_ATTRIBUTE(CCell, m_row_span, "row_span", "row span", type_code::kUInt),
                HALVREN_ATTRIBUTE(CCell, m_width, "width", "width", type_code::kUInt),
                HALVREN_ATTRIBUTE(CCell, m_unit_type, "unit_type", "unit type", type_code::kUInt)});
  return table;
}

HRESULT CCell::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, ICell::iid())) {
    *out = static_cast<ICell*>(this);
    return S_OK;
  }
  return CTableGroup::QueryInterface(riid, out);
}

void CCell::set_col_span(const uint32_t* value) {
  if (value && *value != m_col_span) m_col_span = *value;
}
void CCell::set_row_span(const uint32_t* value) {
  if (value && *value != m_row_span) m_row_span = *value;
}
void CCell::set_width(const uint32_t* value) {
  if (value && *value != m_width) m_width = *value;
}
void CCell::set_unit_type(const uint32_t* value) {
  if (value && *value != m_unit_type) m_unit_type = *value;
}

void CCell::move_contents(int64_t dx, int64_t dy) {
  if (dx == 0 && dy == 0) return;
  const std::deque<CViewChild> children = m_children;
  for (const CViewChild& child : children) {
    ViewRef hold(child.view);
    const IntRect r = child.view->get_bounds();
    child.view->set_bounds(offset_rect(r, dx, dy), false);
  }
}

// ---------------------------------------------------------------------------
// CRow
// ---------------------------------------------------------------------------

int64_t CRow::tallest_child() {
  int64_t tallest = 0;
  for (const CViewChild& child : m_children)
    if (!child.own_part) tallest = std::max(tallest, height_of(child.view->get_bounds()));
  return tallest;
}

void CRow::place_cells() {
  const IntRect p = own_padding();
  const IntRect b = m_bounds;
  const int64_t top = int64_t{b.top} + p.top;
  const int64_t limit = int64_t{b.right} - p.right;
  int64_t x = int64_t{b.left} + p.left;
  const std::deque<CViewChild> children = m_children;
  for (const CViewChild& child : children) {
    // A widget's own part is placed by its widget, not as a cell.
    if (child.own_part) continue;
    ViewRef hold(child.view);
    const IntRect old = child.view->get_bounds();
    const int64_t w = width_of(old);
    // Cut at the row's edge; a cell that starts past the edge is left
    // empty there rather than turned inside out.
    const int64_t right = std::max(x, std::min(x + w, limit));
    const IntRect placed{saturate_int32(x), saturate_int32(top), saturate_int32(right),
                         saturate_int32(top + height_of(old))};
    child.view->set_bounds(placed, true);
    if (auto* cell = dynamic_cast<CCell*>(child.view))
      cell->move_contents(int64_t{placed.left} - old.left, int64_t{placed.top} - old.top);
    x += w;
  }
}

// ---------------------------------------------------------------------------
// CTable
// ---------------------------------------------------------------------------

CTable::CTable() { m_style = InputLink{nullptr, static_cast<INode*>(g_table_style), kNoOutput}; }

void CTable::set_bounds(const IntRect& rect, bool notify) {
  CTableGroup::set_bounds(rect, notify);
  layout();
}

void CTable::register_node(INode* node) {
  CTableGroup::register_node(node);
  layout();
}

void CTable::remove_child(INode* node) {
  CTableGroup::remove_child(node);
  layout();
}

void CTable::layout() {
  // Placing a row reaches the row's and its cells' code; nothing there
  // should start a second pass over the same list.
  if (m_laying_out) return;
  m_laying_out = true;
  const IntRect pad = own_padding();
  const IntRect b = m_bounds;
  const int64_t left = int64_t{b.left} + pad.left;
  const int64_t right = int64_t{b.right} - pad.right;
  int64_t y = int64_t{b.top} + pad.top;
  const std::deque<CViewChild> rows = m_children;
  for (const CViewChild& child : rows) {
    if (child.own_part) continue;
    ViewRef hold(child.view);
    auto* row = dynamic_cast<CRow*>(child.view);
    const IntRect m = row ? row->margin() : IntRect{0, 0, 0, 0};
    const IntRect p = row ? row->padding() : IntRect{0, 0, 0, 0};
    const int64_t h = row ? row->tallest_child() : height_of(child.view->get_bounds());
    const int64_t top = y + m.top;
    const IntRect placed{saturate_int32(left + m.left), saturate_int32(top), saturate_int32(right - m.right),
                         saturate_int32(top + p.top + h + p.bottom)};
    child.view->set_bounds(placed, true);
    if (row) row->place_cells();
    y = int64_t{placed.bottom} + m.bottom;
  }
  m_laying_out = false;
}
