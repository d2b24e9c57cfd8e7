// Sections:
//   1. Shared steps: the rebuild, kept UVs, the cube face table
//   2. CUVCube
//   3. CUVPlane
#include "mesh/modifiers/uv_modifiers.h"

#include <cmath>
#include <vector>

#include "mesh/mesh_selection.h"

// ---------------------------------------------------------------------------
// 1. Shared steps
// ---------------------------------------------------------------------------
namespace {

constexpr float kAtlasScaleU = 0.328125f;   // 21/64
constexpr float kAtlasScaleV = 0.4921875f;  // 63/128
constexpr float kAtlasMargin = 0.0078125f;  // 1/128

// Points the slot at the input's channel. A channel of the output's own in
// the slot is disowned first, so it is freed once nobody holds it.
template <class T>
void share_channel(CMesh& out, ChannelSlot<T>& slot, TMeshChannel<T>* theirs) {
  if (slot.get() == theirs) return;
  if (slot.get() && slot->owner() == &out) slot->set_owner(nullptr);
  slot = theirs;
}

// Refills the output with the input's vertices and faces, corner by corner,
// and answers the output corner of every input corner (kNoIndex where the
// builder refused one). Colour and float values are shared with the input
// afterwards: the copied corner indices point into the input's channels,
// and a UV projection changes neither.
std::vector<MeshIndex> rebuild_on_input(CMesh* input, CMeshBuilder& out) {
  const uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();
  out.reserve(nv, nc, nf, input);
  if (out.uvs) out.uvs->reserve(nc);
  out.add_vertices(input->positions->data(), nv);
  std::vector<MeshIndex> corner_map(nc, kNoIndex);
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t face = out.add_polygon(input->get_smoothing_group(f), input->get_face_material(f));
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex c = input->get_face_first_corner(f);
    for (uint32_t k = 0; k < n && c < nc; ++k) {
      corner_map[c] = out.copy_corner(input, face, c);
      c = input->get_next_in_face(c);
    }
  }
  share_channel(out, out.colours, input->colours.get());
  share_channel(out, out.floats, input->floats.get());
  return corner_map;
}

// Gives every input corner c for which keeps (c) holds its input UV as an
// entry of the output, through a map so that corners sharing an input entry
// share the new one. A corner whose input UV index is -1 or past the input's
// UVs keeps -1.
template <typename Keeps>
void keep_input_uvs(const CMesh* input, CMeshBuilder& out, const std::vector<MeshIndex>& corner_map,
                    Keeps&& keeps) {
  const uint32_t nc = input->get_corner_count(), input_uvs = input->get_uv_count();
  const uint32_t out_corners = out.get_corner_count();
  std::vector<MeshIndex> new_index(input_uvs, kNoIndex);
  for (uint32_t c = 0; c < nc; ++c) {
    if (!keeps(c)) continue;
    MeshIndex target = corner_map[c];
    if (target == kNoIndex || target >= out_corners) continue;
    MeshIndex k = input->get_corner_uv_index(0, c);
    MeshIndex kept = kNoIndex;
    if (k < input_uvs) {
      if (new_index[k] == kNoIndex) new_index[k] = out.add_uv(0, input->get_uv(0, k));
      kept = new_index[k];
    }
    // Without a UV channel nothing refers to an entry.
    if (out.corner_uv) out.set_corner_uv_index(0, kept, target);
  }
}

// Gives the output a copy of the input's selection (or none).
void copy_selection(const CMesh* input, CMeshBuilder& out) {
  const CMeshSelection* from = input->get_selection();
  if (!from) return;
  if (!out.get_selection())
    out.ensure_selection(input->get_vertex_count(), input->get_corner_count(), input->get_face_count());
  if (CMeshSelection* to = out.get_selection()) to->copy_from(*from);
}

Matrix4 rotation_translation(bool about_y, float angle, float tx, float ty, float tz) {
  Matrix4 m{};
  float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  if (about_y) {
    m.m[0] = c;
    m.m[2] = s;
    m.m[8] = -s;
    m.m[10] = c;
    m.m[5] = 1;
  } else {
    m.m[0] = 1;
    m.m[5] = c;
    m.m[6] = s;
    m.m[9] = -s;
    m.m[10] = c;
  }
  m.m[12] = tx;
  m.m[13] = ty;
  m.m[14] = tz;
  m.m[15] = 1;
  return m;
}

// The three projections a face cell is made of: fit, face matrix, atlas.
Point2 atlas_uv(const Point3& position, const Matrix4& fit, const Matrix4& face) {
  Point3 q, r;
  vec3_transform_coord(q, position, fit);
  vec3_transform_coord(r, q, face);
  return Point2{r.x * kAtlasScaleU + kAtlasMargin, r.y * kAtlasScaleV + kAtlasMargin};
}

}  // namespace

void keep_unselected_uvs(const CMesh* input, CMeshBuilder* output) {
  if (!input || !output) return;
  std::vector<MeshIndex> identity(input->get_corner_count());
  for (uint32_t c = 0; c < identity.size(); ++c) identity[c] = c;
  const CMeshSelection* selection = input->get_selection();
  keep_input_uvs(input, *output, identity, [&](uint32_t c) { return !selection || !selection->corners.get_bit(c); });
}

const Matrix4* cube_face_matrices() {
  const float pi = 3.14159265358979323846f;
  static const Matrix4 table[7] = {
      rotation_translation(true, pi / 2, 3, 0, 0),   rotation_translation(false, -pi / 2, 1, 0, 0),
      identity_matrix(),                             identity_matrix(),
      rotation_translation(true, 3 * pi / 2, 2, 1, 0), rotation_translation(false, -3 * pi / 2, 1, 2, 0),
      rotation_translation(true, pi, 1, 1, 0)};
  return table;
}

// ---------------------------------------------------------------------------
// 2. CUVCube
// ---------------------------------------------------------------------------

void CUVCube::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  const CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  input->update_face_normals();
  Box3 box;
  input->get_bounds(box, m_local, &selection->vertices);
  m_fit = box_map_matrix(box.minimum, box.maximum, Point3{0, 0, 0}, Point3{1, 1, 1});

  CMeshBuilder& out = output_mesh();
  std::vector<MeshIndex> corner_map = rebuild_on_input(input, out);
  keep_input_uvs(input, out, corner_map, [&](uint32_t c) { return !selection->corners.get_bit(c); });

  // Every face, selected or not, gets its cell: the selection only decides
  // the box fitted to the unit cube.
  const Matrix4* faces = cube_face_matrices();
  const uint32_t nf = input->get_face_count(), nc = input->get_corner_count(), nv = input->get_vertex_count();
  const Point3* positions = input->positions->data();
  for (uint32_t f = 0; f < nf; ++f) {
    const Matrix4& face = faces[dominant_axis_code(input->get_face_normal(f))];
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex c = input->get_face_first_corner(f);
    for (uint32_t k = 0; k < n && c < nc; ++k, c = input->get_next_in_face(c)) {
      MeshIndex target = corner_map[c];
      MeshIndex v = input->get_corner_vertex(c);
      if (target == kNoIndex || v >= nv) continue;
      uint32_t uv = out.add_uv(0, atlas_uv(positions[v], m_fit, face));
      out.set_corner_uv_index(0, uv, target);
    }
  }
  copy_selection(input, out);
  out.link_twins();
}

void CUVCube::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  write_local(file);
}

void CUVCube::read_binary(FILE* file) {
  if (node_read_binary_base(this, file)) read_local(file);
}

// ---------------------------------------------------------------------------
// 3. CUVPlane
// ---------------------------------------------------------------------------

void CUVPlane::refresh_projected_uvs(CMesh* input) {
  const CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  CMeshBuilder& out = output_mesh();
  const CDynamicBitSet& selected = selection->vertices;
  const uint32_t count = selected.set_count();
  if (count == 0) return;
  // The refresh writes over the last entries of the output: it needs as
  // many as there are selected vertices, of the output's own, and a
  // position for each of them.
  if (out.get_uv_count() < count || !out.owns(out.uvs) || !input->positions ||
      selected.last_set() >= input->get_vertex_count())
    return;
  uint32_t k = out.get_uv_count() - count;
  const Point3* positions = input->positions->data();
  for (uint32_t v = 0; selected.find_next_set(v); ++v) {
    Point3 p;
    vec3_transform_coord(p, positions[v], m_local);
    out.set_uv(0, k++, Point2{p.x, p.y});
  }
}

void CUVPlane::apply() {
  CMesh* input = read_input_mesh();
  CMeshBuilder& out = output_mesh();
  if (!input) {
    out.release_channels();
    return;
  }
  if (!input->is_valid()) {
    refresh_projected_uvs(input);
    return;
  }
  const CMeshSelection* selection = input->get_selection();
  const uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count();
  std::vector<MeshIndex> corner_map = rebuild_on_input(input, out);

  // A corner is projected when it and its vertex are selected; any other
  // keeps its input UV. An input without a selection keeps every UV.
  auto projected = [&](uint32_t c) {
    if (!selection || !selection->corners.get_bit(c)) return false;
    MeshIndex v = input->get_corner_vertex(c);
    return v < nv && selection->vertices.get_bit(v);
  };
  keep_input_uvs(input, out, corner_map, [&](uint32_t c) { return !projected(c); });

  if (selection) {
    std::vector<MeshIndex> vertex_uv(nv, kNoIndex);
    const Point3* positions = input->positions->data();
    const CDynamicBitSet& vertices = selection->vertices;
    for (uint32_t v = 0; vertices.find_next_set(v) && v < nv; ++v) {
      Point3 p;
      vec3_transform_coord(p, positions[v], m_local);
      vertex_uv[v] = out.add_uv(0, Point2{p.x, p.y});
    }
    const CDynamicBitSet& corners = selection->corners;
    for (uint32_t c = 0; corners.find_next_set(c) && c < nc; ++c) {
      if (!projected(c) || corner_map[c] == kNoIndex) continue;
      out.set_corner_uv_index(0, vertex_uv[input->get_corner_vertex(c)], corner_map[c]);
    }
  }
  copy_selection(input, out);
  out.link_twins();
  out.mark_changed(mesh_change::kUVs);
}

void CUVPlane::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  write_local(file);
}

void CUVPlane::read_binary(FILE* file) {
  if (node_read_binary_base(this, file)) read_local(file);
}
