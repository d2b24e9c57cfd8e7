#include "mesh/mesh_selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh/mesh_builder.h"
#include "node/util/long_work.h"
#include "support/mesh/mesh_invariants.h"

namespace {

std::vector<uint32_t> bits_of(const CDynamicBitSet& set) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; set.find_next_set(i); ++i) out.push_back(i);
  return out;
}

using Bits = std::vector<uint32_t>;

// A cols x rows grid of quads, vertex (i, j) = j * (cols + 1) + i, face
// (i, j) = j * cols + i with corners (v, v+1, v+cols+2, v+cols+1), twins
// linked. The two-quad mesh is the 2 x 1 grid:
//   3---4---5
//   | A | B |     A = face 0 (0 1 4 3): corners 0-3
//   0---1---2     B = face 1 (1 2 5 4): corners 4-7
void build_grid(CMeshBuilder& b, uint32_t cols, uint32_t rows) {
  b.reserve((cols + 1) * (rows + 1), 4 * cols * rows, cols * rows, nullptr);
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= cols; ++i) b.add_vertex({float(i), float(j), 0});
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < cols; ++i) {
      uint32_t v = j * (cols + 1) + i;
      uint32_t f = b.add_polygon(0, 0);
      for (uint32_t w : {v, v + 1, v + cols + 2, v + cols + 1}) b.add_edge(f, w);
    }
  b.link_twins();
}

TEST(MeshSelection, SharedEdgeVerticesSelectNoFaceAndNoBoundary) {
  CMeshBuilder mesh;
  build_grid(mesh, 2, 1);
  ASSERT_TRUE(check_mesh_invariants(mesh));
  CMeshSelection* s = mesh.get_selection();
  s->vertices.set_bit(1, true);
  s->vertices.set_bit(4, true);
  s->update_from_kind(element_kind::kVertices, &mesh);
  EXPECT_EQ(s->faces.set_count(), 0u);
  EXPECT_EQ(bits_of(s->second_faces), (Bits{0, 1}));
  EXPECT_EQ(s->corners.set_count(), 0u);  // the shared edge has twins
  EXPECT_EQ(s->boundary_corners.set_count(), 0u);
  EXPECT_EQ(s->boundary_vertices.set_count(), 0u);
  EXPECT_EQ(s->second_corners.set_count(), 8u);
  EXPECT_TRUE(s->is_derived());
}

TEST(MeshSelection, WholeQuadSelectedFromItsVertices) {
  CMeshBuilder mesh;
  build_grid(mesh, 2, 1);
  CMeshSelection* s = mesh.get_selection();
  for (uint32_t v : {0u, 1u, 3u, 4u}) s->vertices.set_bit(v, true);
  s->update_from_kind(element_kind::kVertices, &mesh);
  EXPECT_EQ(bits_of(s->faces), (Bits{0}));
  EXPECT_EQ(bits_of(s->corners), (Bits{0, 1, 2, 3}));
  EXPECT_EQ(bits_of(s->second_faces), (Bits{0, 1}));
  // Three open edges and one whose twin (in B) is not selected.
  EXPECT_EQ(bits_of(s->boundary_corners), (Bits{0, 1, 2, 3}));
  EXPECT_EQ(bits_of(s->boundary_vertices), (Bits{0, 1, 3, 4}));
  ASSERT_EQ(s->weights.count(), 6u);
  for (uint32_t v = 0; v < 6; ++v) {
    float expected = (v == 2 || v == 5) ? 0.0f : 1.0f;
    EXPECT_EQ(s->get_weight(v), expected) << v;
    EXPECT_EQ(mesh.get_float(kWeightLayer, v), expected);
  }
  EXPECT_TRUE(mesh.is_face_selected(0));
  EXPECT_TRUE(mesh.is_face_in_second_set(1));
  EXPECT_FALSE(mesh.is_vertex_selected(2));
}

//   12--13--14--15
//   | 6 | 7 | 8 |
//    8---9--10--11
//   | 3 | 4 | 5 |     face 4 selected: the second faces are all nine
//    4---5---6---7
//   | 0 | 1 | 2 |
//    0---1---2---3
TEST(MeshSelection, FaceSelectionWidensToFacesSharingAVertex) {
  CMeshBuilder mesh;
  build_grid(mesh, 3, 3);
  CMeshSelection* s = mesh.get_selection();
  s->faces.set_bit(4, true);
  s->update_from_kind(element_kind::kFaces, &mesh);
  EXPECT_EQ(s->second_faces.set_count(), 9u);
  EXPECT_EQ(bits_of(s->vertices), (Bits{5, 6, 9, 10}));
  EXPECT_EQ(bits_of(s->corners), (Bits{16, 17, 18, 19}));
  EXPECT_EQ(s->second_vertices.set_count(), 16u);
  EXPECT_EQ(bits_of(s->boundary_corners), (Bits{16, 17, 18, 19}));
  EXPECT_EQ(s->get_weight(5), 1.0f);
  EXPECT_EQ(s->get_weight(0), 0.0f);

  // A corner face: the second faces are it and its three neighbours.
  s->faces.clear();
  s->faces.set_bit(0, true);
  s->update_from_kind(element_kind::kFaces, &mesh);
  EXPECT_EQ(bits_of(s->second_faces), (Bits{0, 1, 3, 4}));
}

TEST(MeshSelection, OtherKindsLeaveTheCurrentSets) {
  CMeshBuilder mesh;
  build_grid(mesh, 2, 1);
  CMeshSelection* s = mesh.get_selection();
  s->corners.set_bit(3, true);
  s->update_from_kind(element_kind::kCorners, &mesh);
  EXPECT_EQ(bits_of(s->corners), (Bits{3}));
  EXPECT_EQ(s->second_faces.set_count(), 0u);
  EXPECT_EQ(bits_of(s->boundary_corners), (Bits{3}));
  EXPECT_EQ(s->get_current_set(7), nullptr);
}

TEST(MeshSelection, SelectAllVertices) {
  CMeshBuilder mesh;
  build_grid(mesh, 2, 2);
  CMeshSelection* s = mesh.get_selection();
  s->select_all_vertices(&mesh);
  EXPECT_EQ(s->faces.set_count(), 4u);
  EXPECT_EQ(s->corners.set_count(), 16u);
  for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(s->get_weight(v), 1.0f);
  // Only the outer rim is boundary.
  EXPECT_EQ(s->boundary_corners.set_count(), 8u);
}

TEST(MeshSelection, AssignKeepsBitsAndFitDropsGrownSets) {
  CMeshSelection* s = new CMeshSelection(6, 8, 2);
  s->add_ref();
  s->vertices.set_bit(5, true);
  s->corners.set_bit(7, true);
  s->faces.set_bit(1, true);
  EXPECT_FALSE(s->assign(6, 8, 2));
  EXPECT_TRUE(s->assign(40, 12, 2));
  EXPECT_TRUE(s->vertices.get_bit(5));
  EXPECT_TRUE(s->corners.get_bit(7));

  CMeshBuilder mesh;
  build_grid(mesh, 2, 1);  // 6 vertices, 8 corners, 2 faces
  CMeshBuilder huge;
  build_grid(huge, 40, 1);  // 82 vertices, 160 corners, 40 faces
  EXPECT_TRUE(s->fit_to_mesh(&mesh));
  EXPECT_TRUE(s->vertices.get_bit(5));  // fits in its words: kept
  EXPECT_TRUE(s->corners.get_bit(7));
  EXPECT_TRUE(s->fit_to_mesh(&huge));
  EXPECT_EQ(s->vertices.set_count(), 0u);  // needed more words: dropped
  EXPECT_EQ(s->corners.set_count(), 0u);
  EXPECT_EQ(s->faces.set_count(), 0u);
  EXPECT_FALSE(s->fit_to_mesh(&huge));
  EXPECT_EQ(s->release(), 0);
}

// Shrinking and growing again within the same words must not bring back
// bits that were dropped.
TEST(MeshSelection, StaleBitsDoNotReturnAfterShrinkAndGrow) {
  CMeshBuilder small, large;
  build_grid(small, 1, 1);  // 4 vertices
  build_grid(large, 2, 1);  // 6 vertices
  CMeshSelection* s = new CMeshSelection(&large);
  s->add_ref();
  s->vertices.set_bit(5, true);
  s->vertices.set_bit(1, true);
  s->fit_to_mesh(&small);
  EXPECT_EQ(s->vertices.set_count(), 1u);
  s->fit_to_mesh(&large);
  EXPECT_FALSE(s->vertices.get_bit(5));
  EXPECT_TRUE(s->vertices.get_bit(1));
  s->assign(4, 4, 1);
  s->assign(6, 8, 2);
  EXPECT_FALSE(s->vertices.get_bit(5));
  EXPECT_EQ(s->vertices.set_count(), 1u);
  s->release();
}

int g_checkpoints = 0;
void count_checkpoint(const char*) { ++g_checkpoints; }

// Deriving from either kind runs over every face and corner of the mesh,
// once per tool of a selection cache: it passes the long-work checkpoint
// at least once per 65,536 corners.
TEST(MeshSelection, DerivingALargeSelectionPassesCheckpoints) {
  CMeshBuilder b;
  build_grid(b, 300, 300);
  const uint32_t nc = b.get_corner_count();
  CMeshSelection* s = new CMeshSelection(&b);
  b.set_selection(s);
  for (uint32_t kind : {element_kind::kVertices, element_kind::kFaces}) {
    SCOPED_TRACE(kind);
    s->get_current_set(kind)->set_all();
    g_checkpoints = 0;
    set_long_work_handler(count_checkpoint);
    s->update_from_kind(kind, &b);
    set_long_work_handler(nullptr);
    EXPECT_EQ(s->corners.set_count(), nc);
    EXPECT_GE(g_checkpoints, static_cast<int>(nc >> 16));
  }
}

TEST(MeshSelection, CopyFromWithTheSelectionBitGivesAnOwnSelection) {
  CMeshBuilder source;
  build_grid(source, 2, 1);
  CMeshBuilder out;
  uint32_t changed = 0;
  out.copy_from(&source, mesh_change::kSelection, &changed);
  EXPECT_EQ(changed, mesh_change::kSelection);
  ASSERT_NE(out.get_selection(), source.get_selection());
  out.get_selection()->vertices.set_bit(2, true);
  EXPECT_FALSE(source.is_vertex_selected(2));
  // Same sizes: the bits stay and nothing is reported.
  changed = 0;
  out.copy_from(&source, mesh_change::kSelection, &changed);
  EXPECT_EQ(changed, 0u);
  EXPECT_TRUE(out.is_vertex_selected(2));
  // A selection taken over from the source is not resized in its place.
  CMeshBuilder shared;
  shared.copy_from(&source, 0, nullptr);
  CMeshSelection* theirs = source.get_selection();
  shared.copy_from(&source, mesh_change::kSelection, &changed);
  EXPECT_NE(shared.get_selection(), theirs);
  EXPECT_EQ(theirs->reference_count(), 1);
}

TEST(MeshSelection, CopyFromAnotherSelection) {
  CMeshBuilder mesh;
  build_grid(mesh, 2, 1);
  CMeshSelection* s = mesh.get_selection();
  s->faces.set_bit(1, true);
  s->update_from_kind(element_kind::kFaces, &mesh);
  CMeshSelection* copy = new CMeshSelection(0, 0, 0);
  copy->add_ref();
  copy->copy_from(*s);
  EXPECT_EQ(bits_of(copy->vertices), bits_of(s->vertices));
  EXPECT_EQ(copy->get_weight(2), 1.0f);
  EXPECT_TRUE(copy->is_derived());
  copy->release();
}

}  // namespace
