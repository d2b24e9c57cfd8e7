// Extrude, polygon extrude and copy polygons on hand-built grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mesh/modifiers/extrude_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "support/mesh/mesh_invariants.h"

using namespace modifier_test;

namespace {

// 3 x 3 grid, middle quad 4 selected:
//   12--13--14--15
//   | 6 | 7 | 8 |
//   8---9==10---11      rim vertices 5, 6, 9, 10 get L copies each; the
//   | 3 #[4]# 5 |       8 quads around use copy 0; 4 L walls join them
//   4---5==6----7
//   | 0 | 1 | 2 |
//   0---1---2---3
TEST(Extrude, MiddleQuadOfAGridInOneAndThreeLayers) {
  struct Case {
    uint32_t layers;
  } cases[] = {{1}, {3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layers);
    CMeshBuilder grid;
    build_grid(grid, 3, 3);
    add_corner_values(grid);
    select_faces(grid, {4});
    Node<CExtrude> extrude;
    extrude->m_layer_count.set(0, k.layers);
    CMesh* out = run(*extrude, grid);
    EXPECT_TRUE(check_mesh_invariants(*out));
    EXPECT_TRUE(values_in_range(*out));
    uint32_t L = k.layers;
    ASSERT_EQ(out->get_vertex_count(), 16 + 4 * L);
    ASSERT_EQ(out->get_face_count(), 9 + 4 * L);
    // Every position is an input position: nothing moves.
    for (uint32_t v = 16; v < out->get_vertex_count(); ++v) EXPECT_EQ((*out->positions)[v].z, 0.0f);
    // The middle quad keeps its own vertices; its neighbours use copy 0.
    for (uint32_t f = 0; f < 9; ++f) {
      MeshIndex c = out->get_face_first_corner(f);
      for (uint32_t n = 0; n < 4; ++n, c = out->get_next_in_face(c)) {
        MeshIndex v = out->get_corner_vertex(c);
        bool rim = v == 5 || v == 6 || v == 9 || v == 10;
        if (f == 4) {
          EXPECT_LT(v, 16u);
        } else {
          EXPECT_FALSE(rim) << f;
        }
      }
    }
    EXPECT_TRUE(out->is_face_selected(4));
    for (uint32_t v = 0; v < out->get_vertex_count(); ++v) {
      float w = out->get_selection()->get_weight(v);
      bool middle = v == 5 || v == 6 || v == 9 || v == 10;
      if (v < 16) {
        EXPECT_EQ(w, middle ? 1.0f : 0.0f) << v;
      } else {
        uint32_t copy = (v - 16) % L;
        EXPECT_FLOAT_EQ(w, float(copy) / float(L)) << v;
      }
    }
    // Walls: the smoothing group of the face across the rim edge (here its
    // index) plus the input's face count.
    std::vector<uint32_t> groups;
    for (uint32_t f = 9; f < out->get_face_count(); ++f) groups.push_back(out->get_smoothing_group(f));
    std::sort(groups.begin(), groups.end());
    std::vector<uint32_t> expected;
    for (uint32_t g : {1u, 3u, 5u, 7u})
      for (uint32_t i = 0; i < L; ++i) expected.push_back(g + 9);
    EXPECT_EQ(groups, expected);
  }
}

// Bevel step, which apply never reaches: called by hand on a built output
// it moves the corners of the rim within the face plane.
TEST(Extrude, BevelStepMovesRimVerticesInThePlane) {
  CMeshBuilder grid;
  build_grid(grid, 3, 3);
  select_faces(grid, {4});
  Node<CExtrude> extrude;
  extrude->m_bevel_size.set(0, 0.25f);
  CMesh* out = run(*extrude, grid);
  Point3 before = (*out->positions)[5];
  EXPECT_EQ(before.x, 1.0f);  // bevel_size has no effect on apply
  extrude->bevel_step(&grid);
  Point3 after = (*out->positions)[5];
  EXPECT_EQ(after.z, 0.0f);
  EXPECT_NEAR(std::fabs(after.x - 1.0f), 0.25f, 1e-6);
  EXPECT_NEAR(std::fabs(after.y - 1.0f), 0.25f, 1e-6);
}

// One unit square facing +z:
//   L = 1, height 1: 4 new vertices at z = 1, a cap facing +z, 4 walls
//   L = 2, height 2: layer 0 at z = 1, the cap at z = 2
TEST(PolygonExtrude, LayersAndHeights) {
  struct Case {
    uint32_t layers;
    float height;
  } cases[] = {{1, 1.0f}, {2, 2.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layers);
    CMeshBuilder grid;
    build_grid(grid, 1, 1);
    select_all_faces(grid);
    Node<CPolygonExtrude> extrude;
    extrude->m_layer_count.set(0, k.layers);
    extrude->m_extrusion_size.set(0, k.height);
    CMesh* out = run(*extrude, grid);
    EXPECT_TRUE(check_mesh_invariants(*out));
    EXPECT_TRUE(values_in_range(*out));
    ASSERT_EQ(out->get_vertex_count(), 4 + 4 * k.layers);
    ASSERT_EQ(out->get_face_count(), 1 + 4 * k.layers);
    for (uint32_t layer = 0; layer < k.layers; ++layer)
      for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ((*out->positions)[4 + layer * 4 + i].z, float(layer + 1)) << layer;
    uint32_t cap = 0;
    EXPECT_TRUE(out->is_face_selected(cap));
    EXPECT_GT(out->compute_face_normal(FaceRef{out, cap}).z, 0.9f);
    // Each wall of a layer ring has its own smoothing group.
    for (uint32_t f = 1; f < 5; ++f)
      for (uint32_t g = f + 1; g < 5; ++g) EXPECT_NE(out->get_smoothing_group(f), out->get_smoothing_group(g));
  }
}

// With the clockwise normal rule the inset direction points out of the
// face, so a positive bevel widens the cap: each cap corner moves by
// bevel x sqrt(0.5) along its diagonal, away from the centre.
TEST(PolygonExtrude, BevelMovesCapCornersAlongTheirDiagonals) {
  CMeshBuilder grid;
  build_grid(grid, 1, 1);
  select_all_faces(grid);
  Node<CPolygonExtrude> extrude;
  extrude->m_bevel_size.set(0, 0.2f);
  CMesh* out = run(*extrude, grid);
  for (uint32_t i = 0; i < 4; ++i) {
    const Point3& p = (*out->positions)[4 + i];
    const Point3& q = grid.get_corner_position(i);
    float dx = p.x - q.x, dy = p.y - q.y;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 0.2f * std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(p.z, 0.0f);
    // Outwards: further from the centre (0.5, 0.5).
    EXPECT_GT(std::fabs(p.x - 0.5f), 0.5f);
  }
}

// Two selected quads sharing an edge, two layers: 2 x 6 new vertices, the
// last copy selected with weight 1, the first weighted 0.5.
TEST(CopyPolygons, TwoLayersOfTwoFaces) {
  CMeshBuilder grid;
  build_grid(grid, 3, 1);
  add_corner_values(grid);
  select_faces(grid, {0, 1});
  Node<CCopyPolygons> copy;
  copy->m_layer_count.set(0, 2);
  CMesh* out = run(*copy, grid);
  EXPECT_TRUE(check_mesh_invariants(*out));
  EXPECT_TRUE(values_in_range(*out));
  ASSERT_EQ(out->get_vertex_count(), 8u + 12u);
  ASSERT_EQ(out->get_face_count(), 3u + 4u);
  for (uint32_t v = 0; v < 20; ++v) {
    float w = out->get_selection()->get_weight(v);
    EXPECT_EQ(w, v < 8 ? 0.0f : v < 14 ? 0.5f : 1.0f) << v;
    EXPECT_EQ(out->is_vertex_selected(v), v >= 14) << v;
  }
  for (uint32_t f = 0; f < 7; ++f) EXPECT_EQ(out->is_face_selected(f), f >= 5) << f;
}

// An unused input vertex: the copies are found by the counts recorded
// before each pass, not by dividing vertex counts.
TEST(CopyPolygons, UnusedInputVertexKeepsWeightsOnTheCopies) {
  CMeshBuilder grid;
  build_grid(grid, 2, 1);
  grid.add_vertex({7, 7, 7});
  select_faces(grid, {1});
  Node<CCopyPolygons> copy;
  copy->m_layer_count.set(0, 1);
  CMesh* out = run(*copy, grid);
  ASSERT_EQ(out->get_vertex_count(), 6u + 4u);
  for (uint32_t v = 0; v < 10; ++v) EXPECT_EQ(out->get_selection()->get_weight(v), v >= 6 ? 1.0f : 0.0f) << v;
}

TEST(ExtrudeFamily, NoSelectedFaceAndZeroLayers) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  select_faces(grid, {0});
  Node<CExtrude> extrude;
  Node<CPolygonExtrude> polygon;
  extrude->m_layer_count.set(0, 0);
  polygon->m_layer_count.set(0, 0);
  uint32_t a = run(*extrude, grid)->get_face_count();
  uint32_t b = run(*polygon, grid)->get_face_count();
  EXPECT_EQ(extrude->layer_count(), 1u);
  EXPECT_EQ(a, 4u + 4u);
  EXPECT_EQ(b, 4u + 4u);
  select_faces(grid, {});
  EXPECT_EQ(run(*extrude, grid)->get_face_count(), a);
  EXPECT_EQ(run(*polygon, grid)->get_face_count(), b);
}

}  // namespace
