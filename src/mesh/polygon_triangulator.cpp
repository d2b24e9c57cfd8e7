// CPolygonTriangulator: ring loading, classification, the point and
// crossing tests, ear cutting into triangles and into strips.
//
// Sections:
//  1. Free helpers
//  2. Loading and classifying the ring
//  3. Point and crossing tests
//  4. Ear cutting over the flat edge copy
//  5. Triangles
//  6. Strips
//  7. The sweep past the bound and past kLargestCutFace
//  8. The bound on cutting work, and the notice of faces left fanned
#include "mesh/polygon_triangulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_budget.h"
#include "node/geometry/rays.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"

namespace {

// The two coordinates kept when projecting along an axis: 0 -> (z, y),
// 1 -> (x, z), 2 -> (x, y).
void project(const Point3& p, int axis, float& u, float& v) {
  switch (axis) {
    case 0:
      u = p.z;
      v = p.y;
      break;
    case 1:
      u = p.x;
      v = p.z;
      break;
    default:
      u = p.x;
      v = p.y;
      break;
  }
}

// Whether an edge from (u0, v0) to (u1, v1) straddling v toggles the
// even-odd count of the point (u, v): the crossing of contains_point.
inline bool toggles_at(float pu, float pv, float u0, float v0, float u1, float v1) {
  const bool straddles = (v0 < pv) != (v1 < pv);
  const float rise = straddles ? v1 - v0 : 1.0f;
  const float crossing = (pv - v0) / rise * (u1 - u0);
  return straddles && pu - u0 > crossing;
}

// segments_intersect_2d of the segment from (from_u, from_v) along (d1x,
// d1y) and the edge from (u0, v0) to (u1, v1).
inline bool segment_hits(float from_u, float from_v, float d1x, float d1y, float u0, float v0, float u1, float v1) {
  const float d2x = u1 - u0, d2y = v1 - v0;
  const float den = d2y * d1x - d1y * d2x;
  if (den == 0.0f) return false;
  const float inv = 1.0f / den;
  const float wx = from_u - u0, wy = from_v - v0;
  const float s = (d2x * wy - d2y * wx) * inv;
  const float t = (d1x * wy - d1y * wx) * inv;
  return std::min(s, t) >= 0.0f && std::max(s, t) <= 1.0f;
}

// Faces cut with the row index: more corners than fit inline. The rows
// hold about this many corners each.
constexpr uint32_t kCornersPerRow = 4;

// A + (B - A) * 0.5 per component.
Point3 midpoint(const Point3& a, const Point3& b) {
  return Point3{a.x + (b.x - a.x) * 0.5f, a.y + (b.y - a.y) * 0.5f, a.z + (b.z - a.z) * 0.5f};
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Free helpers
// ---------------------------------------------------------------------------

int is_convex_corner(const Vector3& a, const Vector3& b, const Vector3& n) {
  Vector3 c;
  cross_product(c, a, b);
  return (c.x * n.x > 0.0f || c.y * n.y > 0.0f || c.z * n.z > 0.0f) ? 1 : 0;
}

uint32_t triangulate_face_fan(FaceRef face, uint32_t* out) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  if (n < 3) return 0;
  MeshIndex first = mesh->get_face_first_corner(face.face);
  MeshIndex v0 = mesh->get_corner_vertex(first);
  for (uint32_t k = 0; k + 2 < n; ++k) {
    *out++ = mesh->get_corner_vertex(first + k + 2);
    *out++ = mesh->get_corner_vertex(first + k + 1);
    *out++ = v0;
  }
  return 3 * (n - 2);
}

// ---------------------------------------------------------------------------
// 2. Loading and classifying the ring
// ---------------------------------------------------------------------------

void CPolygonTriangulator::load(FaceRef face, bool vertices) {
  const CMesh* mesh = face.mesh;
  normal_ = mesh->get_face_normal(face.face);
  uint32_t n = mesh->get_face_corner_count(face.face);
  if (n <= kInlineRecords) {
    ring_ = records_;
  } else {
    large_.resize(n);
    ring_ = large_.data();
  }
  corner_count_ = n;
  head_ = n > 0 ? ring_ : nullptr;
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) {
    TriangulatorRecord& r = ring_[k];
    MeshIndex corner = first + k;
    r.position = mesh->get_corner_position(corner);
    r.corner = corner;
    r.index = vertices ? mesh->get_corner_vertex(corner) : corner;
    r.previous = &ring_[(k + n - 1) % n];
    r.next = &ring_[(k + 1) % n];
    r.reflex = 0;
    r.active = 1;
  }
  classify_corners();
}

void CPolygonTriangulator::load_face(FaceRef face) { load(face, false); }

void CPolygonTriangulator::load_face_with_vertices(FaceRef face) { load(face, true); }

void CPolygonTriangulator::classify_corners() {
  flagged_count_ = 0;
  active_count_ = corner_count_;
  inactive_count_ = 0;
  if (head_ == nullptr) return;
  TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    vec3_subtract(r->edge, r->next->position, r->position);
    r->active = 1;
  }
  bool classify = corner_count_ >= 4;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    r->reflex = classify ? static_cast<uint8_t>(is_convex_corner(r->previous->edge, r->edge, normal_)) : 0;
    flagged_count_ += r->reflex;
  }
}

// ---------------------------------------------------------------------------
// 3. Point and crossing tests
// ---------------------------------------------------------------------------

bool CPolygonTriangulator::contains_point(const Point3& point, int axis) const {
  bool inside = false;
  float pu, pv;
  project(point, axis, pu, pv);
  const TriangulatorRecord* q = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, q = q->next) {
    float qu, qv, ru, rv;
    project(q->position, axis, qu, qv);
    project(q->next->position, axis, ru, rv);
    if ((qv < pv) != (rv < pv)) {
      float crossing = (pv - qv) / (rv - qv) * (ru - qu);
      if (pu - qu > crossing) inside = !inside;
    }
  }
  return inside;
}

bool CPolygonTriangulator::diagonal_crosses_edge(const TriangulatorRecord* a, const TriangulatorRecord* b,
                                                 int axis) const {
  const TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) {
    const TriangulatorRecord* start = r->previous;
    if (start == a || start == b || r == a || r == b) continue;
    if (segments_intersect_projected(b->position, a->position, start->position, r->position, axis))
      return true;
  }
  return false;
}

uint32_t CPolygonTriangulator::fan_from_ring(uint32_t* out) const {
  if (corner_count_ < 3) return 0;
  const TriangulatorRecord* h = head_;
  const TriangulatorRecord* second = h->next;
  for (uint32_t k = 0; k + 2 < corner_count_; ++k, second = second->next) {
    *out++ = second->next->index;
    *out++ = second->index;
    *out++ = h->index;
  }
  return 3 * (corner_count_ - 2);
}

// ---------------------------------------------------------------------------
// 4. Ear cutting over the flat edge copy
// ---------------------------------------------------------------------------

TriangulatorRecord* CPolygonTriangulator::first_flagged() {
  TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < corner_count_; ++k, r = r->next)
    if (r->reflex) {
      add_work(k / 16);
      return r;
    }
  add_work(corner_count_ / 16);
  return head_;
}

void CPolygonTriangulator::deactivate(TriangulatorRecord* record) {
  if (record->active) {
    record->active = 0;
    --active_count_;
    inactive_[inactive_count_++] = slot(record);
  }
}

TriangulatorRecord* CPolygonTriangulator::next_active(TriangulatorRecord* record) const {
  TriangulatorRecord* r = record->next;
  while (!r->active && r != record) r = r->next;
  return r;
}

void CPolygonTriangulator::set_work_limit(uint64_t units) {
  work_limit_ = units;
  work_ = 0;
  next_checkpoint_ = kCheckpointWork;
}

void CPolygonTriangulator::add_work(uint64_t units) {
  work_ += units;
  if (work_ < next_checkpoint_) return;
  next_checkpoint_ = work_ + kCheckpointWork;
  long_work_checkpoint("cutting faces into triangles");
}

void CPolygonTriangulator::project_record(const TriangulatorRecord* record, float& u, float& v) const {
  project(record->position, axis_, u, v);
}

void CPolygonTriangulator::begin_cutting(int axis) {
  axis_ = axis;
  uint32_t n = corner_count_;
  if (ring_ == records_) {
    stride_ = kInlineRecords;
    u0_ = coordinates_;
    owner_ = slots_;
  } else {
    stride_ = n;
    if (large_coordinates_.size() < 4 * size_t(n)) large_coordinates_.resize(4 * size_t(n));
    if (large_slots_.size() < 3 * size_t(n)) large_slots_.resize(3 * size_t(n));
    u0_ = large_coordinates_.data();
    owner_ = large_slots_.data();
  }
  v0_ = u0_ + stride_;
  u1_ = v0_ + stride_;
  v1_ = u1_ + stride_;
  at_ = owner_ + stride_;
  inactive_ = at_ + stride_;
  inactive_count_ = 0;
  edge_count_ = n;
  const TriangulatorRecord* r = head_;
  for (uint32_t i = 0; i < n; ++i, r = r->next) {
    uint32_t k = slot(r);
    owner_[i] = k;
    at_[k] = i;
    project_record(r, u0_[i], v0_[i]);
    project_record(r->next, u1_[i], v1_[i]);
  }
  indexed_ = ring_ != records_;
  columns_ = false;
  if (indexed_) index_edges();
}

void CPolygonTriangulator::end_cutting() {
  if (row_slots_held() > kKeptRowSlots + kKeptRowSlotsPerCorner * size_t{stride_}) {  // stride_: its corners
    std::vector<std::vector<uint32_t>>().swap(rows_);
    std::vector<std::vector<uint32_t>>().swap(ends_);
  }
}

size_t CPolygonTriangulator::row_slots_held() const {
  size_t held = 0;
  for (const std::vector<uint32_t>& row : rows_) held += row.capacity();
  for (const std::vector<uint32_t>& boundary : ends_) held += boundary.capacity();
  return held;
}

bool CPolygonTriangulator::past_bound_before_cutting() {
  if (work_ <= work_limit_) return false;
  stopped_short_ = true;
  return true;
}

// ---------------------------------------------------------------------------
// The row index (faces of more than kInlineRecords corners)
// ---------------------------------------------------------------------------

void CPolygonTriangulator::set_rows(bool first) {
  const float* starts = first ? u0_ : v0_;
  const uint32_t n = edge_count_;
  float low = INFINITY, high = -INFINITY;
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(starts[i])) continue;
    low = std::min(low, starts[i]);
    high = std::max(high, starts[i]);
  }
  columns_ = first;
  row_count_ = std::max(1u, n / kCornersPerRow);
  row_base_ = low;
  row_scale_ = high > low ? float(row_count_) / (high - low) : 0.0f;
  if (!std::isfinite(row_scale_) || row_scale_ == 0.0f) {
    row_count_ = 1;
    row_scale_ = 0.0f;
  }
}

void CPolygonTriangulator::index_edges() {
  const uint32_t n = edge_count_;
  always_.clear();
  first_row_.assign(n, 1);
  last_row_.assign(n, 0);
  alive_.assign(n, 1);
  always_filed_.assign(n, 0);

  // What each row of an axis will hold, from the edges' runs (a
  // difference array), the slots they take, and whether a crossing test
  // could ever use them. Rows only gain edges while the face is cut and
  // the ring only loses them, so when every two neighbouring rows and the
  // edges tested by every ear already hold more edges than the ring, no
  // crossing test will ever look at the rows (they hold more than a test
  // of the whole ring), and a point test over a row gives what a test
  // over the whole ring gives.
  struct Axis {
    uint64_t slots = 0;  // edges' rows, and over columns the chain ends
    uint64_t edges = 0;  // edges filed (those with finite coordinates)
    bool useful = false;
  };
  auto measure = [&](bool first) {
    set_rows(first);
    row_sizes_.assign(row_count_ + 1, 0);
    Axis axis;
    uint64_t always = 0;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t low, high;
      if (!edge_rows(k, low, high)) {
        ++always;
        continue;
      }
      ++row_sizes_[low];
      --row_sizes_[high + 1];  // wraps; the running sums come right
      axis.slots += high - low + 1;
      ++axis.edges;
    }
    for (uint32_t r = 1; r <= row_count_; ++r) row_sizes_[r] += row_sizes_[r - 1];
    axis.useful = !first && row_count_ < 2;
    for (uint32_t r = 0; !axis.useful && r + 1 < row_count_; ++r)
      axis.useful = uint64_t{row_sizes_[r]} + row_sizes_[r + 1] + always <= n;
    if (first)
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t low, high;
        if (end_boundaries(k, low, high)) axis.slots += high - low + 1;
      }
    return axis;
  };
  // Rows across the first coordinate (columns) serve the faces whose
  // edges each span many rows of the second (a comb, a sawtooth) and few
  // columns; a column's point test reads two columns and the chain ends,
  // a row's one row, so rows are kept unless columns take well under half
  // their slots. Columns take a slot or more for each edge: rows of up to
  // two slots an edge are kept without measuring columns (most faces).
  const Axis along = measure(false);
  bool columns = false;
  if (!along.useful || along.slots > 2 * along.edges) {
    const Axis across = measure(true);
    columns = across.useful && (!along.useful || 2 * across.slots < along.slots);
    if (!columns) measure(false);
  }

  // Rows useless on both axes are only counted, not filled: the edges of
  // a sawtooth turned 45 degrees, each across most rows and columns, would
  // fill some corners^2 / 4 slots (64 MiB at kLargestCutFace) that no
  // test needs. The work counted is the same either way.
  counted_ = !columns && !along.useful;
  if (counted_) {
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t first, last;
      if (!edge_rows(k, first, last)) {
        always_.push_back(k);
        always_filed_[k] = 1;
        continue;
      }
      first_row_[k] = first;
      last_row_[k] = last;
      add_work(last - first + 1);
    }
  } else {
    if (rows_.size() < row_count_) rows_.resize(row_count_);
    for (uint32_t r = 0; r < row_count_; ++r) rows_[r].clear();
    for (uint32_t k = 0; k < n; ++k) file_edge(k);
    if (columns_) {
      if (ends_.size() < row_count_) ends_.resize(row_count_);
      for (uint32_t r = 0; r < row_count_; ++r) ends_[r].clear();
      first_end_.assign(n, 1);
      last_end_.assign(n, 0);
      for (uint32_t k = 0; k < n; ++k) file_ends(k);
    }
  }
  add_work(n);
}

bool CPolygonTriangulator::edge_rows(uint32_t k, uint32_t& first, uint32_t& last) const {
  const uint32_t i = at_[k];
  if (!std::isfinite(u0_[i]) || !std::isfinite(v0_[i]) || !std::isfinite(u1_[i]) || !std::isfinite(v1_[i]))
    return false;
  const float from = columns_ ? u0_[i] : v0_[i], to = columns_ ? u1_[i] : v1_[i];
  first = row_of(std::min(from, to));
  last = row_of(std::max(from, to));
  return true;
}

uint32_t CPolygonTriangulator::row_of(float v) const {
  const float x = (v - row_base_) * row_scale_;
  if (!(x > 0.0f)) return 0;
  if (x >= float(row_count_)) return row_count_ - 1;
  return std::min(uint32_t(x), row_count_ - 1);
}

void CPolygonTriangulator::file_edge(uint32_t k) {
  uint32_t first, last;
  if (!edge_rows(k, first, last)) {
    // From now on tested by every ear, and only so.
    if (!always_filed_[k]) always_.push_back(k);
    always_filed_[k] = 1;
    return;
  }
  // The rows the edge has are one run that holds its start's row, as the
  // new run does: what is filed stays one run.
  for (uint32_t r = first; r <= last; ++r) {
    if (r >= first_row_[k] && r <= last_row_[k]) continue;
    if (counted_)
      ++row_sizes_[r];
    else
      rows_[r].push_back(k);
  }
  add_work(last - first + 1);
  if (first_row_[k] > last_row_[k]) {
    first_row_[k] = first;
    last_row_[k] = last;
  } else {
    first_row_[k] = std::min(first_row_[k], first);
    last_row_[k] = std::max(last_row_[k], last);
  }
}

uint32_t CPolygonTriangulator::last_column(uint32_t k) const {
  uint32_t first, last;
  if (always_filed_[k] || !edge_rows(k, first, last)) return row_count_;
  return last;
}

// Boundary B is looked at for points in column B + 1, so B runs from 1
// (boundary 0 has no column before it) to row_count_ - 2.
bool CPolygonTriangulator::end_boundaries(uint32_t k, uint32_t& first, uint32_t& last) const {
  if (row_count_ < 3) return false;
  const uint32_t in = last_column(slot(ring_[k].previous)), out = last_column(k);
  first = std::min(in, out) + 1;
  last = std::min(std::max(in, out), row_count_ - 2);
  return first <= last;
}

void CPolygonTriangulator::file_ends(uint32_t k) {
  uint32_t first, last;
  if (!end_boundaries(k, first, last)) return;
  uint32_t& have_first = first_end_[k];
  uint32_t& have_last = last_end_[k];
  uint32_t filed = 0;
  if (have_first > have_last) {
    for (uint32_t r = first; r <= last; ++r) ends_[r].push_back(k);
    filed = last - first + 1;
    have_first = first;
    have_last = last;
  } else {
    // What is filed stays one run: the boundaries between the old run and
    // the new are filed too (the test looks at what each corner ends as
    // it stands).
    for (uint32_t r = first; r < have_first; ++r, ++filed) ends_[r].push_back(k);
    for (uint32_t r = have_last + 1; r <= last; ++r, ++filed) ends_[r].push_back(k);
    have_first = std::min(have_first, first);
    have_last = std::max(have_last, last);
  }
  add_work(filed);
}

// The crossings of the edges every ear tests, to the right of (pu, pv).
uint32_t CPolygonTriangulator::always_toggles(float pu, float pv) const {
  uint32_t toggles = 0;
  for (uint32_t k : always_) {
    if (!alive_[k]) continue;
    const uint32_t i = at_[k];
    toggles += uint32_t(toggles_at(pu, pv, u0_[i], v0_[i], u1_[i], v1_[i]));
  }
  return toggles;
}

// Each edge of the ring is counted once: an edge that straddles v is filed
// under v's row (or tested as one of always_).
bool CPolygonTriangulator::indexed_contains(float pu, float pv, const std::vector<uint32_t>& row) {
  uint32_t toggles = 0;
  for (uint32_t k : row) {
    if (!alive_[k] || always_filed_[k]) continue;
    const uint32_t i = at_[k];
    toggles += uint32_t(toggles_at(pu, pv, u0_[i], v0_[i], u1_[i], v1_[i]));
  }
  toggles += always_toggles(pu, pv);
  add_work(row.size() + always_.size());
  return (toggles & 1) != 0;
}

size_t CPolygonTriangulator::column_test_size(uint32_t c) const {
  const uint32_t low = c > 0 ? c - 1 : 0;
  size_t size = rows_[low].size() + always_.size();
  if (c != low) size += rows_[c].size() + (low > 0 ? ends_[low].size() : 0);
  return size;
}

// Edges of three kinds, by their columns as they stand: wholly before
// column c - 1 (each counts when it straddles v, and together they count
// as the chain ends of boundary c - 1 below v), meeting column c - 1 or c
// (each tested as in contains_point, under the first of the two it
// meets), and wholly after c (their crossing lies beyond u: none counts).
// Edges tested by every ear are none of these. Column c - 1 is tested
// edge by edge so that the edges counted by their chains' ends lie a
// column width or more before u: the rounding of the crossing (u - u0
// against (v - v0) / rise * (u1 - u0)) could not turn them down.
bool CPolygonTriangulator::column_contains(float pu, float pv, uint32_t c) {
  const uint32_t low = c > 0 ? c - 1 : 0;
  uint32_t toggles = 0;
  if (low > 0) {
    // Corners cut away are dropped as they are met (they never return),
    // so that a boundary's list stays about the ends it has.
    std::vector<uint32_t>& ends = ends_[low];
    for (size_t e = 0; e < ends.size();) {
      const uint32_t k = ends[e];
      if (!alive_[k]) {
        ends[e] = ends.back();
        ends.pop_back();
        continue;
      }
      ++e;
      const uint32_t in = last_column(slot(ring_[k].previous)), out = last_column(k);
      if (std::min(in, out) < low && std::max(in, out) >= low) toggles += uint32_t(v0_[at_[k]] < pv);
    }
  }
  for (uint32_t r = low; r <= c; ++r)
    for (uint32_t k : rows_[r]) {
      if (!alive_[k] || always_filed_[k]) continue;
      uint32_t first, last;
      if (!edge_rows(k, first, last) || last < low || first > c || std::max(first, low) != r) continue;
      const uint32_t i = at_[k];
      toggles += uint32_t(toggles_at(pu, pv, u0_[i], v0_[i], u1_[i], v1_[i]));
    }
  toggles += always_toggles(pu, pv);
  add_work(column_test_size(c));
  return (toggles & 1) != 0;
}

bool CPolygonTriangulator::indexed_cross(const TriangulatorRecord* a, const TriangulatorRecord* b, float bu, float bv,
                                         float au, float av, uint32_t first, uint32_t last) {
  const float d1x = au - bu, d1y = av - bv;
  const uint32_t skip[4] = {slot(b->previous), slot(b), slot(a->previous), slot(a)};
  auto tested = [&](uint32_t k) {
    if (!alive_[k] || k == skip[0] || k == skip[1] || k == skip[2] || k == skip[3]) return false;
    const uint32_t i = at_[k];
    return segment_hits(bu, bv, d1x, d1y, u0_[i], v0_[i], u1_[i], v1_[i]);
  };
  uint64_t visited = 0;
  bool hit = false;
  for (uint32_t r = first; r <= last && !hit; ++r) {
    visited += rows_[r].size();
    for (uint32_t k : rows_[r])
      if (!always_filed_[k] && tested(k)) {
        hit = true;
        break;
      }
  }
  visited += always_.size();
  for (uint32_t k = 0; k < always_.size() && !hit; ++k) hit = tested(always_[k]);
  add_work(visited);
  return hit;
}

void CPolygonTriangulator::swap_edges(uint32_t i, uint32_t j) {
  std::swap(u0_[i], u0_[j]);
  std::swap(v0_[i], v0_[j]);
  std::swap(u1_[i], u1_[j]);
  std::swap(v1_[i], v1_[j]);
  std::swap(owner_[i], owner_[j]);
  at_[owner_[i]] = i;
  at_[owner_[j]] = j;
}

void CPolygonTriangulator::remove_edge(uint32_t owner) {
  uint32_t last = --edge_count_;
  swap_edges(at_[owner], last);
}

// The same ring as joining, then classify_corners: every record active
// again, only b's edge changes, so only b's and a's reflex flags can, and
// below 4 records every flag is clear.
void CPolygonTriangulator::cut(TriangulatorRecord* b, TriangulatorRecord* a) {
  for (uint32_t k = 0; k < inactive_count_; ++k) ring_[inactive_[k]].active = 1;
  inactive_count_ = 0;
  for (TriangulatorRecord* r = b->next; r != a; r = r->next) {
    --corner_count_;
    flagged_count_ -= r->reflex;
    remove_edge(slot(r));
    if (indexed_) alive_[slot(r)] = 0;
  }
  b->next = a;
  a->previous = b;
  head_ = b;
  active_count_ = corner_count_;
  vec3_subtract(b->edge, a->position, b->position);
  uint32_t at = at_[slot(b)];
  project_record(a, u1_[at], v1_[at]);
  if (corner_count_ < 4) {
    TriangulatorRecord* r = b;
    for (uint32_t k = 0; k < corner_count_; ++k, r = r->next) r->reflex = 0;
    flagged_count_ = 0;
  } else {
    flagged_count_ -= b->reflex + a->reflex;
    b->reflex = static_cast<uint8_t>(is_convex_corner(b->previous->edge, b->edge, normal_));
    a->reflex = static_cast<uint8_t>(is_convex_corner(b->edge, a->edge, normal_));
    flagged_count_ += b->reflex + a->reflex;
  }
  // Once no corner is reflex the ears are no longer tested (the strips
  // join the rest without tests, the triangles fan it), so the index is
  // dropped rather than kept up: the diagonals that strips draw across
  // what is left can be long, and filing them would cost more than the
  // face's tests. Should rounding make a corner reflex again, its tests
  // look at every edge.
  if (indexed_ && flagged_count_ == 0) indexed_ = false;
  if (indexed_) {
    file_edge(slot(b));
    if (columns_) {
      file_ends(slot(b));
      file_ends(slot(a));
    }
  }
}

// contains_point over the flat edges: each edge's crossing is computed as
// there, in the same operations and order; edges that do not straddle the
// point's second coordinate divide by 1 and are not counted. Four edges at
// a time where SSE2 is there (exact IEEE single precision per lane, as
// the scalar code), then one at a time.
bool CPolygonTriangulator::edges_contain(float pu, float pv) const {
  const float *u0 = u0_, *v0 = v0_, *u1 = u1_, *v1 = v1_;
  const uint32_t edges = edge_count_;
  uint32_t toggles = 0;
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 point_u = _mm_set1_ps(pu), point_v = _mm_set1_ps(pv), one = _mm_set1_ps(1.0f);
  __m128 parity = _mm_setzero_ps();
  auto straddling = [&](uint32_t at) {
    return _mm_xor_ps(_mm_cmplt_ps(_mm_loadu_ps(v0 + at), point_v),
                      _mm_cmplt_ps(_mm_loadu_ps(v1 + at), point_v));
  };
  auto count = [&](uint32_t at, __m128 straddles) {
    const __m128 qu = _mm_loadu_ps(u0 + at), qv = _mm_loadu_ps(v0 + at);
    const __m128 ru = _mm_loadu_ps(u1 + at), rv = _mm_loadu_ps(v1 + at);
    const __m128 rise = _mm_or_ps(_mm_and_ps(straddles, _mm_sub_ps(rv, qv)), _mm_andnot_ps(straddles, one));
    const __m128 crossing = _mm_mul_ps(_mm_div_ps(_mm_sub_ps(point_v, qv), rise), _mm_sub_ps(ru, qu));
    const __m128 beyond = _mm_cmpgt_ps(_mm_sub_ps(point_u, qu), crossing);
    parity = _mm_xor_ps(parity, _mm_and_ps(straddles, beyond));
  };
  // Most edges do not straddle the point's line: sixteen at a time are
  // passed over when none does.
  for (; i + 16 <= edges; i += 16) {
    const __m128 s0 = straddling(i), s1 = straddling(i + 4), s2 = straddling(i + 8), s3 = straddling(i + 12);
    if (!_mm_movemask_ps(_mm_or_ps(_mm_or_ps(s0, s1), _mm_or_ps(s2, s3)))) continue;
    count(i, s0);
    count(i + 4, s1);
    count(i + 8, s2);
    count(i + 12, s3);
  }
  for (; i + 4 <= edges; i += 4) count(i, straddling(i));
  const uint32_t lanes = uint32_t(_mm_movemask_ps(parity));
  toggles = (lanes ^ (lanes >> 1) ^ (lanes >> 2) ^ (lanes >> 3)) & 1;
#endif
  for (; i < edges; ++i) toggles += uint32_t(toggles_at(pu, pv, u0[i], v0[i], u1[i], v1[i]));
  return (toggles & 1) != 0;
}

// segments_intersect_2d (from, to, edge start, edge end) for each of the
// first `count` flat edges, term for term (std::min (s, t) is t < s ? t :
// s, which is what MINPS (t, s) gives, NaN included; std::max (s, t) is
// MAXPS (t, s)). Stops at the first block of four with a crossing.
bool CPolygonTriangulator::edges_cross(float from_u, float from_v, float to_u, float to_v,
                                       uint32_t count) const {
  const float *u0 = u0_, *v0 = v0_, *u1 = u1_, *v1 = v1_;
  const float d1x = to_u - from_u, d1y = to_v - from_v;
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 p0u = _mm_set1_ps(from_u), p0v = _mm_set1_ps(from_v);
  const __m128 d1u = _mm_set1_ps(d1x), d1v = _mm_set1_ps(d1y);
  for (; i + 4 <= count; i += 4) {
    const __m128 qu = _mm_loadu_ps(u0 + i), qv = _mm_loadu_ps(v0 + i);
    const __m128 d2u = _mm_sub_ps(_mm_loadu_ps(u1 + i), qu), d2v = _mm_sub_ps(_mm_loadu_ps(v1 + i), qv);
    const __m128 den = _mm_sub_ps(_mm_mul_ps(d2v, d1u), _mm_mul_ps(d1v, d2u));
    const __m128 skew = _mm_cmpneq_ps(den, zero);
    const __m128 inv = _mm_div_ps(one, _mm_or_ps(_mm_and_ps(skew, den), _mm_andnot_ps(skew, one)));
    const __m128 wu = _mm_sub_ps(p0u, qu), wv = _mm_sub_ps(p0v, qv);
    const __m128 s = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(d2u, wv), _mm_mul_ps(d2v, wu)), inv);
    const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(d1u, wv), _mm_mul_ps(d1v, wu)), inv);
    const __m128 low = _mm_min_ps(t, s), high = _mm_max_ps(t, s);
    const __m128 hit = _mm_and_ps(skew, _mm_and_ps(_mm_cmpge_ps(low, zero), _mm_cmple_ps(high, one)));
    if (_mm_movemask_ps(hit)) return true;
  }
#endif
  for (; i < count; ++i)
    if (segment_hits(from_u, from_v, d1x, d1y, u0[i], v0[i], u1[i], v1[i])) return true;
  return false;
}

bool CPolygonTriangulator::is_valid_ear(const TriangulatorRecord* a, const TriangulatorRecord* b) {
  float mu, mv;
  project(midpoint(a->position, b->position), axis_, mu, mv);
  // The rows are looked at while they hold fewer edges than the ring (an
  // edge can be filed under many rows, and removed edges stay filed);
  // otherwise every edge is, as for a small face.
  const bool by_row = indexed_ && std::isfinite(mv) && (!columns_ || std::isfinite(mu));
  const uint32_t row = by_row ? row_of(columns_ ? mu : mv) : 0;
  bool inside;
  if (by_row && columns_ && column_test_size(row) <= edge_count_) {
    inside = column_contains(mu, mv, row);
  } else if (by_row && !columns_ && row_size(row) + always_.size() <= edge_count_) {
    if (counted_) {
      // The same answer from every edge, counted as the row's.
      add_work(row_size(row) + always_.size());
      inside = edges_contain(mu, mv);
    } else {
      inside = indexed_contains(mu, mv, rows_[row]);
    }
  } else {
    add_work(edge_count_);
    inside = edges_contain(mu, mv);
  }
  if (!inside) return false;
  float bu, bv, au, av;
  project_record(b, bu, bv);
  project_record(a, au, av);
  if (indexed_ && std::isfinite(bu) && std::isfinite(bv) && std::isfinite(au) && std::isfinite(av)) {
    // A row either side as well: edges that only come near the diagonal's
    // ends within rounding are looked at too.
    const float from = columns_ ? bu : bv, to = columns_ ? au : av;
    uint32_t first = row_of(std::min(from, to)), last = row_of(std::max(from, to));
    first = first > 0 ? first - 1 : 0;
    last = std::min(last + 1, row_count_ - 1);
    uint64_t filed = always_.size();
    for (uint32_t r = first; r <= last && filed <= edge_count_; ++r) filed += row_size(r);
    add_work((last - first) / 16);
    // Counted rows always hold more (index_edges).
    if (filed <= edge_count_ && !counted_) return !indexed_cross(a, b, bu, bv, au, av, first, last);
  }
  add_work(edge_count_);
  // The edges touching a or b (those of b's and a's previous records and
  // their own) go to the end of the flat list and are left out.
  uint32_t count = edge_count_;
  const TriangulatorRecord* touching[4] = {b->previous, b, a->previous, a};
  for (const TriangulatorRecord* r : touching) {
    uint32_t at = at_[slot(r)];
    if (at >= count) continue;  // already left out
    swap_edges(at, --count);
  }
  return !edges_cross(bu, bv, au, av, count);
}

// ---------------------------------------------------------------------------
// 5. Triangles
// ---------------------------------------------------------------------------

uint32_t CPolygonTriangulator::triangulate_face(FaceRef face, uint32_t* out) {
  stopped_short_ = swept_ = fanned_for_memory_ = false;
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  if (n < 3) return 0;
  if (n == 3) return triangulate_face_fan(face, out);
  if (n > kLargestCutFace) {
    const int axis = dominant_axis(face.mesh->get_face_normal(face.face));
    if (!fan_covers(face, axis))
      if (uint32_t written = sweep_face(face, axis, out, Written::kAgainstFace)) return written;
    return triangulate_face_fan(face, out);
  }
  load_face_with_vertices(face);
  if (flagged_count_ == 0) return triangulate_face_fan(face, out);
  return cut_ears(out);
}

uint32_t CPolygonTriangulator::cut_ears(uint32_t* out) {
  // Past the bound already: the ring as loaded is swept, without the copy
  // and the rows (a face's rows can cost more than its sweep).
  if (past_bound_before_cutting()) {
    if (uint32_t written = sweep_ring(out, Written::kAgainstFace)) return written;
    return fan_from_ring(out);
  }
  begin_cutting(dominant_axis(normal_));
  uint32_t* start = out;
  TriangulatorRecord* t = first_flagged()->previous;
  while (corner_count_ > 2) {
    if (work_ > work_limit_) {
      stopped_short_ = true;
      break;
    }
    add_work(1);
    TriangulatorRecord* a = t->next;
    TriangulatorRecord* b = t->previous;
    if (is_valid_ear(a, b)) {
      uint32_t tip = t->index;
      cut(b, a);
      // Against the face's corner order, like the fans.
      *out++ = b->index;
      *out++ = a->index;
      *out++ = tip;
      if (flagged_count_ == 0) break;
      t = first_flagged()->previous;
    } else {
      deactivate(t);
      if (active_count_ == 0) break;
      t = next_active(t);
    }
  }
  end_cutting();
  // What the bound left is swept; a ring whose ears all failed, or one
  // that is convex by now, is fanned.
  if (stopped_short_ && corner_count_ > 2) out += sweep_ring(out, Written::kAgainstFace);
  if (corner_count_ > 2) out += fan_from_ring(out);
  return static_cast<uint32_t>(out - start);
}

uint32_t CPolygonTriangulator::triangulate_face_corners(FaceRef face, uint32_t* out) {
  const CMesh* mesh = face.mesh;
  stopped_short_ = swept_ = fanned_for_memory_ = false;
  uint32_t n = mesh->get_face_corner_count(face.face);
  if (n < 3) return 0;
  MeshIndex first = mesh->get_face_first_corner(face.face);
  if (n > 3 && n <= kLargestCutFace) {
    load_face(face);
    if (flagged_count_ != 0) {
      uint32_t written = cut_ears(out);
      for (uint32_t k = 0; k < written; k += 3) std::swap(out[k], out[k + 2]);
      return written;
    }
  } else if (n > kLargestCutFace) {
    const int axis = dominant_axis(mesh->get_face_normal(face.face));
    if (!fan_covers(face, axis))
      if (uint32_t written = sweep_face(face, axis, out, Written::kCornersWithFace)) return written;
  }
  for (uint32_t k = 0; k + 2 < n; ++k) {
    *out++ = first;
    *out++ = first + k + 1;
    *out++ = first + k + 2;
  }
  return 3 * (n - 2);
}

uint32_t CPolygonTriangulator::triangulate_faces(uint32_t* out, FaceRef first, FaceRef end) {
  uint32_t written = 0;
  for (uint32_t f = first.face; f < end.face; ++f)
    written += triangulate_face(FaceRef{first.mesh, f}, out + written);
  return written;
}

// ---------------------------------------------------------------------------
// 6. Strips
// ---------------------------------------------------------------------------

uint32_t CPolygonTriangulator::zig_zag_strip(FaceRef face, uint32_t* out) {
  corner_count_ = flagged_count_ = active_count_ = 0;
  head_ = nullptr;
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  MeshIndex first = face.mesh->get_face_first_corner(face.face);
  out[0] = n;
  for (uint32_t k = 0; k < n; ++k) out[1 + k] = first + (k % 2 == 0 ? n - 1 - k / 2 : k / 2);
  return n + 1;
}

uint32_t CPolygonTriangulator::triangulate_strips(FaceRef face, uint32_t* out) {
  stopped_short_ = swept_ = fanned_for_memory_ = false;
  const uint32_t n = face.mesh->get_face_corner_count(face.face);
  if (n > kLargestCutFace) {
    const int axis = dominant_axis(face.mesh->get_face_normal(face.face));
    if (!fan_covers(face, axis)) {
      corner_count_ = flagged_count_ = active_count_ = 0;
      head_ = nullptr;
      if (uint32_t written = sweep_face(face, axis, out, Written::kRuns)) return written;
    }
    return zig_zag_strip(face, out);
  }
  load_face(face);
  if (corner_count_ < 3) {
    out[0] = 0;
    return 0;
  }
  // Past the bound a concave face is swept whole, without the copy and
  // the rows.
  if (flagged_count_ != 0 && past_bound_before_cutting()) {
    const uint32_t written = sweep_ring(out, Written::kRuns);
    out[written] = 0;
    return written;
  }
  begin_cutting(dominant_axis(normal_));
  const uint32_t written = cut_strips(face, out);
  end_cutting();
  return written;
}

uint32_t CPolygonTriangulator::cut_strips(FaceRef face, uint32_t* out) {
  uint32_t run = 0;      // position of the current run's length word
  uint32_t length = 0;   // its k
  uint32_t written = 0;  // words of the runs so far
  out[run] = 0;
  int side = 0;
  TriangulatorRecord* remembered[2] = {nullptr, nullptr};
  TriangulatorRecord* t = first_flagged()->previous;
  TriangulatorRecord* a = t->next;
  TriangulatorRecord* b = t->previous;
  while (corner_count_ > 2) {
    // While reflex corners remain the ears are tested, and the tests are
    // what the bound is for; past it the rest of the ring is the caller's
    // to fan.
    if (flagged_count_ != 0 && work_ > work_limit_) {
      stopped_short_ = true;
      break;
    }
    add_work(1);
    if (length == 0) {
      a = t->next;
      b = t->previous;
    } else if (side == 0) {
      a = remembered[0]->next;
    } else {
      b = remembered[1]->previous;
    }
    bool valid = flagged_count_ == 0 || is_valid_ear(a, b);
    if (valid) {
      if (b != a) cut(b, a);
      if (length == 0) {
        out[run] = length = 3;
        out[run + 1] = t->index;
        out[run + 2] = a->index;
        out[run + 3] = b->index;
        remembered[0] = a;
        remembered[1] = b;
        t = b;
      } else {
        TriangulatorRecord* r = side == 0 ? a : b;
        remembered[side] = r;
        side ^= 1;
        out[run] = ++length;
        out[run + length] = r->index;
        t = r;
      }
      written = run + 1 + length;
    } else {
      if (length > 0) {
        run = written;
        length = 0;
        out[run] = 0;
      }
      deactivate(t);
      if (active_count_ == 0) break;
      t = next_active(t);
      side = 0;
    }
  }
  if (stopped_short_) {
    // What is left of the ring is swept, in runs after the strips'.
    const uint32_t swept = sweep_ring(out + written, Written::kRuns);
    written += swept;
    out[written] = 0;
    return written;
  }
  if (written > 0) return written;
  if (face.mesh->get_face_corner_count(face.face) == 4) {
    a = t->next;
    b = t->previous;
    out[0] = 4;
    out[1] = t->index;
    out[2] = a->index;
    out[3] = b->index;
    out[4] = a->next->index;
    return 5;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// 7. The sweep past the bound and past kLargestCutFace
// ---------------------------------------------------------------------------

template <typename Index>
uint32_t CPolygonTriangulator::write_swept(uint32_t* out, uint32_t triangles, Written written, Index index) {
  if (written == Written::kRuns) {
    // From the last triangle back: run t (four words from 4t) never
    // overwrites a triangle before it (three words from 3t).
    for (uint32_t t = triangles; t-- > 0;) {
      const uint32_t a = index(out[3 * t]), b = index(out[3 * t + 1]), c = index(out[3 * t + 2]);
      out[4 * t] = 3;
      out[4 * t + 1] = a;
      out[4 * t + 2] = b;
      out[4 * t + 3] = c;
    }
    return 4 * triangles;
  }
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t a = index(out[3 * t]), b = index(out[3 * t + 1]), c = index(out[3 * t + 2]);
    const bool against = written == Written::kAgainstFace;
    out[3 * t] = against ? c : a;
    out[3 * t + 1] = b;
    out[3 * t + 2] = against ? a : c;
  }
  return 3 * triangles;
}

uint32_t CPolygonTriangulator::sweep_ring(uint32_t* out, Written written) {
  const uint32_t n = corner_count_;
  if (n < 3) return 0;
  const int axis = dominant_axis(normal_);
  sweep_.begin(n);
  ring_index_.resize(n);
  float* u = sweep_.u();
  float* v = sweep_.v();
  const TriangulatorRecord* r = head_;
  for (uint32_t k = 0; k < n; ++k, r = r->next) {
    project(r->position, axis, u[k], v[k]);
    ring_index_[k] = r->index;
  }
  if (!sweep_.cut(out)) return 0;
  swept_ = true;
  corner_count_ = flagged_count_ = active_count_ = 0;
  head_ = nullptr;
  return write_swept(out, n - 2, written, [this](uint32_t k) { return ring_index_[k]; });
}

bool CPolygonTriangulator::fan_covers(FaceRef face, int axis) {
  const CMesh* mesh = face.mesh;
  const uint32_t n = mesh->get_face_corner_count(face.face);
  const MeshIndex first = mesh->get_face_first_corner(face.face);
  float u0, v0, pu, pv;
  project(mesh->get_corner_position(first), axis, u0, v0);
  project(mesh->get_corner_position(first + 1), axis, pu, pv);
  // Twice the areas of the fan's triangles that turn each way.
  double one_way = 0, other_way = 0;
  for (uint32_t k = 2; k < n; ++k) {
    float cu, cv;
    project(mesh->get_corner_position(first + k), axis, cu, cv);
    const double twice = (double(pu) - u0) * (double(cv) - v0) - (double(pv) - v0) * (double(cu) - u0);
    if (twice > 0)
      one_way += twice;
    else
      other_way -= twice;
    pu = cu;
    pv = cv;
  }
  // A face with a coordinate that is not finite has no better cut.
  if (!std::isfinite(one_way) || !std::isfinite(other_way)) return true;
  return std::min(one_way, other_way) <= 1e-6 * std::fabs(one_way - other_way);
}

uint32_t CPolygonTriangulator::sweep_face(FaceRef face, int axis, uint32_t* out, Written written) {
  const CMesh* mesh = face.mesh;
  const uint32_t n = mesh->get_face_corner_count(face.face);
  const MeshIndex first = mesh->get_face_first_corner(face.face);
  // A face this large may have millions of corners: the sweep's memory is
  // charged to the mesh budget while it runs, and given back after.
  if (!mesh_budget::charge(&sweep_, MonotoneCutter::bytes_for(n))) {
    fanned_for_memory_ = true;
    return 0;
  }
  sweep_.begin(n);
  float* u = sweep_.u();
  float* v = sweep_.v();
  for (uint32_t k = 0; k < n; ++k) project(mesh->get_corner_position(first + k), axis, u[k], v[k]);
  const bool cut = sweep_.cut(out);
  sweep_.release();
  mesh_budget::release(&sweep_);
  if (!cut) return 0;
  swept_ = true;
  if (written == Written::kAgainstFace)
    return write_swept(out, n - 2, written, [mesh, first](uint32_t k) { return mesh->get_corner_vertex(first + k); });
  return write_swept(out, n - 2, written, [first](uint32_t k) { return first + k; });
}

// ---------------------------------------------------------------------------
// 8. The bound on cutting work, and the notice of faces left fanned
// ---------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_cutting_work_limit{kDefaultCuttingWorkLimit};
}  // namespace

uint64_t cutting_work_limit() { return g_cutting_work_limit.load(std::memory_order_relaxed); }
void set_cutting_work_limit(uint64_t units) { g_cutting_work_limit.store(units, std::memory_order_relaxed); }

void FanNotice::end(const std::string& subject, const char* outcome) {
  if (faces_ == 0) {
    said_ = false;
    return;
  }
  if (said_) return;
  said_ = true;
  report_notice(subject + " into triangles would take more memory than the mesh budget leaves for " +
                std::to_string(faces_) + " of them (" + std::to_string(corners_) + " corners); " + outcome +
                ", which overlap where a face is concave.");
}
