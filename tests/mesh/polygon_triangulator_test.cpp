#include "mesh/polygon_triangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_builder.h"
#include "node/geometry/rays.h"
#include "node/util/long_work.h"
#include "platform/sanitizers.h"
#include "mesh/mesh_budget.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/triangulation_check.h"
#include "support/test_paths.h"

// Every allocation of the process is counted while a test asks. Under
// AddressSanitizer its allocator reports each block (operator new and
// malloc alike) to a hook, so the sanitizer keeps its own operator new and
// its new/delete pairing checks for every other test of the program.
// Elsewhere the program's operator new is replaced by a counting one.
#ifdef HALVREN_ADDRESS_SANITIZER
// The sanitizer runtime's own (GCC's runtime has it but ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, size_t),
                                                        void (*on_free)(const volatile void*));
#endif

namespace {
std::atomic<bool> g_count_allocations{false};
std::atomic<int> g_allocations{0};
std::atomic<uint64_t> g_allocated_bytes{0};

#ifdef HALVREN_ADDRESS_SANITIZER
void count_allocation(const volatile void*, size_t size) {
  if (!g_count_allocations) return;
  ++g_allocations;
  g_allocated_bytes += size;
}
void ignore_free(const volatile void*) {}
#endif

// Starts counting from zero.
void start_counting_allocations() {
#ifdef HALVREN_ADDRESS_SANITIZER
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free) != 0;
  EXPECT_TRUE(installed);
#endif
  g_allocations = 0;
  g_allocated_bytes = 0;
  g_count_allocations = true;
}
}  // namespace

#ifndef HALVREN_ADDRESS_SANITIZER
void* operator new(std::size_t size) {
  if (g_count_allocations) {
    ++g_allocations;
    g_allocated_bytes += size;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with the
// library's operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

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

// A convex face is fanned and strips as one zig-zag run (last, first,
// second last, second ...) at any size; past kLargestCutFace so is every
// face its fan covers, without a ring, so that a circle of millions of
// corners whose rounding turns a few corners the wrong way is neither cut
// ear by ear nor swept.
TEST(PolygonTriangulator, ConvexAndLargeFacesFanAndStripAsOneZigZag) {
  auto parabola = [](int from, int to) {  // exact in floats, strictly convex
    std::vector<Point3> points;
    for (int k = from; k <= to; ++k) points.push_back(Point3{float(k), float(k * k), 0});
    return points;
  };
  auto circle = [](uint32_t n) {
    std::vector<Point3> points;
    for (uint32_t k = 0; k < n; ++k) {
      double angle = 2.0 * M_PI * k / n;
      points.push_back(Point3{float(std::cos(angle)), float(std::sin(angle)), 0});
    }
    return points;
  };
  const uint32_t past = CPolygonTriangulator::kLargestCutFace + 1;
  struct Case {
    const char* name;
    std::vector<Point3> points;
  } cases[] = {
      {"convex, cut as a ring", parabola(-150, 149)},
      {"convex, past the limit", parabola(-int(past / 2), int(past / 2))},
      // Rounding turns thousands of its corners the wrong way (checked
      // below): cut as a ring, it would not come out as a fan.
      {"circle, past the limit", circle(1u << 16)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t n = uint32_t(k.points.size());
    CMeshBuilder b;
    build_face(b, k.points);
    std::vector<uint32_t> fan, corner_fan, zig_zag{n};
    for (uint32_t i = 0; i + 2 < n; ++i) {
      fan.insert(fan.end(), {i + 2, i + 1, 0});
      corner_fan.insert(corner_fan.end(), {0, i + 1, i + 2});
    }
    for (uint32_t i = 0; i < n; ++i) zig_zag.push_back(i % 2 == 0 ? n - 1 - i / 2 : i / 2);
    EXPECT_TRUE(triangulate(b) == fan);
    CPolygonTriangulator t;
    if (n == 1u << 16) {
      t.load_face({&b, 0});
      EXPECT_GT(t.flagged_count(), 1000u);
    }
    std::vector<uint32_t> out(4 * n + 1);
    ASSERT_EQ(t.triangulate_face_corners({&b, 0}, out.data()), 3 * (n - 2));
    EXPECT_TRUE(std::equal(corner_fan.begin(), corner_fan.end(), out.begin()));
    ASSERT_EQ(t.triangulate_strips({&b, 0}, out.data()), n + 1);
    EXPECT_TRUE(std::equal(zig_zag.begin(), zig_zag.end(), out.begin()));
  }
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
  const fs::path dir = test_paths::fixture("earcut-fixtures");
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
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

// ---------------------------------------------------------------------------
// Golden output: the ring bookkeeping and the ear tests are tuned for
// speed, but the triangles and runs must stay word for word those of the
// plain algorithm below, for any input (degenerate, crossing, NaN).
// ---------------------------------------------------------------------------

// The plain algorithm: a full reclassification after every cut, both ear
// tests walking the whole ring, records in a vector.
namespace reference {

struct Record {
  Vector3 edge;
  uint8_t reflex, active;
  Point3 position;
  Record *previous, *next;
  uint32_t corner, index;
};

int convex(const Vector3& a, const Vector3& b, const Vector3& n) {
  Vector3 c;
  cross_product(c, a, b);
  return (c.x * n.x > 0.0f || c.y * n.y > 0.0f || c.z * n.z > 0.0f) ? 1 : 0;
}

void project(const Point3& p, int axis, float& u, float& v) {
  if (axis == 0) {
    u = p.z;
    v = p.y;
  } else if (axis == 1) {
    u = p.x;
    v = p.z;
  } else {
    u = p.x;
    v = p.y;
  }
}

struct Ring {
  std::vector<Record> records;
  uint32_t count = 0, flagged = 0, active = 0;
  Record* head = nullptr;
  Vector3 normal;

  void load(FaceRef face, bool vertices) {
    const CMesh* mesh = face.mesh;
    normal = mesh->get_face_normal(face.face);
    uint32_t n = mesh->get_face_corner_count(face.face);
    records.assign(n, Record{});
    count = n;
    head = n ? records.data() : nullptr;
    MeshIndex first = mesh->get_face_first_corner(face.face);
    for (uint32_t k = 0; k < n; ++k) {
      Record& r = records[k];
      r.position = mesh->get_corner_position(first + k);
      r.corner = first + k;
      r.index = vertices ? mesh->get_corner_vertex(first + k) : first + k;
      r.previous = &records[(k + n - 1) % n];
      r.next = &records[(k + 1) % n];
    }
    classify();
  }
  void classify() {
    flagged = 0;
    active = count;
    if (!head) return;
    Record* r = head;
    for (uint32_t k = 0; k < count; ++k, r = r->next) {
      vec3_subtract(r->edge, r->next->position, r->position);
      r->active = 1;
    }
    for (uint32_t k = 0; k < count; ++k, r = r->next) {
      r->reflex = count >= 4 ? uint8_t(convex(r->previous->edge, r->edge, normal)) : 0;
      flagged += r->reflex;
    }
  }
  bool contains(const Point3& p, int axis) const {
    bool inside = false;
    float pu, pv;
    project(p, axis, pu, pv);
    const Record* q = head;
    for (uint32_t k = 0; k < count; ++k, q = q->next) {
      float qu, qv, ru, rv;
      project(q->position, axis, qu, qv);
      project(q->next->position, axis, ru, rv);
      if ((qv < pv) != (rv < pv) && pu - qu > (pv - qv) / (rv - qv) * (ru - qu)) inside = !inside;
    }
    return inside;
  }
  bool crosses(const Record* a, const Record* b, int axis) const {
    const Record* r = head;
    for (uint32_t k = 0; k < count; ++k, r = r->next) {
      const Record* s = r->previous;
      if (s == a || s == b || r == a || r == b) continue;
      if (segments_intersect_projected(b->position, a->position, s->position, r->position, axis)) return true;
    }
    return false;
  }
  bool valid(const Record* a, const Record* b, int axis) const {
    const Point3 &p = a->position, &q = b->position;
    Point3 m{p.x + (q.x - p.x) * 0.5f, p.y + (q.y - p.y) * 0.5f, p.z + (q.z - p.z) * 0.5f};
    return contains(m, axis) && !crosses(a, b, axis);
  }
  void cut(Record* b, Record* a) {
    for (Record* r = b->next; r != a; r = r->next) --count;
    b->next = a;
    a->previous = b;
    head = b;
    classify();
  }
  Record* first_flagged() const {
    Record* r = head;
    for (uint32_t k = 0; k < count; ++k, r = r->next)
      if (r->reflex) return r;
    return head;
  }
  void deactivate(Record* r) {
    if (r->active) {
      r->active = 0;
      --active;
    }
  }
  Record* next_active(Record* record) const {
    Record* r = record->next;
    while (!r->active && r != record) r = r->next;
    return r;
  }
  void fan(std::vector<uint32_t>& out) const {
    const Record* second = head->next;
    for (uint32_t k = 0; k + 2 < count; ++k, second = second->next)
      out.insert(out.end(), {second->next->index, second->index, head->index});
  }
};

std::vector<uint32_t> face_fan(FaceRef face) {
  std::vector<uint32_t> out;
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k + 2 < n; ++k)
    out.insert(out.end(), {mesh->get_corner_vertex(first + k + 2), mesh->get_corner_vertex(first + k + 1),
                           mesh->get_corner_vertex(first)});
  return out;
}

std::vector<uint32_t> triangles(FaceRef face) {
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  if (n <= 3) return face_fan(face);
  Ring ring;
  ring.load(face, true);
  if (ring.flagged == 0) return face_fan(face);
  int axis = dominant_axis(ring.normal);
  std::vector<uint32_t> out;
  Record* t = ring.first_flagged()->previous;
  while (ring.count > 2) {
    Record *a = t->next, *b = t->previous;
    if (ring.valid(a, b, axis)) {
      uint32_t tip = t->index;
      ring.cut(b, a);
      out.insert(out.end(), {b->index, a->index, tip});
      if (ring.flagged == 0) break;
      t = ring.first_flagged()->previous;
    } else {
      ring.deactivate(t);
      if (ring.active == 0) break;
      t = ring.next_active(t);
    }
  }
  if (ring.count > 2) ring.fan(out);
  return out;
}

// The words of the runs, including the empty run header that may follow
// them, in a buffer of 4 * corners + 1 words pre-filled with `fill`.
std::vector<uint32_t> strips(FaceRef face, uint32_t fill, uint32_t& written) {
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  std::vector<uint32_t> out(4 * n + 1, fill);
  written = 0;
  Ring ring;
  ring.load(face, false);
  if (ring.count < 3) {
    out[0] = 0;
    return out;
  }
  int axis = dominant_axis(ring.normal);
  uint32_t run = 0, length = 0;
  out[run] = 0;
  int side = 0;
  Record* remembered[2] = {nullptr, nullptr};
  Record* t = ring.first_flagged()->previous;
  Record *a = t->next, *b = t->previous;
  while (ring.count > 2) {
    if (length == 0) {
      a = t->next;
      b = t->previous;
    } else if (side == 0) {
      a = remembered[0]->next;
    } else {
      b = remembered[1]->previous;
    }
    if (ring.flagged == 0 || ring.valid(a, b, axis)) {
      if (b != a) ring.cut(b, a);
      if (length == 0) {
        out[run] = length = 3;
        out[run + 1] = t->index;
        out[run + 2] = a->index;
        out[run + 3] = b->index;
        remembered[0] = a;
        remembered[1] = b;
        t = b;
      } else {
        Record* r = side == 0 ? a : b;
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
      ring.deactivate(t);
      if (ring.active == 0) break;
      t = ring.next_active(t);
      side = 0;
    }
  }
  if (written == 0 && n == 4) {
    a = t->next;
    b = t->previous;
    out[0] = 4;
    out[1] = t->index;
    out[2] = a->index;
    out[3] = b->index;
    out[4] = a->next->index;
    written = 5;
  }
  return out;
}

}  // namespace reference

// 64-bit FNV-1a over the words.
uint64_t hash_words(const std::vector<uint32_t>& words, uint64_t h = 1469598103934665603ull) {
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) h = (h ^ ((w >> (8 * k)) & 0xFF)) * 1099511628211ull;
  return h;
}

// Triangles and runs of one face from the triangulator under test, in
// buffers pre-filled with a marker so stray writes show too.
std::vector<uint32_t> triangles_of(CPolygonTriangulator& t, FaceRef face) {
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  std::vector<uint32_t> out(3 * n + 3, 0xDEADBEEFu);
  out.resize(t.triangulate_face(face, out.data()));
  return out;
}

std::vector<uint32_t> strips_of(CPolygonTriangulator& t, FaceRef face, uint32_t& written) {
  uint32_t n = face.mesh->get_face_corner_count(face.face);
  std::vector<uint32_t> out(4 * n + 1, 0xDEADBEEFu);
  written = t.triangulate_strips(face, out.data());
  return out;
}

// A spiral arm `turns` times round, n corners (even), its width a
// fraction of the pitch.
std::vector<P2> spiral(std::mt19937& random, uint32_t n, double turns) {
  std::uniform_real_distribution<double> width(0.2, 0.8);
  double w = width(random);
  uint32_t side = n / 2;
  std::vector<P2> ring;
  for (uint32_t i = 0; i < side; ++i) {
    double a = turns * 2 * std::numbers::pi * i / (side - 1), r = 1 + a / (2 * std::numbers::pi);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  for (uint32_t i = side; i-- > 0;) {
    double a = turns * 2 * std::numbers::pi * i / (side - 1), r = 1 + a / (2 * std::numbers::pi) - w;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return ring;
}

// The random faces of the golden check: simple stars, combs and spirals
// of 3 to 600 corners in both windings, some with collinear or repeated
// corners added, some on a tilted plane, and some random (crossing)
// point sets. Faces of up to 64 corners are the most frequent.
std::vector<std::vector<Point3>> golden_faces() {
  std::mt19937 random(1105);
  std::vector<std::vector<Point3>> faces;
  for (int trial = 0; trial < 300; ++trial) {
    uint32_t n = trial < 240   ? 3 + trial % 62
                 : trial < 288 ? 65 + (trial * 37) % 192
                               : 257 + (trial * 53) % 344;
    std::vector<P2> ring;
    switch (trial % 5) {
      case 0:
      case 1:
        ring = star(random, n);
        break;
      case 2:
        ring = comb(random, std::max(1u, (n - 1) / 4));
        break;
      case 3:
        ring = spiral(random, std::max(4u, n & ~1u), 0.5 + n / 40.0);
        break;
      default: {
        // Crossing edges leave most ears failing: slow to check, so small.
        std::uniform_real_distribution<double> coordinate(-1, 1);
        for (uint32_t i = 0; i < std::min(n, 40u); ++i)
          ring.push_back({coordinate(random), coordinate(random)});
        break;
      }
    }
    if (trial % 7 == 3 && ring.size() > 3) {
      // Corners on the middle of some edges.
      std::vector<P2> more;
      for (size_t i = 0; i < ring.size(); ++i) {
        more.push_back(ring[i]);
        const P2& next = ring[(i + 1) % ring.size()];
        if (i % 3 == 0) more.push_back({(ring[i].x + next.x) / 2, (ring[i].y + next.y) / 2});
      }
      ring = more;
    }
    if (trial % 11 == 5 && ring.size() > 3)
      for (size_t i = 0; i < ring.size(); i += 5) ring.insert(ring.begin() + i, ring[i]);  // repeated corners
    if (trial % 2) std::reverse(ring.begin(), ring.end());
    std::vector<Point3> points;
    for (const P2& p : ring) {
      float x = float(p.x), y = float(p.y);
      switch (trial % 3) {
        case 0:
          points.push_back({x, y, 0});
          break;
        case 1:
          points.push_back({0.1f * y, y, x});  // dominant axis x: projected on (z, y)
          break;
        default:
          points.push_back({x, 0.2f * x - 0.1f * y, y});  // dominant axis y: projected on (x, z)
          break;
      }
    }
    faces.push_back(std::move(points));
  }
  return faces;
}

// Every face of the mesh against the plain algorithm, with one triangulator
// serving all faces (as the triangle list and the modifiers use it).
void expect_like_reference(CMesh& mesh, const std::string& what) {
  CPolygonTriangulator t;
  std::vector<uint32_t> all, expected_all;
  for (uint32_t f = 0; f < mesh.get_face_count(); ++f) {
    FaceRef face{&mesh, f};
    std::vector<uint32_t> expected = reference::triangles(face);
    EXPECT_EQ(triangles_of(t, face), expected) << what << " face " << f;
    expected_all.insert(expected_all.end(), expected.begin(), expected.end());
    uint32_t expected_words = 0, words = 0;
    std::vector<uint32_t> expected_runs = reference::strips(face, 0xDEADBEEFu, expected_words);
    std::vector<uint32_t> runs = strips_of(t, face, words);
    EXPECT_EQ(words, expected_words) << what << " face " << f;
    EXPECT_EQ(runs, expected_runs) << what << " face " << f;
  }
  // All faces in one call, appended.
  all.resize(expected_all.size() + 3, 0xDEADBEEFu);
  all.resize(t.triangulate_faces(all.data(), {&mesh, 0}, mesh.faces_end()));
  EXPECT_EQ(all, expected_all) << what;
}

void add_face(CMeshBuilder& b, const std::vector<Point3>& points) {
  uint32_t n = uint32_t(points.size());
  uint32_t first = b.add_vertices(points.data(), n) - n;
  uint32_t f = b.add_polygon(0, 0);
  for (uint32_t v = 0; v < n; ++v) b.add_edge(f, first + v);
}

TEST(PolygonTriangulatorGolden, RandomFacesMatchThePlainAlgorithm) {
  CMeshBuilder b;
  for (const auto& points : golden_faces()) add_face(b, points);
  b.update_face_normals();
  expect_like_reference(b, "random");
}

// Odd values the faster paths must treat exactly as the plain ones: a NaN
// or infinite corner under a sound normal, coordinates near the float
// range's ends or far apart, and a face lying on its edge (zero normal).
TEST(PolygonTriangulatorGolden, OddValuesMatchThePlainAlgorithm) {
  std::mt19937 random(4);
  CMeshBuilder b;
  std::vector<Point3> comb_points = flat(comb(random, 6));
  add_face(b, comb_points);
  for (float odd : {std::nanf(""), INFINITY, -INFINITY}) {
    for (size_t at : {size_t(0), size_t(5), size_t(11)}) {
      std::vector<Point3> points = comb_points;
      points[at].y = odd;
      add_face(b, points);
    }
  }
  // Products of coordinates about 1e19 and more overflow to infinity.
  std::vector<Point3> star_points = flat(star(random, 40));
  for (float scale : {1e-30f, 1e18f, 1e19f, 4e19f, 1e20f, 1e30f}) {
    for (const auto* shape : {&comb_points, &star_points}) {
      std::vector<Point3> points = *shape;
      for (Point3& p : points) p = {p.x * scale, p.y * scale, 0};
      add_face(b, points);
    }
  }
  for (float far : {1e19f, 1e25f}) {
    std::vector<Point3> points = star_points;
    points[7] = {points[7].x * far, points[7].y * far, 0};  // one spike out of range of the rest
    add_face(b, points);
  }
  std::vector<Point3> on_edge = comb_points;
  for (Point3& p : on_edge) p.y = 0;
  add_face(b, on_edge);
  b.update_face_normals();
  // The odd corners would spoil their faces' normals: use the clean comb's.
  Vector3 normal = b.get_face_normal(0);
  for (uint32_t f = 1; f <= 9; ++f) (*b.face_normals)[f] = normal;
  expect_like_reference(b, "odd");
}

// The outer rings and holes of the earcut fixtures, each as one face.
// Rings of up to 600 corners are checked against the plain algorithm;
// the larger ones (slow to check that way under the sanitizers) against
// hashes of the plain algorithm's output.
struct RingHash {
  const char* file;
  uint32_t ring, corners;
  uint64_t triangles, runs;
};
constexpr RingHash kLargeRings[] = {
    {"eberly-6.json", 0, 1051, 0x6a6e0794873728dcull, 0x175a7be0f9514a8eull},
    {"hilbert.json", 0, 1026, 0x181a00f78e695ed5ull, 0xef97522259d79b27ull},
    {"issue35.json", 0, 625, 0x97f336db00a2e945ull, 0x12207fc669669bd2ull},
    {"rain.json", 0, 2477, 0xdd6ee1b1372a404bull, 0xa754348c89a21299ull},
    {"self-tangent-4.json", 0, 1113, 0x6c3ac2dcfb32b83dull, 0xe2b223346df60f56ull},
    {"touching-holes6.json", 0, 1197, 0xac97be0ade281d63ull, 0x495451eaea0afeedull},
    {"water-huge.json", 0, 4602, 0xf2b6ccd4429e8ebaull, 0xc083c65d04b1aaf6ull},
    {"water-huge2.json", 0, 3090, 0xf848eaefa9228f08ull, 0xd1876b8e0b9a11b4ull},
    {"water-huge3.json", 0, 2715, 0x21c089ebff02e8e1ull, 0x3b80497022c9d3aaull},
    {"water.json", 0, 2396, 0x36e8317794e4644dull, 0x68104bc318a3df80ull},
    {"water2.json", 0, 1005, 0x4bc3962dd7ce0c2full, 0xe4838e46b3255e5dull},
};

TEST(PolygonTriangulatorGolden, EarcutFixtureRingsMatchThePlainAlgorithm) {
  namespace fs = std::filesystem;
  const fs::path dir = test_paths::fixture("earcut-fixtures");
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".json" && entry.path().filename() != "expected.json")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  CMeshBuilder small;
  std::vector<std::pair<std::string, uint32_t>> large;
  CMeshBuilder large_mesh;
  for (const fs::path& file : files) {
    auto rings = read_rings(file.string());
    for (uint32_t r = 0; r < rings.size(); ++r) {
      std::vector<Point3> points = flat(rings[r]);
      if (points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y)
        points.pop_back();
      if (points.size() <= 600) {
        add_face(small, points);
      } else {
        add_face(large_mesh, points);
        large.push_back({file.filename().string(), r});
      }
    }
  }
  small.update_face_normals();
  large_mesh.update_face_normals();
  expect_like_reference(small, "fixture rings");
  CPolygonTriangulator t;
  for (uint32_t f = 0; f < large.size(); ++f) {
    FaceRef face{&large_mesh, f};
    uint32_t words = 0;
    std::vector<uint32_t> runs = strips_of(t, face, words);
    runs.push_back(words);
    RingHash got{nullptr, large[f].second, large_mesh.get_face_corner_count(f),
                 hash_words(triangles_of(t, face)), hash_words(runs)};
    auto it = std::find_if(std::begin(kLargeRings), std::end(kLargeRings),
                           [&](const RingHash& h) { return large[f].first == h.file && h.ring == got.ring; });
    ASSERT_NE(it, std::end(kLargeRings)) << "no hash for " << large[f].first << " ring " << got.ring;
    EXPECT_EQ(it->corners, got.corners) << large[f].first << " ring " << got.ring;
    EXPECT_EQ(it->triangles, got.triangles) << large[f].first << " ring " << got.ring;
    EXPECT_EQ(it->runs, got.runs) << large[f].first << " ring " << got.ring;
  }
}

// Faces of up to 256 corners are cut in the object's own storage, also by
// a triangulator that served a larger face before.
TEST(PolygonTriangulator, FacesUpTo256CornersAllocateNothing) {
  std::mt19937 random(256);
  CMeshBuilder b;
  add_face(b, flat(star(random, 600)));
  add_face(b, flat(comb(random, 63)));  // 254 corners, 126 of them reflex
  add_face(b, flat(star(random, 256)));
  b.update_face_normals();
  std::vector<uint32_t> out(4 * 600 + 1);
  CPolygonTriangulator used;
  used.triangulate_face({&b, 0}, out.data());
  used.triangulate_strips({&b, 0}, out.data());
  for (uint32_t f = 1; f < 3; ++f) {
    uint32_t n = b.get_face_corner_count(f);
    start_counting_allocations();
    CPolygonTriangulator fresh;
    uint32_t fresh_indices = fresh.triangulate_face({&b, f}, out.data());
    uint32_t fresh_words = fresh.triangulate_strips({&b, f}, out.data());
    uint32_t indices = used.triangulate_face({&b, f}, out.data());
    uint32_t words = used.triangulate_strips({&b, f}, out.data());
    g_count_allocations = false;
    EXPECT_EQ(g_allocations, 0) << "face of " << n << " corners";
    EXPECT_EQ(fresh_indices, 3 * (n - 2));
    EXPECT_EQ(indices, 3 * (n - 2));
    EXPECT_GT(fresh_words, 0u);
    EXPECT_EQ(words, fresh_words);
  }
}

// Two spikes tip to tip, one float apart across a row boundary. With 512
// corners over heights 0 to 128 each row of the index is one unit high:
// the top spike's tip B = (20, 64) starts row 64, the bottom spike's tip
// R, one float below it, ends row 63. The first ear tried joins (28, 128)
// to B; its diagonal misses the bottom spike's edge R-(22, 40) by less
// than rounding, and the crossing test, in floats, calls it a crossing.
// The plain algorithm turns that ear down, and so must the indexed test:
// it does because it looks at the row either side of the diagonal's too.
// The same face turned half round (B one float below 64, R on it) needs
// the row above the diagonal's.
//
//   (0,128)      18  22     (28,128)
//      +----------+   +--------+
//      |           \ /         |
//      |            B          |
//      |            R          |
//      |      (18,62)/ \        |
//      |           /   \(22,40) |
//      +----------+     +------+
//   (0,0) ...  (16,0)  (24,0) (28,0)    500 corners from (0,0) to (16,0)
TEST(PolygonTriangulatorGolden, CrossingsDecidedByRoundingNextToTheDiagonalsRows) {
  const float below = std::nextafter(64.0f, 0.0f);
  std::vector<Point3> ring = {{20, 64, 0}, {18, 128, 0}, {0, 128, 0}, {0, 0, 0}};
  for (int k = 1; k <= 500; ++k) ring.push_back({16.0f * float(k) / 501.0f, 0, 0});
  for (Point3 p : {Point3{16, 0, 0}, {18, 62, 0}, {20, below, 0}, {22, 40, 0}, {24, 0, 0}, {28, 0, 0},
                   {28, 128, 0}, {22, 128, 0}})
    ring.push_back(p);
  ASSERT_EQ(ring.size(), 512u);
  const size_t tip_r = 4 + 500 + 2;
  std::vector<Point3> turned;
  for (const Point3& p : ring) turned.push_back({28 - p.x, 128 - p.y, 0});
  turned[0].y = below;
  turned[tip_r].y = 64;
  // The rounding each face is built on: the first ear's diagonal "crosses"
  // an edge of the other spike.
  ASSERT_TRUE(segments_intersect_projected(ring[510], ring[0], ring[tip_r], ring[tip_r + 1], 2));
  ASSERT_TRUE(segments_intersect_projected(turned[510], turned[0], turned[tip_r - 1], turned[tip_r], 2));
  CMeshBuilder b;
  add_face(b, ring);
  add_face(b, turned);
  b.update_face_normals();
  expect_like_reference(b, "spikes tip to tip");
}

// The same two spikes lying along x (coordinates exchanged), with the 500
// corners moved into a sawtooth along the bottom edge, its teeth 100 deep:
// every tooth meets most rows of y and one or two of x, so the edges are
// filed under columns, each one unit wide over x from 0 to 128. The first
// ear's diagonal, (128, 28) to B = (64, 20), starts column 64; the edge
// from R, one float left of 64, to (40, 22) ends column 63: the column
// either side of the diagonal's is looked at, as the row either side was.
//
//   (0,28) +-----------------------------------+ (128,28)
//   (0,24) +--__                           __--+ (128,22)
//               --__ (40,22)         __--
//                   --R  B-----------
//               __-- (62,18)         --__
//   (0,16) +--""                           ""--+ (128,18)
//          |                                   |
//   (0,0)  +\/\/\/\/\/ ... \/\/\/\/\/\/\/\/\/\/+ (128,0)   teeth down to y = -100
TEST(PolygonTriangulatorGolden, CrossingsDecidedByRoundingNextToTheDiagonalsColumns) {
  const float left = std::nextafter(64.0f, 0.0f);
  std::vector<Point3> ring = {{64, 20, 0}, {128, 18, 0}, {128, 0, 0}};
  for (int k = 1; k <= 500; ++k) ring.push_back({128.0f - 128.0f * float(k) / 501.0f, k % 2 ? -100.0f : 0.0f, 0});
  for (Point3 p : {Point3{0, 0, 0}, {0, 16, 0}, {62, 18, 0}, {left, 20, 0}, {40, 22, 0}, {0, 24, 0}, {0, 28, 0},
                   {128, 28, 0}, {128, 22, 0}})
    ring.push_back(p);
  ASSERT_EQ(ring.size(), 512u);
  const size_t tip_r = 3 + 500 + 3;
  std::vector<Point3> turned;
  for (const Point3& p : ring) turned.push_back({128 - p.x, 28 - p.y, 0});
  turned[0].x = left;
  turned[tip_r].x = 64;
  ASSERT_TRUE(segments_intersect_projected(ring[510], ring[0], ring[tip_r], ring[tip_r + 1], 2));
  ASSERT_TRUE(segments_intersect_projected(turned[510], turned[0], turned[tip_r - 1], turned[tip_r], 2));
  CMeshBuilder b;
  add_face(b, ring);
  add_face(b, turned);
  b.update_face_normals();
  std::vector<uint32_t> out(3 * 512);
  CPolygonTriangulator t;
  for (uint32_t f = 0; f < 2; ++f) {
    t.triangulate_face({&b, f}, out.data());
    ASSERT_TRUE(t.rows_across_first()) << "face " << f << " is filed under columns";
  }
  expect_like_reference(b, "spikes tip to tip along x");
}

// A sawtooth: every other corner on the bottom line, the last edge back
// along the top. Each edge but that one meets every row of the index.
//
//   0   2   4     n-1
//   +---+---+ ... +      (top: the edge from n-1 back to 0)
//    \ / \ / \     /
//     1   3   5 ..
std::vector<P2> sawtooth(uint32_t n) {
  std::vector<P2> ring;
  for (uint32_t k = 0; k < n; ++k) ring.push_back({double(k), k % 2 == 0 ? 1.0 : 0.0});
  return ring;
}

// A sawtooth of n corners (odd), `width` wide and one high, turned about
// its middle by `degrees`; the last edge runs back along the top.
std::vector<Point3> turned_sawtooth(uint32_t n, double degrees, double width = 2) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  std::vector<Point3> points;
  for (uint32_t k = 0; k < n; ++k) {
    const double x = width * (double(k) / (n - 1) - 0.5), y = k % 2 == 0 ? 0.5 : -0.5;
    points.push_back({float(c * x - s * y), float(s * x + c * y), 0});
  }
  return points;
}

// A sawtooth's rows of y would each hold every edge: it is filed under
// columns of x instead, a few edges each. A sawtooth a thousandth as wide
// as it is high, turned 45 degrees, has no useful rows either way: they
// are only counted, not filled. Both cut as the plain algorithm does, in
// both windings, and a fresh triangulator takes storage linear in their
// corners (filled rows would take some n^2 / 4 slots: 260,000 here).
TEST(PolygonTriangulatorGolden, SawtoothsTakeStorageLinearInTheirCorners) {
  CMeshBuilder b;
  std::vector<P2> ring = sawtooth(1023);
  add_face(b, flat(ring));
  std::reverse(ring.begin(), ring.end());
  add_face(b, flat(ring));
  std::vector<Point3> thin = turned_sawtooth(1023, 45, 0.001);
  add_face(b, thin);
  std::reverse(thin.begin(), thin.end());
  add_face(b, thin);
  b.update_face_normals();
  expect_like_reference(b, "sawtooth");
  std::vector<uint32_t> out(3 * 1023);
  for (uint32_t f : {0u, 2u}) {
    start_counting_allocations();
    {
      CPolygonTriangulator t;
      t.triangulate_face({&b, f}, out.data());
    }
    g_count_allocations = false;
    EXPECT_LT(g_allocated_bytes, 200u * 1023) << "face " << f << ": " << g_allocations << " allocations";
  }
}

// Sawtooths with their teeth along x and along y are cut into their teeth
// in work linear in their corners (each ear tests the few edges of its
// columns or rows), as the plain algorithm cuts them. Turned 45 degrees
// every edge meets a third of the rows and of the columns, and the work
// grows with the square (0.9 M units at 1,023 corners, 14 M at 4,095).
// Every top corner lies on the closing edge, so a tooth's diagonal runs
// along it: with the closing edge on the left or at the bottom the
// even-odd test puts the diagonals' midpoints outside, most ears fail as
// in the plain algorithm and the rest of the ring is fanned; on top (x)
// or on the right (y, turned -90 degrees) the face is cut into its teeth.
TEST(PolygonTriangulatorGolden, SawtoothsAlongEitherAxisCutInLinearWork) {
  struct Case {
    double degrees;
    bool columns;  // the rows chosen run across x
    bool linear;   // and the triangles are the teeth
  };
  for (const Case& c : {Case{0, true, true}, Case{-90, false, true}, Case{45, false, false}}) {
    uint64_t work[2] = {0, 0};
    for (uint32_t size = 0; size < (c.linear ? 2u : 1u); ++size) {
      const uint32_t n = size == 0 ? 1023 : 4095;
      const std::vector<Point3> points = turned_sawtooth(n, c.degrees);
      CMeshBuilder b;
      add_face(b, points);
      b.update_face_normals();
      expect_like_reference(b, "sawtooth turned " + std::to_string(c.degrees));
      CPolygonTriangulator t;
      const std::vector<uint32_t> triangles = triangles_of(t, {&b, 0});
      if (c.linear) EXPECT_TRUE(check_triangles(points, triangles, 1e-6, false)) << c.degrees;
      EXPECT_EQ(t.rows_across_first(), c.columns) << c.degrees;
      work[size] = t.work_done();
    }
    if (c.linear) EXPECT_LT(work[1], 6 * work[0]) << c.degrees << " degrees: " << work[0] << " then " << work[1];
  }
}

// Rows of many slots are given back when their face is done; rows of an
// ordinary large face (a spiral's short edges) are kept for the next.
//
//   a sawtooth of 2,047 corners turned 45 degrees: each edge meets about
//   a third of the rows (and of the columns), so the rows are filled,
//   some n^2 / 12 slots, yet few enough for a crossing test to use them.
TEST(PolygonTriangulator, RowsOfManySlotsAreGivenBack) {
  std::mt19937 random(9);
  const std::vector<Point3> heavy = turned_sawtooth(2047, 45);
  CMeshBuilder b;
  add_face(b, heavy);
  add_face(b, flat(spiral(random, 2000, 3)));
  b.update_face_normals();
  std::vector<uint32_t> out(4 * 2047 + 1);
  CPolygonTriangulator t;
  t.triangulate_face({&b, 1}, out.data());
  const size_t kept = t.row_slots_held();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, CPolygonTriangulator::kKeptRowSlots + CPolygonTriangulator::kKeptRowSlotsPerCorner * 2000);
  t.triangulate_face({&b, 0}, out.data());
  EXPECT_EQ(t.row_slots_held(), 0u);
  uint32_t words = t.triangulate_strips({&b, 0}, out.data());
  EXPECT_GT(words, 0u);
  EXPECT_EQ(t.row_slots_held(), 0u);
  expect_like_reference(b, "sawtooth turned 45 degrees and a spiral");
}

}  // namespace

// ---------------------------------------------------------------------------
// Bounded cutting work
// ---------------------------------------------------------------------------

namespace {

int g_checkpoints = 0;

// The triangles of each face of the mesh as corner indices, from one
// triangulator in turn, and which faces the bound left to the sweep.
std::vector<uint32_t> corner_triangles(CPolygonTriangulator& t, CMesh& mesh, uint32_t face,
                                       bool& stopped_short) {
  std::vector<uint32_t> out(3 * mesh.get_face_corner_count(face));
  out.resize(t.triangulate_face_corners({&mesh, face}, out.data()));
  stopped_short = t.stopped_short();
  return out;
}

// A face's corners, projected on z = 0, and triangles of corner indices
// (or vertex indices of a face whose vertices are its corners) counted
// from the face's first corner.
std::vector<RingPoint> face_ring(const CMesh& mesh, uint32_t face) {
  std::vector<RingPoint> ring;
  const uint32_t first = mesh.get_face_first_corner(face);
  for (uint32_t k = 0; k < mesh.get_face_corner_count(face); ++k) {
    const Point3& p = mesh.get_corner_position(first + k);
    ring.push_back({p.x, p.y});
  }
  return ring;
}

std::vector<uint32_t> from_face(const CMesh& mesh, uint32_t face, std::vector<uint32_t> indices) {
  for (uint32_t& k : indices) k -= mesh.get_face_first_corner(face);
  return indices;
}

// The triangles of strip runs, each in the strip's winding.
std::vector<uint32_t> strip_triangles(const std::vector<uint32_t>& words, uint32_t written) {
  std::vector<uint32_t> triangles;
  for (uint32_t at = 0; at < written;) {
    const uint32_t k = words[at];
    for (uint32_t t = 0; t + 2 < k; ++t) {
      const uint32_t* run = &words[at + 1 + t];
      if (t % 2 == 0)
        triangles.insert(triangles.end(), {run[0], run[1], run[2]});
      else
        triangles.insert(triangles.end(), {run[2], run[1], run[0]});
    }
    at += 1 + k;
  }
  return triangles;
}

}  // namespace

// Three combs of 63 teeth (254 corners, 126 reflex) cut by one triangulator:
// without a bound as ever; with one, the face under way when it is passed
// keeps the ears it cut and has the rest of its ring swept, the faces after
// it are swept whole, and every face still comes out as a triangulation.
// A long cut passes checkpoints within the face.
TEST(PolygonTriangulator, CuttingWorkIsBoundedAndPassesCheckpoints) {
  std::mt19937 random(63);
  CMeshBuilder b;
  for (int f = 0; f < 3; ++f) add_face(b, flat(comb(random, 63)));
  b.update_face_normals();
  CPolygonTriangulator unbounded;
  std::vector<std::vector<uint32_t>> cut;
  bool stopped = false;
  for (uint32_t f = 0; f < 3; ++f) {
    cut.push_back(corner_triangles(unbounded, b, f, stopped));
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(unbounded.swept());
  }
  const uint64_t one_face = unbounded.work_done() / 3;
  ASSERT_GT(one_face, 0u);

  CPolygonTriangulator bounded;
  bounded.set_work_limit(one_face + one_face / 2);
  EXPECT_EQ(corner_triangles(bounded, b, 0, stopped), cut[0]);
  EXPECT_FALSE(stopped);
  std::vector<uint32_t> partly = corner_triangles(bounded, b, 1, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(bounded.swept());
  EXPECT_NE(partly, cut[1]);
  // The ears cut before the bound was passed come first, as without it.
  EXPECT_EQ(std::vector<uint32_t>(partly.begin(), partly.begin() + 30),
            std::vector<uint32_t>(cut[1].begin(), cut[1].begin() + 30));
  EXPECT_TRUE(check_triangulation(face_ring(b, 1), from_face(b, 1, partly), Winding::kWithRing));
  std::vector<uint32_t> swept = corner_triangles(bounded, b, 2, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(bounded.swept());
  EXPECT_TRUE(check_triangulation(face_ring(b, 2), from_face(b, 2, swept), Winding::kWithRing));
  // A new bound starts the count again.
  bounded.set_work_limit(UINT64_MAX);
  EXPECT_EQ(corner_triangles(bounded, b, 2, stopped), cut[2]);
  EXPECT_FALSE(stopped);

  // One sawtooth of 8,001 corners turned 45 degrees (each edge meets a
  // third of the rows and of the columns) takes more work than a
  // checkpoint's worth: checkpoints come while it is cut. What the bound
  // leaves is swept: the whole is a triangulation. (Its tips lie on its
  // closing edge, each a float's rounding to one side or the other, and
  // some ears along that edge turn the wrong way by a few millionths of
  // the face's area.)
  CMeshBuilder large;
  add_face(large, turned_sawtooth(8001, 45));
  large.update_face_normals();
  g_checkpoints = 0;
  set_long_work_handler([](const char*) { ++g_checkpoints; });
  CPolygonTriangulator t;
  std::vector<uint32_t> out(3 * large.get_face_corner_count(0));
  t.set_work_limit(4 * CPolygonTriangulator::kCheckpointWork);
  out.resize(t.triangulate_face_corners({&large, 0}, out.data()));
  EXPECT_EQ(out.size(), 3u * (8001 - 2));
  set_long_work_handler(nullptr);
  EXPECT_TRUE(t.stopped_short());
  EXPECT_GE(g_checkpoints, 3);
  EXPECT_TRUE(check_triangulation(face_ring(large, 0), out, Winding::kWithRing, 1e-4));
}

// A face begun past the bound is swept before its edges are copied or
// filed under rows: it costs no cutting work at all, however large, and
// neither do the concave faces after it. Strips come as runs of one
// triangle each, and no ring is left for the caller.
TEST(PolygonTriangulator, FacesBegunPastTheBoundAreSweptWithoutCuttingWork) {
  std::mt19937 random(5);
  CMeshBuilder b;
  add_face(b, flat(comb(random, 63)));
  add_face(b, flat(sawtooth(1023)));
  std::vector<P2> heavy = sawtooth(1023);
  heavy.push_back({1023, 2});
  add_face(b, flat(heavy));
  b.update_face_normals();
  CPolygonTriangulator t;
  t.set_work_limit(1);
  bool stopped = false;
  corner_triangles(t, b, 0, stopped);
  EXPECT_TRUE(stopped);
  const uint64_t spent = t.work_done();
  for (uint32_t f = 1; f < 3; ++f) {
    SCOPED_TRACE(f);
    const uint32_t n = b.get_face_corner_count(f);
    const std::vector<uint32_t> swept = corner_triangles(t, b, f, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(t.swept());
    EXPECT_TRUE(check_triangulation(face_ring(b, f), from_face(b, f, swept), Winding::kWithRing));
    std::vector<uint32_t> words(4 * n + 1);
    const uint32_t written = t.triangulate_strips({&b, f}, words.data());
    EXPECT_EQ(written, 4 * (n - 2));
    EXPECT_TRUE(t.stopped_short());
    EXPECT_EQ(t.corner_count(), 0u) << "no ring left to fan";
    EXPECT_TRUE(
        check_triangulation(face_ring(b, f), from_face(b, f, strip_triangles(words, written)), Winding::kWithRing));
    EXPECT_EQ(t.work_done(), spent);
  }
}

// Faces past kLargestCutFace are not cut into ears: one whose fan covers it
// is fanned (ConvexAndLargeFacesFanAndStripAsOneZigZag); a concave one is
// swept, as triangles of vertices, of corners and as strips. Should the
// sweep not fit the mesh budget, the face is fanned and said to be.
//
//   0   2   4      n-3          a sawtooth of 9,001 corners dipping to
//   +   +   +  ...  +           -0.9 over a band whose bottom edge (n-2,
//    \ / \ / \      /|           n-1) is at -1
//     1   3   5 ..   |
//   n-1 +------------+ n-2
TEST(PolygonTriangulator, LargeConcaveFacesAreSwept) {
  const uint32_t n = 9001;
  std::vector<P2> ring;
  for (uint32_t k = 0; k + 2 < n; ++k) ring.push_back({-2 + 4.0 * k / (n - 3), k % 2 == 0 ? 1.0 : -0.9});
  ring.push_back({2, -1});
  ring.push_back({-2, -1});
  CMeshBuilder b;
  build_face(b, flat(ring));
  ASSERT_GT(n, CPolygonTriangulator::kLargestCutFace);
  const std::vector<RingPoint> points = face_ring(b, 0);
  CPolygonTriangulator t;
  std::vector<uint32_t> out(4 * n + 1);
  ASSERT_EQ(t.triangulate_face({&b, 0}, out.data()), 3 * (n - 2));
  EXPECT_TRUE(t.swept());
  EXPECT_TRUE(check_triangulation(points, std::vector<uint32_t>(out.begin(), out.begin() + 3 * (n - 2)),
                                  Winding::kAgainstRing));
  ASSERT_EQ(t.triangulate_face_corners({&b, 0}, out.data()), 3 * (n - 2));
  EXPECT_TRUE(check_triangulation(points, std::vector<uint32_t>(out.begin(), out.begin() + 3 * (n - 2)),
                                  Winding::kWithRing));
  const uint32_t written = t.triangulate_strips({&b, 0}, out.data());
  EXPECT_TRUE(check_triangulation(points, strip_triangles(out, written), Winding::kWithRing));
  EXPECT_EQ(mesh_budget::held(&t), 0u);

  // A budget with room for less than the sweep: the fan, said to be.
  const uint64_t limit = mesh_budget::limit();
  mesh_budget::set_limit(mesh_budget::in_use() + MonotoneCutter::bytes_for(n) / 2);
  ASSERT_EQ(t.triangulate_face({&b, 0}, out.data()), 3 * (n - 2));
  mesh_budget::set_limit(limit);
  EXPECT_FALSE(t.swept());
  EXPECT_TRUE(t.fanned_for_memory());
  for (uint32_t k = 0; k + 2 < n; ++k)
    ASSERT_EQ((std::vector<uint32_t>{out[3 * k], out[3 * k + 1], out[3 * k + 2]}),
              (std::vector<uint32_t>{k + 2, k + 1, 0}));
}
