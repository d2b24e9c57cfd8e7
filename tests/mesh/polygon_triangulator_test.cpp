#include "mesh/polygon_triangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_builder.h"
#include "support/mesh_invariants.h"

namespace {

struct P2 {
  double x, y;
};

// One face through the points (z = 0 unless given), in order, with its
// normal cache filled (the triangulator reads the cached normal).
void build_face(CMeshBuilder& b, const std::vector<Point3>& points) {
  uint32_t n = uint32_t(points.size());
  b.reserve(n, n, 1, nullptr);
  b.add_vertices(points.data(), n);
  uint32_t f = b.add_polygon(0, 0);
  for (uint32_t v = 0; v < n; ++v) b.add_edge(f, v);
  b.update_face_normals();
}

std::vector<Point3> flat(const std::vector<P2>& ring) {
  std::vector<Point3> points;
  for (const P2& p : ring) points.push_back(Point3{float(p.x), float(p.y), 0.0f});
  return points;
}

// Signed area of the projection on z = 0, counter-clockwise positive, in
// double from the float positions.
double ring_area(const std::vector<Point3>& ring) {
  double twice = 0;
  for (size_t i = 0, n = ring.size(); i < n; ++i) {
    const Point3 &a = ring[i], &b = ring[(i + 1) % n];
    twice += double(a.x) * b.y - double(b.x) * a.y;
  }
  return twice / 2;
}

double triangle_area(const Point3& a, const Point3& b, const Point3& c) {
  return ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x)) / 2;
}

bool inside_ring(const std::vector<Point3>& ring, double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    double xi = ring[i].x, yi = ring[i].y, xj = ring[j].x, yj = ring[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Checks one face's triangles (vertex indices into points): the count, the
// indices, the summed area against the ring's, and the winding: every
// triangle's (v1 - v0) x (v2 - v0) points along the mesh's face normal,
// which by the clockwise rule is opposite to the right-hand normal of the
// corners in face order.
::testing::AssertionResult check_triangles(const std::vector<Point3>& ring,
                                           const std::vector<uint32_t>& indices, double tolerance,
                                           bool centroids) {
  size_t n = ring.size();
  if (indices.size() != 3 * (n - 2))
    return ::testing::AssertionFailure() << indices.size() << " indices for " << n << " corners";
  double area = ring_area(ring);
  double sign = area >= 0 ? -1.0 : 1.0;  // face-order winding is the opposite of the triangles'
  double total = 0;
  for (size_t t = 0; t < indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k)
      if (indices[t + k] >= n)
        return ::testing::AssertionFailure() << "index " << indices[t + k] << " not a corner";
    const Point3 &a = ring[indices[t]], &b = ring[indices[t + 1]], &c = ring[indices[t + 2]];
    double signed_area = triangle_area(a, b, c) * sign;
    if (signed_area < -tolerance * std::fabs(area))
      return ::testing::AssertionFailure() << "triangle " << t / 3 << " is flipped (" << signed_area << ")";
    total += std::fabs(signed_area);
    if (centroids && signed_area > 1e-9 * std::fabs(area)) {
      double cx = (double(a.x) + b.x + c.x) / 3, cy = (double(a.y) + b.y + c.y) / 3;
      if (!inside_ring(ring, cx, cy))
        return ::testing::AssertionFailure() << "triangle " << t / 3 << " has its centroid outside";
    }
  }
  if (std::fabs(total - std::fabs(area)) > tolerance * std::fabs(area))
    return ::testing::AssertionFailure() << "triangles cover " << total << ", the ring " << std::fabs(area);
  return ::testing::AssertionSuccess();
}

std::vector<uint32_t> triangulate(CMeshBuilder& b) {
  std::vector<uint32_t> out(3 * b.get_face_corner_count(0) + 3, 0xDEADBEEFu);
  CPolygonTriangulator triangulator;
  uint32_t n = triangulator.triangulate_face({&b, 0}, out.data());
  out.resize(n);
  return out;
}

TEST(PolygonTriangulator, DominantAxisAndConvexCorner) {
  EXPECT_EQ(dominant_axis(Vector3{1, -1, 0}), 1);
  EXPECT_EQ(dominant_axis(Vector3{0, 0, 0}), 2);
  EXPECT_EQ(dominant_axis(Vector3{-3, 1, 2}), 0);
  EXPECT_EQ(dominant_axis(Vector3{0, 2, -2}), 2);
  // Normal (0, 0, -1): a left turn in the xy plane is convex, a right
  // turn reflex.
  Vector3 n{0, 0, -1};
  EXPECT_EQ(is_convex_corner({1, 0, 0}, {0, 1, 0}, n), 0);
  EXPECT_EQ(is_convex_corner({1, 0, 0}, {0, -1, 0}, n), 1);
  EXPECT_EQ(is_convex_corner({1, 0, 0}, {1, 0, 0}, n), 0);
}

TEST(PolygonTriangulator, TriangleAndConvexQuadAreFanned) {
  CMeshBuilder tri;
  build_face(tri, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(triangulate(tri), (std::vector<uint32_t>{2, 1, 0}));
  CMeshBuilder quad;
  build_face(quad, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_EQ(triangulate(quad), (std::vector<uint32_t>{2, 1, 0, 3, 2, 0}));
}

//   5-----4
//   |     |        L-shaped hexagon, reflex corner 3 at (1, 1);
//   |     3-----2  the notch (1..2, 1..2) is outside.
//   |           |
//   0-----------1
TEST(PolygonTriangulator, LShapeCutsEarsAroundTheNotch) {
  std::vector<Point3> ring = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  CMeshBuilder b;
  build_face(b, ring);
  CPolygonTriangulator probe;
  probe.load_face({&b, 0});
  EXPECT_EQ(probe.flagged_count(), 1u);
  EXPECT_TRUE(probe.record(3)->reflex);
  auto indices = triangulate(b);
  EXPECT_EQ(indices, (std::vector<uint32_t>{1, 3, 2, 0, 3, 1, 4, 3, 0, 5, 4, 0}));
  EXPECT_TRUE(check_triangles(ring, indices, 1e-9, true));
  // Every triangle faces the same way as the face normal.
  Vector3 normal = b.get_face_normal(0);
  for (size_t t = 0; t < indices.size(); t += 3) {
    const Point3 &a = ring[indices[t]], &c1 = ring[indices[t + 1]], &c2 = ring[indices[t + 2]];
    Vector3 e1, e2, cross;
    vec3_subtract(e1, c1, a);
    vec3_subtract(e2, c2, a);
    cross_product(cross, e1, e2);
    EXPECT_GT(vec3_dot(cross, normal), 0.0f) << "triangle " << t / 3;
  }
}

TEST(PolygonTriangulator, ContainsPointOnTheSquaresEdges) {
  CMeshBuilder b;
  build_face(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  CPolygonTriangulator t;
  t.load_face({&b, 0});
  EXPECT_FALSE(t.contains_point({0, 0.5f, 0}, 2));
  EXPECT_TRUE(t.contains_point({1, 0.5f, 0}, 2));
  EXPECT_TRUE(t.contains_point({0.5f, 0.5f, 0}, 2));
  EXPECT_FALSE(t.contains_point({1.5f, 0.5f, 0}, 2));
  EXPECT_FALSE(t.diagonal_crosses_edge(t.record(0), t.record(2), 2));
  EXPECT_EQ(t.flagged_count(), 0u);
  EXPECT_EQ(t.active_count(), 4u);
}

TEST(PolygonTriangulator, ConvexQuadStrip) {
  CMeshBuilder b;
  build_face(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  std::vector<uint32_t> words(17, 0xDEADBEEFu);
  CPolygonTriangulator t;
  ASSERT_EQ(t.triangulate_strips({&b, 0}, words.data()), 5u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 5), (std::vector<uint32_t>{4, 3, 0, 2, 1}));
}

// Strip runs hold whole 32-bit corner indices: a face whose corners lie
// beyond 65535 keeps them.
TEST(PolygonTriangulator, StripsKeepCornerIndicesAbove65535) {
  CMeshBuilder b;
  const uint32_t triangles = 22000;
  b.reserve(3 * triangles + 4, 3 * triangles + 4, triangles + 1, nullptr);
  for (uint32_t i = 0; i < triangles; ++i) {
    uint32_t v = b.add_vertex({float(i), 0, 0});
    b.add_vertex({float(i) + 1, 0, 0});
    b.add_vertex({float(i), 1, 0});
    uint32_t f = b.add_polygon(0, 0);
    for (uint32_t k = 0; k < 3; ++k) b.add_edge(f, v + k);
  }
  uint32_t first = b.get_vertex_count();
  for (Point3 p : {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{0, 1, 0}}) b.add_vertex(p);
  uint32_t f = b.add_polygon(0, 0);
  for (uint32_t k = 0; k < 4; ++k) b.add_edge(f, first + k);
  b.update_face_normals();
  uint32_t c0 = b.get_face_first_corner(f);
  ASSERT_GT(c0, 65535u);
  std::vector<uint32_t> words(17);
  CPolygonTriangulator t;
  ASSERT_EQ(t.triangulate_strips({&b, f}, words.data()), 5u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 5),
            (std::vector<uint32_t>{4, c0 + 3, c0, c0 + 2, c0 + 1}));
}

//  Faces of 0, 1 and 2 corners give no triangles (and no runs).
TEST(PolygonTriangulator, FacesOfFewerThanThreeCorners) {
  CMeshBuilder b;
  for (int i = 0; i < 3; ++i) b.add_vertex({float(i), float(i & 1), 0});
  b.add_polygon(0, 0);
  uint32_t one = b.add_polygon(0, 0);
  b.add_edge(one, 0);
  uint32_t two = b.add_polygon(0, 0);
  b.add_edge(two, 1);
  b.add_edge(two, 2);
  b.update_face_normals();
  EXPECT_TRUE(check_mesh_invariants(b));
  CPolygonTriangulator t;
  std::vector<uint32_t> out(8, 0xDEADBEEFu);
  for (uint32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(t.triangulate_face({&b, f}, out.data()), 0u);
    EXPECT_EQ(triangulate_face_fan({&b, f}, out.data()), 0u);
    EXPECT_EQ(t.triangulate_strips({&b, f}, out.data()), 0u);
  }
  EXPECT_EQ(t.triangulate_faces(out.data(), {&b, 0}, b.faces_end()), 0u);
  EXPECT_EQ(b.count_triangles(), 0u);
}

// A star: n points at jittered, increasing angles with random radii.
std::vector<P2> star(std::mt19937& random, uint32_t n) {
  std::uniform_real_distribution<double> radius(0.2, 1.0), jitter(0.1, 0.9);
  std::vector<P2> ring;
  for (uint32_t i = 0; i < n; ++i) {
    double angle = (i + jitter(random)) * 2 * std::numbers::pi / n;
    double r = radius(random);
    ring.push_back({r * std::cos(angle), r * std::sin(angle)});
  }
  return ring;
}

// A comb: a base with `teeth` teeth of random heights and widths.
//   _   _
//  | |_| |_ ...
//  |________|
std::vector<P2> comb(std::mt19937& random, uint32_t teeth) {
  std::uniform_real_distribution<double> height(0.5, 3.0), gap(0.2, 0.8);
  std::vector<P2> ring = {{0, 0}, {double(teeth), 0}};
  for (uint32_t i = teeth; i-- > 0;) {
    double h = height(random), g = gap(random);
    ring.push_back({i + 1.0, h});
    ring.push_back({i + g, h});
    ring.push_back({i + g, 0.3});
    ring.push_back({double(i), 0.3});
  }
  ring.back() = {0, height(random)};
  return ring;
}

TEST(PolygonTriangulator, RandomStarsAndCombsInBothWindings) {
  std::mt19937 random(20240613);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<P2> ring = trial % 2 ? comb(random, 2 + trial % 7) : star(random, 5 + trial % 23);
    if (trial % 4 >= 2) std::reverse(ring.begin(), ring.end());
    std::vector<Point3> points = flat(ring);
    CMeshBuilder b;
    build_face(b, points);
    EXPECT_TRUE(check_triangles(points, triangulate(b), 1e-9, true)) << "trial " << trial;
  }
}

// A tilted face (dominant axis x), so the projection is (z, y).
TEST(PolygonTriangulator, TiltedCombProjectsOnItsDominantAxis) {
  std::mt19937 random(7);
  std::vector<P2> ring = comb(random, 5);
  std::vector<Point3> points, projected;
  for (const P2& p : ring) {
    points.push_back(Point3{0.1f * float(p.y), float(p.y), float(p.x)});
    projected.push_back(Point3{float(p.x), float(p.y), 0});
  }
  CMeshBuilder b;
  build_face(b, points);
  std::vector<uint32_t> indices = triangulate(b);
  EXPECT_TRUE(check_triangles(projected, indices, 1e-6, true));
}

TEST(PolygonTriangulator, FaceOf300Corners) {
  std::mt19937 random(300);
  std::vector<Point3> points = flat(star(random, 300));
  CMeshBuilder b;
  build_face(b, points);
  CPolygonTriangulator t;
  t.load_face({&b, 0});
  EXPECT_EQ(t.corner_count(), 300u);
  EXPECT_EQ(t.record(299)->next, t.record(0));
  EXPECT_TRUE(check_triangles(points, triangulate(b), 1e-9, true));
  std::vector<uint32_t> words(4 * 300 + 1);
  uint32_t n = t.triangulate_strips({&b, 0}, words.data());
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 4u * 300);
}

// ---------------------------------------------------------------------------
// Real-world rings: the outer ring of each earcut fixture.
// ---------------------------------------------------------------------------

// Rings of a fixture: an array of rings of [x, y] pairs.
std::vector<std::vector<P2>> read_rings(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::vector<std::vector<P2>> rings;
  std::vector<double> numbers;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[') {
      if (++depth == 2) rings.emplace_back();
      if (depth == 3) numbers.clear();
    } else if (c == ']') {
      if (depth == 3 && numbers.size() >= 2) rings.back().push_back({numbers[0], numbers[1]});
      --depth;
    } else if (depth == 3 && (c == '-' || (c >= '0' && c <= '9'))) {
      size_t used = 0;
      numbers.push_back(std::stod(s.substr(i, 40), &used));
      i += used - 1;
    }
  }
  return rings;
}

TEST(PolygonTriangulator, EarcutFixtureOuterRings) {
  namespace fs = std::filesystem;
  fs::path dir = HALVREN_EARCUT_FIXTURES;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no fixtures at " << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".json" && entry.path().filename() != "expected.json")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int checked = 0, skipped = 0;
  for (const fs::path& file : files) {
    auto rings = read_rings(file.string());
    ASSERT_FALSE(rings.empty()) << file;
    std::vector<Point3> points = flat(rings[0]);
    // A closing point equal to the first is not a corner of its own.
    if (points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y)
      points.pop_back();
    std::set<std::pair<float, float>> seen;
    bool repeated = false;
    for (const Point3& p : points) repeated |= !seen.insert({p.x, p.y}).second;
    if (repeated || points.size() < 3) {
      // A ring that touches itself can leave every ear failing, and the
      // fan of what remains then overlaps: no area check is meaningful.
      ++skipped;
      continue;
    }
    CMeshBuilder b;
    build_face(b, points);
    EXPECT_TRUE(check_triangles(points, triangulate(b), 1e-9, false)) << file.filename();
    ++checked;
  }
  EXPECT_GT(checked, 20);
  std::printf("earcut fixtures: %d outer rings checked, %d skipped (repeated points)\n", checked, skipped);
}

}  // namespace
