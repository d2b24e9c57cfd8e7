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
#include <vector>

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

// CMesh::extract_selected_chain over a whole run of chains out of one bit
// set: the same chains in the same order, in time about linear in the
// corners. The mesh's own walk goes round the vertex ring from each chain
// corner and looks for the first set bit from the start of the set, which
// at a vertex that many open chains pass (a fan whose faces share no edge)
// costs the ring's length, and the set's, per corner.
//
// The chain's next corner after c is prev_in_face (r) for the first corner
// r after c round c's ring whose previous corner is set. Each ring is laid
// out once in walking order, and a union-find over those places skips the
// corners whose previous corner is clear: bits are only ever cleared, and
// clearing corner p leaves next_in_face (p) with nothing to offer. Meshes
// whose rings or face links do not close as they should are left to the
// mesh's own walk.
class ChainExtractor {
 public:
  ChainExtractor(const CMesh& mesh, CDynamicBitSet& set) : m_mesh(mesh), m_set(set) {
    const uint32_t n = mesh.get_corner_count();
    m_regular = lay_out_rings(n) && faces_close(n);
    if (!m_regular) return;
    m_skip.resize(n + 1);
    for (uint32_t i = 0; i <= n; ++i) m_skip[i] = i;
    for (uint32_t i = 0; i < n; ++i)
      if (!m_set.get_bit(mesh.get_previous_in_face(m_order[i]))) m_skip[i] = i + 1;
  }

  // As CMesh::extract_selected_chain.
  bool extract(uint32_t& count, std::vector<MeshIndex>& out) {
    if (!m_regular) return const_cast<CMesh&>(m_mesh).extract_selected_chain(count, out, m_set);
    count = 0;
    out.clear();
    if (m_set.set_count() == 0 || !m_set.find_next_set(m_first)) return false;
    // A bit past the corners names no corner: the run ends there.
    if (m_first >= m_place.size()) return false;
    const MeshIndex start = m_first;
    MeshIndex c = start;
    for (;;) {
      out.push_back(c);
      if (!m_set.get_bit(c)) return true;
      clear(c);
      ++count;
      const MeshIndex next = next_of(c);
      if (next == kNoIndex || next == start) break;
      c = next;
    }
    return count > 0;
  }

 private:
  // Every corner on exactly one ring that closes; each ring's corners laid
  // out in walking order from its lowest corner.
  bool lay_out_rings(uint32_t n) {
    m_place.assign(n, kNoIndex);
    m_ring_begin.assign(n, 0);
    m_ring_end.assign(n, 0);
    m_order.reserve(n);
    for (uint32_t c = 0; c < n; ++c) {
      if (m_place[c] != kNoIndex) continue;
      const uint32_t begin = static_cast<uint32_t>(m_order.size());
      MeshIndex r = c;
      do {
        if (r >= n || m_place[r] != kNoIndex) return false;
        m_place[r] = static_cast<uint32_t>(m_order.size());
        m_order.push_back(r);
        r = m_mesh.get_next_round_vertex(r);
      } while (r != c);
      const uint32_t end = static_cast<uint32_t>(m_order.size());
      for (uint32_t i = begin; i < end; ++i) {
        m_ring_begin[i] = begin;
        m_ring_end[i] = end;
      }
    }
    return true;
  }
  bool faces_close(uint32_t n) const {
    for (uint32_t r = 0; r < n; ++r) {
      const MeshIndex p = m_mesh.get_previous_in_face(r);
      if (p >= n || m_mesh.get_next_in_face(p) != r) return false;
    }
    return true;
  }
  // The first place at or after i whose corner has its previous corner set
  // (or the end of all places).
  uint32_t find(uint32_t i) {
    uint32_t root = i;
    while (m_skip[root] != root) root = m_skip[root];
    while (m_skip[i] != root) {
      const uint32_t up = m_skip[i];
      m_skip[i] = root;
      i = up;
    }
    return root;
  }
  void clear(MeshIndex c) {
    m_set.set_bit(c, false);
    const uint32_t place = m_place[m_mesh.get_next_in_face(c)];
    m_skip[place] = place + 1;
  }
  MeshIndex next_of(MeshIndex c) {
    const uint32_t at = m_place[c], begin = m_ring_begin[at], end = m_ring_end[at];
    uint32_t found = at + 1 < end ? find(at + 1) : end;
    if (found >= end) {
      found = find(begin);
      if (found >= at) return kNoIndex;
    }
    return m_mesh.get_previous_in_face(m_order[found]);
  }
  const CMesh& m_mesh;
  CDynamicBitSet& m_set;
  bool m_regular = false;
  uint32_t m_first = 0;
  std::vector<MeshIndex> m_order;       // corners, ring by ring
  std::vector<uint32_t> m_place;       // corner -> its place in m_order
  std::vector<uint32_t> m_ring_begin;  // place -> the first place of its ring
  std::vector<uint32_t> m_ring_end;    // place -> the end of its ring
  std::vector<uint32_t> m_skip;        // union-find over places
};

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
  ChainExtractor chains(*input, open);
  while (open.set_count() > 0) {
    if (!chains.extract(count, corners)) break;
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
