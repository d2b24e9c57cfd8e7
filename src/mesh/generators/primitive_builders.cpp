/*
 * Fills a CMeshBuilder's preallocated channels with the positions, polygons, per-corner UV indices
 * and UV values of grids, boxes, tubes, cones, spheres, super-ellipsoids and tori. Vertex builders
 * write into slots that must already exist and return the next free index. Polygon builders append
 * faces, return the last polygon's index and then set UV indices for the corners they just made,
 * so each pair of builders must agree on a fixed UV layout. Each builder first checks its index
 * range against the channel sizes and returns without writing if it does not fit. Bulk writes go
 * through Writes, which marks a channel's change bit once.
 */
#include "mesh/generators/primitive_builders.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace primitive {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// The sum is taken in 64 bits so a first index near the top of uint32_t cannot wrap around and
// pass the test.
bool have_vertices(const CMesh& mesh, uint64_t first, uint64_t count) {
  return mesh.positions != nullptr && first + count <= mesh.get_vertex_count();
}
bool have_uvs(const CMesh& mesh, uint64_t first, uint64_t count) {
  return mesh.uvs != nullptr && first + count <= mesh.get_uv_count();
}
// The corner UV channel holds the first `count` corners.
bool have_corner_uvs(const CMesh& mesh, uint64_t count) {
  return mesh.corner_uv != nullptr && count <= mesh.get_corner_count() && count <= mesh.corner_uv->count();
}

// Polygon builders return this value, so an empty mesh gives kNoIndex instead of a count minus one
// that wraps below zero.
uint32_t last_polygon(const CMesh& mesh) {
  uint32_t n = mesh.get_face_count();
  return n ? n - 1 : kNoIndex;
}

// The initializer list lets the box walls pass their four corners inline, and its size becomes the
// corner count.
void add_face(CMeshBuilder& mesh, uint32_t smoothing, MaterialId material, std::initializer_list<uint32_t> corners) {
  mesh.add_polygon_with_edges(smoothing, material, corners.begin(), static_cast<uint32_t>(corners.size()));
}

// Writes into one channel's block, marking the channel's change bit once
// for all the writes, as CMesh's setter marks it for each: a million
// positions, UVs or corner UV indices are a million calls otherwise.
template <class T>
class Writes {
 public:
  // The block pointer is taken once here, so writes land in the block the channel held when the
  // writer was built.
  Writes(CMeshBuilder& mesh, TMeshChannel<T>& channel, uint32_t bit) : mesh_(mesh), data_(channel.data()), bit_(bit) {}
  // Copies are forbidden so that exactly one destructor marks the bit.
  Writes(const Writes&) = delete;
  Writes& operator=(const Writes&) = delete;
  // A writer that wrote nothing leaves the channel's change bit untouched.
  ~Writes() {
    if (written_) mesh_.mark_changed(bit_);
  }
  void operator()(uint32_t i, const T& value) {
    data_[i] = value;
    written_ = true;
  }

 private:
  CMeshBuilder& mesh_;
  T* data_;
  uint32_t bit_;
  bool written_ = false;
};

struct PositionWrites : Writes<Point3> {
  explicit PositionWrites(CMeshBuilder& mesh) : Writes(mesh, *mesh.positions, mesh_change::kPositions) {}
};
struct UVWrites : Writes<Point2> {
  explicit UVWrites(CMeshBuilder& mesh) : Writes(mesh, *mesh.uvs, mesh_change::kUVs) {}
  void operator()(uint32_t i, float u, float v) { Writes::operator()(i, Point2{u, v}); }
};
struct UVIndexWrites : Writes<MeshIndex> {
  explicit UVIndexWrites(CMeshBuilder& mesh) : Writes(mesh, *mesh.corner_uv, mesh_change::kCornerAttributes) {}
};

}  // namespace

// ---------------------------------------------------------------------------
// 1. Signed power and vertex builders
// ---------------------------------------------------------------------------

float signed_power(float x, float e) {
  // pow(x, 1) is x exactly; the spheres and tori of the default exponents
  // skip the call.
  if (e == 0.0f || e == 1.0f) return x;
  // The sign is split off because pow of a negative base with a fractional exponent gives NaN. For
  // example, x = -0.25 with e = 0.5 yields -0.5.
  return x >= 0.0f ? std::pow(x, e) : -std::pow(-x, e);
}

uint32_t build_grid_positions(CMeshBuilder& mesh, float x0, float y0, float x1, float y1, float z, uint32_t first,
                              uint32_t w, uint32_t h) {
  // There is one more vertex than cells along each side: w = 2, h = 1 gives 3 × 2 = 6 positions,
  // written row by row along x.
  uint64_t count = (uint64_t{w} + 1) * (uint64_t{h} + 1);
  // On refusal the function returns first as the next free index, so chained calls keep their
  // place.
  if (w == 0 || h == 0 || !have_vertices(mesh, first, count)) return first;
  float dx = (x1 - x0) / static_cast<float>(w);
  float dy = (y1 - y0) / static_cast<float>(h);
  PositionWrites set_position(mesh);
  uint32_t v = first;
  float y = y0;
  for (uint32_t r = 0; r <= h; ++r, y += dy) {
    float x = x0;
    // x advances by adding dx rather than by multiplying, so the last column reaches x1 only up to
    // rounding.
    for (uint32_t c = 0; c <= w; ++c, x += dx) set_position(v++, Point3{x, y, z});
  }
  return v;
}

uint32_t build_rectangle_ring_positions(CMeshBuilder& mesh, float x0, float y0, float x1, float y1, float z,
                                        uint32_t first, uint32_t w, uint32_t h) {
  // Only the outline is written: the full first and last rows, plus a left and a right vertex for
  // each of the h - 1 rows between. With w = 2, h = 2 that is 3 + 2 + 3 = 8.
  uint64_t count = 2 * (uint64_t{w} + h);
  if (w == 0 || h == 0 || !have_vertices(mesh, first, count)) return first;
  float dx = (x1 - x0) / static_cast<float>(w);
  float dy = (y1 - y0) / static_cast<float>(h);
  PositionWrites set_position(mesh);
  uint32_t v = first;
  float x = x0;
  for (uint32_t c = 0; c <= w; ++c, x += dx) set_position(v++, Point3{x, y0, z});
  // After the middle rows, y has advanced h steps from y0, so the closing row lies on the far
  // edge.
  float y = y0 + dy;
  for (uint32_t r = 1; r < h; ++r, y += dy) {
    set_position(v++, Point3{x0, y, z});
    set_position(v++, Point3{x1, y, z});
  }
  x = x0;
  for (uint32_t c = 0; c <= w; ++c, x += dx) set_position(v++, Point3{x, y, z});
  return v;
}

uint32_t build_superellipse_ring(CMeshBuilder& mesh, float cx, float cy, float z, float rx, float ry, float phi,
                                 uint32_t first, uint32_t n, float e1, float e2) {
  if (n < 3) return 0;
  if (!have_vertices(mesh, first, n)) return first;
  // The ring's scale cos(phi)^e1 depends only on its latitude, so it is computed once for all n
  // points.
  float c = signed_power(std::cos(phi), e1);
  float step = kTwoPi / static_cast<float>(n);
  // The points start at angle -pi and go once around in n equal steps, so the first point lies on
  // the -x side of the centre.
  float theta = -kPi;
  PositionWrites set_position(mesh);
  for (uint32_t i = 0; i < n; ++i, theta += step) {
    float x = signed_power(std::cos(theta), e2) * c * rx + cx;
    float y = signed_power(std::sin(theta), e2) * c * ry + cy;
    set_position(first + i, Point3{x, y, z});
  }
  return first + n;
}

uint32_t build_circle_ring(CMeshBuilder& mesh, float cx, float cy, float z, float rx, float ry, float phi,
                           uint32_t first, uint32_t n) {
  return build_superellipse_ring(mesh, cx, cy, z, rx, ry, phi, first, n, 1.0f, 1.0f);
}

uint32_t build_superellipsoid_positions(CMeshBuilder& mesh, float cx, float cy, float cz, float rx, float ry,
                                        float rz, uint32_t, uint32_t n, uint32_t slices, float e1, float e2) {
  if (n < 3 || slices < 2) return 0;
  // Two poles plus slices - 2 rings of n: n = 3, slices = 4 needs 3 × 2 + 2 = 8 vertices.
  if (!have_vertices(mesh, 0, uint64_t{n} * (slices - 2) + 2)) return 0;
  // slices - 1 latitude steps span pi, from the bottom pole at -pi/2 to the top at +pi/2. slices =
  // 4 gives steps of pi/3.
  float dphi = kPi / static_cast<float>(slices - 1);
  float bottom = signed_power(std::sin(-kHalfPi), e1) * rz + cz;
  // The bottom pole is vertex 0, written through the mesh's own setter, and the rings follow from
  // vertex 1.
  mesh.set_position(0, Point3{cx, cy, bottom});
  float phi = dphi - kHalfPi;
  uint32_t v = 1;
  for (uint32_t k = 0; k + 2 < slices; ++k, phi += dphi) {
    float z = signed_power(std::sin(phi), e1) * rz + cz;
    v = build_superellipse_ring(mesh, cx, cy, z, rx, ry, phi, v, n, e1, e2);
  }
  // The loop leaves phi at +pi/2, so this is the top pole, placed right after the last ring. The
  // value returned is this pole's index.
  float top = signed_power(std::sin(phi), e1) * rz + cz;
  mesh.set_position(v, Point3{cx, cy, top});
  return v;
}

uint32_t build_torus_ring(CMeshBuilder& mesh, float a, float b, float alpha, uint32_t first, uint32_t n, float,
                          float omega) {
  // Fewer than three points cannot form a ring, so n below 3 is raised to 3.
  uint32_t count = std::max<uint32_t>(n, 3);
  if (!have_vertices(mesh, first, count)) return first;
  float ca = std::cos(alpha), sa = std::sin(alpha);
  float step = kTwoPi / static_cast<float>(count);
  float theta = -kPi;
  PositionWrites set_position(mesh);
  for (uint32_t i = 0; i < count; ++i, theta += step) {
    float c = signed_power(std::cos(theta), omega);
    float s = signed_power(std::sin(theta), omega);
    // Each ring circles a point at distance 1 from the axis in the direction alpha. b scales the
    // radial offset and a scales the height.
    float rho = 1.0f + b * s;
    set_position(first + i, Point3{rho * ca, rho * sa, a * c});
  }
  return first + count;
}

uint32_t build_torus_positions(CMeshBuilder& mesh, float a, float b, uint32_t n, uint32_t rings, float exponent,
                               float omega) {
  if (rings == 0) return 0;
  // Rings step by n but each writes max(n, 3) vertices.
  if (!have_vertices(mesh, 0, uint64_t{rings - 1} * n + std::max<uint32_t>(n, 3))) return 0;
  // alpha starts one step in rather than at 0, so the last ring lies at 2pi, the same angle as 0.
  float dalpha = kTwoPi / static_cast<float>(rings);
  float alpha = dalpha;
  // Ring k starts at vertex k × n.
  for (uint32_t k = 0; k < rings; ++k, alpha += dalpha) build_torus_ring(mesh, a, b, alpha, k * n, n, exponent, omega);
  // The UVs form an (n + 1) by (rings + 1) grid, one row and one column more than the vertices, so
  // the seams get their own entries.
  set_grid_uvs(mesh, 0, n, rings, 0);
  return rings * n;
}

uint32_t build_tube_positions(CMeshBuilder& mesh, float cx, float cy, float z0, float z1, float rx0, float ry0,
                              float rx1, float ry1, uint32_t n, uint32_t rows) {
  uint32_t ring = std::max<uint32_t>(n, 3);
  // The check needs rows + 1 rings of at least three vertices each: n = 8, rows = 2 needs 24.
  if (rows == 0 || !have_vertices(mesh, 0, (uint64_t{rows} + 1) * ring)) return 0;
  // Height and both radii change linearly, by one step per ring, from the z0 end to the z1 end.
  float dz = (z1 - z0) / static_cast<float>(rows);
  float drx = (rx1 - rx0) / static_cast<float>(rows);
  float dry = (ry1 - ry0) / static_cast<float>(rows);
  float z = z0, rx = rx0, ry = ry0;
  for (uint32_t k = 0; k <= rows; ++k, z += dz, rx += drx, ry += dry)
    build_superellipse_ring(mesh, cx, cy, z, rx, ry, 0.0f, k * ring, ring, 1.0f, 1.0f);
  // set_planar_polygon_uvs returns without writing unless polygon 0, and later polygon ring × rows
  // + 1, already exist with valid corners.
  set_planar_polygon_uvs(mesh, 0);
  // The side UVs form a grid that starts at UV index ring, after the bottom cap's entries.
  set_grid_uvs(mesh, ring, ring, rows, 0);
  set_planar_polygon_uvs(mesh, ring * rows + 1);
  return (rows + 1) * ring;
}

uint32_t build_cone_positions(CMeshBuilder& mesh, float cx, float cy, float z0, float z1, float rx, float ry,
                              uint32_t n, uint32_t rows) {
  uint32_t ring = std::max<uint32_t>(n, 3);
  if (rows == 0 || !have_vertices(mesh, 0, (uint64_t{rows} + 1) * ring)) return 0;
  // The radius grows by rx / rows per ring, starting one step above zero.
  float sx = rx / static_cast<float>(rows);
  float sy = ry / static_cast<float>(rows);
  float dz = (z1 - z0) / static_cast<float>(rows);
  float z = z0, x = sx, y = sy;
  for (uint32_t k = 0; k <= rows; ++k, z += dz, x += sx, y += sy)
    build_superellipse_ring(mesh, cx, cy, z, x, y, 0.0f, k * ring, ring, 1.0f, 1.0f);
  set_cone_uvs(mesh, 0, ring, rows);
  return (rows + 1) * ring;
}

// ---------------------------------------------------------------------------
// 2. Polygon builders
// ---------------------------------------------------------------------------

uint32_t add_quad_run(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t da, uint32_t db, uint32_t count,
                      uint32_t smoothing, MaterialId material) {
  uint64_t nv = mesh.get_vertex_count();
  // The highest index addressed is a + da·count (and b likewise).
  if (count == 0 || a + uint64_t{da} * count >= nv || b + uint64_t{db} * count >= nv) return last_polygon(mesh);
  // Quad k is (ak, bk, bk + db, ak + da). For example, a = 0, b = 10, da = db = 1 and count 2 give
  // (0, 10, 11, 1) and (1, 11, 12, 2).
  mesh.add_polygons_with_edges<4>(count, smoothing, material, [=](uint32_t k, uint32_t (&v)[4]) {
    const uint32_t ak = a + k * da, bk = b + k * db;
    v[0] = ak, v[1] = bk, v[2] = bk + db, v[3] = ak + da;
  });
  return last_polygon(mesh);
}

uint32_t add_quad_run_reversed(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t da, uint32_t db,
                               uint32_t count, uint32_t smoothing, MaterialId material) {
  uint64_t nv = mesh.get_vertex_count();
  // The highest index addressed is a + da·count (and b likewise).
  if (count == 0 || a + uint64_t{da} * count >= nv || b + uint64_t{db} * count >= nv) return last_polygon(mesh);
  mesh.add_polygons_with_edges<4>(count, smoothing, material, [=](uint32_t k, uint32_t (&v)[4]) {
    const uint32_t ak = a + k * da, bk = b + k * db;
    // These are the same quads as add_quad_run's, with the corner order reversed, which flips each
    // face's winding.
    v[0] = ak + da, v[1] = bk + db, v[2] = bk, v[3] = ak;
  });
  return last_polygon(mesh);
}

uint32_t add_quad_strip(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t n, uint32_t smoothing, bool reversed,
                        MaterialId material) {
  // Both rings must hold n vertices from their starts; on refusal the function still returns the
  // current last polygon.
  if (n == 0 || !have_vertices(mesh, a, n) || !have_vertices(mesh, b, n)) return last_polygon(mesh);
  // Quad i joins ring positions i and i + 1; the last closes the strip.
  if (reversed) {
    mesh.add_polygons_with_edges<4>(n, smoothing, material, [=](uint32_t i, uint32_t (&v)[4]) {
      // With n = 4, quad 3 is (a + 3, b + 3, b, a), which closes the strip without a duplicated
      // seam vertex.
      const uint32_t j = i + 1 < n ? i + 1 : 0;
      v[0] = a + j, v[1] = b + j, v[2] = b + i, v[3] = a + i;
    });
  } else {
    mesh.add_polygons_with_edges<4>(n, smoothing, material, [=](uint32_t i, uint32_t (&v)[4]) {
      const uint32_t j = i + 1 < n ? i + 1 : 0;
      v[0] = a + i, v[1] = b + i, v[2] = b + j, v[3] = a + j;
    });
  }
  return last_polygon(mesh);
}

uint32_t add_triangle_fan(CMeshBuilder& mesh, uint32_t pole, uint32_t ring, uint32_t n, uint32_t smoothing,
                          bool reversed, MaterialId material) {
  if (n == 0 || !have_vertices(mesh, pole, 1) || !have_vertices(mesh, ring, n)) return last_polygon(mesh);
  // Triangle i spans ring positions i and i + 1; the last closes the fan.
  if (reversed) {
    mesh.add_polygons_with_edges<3>(n, smoothing, material, [=](uint32_t i, uint32_t (&v)[3]) {
      const uint32_t j = i + 1 < n ? i + 1 : 0;
      // The reversed and forward fans differ only in which ring neighbour comes first, so they
      // face opposite ways. The pole is the middle corner in both.
      v[0] = ring + i, v[1] = pole, v[2] = ring + j;
    });
  } else {
    mesh.add_polygons_with_edges<3>(n, smoothing, material, [=](uint32_t i, uint32_t (&v)[3]) {
      const uint32_t j = i + 1 < n ? i + 1 : 0;
      v[0] = ring + j, v[1] = pole, v[2] = ring + i;
    });
  }
  return last_polygon(mesh);
}

namespace {
uint32_t grid_polygons(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t smoothing,
                       MaterialId material, bool reversed) {
  if (w == 0 || h == 0 || !have_vertices(mesh, first, (uint64_t{w} + 1) * (uint64_t{h} + 1)))
    return last_polygon(mesh);
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t row = first + r * (w + 1);
    if (reversed) {
      mesh.add_polygons_with_edges<4>(w, smoothing, material, [=](uint32_t c, uint32_t (&v)[4]) {
        const uint32_t p = row + c;
        // Reversed quads start on the upper row, which flips the winding.
        v[0] = p + w + 1, v[1] = p + w + 2, v[2] = p + 1, v[3] = p;
      });
    } else {
      mesh.add_polygons_with_edges<4>(w, smoothing, material, [=](uint32_t c, uint32_t (&v)[4]) {
        const uint32_t p = row + c;
        // p is the cell's lower-left vertex and the row above starts w + 1 later, so with w = 2
        // the first cell is (0, 1, 4, 3).
        v[0] = p, v[1] = p + 1, v[2] = p + w + 2, v[3] = p + w + 1;
      });
    }
  }
  // The grid's quads must be the last 4 × w × h corners of the mesh, since set_vertex_uv_indices
  // counts back from the end.
  set_vertex_uv_indices(mesh, w, h);
  return last_polygon(mesh);
}
}  // namespace

uint32_t add_grid_polygons(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t smoothing,
                           MaterialId material) {
  return grid_polygons(mesh, first, w, h, smoothing, material, false);
}

uint32_t add_grid_polygons_reversed(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t smoothing,
                                    MaterialId material) {
  return grid_polygons(mesh, first, w, h, smoothing, material, true);
}

uint32_t add_capped_tube_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t rows, MaterialId material) {
  if (n == 0 || !have_vertices(mesh, 0, (uint64_t{rows} + 1) * n)) return last_polygon(mesh);
  // The bottom cap is one n-sided polygon over ring 0 in vertex order, in smoothing group 0.
  uint32_t bottom = mesh.add_polygon(0, material);
  for (uint32_t i = 0; i < n; ++i) mesh.add_edge(bottom, i);
  // The side quads use smoothing group 1, apart from the caps.
  for (uint32_t k = 0; k < rows; ++k) add_quad_strip(mesh, k * n, (k + 1) * n, n, 1, false, material);
  uint32_t t = rows * n;
  uint32_t top = mesh.add_polygon(0, material);
  // The top cap walks its ring backwards, so it faces the other way from the bottom cap.
  for (uint32_t i = n; i > 0; --i) mesh.add_edge(top, t + i - 1);
  set_capped_tube_uv_indices(mesh, n, rows);
  return last_polygon(mesh);
}

uint32_t add_sphere_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t slices, MaterialId material) {
  if (n == 0 || slices < 3 || !have_vertices(mesh, 0, uint64_t{n} * (slices - 2) + 2)) return last_polygon(mesh);
  // The bottom fan joins pole 0 to the first ring, which starts at vertex 1.
  add_triangle_fan(mesh, 0, 1, n, 0, false, material);
  for (uint32_t k = 0; k + 4 <= slices; ++k) add_quad_strip(mesh, 1 + k * n, 1 + (k + 1) * n, n, 0, false, material);
  // t is the first vertex of the last ring, and the top pole follows at t + n. With n = 3, slices
  // = 4 there is one band, t = 4 and the pole is 7.
  uint32_t t = 1 + (slices - 3) * n;
  add_triangle_fan(mesh, t + n, t, n, 0, true, material);
  set_sphere_uv_indices(mesh, n, slices);
  return last_polygon(mesh);
}

uint32_t add_torus_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t rings, MaterialId material) {
  if (n == 0 || rings == 0 || !have_vertices(mesh, 0, uint64_t{rings} * n)) return last_polygon(mesh);
  for (uint32_t k = 0; k + 1 < rings; ++k) add_quad_strip(mesh, k * n, (k + 1) * n, n, 0, false, material);
  // The final strip joins the last ring back to ring 0, which closes the torus.
  add_quad_strip(mesh, (rings - 1) * n, 0, n, 0, false, material);
  set_grid_uv_indices(mesh, n, rings);
  return last_polygon(mesh);
}

// ---------------------------------------------------------------------------
// 3. UV index builders
// ---------------------------------------------------------------------------

void set_vertex_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h) {
  uint64_t count = 4 * uint64_t{w} * h;
  if (count == 0 || !have_corner_uvs(mesh, count)) return;
  uint32_t end = mesh.get_corner_count();
  uint32_t begin = end - static_cast<uint32_t>(count);
  // Each corner's vertex must name a UV entry that exists.
  for (uint32_t c = begin; c < end; ++c)
    if (mesh.get_corner_vertex(c) >= mesh.get_uv_count()) return;
  // Every corner is checked before any write, so the indices are either all set or all left as
  // they were.
  UVIndexWrites set_corner_uv_index(mesh);
  // Each corner's UV index becomes its vertex index, matching UV values laid out like the
  // vertices.
  for (uint32_t c = begin; c < end; ++c) set_corner_uv_index(c, mesh.get_corner_vertex(c));
}

namespace {
// Four corners from corner c get (A, A+w+1, A+w+2, A+1).
void set_quad_uv_indices(UVIndexWrites& set_corner_uv_index, uint32_t c, uint32_t a, uint32_t w) {
  // The order follows add_quad_strip's (a + i, b + i, b + j, a + j) over UV rows of w + 1, so the
  // closing quad reads column w instead of wrapping to 0, and the seam gets its own UVs.
  set_corner_uv_index(c, a);
  set_corner_uv_index(c + 1, a + w + 1);
  set_corner_uv_index(c + 2, a + w + 2);
  set_corner_uv_index(c + 3, a + 1);
}
}  // namespace

void set_grid_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h) {
  if (!have_corner_uvs(mesh, 4 * uint64_t{w} * h) || !have_uvs(mesh, 0, (uint64_t{w} + 1) * (uint64_t{h} + 1))) return;
  UVIndexWrites set_corner_uv_index(mesh);
  // Corners are counted from 0, so the grid's quads must be the mesh's first polygons.
  uint32_t c = 0;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t col = 0; col < w; ++col, c += 4) set_quad_uv_indices(set_corner_uv_index, c, r * (w + 1) + col, w);
}

void set_capped_tube_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h) {
  if (w == 0 || !have_corner_uvs(mesh, 2 * uint64_t{w} + 4 * uint64_t{w} * h) ||
      !have_uvs(mesh, 0, 2 * uint64_t{w} + (uint64_t{h} + 1) * (uint64_t{w} + 1)))
    return;
  UVIndexWrites set_corner_uv_index(mesh);
  uint32_t c = 0;
  // The bottom cap's w corners take UVs 0 to w - 1.
  for (; c < w; ++c) set_corner_uv_index(c, c);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t col = 0; col < w; ++col, c += 4)
      set_quad_uv_indices(set_corner_uv_index, c, w + r * (w + 1) + col, w);
  // With w = 3, h = 1 the sides use UVs 3 to 10 and the top cap 11 to 13, which is the 14 = 2 × 3
  // + 2 × 4 the check requires.
  uint32_t t = w + (h + 1) * (w + 1);
  for (uint32_t i = 0; i < w; ++i, ++c) set_corner_uv_index(c, t + i);
}

void set_sphere_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h) {
  // The corners are a fan of 3w at each pole plus 4w per band: w = 3, h = 4 gives 18 + 12 = 30.
  if (w == 0 || h < 3 || !have_corner_uvs(mesh, 6 * uint64_t{w} + 4 * uint64_t{w} * (h - 3)) ||
      !have_uvs(mesh, 0, 2 * uint64_t{w} + uint64_t{h - 2} * (uint64_t{w} + 1)))
    return;
  UVIndexWrites set_corner_uv_index(mesh);
  uint32_t c = 0;
  for (uint32_t i = 0; i < w; ++i, c += 3) {
    // The UVs hold w pole entries, then rows of w + 1. Bottom triangle i takes ring column i + 1,
    // pole entry i and ring column i, the order add_triangle_fan gives its corners.
    set_corner_uv_index(c, w + 1 + i);
    set_corner_uv_index(c + 1, i);
    set_corner_uv_index(c + 2, w + i);
  }
  for (uint32_t r = 0; r + 3 < h; ++r)
    for (uint32_t i = 0; i < w; ++i, c += 4) set_quad_uv_indices(set_corner_uv_index, c, w + r * (w + 1) + i, w);
  for (uint32_t i = 0; i < w; ++i, c += 3) {
    // a lies in the last ring row, and b among the w top-pole entries that follow it.
    uint32_t a = w + (h - 3) * (w + 1) + i;
    uint32_t b = w + (h - 2) * (w + 1) + i;
    set_corner_uv_index(c, a);
    set_corner_uv_index(c + 1, b);
    set_corner_uv_index(c + 2, a + 1);
  }
}

// ---------------------------------------------------------------------------
// 4. UV value builders
// ---------------------------------------------------------------------------

uint32_t set_grid_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t flags) {
  uint64_t count = (uint64_t{w} + 1) * (uint64_t{h} + 1);
  if (w == 0 || h == 0 || !have_uvs(mesh, first, count)) return first;
  float du = 1.0f / static_cast<float>(w);
  float dv = 1.0f / static_cast<float>(h);
  UVWrites set_uv(mesh);
  uint32_t i = first;
  float v = 0.0f;
  for (uint32_t r = 0; r <= h; ++r, v += dv) {
    float u = 0.0f;
    for (uint32_t c = 0; c <= w; ++c, u += du) {
      // Bit 1 mirrors u and bit 2 mirrors v, so flags 3 mirrors both.
      float uu = (flags & 1) ? 1.0f - u : u;
      float vv = (flags & 2) ? 1.0f - v : v;
      // Clamping keeps values built up by repeated addition from ending just past 1.
      set_uv(i++, std::clamp(uu, 0.0f, 1.0f), std::clamp(vv, 0.0f, 1.0f));
    }
  }
  return i;
}

uint32_t set_sphere_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h) {
  if (w == 0 || h < 2 || !have_uvs(mesh, first, 2 * uint64_t{w} + uint64_t{h - 2} * (w + 1))) return first;
  float du = 1.0f / static_cast<float>(w);
  float dv = 1.0f / static_cast<float>(h - 1);
  UVWrites set_uv(mesh);
  uint32_t i = first;
  float u = 0.0f;
  // Each pole gets one UV per column, so every fan triangle's pole corner has its own u.
  for (uint32_t k = 0; k < w; ++k, u += du) set_uv(i++, u, 1.0f);
  float v = dv;
  for (uint32_t r = 1; r + 1 < h; ++r, v += dv) {
    u = 0.0f;
    for (uint32_t k = 0; k < w; ++k, u += du) set_uv(i++, u, 1.0f - v);
    // An extra entry at u = 1 in each ring row gives the seam quad its own right edge.
    set_uv(i++, 1.0f, 1.0f - v);
  }
  u = 0.0f;
  // After the ring rows v has reached 1, so the other pole's entries sit at v = 0.
  for (uint32_t k = 0; k < w; ++k, u += du) set_uv(i++, u, 1.0f - v);
  return i;
}

uint32_t set_cone_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t n, uint32_t rows) {
  // The count is n entries at v = 1 plus rows - 2 rows of n + 1 each; with fewer than two rows
  // only the first n are written.
  uint64_t inner = rows >= 2 ? uint64_t{rows - 2} : 0;
  if (n == 0 || !have_uvs(mesh, first, n + inner * (uint64_t{n} + 1))) return first;
  float du = 1.0f / static_cast<float>(n);
  UVWrites set_uv(mesh);
  uint32_t i = first;
  float u = 0.0f;
  for (uint32_t k = 0; k < n; ++k, u += du) set_uv(i++, u, 1.0f);
  if (inner > 0) {
    float dv = 1.0f / static_cast<float>(rows - 1);
    float v = dv;
    for (uint32_t r = 1; r + 2 <= rows; ++r, v += dv) {
      u = 0.0f;
      for (uint32_t k = 0; k < n; ++k, u += du) set_uv(i++, u, 1.0f - v);
      set_uv(i++, 1.0f, 1.0f - v);
    }
  }
  // The last polygon present gets a planar projection, which overwrites the UVs its corners name.
  uint32_t last = last_polygon(mesh);
  if (last != kNoIndex) set_planar_polygon_uvs(mesh, last);
  return i;
}

void set_planar_polygon_uvs(CMeshBuilder& mesh, uint32_t polygon) {
  if (polygon >= mesh.get_face_count() || !mesh.corners || !mesh.uvs || !mesh.corner_uv) return;
  uint32_t count = mesh.get_face_corner_count(polygon);
  if (count == 0) return;
  uint32_t first = mesh.get_face_first_corner(polygon);
  if (uint64_t{first} + count > mesh.get_corner_count() || uint64_t{first} + count > mesh.corner_uv->count()) return;
  uint32_t nv = mesh.get_vertex_count(), nuv = mesh.get_uv_count();
  for (uint32_t k = 0; k < count; ++k) {
    // Every corner is checked before any write, so a bad index leaves all UVs unchanged.
    if (mesh.get_corner_vertex(first + k) >= nv || mesh.get_corner_uv_index(0, first + k) >= nuv) return;
  }
  // The minimums start large and the maximums very negative, so the first corner inside those
  // bounds replaces both.
  float min_x = 999999995904.0f, min_y = 999999995904.0f;
  float max_x = -999999995904.0f, max_y = -999999995904.0f;
  for (uint32_t k = 0; k < count; ++k) {
    const Point3& p = mesh.get_corner_position(first + k);
    if (p.x > max_x) max_x = p.x;
    if (p.y > max_y) max_y = p.y;
    if (p.x < min_x) min_x = p.x;
    if (p.y < min_y) min_y = p.y;
  }
  // An extent of exactly 0 counts as 1 (as box_map_matrix does): that
  // coordinate becomes 0 instead of a division by zero.
  float ex = max_x - min_x, ey = max_y - min_y;
  float ix = 1.0f / (ex == 0.0f ? 1.0f : ex);
  float iy = 1.0f / (ey == 0.0f ? 1.0f : ey);
  UVWrites set_uv(mesh);
  for (uint32_t k = 0; k < count; ++k) {
    const Point3& p = mesh.get_corner_position(first + k);
    // Corners are projected onto the xy plane and the bounding box is mapped to [0, 1]: x from -1
    // to 1 gives u = (x + 1) / 2.
    set_uv(mesh.get_corner_uv_index(0, first + k), (p.x - min_x) * ix, (p.y - min_y) * iy);
  }
}

// ---------------------------------------------------------------------------
// 5. Boxes
// ---------------------------------------------------------------------------
namespace {

// One level of the box's side walls: a grid outline (the bottom or top
// grid) or a rectangle ring.
struct BoxLevel {
  bool grid;
  uint32_t base;
  uint32_t xs, ys;
  uint32_t front(uint32_t c) const { return base + c; }
  // A ring level holds the front row of xs + 1, then a left/right pair for each of the ys - 1
  // middle rows, then the back row. With xs = ys = 2 the front is 0–2, the pairs 3–4 and the back
  // 5–7.
  uint32_t back(uint32_t c) const { return grid ? base + ys * (xs + 1) + c : base + (xs + 2 * ys - 1) + c; }
  uint32_t left(uint32_t r) const {
    if (grid) return base + r * (xs + 1);
    if (r == 0) return base;
    // A ring level has no pair on its end rows, so rows 0 and ys map to the end vertices of the
    // front and back rows.
    if (r == ys) return back(0);
    return base + xs + 1 + 2 * (r - 1);
  }
  uint32_t right(uint32_t r) const {
    if (grid) return base + r * (xs + 1) + xs;
    if (r == 0) return base + xs;
    if (r == ys) return back(xs);
    return left(r) + 1;
  }
};

uint64_t box_vertex_count(uint32_t xs, uint32_t ys, uint32_t zs) {
  uint64_t g = (uint64_t{xs} + 1) * (uint64_t{ys} + 1);
  // Two full grids plus zs - 1 rings of 2(xs + ys): 1 × 1 × 1 gives 8, and 2 × 2 × 2 gives 18 + 8
  // = 26.
  return 2 * g + (zs > 0 ? uint64_t{zs - 1} : 0) * 2 * (uint64_t{xs} + ys);
}

}  // namespace

void build_box_positions(CMeshBuilder& mesh, float x0, float y0, float z0, float x1, float y1, float z1, uint32_t xs,
                         uint32_t ys, uint32_t zs) {
  if (xs == 0 || ys == 0 || zs == 0 || !have_vertices(mesh, 0, box_vertex_count(xs, ys, zs))) return;
  uint32_t g = (xs + 1) * (ys + 1);
  // The UVs run bottom grid, top grid mirrored in u, then four wall grids zs wide over xs, ys, xs
  // and ys columns, the last mirrored both ways. Their total is the count set_box_uv_indices
  // checks.
  uint32_t u = set_grid_uvs(mesh, 0, xs, ys, 0);
  u = set_grid_uvs(mesh, g, xs, ys, 1);
  u = set_grid_uvs(mesh, 2 * g, zs, xs, 0);
  u = set_grid_uvs(mesh, u, zs, ys, 0);
  u = set_grid_uvs(mesh, u, zs, xs, 0);
  set_grid_uvs(mesh, u, zs, ys, 3);
  // The bottom grid sits at z0 from vertex 0, the top grid at z1 from vertex g, and the zs - 1
  // inner rings start at 2g.
  build_grid_positions(mesh, x0, y0, x1, y1, z0, 0, xs, ys);
  build_grid_positions(mesh, x0, y0, x1, y1, z1, g, xs, ys);
  float dz = (z1 - z0) / static_cast<float>(zs);
  float z = z0 + dz;
  uint32_t v = 2 * g;
  for (uint32_t k = 1; k < zs; ++k, z += dz) v = build_rectangle_ring_positions(mesh, x0, y0, x1, y1, z, v, xs, ys);
}

uint32_t add_box_polygons(CMeshBuilder& mesh, uint32_t xs, uint32_t ys, uint32_t zs, MaterialId material) {
  if (xs == 0 || ys == 0 || zs == 0 || !have_vertices(mesh, 0, box_vertex_count(xs, ys, zs)))
    return last_polygon(mesh);
  uint32_t g = (xs + 1) * (ys + 1);
  // The top grid's reversed winding and separate smoothing group make it face the opposite way
  // from the bottom.
  add_grid_polygons(mesh, 0, xs, ys, 0, material);
  add_grid_polygons_reversed(mesh, g, xs, ys, 1, material);

  // Levels 0 and zs are the grids themselves, so the walls reuse the grids' edge vertices; the
  // levels between are rings.
  auto level = [&](uint32_t k) {
    if (k == 0) return BoxLevel{true, 0, xs, ys};
    if (k == zs) return BoxLevel{true, g, xs, ys};
    return BoxLevel{false, 2 * g + (k - 1) * 2 * (xs + ys), xs, ys};
  };
  for (uint32_t s = 0; s < zs; ++s) {
    BoxLevel lo = level(s), up = level(s + 1);
    bool first = s == 0, last = s + 1 == zs;
    // The smoothing groups differ by wall, and by whether this step touches the bottom or the top
    // grid.
    uint32_t sm_front = 4, sm_back = (first || last) ? 4 : 1, sm_left = 2, sm_right = first ? 3 : 2;
    for (uint32_t c = 0; c < xs; ++c)
      add_face(mesh, sm_front, material, {lo.front(c), up.front(c), up.front(c + 1), lo.front(c + 1)});
    for (uint32_t c = 0; c < xs; ++c)
      add_face(mesh, sm_back, material, {lo.back(c + 1), up.back(c + 1), up.back(c), lo.back(c)});
    auto left = [&](uint32_t r) {
      add_face(mesh, sm_left, material, {lo.left(r + 1), up.left(r + 1), up.left(r), lo.left(r)});
    };
    auto right = [&](uint32_t r) {
      add_face(mesh, sm_right, material, {lo.right(r), up.right(r), up.right(r + 1), lo.right(r + 1)});
    };
    // The branches differ only in face order. set_box_uv_indices finds wall faces through twins,
    // starting from the first front face.
    if (first || last || xs == 1 || ys == 1) {
      for (uint32_t r = 0; r < ys; ++r) left(r);
      for (uint32_t r = 0; r < ys; ++r) right(r);
    } else {
      left(0);
      right(0);
      for (uint32_t r = 1; r + 1 < ys; ++r) left(r);
      for (uint32_t r = 1; r + 1 < ys; ++r) right(r);
      left(ys - 1);
      right(ys - 1);
    }
  }
  return last_polygon(mesh);
}

namespace {
// The four corners of quad polygon p, from its first corner; false when p
// is not a quad of the mesh.
bool quad_corners(const CMesh& mesh, uint32_t p, uint32_t (&c)[4]) {
  if (p >= mesh.get_face_count() || mesh.get_face_corner_count(p) != 4) return false;
  c[0] = mesh.get_face_first_corner(p);
  // The corners after the first are reached with get_next_in_face, so c follows the quad's own
  // order.
  for (int k = 1; k < 4; ++k) c[k] = mesh.get_next_in_face(c[k - 1]);
  return true;
}

uint32_t face_of_twin(const CMesh& mesh, uint32_t corner) {
  uint32_t twin = mesh.get_corner_twin(corner);
  // kNoIndex is returned for a corner that has no twin.
  return twin == kNoIndex ? kNoIndex : mesh.get_corner_face(twin);
}
}  // namespace

void set_box_uv_indices(CMeshBuilder& mesh, uint32_t xs, uint32_t ys, uint32_t zs) {
  if (xs == 0 || ys == 0 || zs == 0 || !mesh.corner_uv || !mesh.corners) return;
  uint64_t g = (uint64_t{xs} + 1) * (uint64_t{ys} + 1);
  uint64_t needed = 2 * g + 2 * (uint64_t{zs} + 1) * (xs + 1) + 2 * (uint64_t{zs} + 1) * (ys + 1);
  if (!have_uvs(mesh, 0, needed)) return;
  // Polygon 2 × xs × ys is the first front wall face, right after the two grids.
  uint32_t p = 2 * xs * ys;
  uint32_t u = static_cast<uint32_t>(2 * g);
  // The four walls are walked in turn around the box, and each column climbs zs faces.
  for (uint32_t count : {xs, ys, xs, ys}) {
    for (uint32_t col = 0; col < count; ++col) {
      uint32_t c[4];
      // A box that is not closed (a twin missing) ends the walk.
      if (!quad_corners(mesh, p, c)) return;
      uint32_t q = p;
      // The next column is the face across c[2]'s twin, read before the climb overwrites c.
      p = face_of_twin(mesh, c[2]);
      for (uint32_t j = 0; j < zs; ++j) {
        if (!quad_corners(mesh, q, c)) return;
        // Each column of zs faces uses zs + 1 consecutive UVs, and the next column starts zs + 1
        // later, so the quad's corners take u, u + 1, u + zs + 2 and u + zs + 1.
        mesh.set_corner_uv_index(0, u, c[0]);
        mesh.set_corner_uv_index(0, u + 1, c[1]);
        mesh.set_corner_uv_index(0, u + zs + 2, c[2]);
        mesh.set_corner_uv_index(0, u + zs + 1, c[3]);
        ++u;
        // The face above is the one across c[1]'s twin.
        q = face_of_twin(mesh, c[1]);
      }
      // One more step moves u from the column's top entry to the next column's bottom entry.
      ++u;
    }
    // Each wall's grid has count + 1 columns of zs + 1 UVs, so the last column's entries are
    // skipped before the next wall begins.
    u += zs + 1;
  }
}

}  // namespace primitive
