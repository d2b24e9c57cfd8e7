/*
 * Builds the BoxTree as a flat node array over a permutation of item indices, splitting each range
 * at the median of its boxes' centres along the axis where those centres spread most, until a
 * range fits a leaf. clear frees both vectors, and bytes and bytes_for give the held size and the
 * pre-build bound.
 */
#include "scene/physics/box_tree.h"

#include <algorithm>
#include <numeric>

namespace {
// An inverted box, so the first grow makes it exactly the grown box.
TreeBox empty_box() { return TreeBox{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}}; }
void grow(TreeBox& box, const TreeBox& by) {
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = std::min(box.lo[k], by.lo[k]);
    box.hi[k] = std::max(box.hi[k], by.hi[k]);
  }
}
}  // namespace

void BoxTree::clear() {
  // Swapping with empty vectors frees their capacity too, so bytes() drops to zero.
  std::vector<Node>().swap(m_nodes);
  std::vector<uint32_t>().swap(m_items);
}

size_t BoxTree::bytes() const {
  return m_nodes.capacity() * sizeof(Node) + m_items.capacity() * sizeof(uint32_t);
}

size_t BoxTree::bytes_for(size_t items) {
  // A median split of n items into leaves of at most kLeafSize makes
  // fewer than 2 n / (kLeafSize / 2) nodes: no leaf holds fewer than half.
  const size_t leaves = items / (kLeafSize / 2) + 1;
  return 2 * leaves * sizeof(Node) + items * sizeof(uint32_t);
}

void BoxTree::build(const std::vector<TreeBox>& boxes) {
  clear();
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  if (n == 0) return;
  m_items.resize(n);
  std::iota(m_items.begin(), m_items.end(), 0u);
  m_nodes.reserve(2 * (n / (kLeafSize / 2) + 1));
  m_nodes.push_back(Node{empty_box(), 0, 0});

  struct Range {
    uint32_t node, begin, end;
  };
  // An explicit stack of ranges replaces recursion; node 0, the root, covers every item.
  std::vector<Range> pending{{0, 0, n}};
  while (!pending.empty()) {
    const Range r = pending.back();
    pending.pop_back();
    TreeBox box = empty_box();
    TreeBox centres = empty_box();
    for (uint32_t i = r.begin; i < r.end; ++i) {
      const TreeBox& b = boxes[m_items[i]];
      grow(box, b);
      for (int k = 0; k < 3; ++k) {
        // Halving each bound before adding keeps lo + hi from overflowing near the float limit.
        const float c = 0.5f * b.lo[k] + 0.5f * b.hi[k];
        centres.lo[k] = std::min(centres.lo[k], c);
        centres.hi[k] = std::max(centres.hi[k], c);
      }
    }
    m_nodes[r.node].box = box;
    if (r.end - r.begin <= kLeafSize) {
      m_nodes[r.node].first = r.begin;
      m_nodes[r.node].count = r.end - r.begin;
      continue;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (centres.hi[k] - centres.lo[k] > centres.hi[axis] - centres.lo[axis]) axis = k;
    // For a range 0..10, mid is 5: children get 0..5 and 5..10, each above kLeafSize, so they
    // split again into leaves of 2 and 3.
    const uint32_t mid = r.begin + (r.end - r.begin) / 2;
    std::nth_element(m_items.begin() + r.begin, m_items.begin() + mid, m_items.begin() + r.end,
                     [&](uint32_t a, uint32_t b) {
                       return boxes[a].lo[axis] + boxes[a].hi[axis] < boxes[b].lo[axis] + boxes[b].hi[axis];
                     });
    // Both children are appended side by side, so a node needs only their first index, and count 0
    // marks it internal.
    const uint32_t child = static_cast<uint32_t>(m_nodes.size());
    m_nodes[r.node].first = child;
    m_nodes[r.node].count = 0;
    m_nodes.push_back(Node{empty_box(), 0, 0});
    m_nodes.push_back(Node{empty_box(), 0, 0});
    pending.push_back(Range{child, r.begin, mid});
    pending.push_back(Range{child + 1, mid, r.end});
  }
}
