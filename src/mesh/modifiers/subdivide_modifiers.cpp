// Subdivide and smooth subdivide.
//
// Sections:
//  1. face_centroid
//  2. Ports and record
//  3. apply: sizes, edge points, faces, vertex rule
#include "mesh/modifiers/subdivide_modifiers.h"

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"
#include "node/geometry/geometry.h"

// ---------------------------------------------------------------------------
// 1. face_centroid
// ---------------------------------------------------------------------------

Vector3 face_centroid(FaceRef face) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  Vector3 sum{0, 0, 0};
  if (n == 0) return sum;
  MeshIndex c = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k, c = mesh->get_next_in_face(c)) {
    const Point3& p = mesh->get_corner_position(c);
    sum.x += p.x;
    sum.y += p.y;
    sum.z += p.z;
  }
  float inverse = 1.0f / static_cast<float>(n);
  return Vector3{sum.x * inverse, sum.y * inverse, sum.z * inverse};
}

// ---------------------------------------------------------------------------
// 2. Ports and record
// ---------------------------------------------------------------------------

template <class Base, bool Smooth>
const DescriptorTable& TSubdivideModifier<Base, Smooth>::inputs() {
  static const DescriptorTable table(
      nullptr, {CMeshModifierBase::mesh_input_entry(), value_port_entry("iterations", "Iterations", type_code::kInt),
                Smooth ? value_port_entry("smooth_mode", "Smooth mode", type_code::kInt)
                       : value_port_entry("subdivide_mode", "Subdivide mode", type_code::kInt)});
  return table;
}

template <class Base, bool Smooth>
void TSubdivideModifier<Base, Smooth>::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t words[2] = {static_cast<uint32_t>(m_mode.get()), static_cast<uint32_t>(m_iterations.get())};
  write_record_words(file, words, 2);
}

template <class Base, bool Smooth>
void TSubdivideModifier<Base, Smooth>::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[2] = {0, 0};
  if (!read_record_words(file, words, 2, "a subdivision record")) return;
  m_mode.value() = static_cast<int32_t>(words[0]);
  m_iterations.value() = static_cast<int32_t>(words[1]);
}

// ---------------------------------------------------------------------------
// 3. apply
// ---------------------------------------------------------------------------

namespace {
Point2 midpoint(const Point2& a, const Point2& b) { return Point2{(b.u - a.u) * 0.5f + a.u, (b.v - a.v) * 0.5f + a.v}; }

// The longest vertex ring of the output for which the bulk build's twins
// are certainly the ones link_twins finds (it searches 101 corners round a
// vertex).
constexpr uint32_t kBulkRingLimit = 100;

// Whether the input is tidy enough that the output's corners, rings and
// twins can be written directly and equal what add_edge and link_twins
// would make: every corner in a face, each face's corners consecutive in
// order (3 to kBulkRingLimit of them, no vertex twice), every directed
// edge once, twins exactly the opposite edges, and vertex rings holding
// every corner, none longer than kBulkRingLimit. Generator and subdivision
// outputs are; anything else takes the general build.
// open_edges tells whether some corner has no twin.
template <class IndexArray>
bool bulk_ready(const CMesh& input, IndexArray& mark, IndexArray& in_mark, bool& open_edges) {
  uint32_t nv = input.get_vertex_count(), nc = input.get_corner_count(), nf = input.get_face_count();
  if (!input.vertex_corner || input.vertex_corner->count() < nv || !input.corner_vertex) return false;
  const CornerRecord* cr = input.corners->data();
  const MeshIndex* vertex_of = input.corner_vertex->data();
  const FaceRecord* fr = input.faces->data();
  MeshIndex expected = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = fr[f].corner_count;
    MeshIndex first = fr[f].first_corner;
    if (first != expected || n < 3 || n > kBulkRingLimit || uint64_t{first} + n > nc) return false;
    for (uint32_t k = 0; k < n; ++k) {
      MeshIndex c = first + k;
      MeshIndex next = k + 1 < n ? c + 1 : first;
      MeshIndex prev = k > 0 ? c - 1 : first + n - 1;
      if (cr[c].face != f || cr[c].next_in_face != next || cr[c].prev_in_face != prev || vertex_of[c] >= nv)
        return false;
      for (uint32_t j = 0; j < k; ++j)
        if (vertex_of[first + j] == vertex_of[c]) return false;
    }
    expected += n;
  }
  if (expected != nc) return false;
  open_edges = false;
  for (MeshIndex c = 0; c < nc; ++c) {
    MeshIndex t = cr[c].twin;
    if (t == kNoIndex) {
      open_edges = true;
      continue;
    }
    if (t >= nc || cr[t].twin != c || vertex_of[t] != vertex_of[cr[c].next_in_face] ||
        vertex_of[cr[t].next_in_face] != vertex_of[c])
      return false;
  }
  // Round each vertex: no outgoing edge twice, and no corner without a twin
  // whose opposite edge exists (only looked for when some corner has none).
  mark.assign(nv, kNoIndex);
  if (open_edges) in_mark.assign(nv, kNoIndex);
  const MeshIndex* head_of = input.vertex_corner->data();
  uint64_t walked_total = 0;
  for (uint32_t v = 0; v < nv; ++v) {
    MeshIndex start = head_of[v];
    if (start == kNoIndex) continue;
    if (start >= nc) return false;
    uint32_t walked = 0;
    MeshIndex r = start;
    do {
      if (r >= nc || vertex_of[r] != v || ++walked > kBulkRingLimit) return false;
      MeshIndex to = vertex_of[cr[r].next_in_face];
      if (mark[to] == v) return false;
      mark[to] = v;
      if (open_edges) in_mark[vertex_of[cr[r].prev_in_face]] = v;
      r = cr[r].next_round_vertex;
    } while (r != start);
    walked_total += walked;
    if (!open_edges) continue;
    r = start;
    do {
      if (cr[r].twin == kNoIndex && in_mark[vertex_of[cr[r].next_in_face]] == v) return false;
      r = cr[r].next_round_vertex;
    } while (r != start);
  }
  return walked_total == nc;
}
}  // namespace

// The same faces, corners and values the general build makes through
// add_edge and link_twins, in the same order, written straight into the
// channels: every output face is known in advance. A split face's corner c
// becomes the quad (c's vertex, c's edge point, the centroid, the previous
// corner's edge point); a neighbour keeps its corners and gains an edge
// corner after each split edge. Twins follow from that structure: across a
// split edge the halves meet the other side's quads or the neighbour's
// gained corner, inside a split face consecutive quads meet at their
// spokes, and an unsplit edge keeps the input's twin.
template <class Base, bool Smooth>
void TSubdivideModifier<Base, Smooth>::build_faces_in_bulk(const CMesh& input, CMeshBuilder& out,
                                                           const CMeshSelection& selection, bool mark_faces) {
  uint32_t nc = input.get_corner_count(), nf = input.get_face_count();
  const CornerRecord* cr = input.corners->data();
  const MeshIndex* vertex_of = input.corner_vertex->data();
  const FaceRecord* fr = input.faces->data();
  const CDynamicBitSet& selected = selection.faces;
  bool has_uvs = input.uvs != nullptr;

  // Where each input corner's output corners start.
  m_out_corner.resize(nc);
  MeshIndex next_out = 0;
  uint32_t out_faces = 0, split_faces = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    MeshIndex first = fr[f].first_corner, end = first + fr[f].corner_count;
    if (selected.get_bit(f)) {
      for (MeshIndex c = first; c < end; ++c, next_out += 4) m_out_corner[c] = next_out;
      out_faces += fr[f].corner_count;
      ++split_faces;
    } else {
      ++out_faces;
      for (MeshIndex c = first; c < end; ++c) {
        m_out_corner[c] = next_out;
        next_out += m_edge_vertex[c] != kNoIndex ? 2 : 1;
      }
    }
  }
  // The centroids follow the edge points, one per split face in face order.
  MeshIndex next_centroid = out.get_vertex_count();
  out.add_vertices(nullptr, split_faces);
  Point3* out_position = out.positions->data();
  MeshIndex base = out.append_corner_block(next_out);
  uint32_t next_face = out.append_face_block(out_faces);
  FaceRecord* out_face = out.faces->data();
  MeshIndex* out_group = out.face_smoothing->data();
  MaterialId* out_material = out.face_material->data();
  auto open_face = [&](uint32_t group, MaterialId material) {
    out_group[next_face] = group;
    out_material[next_face] = material;
    return next_face++;
  };
  CornerRecord* oc = out.corners->data() + base;
  MeshIndex* ov = out.corner_vertex->data() + base;
  MeshIndex* ouv = out.corner_uv ? out.corner_uv->data() + base : nullptr;
  MeshIndex* ocol = out.corner_colour ? out.corner_colour->data() + base : nullptr;
  MeshIndex* oflt = out.corner_float ? out.corner_float->data() + base : nullptr;
  bool source_colours = input.colours != nullptr, source_floats = input.floats != nullptr;
  auto uv_index = [&](MeshIndex c) { return input.corner_uv ? input.get_corner_uv_index(0, c) : 0; };
  auto uv_of = [&](MeshIndex c) { return input.get_uv(0, uv_index(c)); };
  // Corners are put in index order, so each joins its vertex's ring as it
  // is written, as link_vertex_rings would link it afterwards.
  CornerRecord* all = out.corners->data();
  MeshIndex* head_of = out.vertex_corner->data();
  auto put = [&](MeshIndex k, uint32_t face, MeshIndex vertex, MeshIndex uv, MeshIndex source, MeshIndex next,
                 MeshIndex prev, MeshIndex twin) {
    MeshIndex round = CMeshBuilder::join_vertex_ring(all, head_of, vertex, base + k);
    oc[k] = CornerRecord{face, round, twin == kNoIndex ? kNoIndex : base + twin, base + next, base + prev};
    ov[k] = vertex;
    if (ouv) ouv[k] = uv;
    if (ocol) ocol[k] = source_colours ? input.get_corner_colour_index(0, source) : 0;
    if (oflt) oflt[k] = source_floats ? input.get_corner_float_index(0, source) : 0;
  };
  auto is_split = [&](MeshIndex c) { return selected.get_bit(cr[c].face); };

  CMeshSelection* result = out.get_selection();
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = fr[f].corner_count;
    MeshIndex first = fr[f].first_corner;
    MeshIndex last = first + n - 1;
    uint32_t group = input.get_smoothing_group(f);
    MaterialId material = input.get_face_material(f);
    if (selected.get_bit(f)) {
      const Vector3& centre = m_centroids[f];
      MeshIndex vf = next_centroid++;
      out_position[vf] = Point3{centre.x, centre.y, centre.z};
      MeshIndex uf = kNoIndex;
      if (has_uvs) {
        // The centroid's UV: the mean of the face's corner UVs.
        Point2 sum{0, 0};
        for (MeshIndex c = first; c <= last; ++c) {
          const Point2& uv = uv_of(c);
          sum.u += uv.u;
          sum.v += uv.v;
        }
        uf = out.add_uv(0, Point2{sum.u / static_cast<float>(n), sum.v / static_cast<float>(n)});
      }
      for (MeshIndex c = first; c <= last; ++c) {
        MeshIndex prev = c > first ? c - 1 : last, next = c < last ? c + 1 : first;
        uint32_t h = open_face(group, material);
        if (mark_faces) result->faces.set_bit(h, true);
        MeshIndex q = m_out_corner[c];
        out_face[h] = FaceRecord{4, base + q};
        MeshIndex t = cr[c].twin, tp = cr[prev].twin;
        MeshIndex twin0 = t == kNoIndex ? kNoIndex : is_split(t) ? m_out_corner[cr[t].next_in_face] + 3 : m_out_corner[t] + 1;
        MeshIndex twin3 = tp == kNoIndex ? kNoIndex : m_out_corner[tp];
        put(q, h, vertex_of[c], uv_index(c), c, q + 1, q + 3, twin0);
        put(q + 1, h, m_edge_vertex[c], m_edge_uv[c], c, q + 2, q, m_out_corner[next] + 2);
        put(q + 2, h, vf, uf, c, q + 3, q + 1, m_out_corner[prev] + 1);
        put(q + 3, h, m_edge_vertex[prev], m_edge_uv[prev], prev, q, q + 2, twin3);
      }
      continue;
    }
    uint32_t h = open_face(group, material);
    MeshIndex q0 = m_out_corner[first];
    MeshIndex q_end = last + 1 < nc ? m_out_corner[last + 1] : next_out;
    out_face[h] = FaceRecord{q_end - q0, base + q0};
    MeshIndex q_last = q_end - 1;
    for (MeshIndex c = first; c <= last; ++c) {
      MeshIndex q = m_out_corner[c];
      MeshIndex t = cr[c].twin;
      MeshIndex uv = input.uvs ? input.get_corner_uv_index(0, c) : 0;
      if (m_edge_vertex[c] == kNoIndex) {
        put(q, h, vertex_of[c], uv, c, q < q_last ? q + 1 : q0, q > q0 ? q - 1 : q_last,
            t == kNoIndex ? kNoIndex : m_out_corner[t]);
        continue;
      }
      // The edge is split: the far side is a selected face.
      put(q, h, vertex_of[c], uv, c, q + 1, q > q0 ? q - 1 : q_last, m_out_corner[cr[t].next_in_face] + 3);
      MeshIndex edge_uv = m_edge_uv[c];
      if (has_uvs && edge_uv == kNoIndex) {
        // Its two sides use different UVs: this side gets an entry of its
        // own, at the midpoint of its own two UVs.
        edge_uv = out.add_uv(0, midpoint(uv_of(c), uv_of(cr[c].next_in_face)));
        m_edge_uv[c] = edge_uv;
      }
      put(q + 1, h, m_edge_vertex[c], edge_uv, c, q + 1 < q_last ? q + 2 : q0, q, m_out_corner[t]);
    }
  }
}

template <class Base, bool Smooth>
void TSubdivideModifier<Base, Smooth>::apply() {
  CMesh* input = nullptr;
  if (!this->begin_apply(input)) return;
  CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();

  // Every edge of a selected face is split, whatever the corner set holds,
  // so no quadrilateral ever lacks its edge vertex. A selected face without
  // corners is copied as it is.
  uint64_t split_corners = 0, split_faces = 0;
  for (uint32_t f = 0; selection->faces.find_next_set(f) && f < nf; ++f) {
    uint32_t n = input->get_face_corner_count(f);
    if (n == 0) continue;
    split_corners += n;
    ++split_faces;
  }
  if (split_faces == 0) return;
  // Each split edge adds a vertex; each selected corner becomes a quad of
  // four corners; each neighbour gains at most one corner per split edge.
  uint64_t out_v = nv + split_corners + split_faces;
  uint64_t out_c = uint64_t{nc} + 4 * split_corners;
  uint64_t out_f = uint64_t{nf} + split_corners;
  if (!check_output_size(this, out_v, out_c, out_f)) return;

  CMeshBuilder& out = this->output_mesh();
  out.reserve(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f), input);
  out.ensure_selection(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f));
  clear_output_sets(out);
  const Point3* p = input->positions->data();
  out.add_vertices(p, nv);
  bool has_uvs = input->uvs != nullptr;
  append_input_values(out, *input, true, true, true);

  auto is_split = [&](uint32_t f) { return selection->faces.get_bit(f) && input->get_face_corner_count(f) > 0; };
  m_centroids.resize(nf);
  for (uint32_t f = 0; f < nf; ++f) m_centroids[f] = face_centroid(FaceRef{input, f});
  m_edge_vertex.assign(nc, kNoIndex);
  m_edge_uv.assign(nc, kNoIndex);
  auto uv_index = [&](MeshIndex c) { return input->corner_uv ? input->get_corner_uv_index(0, c) : 0; };
  auto uv_of = [&](MeshIndex c) { return input->get_uv(0, uv_index(c)); };

  // Edge points, in corner order.
  for (MeshIndex c = 0; c < nc; ++c) {
    uint32_t f = input->get_corner_face(c);
    if (f >= nf || !is_split(f)) continue;
    MeshIndex twin = input->get_corner_twin(c);
    MeshIndex next = input->get_next_in_face(c);
    if (m_edge_vertex[c] == kNoIndex) {
      Point3 point;
      lerp_vector3(point, p[input->get_corner_vertex(c)], p[input->get_corner_vertex(next)], 0.5f);
      if constexpr (Smooth) {
        // Catmull-Clark: the mean of the edge midpoint and the mean of the
        // two face points. A border edge keeps its midpoint.
        // A twin outside every face (a one-corner face's edge meets a
        // loose corner) has no face point: the midpoint stays.
        if (twin != kNoIndex && input->get_corner_face(twin) < nf) {
          const Vector3& a = m_centroids[f];
          const Vector3& b = m_centroids[input->get_corner_face(twin)];
          Vector3 fm{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
          point = Point3{(fm.x + point.x) * 0.5f, (fm.y + point.y) * 0.5f, (fm.z + point.z) * 0.5f};
        }
      }
      MeshIndex k = out.add_vertex(point);
      m_edge_vertex[c] = k;
      if (twin != kNoIndex && m_edge_vertex[twin] == kNoIndex) m_edge_vertex[twin] = k;
    }
    if (has_uvs && m_edge_uv[c] == kNoIndex) {
      MeshIndex u = out.add_uv(0, midpoint(uv_of(c), uv_of(next)));
      m_edge_uv[c] = u;
      if (twin != kNoIndex && m_edge_uv[twin] == kNoIndex && uv_index(input->get_next_in_face(twin)) == uv_index(c))
        m_edge_uv[twin] = u;
    }
  }

  CMeshSelection* result = out.get_selection();
  bool open_edges = true;
  bool bulk = bulk_ready(*input, m_mark, m_out_corner, open_edges);
  // Every face selected (the usual case): every output face is selected as
  // well, and its selection follows from the structure alone.
  uint32_t first_unselected = 0;
  bool all_selected = bulk && selection->faces.bit_count() >= nf &&
                      (!selection->faces.find_next_clear(first_unselected) || first_unselected >= nf);
  if (bulk) {
    build_faces_in_bulk(*input, out, *selection, !all_selected);
  } else {
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex first = input->get_face_first_corner(f);
    if (is_split(f)) {
      const Vector3& centre = m_centroids[f];
      MeshIndex vf = out.add_vertex(Point3{centre.x, centre.y, centre.z});
      MeshIndex uf = kNoIndex;
      if (has_uvs) {
        // The centroid's UV: the mean of the face's corner UVs.
        Point2 sum{0, 0};
        MeshIndex c = first;
        for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
          const Point2& uv = uv_of(c);
          sum.u += uv.u;
          sum.v += uv.v;
        }
        uf = out.add_uv(0, Point2{sum.u / static_cast<float>(n), sum.v / static_cast<float>(n)});
      }
      uint32_t group = input->get_smoothing_group(f);
      MaterialId material = input->get_face_material(f);
      MeshIndex c = first;
      for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
        MeshIndex prev = input->get_previous_in_face(c);
        uint32_t g = out.add_polygon(group, material);
        result->faces.set_bit(g, true);
        out.copy_corner_with_uv(input, input->get_corner_vertex(c), uv_index(c), g, c);
        out.copy_corner_with_uv(input, m_edge_vertex[c], m_edge_uv[c], g, c);
        out.copy_corner_with_uv(input, vf, uf, g, c);
        out.copy_corner_with_uv(input, m_edge_vertex[prev], m_edge_uv[prev], g, prev);
      }
      continue;
    }
    bool touched = false;
    MeshIndex c = first;
    for (uint32_t k = 0; k < n && !touched; ++k, c = input->get_next_in_face(c))
      touched = m_edge_vertex[c] != kNoIndex;
    if (!touched) {
      uint32_t g = out.copy_face(input, f, 0, false);
      if (selection->faces.get_bit(f)) result->faces.set_bit(g, true);
      continue;
    }
    // A neighbour keeps its corners and gains the vertex of each split edge.
    uint32_t g = out.add_polygon(input->get_smoothing_group(f), input->get_face_material(f));
    c = first;
    for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
      out.copy_corner(input, g, c);
      if (m_edge_vertex[c] == kNoIndex) continue;
      MeshIndex uv = m_edge_uv[c];
      if (has_uvs && uv == kNoIndex) {
        // Its two sides use different UVs: this side gets an entry of its
        // own, at the midpoint of its own two UVs.
        uv = out.add_uv(0, midpoint(uv_of(c), uv_of(input->get_next_in_face(c))));
        m_edge_uv[c] = uv;
      }
      out.copy_corner_with_uv(input, m_edge_vertex[c], uv, g, c);
    }
  }
  }

  if constexpr (Smooth) {
    // Vertex rule: P' = ((n - 3) P + 2 R + Q) / n with Q the mean of the
    // face points and R the mean of the edge midpoints around the vertex.
    const CDynamicBitSet& vertices = selection->vertices;
    for (uint32_t i = 0; vertices.find_next_set(i) && i < nv; ++i) {
      MeshIndex start = input->vertex_corner && i < input->vertex_corner->count() ? input->get_vertex_corner(i) : kNoIndex;
      // A vertex that no face uses has no ring: it stays where it is.
      if (start == kNoIndex || start >= nc) continue;
      Vector3 fs{0, 0, 0}, rs{0, 0, 0};
      float n = 0.0f;
      uint32_t walked = 0;
      MeshIndex c = start;
      do {
        ++walked;
        // A corner outside every face adds neither a face point nor an edge.
        if (input->get_corner_face(c) >= nf) {
          c = input->get_next_round_vertex(c);
          continue;
        }
        const Vector3& centre = m_centroids[input->get_corner_face(c)];
        fs.x += centre.x;
        fs.y += centre.y;
        fs.z += centre.z;
        Vector3 mid;
        lerp_vector3(mid, p[input->get_corner_vertex(c)], p[input->get_corner_vertex(input->get_next_in_face(c))], 0.5f);
        rs.x += mid.x;
        rs.y += mid.y;
        rs.z += mid.z;
        n += 1.0f;
        c = input->get_next_round_vertex(c);
      } while (c != start && c < nc && walked < kRingLimit);
      if (n == 0.0f) continue;
      const Point3& q = p[i];
      float a = (n - 3.0f) / n, b = 2.0f / n / n, d = 1.0f / (n * n);
      out.set_position(i, Point3{a * q.x + b * rs.x + d * fs.x, a * q.y + b * rs.y + d * fs.y,
                                 a * q.z + b * rs.z + d * fs.z});
    }
  }

  // Twins first, so that the derived boundary sets see the shared edges.
  if (!bulk) out.link_twins();
  if (all_selected) {
    result->update_all_faces_of_bulk_mesh(&out, open_edges);
  } else {
    result->update_from_kind(element_kind::kFaces, &out);
  }
}

template class TSubdivideModifier<CMeshModifierBase, false>;
template class TSubdivideModifier<CDeformModifierBase, true>;
