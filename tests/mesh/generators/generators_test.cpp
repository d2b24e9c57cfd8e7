// The generators: exact counts, closed shapes and their Euler
// characteristic, the numeric cases of each class, the dirty rules of the
// generator base, and hostile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_selection.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/ports.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"

namespace {

// Owns one reference to a new T for a test's scope; on exit it disconnects the node from its links
// and then releases it.
template <class T>
struct Held {
  Held() : node(new T) { node->AddRef(); }
  ~Held() {
    disconnect_node(node);
    node->Release();
  }
  T* operator->() { return node; }
  T* node;
};

CMesh& output_of(CMeshGeneratorBase* g) { return *static_cast<CMesh*>(g->get_output(0)); }

// Counts corners without a twin, that is, boundary edges seen from their one face.
uint32_t open_corners(const CMesh& mesh) {
  uint32_t open = 0;
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) open += mesh.get_corner_twin(c) == kNoIndex;
  return open;
}

// Each twinned edge is shared by two corners and each open edge has one, so edges = (corners +
// open) / 2. A 1 by 1 grid has 4 open corners: (4 + 4) / 2 = 4 edges, and 4 − 4 + 1 = 1. A unit
// cube has 24 twinned corners: 12 edges, and 8 − 12 + 6 = 2.
int64_t euler(const CMesh& mesh) {
  int64_t edges = (int64_t{mesh.get_corner_count()} + open_corners(mesh)) / 2;
  return int64_t{mesh.get_vertex_count()} - edges + mesh.get_face_count();
}

// Signed volume and area by the clockwise rule (outward faces give a
// positive volume), fanning each face from its first corner.
void volume_and_area(const CMesh& mesh, double& volume, double& area) {
  // Triangles (first, first+k, first+k+1) assume a face's corners are consecutive indices from its
  // first corner. Area adds half of each cross product's length. Volume adds the signed volume of
  // the tetrahedron from the origin to each triangle, a·n / 6, with the sign flipped.
  volume = area = 0;
  for (uint32_t f = 0; f < mesh.get_face_count(); ++f) {
    uint32_t first = mesh.get_face_first_corner(f), n = mesh.get_face_corner_count(f);
    const Point3& a = mesh.get_corner_position(first);
    for (uint32_t k = 1; k + 1 < n; ++k) {
      const Point3& b = mesh.get_corner_position(first + k);
      const Point3& c = mesh.get_corner_position(first + k + 1);
      double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
      double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
      // The clockwise rule: the normal is -(u x v).
      volume -= (a.x * nx + a.y * ny + a.z * nz) / 6.0;
    }
  }
}

// One row of the count table: a factory, the expected vertex, face, corner and uv counts, whether
// every corner must have a twin, and the Euler characteristic.
struct CountCase {
  const char* name;
  std::function<CMeshGeneratorBase*()> make;
  uint32_t v, f, c, uv;
  bool closed;
  int euler;  // 99: not checked
};

// Makes a T, takes one reference and applies the optional setter; TableOfShapes releases each node
// itself.
template <class T>
std::function<CMeshGeneratorBase*()> with(std::function<void(T*)> set = nullptr) {
  return [set]() -> CMeshGeneratorBase* {
    T* g = new T;
    g->AddRef();
    if (set) set(g);
    return g;
  };
}

// These helpers set the holders through set(0, value) on the new generator before its output is
// first pulled.
auto cube(int x, int y, int z) {
  return with<CCubeGenerator>([=](CCubeGenerator* g) {
    g->m_x_segs.set(0, x), g->m_y_segs.set(0, y), g->m_z_segs.set(0, z);
  });
}
auto grid(int x, int y) {
  return with<CGridGenerator>([=](CGridGenerator* g) { g->m_x_segs.set(0, x), g->m_y_segs.set(0, y); });
}
template <class T>
auto seg_sl(int seg, int sl) {
  return with<T>([=](T* g) { g->m_segments.set(0, seg), g->m_slices.set(0, sl); });
}
auto sides(int n) {
  return with<CRegularPolygonGenerator>([=](CRegularPolygonGenerator* g) { g->m_sides.set(0, n); });
}

TEST(GeneratorCounts, TableOfShapes) {
  // Sphere 3,3 has 18 corners, all twinned: 9 edges and 5 − 9 + 6 = 2. Torus 20,20 has 1600
  // corners: 800 edges and 400 − 800 + 400 = 0. A 20 by 20 grid has 21 × 21 = 441 vertices.
  // Polygons of fewer than three sides still give one face with as many corners as sides.
  const CountCase cases[] = {
      {"cube 1,1,1", cube(1, 1, 1), 8, 6, 24, 24, true, 2},
      {"cube 1,1,2", cube(1, 1, 2), 12, 10, 40, 32, true, 2},
      {"cube 2,3,4", cube(2, 3, 4), 54, 52, 208, 94, true, 2},
      {"grid 1,1", grid(1, 1), 4, 1, 4, 4, false, 1},
      {"grid 3,2", grid(3, 2), 12, 6, 24, 12, false, 1},
      {"grid 20,20", grid(20, 20), 441, 400, 1600, 441, false, 1},
      {"sphere 3,3", seg_sl<CSphereGenerator>(3, 3), 5, 6, 18, 16, true, 2},
      {"sphere 4,5", seg_sl<CSphereGenerator>(4, 5), 14, 16, 56, 30, true, 2},
      {"sphere 20,20", seg_sl<CSphereGenerator>(20, 20), 362, 380, 1480, 441, true, 2},
      {"sphere 200,20", seg_sl<CSphereGenerator>(200, 20), 3602, 3800, 14800, 4221, true, 2},
      {"ellipsoid 3,3", seg_sl<CSuperEllipsoidGenerator>(3, 3), 5, 6, 18, 16, true, 2},
      {"ellipsoid 4,5", seg_sl<CSuperEllipsoidGenerator>(4, 5), 14, 16, 56, 30, true, 2},
      {"ellipsoid 20,20", seg_sl<CSuperEllipsoidGenerator>(20, 20), 362, 380, 1480, 441, true, 2},
      {"cylinder 3,1", seg_sl<CCylinderGenerator>(3, 1), 6, 5, 18, 14, true, 2},
      {"cylinder 20,20", seg_sl<CCylinderGenerator>(20, 20), 420, 402, 1640, 481, true, 2},
      // Caps of many corners: each cap corner's twin is a side's, found
      // without walking the cap for every corner around it.
      {"cylinder 100000,1", seg_sl<CCylinderGenerator>(100000, 1), 200000, 100002, 600000, 400002, true, 2},
      {"cone 3,1", seg_sl<CConeGenerator>(3, 1), 6, 5, 18, 14, true, 2},
      {"cone 20,20", seg_sl<CConeGenerator>(20, 20), 420, 402, 1640, 481, true, 2},
      {"cone 100000,1", seg_sl<CConeGenerator>(100000, 1), 200000, 100002, 600000, 400002, true, 2},
      {"torus 3,3", seg_sl<CTorusGenerator>(3, 3), 9, 9, 36, 16, true, 0},
      {"torus 20,20", seg_sl<CTorusGenerator>(20, 20), 400, 400, 1600, 441, true, 0},
      {"regular 0", sides(0), 0, 1, 0, 0, false, 99},
      {"regular 1", sides(1), 1, 1, 1, 1, false, 99},
      {"regular 2", sides(2), 2, 1, 2, 2, false, 99},
      {"regular 4", sides(4), 4, 1, 4, 4, false, 1},
      // One face of a million corners, each checked for a repeated vertex.
      {"regular 1000000", sides(1000000), 1000000, 1, 1000000, 1000000, false, 1},
      {"tetrahedron", with<CTetrahedronGenerator>(), 4, 4, 12, 4, true, 2},
      {"octahedron", with<COctahedronGenerator>(), 6, 8, 24, 6, true, 2},
      {"icosahedron", with<CIcosahedronGenerator>(), 12, 20, 60, 12, true, 2},
      {"dodecahedron", with<CDodecahedronGenerator>(), 20, 12, 60, 20, true, 2},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    CMeshGeneratorBase* g = k.make();
    const CMesh& mesh = output_of(g);
    EXPECT_EQ(mesh.get_vertex_count(), k.v);
    EXPECT_EQ(mesh.get_face_count(), k.f);
    EXPECT_EQ(mesh.get_corner_count(), k.c);
    EXPECT_EQ(mesh.get_uv_count(), k.uv);
    EXPECT_TRUE(check_mesh_invariants(mesh));
    // Every corner must have a uv index whenever the shape has uvs, and a twin whenever it is
    // closed.
    for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) {
      if (k.uv) {
        ASSERT_NE(mesh.get_corner_uv_index(0, c), kNoIndex) << c;
      }
      if (k.closed) {
        ASSERT_NE(mesh.get_corner_twin(c), kNoIndex) << c;
      }
    }
    if (k.euler != 99) {
      EXPECT_EQ(euler(mesh), k.euler);
    }
    // The selection fits the mesh, not the reserved counts.
    if (CMeshSelection* selection = mesh.get_selection()) {
      EXPECT_FALSE(selection->fit_to_mesh(&mesh));
    }
    // Gives back the one reference the factory took.
    g->Release();
  }
}

TEST(GeneratorShapes, CubeAndGridLayouts) {
  Held<CCubeGenerator> cube;
  const CMesh& box = output_of(cube.node);
  // Face f owns corners 4f..4f+3; the table lists their vertices, and each face's smoothing group
  // is checked alongside.
  const uint32_t corners[6][4] = {{0, 1, 3, 2}, {6, 7, 5, 4}, {0, 4, 5, 1}, {3, 7, 6, 2}, {2, 6, 4, 0}, {1, 5, 7, 3}};
  const uint32_t smoothing[6] = {0, 1, 4, 4, 2, 3};
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(box.get_corner_vertex(4 * f + k), corners[f][k]) << f;
    EXPECT_EQ(box.get_smoothing_group(f), smoothing[f]);
  }
  double volume, area;
  // The default cube has volume 1 and area 6; split 2, 3 and 4 ways it must keep both, within a
  // looser tolerance for the summed rounding.
  volume_and_area(box, volume, area);
  EXPECT_NEAR(volume, 1.0, 1e-6);
  EXPECT_NEAR(area, 6.0, 1e-6);
  cube->m_x_segs.set(0, 2), cube->m_y_segs.set(0, 3), cube->m_z_segs.set(0, 4);
  volume_and_area(output_of(cube.node), volume, area);
  EXPECT_NEAR(volume, 1.0, 1e-5);
  EXPECT_NEAR(area, 6.0, 1e-5);

  //   3 --- 4 --- 5     f0 = 0 1 4 3, f1 = 1 2 5 4
  //   |  f0 |  f1 |     corner 1 of f0 (1->4) twins corner 3 of f1 (4->1)
  //   0 --- 1 --- 2
  Held<CGridGenerator> g;
  g->m_x_segs.set(0, 2), g->m_y_segs.set(0, 1);
  const CMesh& mesh = output_of(g.node);
  const uint32_t quads[8] = {0, 1, 4, 3, 1, 2, 5, 4};
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(mesh.get_corner_vertex(c), quads[c]);
  EXPECT_EQ(mesh.get_corner_twin(1), 7u);
  // Vertex v sits in column v % 3 and row v / 3, with u = column / 2 and v = row; for vertex 4, u
  // = 0.5 and v = 1.
  for (uint32_t v = 0; v < 6; ++v) {
    EXPECT_FLOAT_EQ(mesh.get_uv(0, v).u, (v % 3) / 2.0f);
    EXPECT_FLOAT_EQ(mesh.get_uv(0, v).v, float(v / 3));
  }
  // The default grid is 20 by 20: 21 vertices a row, uv steps of 1/20, and every z equal to 0.
  Held<CGridGenerator> big;
  const CMesh& m20 = output_of(big.node);
  for (uint32_t v = 0; v < 441; ++v) {
    EXPECT_NEAR(m20.get_uv(0, v).u, (v % 21) / 20.0f, 1e-6);
    EXPECT_NEAR(m20.get_uv(0, v).v, (v / 21) / 20.0f, 1e-6);
    // With no vertices the guard yields 1, which fails the check instead of reading from an empty
    // array.
    EXPECT_EQ(m20.get_vertex_count() ? (*m20.positions)[v].z : 1, 0.0f);
  }
}

TEST(GeneratorShapes, ClosedFormsAndRadii) {
  double volume, area;
  Held<CCylinderGenerator> cylinder;
  volume_and_area(output_of(cylinder.node), volume, area);
  EXPECT_NEAR(volume, 0.7725425, 1e-5);

  Held<CSphereGenerator> sphere;
  // The 64 by 64 sphere must come out just below the unit sphere's volume 4π/3 and area 4π, within
  // 0.5%.
  sphere->m_segments.set(0, 64), sphere->m_slices.set(0, 64);
  volume_and_area(output_of(sphere.node), volume, area);
  EXPECT_LT(volume, 4 * M_PI / 3);
  EXPECT_GT(volume, 4 * M_PI / 3 * 0.995);
  EXPECT_LT(area, 4 * M_PI);
  EXPECT_GT(area, 4 * M_PI * 0.995);

  Held<CTorusGenerator> torus;
  // The bound 2π² × 0.25 equals 2π²Rr² for R = 1 and r = 0.5, which matches the default torus's
  // outer radius of 1.5 checked below.
  torus->m_segments.set(0, 64), torus->m_slices.set(0, 64);
  volume_and_area(output_of(torus.node), volume, area);
  EXPECT_LT(volume, 2 * M_PI * M_PI * 0.25);
  EXPECT_GT(volume, 2 * M_PI * M_PI * 0.25 * 0.995);

  Held<CTorusGenerator> plain;
  const CMesh& t = output_of(plain.node);
  float farthest = 0;
  for (uint32_t v = 0; v < t.get_vertex_count(); ++v)
    farthest = std::max(farthest, std::hypot((*t.positions)[v].x, (*t.positions)[v].y));
  EXPECT_NEAR(farthest, 1.5f, 1e-5);

  Held<CConeGenerator> cone;
  const CMesh& c = output_of(cone.node);
  // The cone's vertices come in rings of 20, and the first vertex of ring k lies at radius (k + 1)
  // / 20: 0.05 for ring 0, up to 1.05 for ring 20.
  for (uint32_t k = 0; k <= 20; ++k) {
    const Point3& p = (*c.positions)[k * 20];
    EXPECT_NEAR(std::hypot(p.x, p.y), (k + 1) / 20.0, 1e-5) << k;
  }

  struct Solid {
    std::function<CMeshGeneratorBase*()> make;
    double volume, radius;
    uint32_t smoothing1;
  };
  // Each solid gives its volume, every vertex's distance from the origin and the smoothing group
  // of face 1; face 0 is in group 1 for all four.
  const Solid solids[] = {{with<CTetrahedronGenerator>(), 8.0 / 3, std::sqrt(3.0), 5},
                          {with<COctahedronGenerator>(), 3.771240, 1.414214, 5},
                          {with<CIcosahedronGenerator>(), 4.120227, 1.175571, 5},
                          {with<CDodecahedronGenerator>(), 3.416408, 1.070466, 7}};
  for (const Solid& s : solids) {
    CMeshGeneratorBase* g = s.make();
    const CMesh& m = output_of(g);
    volume_and_area(m, volume, area);
    EXPECT_NEAR(volume, s.volume, 1e-4) << g->get_class_name();
    for (uint32_t v = 0; v < m.get_vertex_count(); ++v) {
      const Point3& p = (*m.positions)[v];
      EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), s.radius, 1e-5);
    }
    EXPECT_EQ(m.get_smoothing_group(0), 1u);
    EXPECT_EQ(m.get_smoothing_group(1), s.smoothing1);
    for (uint32_t i = 0; i < m.get_uv_count(); ++i) EXPECT_EQ(m.get_uv(0, i).u + m.get_uv(0, i).v, 0.0f);
    g->Release();
  }
}

TEST(GeneratorShapes, RegularPolygonAndEllipsoidAsSphere) {
  Held<CRegularPolygonGenerator> square;
  square->m_sides.set(0, 4);
  const CMesh& m = output_of(square.node);
  // For 4 sides the corners lie at (−1, 0), (0, −1), (1, 0) and (0, 1), and each uv is ((x + 1) /
  // 2, (y + 1) / 2); the first corner's uv is (0, 0.5).
  const float expect[4][4] = {{-1, 0, 0, 0.5f}, {0, -1, 0.5f, 0}, {1, 0, 1, 0.5f}, {0, 1, 0.5f, 1}};
  for (uint32_t c = 0; c < 4; ++c) {
    const Point3& p = m.get_corner_position(c);
    const Point2& uv = m.get_uv(0, m.get_corner_uv_index(0, c));
    EXPECT_NEAR(p.x, expect[c][0], 1e-6);
    EXPECT_NEAR(p.y, expect[c][1], 1e-6);
    EXPECT_NEAR(uv.u, expect[c][2], 1e-6);
    EXPECT_NEAR(uv.v, expect[c][3], 1e-6);
  }
  EXPECT_EQ(m.get_smoothing_group(0), 1u);

  Held<CSphereGenerator> sphere;
  const CMesh& s = output_of(sphere.node);
  // With omega and theta both 1, or both 0, the super-ellipsoid must give the default sphere's
  // positions bit for bit, compared with memcmp.
  for (float e : {1.0f, 0.0f}) {
    Held<CSuperEllipsoidGenerator> ellipsoid;
    ellipsoid->m_omega.set(0, e), ellipsoid->m_theta.set(0, e);
    const CMesh& q = output_of(ellipsoid.node);
    ASSERT_EQ(q.get_vertex_count(), s.get_vertex_count());
    for (uint32_t v = 0; v < q.get_vertex_count(); ++v)
      EXPECT_EQ(std::memcmp(&(*q.positions)[v], &(*s.positions)[v], sizeof(Point3)), 0) << v;
  }
}

// ---------------------------------------------------------------------------
// The generator base's protocol
// ---------------------------------------------------------------------------

TEST(GeneratorProtocol, DirtyRulesAndMaterials) {
  Held<CTorusGenerator> torus;
  Held<RecordingConsumer> first, second;
  Held<MaterialStandIn> material;
  // Two consumers on output 0; the first get_output builds and leaves the dirty flags at 0, and
  // output 3 returns the same mesh.
  torus->connect_output(0, first.node, 0);
  torus->connect_output(0, second.node, 0);
  CMesh* mesh = static_cast<CMesh*>(torus->get_output(0));
  EXPECT_EQ(torus->get_dirty(), 0u);
  EXPECT_EQ(torus->get_output(3), mesh);
  first->calls.clear();
  second->calls.clear();

  // A shape change: 0x03, told in order, the same topology.
  torus->m_theta.set(0, 2.0f);
  EXPECT_EQ(first->calls, (std::vector<ListenerCall>{{mesh, 0x03}}));
  EXPECT_EQ(second->calls, first->calls);
  uint32_t faces = mesh->get_face_count();
  torus->get_output(0);
  EXPECT_EQ(mesh->get_face_count(), faces);

  // Linking the material ORs 0x80 and tells; the rebuild puts it on every
  // face. A change reported by the material ORs 0x80 only.
  first->calls.clear();
  material->connect_output(0, torus.node, 0);
  EXPECT_EQ(first->calls, (std::vector<ListenerCall>{{mesh, 0x80}}));
  torus->get_output(0);
  // After the rebuild every face names the material's id.
  for (uint32_t f = 0; f < mesh->get_face_count(); ++f) ASSERT_EQ(mesh->get_face_material(f), material->id());
  // An input change with flag 0x20000000 leaves exactly 0x80 dirty.
  torus->listener()->on_input_changed(nullptr, 0x20000000);
  EXPECT_EQ(torus->get_dirty(), 0x80u);
  torus->get_output(0);
  first->calls.clear();
  torus->material_listener()->on_material_changed(nullptr);
  EXPECT_EQ(first->calls, (std::vector<ListenerCall>{{mesh, 0x80}}));
  torus->get_output(0);

  // Queries.
  void *a = nullptr, *b = nullptr, *c = nullptr;
  // The generator interface answers with the listener pointer and the material port type with the
  // material listener, while the modifier interface is refused.
  EXPECT_EQ(torus->QueryInterface(IMeshGenerator::iid(), &a), S_OK);
  EXPECT_EQ(torus->QueryInterface(material_port_type_id(), &b), S_OK);
  EXPECT_EQ(a, static_cast<void*>(torus->listener()));
  EXPECT_EQ(b, static_cast<void*>(torus->material_listener()));
  EXPECT_EQ(torus->QueryInterface(IMeshModifier::iid(), &c), E_QUERY_NOINTERFACE);

  // Releasing the material cuts the link: consumers hear 0x80 and the
  // faces no longer name it.
  first->calls.clear();
  // The extra reference keeps the material alive through disconnect_node; the matching Release
  // leaves Held's own reference for its destructor.
  material->AddRef();
  disconnect_node(material.node);
  EXPECT_EQ(first->calls.back().flags & 0x80, 0x80u);
  torus->get_output(0);
  for (uint32_t f = 0; f < mesh->get_face_count(); ++f) ASSERT_EQ(mesh->get_face_material(f), 0u);
  material->Release();
}

TEST(GeneratorProtocol, GridTellsFromInsideItsBuildAndWrongSourcesReadAsZero) {
  Held<CGridGenerator> grid;
  Held<RecordingConsumer> consumer;
  grid->connect_output(0, consumer.node, 0);
  consumer->calls.clear();
  consumer->pull_when_told = true;  // pulls while the grid builds
  // The test expects exactly one call, with all flags set, and the finished 20 by 20 mesh of 400
  // faces.
  CMesh* mesh = consumer->pull();
  ASSERT_EQ(consumer->calls.size(), 1u);
  EXPECT_EQ(consumer->calls[0].flags, 0xFFFFFFFFu);
  EXPECT_EQ(mesh->get_face_count(), 400u);

  Held<ForeignSource> foreign;
  Held<PassThroughModifier> modifier;
  // A source that is not a material, whether a foreign node or a modifier, makes material() read
  // 0.
  grid->set_input_link(0, foreign.node, 0);
  EXPECT_EQ(grid->material(), 0u);
  grid->set_input_link(0, modifier.node, 0);
  EXPECT_EQ(grid->material(), 0u);
  // Made by hand, so no source keeps a record of it.
  grid->clear_input_link(0);
}

TEST(GeneratorProtocol, SettingPolyRebuilds) {
  Held<CPolygonGenerator> polygon;
  Held<RecordingConsumer> consumer;
  polygon->connect_output(0, consumer.node, 0);
  // With no points the polygon generator builds an empty mesh.
  EXPECT_EQ(consumer->pull()->get_corner_count(), 0u);
  consumer->calls.clear();
  Polygon3 poly;
  poly.push_back({0, 0, 0});
  poly.push_back({1, 0, 0});
  poly.push_back({0, 1, 0});
  // Setting the point list through attribute 0 sends exactly one notification, and the next pull
  // builds one triangle of 3 corners.
  polygon->set_attribute(0, &poly);
  EXPECT_EQ(consumer->calls.size(), 1u);
  const CMesh* mesh = consumer->pull();
  EXPECT_EQ(mesh->get_corner_count(), 3u);
  EXPECT_TRUE(check_mesh_invariants(*mesh));
}

// A shape past the element limit is refused on the Errors page as well as
// in the log, naming the node, its values and the limit; once while it
// stays refused, again after a build within the limit.
TEST(GeneratorHostile, AShapePastTheLimitIsRefusedOnTheErrorsPage) {
  std::ostringstream log;
  set_log_stream(&log);
  // Drains any pending notices, so the count below sees only this test's.
  take_notices();
  Held<CSphereGenerator> sphere;
  sphere->set_name("huge");
  sphere->m_segments.set(0, 100000);
  sphere->m_slices.set(0, 100000);
  // 100000 × 100000 passes mesh_output_limit(), so the build is refused and the mesh left empty.
  EXPECT_EQ(output_of(sphere.node).get_corner_count(), 0u);
  std::vector<std::string> notices = take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Mesh limit: CSphereGenerator 'huge' #", 0), 0u) << notices[0];
  for (const std::string& part : {std::string("(segments 100000, slices 100000)"),
                                  "above the limit of " + std::to_string(mesh_output_limit()), std::string("left empty")})
    EXPECT_NE(notices[0].find(part), std::string::npos) << notices[0];
  // The log carries the same text; its first 40 characters are searched for.
  EXPECT_NE(log.str().find(notices[0].substr(0, 40)), std::string::npos);

  // 100001 slices is still refused, so no second notice is raised.
  sphere->m_slices.set(0, 100001);
  output_of(sphere.node);
  EXPECT_TRUE(take_notices().empty());
  sphere->m_slices.set(0, 8);
  EXPECT_GT(output_of(sphere.node).get_corner_count(), 0u);
  sphere->m_slices.set(0, 100000);
  output_of(sphere.node);
  EXPECT_EQ(take_notices().size(), 1u);
  set_log_stream(nullptr);
}

// ---------------------------------------------------------------------------
// Hostile parameters: a clamped shape or the refused empty mesh, never a
// crash; the holder keeps what it was given.
// ---------------------------------------------------------------------------
TEST(GeneratorHostile, CountsAreClampedOrRefused) {
  std::ostringstream log;
  set_log_stream(&log);
  const int32_t values[] = {-1, 0, 1, 2, 2147483647, int32_t(0x80000000u), -1};
  // Sets one holder, builds, and checks that the mesh is consistent, the holder keeps the raw
  // value and a refused build is empty; INT32_MAX must always be refused.
  auto check = [&](CMeshGeneratorBase* g, IntParameter& holder, int32_t value) {
    log.str("");
    holder.set(0, value);
    const CMesh& mesh = output_of(g);
    EXPECT_TRUE(check_mesh_invariants(mesh)) << g->get_class_name() << " " << value;
    EXPECT_EQ(holder.get(), value);
    // Refusal is seen from the log text, which check clears before each build.
    bool refused = log.str().find("above the limit") != std::string::npos;
    if (refused) {
      EXPECT_EQ(mesh.get_corner_count(), 0u);
    }
    if (value == 2147483647) {
      EXPECT_TRUE(refused) << g->get_class_name();
    }
  };
  // Each block makes a fresh generator, so every value is tried on one holder from default
  // settings.
  for (int32_t value : values) {
    { Held<CCubeGenerator> g; check(g.node, g->m_z_segs, value); }
    { Held<CGridGenerator> g; check(g.node, g->m_x_segs, value); }
    { Held<CSphereGenerator> g; check(g.node, g->m_slices, value); }
    { Held<CSphereGenerator> g; check(g.node, g->m_segments, value); }
    { Held<CSuperEllipsoidGenerator> g; check(g.node, g->m_slices, value); }
    { Held<CCylinderGenerator> g; check(g.node, g->m_slices, value); }
    { Held<CConeGenerator> g; check(g.node, g->m_slices, value); }
    { Held<CConeGenerator> g; check(g.node, g->m_segments, value); }
    { Held<CTorusGenerator> g; check(g.node, g->m_slices, value); }
    { Held<CTorusGenerator> g; check(g.node, g->m_segments, value); }
    { Held<CRegularPolygonGenerator> g; check(g.node, g->m_sides, value); }
  }
  // A refused build followed by a shape change rebuilds in full.
  Held<CTorusGenerator> torus;
  // INT32_MAX segments is refused and builds no vertices; after segments 20 and a theta change,
  // the build must return to the full 20 by 20 torus of 400 vertices.
  torus->m_segments.set(0, 2147483647);
  EXPECT_EQ(output_of(torus.node).get_vertex_count(), 0u);
  torus->m_segments.set(0, 20);
  output_of(torus.node);
  torus->m_theta.set(0, 3.0f);
  EXPECT_EQ(output_of(torus.node).get_vertex_count(), 400u);
  set_log_stream(nullptr);
}

// The integer holders are found by the node interface's second getter: its
// key (514) is also the integer store's. Float holders do not answer it.
TEST(GeneratorProtocol, IntegerHoldersAnswerTheNodeKey) {
  Held<CTorusGenerator> torus;
  void* out = nullptr;
  EXPECT_EQ(torus->m_segments.QueryInterface(INode::iid_copy(), &out), S_OK);
  // The integer holder answers with the same pointer that get_input_value(1) returns.
  EXPECT_EQ(out, torus->get_input_value(1));
  EXPECT_NE(torus->m_tube_radius.QueryInterface(INode::iid_copy(), &out), S_OK);
  // The failed query is expected to write nullptr into out, which still held the integer holder's
  // answer.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
