// Primitive mesh builders: the free functions the parametric generators
// build their meshes with. Each works on a CMeshBuilder whose channels the
// caller has already created and sized: positions are set on vertices that
// exist, UV values on UV entries that exist, UV indices on corners just
// added. Polygons are appended with add_polygon and one add_edge per corner;
// the corner order is the winding (clockwise rule, outward). The order of
// polygons, corners, vertices and UV entries is part of each contract:
// later builders address them by index.
//
// Float rules: a ring's angle starts at -pi (the float -3.1415927) and
// grows by a step computed once as 6.2831855f / n, by repeated addition;
// every other running coordinate (grid x and y, u and v, ring heights and
// radii) is accumulated the same way. Signed power sp (x, e) is x^e for
// x >= 0 and -((-x)^e) below; an exponent of 0 applies no power.
//
// Safety: inside its preconditions (n >= 3 for rings and strips, slices >= 3
// for spheres, rings >= 1 for tori, every w, h, rows, xs, ys, zs >= 1 where
// it divides a range) each builder does what its comment says. Outside
// them it writes nothing out of range: it checks at entry, in 64 bits, that
// every vertex, UV entry and corner it would address exists, and otherwise
// returns its start index untouched. Ranges "a..b" with b below a run zero
// times, and no division runs with a zero divisor.
//
// Sections:
//   1. Signed power and vertex builders
//   2. Polygon builders
//   3. UV index builders
//   4. UV value builders
//   5. Boxes
#pragma once

#include <cstdint>

#include "mesh/mesh_builder.h"

namespace primitive {

// ---------------------------------------------------------------------------
// 1. Vertex builders (each returns the index after the last vertex it set)
// ---------------------------------------------------------------------------
float signed_power(float x, float e);

// (w+1)·(h+1) vertices from first, row by row (r = 0..h at y0 + r·dy, c =
// 0..w at x0 + c·dx), all at height z: vertex first + r·(w+1) + c.
uint32_t build_grid_positions(CMeshBuilder& mesh, float x0, float y0, float x1, float y1, float z,
                              uint32_t first, uint32_t w, uint32_t h);
// The outline of that grid: w+1 vertices of the bottom row, two (x0, x1)
// for each inner row, w+1 of the top row; 2·(w+h) in all.
uint32_t build_rectangle_ring_positions(CMeshBuilder& mesh, float x0, float y0, float x1, float y1, float z,
                                        uint32_t first, uint32_t w, uint32_t h);
// n vertices from first on a super-ellipse at height z; 0 (and nothing set)
// when n < 3. The first at angle -pi, then towards -y.
uint32_t build_superellipse_ring(CMeshBuilder& mesh, float cx, float cy, float z, float rx, float ry, float phi,
                                 uint32_t first, uint32_t n, float e1, float e2);
uint32_t build_circle_ring(CMeshBuilder& mesh, float cx, float cy, float z, float rx, float ry, float phi,
                           uint32_t first, uint32_t n);
// Vertex 0 the bottom pole, slices-2 rings of n from vertex 1, the top pole
// last; returns the top pole's index (0 when nothing was set).
uint32_t build_superellipsoid_positions(CMeshBuilder& mesh, float cx, float cy, float cz, float rx, float ry,
                                        float rz, uint32_t ignored, uint32_t n, uint32_t slices, float e1,
                                        float e2);
// One ring of max(n, 3) vertices round the z axis at angle alpha (major
// radius 1, tube a by b, cross-section exponent omega).
uint32_t build_torus_ring(CMeshBuilder& mesh, float a, float b, float alpha, uint32_t first, uint32_t n,
                          float ignored, float omega);
// rings rings of n vertices at angles 2pi/rings, 2·2pi/rings, ...; then the
// UV grid of (n+1)·(rings+1) entries from 0. Returns rings·n.
uint32_t build_torus_positions(CMeshBuilder& mesh, float a, float b, uint32_t n, uint32_t rings, float ignored,
                               float omega);
// rows+1 rings of max(n, 3) from z0 to z1, radii from (rx0, ry0) to (rx1,
// ry1); planar UVs on the caps, the side UV grid between them.
uint32_t build_tube_positions(CMeshBuilder& mesh, float cx, float cy, float z0, float z1, float rx0, float ry0,
                              float rx1, float ry1, uint32_t n, uint32_t rows);
// rows+1 rings, ring k of radius (k+1)·r/rows; UVs by set_cone_uvs.
uint32_t build_cone_positions(CMeshBuilder& mesh, float cx, float cy, float z0, float z1, float rx, float ry,
                              uint32_t n, uint32_t rows);

// ---------------------------------------------------------------------------
// 2. Polygon builders (each returns the index of the mesh's last polygon,
//    kNoIndex when it has none)
// ---------------------------------------------------------------------------
uint32_t add_quad_run(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t da, uint32_t db, uint32_t count,
                      uint32_t smoothing, MaterialId material);
uint32_t add_quad_run_reversed(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t da, uint32_t db,
                               uint32_t count, uint32_t smoothing, MaterialId material);
// A closed strip of n quads between rings a and b of n vertices.
uint32_t add_quad_strip(CMeshBuilder& mesh, uint32_t a, uint32_t b, uint32_t n, uint32_t smoothing, bool reversed,
                        MaterialId material);
// A closed fan of n triangles round pole over the ring from ring.
uint32_t add_triangle_fan(CMeshBuilder& mesh, uint32_t pole, uint32_t ring, uint32_t n, uint32_t smoothing,
                          bool reversed, MaterialId material);
// w·h quads over rows of w+1 vertices from first; corners' UV index = vertex.
uint32_t add_grid_polygons(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t smoothing,
                           MaterialId material);
uint32_t add_grid_polygons_reversed(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h,
                                    uint32_t smoothing, MaterialId material);
// Bottom cap, rows strips, top cap over rows+1 rings of n.
uint32_t add_capped_tube_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t rows, MaterialId material);
// Over the layout of build_superellipsoid_positions.
uint32_t add_sphere_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t slices, MaterialId material);
uint32_t add_torus_polygons(CMeshBuilder& mesh, uint32_t n, uint32_t rings, MaterialId material);

// ---------------------------------------------------------------------------
// 3. UV index builders
// ---------------------------------------------------------------------------
void set_vertex_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h);
void set_grid_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h);
void set_capped_tube_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h);
void set_sphere_uv_indices(CMeshBuilder& mesh, uint32_t w, uint32_t h);

// ---------------------------------------------------------------------------
// 4. UV value builders (each returns the index after the last entry set)
// ---------------------------------------------------------------------------
// Flags: 1 mirrors u, 2 mirrors v.
uint32_t set_grid_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h, uint32_t flags);
uint32_t set_sphere_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t w, uint32_t h);
uint32_t set_cone_uvs(CMeshBuilder& mesh, uint32_t first, uint32_t n, uint32_t rows);
// Maps the polygon's x and y extents onto [0, 1] at its corners' UV
// indices. An extent of exactly 0 counts as 1, so that coordinate becomes 0.
void set_planar_polygon_uvs(CMeshBuilder& mesh, uint32_t polygon);

// ---------------------------------------------------------------------------
// 5. Boxes
// ---------------------------------------------------------------------------
// UV values (bottom, top, then the four sides' blocks) and positions (the
// two grids, then zs-1 rectangle rings).
void build_box_positions(CMeshBuilder& mesh, float x0, float y0, float z0, float x1, float y1, float z1,
                         uint32_t xs, uint32_t ys, uint32_t zs);
// The whole surface: 2·(xs·ys + zs·(xs + ys)) quads.
uint32_t add_box_polygons(CMeshBuilder& mesh, uint32_t xs, uint32_t ys, uint32_t zs, MaterialId material);
// The sides' UV indices, walked round the box across twin edges; run after
// add_box_polygons, build_box_positions and link_twins.
void set_box_uv_indices(CMeshBuilder& mesh, uint32_t xs, uint32_t ys, uint32_t zs);

}  // namespace primitive
