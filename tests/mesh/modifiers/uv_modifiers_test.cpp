// The UV projection modifiers: the plane projection of selected vertices,
// kept input UVs, the cube atlas, the cube's dirty rule, coloured inputs,
// oversized selections and -1 UV indices, and the invalid-input refresh.
#include <gtest/gtest.h>

#include <sstream>

#include "mesh/generators/parametric_generators.h"
#include "mesh/modifiers/uv_modifiers.h"
#include "mesh/selection/selection_cache.h"
#include "mesh/selection/selection_test_fixtures.h"
#include "node/util/log.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"

using namespace selection_test;

namespace {

// The grid with a UV entry per corner, (c / 10, 1), and optionally a colour
// per vertex.
void build_uv_grid(CMeshBuilder& mesh, bool coloured) {
  build_grid(mesh);
  for (uint32_t c = 0; c < 16; ++c) mesh.set_corner_uv_index(0, mesh.add_uv(0, Point2{c / 10.0f, 1}), c);
  if (!coloured) return;
  for (uint32_t v = 0; v < 9; ++v) mesh.add_colour(0, Colour4f{v / 10.0f, 0, 0, 1});
  for (uint32_t c = 0; c < 16; ++c) mesh.set_corner_colour_index(0, mesh.get_corner_vertex(c), c);
}

// Selects vertices and derives the rest.
void select_vertices(CMesh& mesh, std::initializer_list<uint32_t> vertices) {
  CMeshSelection* s = mesh.get_selection();
  s->vertices.clear();
  for (uint32_t v : vertices) s->vertices.set_bit(v, true);
  s->update_from_kind(element_kind::kVertices, &mesh);
}

Point2 corner_uv(const CMesh& mesh, uint32_t c) { return mesh.get_uv(0, mesh.get_corner_uv_index(0, c)); }

class UVTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_stream(&log); }
  void TearDown() override { set_log_stream(nullptr); }

  template <class M>
  CMesh& run(M* modifier) {
    source->connect_output(0, modifier, 0);
    CMesh& out = *static_cast<CMesh*>(modifier->get_output(0));
    EXPECT_TRUE(check_mesh_invariants(out));
    return out;
  }

  std::ostringstream log;
  Held<MeshSource> source;
};

// ---------------------------------------------------------------------------
// CUVPlane
// ---------------------------------------------------------------------------

TEST_F(UVTest, PlaneProjectsSelectedCornersAndKeepsTheRest) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  mesh.set_position(4, Point3{2, 3, 4});
  // Face f0 (corners 0-3) is wholly selected.
  select_vertices(mesh, {0, 1, 3, 4});
  Held<CUVPlane> plane;
  CMesh& out = run(plane.get());
  // Corner 2 of f0 stands at vertex 4: its UV is the projection (2, 3).
  EXPECT_EQ(corner_uv(out, 2).u, 2.0f);
  EXPECT_EQ(corner_uv(out, 2).v, 3.0f);
  EXPECT_EQ(corner_uv(out, 0).u, -0.5f);
  // Corners of other faces at vertex 4 are not selected: they keep theirs.
  for (uint32_t c = 4; c < 16; ++c) EXPECT_EQ(corner_uv(out, c).u, c / 10.0f) << c;
  // Four projected entries, twelve kept ones.
  EXPECT_EQ(out.get_uv_count(), 16u);
  EXPECT_EQ(out.get_selection()->vertices.set_count(), 4u);
  EXPECT_NE(out.get_change_bits() & mesh_change::kUVs, 0u);
}

TEST_F(UVTest, PlaneWithoutSelectedVerticesKeepsEveryUVDeduplicated) {
  CMeshBuilder& mesh = source->output_mesh();
  build_grid(mesh);
  // Two UV entries shared by all corners.
  uint32_t a = mesh.add_uv(0, Point2{0.25f, 0.5f}), b = mesh.add_uv(0, Point2{0.75f, 0.5f});
  for (uint32_t c = 0; c < 16; ++c) mesh.set_corner_uv_index(0, c % 2 ? b : a, c);
  Held<CUVPlane> plane;
  CMesh& out = run(plane.get());
  EXPECT_EQ(out.get_uv_count(), 2u);
  for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(corner_uv(out, c).u, c % 2 ? 0.75f : 0.25f);

  // No selection at all counts as nothing selected.
  mesh.set_selection(nullptr);
  source->changed();
  CMesh& bare = *static_cast<CMesh*>(plane->get_output(0));
  EXPECT_EQ(bare.get_uv_count(), 2u);
  EXPECT_TRUE(check_mesh_invariants(bare));
}

TEST_F(UVTest, PlaneCornerSelectedWithoutItsVertexKeepsItsUV) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  select_vertices(mesh, {0, 1, 3, 4});
  // Corner 0's vertex leaves the vertex set; the corner stays selected.
  mesh.get_selection()->vertices.set_bit(0, false);
  Held<CUVPlane> plane;
  CMesh& out = run(plane.get());
  EXPECT_NE(out.get_corner_uv_index(0, 0), kNoIndex);
  EXPECT_EQ(corner_uv(out, 0).u, 0.0f);
  EXPECT_EQ(corner_uv(out, 0).v, 1.0f);
}

TEST_F(UVTest, PlaneRefreshOnAnInvalidInput) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  select_vertices(mesh, {0, 1, 3, 4});
  Held<CUVPlane> plane;
  CMesh& out = run(plane.get());
  ASSERT_EQ(out.get_uv_count(), 16u);
  StoredMatrix4 local{identity_matrix()};
  local.m[12] = 10;

  // An input without faces is not valid: the selected vertices' last four
  // entries are refreshed in place.
  mesh.faces->resize(0);
  plane->set_attribute(0, &local);
  plane->get_output(0);
  EXPECT_EQ(out.get_uv_count(), 16u);
  EXPECT_EQ(out.get_uv(0, 12).u, 9.5f);  // vertex 0 at x = -0.5, moved by 10
  EXPECT_EQ(out.get_uv(0, 15).u, 10.0f);  // vertex 4

  // More selected vertices than the output has entries: left as it was.
  mesh.get_selection()->vertices.set_all();
  for (uint32_t k = 0; k < 16; ++k) out.set_uv(0, k, Point2{7, 7});
  local.m[12] = 20;
  plane->set_attribute(0, &local);
  source->output_mesh().get_selection()->vertices.resize(40, true);
  source->output_mesh().get_selection()->vertices.set_all();
  plane->get_output(0);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(out.get_uv(0, k).u, 7.0f);
}

// ---------------------------------------------------------------------------
// CUVCube
// ---------------------------------------------------------------------------

TEST_F(UVTest, CubeAtlasOnTheUnitCube) {
  Held<CCubeGenerator> cube;
  Held<CSelectAll> all;
  Held<CUVCube> uv;
  cube->connect_output(0, all.get(), 0);
  all->connect_output(0, uv.get(), 0);
  CMesh& out = *static_cast<CMesh*>(uv->get_output(0));
  EXPECT_TRUE(check_mesh_invariants(out));
  int found_top = 0, found_bottom = 0;
  for (uint32_t f = 0; f < out.get_face_count(); ++f) {
    Vector3 n = out.compute_polygon_normal(FaceRef{&out, f});
    for (uint32_t k = 0; k < out.get_face_corner_count(f); ++k) {
      uint32_t c = out.get_face_first_corner(f) + k;
      const Point3& p = out.get_corner_position(c);
      Point2 t = corner_uv(out, c);
      // The corner (1, 1, 1) of the +z face and (0, 0, 0) of the -z face
      // (fitted coordinates), both in the middle of the atlas.
      if (n.z > 0.5f && p.x == 0.5f && p.y == 0.5f && p.z == 0.5f) {
        ++found_top;
        EXPECT_EQ(t.u, 0.3359375f);
        EXPECT_EQ(t.v, 0.5f);
      }
      if (n.z < -0.5f && p.x == -0.5f && p.y == -0.5f && p.z == -0.5f) {
        ++found_bottom;
        EXPECT_NEAR(t.u, 0.3359375f, 1e-6f);
        EXPECT_NEAR(t.v, 0.5f, 1e-6f);
      }
      EXPECT_GE(t.u, 0.0078125f - 1e-6f);
      EXPECT_LE(t.u, 0.9921875f + 1e-6f);
    }
  }
  EXPECT_EQ(found_top, 1);
  EXPECT_EQ(found_bottom, 1);
  EXPECT_EQ(out.get_selection()->vertices.set_count(), 8u);
}

TEST_F(UVTest, CubeFitsAFlatSelectionWithExtentOne) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  select_vertices(mesh, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  Held<CUVCube> uv;
  run(uv.get());
  EXPECT_EQ(uv->fit_matrix().m[0], 1.0f);
  EXPECT_EQ(uv->fit_matrix().m[10], 1.0f);
  EXPECT_EQ(uv->fit_matrix().m[12], 0.5f);
  EXPECT_EQ(uv->fit_matrix().m[14], 0.0f);
}

TEST_F(UVTest, CubeTakesTheSourceFlagsWithoutLosingPendingWork) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  Held<CUVCube> uv;
  run(uv.get());
  // Clean and told 0: still clean.
  uv->listener()->on_input_changed(nullptr, 0);
  EXPECT_EQ(uv->get_dirty(), 0u);
  // Dirty, then told 0: the pending change is kept and applied.
  select_vertices(mesh, {4});
  uv->listener()->on_input_changed(nullptr, 4);
  uv->listener()->on_input_changed(nullptr, 0);
  EXPECT_EQ(uv->get_dirty(), 4u);
  CMesh& out = *static_cast<CMesh*>(uv->get_output(0));
  EXPECT_EQ(out.get_selection()->vertices.set_count(), 1u);
  // Its own parameter ORs its mask.
  StoredMatrix4 local{identity_matrix()};
  uv->set_attribute(0, &local);
  EXPECT_EQ(uv->get_dirty(), 0x20000072u);
}

// ---------------------------------------------------------------------------
// Hostile and unusual inputs, through both modifiers
// ---------------------------------------------------------------------------

TEST_F(UVTest, ColouredInputsKeepTheirColours) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, true);
  select_vertices(mesh, {0, 1, 3, 4});
  Held<CUVPlane> plane;
  Held<CUVCube> cube;
  for (CMesh* out : {&run(plane.get()), &run(cube.get())}) {
    EXPECT_EQ(out->colours.get(), mesh.colours.get());
    for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(out->get_colour(0, out->get_corner_colour_index(0, c)).r,
                                                mesh.get_corner_vertex(c) / 10.0f);
  }
}

TEST_F(UVTest, OversizedSelectionsAndMissingUVIndices) {
  CMeshBuilder& mesh = source->output_mesh();
  build_uv_grid(mesh, false);
  select_vertices(mesh, {0, 1, 3, 4});
  // Sets far longer than the mesh, with clear bits past its end, and
  // corners whose UV index is -1 or past the UVs.
  CMeshSelection* s = mesh.get_selection();
  s->corners.resize(200, true);
  s->vertices.resize(100, true);
  s->vertices.set_bit(90, true);
  mesh.set_corner_uv_index(0, kNoIndex, 5);
  mesh.set_corner_uv_index(0, 999, 6);
  mesh.set_corner_uv_index(0, kNoIndex, 1);
  Held<CUVPlane> plane;
  Held<CUVCube> cube;
  CMesh& planed = run(plane.get());
  EXPECT_EQ(planed.get_corner_uv_index(0, 5), kNoIndex);
  EXPECT_EQ(planed.get_corner_uv_index(0, 6), kNoIndex);
  EXPECT_EQ(corner_uv(planed, 1).u, 0.0f);  // selected: projected all the same
  CMesh& cubed = run(cube.get());
  for (uint32_t c = 0; c < 16; ++c) EXPECT_NE(cubed.get_corner_uv_index(0, c), kNoIndex);

  // keep_unselected_uvs alone, on a mesh whose corner set is too long.
  CMeshBuilder out;
  out.reserve(9, 16, 4, &mesh);
  out.add_vertices(mesh.positions->data(), 9);
  for (uint32_t f = 0; f < 4; ++f) out.copy_face(&mesh, f, 0, false);
  keep_unselected_uvs(&mesh, &out);
  EXPECT_TRUE(check_mesh_invariants(out));
}

TEST_F(UVTest, RecordsCarryTheLocalSpace) {
  Held<CUVPlane> plane;
  StoredMatrix4 local{identity_matrix()};
  local.m[13] = 4;
  plane->set_attribute(0, &local);
  std::vector<uint8_t> bytes = written(plane.get());
  EXPECT_EQ(bytes.size(), 4u + 9u + 64u);
  Held<CUVPlane> read;
  with_file(bytes, [&](FILE* file) { read->read_binary(file); });
  EXPECT_EQ(read->local_matrix().m[13], 4.0f);
  EXPECT_EQ(read->get_attribute_count(), 1u);
  EXPECT_STREQ(read->get_attribute_key(0), "lspacemat");
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Held<CUVCube> part;
    with_file(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
              [&](FILE* file) { part->read_binary(file); });
    EXPECT_EQ(part->local_matrix().m[13], 0.0f);
  }
}

}  // namespace
