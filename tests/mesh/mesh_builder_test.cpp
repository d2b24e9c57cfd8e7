#include "mesh/mesh_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh_selection.h"
#include "support/debug_capture.h"
#include "support/mesh/mesh_invariants.h"

namespace {

uint32_t add_face(CMeshBuilder& b, std::initializer_list<uint32_t> vertices, uint32_t group = 0) {
  uint32_t f = b.add_polygon(group, 0);
  for (uint32_t v : vertices) b.add_edge(f, v);
  return f;
}

std::vector<MeshIndex> ring_of(const CMesh& m, uint32_t v) {
  std::vector<MeshIndex> ring;
  MeshIndex start = m.get_vertex_corner(v), c = start;
  do {
    ring.push_back(c);
    c = m.get_next_round_vertex(c);
  } while (c != start && ring.size() < 100);
  return ring;
}

// Tetrahedron, every face wound the same way seen from outside:
//        3
//       /|\        faces (0 2 1) (0 1 3) (1 2 3) (2 0 3)
//      0-|-2
//       \|/
//        1
TEST(MeshBuilder, TetrahedronTwinsAreMutual) {
  CMeshBuilder b;
  b.reserve(4, 12, 4, nullptr);
  b.add_vertex({0, 0, 0});
  b.add_vertex({1, 0, 0});
  b.add_vertex({0, 1, 0});
  b.add_vertex({0, 0, 1});
  add_face(b, {0, 2, 1});
  add_face(b, {0, 1, 3});
  add_face(b, {1, 2, 3});
  add_face(b, {2, 0, 3});
  b.link_twins();
  ASSERT_EQ(b.get_corner_count(), 12u);
  for (uint32_t c = 0; c < 12; ++c) {
    MeshIndex t = b.get_corner_twin(c);
    ASSERT_NE(t, kNoIndex) << c;
    EXPECT_EQ(b.get_corner_twin(t), c);
  }
  EXPECT_TRUE(check_mesh_invariants(b));
  EXPECT_EQ(b.get_change_bits(), mesh_change::kRebuild);
}

TEST(MeshBuilder, SingleQuadHasNoTwins) {
  CMeshBuilder b;
  b.reserve(4, 4, 1, nullptr);
  for (int i = 0; i < 4; ++i) b.add_vertex({float(i & 1), float(i >> 1), 0});
  add_face(b, {0, 1, 3, 2});
  b.link_twins();
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(b.get_corner_twin(c), kNoIndex);
  EXPECT_FALSE(b.link_twin(0));  // alone in its vertex's ring
  EXPECT_TRUE(check_mesh_invariants(b));
}

TEST(MeshBuilder, AddEdgeRefusesOutOfRangeVertexAndFace) {
  DebugCapture capture;
  CMeshBuilder b;
  for (int i = 0; i < 5; ++i) b.add_vertex({float(i), 0, 0});
  uint32_t f = b.add_polygon(0, 0);
  EXPECT_EQ(b.add_edge(f, 7), kNoIndex);
  EXPECT_EQ(capture.text(), "Edge out of range in CMeshBuilder::add_edge()\n");
  EXPECT_EQ(b.add_edge(f + 1, 0), kNoIndex);  // no such face
  EXPECT_EQ(b.add_edge(0xFFFFFFF0u, 0), kNoIndex);
  EXPECT_EQ(b.get_corner_count(), 0u);
  EXPECT_EQ(b.get_face_corner_count(f), 0u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

TEST(MeshBuilder, AddEdgeRefusesARepeatedVertexSilently) {
  DebugCapture capture;
  CMeshBuilder b;
  for (int i = 0; i < 4; ++i) b.add_vertex({float(i), float(i * i), 0});
  uint32_t f = add_face(b, {0, 1, 2});
  EXPECT_EQ(b.add_edge(f, 2), kNoIndex);
  EXPECT_EQ(b.add_edge(f, 0), kNoIndex);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(b.get_face_corner_count(f), 3u);
  EXPECT_EQ(b.get_corner_count(), 3u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

// Twins as link_twins finds them when every face is walked in full for
// every corner around a vertex: the result the builder must keep however
// it finds them.
std::vector<MeshIndex> twins_by_walking_faces(const CMesh& m) {
  uint32_t n = m.get_corner_count();
  std::vector<MeshIndex> twin(n, kNoIndex);
  for (MeshIndex c = 0; c < n; ++c) {
    if (twin[c] != kNoIndex || m.get_next_round_vertex(c) == c) continue;
    uint32_t v = m.get_corner_vertex(c), w = m.get_corner_vertex(m.get_next_in_face(c));
    uint32_t walked = 0;
    for (MeshIndex r = m.get_next_round_vertex(c); r != c && walked < 101 && twin[c] == kNoIndex;
         r = m.get_next_round_vertex(r), ++walked) {
      MeshIndex t = r;
      do {
        MeshIndex next = m.get_next_in_face(t);
        if (m.get_corner_vertex(t) == w && m.get_corner_vertex(next) == v) {
          if (twin[t] == kNoIndex) twin[t] = c, twin[c] = t;
          break;
        }
        t = next;
      } while (t != r);
    }
  }
  return twin;
}

//  Faces of CMeshBuilder::kWideFace (32) corners or more are checked for a
//  repeated vertex through marks of the open face's vertices, which must
//  follow the face being built. Vertices 0 ... 39, faces in this order:
//
//    A: 0  1  2 ... 33       34 corners, marked
//    B: 34 33 32 ... 0       35 corners, all of A's vertices again
//    C: 0  1  2              3 corners, scanned
//    D: 2  3  4 ... 35       34 corners, vertices of A, B and C
//
//  A repeated vertex is refused in each, at its first, middle and last
//  corner; a vertex of an earlier face is not.
TEST(MeshBuilder, WideFacesRefuseARepeatedVertexAsSmallOnesDo) {
  DebugCapture capture;
  CMeshBuilder b;
  for (int i = 0; i < 40; ++i) b.add_vertex({float(i), float(i * i % 7), 0});
  auto run = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i != to; from < to ? ++i : --i) v.push_back(i);
    v.push_back(to);
    return v;
  };
  struct Face {
    std::vector<uint32_t> vertices, repeats;
  };
  const Face faces[] = {{run(0, 33), {0, 16, 33}}, {run(34, 0), {34, 17, 0}}, {run(0, 2), {0, 1, 2}},
                        {run(2, 35), {2, 20, 35}}};
  uint32_t corners = 0;
  for (const Face& face : faces) {
    uint32_t f = b.add_polygon(0, 0);
    SCOPED_TRACE(f);
    for (uint32_t v : face.vertices) ASSERT_EQ(b.add_edge(f, v), corners++) << v;
    for (uint32_t v : face.repeats) EXPECT_EQ(b.add_edge(f, v), kNoIndex) << v;
    EXPECT_EQ(b.get_face_corner_count(f), face.vertices.size());
  }
  // A face whose corners are no longer the last ones is walked instead.
  EXPECT_EQ(b.add_edge(0, 5), kNoIndex);
  EXPECT_EQ(b.get_corner_count(), 34u + 35 + 3 + 34);
  EXPECT_EQ(capture.text(), "");

  // B runs against A, D along A: A's edges get B's corners as twins.
  b.link_twins();
  EXPECT_EQ(b.get_corner_twin(0), 34u + 33);  // A: 0 -> 1, B: 1 -> 0
  EXPECT_EQ(b.get_corner_twin(32), 34u + 1);  // A: 32 -> 33, B: 33 -> 32
  EXPECT_EQ(b.get_corner_twin(33), kNoIndex);  // A: 33 -> 0
  std::vector<MeshIndex> walked = twins_by_walking_faces(b);
  for (MeshIndex c = 0; c < b.get_corner_count(); ++c) EXPECT_EQ(b.get_corner_twin(c), walked[c]) << c;
  EXPECT_TRUE(check_mesh_invariants(b));

  // A rebuild starts with no marks: A's vertices make a face again.
  b.reserve(40, 40, 1, nullptr);
  b.add_vertices(nullptr, 40);
  uint32_t f = b.add_polygon(0, 0);
  for (uint32_t v : run(33, 0)) EXPECT_NE(b.add_edge(f, v), kNoIndex) << v;
  EXPECT_EQ(b.add_edge(f, 33), kNoIndex);
  EXPECT_EQ(b.get_face_corner_count(f), 34u);
}

//  0---1---2      two triangles meeting at vertex 1:
//   \ / \ /       corner 1 (face 0) and corner 3 (face 1)
//    3   4
TEST(MeshBuilder, VertexRingHoldsEveryCornerAndTheLastIsTheHead) {
  CMeshBuilder b;
  for (int i = 0; i < 5; ++i) b.add_vertex({float(i), float(i % 2), 0});
  add_face(b, {0, 1, 3});
  add_face(b, {1, 2, 4});
  EXPECT_EQ(b.get_vertex_corner(1), 3u);
  auto ring = ring_of(b, 1);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0], 3u);
  EXPECT_EQ(ring[1], 1u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

TEST(MeshBuilder, AttributeChannelsCreatedLateCoverExistingCorners) {
  CMeshBuilder b;
  b.reserve(4, 6, 2, nullptr);
  for (int i = 0; i < 4; ++i) b.add_vertex({float(i & 1), float(i >> 1), 0});
  add_face(b, {0, 1, 3});
  add_face(b, {0, 3, 2});
  EXPECT_EQ(b.add_uv(0, {0.5f, 0.5f}), 0u);
  ASSERT_NE(b.corner_uv, nullptr);
  EXPECT_EQ(b.corner_uv->count(), 6u);
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ((*b.corner_uv)[c], kNoIndex);

  // Two colours and five UVs: three more colours land at 2, 3 and 4.
  for (int i = 0; i < 4; ++i) b.add_uv(0, {float(i), 0});
  b.add_colour(0, {1, 0, 0, 1});
  b.add_colour(0, {0, 1, 0, 1});
  Colour4f more[3] = {{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}};
  b.add_colours(0, more, 3);
  ASSERT_EQ(b.get_colour_count(), 5u);
  EXPECT_EQ(b.get_colour(0, 2).r, 0.1f);
  EXPECT_EQ(b.get_colour(0, 4).r, 0.3f);
  EXPECT_EQ(b.get_uv_count(), 5u);
  EXPECT_TRUE(b.get_change_bits() & mesh_change::kColours);
  EXPECT_TRUE(check_mesh_invariants(b));
}

// Positions that exist without vertex_corner (taken over from elsewhere):
// add_vertices must give the existing vertices -1, not whatever the new
// block held, or add_edge follows garbage as a corner index.
TEST(MeshBuilder, AddVerticesOnPositionsWithoutVertexCorner) {
  CMeshBuilder b;
  b.positions = new Point3Channel(2, &b);
  for (int i = 0; i < 40; ++i) b.positions->push_back(Point3{float(i), float(i % 3), 0});
  EXPECT_EQ(b.add_vertices(nullptr, 3), 43u);
  ASSERT_EQ(b.vertex_corner->count(), 43u);
  for (uint32_t v = 0; v < 43; ++v) EXPECT_EQ(b.get_vertex_corner(v), kNoIndex) << v;
  uint32_t f = b.add_polygon(0, 0);
  EXPECT_EQ(b.add_edge(f, 30), 0u);
  EXPECT_EQ(b.add_edge(f, 31), 1u);
  EXPECT_EQ(b.add_edge(f, 42), 2u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

//  source faces (all quads on a 3x2 vertex strip), faces 1 and 3 selected:
//   0---1---2---3---4
//   | 0 | 1 | 2 | 3 |
//   5---6---7---8---9
TEST(MeshBuilder, CopyAttributesCopiesSelectedFacesInSourceOrder) {
  CMeshBuilder source;
  source.reserve(10, 16, 4, nullptr);
  for (int i = 0; i < 10; ++i) source.add_vertex({float(i % 5), float(i / 5), 0});
  for (uint32_t q = 0; q < 4; ++q) {
    add_face(source, {q, q + 1, q + 6, q + 5}, 10 + q);
    source.add_uv(0, {float(q), 0});
    for (uint32_t k = 0; k < 4; ++k) source.set_corner_uv_index(0, q, 4 * q + k);
  }
  CDynamicBitSet selected(4);
  selected.set_bit(1, true);
  selected.set_bit(3, true);

  CMeshBuilder copy;
  copy.reserve(0, 0, 0, nullptr);
  copy.copy_attributes(&source, &selected, true);
  ASSERT_EQ(copy.get_face_count(), 2u);
  EXPECT_EQ(copy.get_vertex_count(), 8u);  // each used vertex once
  EXPECT_EQ(copy.get_smoothing_group(0), 11u);
  EXPECT_EQ(copy.get_smoothing_group(1), 13u);
  // Vertices appear in order of first use by source corner index.
  EXPECT_EQ(copy.positions->data()[0].x, 1.0f);
  EXPECT_EQ(copy.get_uv_count(), 2u);
  EXPECT_EQ(copy.get_uv(0, copy.get_corner_uv_index(0, 5)).u, 3.0f);
  EXPECT_TRUE(check_mesh_invariants(copy));

  CMeshBuilder rest;
  rest.copy_attributes(&source, &selected, false);
  EXPECT_EQ(rest.get_face_count(), 2u);
  EXPECT_EQ(rest.get_smoothing_group(0), 10u);
  EXPECT_TRUE(check_mesh_invariants(rest));
}

// A source face that repeats a vertex (written by hand: the builder
// refuses it) loses that corner instead of writing at corner -1.
TEST(MeshBuilder, CopyAttributesSurvivesARepeatedVertex) {
  CMeshBuilder source;
  for (int i = 0; i < 3; ++i) source.add_vertex({float(i), float(i & 1), 0});
  source.add_uv(0, {0.5f, 0.5f});
  add_face(source, {0, 1, 2});
  (*source.corner_vertex)[2] = 0;  // face now reads (0, 1, 0)
  for (uint32_t c = 0; c < 3; ++c) source.set_corner_uv_index(0, 0, c);
  CMeshBuilder copy;
  copy.copy_attributes(&source, nullptr, true);
  EXPECT_EQ(copy.get_face_corner_count(0), 2u);
  EXPECT_TRUE(check_mesh_invariants(copy));
}

TEST(MeshBuilder, CopyFaceReversedFlipsTheNormal) {
  CMeshBuilder source;
  source.add_vertex({0, 0, 0});
  source.add_vertex({1, 0, 0});
  source.add_vertex({0, 1, 0});
  add_face(source, {0, 1, 2}, 4);
  CMeshBuilder copy;
  for (int i = 0; i < 6; ++i) copy.add_vertex({float(i == 1 || i == 4), float(i == 2 || i == 5), 0});
  copy.copy_face(&source, 0, 0, false);
  copy.copy_face(&source, 0, 3, true);
  EXPECT_EQ(copy.get_corner_vertex(3), 3u);
  EXPECT_EQ(copy.get_corner_vertex(4), 5u);
  EXPECT_EQ(copy.get_smoothing_group(1), 4u);
  EXPECT_EQ(copy.compute_face_normal({&copy, 0}).z, -1.0f);
  EXPECT_EQ(copy.compute_face_normal({&copy, 1}).z, 1.0f);

  copy.copy_face_fresh_vertices(&source, 0, 3, false);
  EXPECT_EQ(copy.get_corner_vertex(6), 3u);
  EXPECT_EQ(copy.get_corner_vertex(8), 5u);
  EXPECT_TRUE(check_mesh_invariants(copy));
}

//  Three triangles on the edge 0-1: a (0 1 2), b (1 0 3), c (1 0 4).
//  Only one of b and c can be a's twin; the third face stays open rather
//  than leaving one-sided twins.
TEST(MeshBuilder, NonManifoldEdgeKeepsTwinsMutual) {
  CMeshBuilder b;
  for (int i = 0; i < 5; ++i) b.add_vertex({float(i), float(i * i % 3), float(i / 3)});
  add_face(b, {0, 1, 2});
  add_face(b, {1, 0, 3});
  add_face(b, {1, 0, 4});
  b.link_twins();
  EXPECT_EQ(b.get_corner_twin(0), 3u);
  EXPECT_EQ(b.get_corner_twin(6), kNoIndex);
  EXPECT_TRUE(check_mesh_invariants(b));
}

// A rebuild of the same size reuses every block.
TEST(MeshBuilder, RebuildOfTheSameSizeAllocatesNothing) {
  CMeshBuilder b;
  auto build = [&b] {
    b.reserve(4, 4, 1, nullptr);
    for (int i = 0; i < 4; ++i) b.add_vertex({float(i & 1), float(i >> 1), 0});
    b.add_uv(0, {0, 0});
    add_face(b, {0, 1, 3, 2});
    b.link_twins();
  };
  build();
  std::vector<const void*> blocks = {b.positions->data(),     b.vertex_corner->data(), b.corners->data(),
                                     b.corner_vertex->data(), b.faces->data(),         b.face_normals->data(),
                                     b.uvs->data(),           b.corner_uv->data()};
  build();
  std::vector<const void*> again = {b.positions->data(),     b.vertex_corner->data(), b.corners->data(),
                                    b.corner_vertex->data(), b.faces->data(),         b.face_normals->data(),
                                    b.uvs->data(),           b.corner_uv->data()};
  EXPECT_EQ(blocks, again);
  EXPECT_EQ(b.get_vertex_count(), 4u);
  EXPECT_EQ(b.get_corner_count(), 4u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

// A block of faces reads as faces opened one by one: on a builder whose
// face channels do not exist yet, and over kept capacity whose old normals
// (computed before the reserve) must not show through.
TEST(MeshBuilder, FaceBlockLeavesWhatAddPolygonLeaves) {
  auto fill = [](CMeshBuilder& b) {
    for (int i = 0; i < 4; ++i) b.add_vertex({float(i & 1), float(i >> 1), float(i) * 0.5f});
    add_face(b, {0, 1, 3});
    add_face(b, {0, 3, 2});
  };
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "kept capacity" : "no face channels");
    CMeshBuilder one, block;
    if (reused) {
      for (CMeshBuilder* b : {&one, &block}) {
        b->reserve(4, 6, 2, nullptr);
        fill(*b);
        b->update_face_normals();
        b->reserve(4, 6, 3, nullptr);
      }
    }
    uint32_t first = one.add_polygon(7, 11);
    one.add_polygon(8, 12);
    one.add_polygon(9, 13);
    EXPECT_EQ(block.append_face_block(3), first);
    for (uint32_t f = 0; f < 3; ++f) {
      block.faces->data()[f] = FaceRecord{0, kNoIndex};
      block.face_smoothing->data()[f] = 7 + f;
      block.face_material->data()[f] = 11 + f;
    }
    for (CMeshBuilder* b : {&one, &block}) {
      ASSERT_EQ(b->get_face_count(), 3u);
      ASSERT_EQ(b->face_smoothing->count(), 3u);
      ASSERT_EQ(b->face_material->count(), 3u);
      ASSERT_EQ(b->face_normals->count(), 3u);
    }
    for (uint32_t f = 0; f < 3; ++f) {
      EXPECT_EQ(block.get_smoothing_group(f), one.get_smoothing_group(f));
      EXPECT_EQ(block.get_face_material(f), one.get_face_material(f));
      const Vector3& n = (*block.face_normals)[f];
      EXPECT_TRUE(n.x == 0 && n.y == 0 && n.z == 0) << f;
    }
  }
}

// A builder that shares a source's channels (copy_from) and then rebuilds
// must not append into the source's channels.
TEST(MeshBuilder, ReserveAfterSharingLeavesTheSourceAlone) {
  CMeshBuilder source;
  source.reserve(3, 3, 1, nullptr);
  for (int i = 0; i < 3; ++i) source.add_vertex({float(i), float(i & 1), 0});
  add_face(source, {0, 1, 2});
  CMeshBuilder derived;
  derived.copy_from(&source, 0, nullptr);
  derived.reserve(4, 4, 1, &source);
  for (int i = 0; i < 4; ++i) derived.add_vertex({float(i & 1), float(i >> 1), 0});
  add_face(derived, {0, 1, 3, 2});
  EXPECT_EQ(source.get_vertex_count(), 3u);
  EXPECT_EQ(source.get_corner_count(), 3u);
  EXPECT_NE(derived.get_selection(), source.get_selection());
  EXPECT_TRUE(check_mesh_invariants(source));
  EXPECT_TRUE(check_mesh_invariants(derived));
}

//  reserve_on_vertices: new faces on a source's vertices.
//   0---1
//   | \ |   source: one quad (0 1 3 2); new mesh: triangles (0 1 3) (0 3 2)
//   2---3
TEST(MeshBuilder, ReserveOnVerticesSharesVertexData) {
  CMeshBuilder source;
  source.reserve(4, 4, 1, nullptr);
  for (int i = 0; i < 4; ++i) source.add_vertex({float(i & 1), float(i >> 1), 0});
  source.add_uv(0, {0, 0});
  add_face(source, {0, 1, 3, 2});
  CMeshBuilder b;
  b.reserve_on_vertices(6, 2, &source);
  EXPECT_EQ(b.positions, source.positions);
  EXPECT_EQ(b.uvs, source.uvs);
  EXPECT_FALSE(b.owns(b.positions));
  EXPECT_EQ(b.vertex_corner->count(), 4u);
  add_face(b, {0, 1, 3});
  add_face(b, {0, 3, 2});
  b.link_twins();
  EXPECT_EQ(b.get_corner_twin(2), 3u);
  EXPECT_TRUE(check_mesh_invariants(b));
  EXPECT_EQ(source.get_corner_count(), 4u);
}

TEST(MeshBuilder, AddPentagon) {
  CMeshBuilder b;
  for (int i = 0; i < 5; ++i) b.add_vertex({float(i), float(i * i), 0});
  uint32_t f = b.add_pentagon(0, 1, 2, 3, 4, 7, 99);
  EXPECT_EQ(b.get_face_corner_count(f), 5u);
  EXPECT_EQ(b.get_face_material(f), 99u);
  EXPECT_EQ(b.get_smoothing_group(f), 7u);
  EXPECT_TRUE(check_mesh_invariants(b));
}

}  // namespace
