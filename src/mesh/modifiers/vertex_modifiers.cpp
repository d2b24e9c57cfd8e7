// Align, smooth, plug hole and vertex merge.
//
// Sections:
//  1. CAlignVertices
//  2. CMeshSmooth
//  3. CPlugHole
//  4. CVertexMerge
#include "mesh/modifiers/vertex_modifiers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"
#include "node/geometry/geometry.h"
#include "node/util/long_work.h"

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

// Long passes over the corners of the input pass the long-work checkpoint
// every 65,536 corners, as the builder does.
constexpr uint32_t kCheckpointMask = (1u << 16) - 1;
constexpr const char* kPlugStep = "finding the holes to plug";

// CMesh::extract_selected_chain over a whole run of chains out of one bit
// set: the same chains in the same order, in time about linear in the
// corners. The mesh's own walk goes round the vertex ring from each chain
// corner and looks for the first set bit from the start of the set, which
// at a vertex that many open chains pass (a fan whose faces share no edge)
// costs the ring's length, and the set's, per corner.
//
// The chain's next corner after c is prev_in_face (r) for the first corner
// r after c round c's ring whose previous corner is set. The rings of the
// set corners (the only rings a walk goes round) are laid out once in
// walking order, and a union-find over those places skips the corners
// whose previous corner is clear: bits are only ever cleared, and clearing
// corner p leaves next_in_face (p) with nothing to offer. Meshes whose
// rings or face links do not close as they should are left to the mesh's
// own walk.
//
// Only the rings the walks go round are laid out, so what the extraction
// holds follows the rim, not the mesh: a hole in a mesh of millions of
// corners takes twenty bytes per corner on the rings of its rim vertices,
// beside two bits per corner of the mesh (the laid-out corners, and their
// counts word by word, which find a corner's place). It is built in two
// steps, so that a caller can check what the layout will take against the
// mesh budget before it is made: the constructor counts, lay_out makes it.
class ChainExtractor {
 public:
  ChainExtractor(const CMesh& mesh, CDynamicBitSet& set)
      : m_mesh(mesh), m_set(set), m_corner_count(mesh.get_corner_count()), m_laid_out(m_corner_count) {
    m_regular = faces_close() && count_rings();
  }

  // The bytes the extraction holds once laid out, the laid-out bits
  // included.
  uint64_t bytes() const {
    const uint64_t words = uint64_t{m_laid_out.word_count()} * sizeof(uint32_t);
    if (!m_regular) return words;
    // Order, ring bounds, skip and rank per place; the counts per word.
    const uint64_t per_place = sizeof(MeshIndex) + 4 * sizeof(uint32_t);
    return 2 * words + uint64_t{m_places} * per_place + sizeof(uint32_t);
  }

  // Lays out the rings of the set corners.
  void lay_out() {
    if (!m_regular) return;
    m_laid_out.clear();
    m_order.reserve(m_places);
    m_ring_begin.reserve(m_places);
    m_ring_end.reserve(m_places);
    for (uint32_t c = 0; m_set.find_next_set(c) && c < m_corner_count; ++c) {
      if (m_laid_out.get_bit(c)) continue;
      const uint32_t begin = static_cast<uint32_t>(m_order.size());
      MeshIndex r = c;
      do {
        m_laid_out.set_bit(r, true);
        m_order.push_back(r);
        if ((m_order.size() & kCheckpointMask) == 0) long_work_checkpoint(kPlugStep);
        r = m_mesh.get_next_round_vertex(r);
      } while (r != c);
      const uint32_t end = static_cast<uint32_t>(m_order.size());
      m_ring_begin.insert(m_ring_begin.end(), end - begin, begin);
      m_ring_end.insert(m_ring_end.end(), end - begin, end);
    }
    // A corner's place: the laid-out corners below it (counted word by
    // word, then within its word) number it among them.
    const uint32_t* words = m_laid_out.words();
    m_rank_base.resize(m_laid_out.word_count());
    for (uint32_t w = 0, below = 0; w < m_laid_out.word_count(); ++w) {
      m_rank_base[w] = below;
      below += static_cast<uint32_t>(std::popcount(words[w]));
    }
    m_place_by_rank.resize(m_places);
    for (uint32_t i = 0; i < m_places; ++i) m_place_by_rank[rank(m_order[i])] = i;
    m_skip.resize(size_t{m_places} + 1);
    for (uint32_t i = 0; i <= m_places; ++i) m_skip[i] = i;
    for (uint32_t i = 0; i < m_places; ++i)
      if (!m_set.get_bit(m_mesh.get_previous_in_face(m_order[i]))) m_skip[i] = i + 1;
  }

  // As CMesh::extract_selected_chain (after lay_out).
  bool extract(uint32_t& count, std::vector<MeshIndex>& out) {
    if (!m_regular) return const_cast<CMesh&>(m_mesh).extract_selected_chain(count, out, m_set);
    count = 0;
    out.clear();
    if (m_set.set_count() == 0 || !m_set.find_next_set(m_first)) return false;
    // A bit past the corners names no corner: the run ends there.
    if (m_first >= m_corner_count) return false;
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
  bool faces_close() const {
    const uint32_t n = m_corner_count;
    for (uint32_t r = 0; r < n; ++r) {
      if ((r & kCheckpointMask) == kCheckpointMask) long_work_checkpoint(kPlugStep);
      const MeshIndex p = m_mesh.get_previous_in_face(r);
      if (p >= n || m_mesh.get_next_in_face(p) != r) return false;
    }
    return true;
  }
  // Counts the corners of the rings of the set corners, checking that each
  // ring closes and that no corner is on two of them.
  bool count_rings() {
    const uint32_t n = m_corner_count;
    for (uint32_t c = 0; m_set.find_next_set(c) && c < n; ++c) {
      if (m_laid_out.get_bit(c)) continue;
      MeshIndex r = c;
      do {
        if (r >= n || m_laid_out.get_bit(r)) return false;
        m_laid_out.set_bit(r, true);
        if ((++m_places & kCheckpointMask) == 0) long_work_checkpoint(kPlugStep);
        r = m_mesh.get_next_round_vertex(r);
      } while (r != c);
    }
    return true;
  }
  // The number of laid-out corners below c.
  uint32_t rank(MeshIndex c) const {
    const uint32_t below = m_laid_out.words()[c >> 5] & ((1u << (c & 31)) - 1u);
    return m_rank_base[c >> 5] + static_cast<uint32_t>(std::popcount(below));
  }
  uint32_t place_of(MeshIndex c) const { return m_place_by_rank[rank(c)]; }
  void clear(MeshIndex c) {
    m_set.set_bit(c, false);
    // Its next corner's ring is laid out only when a set corner is on it.
    const MeshIndex next = m_mesh.get_next_in_face(c);
    if (!m_laid_out.get_bit(next)) return;
    const uint32_t place = place_of(next);
    m_skip[place] = place + 1;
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
  MeshIndex next_of(MeshIndex c) {
    const uint32_t at = place_of(c), begin = m_ring_begin[at], end = m_ring_end[at];
    uint32_t found = at + 1 < end ? find(at + 1) : end;
    if (found >= end) {
      found = find(begin);
      if (found >= at) return kNoIndex;
    }
    return m_mesh.get_previous_in_face(m_order[found]);
  }

  const CMesh& m_mesh;
  CDynamicBitSet& m_set;
  const uint32_t m_corner_count;
  bool m_regular = false;
  uint32_t m_first = 0;
  uint32_t m_places = 0;                  // corners on the laid-out rings
  CDynamicBitSet m_laid_out;              // corner -> on a laid-out ring
  std::vector<MeshIndex> m_order;         // place -> corner, ring by ring
  std::vector<uint32_t> m_ring_begin;     // place -> the first place of its ring
  std::vector<uint32_t> m_ring_end;       // place -> the end of its ring
  std::vector<uint32_t> m_skip;           // union-find over places
  std::vector<uint32_t> m_rank_base;      // word -> laid-out corners in the words before it
  std::vector<uint32_t> m_place_by_rank;  // the i-th laid-out corner (by index) -> its place
};

// The number of different vertices among the chain's corners.
uint32_t distinct_vertices(const CMesh& mesh, const MeshIndex* chain, uint32_t count, std::vector<MeshIndex>& scratch) {
  scratch.clear();
  for (uint32_t i = 0; i < count; ++i) scratch.push_back(mesh.get_corner_vertex(chain[i]));
  std::sort(scratch.begin(), scratch.end());
  return static_cast<uint32_t>(std::unique(scratch.begin(), scratch.end()) - scratch.begin());
}

// What the plugged output owns with these counts: its corners and faces
// with their index channels, a ring head per vertex and its selection. The
// vertex data (positions, UVs, colours, floats) is the input's, shared.
uint64_t plugged_output_bytes(const CMesh& input, uint64_t corners, uint64_t faces) {
  const uint64_t nv = input.get_vertex_count();
  uint64_t per_corner = sizeof(CornerRecord) + sizeof(MeshIndex);
  for (const IndexChannel* index : {input.corner_uv.get(), input.corner_float.get(), input.corner_colour.get()})
    if (index) per_corner += sizeof(MeshIndex);
  const uint64_t per_face = sizeof(FaceRecord) + sizeof(Vector3) + sizeof(MeshIndex) + sizeof(MaterialId);
  return size_add(size_add(size_mul(corners, per_corner), size_mul(faces, per_face)),
                  nv * sizeof(MeshIndex) + CMeshSelection::memory_size_for(nv, corners, faces));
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
  for (uint32_t c = 0; c < nc && c < open.bit_count(); ++c) {
    if ((c & kCheckpointMask) == kCheckpointMask) long_work_checkpoint(kPlugStep);
    if (input->get_corner_twin(c) != kNoIndex) open.set_bit(c, false);
  }

  // Before anything large is made, the output at its largest (every open
  // corner in a plug, a plug per three of them) together with what the
  // search for the loops holds (the layout of the rim's rings, the loops'
  // corners and their scratch copies) must fit the budget: both are held
  // at once while the output is built.
  ChainExtractor chains(*input, open);
  const uint64_t rim = open.set_count();
  const uint64_t searching = uint64_t{open.word_count()} * sizeof(uint32_t) + chains.bytes() +
                             (5 * rim + rim / 3 + 2) * sizeof(MeshIndex);
  if (!budget_allows(size_add(plugged_output_bytes(*input, nc + rim, nf + rim / 3 + 1), searching))) return;
  chains.lay_out();

  // Each loop becomes one face. A rim that is not a loop, or one that
  // touches fewer than three vertices, gives no face. The loops' corners
  // are kept one after the other, each loop ending where the next starts.
  std::vector<MeshIndex> loop_corners, corners, scratch;
  std::vector<uint32_t> loop_ends;
  loop_corners.reserve(rim);
  loop_ends.reserve(rim / 3 + 1);
  uint32_t count = 0;
  uint64_t extracted = 0;
  while (open.set_count() > 0) {
    if (!chains.extract(count, corners)) break;
    if ((extracted += count) > kCheckpointMask) {
      extracted = 0;
      long_work_checkpoint(kPlugStep);
    }
    if (count < 3 || distinct_vertices(*input, corners.data(), count, scratch) < 3) continue;
    loop_corners.insert(loop_corners.end(), corners.begin(), corners.begin() + count);
    loop_ends.push_back(static_cast<uint32_t>(loop_corners.size()));
  }
  const uint64_t total = loop_corners.size(), kept = loop_ends.size();
  // The budget was checked above, at the most the output could take.
  if (!within_output_limit(this, nv, nc + total, nf + kept + 1)) return;

  CMeshBuilder& out = output_mesh();
  out.reserve_on_vertices(static_cast<uint32_t>(nc + total), static_cast<uint32_t>(nf + kept + 1), input);
  for (uint32_t f = 0; f < nf; ++f) out.copy_face(input, f, 0, false);
  MaterialId material = nf > 0 ? input->get_face_material(0) : 0;
  uint32_t begin = 0;
  for (uint32_t end : loop_ends) {
    uint32_t g = out.add_polygon(kPlugSmoothingGroup, material);
    for (uint32_t i = begin; i < end; ++i) out.copy_corner(input, g, loop_corners[i]);
    begin = end;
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
