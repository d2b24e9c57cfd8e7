// MonotoneCutter: a table of faces cut by the sweep and by ear cutting, both
// checked by brute force (check_triangulation); outlines that touch
// themselves, repeat corners or run straight on; outlines that cross
// themselves.
#include "mesh/monotone_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/polygon_triangulator.h"
#include "support/mesh/triangulation_check.h"

namespace {

using Ring = std::vector<RingPoint>;

// The ring as floats, as a face's corners are.
Ring rounded(Ring ring) {
  for (RingPoint& p : ring) p = {double(float(p.x)), double(float(p.y))};
  return ring;
}

std::vector<uint32_t> sweep(MonotoneCutter& cutter, const Ring& ring, bool& whole) {
  const uint32_t n = uint32_t(ring.size());
  cutter.begin(n);
  for (uint32_t k = 0; k < n; ++k) {
    cutter.u()[k] = float(ring[k].x);
    cutter.v()[k] = float(ring[k].y);
  }
  std::vector<uint32_t> out(3 * (n - 2), 0xDEADBEEFu);
  whole = cutter.cut(out.data());
  return out;
}

// Ear cutting of the same ring as one face (z = 0), without a bound.
std::vector<uint32_t> ears(const Ring& ring) {
  CMeshBuilder b;
  const uint32_t n = uint32_t(ring.size());
  b.reserve(n, n, 1, nullptr);
  for (const RingPoint& p : ring) b.add_vertex({float(p.x), float(p.y), 0});
  const uint32_t f = b.add_polygon(0, 0);
  for (uint32_t v = 0; v < n; ++v) b.add_edge(f, v);
  b.update_face_normals();
  CPolygonTriangulator t;
  std::vector<uint32_t> out(3 * (n - 2));
  out.resize(t.triangulate_face({&b, 0}, out.data()));
  return out;
}

Ring turned(Ring ring, double degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  for (RingPoint& p : ring) p = {c * p.x - s * p.y, s * p.x + c * p.y};
  return ring;
}

// A sawtooth of n corners between y = 1 and y = -1, four wide; the last
// edge runs back along the top, through every top corner.
//   0   2   4   n-1
//   +---+---+...+
//    \ / \ / \ /
//     1   3   ...
Ring sawtooth(uint32_t n) {
  Ring ring;
  for (uint32_t k = 0; k < n; ++k) ring.push_back({-2 + 4.0 * k / (n - 1), k % 2 == 0 ? 1.0 : -1.0});
  return ring;
}

// The same teeth dipping to -0.9 over a band whose bottom edge is at -1
// (n corners in all).
Ring sawtooth_on_band(uint32_t n) {
  Ring ring;
  for (uint32_t k = 0; k + 2 < n; ++k) ring.push_back({-2 + 4.0 * k / (n - 3), k % 2 == 0 ? 1.0 : -0.9});
  ring.push_back({2, -1});
  ring.push_back({-2, -1});
  return ring;
}

// A comb: `teeth` teeth of random heights and widths standing on a band.
//   _   _
//  | |_| |_ ...
//  |________|
Ring comb(std::mt19937& random, uint32_t teeth) {
  std::uniform_real_distribution<double> height(0.5, 3.0), gap(0.2, 0.8);
  Ring ring = {{0, 0}, {double(teeth), 0}};
  for (uint32_t i = teeth; i-- > 0;) {
    const double h = height(random), g = gap(random);
    ring.push_back({i + 1.0, h});
    ring.push_back({i + g, h});
    ring.push_back({i + g, 0.3});
    ring.push_back({double(i), 0.3});
  }
  ring.back() = {0, height(random)};
  return ring;
}

// An arm `turns` times round a spiral, n corners.
Ring spiral(uint32_t n, double turns) {
  Ring ring;
  const uint32_t side = n / 2;
  for (uint32_t i = 0; i < side; ++i) {
    const double a = turns * 2 * std::numbers::pi * i / (side - 1), r = 1 + a / (2 * std::numbers::pi);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  for (uint32_t i = side; i-- > 0;) {
    const double a = turns * 2 * std::numbers::pi * i / (side - 1), r = 0.6 + a / (2 * std::numbers::pi);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return ring;
}

// A band 3 * holes + 1 wide with a star-shaped hole in each of its
// squares, each hole joined to the band's bottom edge by a bridge straight
// down from its lowest corner: the bridge's two edges lie on one line, and
// its ends are two corners each.
Ring holes(std::mt19937& random, int count) {
  std::uniform_real_distribution<double> unit(0, 1);
  Ring ring = {{0, 0}};
  for (int h = 0; h < count; ++h) {
    const double cx = 2 + 3.0 * h, cy = 3;
    const int m = 3 + int(unit(random) * 8);
    Ring star;
    for (int k = 0; k < m; ++k) {
      const double a = 2 * std::numbers::pi * (k + 0.8 * unit(random)) / m, r = 0.4 + 0.8 * unit(random);
      star.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    int low = 0;
    for (int k = 1; k < m; ++k)
      if (star[k].y < star[low].y) low = k;
    ring.push_back({star[low].x, 0});
    for (int k = 0; k <= m; ++k) ring.push_back(star[(low - k + m) % m]);  // the hole runs the other way
    ring.push_back({star[low].x, 0});
  }
  ring.insert(ring.end(), {{3.0 * count + 1, 0}, {3.0 * count + 1, 6}, {0, 6}});
  return ring;
}

// The outline of a random set of unit squares grown from one, each joined
// to the others by an edge or only by a corner, traced so that it passes
// through a corner two squares share alone twice: runs of collinear
// corners, and points where the outline touches itself.
Ring squares(std::mt19937& random, int count) {
  std::set<std::pair<int, int>> cells = {{0, 0}};
  std::vector<std::pair<int, int>> grown = {{0, 0}};
  const int dx[8] = {1, -1, 0, 0, 1, 1, -1, -1}, dy[8] = {0, 0, 1, -1, 1, -1, 1, -1};
  while (int(cells.size()) < count) {
    const auto [x, y] = grown[random() % grown.size()];
    const int d = int(random() % 8);
    if (cells.insert({x + dx[d], y + dy[d]}).second) grown.push_back({x + dx[d], y + dy[d]});
  }
  // Each square's edges counter-clockwise; an edge two squares share goes.
  using Point = std::pair<int, int>;
  std::set<std::pair<Point, Point>> edges;
  for (const auto& [x, y] : cells) {
    const Point c[4] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
    for (int k = 0; k < 4; ++k)
      if (!edges.erase({c[(k + 1) % 4], c[k]})) edges.insert({c[k], c[(k + 1) % 4]});
  }
  std::map<Point, std::vector<Point>> out;
  for (const auto& [from, to] : edges) out[from].push_back(to);
  // From the least corner, on the outside; where two ways lead on (a
  // corner two squares share alone), the right turn, into the other square.
  const Point start = edges.begin()->first;
  Ring ring;
  Point at = start, heading = {0, 0};
  std::set<std::pair<Point, Point>> used;
  for (;;) {
    Point next = at;
    int best = -1;
    for (const Point& to : out[at]) {
      if (used.count({at, to})) continue;
      const int turn = heading.first * (to.second - at.second) - heading.second * (to.first - at.first);
      const int score = turn < 0 ? 3 : turn == 0 ? 2 : 1;
      if (score > best) best = score, next = to;
    }
    if (best < 0) break;
    used.insert({at, next});
    ring.push_back({double(at.first), double(at.second)});
    heading = {next.first - at.first, next.second - at.second};
    at = next;
  }
  return ring;
}

struct Face {
  std::string name;
  Ring ring;
  bool ears_cut_it;  // ear cutting gives a triangulation too
  // Triangles may turn the wrong way by this much of the face's area: a
  // turned sawtooth's tips lie on its closing edge each a float's rounding
  // to one side of it or the other, so the face crosses itself by a hair.
  double slack = 1e-9;
};

std::vector<Face> table() {
  std::mt19937 random(80);
  std::vector<Face> faces = {
      //  11-------------------10
      //   |                    |
      //   |   4------------5   |   a square hole joined to the outline
      //   |   |    hole    |   |   by a bridge down x = 0: corners 2
      //   |   3-----2,7----6   |   and 7, 1 and 8 are one point each
      //   |          ||        |
      //   0---------1,8--------9
      {"square hole on a bridge",
       {{-2, -2}, {0, -2}, {0, -1}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {0, -1}, {0, -2}, {2, -2}, {2, 2}, {-2, 2}},
       false},
      //        5----4
      //        |    |
      //   7---2,6---3      two squares that touch at one corner, passed
      //   |    |           twice (corners 2 and 6)
      //   0----1
      {"squares touching at a corner", {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}, false},
      //   7,8------6
      //    |       |
      //    |      3,5---4   a spike out of a square and back along itself
      //    |       |        (corner 4 its tip, 3 and 5 one point), and
      //    0------1,2       repeated corners (1 and 2, 7 and 8)
      {"spike and repeated corners",
       {{0, 0}, {2, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 2}},
       false},
  };
  // A square with a corner at every unit of its sides: runs of collinear
  // corners on all four sides.
  Ring runs;
  for (int k = 0; k < 10; ++k) runs.push_back({double(k), 0});
  for (int k = 0; k < 10; ++k) runs.push_back({10, double(k)});
  for (int k = 10; k > 0; --k) runs.push_back({double(k), 10});
  for (int k = 10; k > 0; --k) runs.push_back({0, double(k)});
  faces.push_back({"collinear runs", runs, true});
  faces.push_back({"comb of 63 teeth on a band", comb(random, 63), true});
  for (double degrees : {0.0, 30.0, 45.0}) {
    faces.push_back({"sawtooth of 2047 corners at " + std::to_string(int(degrees)) + " degrees",
                     turned(sawtooth(2047), degrees), degrees == 0, degrees == 0 ? 1e-9 : 1e-6});
    faces.push_back({"sawtooth of 2047 corners on a band at " + std::to_string(int(degrees)) + " degrees",
                     turned(sawtooth_on_band(2047), degrees), true});
  }
  faces.push_back({"spiral of 3 turns", spiral(600, 3), true});
  faces.push_back({"five holes on bridges", holes(random, 5), false});
  faces.push_back({"five holes on bridges across", turned(holes(random, 5), 90), false});
  for (int k = 0; k < 12; ++k) faces.push_back({"squares " + std::to_string(k), squares(random, 10 + 6 * k), false});
  return faces;
}

}  // namespace

// Every face of the table, in both windings: the sweep cuts it into a
// triangulation; so does ear cutting where it can (an outline that touches
// itself can leave every ear failing, and the rest is then fanned).
TEST(MonotoneCutter, CutsTheTableOfFacesAsEarCuttingDoes) {
  MonotoneCutter cutter;
  int touching = 0;
  for (const Face& face : table()) {
    std::set<std::pair<double, double>> points;
    for (const RingPoint& p : face.ring) points.insert({p.x, p.y});
    touching += points.size() < face.ring.size();
    for (bool reversed : {false, true}) {
      Ring ring = rounded(face.ring);
      if (reversed) std::reverse(ring.begin(), ring.end());
      SCOPED_TRACE(face.name + (reversed ? ", reversed" : ""));
      bool whole = false;
      const std::vector<uint32_t> swept = sweep(cutter, ring, whole);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(check_triangulation(ring, swept, Winding::kWithRing, face.slack));
      if (face.ears_cut_it) EXPECT_TRUE(check_triangulation(ring, ears(ring), Winding::kAgainstRing, face.slack));
    }
  }
  EXPECT_GE(touching, 8) << "faces of the table that touch themselves";
}

// An outline that crosses itself has no triangulation: a figure of eight is
// not cut, nor is an outline with a coordinate that is not finite. A small
// knot in a large outline is cut off with triangles of its own, and the
// rest is cut as the outline without the knot would be.
//
//   3---2
//    \ /     a figure of eight:
//     X      edges 1-2 and 3-0
//    / \     cross
//   0---1
TEST(MonotoneCutter, OutlinesThatCrossThemselves) {
  MonotoneCutter cutter;
  bool whole = true;
  sweep(cutter, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, whole);
  EXPECT_FALSE(whole);
  sweep(cutter, {{0, 0}, {1, 0}, {std::nan(""), 1}, {0, 1}}, whole);
  EXPECT_FALSE(whole);

  // A square of 40 corners whose right side, going up, turns back and
  // crosses itself in a loop a tenth of a unit wide:
  //        12 (10, 3)
  //        |\   the loop
  //   13 --+-- 14      13 (9.9, 2), 14 (10.1, 2): edges 11-12 and 13-14
  //        |            cross at (10, 2)
  //        11 (10, 1)
  Ring knotted;
  for (int k = 0; k < 10; ++k) knotted.push_back({double(k), 0});
  for (int k = 0; k < 10; ++k) knotted.push_back({10, double(k)});
  for (int k = 10; k > 0; --k) knotted.push_back({double(k), 10});
  for (int k = 10; k > 0; --k) knotted.push_back({0, double(k)});
  knotted[12] = {10, 3};
  knotted[13] = {9.9, 2};
  knotted[14] = {10.1, 2};
  knotted = rounded(knotted);
  const std::vector<uint32_t> cut = sweep(cutter, knotted, whole);
  ASSERT_TRUE(whole);
  // The outline without corners 12 and 13, and the triangles of the rest.
  Ring rest;
  std::vector<uint32_t> renumbered, rest_triangles;
  for (uint32_t k = 0; k < knotted.size(); ++k) {
    renumbered.push_back(uint32_t(rest.size()));
    if (k != 12 && k != 13) rest.push_back(knotted[k]);
  }
  int knot_triangles = 0;
  for (size_t t = 0; t < cut.size(); t += 3) {
    const bool knot = std::any_of(cut.begin() + t, cut.begin() + t + 3, [](uint32_t k) { return k == 12 || k == 13; });
    knot_triangles += knot;
    if (!knot)
      for (int k = 0; k < 3; ++k) rest_triangles.push_back(renumbered[cut[t + k]]);
  }
  EXPECT_EQ(knot_triangles, 2);
  EXPECT_TRUE(check_triangulation(rest, rest_triangles, Winding::kWithRing));
}
