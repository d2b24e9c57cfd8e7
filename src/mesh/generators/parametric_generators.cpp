// Sections:
//   1. Helpers: clamps, element counts, record fields
//   2. Cone and cylinder
//   3. Cube and grid
//   4. Sphere and super-ellipsoid
//   5. Torus
//   6. Regular polygon, polygon
#include "mesh/generators/parametric_generators.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mesh/generators/primitive_builders.h"
#include "node/document/binary_scene.h"

using namespace primitive;

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------
namespace {

using Wide = unsigned __int128;

// A count read from a holder, at least lo (a negative value is below it).
uint32_t at_least(int32_t value, int32_t lo) { return static_cast<uint32_t>(std::max(value, lo)); }

// A count too big for 64 bits becomes UINT64_MAX, so check_limit sees a value past the limit
// rather than a wrapped small one.
uint64_t saturate(Wide value) { return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value); }

template <class... T>
uint64_t largest(T... values) {
  // Each count is saturated before the largest is taken. For a tube of 3 segments and 1 slice,
  // that largest is its 18 corners.
  return std::max({saturate(values)...});
}

// The text holds the raw holder values, not their clamps, so a refused -5 shows as -5: {segments
// 3}, {slices 1} give "segments 3, slices 1".
std::string values_text(std::initializer_list<std::pair<const char*, int64_t>> values) {
  std::string text;
  for (const auto& [key, value] : values) {
    if (!text.empty()) text += ", ";
    text += key;
    text += ' ';
    text += std::to_string(value);
  }
  return text;
}

// Reads the record's integer fields into the holders, as value changes.
bool read_int_fields(FILE* file, std::initializer_list<IntParameter*> holders, const char* what) {
  // There is room for at most 8 fields; the records here read 2 or 3.
  uint32_t words[8];
  uint32_t n = static_cast<uint32_t>(holders.size());
  if (!read_record_words(file, words, n, what)) return false;
  uint32_t i = 0;
  for (IntParameter* holder : holders) {
    int32_t value;
    // The word's bits are copied into the value unchanged, not converted.
    std::memcpy(&value, &words[i++], 4);
    // Holders take their values in list order, which is the record's field order.
    holder->set_from_pointer(&value);
  }
  return true;
}

bool read_float_fields(FILE* file, std::initializer_list<FloatParameter*> holders, const char* what) {
  uint32_t words[8];
  uint32_t n = static_cast<uint32_t>(holders.size());
  if (!read_record_words(file, words, n, what)) return false;
  uint32_t i = 0;
  for (FloatParameter* holder : holders) {
    float value;
    std::memcpy(&value, &words[i++], 4);
    holder->set_from_pointer(&value);
  }
  return true;
}

// Room for n UVs before they are appended one by one with add_uv, which
// would otherwise grow the channel a third at a time: a polygon of
// millions of sides copied and paged in its UVs about four times over.
// Nothing for n = 0: such a mesh has no UV channel at all.
void reserve_uvs(CMeshBuilder& mesh, uint32_t n) {
  if (n == 0) return;
  if (mesh.uvs == nullptr) {
    mesh.uvs = new Point2Channel(n, &mesh);
  } else {
    mesh.uvs->reserve(n);
  }
}

DescriptorEntry int_port(const char* key, const char* display) {
  return value_port_entry(key, display, type_code::kInt);
}
DescriptorEntry float_port(const char* key, const char* display) {
  return value_port_entry(key, display, type_code::kFloat);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Cone and cylinder
// ---------------------------------------------------------------------------

const DescriptorTable& CTubeGeneratorBase::tube_inputs() {
  // The table continues the base table, so input 0 stays the material and segments, slices and
  // pitch are inputs 1 to 3, as get_input_value numbers them.
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(), {int_port("segments", "segments"),
                                                                     int_port("slices", "slices"),
                                                                     float_port("pitch", "pitch")});
  return table;
}

IUnknown* CTubeGeneratorBase::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_segments;
    case 2: return &m_slices;
    case 3: return &m_pitch;
    default: return nullptr;
  }
}

void CTubeGeneratorBase::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  // The record holds segments and slices only; pitch keeps the value it had.
  read_int_fields(file, {&m_segments, &m_slices}, "a cone or cylinder record");
}

void CTubeGeneratorBase::generate() {
  // The build uses at least 3 segments and 1 slice, while the holders keep what they hold.
  uint32_t seg = at_least(m_segments.get(), 3), sl = at_least(m_slices.get(), 1);
  // The counts are in 128 bits so no product wraps. With 3 segments and 1 slice: 6 vertices, (4 +
  // 2) * 3 = 18 corners, 3 + 2 = 5 faces.
  Wide nv = Wide{sl + 1ull} * seg, nc = (Wide{sl} * 4 + 2) * seg, nf = Wide{sl} * seg + 2;
  // For the same tube the UV count is 4 * 2 + 2 * 3 = 14.
  Wide nuv = Wide{seg + 1ull} * (sl + 1ull) + 2ull * seg;
  if (!check_limit(largest(nv, nc, nf, nuv),
                   values_text({{"segments", m_segments.get()}, {"slices", m_slices.get()}})))
    return;
  CMeshBuilder& mesh = output_mesh();
  mesh.reserve(uint32_t(nv), uint32_t(nc), uint32_t(nf), nullptr);
  // Vertices start at the origin and UVs at (0, 0); the polygons index them, and build_positions
  // moves the vertices afterwards.
  mesh.add_vertices(nullptr, uint32_t(nv));
  add_zero_uvs(mesh, uint32_t(nuv));
  add_capped_tube_polygons(mesh, seg, sl, material());
  // Dispatched to the cylinder or cone class, after every polygon exists.
  build_positions(seg, sl);
  // Twins are linked last, once all faces are in place.
  mesh.link_twins();
}

void CCylinderGenerator::build_positions(uint32_t segments, uint32_t slices) {
  build_tube_positions(output_mesh(), 0, 0, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, segments, slices);
}

void CConeGenerator::build_positions(uint32_t segments, uint32_t slices) {
  build_cone_positions(output_mesh(), 0, 0, -0.5f, 0.5f, 1.0f, 1.0f, segments, slices);
}

// ---------------------------------------------------------------------------
// 3. Cube and grid
// ---------------------------------------------------------------------------

const DescriptorTable& CCubeGenerator::cube_inputs() {
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(), {int_port("x_segs", "x segments"),
                                                                     int_port("y_segs", "y segments"),
                                                                     int_port("z_segs", "z segments")});
  return table;
}

IUnknown* CCubeGenerator::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_x_segs;
    case 2: return &m_y_segs;
    case 3: return &m_z_segs;
    default: return nullptr;
  }
}

void CCubeGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  read_int_fields(file, {&m_x_segs, &m_y_segs, &m_z_segs}, "a cube record");
}

void CCubeGenerator::generate() {
  // Each axis is held to at least 1, and the counts are in 128 bits, so z - 1 and the products
  // cannot wrap.
  Wide x = at_least(m_x_segs.get(), 1), y = at_least(m_y_segs.get(), 1), z = at_least(m_z_segs.get(), 1);
  Wide g = (x + 1) * (y + 1);
  // With 1 segment on each axis: g = 4, 2 * (2 * 0 + 4) = 8 vertices, 8 * (2 + 1) = 24 corners, 6
  // faces.
  Wide nv = 2 * ((x + y) * (z - 1) + g), nc = 8 * ((x + y) * z + x * y), nf = nc / 4;
  // For the same cube there are 2 * (4 * 2 + 4) = 24 UV entries.
  Wide nuv = 2 * ((x + y + 2) * (z + 1) + g);
  if (!check_limit(largest(nv, nc, nf, nuv), values_text({{"x_segs", m_x_segs.get()},
                                                          {"y_segs", m_y_segs.get()},
                                                          {"z_segs", m_z_segs.get()}})))
    return;
  uint32_t xs = uint32_t(x), ys = uint32_t(y), zs = uint32_t(z);
  CMeshBuilder& mesh = output_mesh();
  mesh.reserve(uint32_t(nv), uint32_t(nc), uint32_t(nf), nullptr);
  // Here the UVs are appended before the vertices.
  add_zero_uvs(mesh, uint32_t(nuv));
  mesh.add_vertices(nullptr, uint32_t(nv));
  add_box_polygons(mesh, xs, ys, zs, material());
  build_box_positions(mesh, -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, xs, ys, zs);
  // The side UV walk follows twins.
  mesh.link_twins();
  set_box_uv_indices(mesh, xs, ys, zs);
}

const DescriptorTable& CGridGenerator::grid_inputs() {
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(),
                                     {int_port("x_segs", "x segments"), int_port("y_segs", "y segments")});
  return table;
}

IUnknown* CGridGenerator::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_x_segs;
    case 2: return &m_y_segs;
    default: return nullptr;
  }
}

void CGridGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  read_int_fields(file, {&m_x_segs, &m_y_segs}, "a grid record");
}

void CGridGenerator::generate() {
  Wide x = at_least(m_x_segs.get(), 1), y = at_least(m_y_segs.get(), 1);
  // There is one vertex per grid point: 2 by 3 segments give 12 vertices, 24 corners and 6 faces.
  Wide nv = (x + 1) * (y + 1), nc = 4 * x * y, nf = x * y;
  if (!check_limit(largest(nv, nc, nf), values_text({{"x_segs", m_x_segs.get()}, {"y_segs", m_y_segs.get()}})))
    return;
  uint32_t xs = uint32_t(x), ys = uint32_t(y);
  CMeshBuilder& mesh = output_mesh();
  mesh.reserve(uint32_t(nv), uint32_t(nc), uint32_t(nf), nullptr);
  mesh.add_vertices(nullptr, uint32_t(nv));
  // There is one UV entry per vertex, so nv entries are appended.
  add_zero_uvs(mesh, uint32_t(nv));
  build_grid_positions(mesh, -0.5f, -0.5f, 0.5f, 0.5f, 0.0f, 0, xs, ys);
  set_grid_uvs(mesh, 0, xs, ys, 0);
  add_grid_polygons(mesh, 0, xs, ys, 0, material());
  mesh.link_twins();
  // The grid tells its consumers of a full change from inside its build
  // (harmless: a consumer that pulls now gets the mesh as it stands).
  tell_consumers_with(0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// 4. Sphere and super-ellipsoid
// ---------------------------------------------------------------------------
namespace {

struct SphereCounts {
  Wide nv, nc, nf, nuv;
};
SphereCounts sphere_counts(uint32_t seg, uint32_t sl) {
  // With 3 segments and 3 slices: 5 vertices, 3 * 4 * 6 = 72 corners, 6 faces, 16 UVs. sl - 2 and
  // sl - 1 are taken in 32 bits, so callers keep slices at 3 or more.
  return {Wide{seg} * (sl - 2) + 2, Wide{seg} * 4 * (sl + 3ull), Wide{seg} * (sl - 1), Wide{seg + 1ull} * (sl + 1ull)};
}

// The sphere's step 1: reserve and vertices at the origin (the caller adds
// the UV entries of (0, 0)).
void start_sphere(CMeshBuilder& mesh, const SphereCounts& n) {
  mesh.reserve(uint32_t(n.nv), uint32_t(n.nc), uint32_t(n.nf), nullptr);
  mesh.add_vertices(nullptr, uint32_t(n.nv));
}

}  // namespace

const DescriptorTable& CSphereGenerator::sphere_inputs() {
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(),
                                     {int_port("segments", "segments"), int_port("slices", "slices")});
  return table;
}

IUnknown* CSphereGenerator::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_segments;
    case 2: return &m_slices;
    default: return nullptr;
  }
}

void CSphereGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  read_int_fields(file, {&m_segments, &m_slices}, "a sphere record");
}

void CSphereGenerator::generate() {
  // Both counts are held to 3, which sl - 2 in sphere_counts needs.
  uint32_t seg = at_least(m_segments.get(), 3), sl = at_least(m_slices.get(), 3);
  SphereCounts n = sphere_counts(seg, sl);
  if (!check_limit(largest(n.nv, n.nc, n.nf, n.nuv),
                   values_text({{"segments", m_segments.get()}, {"slices", m_slices.get()}})))
    return;
  CMeshBuilder& mesh = output_mesh();
  start_sphere(mesh, n);
  add_zero_uvs(mesh, uint32_t(n.nuv));
  // The sphere is the super-ellipsoid builder with both coefficients at 1.
  build_superellipsoid_positions(mesh, 0, 0, 0, 1.0f, 1.0f, 1.0f, 0, seg, sl, 1.0f, 1.0f);
  set_sphere_uvs(mesh, 0, seg, sl);
  add_sphere_polygons(mesh, seg, sl, material());
  mesh.link_twins();
}

const DescriptorTable& CSuperEllipsoidGenerator::ellipsoid_inputs() {
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(),
                                     {int_port("segments", "segments"), int_port("slices", "slices"),
                                      float_port("omega", "X-Y coefficent"), float_port("theta", "Y-Z coefficent")});
  return table;
}

IUnknown* CSuperEllipsoidGenerator::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_segments;
    case 2: return &m_slices;
    case 3: return &m_omega;
    case 4: return &m_theta;
    default: return nullptr;
  }
}

void CSuperEllipsoidGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  // A short integer part stops the read before the floats.
  if (!read_int_fields(file, {&m_segments, &m_slices}, "a super-ellipsoid record")) return;
  // The record holds theta before omega.
  read_float_fields(file, {&m_theta, &m_omega}, "a super-ellipsoid record");
}

void CSuperEllipsoidGenerator::on_attribute_changed(uint32_t input) {
  uint32_t bits = 0;
  // Segments or slices change the counts and ask for a rebuild, while the two coefficients set
  // only 0x03. Any other input adds no bits here.
  if (input == 1 || input == 2) bits = mesh_change::kRebuild;
  if (input == 3 || input == 4) bits = 0x03;
  mark_dirty(bits);
}

void CSuperEllipsoidGenerator::generate() {
  uint32_t seg = at_least(m_segments.get(), 3), sl = at_least(m_slices.get(), 3);
  SphereCounts n = sphere_counts(seg, sl);
  if (!check_limit(largest(n.nv, n.nc, n.nf, n.nuv),
                   values_text({{"segments", m_segments.get()}, {"slices", m_slices.get()}})))
    return;
  CMeshBuilder& mesh = output_mesh();
  float theta = m_theta.get(), omega = m_omega.get();
  // Positions alone when only the shape changed and the mesh still has the
  // vertices the counts give (a refused build left it empty).
  bool full = (get_dirty() & (0x72u | mesh_change::kMaterialInput)) != 0 || mesh.get_vertex_count() != n.nv;
  if (full) {
    start_sphere(mesh, n);
    add_zero_uvs(mesh, uint32_t(n.nuv));
  }
  // This runs on both paths; on the full path the polygons follow it.
  build_superellipsoid_positions(mesh, 0, 0, 0, 1.0f, 1.0f, 1.0f, 0, seg, sl, theta, omega);
  if (full) {
    add_sphere_polygons(mesh, seg, sl, material());
    mesh.link_twins();
  }
}

// ---------------------------------------------------------------------------
// 5. Torus
// ---------------------------------------------------------------------------

const DescriptorTable& CTorusGenerator::torus_inputs() {
  static const DescriptorTable table(
      &CMeshGeneratorBase::inputs(),
      {int_port("segments", "segments"), int_port("slices", "slices"), float_port("tube_radius", "tube_radius"),
       float_port("theta", "segment coefficient"), float_port("omega", "slice coefficient")});
  return table;
}

IUnknown* CTorusGenerator::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_segments;
    case 2: return &m_slices;
    case 3: return &m_tube_radius;
    case 4: return &m_theta;
    case 5: return &m_omega;
    default: return nullptr;
  }
}

void CTorusGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  if (!read_int_fields(file, {&m_segments, &m_slices}, "a torus record")) return;
  // The record's float order is theta, omega, tube radius, while the inputs run tube radius,
  // theta, omega.
  read_float_fields(file, {&m_theta, &m_omega, &m_tube_radius}, "a torus record");
}

void CTorusGenerator::on_attribute_changed(uint32_t input) {
  uint32_t bits = 0;
  if (input == 1 || input == 2) bits = mesh_change::kRebuild;
  // Tube radius and the two coefficients only move vertices, so they set 0x03.
  if (input >= 3 && input <= 5) bits = 0x03;
  mark_dirty(bits);
}

void CTorusGenerator::generate() {
  uint32_t seg = at_least(m_segments.get(), 3), sl = at_least(m_slices.get(), 1);
  // nv also serves as the face count. With 3 segments and 1 slice: 3 vertices, 12 corners, (1 + 1)
  // * (3 + 1) = 8 UVs.
  Wide nv = Wide{sl} * seg, nc = 4 * nv, nuv = Wide{sl + 1ull} * (seg + 1ull);
  if (!check_limit(largest(nv, nc, nuv), values_text({{"segments", m_segments.get()}, {"slices", m_slices.get()}})))
    return;
  CMeshBuilder& mesh = output_mesh();
  uint32_t dirty = get_dirty();
  // This follows the same full-or-positions rule as the super-ellipsoid.
  bool full = (dirty & (0x72u | mesh_change::kMaterialInput)) != 0 || mesh.get_vertex_count() != nv;
  if (full) {
    mesh.reserve(uint32_t(nv), uint32_t(nc), uint32_t(nv), nullptr);
    mesh.add_vertices(nullptr, uint32_t(nv));
    add_zero_uvs(mesh, uint32_t(nuv));
    add_torus_polygons(mesh, seg, sl, material());
    mesh.link_twins();
  } else if ((dirty & 0x03) == 0) {
    return;
  }
  float a = m_tube_radius.get();
  // The tube radius is passed as both of the builder's first two values.
  build_torus_positions(mesh, a, a, seg, sl, m_theta.get(), m_omega.get());
}

// ---------------------------------------------------------------------------
// 6. Regular polygon, polygon
// ---------------------------------------------------------------------------

const DescriptorTable& CRegularPolygonGenerator::polygon_inputs() {
  static const DescriptorTable table(&CMeshGeneratorBase::inputs(), {int_port("sides", "sides")});
  return table;
}

void CRegularPolygonGenerator::generate() {
  // Negative sides become 0; the mesh then has one polygon with no corners and no UV channel.
  uint32_t n = at_least(m_sides.get(), 0);
  if (!check_limit(n, values_text({{"sides", m_sides.get()}}))) return;
  CMeshBuilder& mesh = output_mesh();
  // There is one face with n vertices and n corners.
  mesh.reserve(n, n, 1, nullptr);
  mesh.add_vertices(nullptr, n);
  reserve_uvs(mesh, n);
  uint32_t polygon = mesh.add_polygon(1, material());
  for (uint32_t i = 0; i < n; ++i) {
    // Each side gets its own UV and a corner on vertex i, still at the origin.
    uint32_t uv = mesh.add_uv(0, Point2{0.0f, 0.0f});
    MeshIndex corner = mesh.add_edge(polygon, i);
    // A corner add that returns kNoIndex leaves that UV unattached.
    if (corner != kNoIndex) mesh.set_corner_uv_index(0, uv, corner);
  }
  // Ring positions and planar UVs replace the origin vertices and (0, 0) UVs once every corner
  // exists.
  build_circle_ring(mesh, 0, 0, 0, 1.0f, 1.0f, 0, 0, n);
  set_planar_polygon_uvs(mesh, polygon);
  mesh.link_twins();
}

const DescriptorTable& CPolygonGenerator::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CPolygonGenerator, m_poly, "poly", "polygon data", type_code::kPolygon3)});
  return table;
}

void CPolygonGenerator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t count = 0;
  if (!read_record_words(file, &count, 1, "a polygon record")) return;
  // Checked against the file before anything is read or allocated.
  if (uint64_t{count} * 12 > binary_bytes_left(file)) {
    std::string reason = "polygon record of node '" + std::string(get_name()) + "' announces " +
                         std::to_string(count) + " points, more than the rest of the file can hold";
    // Record reading stops with the reason, and no point is appended.
    binary_end_records(file, reason.c_str());
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t words[3];
    // A short read stops with the points read so far kept in m_poly.
    if (!read_record_words(file, words, 3, "a polygon point")) return;
    Point3 p;
    std::memcpy(&p.x, &words[0], 4);
    std::memcpy(&p.y, &words[1], 4);
    std::memcpy(&p.z, &words[2], 4);
    m_poly.push_back(p);
  }
}

void CPolygonGenerator::generate() {
  uint32_t n = m_poly.size();
  CMeshBuilder& mesh = output_mesh();
  // Past the limit, check_limit only logs here; n = 0 lets the build go on with one polygon
  // without corners.
  if (n > mesh_output_limit()) {
    check_limit(n, values_text({{"points", n}}));
    n = 0;  // one polygon without corners
  }
  mesh.reserve(n, n, 1, nullptr);
  reserve_uvs(mesh, n);
  uint32_t polygon = mesh.add_polygon(1, material());
  if (n > 0) {
    for (uint32_t i = 0; i < n; ++i) {
      mesh.add_vertex(m_poly[i]);
      uint32_t uv = mesh.add_uv(0, Point2{0.0f, 0.0f});
      // The vertex just added is the last, so its index is the vertex count minus 1.
      MeshIndex corner = mesh.add_edge(polygon, mesh.get_vertex_count() - 1);
      if (corner != kNoIndex) mesh.set_corner_uv_index(0, uv, corner);
    }
    // Planar UVs are set only when there are points; the twin link below runs either way.
    set_planar_polygon_uvs(mesh, polygon);
  }
  mesh.link_twins();
}
