// RectRegion: a set of rectangles (edges inclusive) that meet at most along
// shared edges, with their bounding box. The overlapped view group keeps
// one per child that asked for a redraw: what the child asked for, minus
// what the children in front of it cover.
//
//   RectRegion region(IntRect{0, 0, 100, 100});
//   region.subtract(IntRect{20, 20, 40, 40});   // four bands around the hole
#pragma once

#include <deque>

#include "node/values/value_types.h"

class RectRegion {
 public:
  // The bounding box of an empty region.
  static constexpr IntRect kEmptyBox{65535, 65535, -65535, -65535};

  RectRegion() = default;
  explicit RectRegion(const IntRect& rect) : m_pieces{rect}, m_box(rect) {}

  const std::deque<IntRect>& pieces() const { return m_pieces; }
  const IntRect& bounding_box() const { return m_box; }
  bool empty() const { return m_pieces.empty(); }

  // Takes r out: each piece that r cuts becomes up to four bands (top,
  // left, right, bottom) around the cut; a piece inside r goes. A
  // rectangle that misses the bounding box changes nothing.
  void subtract(const IntRect& r);
  void append(const IntRect& piece) { m_pieces.push_back(piece); }
  void recompute_box();
  void clear() {
    m_pieces.clear();
    m_box = kEmptyBox;
  }
  // True when the rectangle overlaps the bounding box and at least one
  // piece (edges inclusive).
  bool meets(const IntRect& rect) const;

 private:
  std::deque<IntRect> m_pieces;
  IntRect m_box = kEmptyBox;
};
