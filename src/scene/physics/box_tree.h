// BoxTree: a bounding-volume tree over a list of items, each with an
// axis-aligned box, built once and then asked which items' boxes meet a box.
//
// The physics keeps two kinds. A scene's fixed shapes (no body) are filed in
// one, so that every step looks up the few fixed shapes under each moving
// shape instead of pairing every two shapes that share a place: a crowd of
// fixed shapes costs the step nothing among itself. And every triangle-mesh
// shape keeps one over its triangles, in its own frame: before two meshes
// collide, the step walks the two trees together and counts the pairs of
// triangles whose boxes meet, which is about what the physics library's own
// tree collider goes on to test (collision_work.h).
//
// A node splits its items at the median of their centres along the longest
// axis of those centres, down to leaves of at most kLeafSize items, so the
// tree is balanced (depth about log2(n / kLeafSize)) whatever the boxes, and
// is built in O(n log n).
//
//   std::vector<TreeBox> boxes = ...;     // boxes[i] is item i's
//   BoxTree tree;
//   tree.build(boxes);
//   tree.query(box, [&](uint32_t item) { ...; return true; });  // false stops
//
// Index
//   1. TreeBox
//   2. BoxTree
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// 1. TreeBox: a closed box (two boxes that touch meet)
// ---------------------------------------------------------------------------
struct TreeBox {
  float lo[3];
  float hi[3];
};

inline bool boxes_meet(const TreeBox& a, const TreeBox& b) {
  return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
         a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2];
}

// ---------------------------------------------------------------------------
// 2. BoxTree
// ---------------------------------------------------------------------------
class BoxTree {
 public:
  static constexpr uint32_t kLeafSize = 4;

  struct Node {
    TreeBox box;
    // A leaf (count > 0): the items item_at(first) .. item_at(first +
    // count - 1). Otherwise (count == 0) its children are the nodes first
    // and first + 1.
    uint32_t first;
    uint32_t count;
    bool is_leaf() const { return count != 0; }
  };

  // Replaces the tree with one over the boxes (item i has boxes[i]).
  void build(const std::vector<TreeBox>& boxes);
  void clear();

  bool empty() const { return m_nodes.empty(); }
  uint32_t item_count() const { return static_cast<uint32_t>(m_items.size()); }
  const Node& node(uint32_t index) const { return m_nodes[index]; }
  uint32_t item_at(uint32_t slot) const { return m_items[slot]; }
  // What the tree holds, and at most what one over that many items holds
  // (for a budget charged before it is built).
  size_t bytes() const;
  static size_t bytes_for(size_t items);

  // visit(item) for every item whose box meets `box`, in no set order;
  // stops when visit answers false. Answers the number of nodes whose box
  // was tested (the caller's measure of the work).
  template <typename Visit>
  uint64_t query(const TreeBox& box, Visit&& visit) const {
    if (m_nodes.empty()) return 0;
    uint64_t tested = 0;
    uint32_t stack[kStackDepth];
    uint32_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Node& n = m_nodes[stack[--top]];
      ++tested;
      if (!boxes_meet(n.box, box)) continue;
      if (n.is_leaf()) {
        for (uint32_t slot = n.first; slot < n.first + n.count; ++slot)
          if (!visit(m_items[slot])) return tested;
        continue;
      }
      stack[top++] = n.first;
      stack[top++] = n.first + 1;
    }
    return tested;
  }

  // A median split halves the items at every level: 2^32 items need 31
  // levels above leaves of 4, and a walk holds at most one node a level
  // beside the path.
  static constexpr uint32_t kStackDepth = 64;

 private:
  std::vector<Node> m_nodes;
  std::vector<uint32_t> m_items;
};
