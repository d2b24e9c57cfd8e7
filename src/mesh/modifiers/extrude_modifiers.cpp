// Extrude, polygon extrude and copy polygons.
//
// Sections:
//  1. Inset geometry
//  2. Shared steps
//  3. CExtrude
//  4. CPolygonExtrude
//  5. CCopyPolygons
#include "mesh/modifiers/extrude_modifiers.h"

#include <algorithm>
#include <vector>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"
#include "node/geometry/geometry.h"
#include "node/geometry/rays.h"

// ---------------------------------------------------------------------------
// 1. Inset geometry
// ---------------------------------------------------------------------------

namespace {
// The corner before c in its face, by index arithmetic.
MeshIndex previous_corner(const CMesh& mesh, MeshIndex c) {
  // Finds c's face and its first corner, then steps back one index, wrapping from the first corner
  // to the last. This assumes the face's corners are consecutive. Example: for a face whose 4
  // corners start at 8, the corner before 8 is 11 and the corner before 10 is 9.
  uint32_t f = mesh.get_corner_face(c);
  MeshIndex first = mesh.get_face_first_corner(f);
  return c == first ? first + mesh.get_face_corner_count(f) - 1 : c - 1;
}

// Takes c's position minus the position of the next corner in its face, so the direction runs from
// the edge's far end back to c, and normalizes it through the unit out-parameter.
Vector3 edge_along(const CMesh& mesh, MeshIndex c) {
  const Point3& a = mesh.get_corner_position(c);
  const Point3& b = mesh.get_corner_position(mesh.get_next_in_face(c));
  Vector3 d{a.x - b.x, a.y - b.y, a.z - b.z};
  Vector3 unit;
  return vec3_normalized(unit, d);
}
}  // namespace

// The cross product of the edge direction with n is perpendicular to both. When n is the face
// normal it therefore lies in the face plane, across the edge starting at c.
Vector3 edge_inset_direction(const CMesh& mesh, MeshIndex c, const Vector3& n) {
  Vector3 out;
  return cross_product(out, edge_along(mesh, c), n);
}

// Averages the inset directions of the two edges meeting at c: the one from the previous corner
// and the one from c. The average is not normalized. At a right-angled corner of unit directions
// its length is about 0.707.
Vector3 corner_inset_direction(const CMesh& mesh, MeshIndex c, const Vector3& n) {
  Vector3 a = edge_inset_direction(mesh, previous_corner(mesh, c), n);
  Vector3 b = edge_inset_direction(mesh, c, n);
  return Vector3{0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)};
}

// A line parallel to c's edge whose origin is c's position moved d along the edge's inset
// direction, so the edge is shifted sideways by d.
Ray edge_inset_line(const CMesh& mesh, MeshIndex c, const Vector3& n, float d) {
  Vector3 inset = edge_inset_direction(mesh, c, n);
  const Point3& p = mesh.get_corner_position(c);
  return Ray{edge_along(mesh, c), Point3{p.x + d * inset.x, p.y + d * inset.y, p.z + d * inset.z}};
}

// The plane's normal is the inset direction, so the plane holds the edge line and runs parallel to
// n.
Plane edge_inset_plane(const CMesh& mesh, MeshIndex c, const Vector3& n) {
  Vector3 m = edge_inset_direction(mesh, c, n);
  // a x + b y + c z + d = 0 holds on the edge: d = -(m . P(c)).
  return Plane{-vec3_dot(m, mesh.get_corner_position(c)), m.x, m.y, m.z};
}

// Walks the face's corners by next-in-face from its first corner and stops at the first corner
// whose vertex bit is set. A face with no corners returns false.
bool face_has_vertex_in(const CMesh& mesh, uint32_t f, const CDynamicBitSet& vertices) {
  uint32_t n = mesh.get_face_corner_count(f);
  MeshIndex c = mesh.get_face_first_corner(f);
  for (uint32_t k = 0; k < n; ++k, c = mesh.get_next_in_face(c))
    if (vertices.get_bit(mesh.get_corner_vertex(c))) return true;
  return false;
}

// ---------------------------------------------------------------------------
// 2. Shared steps
// ---------------------------------------------------------------------------

namespace {
// The layer count, a 0 raised to 1 first (stored without a notice: the
// apply is already running because of a change).
uint32_t layers_of(CExtrudeBase& node) {
  // A layer count of at least 1 keeps later index math such as copies[b] + L - 1 and the weight k
  // / L away from a zero count.
  if (node.m_layer_count.get() == 0) node.m_layer_count.value() = 1;
  return node.m_layer_count.get();
}

// The input mesh with a selection, or null (output left as it was, or
// emptied when there is no input at all).
CMesh* selected_input(CMeshModifierBase& node) {
  CMesh* input = nullptr;
  // The short-circuit asks for the selection only after begin_apply has succeeded and filled
  // input.
  if (!node.begin_apply(input) || !input->get_selection()) return nullptr;
  return input;
}

// find_next_set moves i to the next set bit, so the loop counts set bits and stops at the first
// one at or past limit. Example: with bits {1, 4, 9} and limit 5 the count is 2.
uint32_t count_below(const CDynamicBitSet& set, uint32_t limit) {
  uint32_t n = 0;
  for (uint32_t i = 0; set.find_next_set(i) && i < limit; ++i) ++n;
  return n;
}
}  // namespace

// ---------------------------------------------------------------------------
// 3. CExtrude
// ---------------------------------------------------------------------------

void CExtrude::apply() {
  CMesh* input = selected_input(*this);
  if (!input) return;
  // When none of the dirty bits in this mask are set, the topology is kept and only the bevel step
  // moves the existing output vertices. Any of them set means a full rebuild below.
  if ((get_dirty() & 0x72u) == 0) {
    bevel_step(input);
    return;
  }
  CMeshSelection* selection = input->get_selection();
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();
  // Without a selected face below nf there is nothing to extrude, and the output is left as it
  // was.
  if (count_below(selection->faces, nf) == 0) return;
  const CDynamicBitSet& rim_vertices = selection->boundary_vertices;
  const CDynamicBitSet& rim_corners = selection->boundary_corners;

  // The unselected faces that touch the rim take the copies.
  std::vector<bool> ring(nf, false);
  // The second set differs from the current set only outside the selection, so ring holds the
  // unselected faces that are in the wider region and touch a rim vertex.
  for (uint32_t f = 0; f < nf; ++f)
    ring[f] = selection->second_faces.get_bit(f) != selection->faces.get_bit(f) &&
              face_has_vertex_in(*input, f, rim_vertices);

  // Each rim vertex gains L copies, and each rim corner gains L four-corner walls. Walls skipped
  // later only make these upper bounds. Example: a rim of 4 edges and 4 vertices with L = 2 adds 8
  // vertices, 8 faces and 32 corners.
  uint64_t layers = layers_of(*this);
  uint64_t bv = count_below(rim_vertices, nv), bc = count_below(rim_corners, nc);
  uint64_t out_v = size_add(nv, size_mul(layers, bv));
  uint64_t out_f = size_add(nf, size_mul(layers, bc));
  uint64_t out_c = size_add(nc, size_mul(4 * layers, bc));
  if (!check_output_size(this, out_v, out_c, out_f)) return;
  uint32_t L = static_cast<uint32_t>(layers);

  CMeshBuilder& out = output_mesh();
  out.reserve(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f), input);
  out.ensure_selection(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f));
  clear_output_sets(out);
  // The input vertices come first and in order, so input vertex v is output vertex v. This lets
  // bevel_step and the walls use input vertex indices on the output.
  out.add_vertices(input->positions->data(), nv);
  append_input_values(out, *input, true, true, true);

  // Copy k of rim vertex v is copies[v] + k.
  std::vector<MeshIndex> copies(nv, kNoIndex);
  // Copies are appended after the originals, L in a row per rim vertex. Example: nv = 10, rim
  // vertices 3 and 7 and L = 2 give copies[3] = 10 (vertices 10, 11) and copies[7] = 12.
  for (uint32_t v = 0; rim_vertices.find_next_set(v) && v < nv; ++v) {
    copies[v] = out.get_vertex_count();
    for (uint32_t k = 0; k < L; ++k) out.add_vertex((*input->positions)[v]);
  }
  // A vertex without copies, or one out of range, maps to itself.
  auto copy_of = [&](MeshIndex v, uint32_t k) { return v < nv && copies[v] != kNoIndex ? copies[v] + k : v; };

  CMeshSelection* result = out.get_selection();
  // Every input face produces exactly one output face here, in order, so a selected face's bit can
  // be set at its input index f.
  for (uint32_t f = 0; f < nf; ++f) {
    if (!ring[f]) {
      out.copy_face(input, f, 0, false);
      if (input->is_face_selected(f)) result->faces.set_bit(f, true);
      continue;
    }
    // A ring face is rebuilt with its rim vertices swapped for copy 0, keeping each corner's data
    // from the input corner c. The surroundings thereby detach from the selected region, which
    // keeps the original vertices.
    uint32_t g = out.add_polygon(input->get_smoothing_group(f), input->get_face_material(f));
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex c = input->get_face_first_corner(f);
    for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c))
      out.copy_corner_to_vertex(input, copy_of(input->get_corner_vertex(c), 0), g, c);
  }

  // Walls along every rim edge, from the region (B, A) out to the copies.
  uint32_t first_wall_face = out.get_face_count(), first_wall_corner = out.get_corner_count();
  // Each rim corner c stands for the edge from its vertex b to the next corner's vertex a.
  for (uint32_t c = 0; rim_corners.find_next_set(c) && c < nc; ++c) {
    MeshIndex next = input->get_next_in_face(c);
    MeshIndex b = input->get_corner_vertex(c), a = input->get_corner_vertex(next);
    // An edge whose far end has no copies (a rim that is not a loop) gets
    // no wall: there is nothing to join it to.
    if (b >= nv || a >= nv || copies[b] == kNoIndex || copies[a] == kNoIndex) continue;
    // The wall takes the smoothing group of the face across the edge, or that of its own face when
    // there is no twin. An across face that is selected yields the all-ones value. The sum then
    // gets nf added. Example: with nf = 6, a twin face of group 2 gives group 8.
    uint32_t face = input->get_corner_face(c);
    MeshIndex twin = input->get_corner_twin(c);
    uint32_t group;
    if (twin != kNoIndex) {
      uint32_t other = input->get_corner_face(twin);
      group = input->is_face_selected(other) ? 0xFFFFFFFFu : input->get_smoothing_group(other);
    } else {
      group = input->get_smoothing_group(face);
    }
    group += nf;
    MaterialId material = input->get_face_material(face);
    // For L > 1, quads join copy layer i to layer i + 1. The a side takes corner data from next
    // and the b side from c. With L = 1 this loop is skipped.
    for (uint32_t i = 0; i + 1 < L; ++i) {
      uint32_t g = out.add_polygon(group, material);
      out.copy_corner_to_vertex(input, copies[a] + i, g, next);
      out.copy_corner_to_vertex(input, copies[a] + i + 1, g, next);
      out.copy_corner_to_vertex(input, copies[b] + i + 1, g, c);
      out.copy_corner_to_vertex(input, copies[b] + i, g, c);
    }
    // The last quad closes the wall from copy layer L - 1 back to the original vertices b and a,
    // which the selected faces still use.
    uint32_t g = out.add_polygon(group, material);
    out.copy_corner_to_vertex(input, b, g, c);
    out.copy_corner_to_vertex(input, copies[b] + L - 1, g, c);
    out.copy_corner_to_vertex(input, copies[a] + L - 1, g, next);
    out.copy_corner_to_vertex(input, a, g, next);
  }

  // Twins are linked only after every face exists, so the walls pair with both the ring faces and
  // the selected faces.
  out.link_twins();
  // The face bits set above drive the derivation of the other kinds, the second sets and the
  // boundary for the output.
  result->update_from_kind(element_kind::kFaces, &out);
  result->weights.resize(out.get_vertex_count());
  // Walls and copies 1 to L - 1 join the second sets, and copy k weighs k / L. Example: L = 4
  // gives weights 0.25, 0.5 and 0.75. Copy 0 is left to the derivation above.
  if (L > 1) {
    if (out.get_corner_count() > first_wall_corner)
      result->second_corners.set_range(first_wall_corner, out.get_corner_count() - 1, true);
    if (out.get_face_count() > first_wall_face)
      result->second_faces.set_range(first_wall_face, out.get_face_count() - 1, true);
    for (uint32_t v = 0; v < nv; ++v) {
      if (copies[v] == kNoIndex) continue;
      for (uint32_t k = 1; k < L; ++k) {
        result->second_vertices.set_bit(copies[v] + k, true);
        result->weights[copies[v] + k] = static_cast<float>(k) / static_cast<float>(L);
      }
    }
  }
}

// Moves the output vertices of the rim corners of selected faces in place, without rebuilding.
// Because originals keep their indices in the output, input vertex v is written as output vertex
// v.
void CExtrude::bevel_step(CMesh* input) {
  CMeshSelection* selection = input ? input->get_selection() : nullptr;
  CMeshBuilder& out = output_mesh();
  if (!selection || !out.positions) return;
  // Face normals must be current before get_face_normal is read below.
  input->update_face_normals();
  float bevel = bevel_size();
  uint32_t nc = input->get_corner_count();
  const CDynamicBitSet& rim = selection->boundary_corners;
  for (uint32_t c = 0; rim.find_next_set(c) && c < nc; ++c) {
    uint32_t f = input->get_corner_face(c);
    if (!input->is_face_selected(f)) continue;
    MeshIndex v = input->get_corner_vertex(c);
    if (v >= out.get_vertex_count()) continue;
    Vector3 n = input->get_face_normal(f);
    MeshIndex previous = previous_corner(*input, c);
    Point3 moved;
    // When the previous corner is also on the rim, two inset edges meet at this vertex.
    if (rim.get_bit(previous)) {
      // Where the inset of c's edge meets the inset of the edge before it.
      Ray line = edge_inset_line(*input, c, n, bevel);
      // The line is reversed so that it runs from c's shifted origin back toward the previous
      // edge.
      line.direction = Vector3{-line.direction.x, -line.direction.y, -line.direction.z};
      Plane plane = edge_inset_plane(*input, previous, n);
      // Lowering d by the bevel moves the plane a bevel's distance along its normal when that
      // normal is unit, matching the shift of c's edge.
      plane.d -= bevel;
      // A line meets the plane on either side of its origin; only a line
      // parallel to the plane (t left 0 with a miss) has no point.
      float t = 0;
      if (!ray_plane_intersection(plane, line, t) && t == 0.0f) continue;
      moved = Point3{line.origin.x + t * line.direction.x, line.origin.y + t * line.direction.y,
                     line.origin.z + t * line.direction.z};
    } else {
      // Otherwise the vertex moves along its own edge's inset, scaled by the corner's value in
      // float channel 0. The scale is 1 when that channel is absent or the index is out of range.
      Vector3 inset = edge_inset_direction(*input, c, n);
      MeshIndex k = input->get_corner_float_index(0, c);
      float scale = input->floats && k < input->floats->count() ? (*input->floats)[k] : 1.0f;
      const Point3& p = input->get_corner_position(c);
      moved = Point3{p.x + bevel * inset.x * scale, p.y + bevel * inset.y * scale, p.z + bevel * inset.z * scale};
    }
    out.set_position(v, moved);
  }
}

// ---------------------------------------------------------------------------
// 4. CPolygonExtrude
// ---------------------------------------------------------------------------

void CPolygonExtrude::apply() {
  CMesh* input = selected_input(*this);
  if (!input) return;
  // Unlike CExtrude there is no position-only step: without a rebuild bit the output stays as it
  // was.
  if ((get_dirty() & 0x72u) == 0) return;
  CMeshSelection* selection = input->get_selection();
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();
  if (count_below(selection->faces, nf) == 0) return;
  input->update_face_normals();

  uint64_t layers = layers_of(*this);
  uint64_t selected_corners = 0, selected_faces = 0;
  // Per extruded face of n corners: L * n new vertices, one cap plus L * n walls, and n cap
  // corners plus 4 per wall. Example: one quad with L = 2 gives 8 vertices, 9 faces and 36
  // corners. The selected faces are not copied, so the face estimate is an upper bound.
  for (uint32_t f = 0; f < nf; ++f) {
    if (!input->is_face_selected(f)) continue;
    selected_corners += input->get_face_corner_count(f);
    ++selected_faces;
  }
  uint64_t out_v = size_add(nv, size_mul(layers, selected_corners));
  uint64_t out_f = size_add(size_add(nf, selected_faces), size_mul(layers, selected_corners));
  uint64_t out_c = size_add(nc, size_mul(size_add(size_mul(4, layers), 1), selected_corners));
  if (!check_output_size(this, out_v, out_c, out_f)) return;
  uint32_t L = static_cast<uint32_t>(layers);

  CMeshBuilder& out = output_mesh();
  out.reserve(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f), input);
  out.ensure_selection(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f));
  clear_output_sets(out);
  out.add_vertices(input->positions->data(), nv);
  // UVs only when the input has them: an empty UV channel would leave the
  // copied corners pointing at entry 0 of nothing.
  append_input_values(out, *input, true, true, true);

  // A selected face without corners has nothing to extrude: it stays as
  // it is (and so a huge layer count cannot make empty loops of it).
  auto extrudes = [&](uint32_t f) { return input->is_face_selected(f) && input->get_face_corner_count(f) > 0; };
  // Non-extruded faces are copied first, so output face indices no longer match input ones. f0 and
  // c0 mark where the new elements start.
  for (uint32_t f = 0; f < nf; ++f)
    if (!extrudes(f)) out.copy_face(input, f, 0, false);
  uint32_t f0 = out.get_face_count(), c0 = out.get_corner_count(), v0 = nv;

  struct Extruded {
    uint32_t face, first_vertex, cap;
  };
  std::vector<Extruded> extruded;
  CMeshSelection* result = out.get_selection();
  for (uint32_t f = 0; f < nf; ++f) {
    if (!extrudes(f)) continue;
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex first_corner = input->get_face_first_corner(f);
    // Layer k's vertex i is first + k * n + i, starting at the corner positions. These rely on the
    // face's corners being consecutive and are moved in the positions pass below.
    uint32_t first = out.get_vertex_count();
    for (uint32_t k = 0; k < L; ++k)
      for (uint32_t i = 0; i < n; ++i) out.add_vertex(input->get_corner_position(first_corner + i));
    // i wraps modulo n so the last side joins back to vertex 0. Example: with n = 4, vertex(1, 4)
    // is first + 4.
    auto vertex = [&](uint32_t k, uint32_t i) { return first + k * n + (i % n); };
    // The cap copies the face onto the last layer's vertices.
    uint32_t cap = out.copy_face_fresh_vertices(input, f, first + (L - 1) * n, false);
    result->faces.set_bit(cap, true);
    extruded.push_back({f, first, cap});
    MaterialId material = input->get_face_material(f);
    // The first ring of walls joins the face's original vertices to layer 0. The loop below then
    // adds L - 1 rings between successive layers.
    for (uint32_t i = 0; i < n; ++i) {
      MeshIndex ci = first_corner + i, cn = first_corner + (i + 1) % n;
      uint32_t g = out.add_polygon(ci, material);
      out.copy_corner_to_vertex(input, input->get_corner_vertex(ci), g, ci);
      out.copy_corner_to_vertex(input, input->get_corner_vertex(cn), g, cn);
      out.copy_corner_to_vertex(input, vertex(0, i + 1), g, cn);
      out.copy_corner_to_vertex(input, vertex(0, i), g, ci);
    }
    for (uint32_t k = 0; k + 1 < L; ++k) {
      for (uint32_t i = 0; i < n; ++i) {
        MeshIndex ci = first_corner + i, cn = first_corner + (i + 1) % n;
        uint32_t g = out.add_polygon(ci, material);
        out.copy_corner_to_vertex(input, vertex(k, i), g, ci);
        out.copy_corner_to_vertex(input, vertex(k, i + 1), g, cn);
        out.copy_corner_to_vertex(input, vertex(k + 1, i + 1), g, cn);
        out.copy_corner_to_vertex(input, vertex(k + 1, i), g, ci);
      }
    }
  }
  out.link_twins();

  // Selection: the new elements form the second sets, the caps and their
  // last layer the current sets; layer k weighs (k + 1) / L.
  uint32_t ov = out.get_vertex_count(), oc = out.get_corner_count(), of = out.get_face_count();
  // Every weight starts at 0, and then all elements from v0, f0 and c0 onward (walls, caps and
  // layers) form the second sets.
  result->weights.resize(ov);
  for (uint32_t v = 0; v < ov; ++v) result->weights[v] = 0.0f;
  if (ov > v0) result->second_vertices.set_range(v0, ov - 1, true);
  if (of > f0) result->second_faces.set_range(f0, of - 1, true);
  if (oc > c0) result->second_corners.set_range(c0, oc - 1, true);
  // Layer k weighs (k + 1) / L, so the last layer weighs 1 and forms the current vertices with the
  // cap's corners. Example: L = 2 gives 0.5 and 1.0.
  for (const Extruded& e : extruded) {
    uint32_t n = input->get_face_corner_count(e.face);
    mark_face_corners(FaceRef{&out, e.cap}, result->corners);
    for (uint32_t k = 0; k < L; ++k)
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = e.first_vertex + k * n + i;
        result->weights[v] = static_cast<float>(k + 1) / static_cast<float>(L);
        if (k + 1 == L) result->vertices.set_bit(v, true);
      }
  }
  // The boundary is recomputed from the sets written here; update_from_kind is not called, so
  // these current sets stand as set.
  result->update_boundary(&out);

  // Positions: the cap gets the full offset, layer k (k + 1) / L of it.
  float bevel = bevel_size(), height = extrusion_size();
  for (const Extruded& e : extruded) {
    uint32_t n = input->get_face_corner_count(e.face);
    MeshIndex first_corner = input->get_face_first_corner(e.face);
    Vector3 normal = input->get_face_normal(e.face);
    for (uint32_t i = 0; i < n; ++i) {
      MeshIndex ci = first_corner + i;
      Vector3 inset = corner_inset_direction(*input, ci, normal);
      // The full offset combines the bevel along the averaged corner inset with the height along
      // the face normal. Each layer gets that offset times its weight. Example: bevel 0, height 2
      // and L = 2 raise layer 0 by 1 and the cap by 2.
      Vector3 t{bevel * inset.x + normal.x * height, bevel * inset.y + normal.y * height,
                bevel * inset.z + normal.z * height};
      const Point3& p = input->get_corner_position(ci);
      for (uint32_t k = 0; k < L; ++k) {
        uint32_t v = e.first_vertex + k * n + i;
        float w = result->weights[v];
        out.set_position(v, Point3{p.x + t.x * w, p.y + t.y * w, p.z + t.z * w});
      }
    }
  }
}

// ---------------------------------------------------------------------------
// 5. CCopyPolygons
// ---------------------------------------------------------------------------

void CCopyPolygons::apply() {
  CMesh* input = selected_input(*this);
  if (!input) return;
  CMeshSelection* selection = input->get_selection();
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();
  uint64_t layers = layers_of(*this);
  uint64_t sv = count_below(selection->vertices, nv), sc = count_below(selection->corners, nc),
           sf = count_below(selection->faces, nf);
  // Upper bounds: a pass copies each selected face's vertices once.
  uint64_t per_v = 0, per_c = 0;
  for (uint32_t f = 0; f < nf; ++f)
    if (input->is_face_selected(f)) per_c += input->get_face_corner_count(f);
  // Each pass copies at most every selected face's corners and as many vertices, and the estimate
  // takes the larger of that and the selected counts.
  per_v = per_c;
  uint64_t out_v = size_add(nv, size_mul(layers, std::max(sv, per_v)));
  uint64_t out_c = size_add(nc, size_mul(layers, std::max(sc, per_c)));
  uint64_t out_f = size_add(nf, size_mul(layers, sf));
  if (!check_output_size(this, out_v, out_c, out_f)) return;
  // Without selected faces every pass would copy nothing.
  uint32_t L = sf == 0 ? 1 : static_cast<uint32_t>(layers);

  CMeshBuilder& out = output_mesh();
  out.reserve(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f), input);
  // The first call has no face set; each call in the loop appends one pass filtered by the
  // selected faces.
  out.copy_attributes(input, nullptr, false);
  // Each pass's first vertex, corner and face, and the end of the last.
  std::vector<uint32_t> first_v(L + 1), first_c(L + 1), first_f(L + 1);
  for (uint32_t k = 0; k < L; ++k) {
    first_v[k] = out.get_vertex_count();
    first_c[k] = out.get_corner_count();
    first_f[k] = out.get_face_count();
    out.copy_attributes(input, &selection->faces, true);
  }
  first_v[L] = out.get_vertex_count();
  first_c[L] = out.get_corner_count();
  first_f[L] = out.get_face_count();

  uint32_t ov = out.get_vertex_count();
  // The selection is sized only after all passes, when the final counts are known.
  out.ensure_selection(ov, out.get_corner_count(), out.get_face_count());
  clear_output_sets(out);
  CMeshSelection* result = out.get_selection();
  result->weights.resize(ov);
  for (uint32_t v = 0; v < ov; ++v) result->weights[v] = 0.0f;
  for (uint32_t k = 0; k < L; ++k) {
    bool last = k + 1 == L;
    // Pass k weighs (k + 1) / L, and the last pass weighs exactly 1 and alone forms the current
    // sets. Example: L = 3 gives 1/3, 2/3 and 1.
    float weight = last ? 1.0f : static_cast<float>(k + 1) / static_cast<float>(L);
    for (uint32_t v = first_v[k]; v < first_v[k + 1]; ++v) {
      result->second_vertices.set_bit(v, true);
      result->weights[v] = weight;
      if (last) result->vertices.set_bit(v, true);
    }
    // set_range takes an inclusive last index, so a pass that added no faces or corners is
    // skipped.
    if (first_f[k + 1] > first_f[k]) {
      result->second_faces.set_range(first_f[k], first_f[k + 1] - 1, true);
      if (last) result->faces.set_range(first_f[k], first_f[k + 1] - 1, true);
    }
    if (first_c[k + 1] > first_c[k]) {
      result->second_corners.set_range(first_c[k], first_c[k + 1] - 1, true);
      if (last) result->corners.set_range(first_c[k], first_c[k + 1] - 1, true);
    }
  }
  // Twins are linked after every pass is appended, and the boundary is then derived from the sets
  // above.
  out.link_twins();
  result->update_boundary(&out);
}
