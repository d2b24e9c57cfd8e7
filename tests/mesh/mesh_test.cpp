#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_selection.h"
#include "node/geometry/geometry.h"
#include "support/mesh/mesh_invariants.h"

namespace {

uint32_t add_face(CMeshBuilder& b, std::initializer_list<uint32_t> vertices, uint32_t group = 0) {
  uint32_t f = b.add_polygon(group, 0);
  for (uint32_t v : vertices) b.add_edge(f, v);
  return f;
}

// One face through the given points, in order.
void build_polygon(CMeshBuilder& b, const std::vector<Point3>& points) {
  b.reserve(uint32_t(points.size()), uint32_t(points.size()), 1, nullptr);
  uint32_t f = b.add_polygon(0, 0);
  for (const Point3& p : points) b.add_edge(f, b.add_vertex(p));
}

// A cols x rows grid of quads in the z = 0 plane, vertex (i, j) at (i, j):
//   j
//   2 +---+---+
//     | 2 | 3 |     face (i, j) = (v, v+1, v+cols+2, v+cols+1)
//   1 +---+---+     with v = j * (cols + 1) + i
//     | 0 | 1 |
//   0 +---+---+ i
void build_grid(CMeshBuilder& b, uint32_t cols, uint32_t rows) {
  uint32_t nv = (cols + 1) * (rows + 1);
  b.reserve(nv, 4 * cols * rows, cols * rows, nullptr);
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= cols; ++i) b.add_vertex({float(i), float(j), 0});
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < cols; ++i) {
      uint32_t v = j * (cols + 1) + i;
      add_face(b, {v, v + 1, v + cols + 2, v + cols + 1});
    }
  b.link_twins();
}

void expect_vector(const Vector3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-6f);
  EXPECT_NEAR(v.y, y, 1e-6f);
  EXPECT_NEAR(v.z, z, 1e-6f);
}

Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  matrix_translation(m, x, y, z);
  return m;
}

// The winding convention of the whole system: the triangle (0,0,0),
// (1,0,0), (0,1,0) in that order (counter-clockwise seen from +z) has the
// normal (0, 0, -1).
TEST(Mesh, TriangleNormalsPinTheWinding) {
  struct Case {
    std::vector<Point3> points;
    Vector3 expected;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, -1}},
      {{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {0, 0, 1}},
      {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-1, 0, 0}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    CMeshBuilder b;
    build_polygon(b, c.points);
    SCOPED_TRACE(c.points.size());
    expect_vector(b.compute_face_normal({&b, 0}), c.expected.x, c.expected.y, c.expected.z);
    expect_vector(b.compute_polygon_normal({&b, 0}), c.expected.x, c.expected.y, c.expected.z);
    EXPECT_TRUE(check_mesh_invariants(b));
  }
}

//  The pentagon (1,0) (2,0) (2,2) (0,2) (0,0): its last, first and second
//  corners are collinear, so the three-corner normal is zero while the
//  polygon normal, from the box hits (1,0) (2,0) (2,2), is (0, 0, -1).
//
//   (0,2) +-------+ (2,2)
//         |       |
//   (0,0) +---+---+ (2,0)
//           (1,0) first
TEST(Mesh, PentagonPolygonNormal) {
  CMeshBuilder b;
  build_polygon(b, {{1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}});
  expect_vector(b.compute_polygon_normal({&b, 0}), 0, 0, -1);
  expect_vector(b.compute_face_normal({&b, 0}), 0, 0, 0);
  Matrix4 shift = translation(5, 6, 7);
  expect_vector(b.compute_polygon_normal_transformed({&b, 0}, shift), 0, 0, -1);
}

// Three collinear box hits: (0,0) (1,0) (2,0) all touch y = 0. The plane
// through them is undefined; Newell's normal of the face answers.
TEST(Mesh, CollinearHitsFallBackToTheWholeFace) {
  struct Case {
    std::vector<Point3> points;
    float z;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, -1},
      {{{0, 2, 0}, {2, 2, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 1},
      // A concave comb whose first corners run along its base.
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 3, 0}, {2, 1, 0}, {1, 3, 0}, {0, 1, 0}}, -1},
  };
  for (const Case& c : cases) {
    CMeshBuilder b;
    build_polygon(b, c.points);
    expect_vector(b.compute_polygon_normal({&b, 0}), 0, 0, c.z);
    Matrix4 shift = translation(100, -3, 2);
    expect_vector(b.compute_polygon_normal_transformed({&b, 0}, shift), 0, 0, c.z);
  }
  // A quad with three collinear corners at its start.
  CMeshBuilder quad;
  build_polygon(quad, {{1, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}});
  expect_vector(quad.compute_polygon_normal({&quad, 0}), 0, 0, -1);
}

TEST(Mesh, EmptyFaceNormalAndCounts) {
  CMeshBuilder b;
  b.reserve(8, 8, 5, nullptr);
  for (int i = 0; i < 8; ++i) b.add_vertex({float(i), float(i * i % 5), float(i % 2)});
  b.add_polygon(0, 0);     // 0 corners
  add_face(b, {0});        // 1
  add_face(b, {1, 2});     // 2
  add_face(b, {3, 4, 5});  // 3
  add_face(b, {6, 7, 0, 1, 2});
  expect_vector(b.compute_face_normal({&b, 0}), 0, 0, 1);
  expect_vector(b.compute_polygon_normal({&b, 0}), 0, 0, 1);
  EXPECT_EQ(b.count_triangles(), 4u);
  EXPECT_EQ(b.get_element_count(0), 8u);
  EXPECT_EQ(b.get_element_count(1), 11u);
  EXPECT_EQ(b.get_element_count(2), 5u);
  EXPECT_EQ(b.get_element_count(3), 0u);
  EXPECT_TRUE(b.is_valid());
  EXPECT_TRUE(check_mesh_invariants(b));
  CMeshBuilder empty;
  EXPECT_FALSE(empty.is_valid());
}

TEST(Mesh, Bounds) {
  CMeshBuilder b;
  build_grid(b, 2, 1);
  Box3 box;
  Matrix4 shift = translation(10, 0, -1);
  b.get_bounds(box, shift, nullptr);
  EXPECT_EQ(box.minimum.x, 10.0f);
  EXPECT_EQ(box.maximum.x, 12.0f);
  EXPECT_EQ(box.maximum.z, -1.0f);

  CDynamicBitSet none(b.get_vertex_count());
  b.get_bounds(box, shift, &none);
  EXPECT_EQ(box.minimum.y, 1e12f);
  EXPECT_EQ(box.maximum.y, -1e12f);

  CDynamicBitSet one(b.get_vertex_count());
  one.set_bit(4, true);  // (1, 1)
  b.get_bounds(box, identity_matrix(), &one);
  EXPECT_EQ(box.minimum.x, 1.0f);
  EXPECT_EQ(box.maximum.x, 1.0f);

  b.get_face_bounds({&b, 1}, box);
  EXPECT_EQ(box.minimum.x, 1.0f);
  EXPECT_EQ(box.maximum.x, 2.0f);
}

TEST(Mesh, DefaultsWithoutChannels) {
  CMeshBuilder b;
  build_grid(b, 1, 1);
  const Colour4f& colour = b.get_colour(0, 3);
  EXPECT_EQ(colour.r + colour.g + colour.b + colour.a, 4.0f);
  EXPECT_EQ(b.get_uv(0, 2).u, 0.0f);
  EXPECT_EQ(b.get_uv(0, 2).v, 0.0f);
  EXPECT_EQ(b.get_float(kWeightLayer, 1), 0.0f);  // a fresh selection has no weights yet
  CMeshBuilder bare;
  bare.add_vertex({0, 0, 0});
  EXPECT_EQ(bare.get_float(kWeightLayer, 0), 0.0f);
  EXPECT_FALSE(bare.is_vertex_selected(0));
}

TEST(Mesh, WritesMarkChangeBits) {
  CMeshBuilder b;
  build_grid(b, 1, 1);
  b.get_change_record()->bits = 0;
  b.set_position(0, {0, 0, 1});
  EXPECT_EQ(b.get_change_bits(), mesh_change::kPositions);
  b.add_uv(0, {0, 0});
  b.set_uv(0, 0, {0.5f, 0.5f});
  b.set_corner_uv_index(0, 0, 2);
  EXPECT_EQ(b.get_change_bits(),
            mesh_change::kPositions | mesh_change::kUVs | mesh_change::kCornerAttributes);
  b.set_smoothing_group(0, 3);
  b.set_face_material(0, 12345);
  EXPECT_EQ(b.get_smoothing_group(0), 3u);
  EXPECT_EQ(b.get_face_material(0), 12345u);
}

TEST(Mesh, CopyFromOwnsTheMaskedChannelsAndSharesTheRest) {
  CMeshBuilder source;
  build_grid(source, 5, 1);
  for (uint32_t f = 0; f < 5; ++f) source.set_face_material(f, 100 + f);
  CMeshBuilder derived;
  uint32_t changed = 0;
  derived.copy_from(&source, mesh_change::kFaceMaterials, &changed);
  EXPECT_EQ(changed, mesh_change::kFaceMaterials);
  ASSERT_TRUE(derived.owns(derived.face_material));
  ASSERT_EQ(derived.face_material->count(), 5u);
  for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(derived.get_face_material(f), 0u);
  derived.set_face_material(2, 7);
  EXPECT_EQ(source.get_face_material(2), 102u);
  EXPECT_EQ(derived.faces, source.faces);
  EXPECT_EQ(derived.positions, source.positions);
  EXPECT_TRUE(check_mesh_invariants(derived));

  MaterialChannel* own = derived.face_material;
  changed = 0;
  derived.copy_from(&source, mesh_change::kFaceMaterials, &changed);
  EXPECT_EQ(derived.face_material, own);
  EXPECT_EQ(derived.get_face_material(2), 0u);
  EXPECT_EQ(changed, mesh_change::kFaceMaterials);
}

TEST(Mesh, CopyFromWithoutMaskSharesEverything) {
  CMeshBuilder source;
  build_grid(source, 2, 2);
  source.add_uv(0, {0, 0});
  source.add_colour(0, {1, 0, 0, 1});
  CMeshBuilder derived;
  uint32_t changed = 0;
  derived.copy_from(&source, 0, &changed);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(derived.get_selection(), source.get_selection());
  EXPECT_EQ(derived.get_change_record(), source.get_change_record());
  EXPECT_EQ(derived.positions, source.positions);
  EXPECT_EQ(derived.corners, source.corners);
  EXPECT_EQ(derived.uvs, source.uvs);
  EXPECT_EQ(derived.colours, source.colours);
  EXPECT_EQ(derived.face_smoothing, source.face_smoothing);
  EXPECT_EQ(derived.get_memory_size(), 0u);
  EXPECT_TRUE(check_mesh_invariants(derived));
}

TEST(Mesh, CopyFromFillValues) {
  CMeshBuilder source;
  build_grid(source, 1, 1);
  source.add_uv(0, {0.3f, 0.3f});
  source.add_colour(0, {0.5f, 0.5f, 0.5f, 0.5f});
  source.add_float(0, 9.0f);
  CMeshBuilder derived;
  uint32_t all = mesh_change::kPositions | mesh_change::kSmoothingGroups | mesh_change::kUVs |
                 mesh_change::kColours | mesh_change::kFloats;
  uint32_t changed = 0;
  derived.copy_from(&source, all, &changed);
  EXPECT_EQ(changed, all);
  EXPECT_EQ(derived.get_vertex_count(), 4u);
  EXPECT_EQ(derived.positions->data()[3].x, 0.0f);
  EXPECT_EQ(derived.get_uv(0, 0).u, 0.0f);
  EXPECT_EQ(derived.get_colour(0, 0).a, 1.0f);
  EXPECT_EQ(derived.get_colour(0, 0).r, 0.0f);
  EXPECT_EQ(derived.get_float(0, 0), 0.0f);
  EXPECT_EQ(source.get_float(0, 0), 9.0f);
}

//  Two triangles folded along the shared edge 0-1 (a roof):
//      2            a = (0 1 2) in the plane z = 0
//     / \           b = (1 0 3) in the plane y = 0
//    0---1
//     \ /
//      3 (below, z = -1)
TEST(Mesh, SmoothNormalsFollowSmoothingGroups) {
  for (uint32_t group_b : {1u, 2u}) {
    CMeshBuilder b;
    b.reserve(4, 6, 2, nullptr);
    b.add_vertex({0, 0, 0});
    b.add_vertex({1, 0, 0});
    b.add_vertex({0.5f, 1, 0});
    b.add_vertex({0.5f, 0, -1});
    add_face(b, {0, 1, 2}, 1);
    add_face(b, {1, 0, 3}, group_b);
    b.link_twins();
    b.update_face_normals();
    b.build_smooth_normals();
    ASSERT_TRUE(check_mesh_invariants(b));
    bool same = group_b == 1;
    // Corner 0 (face a at vertex 0) and corner 4 (face b at vertex 0).
    EXPECT_EQ(b.get_corner_normal_index(0) == b.get_corner_normal_index(4), same);
    EXPECT_EQ(b.smooth_normals->count(), same ? 4u : 6u);
    Vector3 n = b.get_vertex_normal(b.get_corner_normal_index(0));
    if (same) {
      // The average of (0, 0, -1) and (0, 1, 0), normalised.
      expect_vector(n, 0, std::sqrt(0.5f), -std::sqrt(0.5f));
    } else {
      expect_vector(n, 0, 0, -1);
    }
  }
}

TEST(Mesh, SmoothNormalsNeverWriteIntoAnotherMeshsChannels) {
  CMeshBuilder source;
  build_grid(source, 2, 1);
  source.update_face_normals();
  source.build_smooth_normals();
  std::vector<MeshIndex> before(source.corner_normal->data(), source.corner_normal->data() + 8);

  CMeshBuilder derived;
  derived.copy_from(&source, 0, nullptr);
  derived.smooth_normals = source.smooth_normals;
  derived.corner_normal = source.corner_normal;
  derived.normal_corner = source.normal_corner;
  (*derived.face_smoothing)[1] = 5;  // shared: a different grouping for both
  derived.build_smooth_normals();
  EXPECT_TRUE(derived.owns(derived.corner_normal));
  EXPECT_TRUE(derived.owns(derived.smooth_normals));
  EXPECT_TRUE(derived.owns(derived.normal_corner));
  std::vector<MeshIndex> after(source.corner_normal->data(), source.corner_normal->data() + 8);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(check_mesh_invariants(derived));
}  // both meshes free only their own channels (ASan watches)

TEST(Mesh, VertexNormals) {
  CMeshBuilder b;
  build_grid(b, 2, 1);
  b.add_vertex({9, 9, 9});  // no corners
  b.update_face_normals();
  expect_vector(b.get_vertex_normal(1), 0, 0, -1);
  expect_vector(b.get_vertex_normal(6), 0, 0, 0);
  expect_vector(b.get_face_normal(0), 0, 0, -1);
  CMeshBuilder bare;
  bare.positions = new Point3Channel(1, &bare);
  bare.positions->push_back({0, 0, 0});
  expect_vector(bare.get_vertex_normal(0), 0, 0, 0);
}

TEST(Mesh, MemorySizeCountsRealElementSizes) {
  CMeshBuilder b;
  build_grid(b, 3, 3);
  b.add_uv(0, {0, 0});
  b.add_colour(0, {0, 0, 0, 1});
  b.update_face_normals();
  b.build_smooth_normals();
  size_t expected = 0;
  expected += b.positions->capacity() * 12 + b.vertex_corner->capacity() * 4;
  expected += b.corners->capacity() * 20 + b.corner_vertex->capacity() * 4;
  expected += b.faces->capacity() * 8 + b.face_normals->capacity() * 12;
  expected += b.face_smoothing->capacity() * 4 + b.face_material->capacity() * sizeof(MaterialId);
  expected += b.uvs->capacity() * 8 + b.corner_uv->capacity() * 4;
  expected += b.colours->capacity() * 16 + b.corner_colour->capacity() * 4;
  expected += b.smooth_normals->capacity() * 12 + b.corner_normal->capacity() * 4;
  expected += b.normal_corner->capacity() * 4;
  // The selection the build made for it is its own too.
  ASSERT_EQ(b.get_selection()->owner(), &b);
  expected += b.get_selection()->get_memory_size();
  EXPECT_EQ(b.get_memory_size(), expected);

  // A derived mesh with a selection of its own counts that and nothing
  // else; one that shares the selection counts nothing.
  CMeshBuilder own, shared;
  uint32_t changed = 0;
  own.copy_from(&b, mesh_change::kSelection, &changed);
  EXPECT_NE(own.get_selection(), b.get_selection());
  EXPECT_GT(own.get_memory_size(), 0u);
  EXPECT_EQ(own.get_memory_size(), own.get_selection()->get_memory_size());
  shared.copy_from(&own, 0, &changed);
  EXPECT_EQ(shared.get_memory_size(), 0u);
  // Let go by its owner, a selection is nobody's.
  CMeshSelection* selection = own.get_selection();
  own.release_channels();
  EXPECT_EQ(selection->owner(), nullptr);
  EXPECT_EQ(shared.get_memory_size(), 0u);
}

// Meshes that share a selection and a change record each hold a reference;
// the last one to go frees them (ASan reports a leak or a double free).
TEST(Mesh, SharedSelectionAndChangeRecordLiveAsLongAsTheirMeshes) {
  auto* source = new CMeshBuilder();
  source->AddRef();
  build_grid(*source, 1, 1);
  CMeshSelection* selection = source->get_selection();
  ASSERT_NE(selection, nullptr);
  auto* a = new CMeshBuilder();
  a->AddRef();
  a->copy_from(source, 0, nullptr);
  CMeshBuilder b;
  b.copy_from(source, 0, nullptr);
  EXPECT_EQ(selection->reference_count(), 3);
  EXPECT_EQ(source->get_change_record()->references, 3);
  MeshChangeRecord* record = source->get_change_record();
  EXPECT_EQ(source->Release(), 0);
  // The derived meshes still read the channels the source shared out.
  EXPECT_EQ(a->get_vertex_count(), 4u);
  EXPECT_EQ((*b.positions)[3].y, 1.0f);
  EXPECT_FALSE(b.owns(b.positions));
  EXPECT_TRUE(check_mesh_invariants(b));
  EXPECT_EQ(a->get_selection(), selection);
  a->get_selection()->vertices.set_bit(0, true);
  EXPECT_TRUE(b.is_vertex_selected(0));
  EXPECT_EQ(record->references, 2);
  a->release_channels();
  EXPECT_EQ(selection->reference_count(), 1);
  EXPECT_EQ(a->Release(), 0);
}

//  A 3x3 grid without its middle face: the hole's rim is four open edges,
//  one corner each (marked *), chained edge to edge around the hole.
//   12--13--14--15
//   |   |   |   |
//    8---9*-10--11
//   |   |hole|  |
//    4---5--*6---7
//   |   |   |   |
//    0---1---2---3
TEST(Mesh, ExtractSelectedChainAroundAHole) {
  CMeshBuilder b;
  b.reserve(16, 32, 8, nullptr);
  for (uint32_t j = 0; j < 4; ++j)
    for (uint32_t i = 0; i < 4; ++i) b.add_vertex({float(i), float(j), 0});
  for (uint32_t j = 0; j < 3; ++j)
    for (uint32_t i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      uint32_t v = j * 4 + i;
      add_face(b, {v, v + 1, v + 5, v + 4});
    }
  b.link_twins();
  ASSERT_TRUE(check_mesh_invariants(b));
  CDynamicBitSet rim(b.get_corner_count());
  std::vector<MeshIndex> rim_corners;
  for (uint32_t c = 0; c < b.get_corner_count(); ++c) {
    if (b.get_corner_twin(c) != kNoIndex) continue;
    uint32_t v = b.get_corner_vertex(c), w = b.get_corner_vertex(b.get_next_in_face(c));
    auto inner = [](uint32_t x) { return x == 5 || x == 6 || x == 9 || x == 10; };
    if (inner(v) && inner(w)) {
      rim.set_bit(c, true);
      rim_corners.push_back(c);
    }
  }
  ASSERT_EQ(rim.set_count(), 4u);
  rim.set_bit(0, true);  // an outer corner on its own: a second chain
  uint32_t count = 0;
  std::vector<MeshIndex> chain;
  ASSERT_TRUE(b.extract_selected_chain(count, chain, rim));
  // Corner 0 is the first set bit and starts a chain of one.
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(b.extract_selected_chain(count, chain, rim));
  EXPECT_EQ(count, 4u);
  ASSERT_GE(chain.size(), 4u);
  // Each next corner is an edge that ends where the previous one starts.
  for (uint32_t k = 0; k + 1 < count; ++k)
    EXPECT_EQ(b.get_corner_vertex(b.get_next_in_face(chain[k + 1])), b.get_corner_vertex(chain[k]));
  EXPECT_EQ(rim.set_count(), 0u);
  EXPECT_FALSE(b.extract_selected_chain(count, chain, rim));
  EXPECT_EQ(count, 0u);
}

}  // namespace
