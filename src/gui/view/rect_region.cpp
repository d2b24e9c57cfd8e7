/*
 * Holds a region as rectangle pieces plus a cached bounding box. Subtract splits each piece it
 * cuts into bands, then rebuilds the box. Meets tests the box before the pieces.
 */
#include "gui/view/rect_region.h"

#include <algorithm>

#include "gui/view/view.h"

void RectRegion::subtract(const IntRect& r) {
  if (r.right < m_box.left || r.left > m_box.right || r.bottom < m_box.top || r.top > m_box.bottom) return;
  std::deque<IntRect> next;
  bool cut = false;
  for (const IntRect& q : m_pieces) {
    if (!rects_intersect(q, r)) {
      next.push_back(q);
      continue;
    }
    cut = true;
    const IntRect i{std::max(q.left, r.left), std::max(q.top, r.top), std::min(q.right, r.right),
                    std::min(q.bottom, r.bottom)};
    if (rects_equal(i, q)) continue;
    // For {0,0,100,100} minus {20,20,40,40} the four bands are: top {0,0,100,20}, left
    // {0,20,20,40}, right {40,20,100,40} and bottom {0,40,100,100}.
    if (q.top < i.top) next.push_back(IntRect{q.left, q.top, q.right, i.top});
    if (q.left < i.left) next.push_back(IntRect{q.left, i.top, i.left, i.bottom});
    if (q.right > i.right) next.push_back(IntRect{i.right, i.top, q.right, i.bottom});
    if (q.bottom > i.bottom) next.push_back(IntRect{q.left, i.bottom, q.right, q.bottom});
  }
  // When no piece met r, the pieces and the box are left as they were.
  if (!cut) return;
  m_pieces.swap(next);
  recompute_box();
}

void RectRegion::recompute_box() {
  // Starting from the empty box lets the first piece set every edge; with no pieces the box stays
  // kEmptyBox.
  m_box = kEmptyBox;
  for (const IntRect& q : m_pieces) {
    m_box.left = std::min(m_box.left, q.left);
    m_box.top = std::min(m_box.top, q.top);
    m_box.right = std::max(m_box.right, q.right);
    m_box.bottom = std::max(m_box.bottom, q.bottom);
  }
}

bool RectRegion::meets(const IntRect& rect) const {
  if (m_pieces.empty() || !rects_intersect(m_box, rect)) return false;
  for (const IntRect& q : m_pieces)
    if (rects_intersect(q, rect)) return true;
  return false;
}
