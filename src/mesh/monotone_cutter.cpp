// MonotoneCutter: the sweep into monotone pieces and their triangles.
//
// Sections:
//  1. The orientation test
//  2. Cutting off repeated corners, spikes and knots
//  3. The sweep
//  4. The edges at one point
//  5. The treap
//  6. Pieces
#include "mesh/monotone_cutter.h"

#include <algorithm>
#include <cmath>

#include "node/util/long_work.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The chain of a piece a corner is added on; a piece whose last corner
// came has none any more.
constexpr uint8_t kNoSide = 0;
constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 2;
constexpr uint8_t kClosed = 3;

// Corners between two checkpoints of a long sweep.
constexpr uint32_t kCheckpointCorners = uint32_t{1} << 16;

// The sign of ax by - ay bx + bx cy - by cx + cx ay - cy ax, exactly: each
// product of two floats is exact in double, and their sum is kept as an
// expansion of doubles that do not overlap (each two_sum exact), whose
// largest part has the sum's sign.
int exact_orientation(double ax, double ay, double bx, double by, double cx, double cy) {
  const double terms[6] = {ax * by, -(ay * bx), bx * cy, -(by * cx), cx * ay, -(cy * ax)};
  double parts[6];
  int count = 0;
  for (double q : terms) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const double sum = q + parts[i];
      const double b_virtual = sum - q;
      const double a_virtual = sum - b_virtual;
      const double error = (q - a_virtual) + (parts[i] - b_virtual);
      q = sum;
      if (error != 0) parts[kept++] = error;
    }
    if (q != 0) parts[kept++] = q;
    count = kept;
  }
  if (count == 0) return 0;
  return parts[count - 1] > 0 ? 1 : -1;
}

}  // namespace

uint64_t MonotoneCutter::bytes_for(uint64_t corners) {
  // The coordinates and their copy for a try on the grid, the ring, the
  // order, the edges, two stack nodes a corner at most and a piece for
  // every other corner.
  return corners * (4 * sizeof(float) + 4 * sizeof(uint32_t) + sizeof(Edge) + 2 * sizeof(StackNode)) +
         corners / 2 * sizeof(Piece);
}

void MonotoneCutter::begin(uint32_t n) {
  n_ = n;
  x_.resize(n);
  y_.resize(n);
}

size_t MonotoneCutter::bytes_held() const {
  return (x_.capacity() + y_.capacity() + original_x_.capacity() + original_y_.capacity()) * sizeof(float) +
         (prev_.capacity() + next_.capacity() + order_.capacity() + rank_.capacity()) * sizeof(uint32_t) +
         edges_.capacity() * sizeof(Edge) + pieces_.capacity() * sizeof(Piece) +
         nodes_.capacity() * sizeof(StackNode) +
         (upper_.capacity() + lower_.capacity() + ordered_upper_.capacity() + group_.capacity()) * sizeof(uint32_t);
}

void MonotoneCutter::release() {
  for (std::vector<float>* v : {&x_, &y_, &original_x_, &original_y_}) std::vector<float>().swap(*v);
  for (std::vector<uint32_t>* v : {&prev_, &next_, &order_, &rank_, &upper_, &lower_, &ordered_upper_, &group_})
    std::vector<uint32_t>().swap(*v);
  std::vector<Edge>().swap(edges_);
  std::vector<Piece>().swap(pieces_);
  std::vector<StackNode>().swap(nodes_);
  n_ = 0;
}

// ---------------------------------------------------------------------------
// 1. The orientation test
// ---------------------------------------------------------------------------

// The rounded determinant decides unless it lies within its error bound of
// zero (the bound of Shewchuk's orient2d); then the exact sum does.
int MonotoneCutter::orient(uint32_t a, uint32_t b, uint32_t c) const {
  const double ax = x_[a], ay = y_[a], bx = x_[b], by = y_[b], cx = x_[c], cy = y_[c];
  const double left = (bx - ax) * (cy - ay);
  const double right = (by - ay) * (cx - ax);
  const double det = left - right;
  const double bound = 3.3306690738754716e-16 * (std::fabs(left) + std::fabs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return exact_orientation(ax, ay, bx, by, cx, cy);
}

uint32_t MonotoneCutter::top(uint32_t e) const { return edges_[e].down ? e : next_[e]; }
uint32_t MonotoneCutter::bottom(uint32_t e) const { return edges_[e].down ? next_[e] : e; }

// ---------------------------------------------------------------------------
// 2. Cutting off repeated corners, spikes and knots
// ---------------------------------------------------------------------------

// A corner equal to the one before it, or the tip of a spike (its two
// edges along one line in opposite directions), is cut off with the
// triangle of it and its neighbours, which has no area; its neighbours are
// then looked at again. What is left has neither, so every edge joins two
// points and every corner turns, or runs straight on.
void MonotoneCutter::cut_off_degenerate_corners() {
  std::vector<uint32_t>& work = order_;
  work.clear();
  for (uint32_t k = n_; k-- > 0;)
    if (prev_[k] != kNone) work.push_back(k);
  while (!work.empty() && left_ > 3) {
    const uint32_t q = work.back();
    work.pop_back();
    if (prev_[q] == kNone) continue;
    const uint32_t p = prev_[q], r = next_[q];
    bool cut = same_point(p, q);
    if (!cut && orient(p, q, r) == 0) {
      // Along one line: the signs of the differences (exact in sign) tell
      // the directions.
      const double dx1 = double(x_[q]) - x_[p], dx2 = double(x_[r]) - x_[q];
      const double dy1 = double(y_[q]) - y_[p], dy2 = double(y_[r]) - y_[q];
      cut = dx1 != 0 ? (dx1 > 0 ? dx2 < 0 : dx2 > 0) : (dy1 > 0 ? dy2 < 0 : dy2 > 0);
    }
    if (!cut) continue;
    triangle(p, q, r);
    next_[p] = r;
    prev_[r] = p;
    prev_[q] = kNone;
    --left_;
    work.push_back(r);
    work.push_back(p);
  }
}

// Two edges at most kKnotEdges apart along the outline that cross make a
// small loop: the corners between them are cut off with a fan from the
// corner before, as many triangles as corners (half of them turned the
// wrong way, as the loop was), and the outline runs straight from the one
// edge's start to the other's end.
bool MonotoneCutter::cut_off_knots() {
  constexpr uint32_t kKnotEdges = 16;
  uint32_t a = kNone;
  for (uint32_t k = 0; k < n_ && a == kNone; ++k)
    if (prev_[k] != kNone) a = k;
  bool cut = false;
  for (uint32_t visited = 0; visited < 2 * n_ && left_ > 3; ++visited, a = next_[a]) {
    const uint32_t b = next_[a];
    uint32_t c = next_[b];
    for (uint32_t step = 2; step <= kKnotEdges && left_ >= step + 3; ++step, c = next_[c]) {
      const uint32_t d = next_[c];
      if (d == a) break;
      const int s1 = orient(a, b, c), s2 = orient(a, b, d), s3 = orient(c, d, a), s4 = orient(c, d, b);
      if (s1 * s2 >= 0 || s3 * s4 >= 0) continue;
      for (uint32_t v = b; v != d;) {
        const uint32_t w = next_[v];
        triangle(a, v, w);
        prev_[v] = kNone;
        --left_;
        v = w;
      }
      next_[a] = d;
      prev_[d] = a;
      cut = true;
      break;
    }
  }
  return cut;
}

// ---------------------------------------------------------------------------
// 3. The sweep
// ---------------------------------------------------------------------------

bool MonotoneCutter::cut(uint32_t* out) {
  const uint32_t n = n_;
  out_ = out;
  if (n < 3) return false;
  float low_x = INFINITY, high_x = -INFINITY, low_y = INFINITY, high_y = -INFINITY;
  for (uint32_t k = 0; k < n; ++k) {
    if (!std::isfinite(x_[k]) || !std::isfinite(y_[k])) return false;
    low_x = std::min(low_x, x_[k]);
    high_x = std::max(high_x, x_[k]);
    low_y = std::min(low_y, y_[k]);
    high_y = std::max(high_y, y_[k]);
  }
  if (sweep(Knots::kLeave)) return true;
  // An outline that crosses itself has no triangulation. One that crosses
  // itself only in small knots (a coastline's corners a hair apart, rounded
  // to floats; a loop of a few corners drawn the wrong way round) is cut
  // with its knots cut off first (cut_off_knots), then, should that not do,
  // on a grid as well: its corners are moved to the nearest point of the
  // grid, where knots of the grid's size become repeated corners and
  // spikes. Only the sweep's decisions see the grid; the triangles join
  // the corners as they are. An outline without small knots crosses
  // itself at large (a face folded over itself), and neither would help:
  // it is not swept again.
  if (sweep(Knots::kCutOrStop)) return true;
  if (!knots_cut_) return false;
  const double extent = std::max(double(high_x) - low_x, double(high_y) - low_y);
  if (!(extent > 0) || !std::isfinite(extent)) return false;
  original_x_.assign(x_.begin(), x_.begin() + n);
  original_y_.assign(y_.begin(), y_.begin() + n);
  const double cell = std::exp2(std::floor(std::log2(extent)) - 16);
  for (uint32_t k = 0; k < n; ++k) {
    x_[k] = float(std::nearbyint(original_x_[k] / cell) * cell);
    y_[k] = float(std::nearbyint(original_y_[k] / cell) * cell);
  }
  return sweep(Knots::kCut);
}

bool MonotoneCutter::sweep(Knots knots) {
  const uint32_t n = n_;
  written_ = 0;
  failed_ = false;
  prev_.resize(n);
  next_.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    prev_[k] = k == 0 ? n - 1 : k - 1;
    next_[k] = k + 1 == n ? 0 : k + 1;
  }
  left_ = n;
  cut_off_degenerate_corners();
  knots_cut_ = knots != Knots::kLeave && left_ > 3 && cut_off_knots();
  if (knots_cut_) {
    cut_off_degenerate_corners();
  } else if (knots == Knots::kCutOrStop) {
    // The same outline as the sweep before: no need to sweep it again.
    return false;
  }
  if (left_ <= 3) {
    // What is left is one triangle.
    uint32_t some = 0;
    while (prev_[some] == kNone) ++some;
    triangle(some, next_[some], next_[next_[some]]);
    return !failed_ && written_ == 3 * (n - 2);
  }

  // The sweep runs down the second coordinate, points of one height from
  // the least first coordinate on. It wants the inside on the left of
  // every edge (counter-clockwise): the topmost corner turns the way the
  // whole outline does, and a clockwise outline is mirrored.
  uint32_t topmost = kNone;
  for (uint32_t k = 0; k < n; ++k) {
    if (prev_[k] == kNone) continue;
    if (topmost == kNone || y_[k] > y_[topmost] || (y_[k] == y_[topmost] && x_[k] < x_[topmost])) topmost = k;
  }
  float largest = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (prev_[k] != kNone) largest = std::max({largest, std::fabs(x_[k]), std::fabs(y_[k])});
  touch_distance_ = double(largest) * 0x1p-20;
  const int turn = orient(prev_[topmost], topmost, next_[topmost]);
  if (turn == 0) return false;
  if (turn < 0)
    for (uint32_t k = 0; k < n; ++k) x_[k] = -x_[k];

  order_.clear();
  for (uint32_t k = 0; k < n; ++k)
    if (prev_[k] != kNone) order_.push_back(k);
  std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
    if (y_[a] != y_[b]) return y_[a] > y_[b];
    if (x_[a] != x_[b]) return x_[a] < x_[b];
    return a < b;
  });
  rank_.resize(n);
  for (uint32_t i = 0; i < order_.size(); ++i) rank_[order_[i]] = i;
  edges_.resize(n);
  for (uint32_t k : order_) {
    Edge& e = edges_[k];
    e.left = e.right = e.parent = e.before = e.after = kNone;
    e.stamp = 0;
    e.piece = e.other = kNone;
    e.down = above(k, next_[k]);
  }
  root_ = first_ = kNone;
  stamp_ = 0;
  random_ = 2463534242u;
  pieces_.clear();
  nodes_.clear();

  uint32_t since_checkpoint = 0;
  for (size_t first = 0; first < order_.size() && !failed_;) {
    size_t end = first + 1;
    while (end < order_.size() && same_point(order_[first], order_[end])) ++end;
    sweep_point(first, end);
    since_checkpoint += uint32_t(end - first);
    if (since_checkpoint >= kCheckpointCorners) {
      since_checkpoint = 0;
      long_work_checkpoint("cutting faces into triangles");
    }
    first = end;
  }
  const bool whole = !failed_ && root_ == kNone && written_ == 3 * (n - 2);
  // A failed sweep leaves the coordinates as they came, for the next try.
  if (!whole && turn < 0)
    for (uint32_t k = 0; k < n; ++k) x_[k] = -x_[k];
  return whole;
}

// ---------------------------------------------------------------------------
// 4. The edges at one point
// ---------------------------------------------------------------------------

// Every corner at the point has two edges, each ending here (from above)
// or starting here (to below). The edges ending here lie side by side in
// the tree; between them and their two neighbours lie the gaps above the
// point: the one left of them and the one right of them carry on below
// the point (their pieces take the point's corner as their last on that
// side), those between two of them end here. Below the point the edges
// starting here take their places in the same stretch of the tree: a gap
// between two of them starts a piece, the outer two take what the gaps
// above carried. With no edge ending here the point lies in a gap (which
// it splits) or outside (where its edges start gaps of their own).
void MonotoneCutter::sweep_point(size_t first, size_t end) {
  const uint32_t point = order_[first];
  ++stamp_;
  upper_.clear();
  lower_.clear();
  for (size_t i = first; i < end; ++i) {
    const uint32_t c = order_[i];
    (above(prev_[c], c) ? upper_ : lower_).push_back(prev_[c]);
    (above(next_[c], c) ? upper_ : lower_).push_back(c);
  }
  for (uint32_t e : upper_) edges_[e].stamp = stamp_;

  uint32_t left_edge, right_edge;
  ordered_upper_.clear();
  if (!upper_.empty()) {
    uint32_t e = upper_[0];
    while (edges_[e].before != kNone && edges_[edges_[e].before].stamp == stamp_) e = edges_[e].before;
    left_edge = edges_[e].before;
    for (; e != kNone && edges_[e].stamp == stamp_; e = edges_[e].after) ordered_upper_.push_back(e);
    // Another edge between them passes through the point with this
    // point's edges on both sides: the outline crosses itself.
    if (ordered_upper_.size() != upper_.size()) return fail();
    right_edge = edges_[ordered_upper_.back()].after;
  } else {
    left_edge = locate(point);
    right_edge = left_edge == kNone ? first_ : edges_[left_edge].after;
  }
  // An outline that crosses itself leaves edges out of order in the tree;
  // the point's neighbours there tell where they are not round it.
  if ((left_edge != kNone && side_beyond_touch(point, left_edge) < 0) ||
      (right_edge != kNone && side_beyond_touch(point, right_edge) > 0))
    return fail();
  const bool inside_left = left_edge != kNone && edges_[left_edge].down;
  const bool inside_right = right_edge != kNone && !edges_[right_edge].down;
  bool inside = inside_left;
  for (uint32_t e : ordered_upper_) {
    if (edges_[e].down == inside) return fail();
    inside = edges_[e].down;
  }
  if (inside != inside_right) return fail();
  const uint32_t west_owner = inside_left && !ordered_upper_.empty() ? bottom(ordered_upper_.front()) : kNone;
  if (!order_lower_edges(point, inside_left, inside_right, west_owner)) return fail();

  // Above the point. A gap meets the point through one corner, or through
  // two where the outline touches itself there (the edge it comes in by
  // and the edge it leaves by belong to different corners): a piece then
  // takes both, one after the other along its chain, as if a diagonal of
  // no length joined them.
  uint32_t left_carry = kNone, right_carry = kNone;
  if (ordered_upper_.empty()) {
    if (inside_left) {
      // The point splits the gap: the diagonal from the gap's last corner
      // reaches the corner of the last edge below; the left part goes on
      // along the first edge below, from its own corner.
      const uint32_t first_corner = top(lower_.front()), last_corner = top(lower_.back());
      Edge& gap = edges_[left_edge];
      if (gap.other != kNone) {
        add(gap.piece, last_corner, kRight);
        left_carry = gap.piece;
        add(gap.other, last_corner, kLeft);
        right_carry = gap.other;
      } else {
        split(gap.piece, last_corner, left_carry, right_carry);
      }
      if (first_corner != last_corner) add(left_carry, first_corner, kRight);
    }
  } else {
    const uint32_t first_up = ordered_upper_.front(), last_up = ordered_upper_.back();
    if (inside_left) {
      // The gap left of the point: the point is on its right chain, or with
      // no edge below it, the bottom of a join.
      const uint32_t in = bottom(first_up);
      const uint32_t out = lower_.empty() ? bottom(last_up) : top(lower_.front());
      Edge& gap = edges_[left_edge];
      if (gap.other != kNone) close(gap.other, in);
      add(gap.piece, in, kRight);
      if (out != in) add(gap.piece, out, kRight);
      left_carry = gap.piece;
    }
    for (size_t k = 0; k + 1 < ordered_upper_.size(); ++k) {
      // A gap between two edges that end here ends here.
      const uint32_t e = ordered_upper_[k];
      if (!edges_[e].down) continue;
      const uint32_t left_corner = bottom(e), right_corner = bottom(ordered_upper_[k + 1]);
      const uint32_t piece = edges_[e].other != kNone ? edges_[e].other : edges_[e].piece;
      if (edges_[e].other != kNone) close(edges_[e].piece, left_corner);
      if (right_corner != left_corner) add(piece, left_corner, kLeft);
      close(piece, right_corner);
    }
    if (edges_[last_up].down) {
      // The gap right of the point: the point is on its left chain.
      const uint32_t in = bottom(last_up);
      const uint32_t out = lower_.empty() ? in : top(lower_.back());
      Edge& gap = edges_[last_up];
      if (gap.other != kNone) close(gap.piece, in);
      right_carry = gap.other != kNone ? gap.other : gap.piece;
      add(right_carry, in, kLeft);
      if (out != in) add(right_carry, out, kLeft);
    }
    for (uint32_t e : ordered_upper_) erase(e);
  }
  if (failed_) return;

  // Below the point.
  uint32_t before = left_edge;
  for (uint32_t e : lower_) {
    edges_[e].piece = edges_[e].other = kNone;
    insert_after(before, e);
    before = e;
  }
  if (lower_.empty()) {
    if (inside_left) {
      if (left_carry == kNone || right_carry == kNone) return fail();
      edges_[left_edge].piece = left_carry;
      edges_[left_edge].other = right_carry;
    }
    return;
  }
  if (inside_left) {
    if (left_carry == kNone) return fail();
    edges_[left_edge].piece = left_carry;
    edges_[left_edge].other = kNone;
  }
  for (size_t k = 0; k < lower_.size(); ++k) {
    const uint32_t e = lower_[k];
    if (!edges_[e].down) continue;
    if (k + 1 < lower_.size()) {
      // A gap between two edges that start here starts a piece.
      const uint32_t left_corner = top(e), right_corner = top(lower_[k + 1]);
      edges_[e].piece = new_piece(left_corner);
      if (right_corner != left_corner) add(edges_[e].piece, right_corner, kRight);
    } else {
      if (right_carry == kNone) return fail();
      edges_[e].piece = right_carry;
    }
  }
}

// Edges below a point, left to right along the sweep, are those whose far
// ends turn counter-clockwise one after the other seen from the point.
// Edges along one line (a bridge's two edges, a face that folds back on
// itself along an edge) are one direction: they are ordered so that the
// inside and the outside alternate, an edge that closes the inside taken
// from the corner whose inside it closes where there is one.
bool MonotoneCutter::order_lower_edges(uint32_t point, bool inside, bool inside_right, uint32_t owner) {
  auto before = [this, point](uint32_t a, uint32_t b) { return orient(point, bottom(a), bottom(b)) > 0; };
  if (lower_.size() <= 8) {
    for (size_t i = 1; i < lower_.size(); ++i)
      for (size_t j = i; j > 0 && before(lower_[j], lower_[j - 1]); --j) std::swap(lower_[j], lower_[j - 1]);
  } else {
    std::stable_sort(lower_.begin(), lower_.end(), before);
  }
  for (size_t g = 0; g < lower_.size();) {
    size_t h = g + 1;
    while (h < lower_.size() && orient(point, bottom(lower_[g]), bottom(lower_[h])) == 0) ++h;
    if (h - g == 1) {
      const uint32_t e = lower_[g];
      if (edges_[e].down == inside) return false;
      inside = edges_[e].down;
      owner = inside ? top(e) : kNone;
    } else {
      group_.assign(lower_.begin() + ptrdiff_t(g), lower_.begin() + ptrdiff_t(h));
      for (size_t k = g; k < h; ++k) {
        const bool down = !inside;
        size_t pick = group_.size();
        for (size_t i = 0; i < group_.size(); ++i) {
          if (edges_[group_[i]].down != down) continue;
          if (pick == group_.size()) pick = i;
          if (!down && top(group_[i]) == owner) {
            pick = i;
            break;
          }
        }
        if (pick == group_.size()) return false;
        const uint32_t e = group_[pick];
        group_[pick] = group_.back();
        group_.pop_back();
        lower_[k] = e;
        inside = down;
        owner = inside ? top(e) : kNone;
      }
    }
    g = h;
  }
  return inside == inside_right;
}

int MonotoneCutter::side_beyond_touch(uint32_t p, uint32_t e) const {
  const uint32_t a = top(e), b = bottom(e);
  const double ex = double(x_[b]) - x_[a], ey = double(y_[b]) - y_[a];
  const double det = ex * (double(y_[p]) - y_[a]) - ey * (double(x_[p]) - x_[a]);
  const double touch = touch_distance_ * (std::fabs(ex) + std::fabs(ey));
  return det > touch ? 1 : det < -touch ? -1 : 0;
}

bool MonotoneCutter::right_of(uint32_t p, uint32_t e) const {
  const uint32_t a = top(e), b = bottom(e);
  // A point within rounding of the edge's line is taken to lie on it: a
  // sawtooth turned 45 degrees has its tips on its closing edge, each a
  // float's rounding to one side of it or the other.
  const int side = side_beyond_touch(p, e) == 0 ? 0 : orient(a, b, p);
  if (side != 0) return side > 0;
  // The point lies on the edge (the outline touches itself there): its
  // own edges run on one side of it.
  for (uint32_t l : lower_) {
    const int far = orient(a, b, bottom(l));
    if (far != 0) return far > 0;
  }
  return edges_[e].down;
}

uint32_t MonotoneCutter::locate(uint32_t p) const {
  uint32_t e = root_, found = kNone;
  while (e != kNone) {
    if (right_of(p, e)) {
      found = e;
      e = edges_[e].right;
    } else {
      e = edges_[e].left;
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// 5. The treap
// ---------------------------------------------------------------------------

void MonotoneCutter::rotate_up(uint32_t x) {
  Edge& child = edges_[x];
  const uint32_t p = child.parent;
  Edge& parent = edges_[p];
  const uint32_t grand = parent.parent;
  if (parent.left == x) {
    parent.left = child.right;
    if (child.right != kNone) edges_[child.right].parent = p;
    child.right = p;
  } else {
    parent.right = child.left;
    if (child.left != kNone) edges_[child.left].parent = p;
    child.left = p;
  }
  parent.parent = x;
  child.parent = grand;
  if (grand == kNone)
    root_ = x;
  else if (edges_[grand].left == p)
    edges_[grand].left = x;
  else
    edges_[grand].right = x;
}

void MonotoneCutter::insert_after(uint32_t before, uint32_t x) {
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  Edge& e = edges_[x];
  e.left = e.right = kNone;
  e.priority = random_;
  if (root_ == kNone) {
    root_ = x;
    e.parent = kNone;
  } else if (before == kNone) {
    // The leftmost edge has no left child.
    edges_[first_].left = x;
    e.parent = first_;
  } else if (edges_[before].right == kNone) {
    edges_[before].right = x;
    e.parent = before;
  } else {
    // The next edge is the leftmost of before's right subtree.
    const uint32_t next = edges_[before].after;
    edges_[next].left = x;
    e.parent = next;
  }
  e.before = before;
  e.after = before == kNone ? first_ : edges_[before].after;
  if (e.after != kNone) edges_[e.after].before = x;
  if (before == kNone)
    first_ = x;
  else
    edges_[before].after = x;
  while (e.parent != kNone && edges_[e.parent].priority < e.priority) rotate_up(x);
}

void MonotoneCutter::erase(uint32_t x) {
  Edge& e = edges_[x];
  while (e.left != kNone || e.right != kNone) {
    uint32_t child;
    if (e.left == kNone)
      child = e.right;
    else if (e.right == kNone)
      child = e.left;
    else
      child = edges_[e.left].priority > edges_[e.right].priority ? e.left : e.right;
    rotate_up(child);
  }
  if (e.parent == kNone)
    root_ = kNone;
  else if (edges_[e.parent].left == x)
    edges_[e.parent].left = kNone;
  else
    edges_[e.parent].right = kNone;
  if (e.before != kNone)
    edges_[e.before].after = e.after;
  else
    first_ = e.after;
  if (e.after != kNone) edges_[e.after].before = e.before;
  e.before = e.after = e.parent = kNone;
}

// ---------------------------------------------------------------------------
// 6. Pieces
// ---------------------------------------------------------------------------

// A piece is cut as in the linear algorithm for monotone polygons: its
// stack holds the corners it has not finished with, all but the bottom one
// on the chain of the top one, each turning away from the inside. A corner
// on the other chain sees all of them: it takes a triangle with each two
// neighbours on the stack and the stack becomes the old top and it. A
// corner on the same chain takes triangles while the top corner turns
// towards the inside, then goes on the stack. Triangles turn
// counter-clockwise: the way the outline turns, before any mirroring.

uint32_t MonotoneCutter::new_piece(uint32_t corner) {
  pieces_.push_back(Piece{kNone, 0, kNoSide});
  push(pieces_.back(), corner);
  return uint32_t(pieces_.size() - 1);
}

void MonotoneCutter::push(Piece& piece, uint32_t corner) {
  nodes_.push_back(StackNode{corner, piece.top});
  piece.top = uint32_t(nodes_.size() - 1);
  ++piece.size;
}

void MonotoneCutter::triangle(uint32_t a, uint32_t b, uint32_t c) {
  if (written_ + 3 > 3 * (n_ - 2)) return fail();
  out_[written_] = a;
  out_[written_ + 1] = b;
  out_[written_ + 2] = c;
  written_ += 3;
}

void MonotoneCutter::add(uint32_t index, uint32_t corner, uint8_t side) {
  if (index == kNone || pieces_[index].side == kClosed) return fail();
  Piece& piece = pieces_[index];
  if (piece.size < 2) {
    push(piece, corner);
    piece.side = side;
    return;
  }
  if (side != piece.side) {
    for (uint32_t node = piece.top; nodes_[node].below != kNone; node = nodes_[node].below) {
      const uint32_t low = nodes_[node].corner, high = nodes_[nodes_[node].below].corner;
      if (side == kLeft)
        triangle(corner, low, high);
      else
        triangle(corner, high, low);
    }
    nodes_[piece.top].below = kNone;
    piece.size = 1;
    push(piece, corner);
    piece.side = side;
    return;
  }
  while (piece.size >= 2) {
    const StackNode top_node = nodes_[piece.top];
    const uint32_t last = top_node.corner, before_last = nodes_[top_node.below].corner;
    // Two corners at one point (where the outline touches itself) turn
    // neither way; the first goes, with a triangle of no area, so that the
    // turn at that point is judged from the corner before it.
    if (!same_point(before_last, last)) {
      const int turn = orient(before_last, last, corner);
      if (side == kLeft ? turn <= 0 : turn >= 0) break;
    }
    if (side == kLeft)
      triangle(before_last, last, corner);
    else
      triangle(before_last, corner, last);
    piece.top = top_node.below;
    --piece.size;
  }
  push(piece, corner);
}

void MonotoneCutter::close(uint32_t index, uint32_t corner) {
  if (index == kNone || pieces_[index].side == kClosed) return fail();
  Piece& piece = pieces_[index];
  // The last corner is on both chains: it sees the whole stack, as a
  // corner on the chain opposite the top one does.
  const bool left = piece.side == kRight;
  for (uint32_t node = piece.top; node != kNone && nodes_[node].below != kNone; node = nodes_[node].below) {
    const uint32_t low = nodes_[node].corner, high = nodes_[nodes_[node].below].corner;
    if (left)
      triangle(corner, low, high);
    else
      triangle(corner, high, low);
  }
  piece.top = kNone;
  piece.size = 0;
  piece.side = kClosed;
}

// The diagonal from the piece's last corner (the lowest it has, the top
// of its stack) to the corner splitting its gap cuts it in two. The part
// that holds the stack's chain keeps the stack and takes the corner on
// that chain's side; the other part is new: that last corner, then this
// one on its other chain.
void MonotoneCutter::split(uint32_t index, uint32_t corner, uint32_t& left, uint32_t& right) {
  if (index == kNone || pieces_[index].side == kClosed || pieces_[index].size == 0) return fail();
  const uint32_t last = nodes_[pieces_[index].top].corner;
  if (pieces_[index].side == kLeft && pieces_[index].size >= 2) {
    add(index, corner, kLeft);
    right = index;
    left = new_piece(last);
    add(left, corner, kRight);
  } else {
    add(index, corner, kRight);
    left = index;
    right = new_piece(last);
    add(right, corner, kLeft);
  }
}
