// Smoothing group, material and normal flip.
#include <gtest/gtest.h>

#include "mesh/modifiers/face_data_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "node/ports.h"

using namespace modifier_test;

namespace {

// Walks the corner ring from the face's first corner through get_next_in_face for exactly
// get_face_corner_count(f) steps, so the list keeps the face's winding order; the flip test
// compares windings with it.
std::vector<uint32_t> corner_vertices(const CMesh& mesh, uint32_t f) {
  std::vector<uint32_t> out;
  MeshIndex c = mesh.get_face_first_corner(f);
  for (uint32_t k = 0; k < mesh.get_face_corner_count(f); ++k, c = mesh.get_next_in_face(c))
    out.push_back(mesh.get_corner_vertex(c));
  return out;
}

// Pulling with the default group gives all three faces group 1: the selected faces 0 and 2 take
// it, and face 1 already has it. After the parameter changes to 7, only selected face 0 changes.
TEST(AssignSmoothGroup, SelectedFacesTakeTheGroup) {
  CMeshBuilder grid;
  build_grid(grid, 3, 1);  // groups 0, 1, 2
  select_faces(grid, {0, 2});
  Node<CAssignSmoothGroup> assign;
  CMesh* out = run(*assign, grid);
  EXPECT_EQ(out->get_smoothing_group(0), 1u);
  EXPECT_EQ(out->get_smoothing_group(1), 1u);
  EXPECT_EQ(out->get_smoothing_group(2), 1u);
  assign->m_group.set(0, 7);
  // Changing the group reports 0x10 as the dirty bits, and the next get_output recomputes with 7.
  EXPECT_EQ(assign->get_dirty(), 0x10u);
  out = static_cast<CMesh*>(assign->get_output(0));
  EXPECT_EQ(out->get_smoothing_group(0), 7u);
  EXPECT_EQ(out->get_smoothing_group(1), 1u);
  // The output holds its own smoothing channel but shares the input's corner array by pointer.
  EXPECT_TRUE(out->owns(out->face_smoothing));
  EXPECT_EQ(out->corners.get(), grid.corners.get());

  // A mesh without faces: shared, with an empty group channel of its own.
  CMeshBuilder empty;
  // One vertex and no faces, so the face channel has zero entries.
  empty.add_vertex({0, 0, 0});
  out = run(*assign, empty);
  EXPECT_TRUE(out->owns(out->face_smoothing));
  EXPECT_EQ(out->face_smoothing->count(), 0u);
}

// With no material source on input 1, the selected face gets 0 and the unselected face keeps 55.
TEST(ApplyMaterial, MaterialFromItsSourceOrZero) {
  CMeshBuilder grid;
  build_grid(grid, 2, 1);
  for (uint32_t f = 0; f < 2; ++f) (*grid.face_material)[f] = 55;
  select_faces(grid, {1});
  Node<CApplyMaterial> apply;
  CMesh* out = run(*apply, grid);
  EXPECT_EQ(out->get_face_material(0), 55u);
  EXPECT_EQ(out->get_face_material(1), 0u);

  Node<MaterialStandIn> material;
  Node<RecordingConsumer> consumer;
  // The consumer pulls through apply's output 0, and the material node feeds apply's input 1.
  apply->connect_output(0, consumer.node, 0);
  material->connect_output(0, apply.node, 1);
  out = static_cast<CMesh*>(consumer->pull());
  EXPECT_EQ(out->get_face_material(1), material->id());

  // The material's change notice: 0xFA reaches the consumers.
  consumer->calls.clear();
  apply->get_output(0);
  // Calling the listener by hand sets dirty to 0xFA and sends exactly one notice with those flags.
  apply->material_listener()->on_material_changed(nullptr);
  EXPECT_EQ(apply->get_dirty(), 0xFAu);
  ASSERT_EQ(consumer->calls.size(), 1u);
  EXPECT_EQ(consumer->calls[0].flags, 0xFAu);
  void* listener = nullptr;
  // The same listener object is reachable through QueryInterface with the material port id and as
  // the data of input 1.
  ASSERT_EQ(apply->QueryInterface(material_port_type_id(), &listener), S_OK);
  EXPECT_EQ(listener, apply->material_listener());
  EXPECT_EQ(apply->get_input_data(1), static_cast<void*>(apply->material_listener()));

  // Unlinked: consumers told, the selected face back to 0. (Pulled first:
  // a consumer that still has a notice pending is not told again.)
  consumer->pull();
  consumer->calls.clear();
  material->disconnect_output(0, apply.node);
  EXPECT_FALSE(consumer->calls.empty());
  EXPECT_EQ(consumer->pull()->get_face_material(1), 0u);

  // Released while linked: its links are cut, the consumers told.
  auto* doomed = new MaterialStandIn;
  // The test holds the only reference, so the Release below destroys the node while it is still
  // linked.
  doomed->AddRef();
  doomed->connect_output(0, apply.node, 1);
  EXPECT_EQ(consumer->pull()->get_face_material(1), doomed->id());
  consumer->calls.clear();
  doomed->Release();
  EXPECT_FALSE(consumer->calls.empty());
  EXPECT_EQ(consumer->pull()->get_face_material(1), 0u);
  apply->disconnect_output(0, consumer.node);
}

// Triangle (a, b, c) selected becomes (a, c, b); the quad stays.
TEST(FlipNormals, ReversesSelectedFacesAndTwiceRestores) {
  CMeshBuilder mesh;
  // Room for 5 vertices, 7 corners (4 + 3) and 2 faces.
  mesh.reserve(5, 7, 2, nullptr);
  for (Point3 p : {Point3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}) mesh.add_vertex(p);
  // The triangle below expects smoothing group 4 and material 8 from add_polygon(4, 8), so the
  // quad gets group 3 and material 9.
  uint32_t quad = mesh.add_polygon(3, 9);
  for (uint32_t v : {0u, 3u, 2u, 1u}) mesh.add_edge(quad, v);
  uint32_t tri = mesh.add_polygon(4, 8);
  for (uint32_t v : {1u, 2u, 4u}) mesh.add_edge(tri, v);
  mesh.link_twins();
  // Only the triangle is selected.
  select_faces(mesh, {1});
  Node<CFlipNormals> flip;
  CMesh* out = run(*flip, mesh);
  EXPECT_TRUE(check_mesh_invariants(*out));
  EXPECT_EQ(corner_vertices(*out, 0), (std::vector<uint32_t>{0, 3, 2, 1}));
  EXPECT_EQ(corner_vertices(*out, 1), (std::vector<uint32_t>{1, 4, 2}));
  EXPECT_EQ(out->get_smoothing_group(1), 4u);
  EXPECT_EQ(out->get_face_material(1), 8u);
  // Flipping leaves the selection pointer shared with the input.
  EXPECT_EQ(out->get_selection(), mesh.get_selection());

  Node<CFlipNormals> again;
  // A second flip reads the first one's output: the triangle's winding is back to (1, 2, 4) and
  // the quad never changes.
  flip->connect_output(0, again.node, 0);
  CMesh* twice = static_cast<CMesh*>(again->get_output(0));
  EXPECT_EQ(corner_vertices(*twice, 1), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(corner_vertices(*twice, 0), (std::vector<uint32_t>{0, 3, 2, 1}));
  flip->disconnect_output(0, again.node);
}

}  // namespace
