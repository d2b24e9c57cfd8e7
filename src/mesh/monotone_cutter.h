// MonotoneCutter: cuts a polygon of any size into triangles in time about
// n log n in its corners, whatever its shape.
//
// Ear cutting (CPolygonTriangulator) tests each ear against the edges near
// it, and for some faces (a comb, a sawtooth turned 45 degrees) that is
// every edge: its time grows with the square of the corners. The
// triangulator cuts ears within a bound on its work and hands what is left
// of a face past the bound to this cutter, so that such a face is still
// cut into triangles that lie inside it, not fanned across its notches.
//
// The method: a sweep from the top of the face's projection to its bottom
// divides the face into pieces that are monotone (each meets every line
// of the sweep in one interval), and each piece is cut into triangles as
// the sweep passes, with a stack of the corners it has not finished with.
// The sweep keeps the edges it crosses in a balanced tree (a treap) in
// their order along it, and each interior gap between two edges carries
// the one or two pieces being cut in it. A corner whose two neighbours lie
// below it either starts a gap or splits the one it lies in; one whose
// neighbours lie above it ends a gap or joins two; the others carry a gap
// on. Where two gaps join, the joining corner stays the last corner of
// both pieces until the next corner comes that either can reach, which
// cuts them apart (the diagonal of the classic algorithm, never drawn).
//
// Degenerate outlines are cut too:
//  - corners repeated one after the other, and spikes that go out and
//    come back along one line, are cut off first as triangles of no area;
//  - corners that share a point without being neighbours (the two ends
//    of a bridge that joins a hole to the outline, a face that touches
//    itself) are taken at that point together: their edges are ordered
//    round it, edges along one line so that the inside and the outside
//    alternate as the face's winding says (a bridge's two edges have the
//    outside between them);
//  - collinear corners cut no triangle of their own across their line;
//  - a corner within a float's rounding of another edge's line is taken
//    to lie on it (a sawtooth turned 45 degrees has its tips on its
//    closing edge, each rounded to one side of it or the other).
// The orientation test is exact (a float corner's products are exact in
// double; the sign of their sum is found exactly when it is close), so
// the sweep's decisions agree with each other.
//
// An outline that crosses itself has no triangulation. The sweep notices
// where edges stop making sense (a point outside the neighbours its edges
// end between, a corner's edges on both sides of another edge, inside and
// outside no longer alternating); it then tries again with the outline's
// small knots cut off (two edges a few corners apart that cross: the
// corners between them go, with triangles of their own), and, where there
// were any, once more with the corners moved to a grid a 65,536th of the
// outline's size for its decisions, where knots that small become
// repeated corners and spikes. An outline without small knots that
// crosses itself (a face folded over itself) is swept once. Failing that
// it answers false; where it cannot tell, it writes
// n - 2 triangles of the outline's corners that cover it loosely. Either
// way a cut ends, in time about n log n, and writes no more than n - 2
// triangles. An outline with a coordinate that is not finite is not cut.
//
// Memory: about 90 bytes a corner, kept for the next face (bytes_held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MonotoneCutter {
 public:
  MonotoneCutter() = default;
  MonotoneCutter(const MonotoneCutter&) = delete;
  MonotoneCutter& operator=(const MonotoneCutter&) = delete;

  // The bytes a cut of n corners takes (bytes_held after it).
  static uint64_t bytes_for(uint64_t corners);

  // The outline to cut: n corners (n >= 3) whose coordinates in the plane
  // of the cut the caller writes into u(), v() after this call.
  void begin(uint32_t n);
  float* u() { return x_.data(); }
  float* v() { return y_.data(); }
  // Cuts the outline: n - 2 triangles written to out as positions on the
  // outline (0 ... n - 1), three to a triangle, each turning the way the
  // outline turns. False when the outline crosses itself, encloses no area
  // or has a coordinate that is not finite; out then holds nothing of use.
  bool cut(uint32_t* out);

  // Memory kept between cuts; release gives it back.
  size_t bytes_held() const;
  void release();

 private:
  struct Edge {
    uint32_t left, right, parent;  // the treap
    uint32_t before, after;        // neighbours along the sweep
    uint32_t priority;
    uint32_t stamp;
    // The gap right of a down edge (the inside lies right of an edge that
    // runs down the sweep): its piece, and while two gaps joined above and
    // no corner has come to cut them apart, the piece right of the join.
    uint32_t piece, other;
    bool down;
  };
  struct Piece {
    uint32_t top;   // the stack's top node
    uint32_t size;  // corners on the stack
    uint8_t side;   // the chain of the top corner
  };
  struct StackNode {
    uint32_t corner;
    uint32_t below;
  };

  // One sweep over the coordinates as they stand: the outline as it is,
  // its small knots cut off first (stopping at once, false, when it has
  // none: the sweep would be the one before), or cut off where it has any.
  enum class Knots { kLeave, kCutOrStop, kCut };
  bool sweep(Knots knots);
  // Cuts off repeated corners and spikes while more than three corners
  // are left.
  void cut_off_degenerate_corners();
  // Cuts off small loops where the outline crosses itself; whether any
  // was.
  bool cut_off_knots();
  // Sign of the turn a -> b -> c: positive counter-clockwise.
  int orient(uint32_t a, uint32_t b, uint32_t c) const;
  bool same_point(uint32_t a, uint32_t b) const { return x_[a] == x_[b] && y_[a] == y_[b]; }
  bool above(uint32_t a, uint32_t b) const { return rank_[a] < rank_[b]; }
  // The corner of edge e nearer the top of the sweep, and the other.
  uint32_t top(uint32_t e) const;
  uint32_t bottom(uint32_t e) const;

  // The sweep, one point (its corners together) at a time.
  void sweep_point(size_t first, size_t end);
  // The edges below the point in their order along the sweep, edges along
  // one line ordered so inside and outside alternate; false when they
  // cannot.
  bool order_lower_edges(uint32_t point, bool inside, bool inside_right, uint32_t owner);
  // Which side of edge e's line corner p lies on, 0 within the touching
  // distance of it (right, along the sweep, is 1).
  int side_beyond_touch(uint32_t p, uint32_t e) const;
  // Whether the point of corner p lies right of edge e along the sweep
  // (the point's own lower edges decide when it lies on e).
  bool right_of(uint32_t p, uint32_t e) const;
  // The last edge of the tree left of the point, or none.
  uint32_t locate(uint32_t p) const;

  // -- The treap of the edges the sweep crosses, in order along it --
  void insert_after(uint32_t before, uint32_t e);
  void erase(uint32_t e);
  void rotate_up(uint32_t e);

  // -- Pieces and their stacks --
  uint32_t new_piece(uint32_t corner);
  // Adds the corner on the piece's left or right chain, writing the
  // triangles it finishes.
  void add(uint32_t piece, uint32_t corner, uint8_t side);
  // The piece's last corner, on both chains: every triangle left.
  void close(uint32_t piece, uint32_t corner);
  // Splits a piece at a corner strictly inside its gap: the pieces left and
  // right of the diagonal from its last corner to this one.
  void split(uint32_t piece, uint32_t corner, uint32_t& left, uint32_t& right);
  void push(Piece& piece, uint32_t corner);
  void triangle(uint32_t a, uint32_t b, uint32_t c);
  void fail() { failed_ = true; }

  uint32_t n_ = 0;
  uint32_t left_ = 0;  // corners still on the outline
  std::vector<float> x_, y_;
  std::vector<float> original_x_, original_y_;  // while a grid is tried
  std::vector<uint32_t> prev_, next_;
  std::vector<uint32_t> order_;  // the corners left, in sweep order
  std::vector<uint32_t> rank_;   // each corner's place in order_
  std::vector<Edge> edges_;      // edge k: from corner k to next_[k]
  std::vector<Piece> pieces_;
  std::vector<StackNode> nodes_;
  // Per point of the sweep: the edges ending and starting there.
  std::vector<uint32_t> upper_, lower_, ordered_upper_, group_;
  uint32_t root_ = 0;
  uint32_t first_ = 0;   // the leftmost edge of the tree
  uint32_t stamp_ = 0;   // marks the edges ending at the point under way
  uint32_t random_ = 0;  // treap priorities
  // How near an edge's line a corner counts as lying on it: a few times a
  // float's rounding at the outline's largest coordinate.
  double touch_distance_ = 0;
  uint32_t* out_ = nullptr;
  uint32_t written_ = 0;
  bool failed_ = false;
  bool knots_cut_ = false;  // the last sweep cut off knots
};
