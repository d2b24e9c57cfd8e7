// Delete, triangulate and detach on hand-built meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/modifiers/topology_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "mesh/polygon_triangulator.h"
#include "node/util/user_report.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/triangulation_check.h"
#include "support/test_paths.h"

using namespace modifier_test;

namespace {

uint32_t count_set(const CDynamicBitSet& set) { return set.set_count(); }

double face_area(const CMesh& mesh, uint32_t f) {
  // Signed area in the z = 0 plane (positive for faces facing +z here).
  double area = 0;
  uint32_t n = mesh.get_face_corner_count(f);
  MeshIndex c = mesh.get_face_first_corner(f);
  for (uint32_t k = 0; k < n; ++k, c = mesh.get_next_in_face(c)) {
    const Point3& a = mesh.get_corner_position(c);
    const Point3& b = mesh.get_corner_position(mesh.get_next_in_face(c));
    area += double(a.x) * b.y - double(b.x) * a.y;
  }
  return -0.5 * area;
}

// Cube, face 5 (+z) selected:
//   delete      5 faces, 8 vertices, the rim 4, 5, 6, 7 selected
//   triangulate 7 faces: two triangles in face 5's place
TEST(TopologyModifiers, CubeWithOneFaceSelected) {
  CMeshBuilder cube;
  build_cube(cube);
  select_faces(cube, {5});

  Node<CDeleteElements> del;
  CMesh* out = run(*del, cube);
  EXPECT_TRUE(check_mesh_invariants(*out));
  EXPECT_EQ(out->get_face_count(), 5u);
  EXPECT_EQ(out->get_vertex_count(), 8u);
  std::vector<Point3> rim;
  for (uint32_t v = 0; v < 8; ++v)
    if (out->is_vertex_selected(v)) rim.push_back((*out->positions)[v]);
  ASSERT_EQ(rim.size(), 4u);
  for (const Point3& p : rim) EXPECT_EQ(p.z, 1.0f);

  Node<CTriangulate> tri;
  out = run(*tri, cube);
  EXPECT_TRUE(check_mesh_invariants(*out));
  ASSERT_EQ(out->get_face_count(), 7u);
  for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(out->get_face_corner_count(f), 4u);
  EXPECT_EQ(out->get_face_corner_count(5), 3u);
  EXPECT_EQ(out->get_face_corner_count(6), 3u);
  EXPECT_EQ(out->get_smoothing_group(5), 15u);
  EXPECT_EQ(out->get_smoothing_group(6), 15u);
  // Still closed: every corner has a twin, and the triangles face +z.
  for (uint32_t c = 0; c < out->get_corner_count(); ++c) EXPECT_NE(out->get_corner_twin(c), kNoIndex);
  EXPECT_GT(out->compute_face_normal(FaceRef{out, 5}).z, 0.9f);
}

TEST(TopologyModifiers, DeleteEdgeCases) {
  CMeshBuilder grid;
  build_grid(grid, 2, 1);
  grid.add_vertex({9, 9, 9});  // used by no face
  select_faces(grid, {});
  Node<CDeleteElements> del;
  CMesh* out = run(*del, grid);
  EXPECT_EQ(out->get_face_count(), 2u);
  EXPECT_EQ(out->get_vertex_count(), 6u);  // the unused vertex is dropped
  select_all_faces(grid);
  out = run(*del, grid);
  EXPECT_EQ(out->get_face_count(), 0u);
  EXPECT_EQ(out->get_vertex_count(), 0u);
}

// An L-shaped face (area 3) fanned from a reflex corner would cover area 4;
// the strips with fresh face normals give 4 triangles of area 3.
//   5---4
//   |   |
//   |   3---2
//   |       |
//   0-------1
TEST(TopologyModifiers, TriangulateConcaveFaceAndKeepsOthers) {
  CMeshBuilder mesh;
  mesh.reserve(12, 12, 3, nullptr);
  for (Point3 p : {Point3{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}) mesh.add_vertex(p);
  add_outward_face(mesh, {0, 5, 4, 3, 2, 1}, {0.5f, 0.5f, -1});
  // An unselected pentagon and a selected triangle beside it.
  for (Point3 p : {Point3{5, 0, 0}, {6, 0, 0}, {6.5f, 1, 0}, {5.5f, 2, 0}, {4.5f, 1, 0}}) mesh.add_vertex(p);
  add_outward_face(mesh, {6, 7, 8, 9, 10}, {5.5f, 1, -1});
  add_outward_face(mesh, {0, 1, 10}, {1, 0.3f, -1});
  mesh.link_twins();
  select_faces(mesh, {0, 2});
  Node<CTriangulate> tri;
  CMesh* out = run(*tri, mesh);
  EXPECT_TRUE(check_mesh_invariants(*out));
  ASSERT_EQ(out->get_face_count(), 6u);
  double area = 0;
  for (uint32_t f = 0; f < 4; ++f) {
    EXPECT_EQ(out->get_face_corner_count(f), 3u);
    EXPECT_GT(face_area(*out, f), 0.0) << f;
    area += face_area(*out, f);
  }
  EXPECT_NEAR(area, 3.0, 1e-6);
  EXPECT_EQ(out->get_face_corner_count(4), 5u);
  EXPECT_EQ(out->get_face_corner_count(5), 3u);
}

// Real-world rings from the earcut fixtures as one selected face each.
std::vector<std::vector<Point3>> read_fixture(const std::string& name) {
  std::vector<std::vector<Point3>> rings;
  std::ifstream in(test_paths::fixture("earcut-fixtures/" + name + ".json"));
  if (!in) return rings;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // [[[x,y],[x,y],...],[...]]: the outer ring only.
  size_t at = text.find("[[") + 1;
  std::vector<Point3> ring;
  while (at < text.size()) {
    size_t open = text.find('[', at), close = text.find(']', at);
    if (close < open) break;
    double x = 0, y = 0;
    std::sscanf(text.c_str() + open, "[%lf,%lf", &x, &y);
    ring.push_back({float(x), float(y), 0});
    at = text.find(']', open) + 1;
  }
  if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
  rings.push_back(ring);
  return rings;
}

TEST(TopologyModifiers, TriangulateHardRingsLosesNothing) {
  for (const char* name : {"issue186", "hourglass", "bad-diagonals"}) {
    auto rings = read_fixture(name);
    ASSERT_FALSE(rings.empty()) << name;
    ASSERT_GE(rings[0].size(), 3u) << name;
    const std::vector<Point3>& ring = rings[0];
    CMeshBuilder mesh;
    uint32_t n = uint32_t(ring.size());
    mesh.reserve(n, n, 1, nullptr);
    // A repeated point becomes a second vertex at the same position.
    for (const Point3& p : ring) mesh.add_vertex(p);
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t v = 0; v < n; ++v) mesh.add_edge(f, v);
    select_faces(mesh, {0});
    Node<CTriangulate> tri;
    CMesh* out = run(*tri, mesh);
    EXPECT_TRUE(check_mesh_invariants(*out)) << name;
    EXPECT_EQ(out->get_face_count(), n - 2) << name;
    if (std::string(name) == "issue186") {
      double ring_area = face_area(mesh, 0), sum = 0;
      for (uint32_t g = 0; g < out->get_face_count(); ++g) sum += face_area(*out, g);
      EXPECT_NEAR(sum, ring_area, 1e-6 * std::fabs(ring_area) + 1e-3) << name;
    }
  }
}

// Three sawtooth faces of 1,023 corners (every other corner on the bottom
// line, the last edge back along the top), all selected, under a bound of
// one and a half faces' cutting: the first face is cut as without a
// bound, the second stops part way and the rest of its ring is swept, the
// third is swept whole; every face still comes out as a triangulation of
// it, in its own winding, and nothing is said.
//
//   0   2   4     1022
//   +---+---+ ... +
//    \ / \ / \     /
//     1   3   5 ..
TEST(TopologyModifiers, TriangulateCutsWithinTheBoundAndSweepsTheRest) {
  const uint32_t n = 1023;
  CMeshBuilder mesh;
  mesh.reserve(3 * n, 3 * n, 3, nullptr);
  std::vector<RingPoint> ring;
  for (uint32_t k = 0; k < n; ++k) ring.push_back({double(k), k % 2 == 0 ? 1.0 : 0.0});
  for (uint32_t f = 0; f < 3; ++f) {
    const uint32_t first = mesh.get_vertex_count();
    for (const RingPoint& p : ring) mesh.add_vertex({float(p.x), float(p.y), float(f)});
    const uint32_t g = mesh.add_polygon(0, 0);
    for (uint32_t k = 0; k < n; ++k) mesh.add_edge(g, first + k);
  }
  mesh.link_twins();
  select_all_faces(mesh);
  mesh.update_face_normals();
  CPolygonTriangulator one;
  std::vector<uint32_t> words(4 * n + 1);
  one.triangulate_strips({&mesh, 0}, words.data());
  const uint64_t one_face = one.work_done();

  auto triangles = [](const CMesh& out) {
    std::vector<uint32_t> vertices;
    for (uint32_t c = 0; c < out.get_corner_count(); ++c) vertices.push_back(out.get_corner_vertex(c));
    return vertices;
  };
  Node<CTriangulate> tri;
  take_notices();
  const std::vector<uint32_t> cut = triangles(*run(*tri, mesh));
  ASSERT_EQ(cut.size(), 3u * 3 * (n - 2));
  EXPECT_TRUE(take_notices().empty());

  set_cutting_work_limit(one_face + one_face / 2);
  for (int apply = 0; apply < 2; ++apply) {
    CMesh* out = run(*tri, mesh);
    EXPECT_TRUE(check_mesh_invariants(*out));
    const std::vector<uint32_t> bounded = triangles(*out);
    ASSERT_EQ(bounded.size(), cut.size());
    const size_t face = 3 * (n - 2);
    EXPECT_TRUE(std::equal(bounded.begin(), bounded.begin() + face, cut.begin()));
    EXPECT_FALSE(std::equal(bounded.begin() + face, bounded.begin() + 2 * face, cut.begin() + face));
    for (uint32_t f = 1; f < 3; ++f) {
      std::vector<uint32_t> of_face(bounded.begin() + f * face, bounded.begin() + (f + 1) * face);
      for (uint32_t& v : of_face) v -= f * n;
      EXPECT_TRUE(check_triangulation(ring, of_face, Winding::kWithRing)) << "face " << f;
    }
    EXPECT_TRUE(take_notices().empty());
  }
  set_cutting_work_limit(kDefaultCuttingWorkLimit);
  EXPECT_EQ(triangles(*run(*tri, mesh)), cut);
}

// Grid 4 x 4, the middle 2 x 2 block selected:
//   +--+--+--+--+
//   |  |  |  |  |
//   +--+==+==+--+
//   |  |##|##|  |      8 rim vertices get copies, the block separates
//   +--+##+##+--+
//   |  |##|##|  |
//   +--+==+==+--+
//   |  |  |  |  |
//   +--+--+--+--+
TEST(TopologyModifiers, DetachSeparatesTheBlock) {
  CMeshBuilder grid;
  build_grid(grid, 4, 4);
  add_corner_values(grid);
  select_faces(grid, {5, 6, 9, 10});
  Node<CDetach> detach;
  CMesh* out = run(*detach, grid);
  EXPECT_TRUE(check_mesh_invariants(*out));
  EXPECT_TRUE(values_in_range(*out));
  EXPECT_EQ(out->get_vertex_count(), 25u + 8u);
  EXPECT_EQ(out->get_face_count(), 16u);
  EXPECT_EQ(count_set(out->get_selection()->faces), 4u);
  for (uint32_t c = 0; c < out->get_corner_count(); ++c) {
    MeshIndex t = out->get_corner_twin(c);
    if (t == kNoIndex) continue;
    EXPECT_EQ(out->is_face_selected(out->get_corner_face(c)), out->is_face_selected(out->get_corner_face(t))) << c;
  }
  // Corner values come through unchanged.
  for (uint32_t c = 0; c < out->get_corner_count(); ++c)
    EXPECT_EQ(out->get_uv(0, out->get_corner_uv_index(0, c)).u, grid.get_uv(0, grid.get_corner_uv_index(0, c)).u);

  // Without a selected face the output stays as it was.
  select_faces(grid, {});
  EXPECT_EQ(run(*detach, grid)->get_vertex_count(), 33u);
}

}  // namespace
