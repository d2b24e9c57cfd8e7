// Delete, triangulate and detach.
//
// Sections:
//  1. CDeleteElements
//  2. CTriangulate
//  3. CDetach
#include "mesh/modifiers/topology_modifiers.h"

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"

// ---------------------------------------------------------------------------
// 1. CDeleteElements
// ---------------------------------------------------------------------------

void CDeleteElements::apply() {
  // begin_apply hands over the input mesh; when it returns false, nothing below runs and the
  // output keeps whatever begin_apply left in it.
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  CMeshBuilder& out = output_mesh();
  out.reserve(input->get_vertex_count(), input->get_corner_count(), input->get_face_count(), input);
  clear_output_sets(out);
  std::vector<MeshIndex> vertex_map;
  // Builds the output from the input with the selected faces passed along. vertex_map maps each
  // input vertex to its output index, or kNoIndex when it did not survive; the rim loop below
  // relies on it.
  out.copy_attributes(input, &selection->faces, false, &vertex_map);
  out.ensure_selection(out.get_vertex_count(), out.get_corner_count(), out.get_face_count());
  out.link_twins();

  // The rim of the removed region: boundary vertices that survived.
  CMeshSelection* result = out.get_selection();
  // find_next_set moves v forward to the next set bit and fails when none is left. A rim vertex
  // comes out selected only if the map gives it an output index inside the selection's bit range.
  const CDynamicBitSet& rim = selection->boundary_vertices;
  for (uint32_t v = 0; rim.find_next_set(v); ++v) {
    MeshIndex n = v < vertex_map.size() ? vertex_map[v] : kNoIndex;
    if (n != kNoIndex && n < result->vertices.bit_count()) result->vertices.set_bit(n, true);
  }
  // The vertex bits are the source here; the other selection sets are derived from them.
  result->update_from_kind(element_kind::kVertices, &out);
}

// ---------------------------------------------------------------------------
// 2. CTriangulate
// ---------------------------------------------------------------------------

const DescriptorTable& CTriangulate::inputs() {
  // Port order matches get_input_value: 0 is the mesh, 1 is iterations, 2 is the type.
  static const DescriptorTable table(nullptr, {mesh_input_entry(),
                                               value_port_entry("iterations", "Iterations", type_code::kInt),
                                               value_port_entry("triangulate_type", "Triangulate type",
                                                                type_code::kInt)});
  return table;
}

IUnknown* CTriangulate::get_input_value(uint32_t input) {
  if (input == 1) return &m_iterations;
  if (input == 2) return &m_type;
  return nullptr;
}

void CTriangulate::add_triangle(const CMesh& input, uint32_t f, MeshIndex a, MeshIndex b, MeshIndex c) {
  CMeshBuilder& out = output_mesh();
  uint32_t g = out.add_polygon(input.get_smoothing_group(f), input.get_face_material(f));
  out.copy_corner(&input, g, a);
  out.copy_corner(&input, g, b);
  out.copy_corner(&input, g, c);
}

void CTriangulate::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  if (!input->get_selection()) return;
  // The triangulator takes the cached face normals; a mesh fresh from the
  // builder holds zeros there until they are refreshed.
  input->update_face_normals();

  // Cutting an n-corner face gives n-2 triangles, which is 3n-6 corners in place of n. That adds
  // 2n-6 corners and n-3 faces. For a pentagon: 9 corners instead of 5 (+4), and 3 faces instead
  // of 1 (+2). The totals stay 64-bit so the size check sees them before they are narrowed at the
  // reserve.
  uint32_t nf = input->get_face_count();
  uint64_t corners = input->get_corner_count(), faces = nf;
  for (uint32_t f = 0; f < nf; ++f) {
    if (!input->is_face_selected(f)) continue;
    uint64_t n = input->get_face_corner_count(f);
    if (n > 3) {
      corners += 2 * n - 6;
      faces += n - 3;
    }
  }
  if (!check_output_size(this, input->get_vertex_count(), corners, faces)) return;

  CMeshBuilder& out = output_mesh();
  // Vertices are not added. The output keeps the input's vertices, and only corners and faces are
  // reserved.
  out.reserve_on_vertices(static_cast<uint32_t>(corners), static_cast<uint32_t>(faces), input);
  m_triangulator.set_work_limit(cutting_work_limit());
  m_fan_notice.begin();
  for (uint32_t f = 0; f < nf; ++f) {
    if (!input->is_face_selected(f)) {
      out.copy_face(input, f, 0, false);
      continue;
    }
    uint32_t n = input->get_face_corner_count(f);
    if (n < 3) continue;  // no triangle to make
    // triangulate_strips writes runs into this buffer: a length k followed by k corner indices.
    m_words.resize(4 * size_t{n} + 1);
    uint32_t written = m_triangulator.triangulate_strips(FaceRef{input, f}, m_words.data());
    m_fan_notice.count(m_triangulator, n);
    uint32_t triangles = 0;
    for (uint32_t at = 0; at < written;) {
      uint32_t k = m_words[at];
      // Parsing stops at a zero-length run or at a run that would go past the written words.
      if (k == 0 || at + 1 + k > written) break;
      const uint32_t* run = &m_words[at + 1];
      // A run of k corners yields k-2 triangles; for k=5 these are t=0,1,2.
      for (uint32_t t = 0; t + 2 < k; ++t, ++triangles) {
        // Strip winding: every other triangle runs backwards.
        if (t % 2 == 0) {
          add_triangle(*input, f, run[t], run[t + 1], run[t + 2]);
        } else {
          add_triangle(*input, f, run[t + 2], run[t + 1], run[t]);
        }
      }
      at += 1 + k;
    }
    // The strips stop when no ear is left to cut (self-touching or badly
    // projected rings), or past the bound on cutting work when the sweep
    // cannot cut what is left (a ring that crosses itself); the rest of the
    // ring becomes a fan in face order, so no part of the face is lost.
    if (triangles < n - 2 && m_triangulator.corner_count() >= 3) {
      const TriangulatorRecord* head = m_triangulator.head();
      const TriangulatorRecord* second = head->next;
      for (uint32_t k = 0; k + 2 < m_triangulator.corner_count(); ++k, second = second->next)
        add_triangle(*input, f, head->corner, second->corner, second->next->corner);
    }
  }
  m_fan_notice.end(describe() + ": cutting the selected concave faces", "they become fans");

  // The vertex count is the input's, because the vertices were passed through unchanged.
  out.ensure_selection(input->get_vertex_count(), out.get_corner_count(), out.get_face_count());
  CMeshSelection* result = out.get_selection();
  clear_output_sets(out);
  result->vertices.assign(input->get_selection()->vertices);
  out.link_twins();
  result->update_from_kind(element_kind::kVertices, &out);
}

// ---------------------------------------------------------------------------
// 3. CDetach
// ---------------------------------------------------------------------------

void CDetach::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshSelection* selection = input->get_selection();
  // With no face selected there is nothing to separate.
  if (!selection || selection->faces.set_count() == 0) return;

  uint32_t nv = input->get_vertex_count(), nf = input->get_face_count();
  const CDynamicBitSet& rim = selection->boundary_vertices;
  uint64_t copies = 0;
  // Counting stops at the first rim bit at or past nv. The loop at the duplicate step uses the
  // same test, so the reserve matches what is added.
  for (uint32_t v = 0; rim.find_next_set(v) && v < nv; ++v) ++copies;
  if (!check_output_size(this, nv + copies, input->get_corner_count(), nf)) return;

  CMeshBuilder& out = output_mesh();
  out.reserve(static_cast<uint32_t>(nv + copies), input->get_corner_count(), nf, input);
  clear_output_sets(out);
  // The originals go in first so that indices 0..nv-1 match the input. The copies follow from nv
  // onward, in rim order.
  out.add_vertices(input->positions->data(), nv);
  // Copied corners keep the input's value indices.
  append_input_values(out, *input, true, true, true);

  std::vector<MeshIndex> duplicate(nv, kNoIndex);
  for (uint32_t v = 0; rim.find_next_set(v) && v < nv; ++v) duplicate[v] = out.add_vertex((*input->positions)[v]);

  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t g = out.add_polygon(input->get_smoothing_group(f), input->get_face_material(f));
    bool selected = input->is_face_selected(f);
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex c = input->get_face_first_corner(f);
    for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
      MeshIndex v = input->get_corner_vertex(c);
      // Only corners of selected faces move to the copies. Unselected faces keep the original rim
      // vertices, and that is what splits the region off.
      if (selected && v < nv && duplicate[v] != kNoIndex) {
        out.copy_corner_to_vertex(input, duplicate[v], g, c);
      } else {
        out.copy_corner(input, g, c);
      }
    }
  }

  out.ensure_selection(out.get_vertex_count(), out.get_corner_count(), out.get_face_count());
  clear_output_sets(out);
  CMeshSelection* result = out.get_selection();
  // Each input face is emitted once and in order, so the input's face indices stay valid in the
  // output.
  result->faces.assign(selection->faces);
  out.link_twins();
  result->update_from_kind(element_kind::kFaces, &out);
}
