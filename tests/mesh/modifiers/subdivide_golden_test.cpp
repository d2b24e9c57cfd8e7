// Subdivide and smooth subdivide against a frozen copy of their first
// apply.
//
// The subdividers build their output faces in bulk (corner records, twins
// and vertex rings written from the known structure of the result) where
// the first version went through add_edge and link_twins. Everything
// downstream reads those channels: the order of corners in a face and
// round a vertex, which corner a vertex names, the twins, the UV indices,
// the derived selection sets and weights. So the output must stay the same
// word for word. The code below is the first apply, reduced to a function
// of the input mesh; each case runs it and the library's node on the same
// input and compares every channel.
//
// Inputs: closed oracle shapes, an open grid, partial selections (so that
// unselected neighbours gain edge corners), UV seams and shared UVs,
// colours and floats, one and two chained levels, a node re-applied with a
// different selection (its output keeps capacities and sets of the last
// apply), and polygon soups with faces of 0 to 40 corners, repeated
// vertices, edges shared by three faces, corners without a face and
// corners added to an earlier face.
//
// Sections:
//  1. The frozen apply
//  2. Comparison
//  3. Inputs
//  4. Cases
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "mesh/modifiers/modifier_support.h"
#include "mesh/modifiers/subdivide_modifiers.h"
#include "node/geometry/geometry.h"

using namespace modifier_test;

namespace {

// ---------------------------------------------------------------------------
// 1. The frozen apply: face by face through add_edge, then link_twins and
//    update_from_kind. False where the node keeps its previous output (no
//    selection, no split face).
// ---------------------------------------------------------------------------
namespace frozen {

Point2 midpoint(const Point2& a, const Point2& b) { return Point2{(b.u - a.u) * 0.5f + a.u, (b.v - a.v) * 0.5f + a.v}; }

template <bool Smooth>
bool subdivide(CMesh* input, CMeshBuilder& out) {
  constexpr uint32_t kRingLimit = 64;
  if (!input->is_valid()) return false;
  CMeshSelection* selection = input->get_selection();
  if (!selection) return false;
  uint32_t nv = input->get_vertex_count(), nc = input->get_corner_count(), nf = input->get_face_count();
  uint64_t split_corners = 0, split_faces = 0;
  for (uint32_t f = 0; selection->faces.find_next_set(f) && f < nf; ++f) {
    uint32_t n = input->get_face_corner_count(f);
    if (n == 0) continue;
    split_corners += n;
    ++split_faces;
  }
  if (split_faces == 0) return false;
  uint64_t out_v = nv + split_corners + split_faces;
  uint64_t out_c = uint64_t{nc} + 4 * split_corners;
  uint64_t out_f = uint64_t{nf} + split_corners;

  out.reserve(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f), input);
  out.ensure_selection(uint32_t(out_v), uint32_t(out_c), uint32_t(out_f));
  clear_output_sets(out);
  const Point3* p = input->positions->data();
  out.add_vertices(p, nv);
  bool has_uvs = input->uvs != nullptr;
  append_input_values(out, *input, true, true, true);

  auto is_split = [&](uint32_t f) { return selection->faces.get_bit(f) && input->get_face_corner_count(f) > 0; };
  std::vector<Vector3> centroids(nf);
  for (uint32_t f = 0; f < nf; ++f) centroids[f] = face_centroid(FaceRef{input, f});
  std::vector<MeshIndex> edge_vertex(nc, kNoIndex), edge_uv(nc, kNoIndex);
  auto uv_index = [&](MeshIndex c) { return input->corner_uv ? input->get_corner_uv_index(0, c) : 0; };
  auto uv_of = [&](MeshIndex c) { return input->get_uv(0, uv_index(c)); };

  for (MeshIndex c = 0; c < nc; ++c) {
    uint32_t f = input->get_corner_face(c);
    if (f >= nf || !is_split(f)) continue;
    MeshIndex twin = input->get_corner_twin(c);
    MeshIndex next = input->get_next_in_face(c);
    if (edge_vertex[c] == kNoIndex) {
      Point3 point;
      lerp_vector3(point, p[input->get_corner_vertex(c)], p[input->get_corner_vertex(next)], 0.5f);
      if constexpr (Smooth) {
        // A twin outside every face (a one-corner face's edge meets a
        // loose corner) has no face point: the midpoint stays.
        if (twin != kNoIndex && input->get_corner_face(twin) < nf) {
          const Vector3& a = centroids[f];
          const Vector3& b = centroids[input->get_corner_face(twin)];
          Vector3 fm{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
          point = Point3{(fm.x + point.x) * 0.5f, (fm.y + point.y) * 0.5f, (fm.z + point.z) * 0.5f};
        }
      }
      MeshIndex k = out.add_vertex(point);
      edge_vertex[c] = k;
      if (twin != kNoIndex && edge_vertex[twin] == kNoIndex) edge_vertex[twin] = k;
    }
    if (has_uvs && edge_uv[c] == kNoIndex) {
      MeshIndex u = out.add_uv(0, midpoint(uv_of(c), uv_of(next)));
      edge_uv[c] = u;
      if (twin != kNoIndex && edge_uv[twin] == kNoIndex && uv_index(input->get_next_in_face(twin)) == uv_index(c))
        edge_uv[twin] = u;
    }
  }

  CMeshSelection* result = out.get_selection();
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = input->get_face_corner_count(f);
    MeshIndex first = input->get_face_first_corner(f);
    if (is_split(f)) {
      const Vector3& centre = centroids[f];
      MeshIndex vf = out.add_vertex(Point3{centre.x, centre.y, centre.z});
      MeshIndex uf = kNoIndex;
      if (has_uvs) {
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
        out.copy_corner_with_uv(input, edge_vertex[c], edge_uv[c], g, c);
        out.copy_corner_with_uv(input, vf, uf, g, c);
        out.copy_corner_with_uv(input, edge_vertex[prev], edge_uv[prev], g, prev);
      }
      continue;
    }
    bool touched = false;
    MeshIndex c = first;
    for (uint32_t k = 0; k < n && !touched; ++k, c = input->get_next_in_face(c)) touched = edge_vertex[c] != kNoIndex;
    if (!touched) {
      uint32_t g = out.copy_face(input, f, 0, false);
      if (selection->faces.get_bit(f)) result->faces.set_bit(g, true);
      continue;
    }
    uint32_t g = out.add_polygon(input->get_smoothing_group(f), input->get_face_material(f));
    c = first;
    for (uint32_t k = 0; k < n; ++k, c = input->get_next_in_face(c)) {
      out.copy_corner(input, g, c);
      if (edge_vertex[c] == kNoIndex) continue;
      MeshIndex uv = edge_uv[c];
      if (has_uvs && uv == kNoIndex) {
        uv = out.add_uv(0, midpoint(uv_of(c), uv_of(input->get_next_in_face(c))));
        edge_uv[c] = uv;
      }
      out.copy_corner_with_uv(input, edge_vertex[c], uv, g, c);
    }
  }

  if constexpr (Smooth) {
    const CDynamicBitSet& vertices = selection->vertices;
    for (uint32_t i = 0; vertices.find_next_set(i) && i < nv; ++i) {
      MeshIndex start = input->vertex_corner && i < input->vertex_corner->count() ? input->get_vertex_corner(i) : kNoIndex;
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
        const Vector3& centre = centroids[input->get_corner_face(c)];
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

  out.link_twins();
  result->update_from_kind(element_kind::kFaces, &out);
  // What get_output does after every rebuild.
  result->fit_to_mesh(&out);
  return true;
}

}  // namespace frozen

// ---------------------------------------------------------------------------
// 2. Comparison: counts and bytes of every channel, every selection set
//    (bits, words and counts) and the weights.
// ---------------------------------------------------------------------------

template <class T>
::testing::AssertionResult same_channel(const char* name, const TMeshChannel<T>* a, const TMeshChannel<T>* b) {
  if ((a == nullptr) != (b == nullptr))
    return ::testing::AssertionFailure() << name << ": present " << (a != nullptr) << "/" << (b != nullptr);
  if (a == nullptr) return ::testing::AssertionSuccess();
  if (a->count() != b->count())
    return ::testing::AssertionFailure() << name << ": count " << a->count() << "/" << b->count();
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a->data());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b->data());
  for (size_t i = 0; i < sizeof(T) * a->count(); ++i)
    if (x[i] != y[i]) return ::testing::AssertionFailure() << name << ": element " << i / sizeof(T) << " differs";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_set(const char* name, const CDynamicBitSet& a, const CDynamicBitSet& b) {
  if (a.bit_count() != b.bit_count() || a.word_count() != b.word_count() || a.set_count() != b.set_count())
    return ::testing::AssertionFailure() << name << ": bits " << a.bit_count() << "/" << b.bit_count() << ", set "
                                         << a.set_count() << "/" << b.set_count();
  for (uint32_t w = 0; w < a.word_count(); ++w)
    if (a.words()[w] != b.words()[w]) return ::testing::AssertionFailure() << name << ": word " << w;
  return ::testing::AssertionSuccess();
}

void expect_same_mesh(const CMesh& a, const CMesh& b) {
  EXPECT_TRUE(same_channel("positions", a.positions.get(), b.positions.get()));
  EXPECT_TRUE(same_channel("vertex_corner", a.vertex_corner.get(), b.vertex_corner.get()));
  EXPECT_TRUE(same_channel("corners", a.corners.get(), b.corners.get()));
  EXPECT_TRUE(same_channel("corner_vertex", a.corner_vertex.get(), b.corner_vertex.get()));
  EXPECT_TRUE(same_channel("faces", a.faces.get(), b.faces.get()));
  EXPECT_TRUE(same_channel("face_material", a.face_material.get(), b.face_material.get()));
  EXPECT_TRUE(same_channel("face_smoothing", a.face_smoothing.get(), b.face_smoothing.get()));
  EXPECT_TRUE(same_channel("face_normals", a.face_normals.get(), b.face_normals.get()));
  EXPECT_TRUE(same_channel("uvs", a.uvs.get(), b.uvs.get()));
  EXPECT_TRUE(same_channel("corner_uv", a.corner_uv.get(), b.corner_uv.get()));
  EXPECT_TRUE(same_channel("colours", a.colours.get(), b.colours.get()));
  EXPECT_TRUE(same_channel("corner_colour", a.corner_colour.get(), b.corner_colour.get()));
  EXPECT_TRUE(same_channel("floats", a.floats.get(), b.floats.get()));
  EXPECT_TRUE(same_channel("corner_float", a.corner_float.get(), b.corner_float.get()));
  EXPECT_TRUE(same_channel("smooth_normals", a.smooth_normals.get(), b.smooth_normals.get()));
  EXPECT_TRUE(same_channel("corner_normal", a.corner_normal.get(), b.corner_normal.get()));
  EXPECT_TRUE(same_channel("normal_corner", a.normal_corner.get(), b.normal_corner.get()));
  const CMeshSelection* s = a.get_selection();
  const CMeshSelection* t = b.get_selection();
  ASSERT_EQ(s == nullptr, t == nullptr);
  if (s == nullptr) return;
  EXPECT_TRUE(same_set("vertices", s->vertices, t->vertices));
  EXPECT_TRUE(same_set("corners", s->corners, t->corners));
  EXPECT_TRUE(same_set("faces", s->faces, t->faces));
  EXPECT_TRUE(same_set("second_vertices", s->second_vertices, t->second_vertices));
  EXPECT_TRUE(same_set("second_corners", s->second_corners, t->second_corners));
  EXPECT_TRUE(same_set("second_faces", s->second_faces, t->second_faces));
  EXPECT_TRUE(same_set("boundary_corners", s->boundary_corners, t->boundary_corners));
  EXPECT_TRUE(same_set("boundary_vertices", s->boundary_vertices, t->boundary_vertices));
  EXPECT_EQ(s->derived, t->derived);
  ASSERT_EQ(s->weights.count(), t->weights.count());
  if (s->weights.count() > 0) {
    EXPECT_EQ(std::memcmp(s->weights.data(), t->weights.data(), sizeof(float) * s->weights.count()), 0);
  }
}

// Applies both classes to the input, one level and a second chained level
// (the second node reads the first node's output), each against the frozen
// apply. reused holds nodes applied before (to other selections), so that
// re-applies over kept capacities and sets are covered as well.
// The frozen outputs are kept beside their nodes and rebuilt in the same
// order, as a node's output is.
struct Nodes {
  Node<CSubdivide> plain, plain2;
  Node<CSubdivideSmooth> smooth, smooth2;
  CMeshBuilder expected[2][2];
};

template <bool Smooth, class T>
void check_levels(T& first, T& second, CMeshBuilder (&expected)[2], CMesh& input) {
  SCOPED_TRACE(Smooth ? "smooth" : "plain");
  CMeshBuilder& expected1 = expected[0];
  CMeshBuilder& expected2 = expected[1];
  if (!frozen::subdivide<Smooth>(&input, expected1)) return;
  CMesh* actual1 = run(*first, input);
  ASSERT_NE(actual1, nullptr);
  {
    SCOPED_TRACE("level 1");
    expect_same_mesh(expected1, *actual1);
  }
  if (::testing::Test::HasFailure()) return;
  if (!frozen::subdivide<Smooth>(&expected1, expected2)) return;
  CMesh* actual2 = run(*second, *actual1);
  SCOPED_TRACE("level 2");
  expect_same_mesh(expected2, *actual2);
}

void check_both(Nodes& nodes, CMesh& input) {
  check_levels<false>(nodes.plain, nodes.plain2, nodes.expected[0], input);
  check_levels<true>(nodes.smooth, nodes.smooth2, nodes.expected[1], input);
}

// ---------------------------------------------------------------------------
// 3. Inputs
// ---------------------------------------------------------------------------

void build_octahedron(CMeshBuilder& mesh) {
  mesh.reserve(6, 24, 8, nullptr);
  for (Point3 p : {Point3{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}) mesh.add_vertex(p);
  for (uint32_t x : {0u, 1u})
    for (uint32_t y : {2u, 3u})
      for (uint32_t z : {4u, 5u}) add_outward_face(mesh, {x, y, z}, {0, 0, 0});
  mesh.link_twins();
}

void build_torus(CMeshBuilder& mesh, uint32_t nu, uint32_t nv) {
  mesh.reserve(nu * nv, 4 * nu * nv, nu * nv, nullptr);
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      float a = 6.2831853f * i / nu, b = 6.2831853f * j / nv;
      float r = 2 + 0.5f * std::cos(b);
      mesh.add_vertex({r * std::cos(a), r * std::sin(a), 0.5f * std::sin(b)});
    }
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      uint32_t i1 = (i + 1) % nu, j1 = (j + 1) % nv;
      float a = 6.2831853f * (i + 0.5f) / nu;
      add_outward_face(mesh, {i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1}, {2 * std::cos(a), 2 * std::sin(a), 0});
    }
  mesh.link_twins();
}

// A hexagonal prism: a hexagon below, six quads round, six triangles to an
// apex above.
void build_prism(CMeshBuilder& mesh) {
  mesh.reserve(13, 64, 20, nullptr);
  for (uint32_t z : {0u, 1u})
    for (uint32_t k = 0; k < 6; ++k) {
      float a = 6.2831853f * k / 6;
      mesh.add_vertex({std::cos(a), std::sin(a), z ? 1.f : -1.f});
    }
  uint32_t top = mesh.add_vertex({0, 0, 1.2f});
  add_outward_face(mesh, {0, 1, 2, 3, 4, 5}, {0, 0, 0});
  for (uint32_t k = 0; k < 6; ++k) {
    add_outward_face(mesh, {k, (k + 1) % 6, 6 + (k + 1) % 6, 6 + k}, {0, 0, 0}, k, k % 2);
    add_outward_face(mesh, {6 + k, 6 + (k + 1) % 6, top}, {0, 0, 0});
  }
  mesh.link_twins();
}

struct Shape {
  const char* name;
  std::function<void(CMeshBuilder&)> build;
};

std::vector<Shape> shapes() {
  return {{"cube", build_cube},
          {"octahedron", build_octahedron},
          {"torus", [](CMeshBuilder& m) { build_torus(m, 8, 6); }},
          {"prism", build_prism},
          {"grid", [](CMeshBuilder& m) { build_grid(m, 4, 3); }},
          // A vertex no face uses: every face selected, it stays unselected
          // in the output and keeps weight 0.
          {"grid and a loose vertex", [](CMeshBuilder& m) {
             build_grid(m, 3, 2);
             m.add_vertex({5, 5, 5});
           }}};
}

// UVs shared by the corners of one vertex (no seams), so that both sides of
// a split edge share the midpoint's entry.
void add_vertex_uvs(CMeshBuilder& mesh) {
  for (uint32_t v = 0; v < mesh.get_vertex_count(); ++v) {
    const Point3& p = (*mesh.positions)[v];
    mesh.add_uv(0, {p.x + p.z, p.y});
  }
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) mesh.set_corner_uv_index(0, mesh.get_corner_vertex(c), c);
}

void select_random(CMesh& mesh, std::mt19937& random, double density) {
  std::bernoulli_distribution pick(density);
  std::vector<uint32_t> chosen;
  for (uint32_t f = 0; f < mesh.get_face_count(); ++f)
    if (pick(random)) chosen.push_back(f);
  select_faces(mesh, {});
  for (uint32_t f : chosen) mesh.get_selection()->faces.set_bit(f, true);
  mesh.get_selection()->update_from_kind(element_kind::kFaces, &mesh);
}

// Polygon soups from the builder on a small pool of scattered points.
void random_soup(CMeshBuilder& m, uint32_t seed, uint32_t pool, uint32_t face_count) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return n ? static_cast<uint32_t>(random() % n) : 0u; };
  std::uniform_real_distribution<float> coordinate(-1, 1);
  for (uint32_t v = 0; v < pool; ++v) m.add_vertex({coordinate(random), coordinate(random), coordinate(random)});
  for (uint32_t i = 0; i < face_count; ++i) {
    uint32_t f = m.add_polygon(below(4), below(3));
    uint32_t roll = below(100);
    uint32_t n = roll < 3 ? 0 : roll < 6 ? 1 + below(40) : roll < 9 ? 1 + below(2) : 3 + below(4);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t pick = below(100);
      MeshIndex face = f;
      if (pick < 3 && f > 0) {
        face = below(f);
      } else if (pick < 5) {
        face = kNoIndex;
      }
      m.add_edge(face, below(pool));
    }
  }
  m.link_twins();
}

// ---------------------------------------------------------------------------
// 4. Cases
// ---------------------------------------------------------------------------

TEST(SubdivideGolden, ShapesAtEveryDensityWithAndWithoutValues) {
  std::mt19937 random(25);
  for (const Shape& shape : shapes()) {
    Nodes nodes;  // kept across the cases of one shape: re-applies
    for (int values = 0; values < 3; ++values) {
      CMeshBuilder mesh;
      shape.build(mesh);
      if (values == 1) add_corner_values(mesh);  // every edge a UV seam, colours and floats
      if (values == 2) add_vertex_uvs(mesh);
      for (double density : {1.0, 0.5, 0.2}) {
        SCOPED_TRACE(testing::Message() << shape.name << " values " << values << " density " << density);
        select_random(mesh, random, density);
        check_both(nodes, mesh);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(SubdivideGolden, PolygonSoups) {
  struct Soup {
    uint32_t seed, pool, faces;
  };
  const Soup soups[] = {{1, 5, 120}, {2, 12, 150}, {3, 60, 200}, {4, 400, 150}, {5, 3, 80}};
  std::mt19937 random(7);
  for (const Soup& s : soups) {
    Nodes nodes;
    for (int values = 0; values < 2; ++values) {
      CMeshBuilder mesh;
      random_soup(mesh, s.seed, s.pool, s.faces);
      if (values == 1) add_corner_values(mesh);
      for (double density : {1.0, 0.3}) {
        SCOPED_TRACE(testing::Message() << "soup " << s.seed << " values " << values << " density " << density);
        select_random(mesh, random, density);
        check_both(nodes, mesh);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
