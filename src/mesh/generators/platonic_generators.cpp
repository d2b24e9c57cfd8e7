/*
 * Builds each regular solid into the output mesh from fixed tables. Each subclass's tables() wraps
 * its position and face arrays in a function-local static, built on first call, and the shared
 * generate() reads them. generate() adds every vertex with a UV entry, then walks the face table
 * word by word, and links twin corners only after all faces exist.
 */
#include "mesh/generators/platonic_generators.h"

namespace {

// clang-format off
const float kTetraPositions[] = {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1};
const uint32_t kTetraFaces[] = {3, 2, 1, 0, 3, 3, 2, 0, 3, 1, 3, 0, 3, 2, 3, 1};

constexpr float kS = 1.414214f;
const float kOctaPositions[] = {0, 0, kS, kS, 0, 0, 0, kS, 0, -kS, 0, 0, 0, -kS, 0, 0, 0, -kS};
const uint32_t kOctaFaces[] = {3, 2, 1, 0, 3, 3, 2, 0, 3, 4, 3, 0, 3, 1, 4, 0,
                               3, 5, 4, 1, 3, 2, 5, 1, 3, 3, 5, 2, 3, 4, 5, 3};

const float kIcosaPositions[] = {
    0, 0, 1.175571f,
    1.051462f, 0, 0.5257311f,
    0.3249197f, 1, 0.5257311f,
    -0.8506508f, 0.618034f, 0.5257311f,
    -0.8506508f, -0.618034f, 0.5257311f,
    0.3249197f, -1, 0.5257311f,
    0.8506508f, 0.618034f, -0.5257311f,
    0.8506508f, -0.618034f, -0.5257311f,
    -0.3249197f, 1, -0.5257311f,
    -1.051462f, 0, -0.5257311f,
    -0.3249197f, -1, -0.5257311f,
    0, 0, -1.175571f};
const uint32_t kIcosaFaces[] = {
    3, 2, 1, 0,  3, 3, 2, 0,  3, 4, 3, 0,  3, 5, 4, 0,  3, 1, 5, 0,
    3, 7, 5, 1,  3, 6, 7, 1,  3, 2, 6, 1,  3, 8, 6, 2,  3, 3, 8, 2,
    3, 9, 8, 3,  3, 4, 9, 3,  3, 10, 9, 4, 3, 5, 10, 4, 3, 7, 10, 5,
    3, 11, 7, 6, 3, 8, 11, 6, 3, 11, 10, 7, 3, 9, 11, 8, 3, 10, 11, 9};

const float kDodecaPositions[] = {
    0, 0, 1.070466f,
    0.7136442f, 0, 0.7978784f,
    -0.3568221f, 0.618034f, 0.7978784f,
    -0.3568221f, -0.618034f, 0.7978784f,
    0.7978784f, 0.618034f, 0.3568221f,
    0.7978784f, -0.618034f, 0.3568221f,
    -0.9341724f, 0.381966f, 0.3568221f,
    0.1362939f, 1, 0.3568221f,
    0.1362939f, -1, 0.3568221f,
    -0.9341724f, -0.381966f, 0.3568221f,
    0.9341724f, 0.381966f, -0.3568221f,
    0.9341724f, -0.381966f, -0.3568221f,
    -0.7978784f, 0.618034f, -0.3568221f,
    -0.1362939f, 1, -0.3568221f,
    -0.1362939f, -1, -0.3568221f,
    -0.7978784f, -0.618034f, -0.3568221f,
    0.3568221f, 0.618034f, -0.7978784f,
    0.3568221f, -0.618034f, -0.7978784f,
    -0.7136442f, 0, -0.7978784f,
    0, 0, -1.070466f};
const uint32_t kDodecaFaces[] = {
    5, 2, 7, 4, 1, 0,       5, 3, 9, 6, 2, 0,        5, 1, 5, 8, 3, 0,
    5, 4, 10, 11, 5, 1,     5, 6, 12, 13, 7, 2,      5, 8, 14, 15, 9, 3,
    5, 7, 13, 16, 10, 4,    5, 11, 17, 14, 8, 5,     5, 9, 15, 18, 12, 6,
    5, 16, 19, 17, 11, 10,  5, 18, 19, 16, 13, 12,   5, 17, 19, 18, 15, 14};
// clang-format on

template <size_t P, size_t F>
PlatonicTables make_tables(uint32_t faces, const float (&positions)[P], const uint32_t (&table)[F]) {
  // P counts floats, three per vertex, and F counts every face word, so the tetrahedron gets 12 /
  // 3 = 4 vertices and 16 face words.
  return PlatonicTables{static_cast<uint32_t>(P / 3), faces, positions, table, static_cast<uint32_t>(F)};
}

}  // namespace

const PlatonicTables& CTetrahedronGenerator::tables() {
  // The face count is passed next to the table, and generate() stops at whichever of the two runs
  // out first.
  static const PlatonicTables t = make_tables(4, kTetraPositions, kTetraFaces);
  return t;
}
const PlatonicTables& COctahedronGenerator::tables() {
  static const PlatonicTables t = make_tables(8, kOctaPositions, kOctaFaces);
  return t;
}
const PlatonicTables& CIcosahedronGenerator::tables() {
  static const PlatonicTables t = make_tables(20, kIcosaPositions, kIcosaFaces);
  return t;
}
const PlatonicTables& CDodecahedronGenerator::tables() {
  static const PlatonicTables t = make_tables(12, kDodecaPositions, kDodecaFaces);
  return t;
}

void CPlatonicGenerator::generate() {
  const PlatonicTables& t = tables();
  MaterialId mat = material();
  // Each face spends one word on its count, so the corners are the words less the faces: 16 - 4 =
  // 12 for the tetrahedron.
  uint32_t corners = t.face_words - t.face_count;
  CMeshBuilder& mesh = output_mesh();
  mesh.reserve(t.vertex_count, corners, t.face_count, nullptr);
  for (uint32_t i = 0; i < t.vertex_count; ++i) {
    mesh.add_vertex(Point3{t.positions[3 * i], t.positions[3 * i + 1], t.positions[3 * i + 2]});
    // One UV entry is added for each vertex, and all of them sit at the origin.
    mesh.add_uv(0, Point2{0.0f, 0.0f});
  }
  uint32_t p = 0;
  // p is the word index into the table; whenever the loop tests it, it points at a face's count.
  for (uint32_t f = 0; f < t.face_count && p < t.face_words; ++f) {
    uint32_t n = t.faces[p++];
    // A count that would run past the table's end stops the walk instead of reading beyond it.
    if (p + n > t.face_words) break;
    const uint32_t* v = t.faces + p;
    if (n == 3 || n == 4) {
      // The smoothing group passed is p, the index of the face's first vertex word, so no two
      // faces share a group.
      uint32_t face = mesh.add_polygon(p, mat);
      for (uint32_t k = 0; k < n; ++k) mesh.add_edge(face, v[k]);
    } else if (n == 5) {
      // Five-corner faces go through add_pentagon. Counts other than 3, 4 or 5 add nothing but are
      // still stepped over.
      mesh.add_pentagon(v[0], v[1], v[2], v[3], v[4], p, mat);
    }
    p += n;
  }
  // Twins are linked once every face exists, because a face's neighbours may come later in the
  // table.
  mesh.link_twins();
}
