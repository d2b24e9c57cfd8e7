/*
 * Checks by brute force that index triples over a ring's corners triangulate that ring. The cheap
 * checks come first: the index count, indices in range, each triangle's turning direction, and the
 * total area. Sample points then catch overlaps and spill outside the ring: a shifted grid over
 * the ring's box plus the centroids of some triangles. The number of triangles holding each point
 * is compared with the ring's even-odd inside test. The first violation found ends the check with
 * a message that names it.
 */
#include "support/mesh/triangulation_check.h"

#include <algorithm>
#include <cmath>

namespace {

// Positive when a, b, c turn counter-clockwise (with y up): (0,0), (1,0), (0,1) gives 1, twice the
// triangle's area.
double twice_area(const RingPoint& a, const RingPoint& b, const RingPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Even-odd ray cast to the right; j trails i so that each edge is paired with its predecessor. The
// division runs only when a.y differs from b.y, so horizontal edges never divide by zero.
bool inside_ring(const std::vector<RingPoint>& ring, double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const RingPoint &a = ring[i], &b = ring[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Distance from (x, y) to the segment a-b.
double distance(const RingPoint& a, const RingPoint& b, double x, double y) {
  const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(a.x + t * dx - x, a.y + t * dy - y);
}

}  // namespace

::testing::AssertionResult check_triangulation(const std::vector<RingPoint>& ring,
                                               const std::vector<uint32_t>& triangles, Winding winding,
                                               double slack) {
  const size_t n = ring.size();
  // A ring of n corners needs n - 2 triangles: a square (n 4) needs 6 indices.
  if (n < 3 || triangles.size() != 3 * (n - 2))
    return ::testing::AssertionFailure() << triangles.size() << " indices for " << n << " corners";
  double ring_twice = 0;
  for (size_t i = 0; i < n; ++i) ring_twice += ring[i].x * ring[(i + 1) % n].y - ring[(i + 1) % n].x * ring[i].y;
  // Flips signs so that the expected turning counts as positive: a clockwise ring checked with
  // kWithRing gets -1, which makes its clockwise triangles positive.
  const double sign = (ring_twice >= 0) == (winding == Winding::kWithRing) ? 1.0 : -1.0;
  const double area = std::fabs(ring_twice);
  double total = 0;
  for (size_t t = 0; t < triangles.size(); t += 3) {
    for (int k = 0; k < 3; ++k)
      if (triangles[t + k] >= n) return ::testing::AssertionFailure() << "index " << triangles[t + k] << " not a corner";
    const double signed_twice = twice_area(ring[triangles[t]], ring[triangles[t + 1]], ring[triangles[t + 2]]) * sign;
    if (signed_twice < -slack * area)
      return ::testing::AssertionFailure() << "triangle " << t / 3 << " (" << triangles[t] << ", " << triangles[t + 1]
                                           << ", " << triangles[t + 2] << ") turns the wrong way";
    total += std::fabs(signed_twice);
  }
  // Absolute areas are summed, so overlapping triangles push the total above the ring's area and
  // gaps leave it below.
  if (std::fabs(total - area) > slack * area)
    return ::testing::AssertionFailure() << "the triangles cover " << total / 2 << ", the ring " << area / 2;

  double low_x = ring[0].x, high_x = low_x, low_y = ring[0].y, high_y = low_y;
  for (const RingPoint& p : ring) {
    low_x = std::min(low_x, p.x);
    high_x = std::max(high_x, p.x);
    low_y = std::min(low_y, p.y);
    high_y = std::max(high_y, p.y);
  }
  // The edge tolerance is a millionth of the box's larger side.
  const double near = 1e-6 * std::max(high_x - low_x, high_y - low_y);
  std::vector<RingPoint> samples;
  constexpr int kGrid = 24;
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j)
      samples.push_back({low_x + (high_x - low_x) * (i + 0.5 + 0.3819660113 * ((j * 7) % 5 - 2) / 5) / kGrid,
                         low_y + (high_y - low_y) * (j + 0.5 + 0.2360679775 * ((i * 3) % 7 - 3) / 7) / kGrid});
  // step keeps the centroid samples near 200: 1000 triangles give step 5. Triangles with almost no
  // area are skipped because their centroids lie on their edges.
  const size_t count = triangles.size() / 3, step = std::max<size_t>(1, count / 200);
  for (size_t t = 0; t < count; t += step) {
    const RingPoint &a = ring[triangles[3 * t]], &b = ring[triangles[3 * t + 1]], &c = ring[triangles[3 * t + 2]];
    if (std::fabs(twice_area(a, b, c)) > 1e-9 * area)
      samples.push_back({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3});
  }
  // Samples near a ring edge or a triangle edge are skipped, because containment there is decided
  // by rounding.
  for (const RingPoint& s : samples) {
    bool on_edge = false;
    for (size_t i = 0; i < n && !on_edge; ++i) on_edge = distance(ring[i], ring[(i + 1) % n], s.x, s.y) < near;
    int holding = 0;
    for (size_t t = 0; t < triangles.size() && !on_edge; t += 3) {
      const RingPoint &a = ring[triangles[t]], &b = ring[triangles[t + 1]], &c = ring[triangles[t + 2]];
      if (s.x < std::min({a.x, b.x, c.x}) - near || s.x > std::max({a.x, b.x, c.x}) + near ||
          s.y < std::min({a.y, b.y, c.y}) - near || s.y > std::max({a.y, b.y, c.y}) + near)
        continue;
      on_edge = distance(a, b, s.x, s.y) < near || distance(b, c, s.x, s.y) < near || distance(c, a, s.x, s.y) < near;
      const double d1 = twice_area(a, b, s), d2 = twice_area(b, c, s), d3 = twice_area(c, a, s);
      // Counts only points strictly inside the triangle, whichever way it turns.
      if ((d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0)) ++holding;
    }
    if (on_edge) continue;
    const int expected = inside_ring(ring, s.x, s.y) ? 1 : 0;
    if (holding != expected)
      return ::testing::AssertionFailure() << holding << " triangles hold (" << s.x << ", " << s.y << "), which is "
                                           << (expected ? "inside" : "outside") << " the ring";
  }
  return ::testing::AssertionSuccess();
}
