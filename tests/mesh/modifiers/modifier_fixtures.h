// Small hand-built meshes and helpers for the modifier tests.
//
//   add_outward_face   adds a face whose normal (clockwise rule) points away
//                      from an inside point, whatever order it is given
//   build_grid         nx x ny quads in the z = 0 plane facing +z
//   build_cube         the closed cube +-1
//   select_faces       sets face bits and derives the rest (update_from_kind)
//   run                applies a modifier to a local input mesh
//   values_in_range    every corner UV / colour / float index names an entry
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/mesh_modifier_base.h"
#include "node/geometry/geometry.h"

namespace modifier_test {

inline Vector3 rule_normal(const Point3& a, const Point3& b, const Point3& c) {
  Vector3 u{c.x - a.x, c.y - a.y, c.z - a.z}, v{b.x - a.x, b.y - a.y, b.z - a.z}, n;
  return cross_product(n, u, v);
}

inline uint32_t add_outward_face(CMeshBuilder& mesh, std::vector<uint32_t> vertices, const Point3& inside,
                                 uint32_t group = 0, MaterialId material = 0) {
  const Point3* p = mesh.positions->data();
  Vector3 n = rule_normal(p[vertices[0]], p[vertices[1]], p[vertices[2]]);
  Vector3 out{p[vertices[0]].x - inside.x, p[vertices[0]].y - inside.y, p[vertices[0]].z - inside.z};
  if (vec3_dot(n, out) < 0) std::reverse(vertices.begin() + 1, vertices.end());
  uint32_t f = mesh.add_polygon(group, material);
  for (uint32_t v : vertices) mesh.add_edge(f, v);
  return f;
}

// Vertex (i, j) is j * (nx + 1) + i at (i, j, 0); face (i, j) is j * nx + i,
// its corners from (i, j) in the order that faces +z.
inline void build_grid(CMeshBuilder& mesh, uint32_t nx, uint32_t ny) {
  mesh.reserve((nx + 1) * (ny + 1), 4 * nx * ny, nx * ny, nullptr);
  for (uint32_t j = 0; j <= ny; ++j)
    for (uint32_t i = 0; i <= nx; ++i) mesh.add_vertex({float(i), float(j), 0});
  for (uint32_t j = 0; j < ny; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      uint32_t a = j * (nx + 1) + i;
      uint32_t f = mesh.add_polygon(j * nx + i, 0);
      for (uint32_t v : {a, a + nx + 1, a + nx + 2, a + 1}) mesh.add_edge(f, v);
    }
  mesh.link_twins();
}

//      7-------6        vertex k at (k & 1 ? 1 : -1, k & 2 ? 1 : -1,
//     /|      /|                     k & 4 ? 1 : -1)
//    4-------5 |        faces: -x, +x, -y, +y, -z, +z (groups 10 ... 15)
//    | 3-----|-2
//    |/      |/
//    0-------1
inline void build_cube(CMeshBuilder& mesh) {
  mesh.reserve(8, 24, 6, nullptr);
  for (uint32_t k = 0; k < 8; ++k) mesh.add_vertex({k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f});
  const std::vector<uint32_t> sides[6] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                          {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  for (uint32_t s = 0; s < 6; ++s) add_outward_face(mesh, sides[s], {0, 0, 0}, 10 + s);
  mesh.link_twins();
}

inline void select_faces(CMesh& mesh, std::initializer_list<uint32_t> faces) {
  CMeshSelection* selection = mesh.get_selection();
  if (!selection) {
    selection = new CMeshSelection(&mesh);
    mesh.set_selection(selection);
  }
  selection->fit_to_mesh(&mesh);
  selection->faces.clear();
  for (uint32_t f : faces) selection->faces.set_bit(f, true);
  selection->update_from_kind(2, &mesh);
}

inline void select_all_faces(CMesh& mesh) {
  select_faces(mesh, {});
  mesh.get_selection()->faces.set_all();
  mesh.get_selection()->update_from_kind(2, &mesh);
}

inline CMesh* run(CMeshModifierBase& node, CMesh& input) {
  node.get_input_storage(0)->local = &input;
  node.mark_dirty(mesh_change::kRebuild);
  return static_cast<CMesh*>(node.get_output(0));
}

inline ::testing::AssertionResult values_in_range(const CMesh& mesh) {
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) {
    if (mesh.corner_uv && mesh.get_corner_uv_index(0, c) >= mesh.get_uv_count())
      return ::testing::AssertionFailure() << "corner " << c << " UV " << mesh.get_corner_uv_index(0, c);
    if (mesh.corner_colour && mesh.get_corner_colour_index(0, c) >= mesh.get_colour_count())
      return ::testing::AssertionFailure() << "corner " << c << " colour";
    if (mesh.corner_float && mesh.get_corner_float_index(0, c) >= (mesh.floats ? mesh.floats->count() : 0))
      return ::testing::AssertionFailure() << "corner " << c << " float";
  }
  return ::testing::AssertionSuccess();
}

// Gives every corner a UV, colour and float entry of its own.
inline void add_corner_values(CMeshBuilder& mesh) {
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) {
    const Point3& p = mesh.get_corner_position(c);
    mesh.set_corner_uv_index(0, mesh.add_uv(0, {p.x, p.y}), c);
    mesh.set_corner_colour_index(0, mesh.add_colour(0, {p.x, p.y, p.z, 1}), c);
    mesh.set_corner_float_index(0, mesh.add_float(0, float(c)), c);
  }
}

template <class T>
struct Node {
  T* node = new T;
  Node() { node->AddRef(); }
  ~Node() { node->Release(); }
  T* operator->() { return node; }
  T& operator*() { return *node; }
};

}  // namespace modifier_test
