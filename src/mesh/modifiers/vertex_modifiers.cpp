// Align, smooth, plug hole and vertex merge.
//
// Sections:
//  1. CAlignVertices
//  2. CMeshSmooth
//  3. CPlugHole
//  4. CVertexMerge
#include "mesh/modifiers/vertex_modifiers.h"

#include <algorithm>
#include <cstring>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"
#include "node/geometry/geometry.h"

namespace {
// O shares everything of M but owns a copy of its positions.
void copy_positions(CMeshBuilder& out, CMesh* input) {
  uint32_t changed = 0;
  out.copy_from(input, mesh_change::kPositions, &changed);
  uint32_t nv = input->get_vertex_count();
  if (out.positions->count() != nv) out.positions->resize(nv);
  if (nv > 0) std::memcpy(out.positions->data(), input->positions->data(), sizeof(Point3) * nv);
  out.mark_changed(mesh_change::kPositions);
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. CAlignVertices
// ---------------------------------------------------------------------------

void CAlignVertices::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  input->update_face_normals();
  CMeshBuilder& out = output_mesh();
  copy_positions(out, input);
  CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  input->get_bounds(m_box, m_transform, &selection->vertices);

  uint32_t nv = input->get_vertex_count();
  const CDynamicBitSet& faces = selection->faces;
  for (uint32_t f = 0; faces.find_next_set(f) && f < input->get_face_count(); ++f) {
    int code = dominant_axis_code(input->get_face_normal(f));
    int axis = code & 3;
    const Point3& side = code < 4 ? m_box.maximum : m_box.minimum;
    float target = axis == 0 ? side.x : axis == 1 ? side.y : side.z;
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex c = input->get_face_first_corner(f);
    for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
      MeshIndex v = input->get_corner_vertex(c);
      if (v >= nv) continue;
      Point3 p = (*out.positions)[v];
      (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = target;
      out.set_position(v, p);
    }
  }
}

// ---------------------------------------------------------------------------
// 2. CMeshSmooth
// ---------------------------------------------------------------------------

const DescriptorTable& CMeshSmooth::inputs() {
  static const DescriptorTable table(nullptr,
                                     {mesh_input_entry(), value_port_entry("iterations", "Iterations", type_code::kInt)});
  return table;
}

void CMeshSmooth::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshBuilder& out = output_mesh();
  copy_positions(out, input);
  uint32_t nv = input->get_vertex_count();
  const Point3* p = input->positions->data();
  for (uint32_t v = 0; v < nv; ++v) {
    if (!input->is_vertex_selected(v)) continue;
    // A vertex that no face uses has no neighbours and stays where it is.
    MeshIndex start = input->vertex_corner && v < input->vertex_corner->count() ? input->get_vertex_corner(v) : kNoIndex;
    if (start == kNoIndex || start >= input->get_corner_count()) continue;
    Vector3 sum{0, 0, 0};
    uint32_t k = 0;
    MeshIndex c = start;
    do {
      const Point3& w = p[input->get_corner_vertex(input->get_next_in_face(c))];
      sum.x += w.x;
      sum.y += w.y;
      sum.z += w.z;
      ++k;
      c = input->get_next_round_vertex(c);
    } while (c != start && c < input->get_corner_count() && k < kRingLimit);
    float inverse = 1.0f / static_cast<float>(k);
    Point3 moved{(sum.x * inverse + p[v].x) * 0.5f, (sum.y * inverse + p[v].y) * 0.5f,
                 (sum.z * inverse + p[v].z) * 0.5f};
    out.set_position(v, moved);
  }
}

// ---------------------------------------------------------------------------
// 3. CPlugHole
// ---------------------------------------------------------------------------

namespace {
// The number of different vertices among the chain's corners.
uint32_t distinct_vertices(const CMesh& mesh, const std::vector<MeshIndex>& chain, std::vector<MeshIndex>& scratch) {
  scratch.clear();
  for (MeshIndex c : chain) scratch.push_back(mesh.get_corner_vertex(c));
  std::sort(scratch.begin(), scratch.end());
  return static_cast<uint32_t>(std::unique(scratch.begin(), scratch.end()) - scratch.begin());
}
}  // namespace

void CPlugHole::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();

  // The selected rim corners whose edges are open.
  CDynamicBitSet open(nc);
  open.assign(selection->boundary_corners);
  for (uint32_t c = 0; c < nc && c < open.bit_count(); ++c)
    if (input->get_corner_twin(c) != kNoIndex) open.set_bit(c, false);

  // Each loop becomes one face. A rim that is not a loop, or one that
  // touches fewer than three vertices, gives no face.
  size_t kept = 0;
  uint64_t total = 0;
  uint32_t count = 0;
  std::vector<MeshIndex> corners, scratch;
  while (open.set_count() > 0) {
    if (!input->extract_selected_chain(count, corners, open)) break;
    corners.resize(count);
    if (count < 3 || distinct_vertices(*input, corners, scratch) < 3) continue;
    if (m_chains.size() <= kept) m_chains.emplace_back();
    m_chains[kept++].assign(corners.begin(), corners.end());
    total += count;
  }
  if (!check_output_size(this, nv, nc + total, nf + kept + 1)) return;

  CMeshBuilder& out = output_mesh();
  out.reserve_on_vertices(static_cast<uint32_t>(nc + total), static_cast<uint32_t>(nf + kept + 1), input);
  for (uint32_t f = 0; f < nf; ++f) out.copy_face(input, f, 0, false);
  MaterialId material = nf > 0 ? input->get_face_material(0) : 0;
  for (size_t i = 0; i < kept; ++i) {
    uint32_t g = out.add_polygon(kPlugSmoothingGroup, material);
    for (MeshIndex c : m_chains[i]) out.copy_corner(input, g, c);
  }
  out.ensure_selection(nv, out.get_corner_count(), out.get_face_count());
  clear_output_sets(out);
  CMeshSelection* result = out.get_selection();
  if (out.get_face_count() > nf) result->faces.set_range(nf, out.get_face_count() - 1, true);
  out.link_twins();
  result->update_from_kind(element_kind::kFaces, &out);
}

// ---------------------------------------------------------------------------
// 4. CVertexMerge
// ---------------------------------------------------------------------------

const DescriptorTable& CVertexMerge::inputs() {
  static const DescriptorTable table(nullptr,
                                     {mesh_input_entry(), value_port_entry("tolerence", "Tolerence", type_code::kFloat)});
  return table;
}
