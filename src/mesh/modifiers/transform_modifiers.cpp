// Sections:
//   1. Shared steps: the positions copy, record floats
//   2. CRotate
//   3. CStretch
//   4. CScale, CTranslate, CInflate
#include "mesh/modifiers/transform_modifiers.h"

#include <algorithm>
#include <cstring>

#include "mesh/mesh_selection.h"

// ---------------------------------------------------------------------------
// 1. Shared steps
// ---------------------------------------------------------------------------
namespace {

// The common start of every apply here: the output shares every channel of
// the input and owns its positions. Its positions channel is kept from one
// apply to the next and refilled by the caller, which writes every vertex:
// copy_from's zero fill of that channel would only be overwritten. False
// when there is no valid input.
bool start_moving(CMeshModifierBase* modifier, CMesh*& input) {
  if (!modifier->begin_apply(input)) return false;
  CMeshBuilder& out = modifier->output_mesh();
  TMeshChannel<Point3>* kept = out.owns(out.positions) ? out.positions.get() : nullptr;
  if (kept) kept->AddRef();
  uint32_t changed = 0;
  out.copy_from(input, 0, &changed);
  const uint32_t nv = input->get_vertex_count();
  if (kept) {
    kept->set_owner(&out);
    out.positions = kept;
    kept->Release();
  } else {
    out.positions = new TMeshChannel<Point3>(nv, &out);
  }
  out.positions->resize(nv);
  out.mark_changed(mesh_change::kPositions);
  return true;
}

// Writes every output position in one pass: vertices of the second vertex
// set through move (v, p, w), the others as they are. Runs of 32 vertices
// outside the set are copied whole. Without a selection every vertex is
// copied.
template <typename Move>
void move_vertices(const CMesh* input, Point3* out, Move&& move) {
  const uint32_t nv = input->get_vertex_count();
  const Point3* in = input->positions->data();
  const CMeshSelection* selection = input->get_selection();
  if (!selection) {
    if (nv > 0) std::memcpy(out, in, sizeof(Point3) * nv);
    return;
  }
  const CDynamicBitSet& moved = selection->second_vertices;
  const uint32_t* words = moved.words();
  const uint32_t covered = std::min(nv, moved.bit_count());
  const float* weights = selection->weights.data();
  const uint32_t weighted = selection->weights.count();
  uint32_t v = 0;
  for (; v < covered; v += 32) {
    uint32_t word = words[v >> 5];
    uint32_t end = std::min(v + 32, covered);
    if (word == 0) {
      std::memcpy(out + v, in + v, sizeof(Point3) * (end - v));
      continue;
    }
    for (uint32_t i = v; i < end; ++i) {
      if (word >> (i - v) & 1u)
        move(i, in[i], i < weighted ? weights[i] : 0.0f);
      else
        out[i] = in[i];
    }
  }
  if (v < nv) std::memcpy(out + v, in + v, sizeof(Point3) * (nv - v));
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. CRotate
// ---------------------------------------------------------------------------

const DescriptorTable& CRotate::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("rotation", "Rotation", type_code::kQuatTranslation)});
  return table;
}

void CRotate::apply() {
  CMesh* input = nullptr;
  if (!start_moving(this, input)) return;
  Point3* out = output_mesh().positions->data();
  const Point3* in = input->positions->data();
  const uint32_t nv = input->get_vertex_count();
  const CMeshSelection* selection = input->get_selection();
  if (!selection) {
    if (nv > 0) std::memcpy(out, in, sizeof(Point3) * nv);
    return;
  }
  const QuatTranslation& value = m_rotation.get();
  const Quaternion& q = value.rotation;
  const Point3 centre{value.translation.x, value.translation.y, value.translation.z};

  // T = L . R . L^-1: into local space, rotate about the centre, back.
  Matrix4 rotation;
  matrix_rotate_about_point(rotation, q, centre);
  Matrix4 full;
  evaluate_matrix_triple_product(full, MatrixTripleProduct{m_local, rotation, m_inverse});

  const Quaternion identity{0, 0, 0, 1};
  for (uint32_t v = 0; v < nv; ++v) {
    float w = selection->get_weight(v);
    if (w == 0.0f) {
      out[v] = in[v];
      continue;
    }
    if (w == 1.0f) {
      vec3_transform_coord(out[v], in[v], full);
      continue;
    }
    // A partial weight turns the vertex part of the way round the arc.
    Quaternion partial;
    quaternion_slerp(identity, q, partial, w);
    Matrix4 partial_rotation, partial_full;
    matrix_rotate_about_point(partial_rotation, partial, centre);
    evaluate_matrix_triple_product(partial_full, MatrixTripleProduct{m_local, partial_rotation, m_inverse});
    vec3_transform_coord(out[v], in[v], partial_full);
  }
}

void CRotate::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  const QuatTranslation& value = m_rotation.get();
  const float fields[7] = {value.translation.x, value.translation.y, value.translation.z, value.rotation.x,
                           value.rotation.y,    value.rotation.z,    value.rotation.w};
  write_record_floats(file, fields, 7);
  write_local(file);
}

void CRotate::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  float fields[7];
  if (!read_record_floats(file, fields, 7, "a rotate record")) return;
  QuatTranslation& value = m_rotation.value();
  value.translation = Vector3{fields[0], fields[1], fields[2]};
  value.rotation = Quaternion{fields[3], fields[4], fields[5], fields[6]};
  if (read_local(file)) invert_local();
}

// ---------------------------------------------------------------------------
// 3. CStretch
// ---------------------------------------------------------------------------

const DescriptorTable& CStretch::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("target_bounds", "End bounds", type_code::kBox3)});
  return table;
}

void CStretch::apply() {
  CMesh* input = nullptr;
  if (!start_moving(this, input)) return;
  Point3* out = output_mesh().positions->data();
  const CMeshSelection* selection = input->get_selection();
  if (!selection) {
    move_vertices(input, out, [](uint32_t, const Point3&, float) {});
    return;
  }
  // With no selected vertex the box is inside out (+-1e12) and maps to
  // finite numbers all the same.
  input->get_bounds(m_measured, m_local, &selection->vertices);
  const Box3& target = m_target.get();
  Matrix4 map = box_map_matrix(m_measured.minimum, m_measured.maximum, target.minimum, target.maximum);
  // F = L . M . L^-1 (matrix_multiply (a, b) forms b . a).
  Matrix4 local_then_map, full;
  matrix_multiply(map, m_local, local_then_map);
  matrix_multiply(m_inverse, local_then_map, full);

  move_vertices(input, out, [&](uint32_t v, const Point3& p, float w) {
    Point3 moved;
    vec3_transform_coord(moved, p, full);
    out[v] = Point3{p.x + w * (moved.x - p.x), p.y + w * (moved.y - p.y), p.z + w * (moved.z - p.z)};
  });
}

void CStretch::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  const Box3& box = m_target.get();
  const float fields[6] = {box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z};
  write_record_floats(file, fields, 3);
  write_record_floats(file, fields + 3, 3);
  write_local(file);
}

void CStretch::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  float corner[3];
  Box3& box = m_target.value();
  if (!read_record_floats(file, corner, 3, "a stretch record")) return;
  box.minimum = Point3{corner[0], corner[1], corner[2]};
  if (!read_record_floats(file, corner, 3, "a stretch record")) return;
  box.maximum = Point3{corner[0], corner[1], corner[2]};
  if (read_local(file)) invert_local();
}

// ---------------------------------------------------------------------------
// 4. CScale, CTranslate, CInflate
// ---------------------------------------------------------------------------

const DescriptorTable& CScale::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("scale", "input scale", type_code::kVector3)});
  return table;
}

void CScale::apply() {
  CMesh* input = nullptr;
  if (!start_moving(this, input)) return;
  const Vector3& s = m_scale.get();
  Point3* out = output_mesh().positions->data();
  // About the mesh origin; the local space plays no part.
  move_vertices(input, out, [&](uint32_t v, const Point3& p, float w) {
    out[v] = Point3{p.x + w * (s.x * p.x - p.x), p.y + w * (s.y * p.y - p.y), p.z + w * (s.z * p.z - p.z)};
  });
}

void CScale::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  write_record_floats(file, &m_scale.get().x, 3);
}

void CScale::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  float fields[3];
  if (read_record_floats(file, fields, 3, "a scale record")) vec3_set(m_scale.value(), fields[0], fields[1], fields[2]);
}

const DescriptorTable& CTranslate::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("translate", "input translation", type_code::kPoint3)});
  return table;
}

void CTranslate::apply() {
  CMesh* input = nullptr;
  if (!start_moving(this, input)) return;
  const Point3& t = m_translate.get();
  Point3* out = output_mesh().positions->data();
  move_vertices(input, out, [&](uint32_t v, const Point3& p, float w) {
    out[v] = Point3{p.x + w * t.x, p.y + w * t.y, p.z + w * t.z};
  });
}

void CTranslate::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  write_record_floats(file, &m_translate.get().x, 3);
}

void CTranslate::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  float fields[3];
  if (read_record_floats(file, fields, 3, "a translate record"))
    vec3_set(m_translate.value(), fields[0], fields[1], fields[2]);
}

const DescriptorTable& CInflate::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("inflate", "input inflation", type_code::kFloat)});
  return table;
}

void CInflate::apply() {
  CMesh* input = read_input_mesh();
  // The vertex normals are sums of the face normals, whose cache must be
  // fresh.
  if (input && input->is_valid()) input->update_face_normals();
  if (!start_moving(this, input)) return;
  const float a = m_inflate.get();
  Point3* out = output_mesh().positions->data();
  move_vertices(input, out, [&](uint32_t v, const Point3& p, float w) {
    Vector3 n = input->get_vertex_normal(v);
    out[v] = Point3{n.x * a * w + p.x, n.y * a * w + p.y, n.z * a * w + p.z};
  });
}

void CInflate::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  write_record_floats(file, &m_inflate.get(), 1);
}

void CInflate::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  float value;
  if (read_record_floats(file, &value, 1, "an inflate record")) m_inflate.value() = value;
}
