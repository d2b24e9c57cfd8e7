// The primitive builders: their listed cases, and counts outside their
// preconditions on meshes too small for them (nothing written out of
// range, checked by ASan; nothing divided by zero).
#include <gtest/gtest.h>

#include <vector>

#include "mesh/generators/primitive_builders.h"
#include "support/mesh/mesh_invariants.h"

using namespace primitive;

namespace {

// A mesh of nv vertices at the origin and nuv UV entries.
void start(CMeshBuilder& mesh, uint32_t nv, uint32_t nuv) {
  // Room for nv vertices, 4 * nv corners and nv faces, so four-corner faces on every vertex fit
  // without growing.
  mesh.reserve(nv, 4 * nv, nv, nullptr);
  mesh.add_vertices(nullptr, nv);
  // With nuv at 0 no UV entries are added at all.
  if (nuv) mesh.add_uvs(0, nullptr, nuv);
}

// The vertex of every corner in corner order, so one comparison checks every face's vertices and
// winding at once.
std::vector<uint32_t> face_vertices(const CMesh& mesh) {
  std::vector<uint32_t> out;
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) out.push_back(mesh.get_corner_vertex(c));
  return out;
}

TEST(PrimitiveBuilders, ListedCases) {
  CMeshBuilder mesh;
  start(mesh, 4, 0);
  // The expected points start at (-1, 0) and step 90 degrees counterclockwise: (0, -1), (1, 0),
  // (0, 1).
  EXPECT_EQ(build_circle_ring(mesh, 0, 0, 0, 1, 1, 0, 0, 4), 4u);
  const float ring[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_NEAR((*mesh.positions)[v].x, ring[v][0], 1e-6);
    EXPECT_NEAR((*mesh.positions)[v].y, ring[v][1], 1e-6);
  }

  struct Strip {
    bool reversed;
    std::vector<uint32_t> corners;
  };
  // Rings 0..3 and 4..7 give quad i as i, i+4, i+5, i+1, wrapping to 4 and 0 for the last quad;
  // reversed lists each quad in the opposite winding from i+1.
  for (const Strip& s : {Strip{false, {0, 4, 5, 1, 1, 5, 6, 2, 2, 6, 7, 3, 3, 7, 4, 0}},
                         Strip{true, {1, 5, 4, 0, 2, 6, 5, 1, 3, 7, 6, 2, 0, 4, 7, 3}}}) {
    start(mesh, 8, 0);
    EXPECT_EQ(add_quad_strip(mesh, 0, 4, 4, 0, s.reversed, 0), 3u);
    EXPECT_EQ(face_vertices(mesh), s.corners);
  }
  start(mesh, 4, 0);
  add_triangle_fan(mesh, 0, 1, 3, 0, false, 0);
  // Three triangles round vertex 0 on the rim 1, 2, 3, closed back to 1; each lists the later rim
  // vertex first, e.g. (2, 0, 1).
  EXPECT_EQ(face_vertices(mesh), (std::vector<uint32_t>{2, 0, 1, 3, 0, 2, 1, 0, 3}));

  start(mesh, 4, 4);
  // A 1 x 1 grid has 2 x 2 = 4 entries; u runs 1 to 0 along a row and v runs 1 to 0 from row to
  // row.
  EXPECT_EQ(set_grid_uvs(mesh, 0, 1, 1, 3), 4u);
  const float uvs[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.get_uv(0, i).u, uvs[i][0]);
    EXPECT_EQ(mesh.get_uv(0, i).v, uvs[i][1]);
  }

  // Torus rings at 90, 180, 270 and 360 degrees, in that order.
  start(mesh, 12, 20);
  // 3 vertices per ring times 4 rings gives 12.
  EXPECT_EQ(build_torus_positions(mesh, 0.5f, 0.5f, 3, 4, 1, 1), 12u);
  const float centre[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  for (uint32_t k = 0; k < 4; ++k) {
    float x = 0, y = 0;
    for (uint32_t i = 0; i < 3; ++i) x += (*mesh.positions)[3 * k + i].x, y += (*mesh.positions)[3 * k + i].y;
    EXPECT_NEAR(x / 3 / 0.75f, centre[k][0], 0.4) << k;  // the ring's centroid lies on the ray
    // The sign of the centroid along the expected direction also checks y, which the loose x check
    // does not; for k = 0 the centroid's y must be positive.
    EXPECT_GT(x * centre[k][0] + y * centre[k][1], 0) << k;
  }

  // A square polygon, and a vertical one (x extent 0 counts as 1).
  start(mesh, 4, 4);
  const Point3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  // Corner v gets UV entry v, so entry i below belongs to the square's corner i.
  uint32_t f = mesh.add_polygon(0, 0);
  for (uint32_t v = 0; v < 4; ++v) {
    mesh.set_position(v, square[v]);
    mesh.set_corner_uv_index(0, v, mesh.add_edge(f, v));
  }
  // The bounding box in x and y maps to 0..1: (-1, -1) gives (0, 0) and (1, 1) gives (1, 1).
  set_planar_polygon_uvs(mesh, 0);
  const float planar[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.get_uv(0, i).u, planar[i][0]);
    EXPECT_EQ(mesh.get_uv(0, i).v, planar[i][1]);
  }
  // The square now lies in the plane x = 2, so every u is 0 and v follows y.
  for (uint32_t v = 0; v < 4; ++v) mesh.set_position(v, Point3{2, square[v].y, square[v].x});
  set_planar_polygon_uvs(mesh, 0);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.get_uv(0, i).u, 0.0f);
    EXPECT_EQ(mesh.get_uv(0, i).v, square[i].y < 0 ? 0.0f : 1.0f);
  }
  EXPECT_TRUE(check_mesh_invariants(mesh));
}

TEST(PrimitiveBuilders, BoxPolygonCountAndSideUVs) {
  CMeshBuilder mesh;
  const uint32_t xs = 2, ys = 3, zs = 4, g = 12;
  // Here 2 * (5 * 3 + 12) = 54 vertices and 2 * (7 * 5 + 12) = 94 UV entries; g is (xs + 1) * (ys
  // + 1).
  start(mesh, 2 * ((xs + ys) * (zs - 1) + g), 2 * ((xs + ys + 2) * (zs + 1) + g));
  add_box_polygons(mesh, xs, ys, zs, 0);
  // 2 * (2 * 3 + 4 * 5) = 52 faces.
  EXPECT_EQ(mesh.get_face_count(), 2 * (xs * ys + zs * (xs + ys)));
  build_box_positions(mesh, 0, 0, 0, 1, 1, 1, xs, ys, zs);
  mesh.link_twins();
  set_box_uv_indices(mesh, xs, ys, zs);
  EXPECT_TRUE(check_mesh_invariants(mesh));
  // The first front quad: column 0, level 0 of the front block.
  uint32_t first = 2 * xs * ys;
  uint32_t c = mesh.get_face_first_corner(first);
  // Side entries start after the caps' 2 * g = 24 entries. Each column holds zs + 1 levels, so the
  // third corner (column 1, level 1) is entry 24 + 5 + 1 = 30.
  EXPECT_EQ(mesh.get_corner_uv_index(0, c), 2 * g);
  EXPECT_EQ(mesh.get_corner_uv_index(0, c + 1), 2 * g + 1);
  EXPECT_EQ(mesh.get_corner_uv_index(0, c + 2), 2 * g + zs + 2);
  // Point of column i, level j: u = j/zs, v = i/count.
  const Point2& top = mesh.get_uv(0, 2 * g + zs + 2);
  // Level 1 of 4 gives u = 0.25, and column 1 of xs = 2 gives v = 0.5.
  EXPECT_NEAR(top.u, 1.0f / zs, 1e-6);
  EXPECT_NEAR(top.v, 1.0f / xs, 1e-6);
}

// Every builder with counts of 0, 1 and 2 on a mesh of 2 vertices, 2 UV
// entries and one corner: nothing out of range, no endless loop.
TEST(PrimitiveBuilders, SmallCountsOnSmallMeshes) {
  for (uint32_t n : {0u, 1u, 2u}) {
    for (uint32_t m : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << n << " " << m);
      CMeshBuilder mesh;
      start(mesh, 2, 2);
      uint32_t f = mesh.add_polygon(0, 0);
      // One face with a single corner, fewer than any builder needs.
      mesh.add_edge(f, 0);
      build_grid_positions(mesh, 0, 0, 1, 1, 0, 0, n, m);
      build_rectangle_ring_positions(mesh, 0, 0, 1, 1, 0, 0, n, m);
      build_superellipse_ring(mesh, 0, 0, 0, 1, 1, 0, 0, n, 1, 1);
      build_superellipsoid_positions(mesh, 0, 0, 0, 1, 1, 1, 0, n, m, 1, 1);
      build_torus_ring(mesh, 1, 1, 0, 0, n, 1, 1);
      build_torus_positions(mesh, 1, 1, n, m, 1, 1);
      build_tube_positions(mesh, 0, 0, 0, 1, 1, 1, 1, 1, n, m);
      build_cone_positions(mesh, 0, 0, 0, 1, 1, 1, n, m);
      set_grid_uvs(mesh, 0, n, m, 0);
      set_sphere_uvs(mesh, 0, n, m);
      set_cone_uvs(mesh, 0, n, m);
      set_vertex_uv_indices(mesh, n, m);
      set_grid_uv_indices(mesh, n, m);
      set_capped_tube_uv_indices(mesh, n, m);
      set_sphere_uv_indices(mesh, n, m);
      set_planar_polygon_uvs(mesh, n);
      add_quad_run(mesh, 0, 1, n, m, 2, 0, 0);
      add_quad_run_reversed(mesh, 0, 1, n, m, 2, 0, 0);
      add_quad_strip(mesh, 0, 1, n, 0, m == 1, 0);
      add_triangle_fan(mesh, 0, 1, n, 0, m == 1, 0);
      add_grid_polygons(mesh, 0, n, m, 0, 0);
      add_capped_tube_polygons(mesh, n, m, 0);
      add_sphere_polygons(mesh, n, m, 0);
      add_torus_polygons(mesh, n, m, 0);
      build_box_positions(mesh, 0, 0, 0, 1, 1, 1, n, m, 1);
      add_box_polygons(mesh, n, m, 1, 0);
      set_box_uv_indices(mesh, n, m, 1);
      // The count staying at 2 shows that no builder added vertices.
      EXPECT_EQ(mesh.get_vertex_count(), 2u);
      EXPECT_TRUE(check_mesh_invariants(mesh));
    }
  }
}

}  // namespace
