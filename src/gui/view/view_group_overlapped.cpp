/*
 * Keeps, for each child that asked to be drawn again, a region made of that child's whole bounds
 * minus the bounds of every child in front of it, and draws each region one piece at a time under
 * a scissor set to that piece. A request enters through request_child_redraw, which splits the
 * region into rectangles for request_child_redraw_clipped. That method adds the record through
 * add_to_pending, cuts out the children in front and passes the region's bounding box up to the
 * parent. draw uses either the whole list of children (redraw-all bit) or the pending records.
 * end_redraw tells each pending child, then empties the list and clears the bit.
 */
#include "gui/view/view_group_overlapped.h"

#include "render/render_context.h"

// The search is linear, and records stay in the order of each child's first request. For an
// existing record, r is subtracted before it is appended so that the region holds r once and its
// pieces never overlap. The child is asked to redraw in every case, with notify false and tag
// 0xFFFFFFFF.
RectRegion& CViewGroupOverlapped::add_to_pending(IView* child, const IntRect& r) {
  ViewRegion* record = nullptr;
  for (ViewRegion& pending : m_pending)
    if (pending.view == child) {
      record = &pending;
      break;
    }
  if (!record) {
    m_pending.push_back(ViewRegion{child, RectRegion(r)});
    record = &m_pending.back();
  } else {
    record->region.subtract(r);
    record->region.append(r);
    record->region.recompute_box();
  }
  child->request_redraw(r, false, 0xFFFFFFFFu);
  return record->region;
}

// The rect only decides whether anything happens (it must meet the group's bounds). The child's
// whole bounds are what gets added. With the redraw-all bit set, nothing is recorded and the
// clipped rect goes straight to the parent.
bool CViewGroupOverlapped::request_child_redraw_clipped(IView* child, const IntRect& rect) {
  IntRect c = rect;
  if (!intersect_rect(c, m_bounds)) return false;
  BusyFlag::Scope lock(m_busy);
  if (m_redraw_flags & kRedrawAll)
    return m_parent_container ? m_parent_container->request_child_redraw_clipped(this, c) : false;
  // Keeps the child alive while its request_redraw runs, in case that call removes the child.
  ViewRef hold(child);
  const IntRect own = child->get_bounds();
  add_to_pending(child, own);
  // The record may move if the child's request_redraw reached back here;
  // look it up again before cutting out the children in front.
  RectRegion* region = nullptr;
  for (ViewRegion& pending : m_pending)
    if (pending.view == child) region = &pending.region;
  if (!region) return false;
  // A child not (yet) listed has every child in front of it.
  int index = find_child(child);
  if (index < 0) index = static_cast<int>(m_children.size());
  // Children 0 to index-1 are in front. Example: child 2 at {0,0,100,100} with child 0 at
  // {50,0,100,100} leaves {0,0,50,100}, and that box is asked of the parent.
  for (int i = index - 1; i >= 0; --i) region->subtract(m_children[i].view->get_bounds());
  // An empty region asks nothing of the parent, and true comes back only when the parent accepts
  // the box.
  if (m_parent_container && !region->empty()) {
    const IntRect box = region->bounding_box();
    if (m_parent_container->request_child_redraw_clipped(this, box)) return true;
  }
  return false;
}

// Returns true if any one piece was accepted upward, even when the others were not.
bool CViewGroupOverlapped::request_child_redraw(IView* child, const RectRegion& region) {
  bool any = false;
  // A copy: the region may be this group's own record.
  const std::deque<IntRect> pieces = region.pieces();
  for (const IntRect& piece : pieces)
    if (request_child_redraw_clipped(child, piece)) any = true;
  return any;
}

// Overlapping old and new bounds give one redraw of their union, and disjoint ones give two.
// Example: old {0,0,10,10} and new {5,0,15,10} give a single redraw of {0,0,15,10}.
void CViewGroupOverlapped::child_bounds_changed(IView* child, const IntRect& old_rect) {
  const IntRect n = child->get_bounds();
  if (rects_equal(n, old_rect)) return;
  if (rects_intersect(n, old_rect)) {
    request_redraw(rect_union(n, old_rect), true, 0xFFFFFFFFu);
  } else {
    request_redraw(old_rect, true, 0xFFFFFFFFu);
    request_redraw(n, true, 0xFFFFFFFFu);
  }
}

void CViewGroupOverlapped::set_bounds(const IntRect& rect, bool notify) {
  // Skipping an equal rectangle here means no redraw request and no re-placing of the children.
  if (rects_equal(rect, m_bounds)) return;
  CViewGroup::set_bounds(rect, notify);
}

void CViewGroupOverlapped::draw(CRenderContext* context) {
  if (m_redraw_flags & kRedrawAll) {
    IntRect scissor{};
    context->get_scissor(&scissor);
    // Walks from the back to the front, so the children in front paint last.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
      if (rects_intersect(it->view->get_bounds(), scissor)) it->view->draw(context);
    return;
  }
  for (const ViewRegion& record : m_pending) {
    if (record.region.empty()) continue;
    // One push and one pop per record bound the per-piece scissor changes, so the caller's scissor
    // comes back afterwards.
    context->push_scissor();
    for (const IntRect& piece : record.region.pieces()) {
      context->set_scissor(piece);
      record.view->draw(context);
    }
    context->pop_scissor();
  }
}

void CViewGroupOverlapped::end_redraw(CRenderContext* context) {
  BusyFlag::Scope lock(m_busy);
  for (ViewRegion& record : m_pending) {
    record.view->end_redraw(context);
    record.region.clear();
  }
  m_pending.clear();
  // Cleared only after every pending child has had end_redraw, so the next frame starts with no
  // records and no redraw-all bit.
  m_redraw_flags &= ~kRedrawAll;
}

// Erases only the first match, which is enough because add_to_pending keeps one record per child.
// Without this erase, draw would reach a view the group no longer holds.
void CViewGroupOverlapped::on_child_removed(IView* view) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
    if (it->view == view) {
      m_pending.erase(it);
      return;
    }
}
