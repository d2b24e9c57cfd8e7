// Align, smooth, plug hole and vertex merge on hand-built meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "mesh/modifiers/topology_modifiers.h"
#include "mesh/modifiers/vertex_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "support/mesh/mesh_invariants.h"

using namespace modifier_test;

namespace {

// Two triangles whose normals are (0.2, 0.9, 0.1) and (0, -0.3, -0.8)
// (directions only), sharing no vertex, plus an unselected one:
//   face 0 -> every vertex gets the box's maximum y
//   face 1 -> every vertex gets the box's minimum z
TEST(AlignVertices, FacesGoToTheSideTheyLookAt) {
  CMeshBuilder mesh;
  mesh.reserve(9, 9, 3, nullptr);
  auto add_facing = [&](Vector3 n, Point3 at) {
    // Two vectors across n make a triangle whose rule normal is n.
    Vector3 helper = std::fabs(n.x) < 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0}, u, v;
    cross_product(u, n, helper);
    cross_product(v, n, u);
    uint32_t a = mesh.add_vertex(at);
    uint32_t b = mesh.add_vertex({at.x + u.x, at.y + u.y, at.z + u.z});
    uint32_t c = mesh.add_vertex({at.x + v.x, at.y + v.y, at.z + v.z});
    add_outward_face(mesh, {a, b, c}, {at.x - n.x, at.y - n.y, at.z - n.z});
  };
  add_facing({0.2f, 0.9f, 0.1f}, {0, 0, 0});
  add_facing({0, -0.3f, -0.8f}, {3, 1, 2});
  add_facing({0, 0, 1}, {9, 9, 9});
  mesh.link_twins();
  select_faces(mesh, {0, 1});
  Box3 box;
  Matrix4 identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  mesh.get_bounds(box, identity, &mesh.get_selection()->vertices);

  Node<CAlignVertices> align;
  CMesh* out = run(*align, mesh);
  EXPECT_TRUE(check_mesh_invariants(*out));
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ((*out->positions)[v].y, box.maximum.y) << v;
  for (uint32_t v = 3; v < 6; ++v) EXPECT_EQ((*out->positions)[v].z, box.minimum.z) << v;
  for (uint32_t v = 6; v < 9; ++v) EXPECT_EQ((*out->positions)[v].x, (*mesh.positions)[v].x);
  // Only positions are owned; the rest is shared with the input.
  EXPECT_TRUE(out->owns(out->positions));
  EXPECT_EQ(out->faces.get(), mesh.faces.get());

  // No selection: an exact copy.
  CMeshBuilder plain;
  build_grid(plain, 2, 2);
  out = run(*align, plain);
  for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ((*out->positions)[v].x, (*plain.positions)[v].x);
}

// Grid 2 x 2 (vertex 4 in the middle, four neighbours along edges), and a
// fan of 20 triangles (more than 16 corners around its centre).
TEST(MeshSmooth, HalfwayToTheNeighboursAndTheSixteenCornerBound) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  (*grid.positions)[4].z = 1;
  select_faces(grid, {});
  grid.get_selection()->vertices.set_bit(4, true);
  Node<CMeshSmooth> smooth;
  CMesh* out = run(*smooth, grid);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // The ring of vertex 4 reaches the far end of each of its 4 corners:
  // its 4 edge neighbours, at z = 0, so z goes halfway to 0.
  EXPECT_FLOAT_EQ((*out->positions)[4].z, 0.5f);
  EXPECT_EQ((*out->positions)[0].z, 0.0f);

  CMeshBuilder fan;
  const uint32_t n = 20;
  fan.reserve(n + 2, 3 * n, n, nullptr);
  fan.add_vertex({0, 0, 0});
  for (uint32_t k = 0; k < n; ++k) fan.add_vertex({std::cos(0.314159f * k), std::sin(0.314159f * k), float(k)});
  uint32_t loose = fan.add_vertex({4, 4, 4});
  for (uint32_t k = 0; k < n; ++k) add_outward_face(fan, {0, 1 + k, 1 + (k + 1) % n}, {0, 0, -100});
  fan.link_twins();
  select_faces(fan, {});
  fan.get_selection()->vertices.set_bit(0, true);
  fan.get_selection()->vertices.set_bit(loose, true);
  Point3 sum{0, 0, 0};
  MeshIndex c = fan.get_vertex_corner(0);
  for (uint32_t k = 0; k < 16; ++k, c = fan.get_next_round_vertex(c)) {
    const Point3& w = fan.get_corner_position(fan.get_next_in_face(c));
    sum = {sum.x + w.x, sum.y + w.y, sum.z + w.z};
  }
  out = run(*smooth, fan);
  EXPECT_FLOAT_EQ((*out->positions)[0].z, sum.z / 16 * 0.5f);
  EXPECT_EQ((*out->positions)[loose].x, 4.0f);  // no corners: stays

  // "iterations" makes the node dirty (mask 3) and changes nothing.
  smooth->m_iterations.set(0, 5);
  EXPECT_EQ(smooth->get_dirty(), 3u);
  EXPECT_FLOAT_EQ(static_cast<CMesh*>(smooth->get_output(0))->positions->data()[0].z, sum.z / 16 * 0.5f);
}

// A box with side 5 (+z) deleted and the other five selected: the plug is
// one 4-corner face, group 52, material of face 0, selected and twinned.
TEST(PlugHole, BoxWithOneSideDeletedAndClosedMesh) {
  CMeshBuilder cube;
  build_cube(cube);
  for (uint32_t f = 0; f < 6; ++f) (*cube.face_material)[f] = 100 + f;
  select_faces(cube, {5});
  Node<CDeleteElements> del;
  CMesh* open = run(*del, cube);
  select_faces(*open, {0, 1, 2, 3, 4});
  Node<CPlugHole> plug;
  CMesh* out = run(*plug, *open);
  EXPECT_TRUE(check_mesh_invariants(*out));
  ASSERT_EQ(out->get_face_count(), 6u);
  EXPECT_EQ(out->get_face_corner_count(5), 4u);
  EXPECT_EQ(out->get_smoothing_group(5), 52u);
  EXPECT_EQ(out->get_face_material(5), 100u);
  EXPECT_TRUE(out->is_face_selected(5));
  EXPECT_EQ(out->get_selection()->faces.set_count(), 1u);
  for (uint32_t c = 0; c < out->get_corner_count(); ++c) EXPECT_NE(out->get_corner_twin(c), kNoIndex) << c;
  EXPECT_GT(out->compute_face_normal(FaceRef{out, 5}).z, 0.9f);

  select_all_faces(cube);
  EXPECT_EQ(run(*plug, cube)->get_face_count(), 6u);
}

// Each chain of open rim corners that the mesh's own walk takes and that
// touches three vertices or more becomes one plug face, with the walk's
// vertices in the walk's order (each once). The rings laid out for the
// search hold most corners of the small grid and a few of the others; the
// hub's ring is passed again and again, so which of its corners are still
// offered must be right after each pass.
//
//   +---+---+---+    grids with faces deleted, every face left selected:
//   |   |   |   |      3 x 3 without its middle face; 12 x 12 without
//   +---+---+---+      faces (1, 1) and (10, 9) (a hole's rim is a loop;
//   |   |///|   |      the outer rim breaks at the grid's corners, whose
//   +---+---+---+      one corner the walk never offers)
//   |   |   |   |    a fan of 40 triangles round a hub whose every edge
//   +---+---+---+      is open, selected, beside an unselected 12 x 12 grid
TEST(PlugHole, EachChainInTheOrderOfTheMeshsOwnWalk) {
  auto holed_grid = [](uint32_t n, std::vector<uint32_t> deleted) {
    return [n, deleted](CMeshBuilder& out) {
      CMeshBuilder grid;
      build_grid(grid, n, n);
      select_faces(grid, {});
      for (uint32_t f : deleted) grid.get_selection()->faces.set_bit(f, true);
      grid.get_selection()->update_from_kind(2, &grid);
      Node<CDeleteElements> del;
      CMesh* holed = run(*del, grid);
      out.reserve(holed->get_vertex_count(), holed->get_corner_count(), holed->get_face_count(), nullptr);
      out.add_vertices(holed->positions->data(), holed->get_vertex_count());
      for (uint32_t f = 0; f < holed->get_face_count(); ++f) out.copy_face(holed, f, 0, false);
      out.link_twins();
      select_all_faces(out);
    };
  };
  // Every third triangle of the fan turns the other way: the edges it
  // shares with its neighbours run the same way as theirs, so the rim
  // passes through the hub several times. The triangles are added out of
  // their order round the hub, so that the walks meet the hub's corners
  // out of the order of its ring.
  auto hub_beside_grid = [](CMeshBuilder& out) {
    constexpr uint32_t kTriangles = 40;
    build_grid(out, 12, 12);
    const uint32_t hub = out.add_vertex({20, 20, 0});
    for (uint32_t i = 0; i < kTriangles; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / kTriangles;
      out.add_vertex({20 + std::cos(a), 20 + std::sin(a), 0});
    }
    const uint32_t first_face = out.get_face_count();
    for (uint32_t k = 0; k < kTriangles; ++k) {
      const uint32_t i = k * 17 % kTriangles;
      const uint32_t f = out.add_polygon(0, 0), a = hub + 1 + i, b = hub + 1 + (i + 1) % kTriangles;
      for (uint32_t v : {hub, i % 3 == 0 ? b : a, i % 3 == 0 ? a : b}) out.add_edge(f, v);
    }
    out.link_twins();
    select_faces(out, {});
    for (uint32_t f = first_face; f < out.get_face_count(); ++f) out.get_selection()->faces.set_bit(f, true);
    out.get_selection()->update_from_kind(2, &out);
  };
  struct Case {
    const char* name;
    std::function<void(CMeshBuilder&)> build;
    size_t at_least;  // plug faces
  } cases[] = {{"3 x 3", holed_grid(3, {4}), 2},
               {"12 x 12", holed_grid(12, {13, 9 * 12 + 10}), 3},
               {"hub", hub_beside_grid, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMeshBuilder mesh;
    c.build(mesh);

    CDynamicBitSet open(mesh.get_corner_count());
    open.assign(mesh.get_selection()->boundary_corners);
    for (uint32_t k = 0; k < mesh.get_corner_count(); ++k)
      if (mesh.get_corner_twin(k) != kNoIndex) open.set_bit(k, false);
    std::vector<std::vector<uint32_t>> plugs;
    uint32_t count = 0;
    std::vector<MeshIndex> chain;
    while (open.set_count() > 0 && mesh.extract_selected_chain(count, chain, open)) {
      // The builder takes a vertex into a face once: a chain that passes
      // a vertex again adds no corner there.
      std::vector<uint32_t> vertices;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = mesh.get_corner_vertex(chain[i]);
        if (std::find(vertices.begin(), vertices.end(), v) == vertices.end()) vertices.push_back(v);
      }
      if (vertices.size() >= 3) plugs.push_back(vertices);
    }
    ASSERT_GE(plugs.size(), c.at_least);

    Node<CPlugHole> plug;
    CMesh* out = run(*plug, mesh);
    EXPECT_TRUE(check_mesh_invariants(*out));
    const uint32_t nf = mesh.get_face_count();
    ASSERT_EQ(out->get_face_count(), nf + plugs.size());
    for (size_t i = 0; i < plugs.size(); ++i) {
      const uint32_t f = nf + static_cast<uint32_t>(i);
      std::vector<uint32_t> vertices;
      for (uint32_t k = 0; k < out->get_face_corner_count(f); ++k)
        vertices.push_back(out->get_corner_vertex(out->get_face_first_corner(f) + k));
      EXPECT_EQ(vertices, plugs[i]) << "plug " << i;
    }
  }
}

// An open rim that is not a loop, and a rim of two vertices: no face of
// fewer than three corners.
//   3---2
//   | 0 |     face 0 selected on its own: its rim is a loop of 4 (one face);
//   0---1     a selection whose open corners form a path gives none
TEST(PlugHole, ShortChainsMakeNoFace) {
  CMeshBuilder quad;
  build_grid(quad, 1, 1);
  select_all_faces(quad);
  // Keep two adjacent open corners only: a path of two edges.
  CDynamicBitSet& rim = quad.get_selection()->boundary_corners;
  rim.clear();
  rim.set_bit(0, true);
  rim.set_bit(1, true);
  Node<CPlugHole> plug;
  CMesh* out = run(*plug, quad);
  EXPECT_TRUE(check_mesh_invariants(*out));
  for (uint32_t f = 0; f < out->get_face_count(); ++f) EXPECT_GE(out->get_face_corner_count(f), 3u) << f;
}

// 200,000 triangles round one vertex and sharing nothing else: every edge
// is open, and the rim's chains pass the hub once per triangle. The chains
// are taken in one walk of the hub's ring, not one walk per chain corner.
TEST(PlugHole, AHubOfManyOpenTrianglesFinishes) {
  constexpr uint32_t kTriangles = 200000;
  CMeshBuilder fan;
  fan.reserve(1 + 2 * kTriangles, 3 * kTriangles, kTriangles, nullptr);
  fan.add_vertex({0, 0, 0});
  for (uint32_t i = 0; i < kTriangles; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / kTriangles;
    fan.add_vertex({std::cos(a), std::sin(a), 0});
    fan.add_vertex({std::cos(a + 1e-6f), std::sin(a + 1e-6f), 0});
  }
  for (uint32_t i = 0; i < kTriangles; ++i) {
    const uint32_t f = fan.add_polygon(0, 0);
    for (uint32_t v : {0u, 1 + 2 * i, 2 + 2 * i}) fan.add_edge(f, v);
  }
  fan.link_twins();
  select_all_faces(fan);
  Node<CPlugHole> plug;
  CMesh* out = run(*plug, fan);
  // (The invariant check walks the hub's ring per corner: too slow here.)
  EXPECT_GE(out->get_face_count(), kTriangles);
  for (uint32_t f = kTriangles; f < out->get_face_count(); ++f) EXPECT_GE(out->get_face_corner_count(f), 3u) << f;
}

TEST(VertexMerge, AlwaysTheEmptyMesh) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  select_all_faces(grid);
  Node<CVertexMerge> merge;
  EXPECT_EQ(merge->m_tolerence.get(), 0.0f);
  CMesh* out = run(*merge, grid);
  EXPECT_FALSE(out->is_valid());
  merge->m_tolerence.set(0, 0.5f);
  EXPECT_EQ(merge->get_dirty(), 0x73u);
  EXPECT_FALSE(static_cast<CMesh*>(merge->get_output(0))->is_valid());
}

}  // namespace
