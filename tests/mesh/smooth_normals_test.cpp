// Smooth normals: properties a reader can check by hand, on fans (a hub
// vertex with one corner per face round it) and on generated meshes.
//
//  - every normal has length 1;
//  - at a vertex each smoothing group has one normal, and different groups
//    have different ones (the order the vertex's ring is walked in does not
//    matter);
//  - a group whose faces lie in one plane gets that plane's face normal;
//    two such planes smoothed together get the normal half way between;
//  - a fan that is its own mirror image has mirrored normals.
//
// Face normals follow the mesh's winding rule: a triangle that runs
// counter-clockwise seen from +z faces -z.
//
// Sections:
//  1. Fans and checks
//  2. Hand-built fans with exact normals
//  3. Rippled fans and generators
//  4. Large fans
//  5. Against the walk from every corner, channel for channel
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_builder.h"
#include "node/geometry/geometry.h"
#include "support/mesh/mesh_invariants.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Fans and checks
// ---------------------------------------------------------------------------

enum class Groups { kOne, kAlternating, kPerFace };

uint32_t group_of(Groups groups, uint32_t face) {
  switch (groups) {
    case Groups::kOne:
      return 3;
    case Groups::kAlternating:
      return face % 2;
    case Groups::kPerFace:
      return face;
  }
  return 0;
}

// A closed fan of n triangles round vertex 0, face i = (0, i + 1,
// (i + 1) % n + 1), its rim round the unit circle with a ripple in z so that
// neighbouring faces lean apart (n = 4 drawn, seen from +z):
//
//            2
//          / | \         face 0 = (0, 1, 2)
//        3 --0-- 1        face 1 = (0, 2, 3)
//          \ | /          ...
//            4
//
// Smoothing groups: one for every face, two alternating (an odd n puts two
// faces of group 0 side by side at the seam), or one per face.
void build_fan(CMeshBuilder& b, uint32_t n, Groups groups) {
  b.reserve(n + 1, 3 * n, n, nullptr);
  b.add_vertex({0.0f, 0.0f, 0.5f});
  // Points of the unit circle from t = tan (angle / 2).
  for (uint32_t k = 0; k < n; ++k) {
    const float t = -4.0f + 8.0f * static_cast<float>(k) / static_cast<float>(n);
    const float d = 1.0f + t * t;
    b.add_vertex({(1.0f - t * t) / d, 2.0f * t / d, 0.125f * static_cast<float>((k * 7) % 5) - 0.25f});
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = b.add_polygon(group_of(groups, i), 0);
    b.add_edge(f, 0);
    b.add_edge(f, i + 1);
    b.add_edge(f, (i + 1) % n + 1);
  }
  b.link_twins();
}

// Reverses the hub's ring, so that walking it no longer meets the corners
// in index order.
void reverse_hub_ring(CMeshBuilder& b) {
  std::vector<MeshIndex> ring;
  const MeshIndex start = b.get_vertex_corner(0);
  MeshIndex c = start;
  do {
    ring.push_back(c);
    c = b.get_next_round_vertex(c);
  } while (c != start);
  CornerRecord* cr = b.corners->data();
  for (size_t i = 0; i < ring.size(); ++i) cr[ring[i]].next_round_vertex = ring[(i + ring.size() - 1) % ring.size()];
}

void build_normals(CMesh& mesh) {
  mesh.update_face_normals();
  mesh.build_smooth_normals();
}

// A fan of triangles round vertex 0 from a table: rim vertices 1..n in
// order, face i = (0, i + 1, (i + 1) % n + 1) with the given group.
void build_table_fan(CMeshBuilder& b, const std::vector<Point3>& points, const std::vector<uint32_t>& groups) {
  const auto n = static_cast<uint32_t>(points.size() - 1);
  b.reserve(n + 1, 3 * n, n, nullptr);
  for (const Point3& p : points) b.add_vertex(p);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = b.add_polygon(groups[i], 0);
    b.add_edge(f, 0);
    b.add_edge(f, i + 1);
    b.add_edge(f, (i + 1) % n + 1);
  }
  b.link_twins();
}

Vector3 normal_of_corner(CMesh& mesh, uint32_t corner) {
  return mesh.get_vertex_normal(mesh.get_corner_normal_index(corner));
}

MeshIndex face_of_corner(const CMesh& mesh, uint32_t corner) { return (*mesh.corners)[corner].face; }

void expect_near(const Vector3& got, const Vector3& want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Every normal has length 1, and at each vertex the corners of one group
// share one normal while corners of different groups have different ones.
void expect_one_unit_normal_per_group(const CMesh& mesh) {
  for (uint32_t i = 0; i < mesh.smooth_normals->count(); ++i)
    ASSERT_NEAR(vec3_length((*mesh.smooth_normals)[i]), 1.0f, 1e-6f) << "normal " << i;
  std::map<std::pair<MeshIndex, uint32_t>, MeshIndex> by_group;  // (vertex, group) -> normal
  std::map<MeshIndex, std::pair<MeshIndex, uint32_t>> owner;      // normal -> (vertex, group)
  for (uint32_t c = 0; c < mesh.get_corner_count(); ++c) {
    const std::pair<MeshIndex, uint32_t> key{mesh.get_corner_vertex(c),
                                             mesh.get_smoothing_group(face_of_corner(mesh, c))};
    const MeshIndex normal = mesh.get_corner_normal_index(c);
    ASSERT_EQ(by_group.emplace(key, normal).first->second, normal) << "corner " << c << ": a second normal for its vertex and group";
    ASSERT_EQ(owner.emplace(normal, key).first->second, key) << "corner " << c << ": normal " << normal << " shared across groups";
  }
}

// ---------------------------------------------------------------------------
// 2. Hand-built fans with exact normals
// ---------------------------------------------------------------------------

// A flat fan: every normal is the plane's face normal, whatever the groups.
//
//          2
//        / | \          hub 0 at the origin, rim at distance 1 and 2,
//      3 --0-- 1        all on z = 0, counter-clockwise seen from +z
//        \ | /
//          4
TEST(SmoothNormals, AFlatFanHasTheFaceNormalEverywhere) {
  const std::vector<Point3> points = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {-1, 0, 0}, {0, -2, 0}};
  for (const std::vector<uint32_t>& groups : {std::vector<uint32_t>{5, 5, 5, 5}, std::vector<uint32_t>{0, 1, 0, 1},
                                              std::vector<uint32_t>{0, 1, 2, 3}}) {
    SCOPED_TRACE(groups[1] + groups[2]);
    CMeshBuilder b;
    build_table_fan(b, points, groups);
    build_normals(b);
    ASSERT_TRUE(check_mesh_invariants(b));
    expect_one_unit_normal_per_group(b);
    for (uint32_t c = 0; c < b.get_corner_count(); ++c) expect_near(normal_of_corner(b, c), {0, 0, -1}, 0.0f);
  }
}

// A fan folded along the x axis: the three faces above it lie in the roof
// z = y, the three below on the floor z = 0.
//
//      3 ------- 2        2 = (1, 1, 1), 3 = (-1, 1, 1): the roof
//      |  \   /  |
//      4 --- 0 --- 1      0 at the origin, 1 = (1, 0, 0), 4 = (-1, 0, 0)
//      |  /   \  |
//      5 ------- 6        5 = (-1, -1, 0), 6 = (1, -1, 0): the floor
//
// Roof faces face (0, 1, -1) / sqrt 2, floor faces (0, 0, -1). In groups of
// their own each keeps its plane's normal, two at vertices 0, 1 and 4; in
// one group the normal there is half way, (0, sin 22.5, -cos 22.5) in degrees. The
// hub's ring is walked as built and reversed.
TEST(SmoothNormals, EachGroupKeepsItsPlanesNormalAndOneGroupBendsHalfWay) {
  const std::vector<Point3> points = {{0, 0, 0},  {1, 0, 0},   {1, 1, 1}, {-1, 1, 1},
                                      {-1, 0, 0}, {-1, -1, 0}, {1, -1, 0}};
  const float h = std::sqrt(0.5f);
  const Vector3 roof{0, h, -h}, floor{0, 0, -1};
  const Vector3 half_way{0, static_cast<float>(std::sin(M_PI / 8)), static_cast<float>(-std::cos(M_PI / 8))};
  const bool is_roof[] = {true, true, true, false, false, false};
  for (bool one_group : {false, true}) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(one_group ? "one group" : "roof and floor") + (reversed ? ", ring reversed" : ""));
      CMeshBuilder b;
      build_table_fan(b, points, one_group ? std::vector<uint32_t>(6, 1) : std::vector<uint32_t>{1, 1, 1, 2, 2, 2});
      if (reversed) reverse_hub_ring(b);
      build_normals(b);
      ASSERT_TRUE(check_mesh_invariants(b));
      expect_one_unit_normal_per_group(b);
      // Hub, 1 and 4 carry both planes; 2, 3 only the roof, 5, 6 only the floor.
      EXPECT_EQ(b.smooth_normals->count(), one_group ? 7u : 10u);
      for (uint32_t c = 0; c < b.get_corner_count(); ++c) {
        const MeshIndex v = b.get_corner_vertex(c);
        const bool both = v == 0 || v == 1 || v == 4;
        const Vector3& want = one_group && both ? half_way : is_roof[face_of_corner(b, c)] ? roof : floor;
        SCOPED_TRACE(testing::Message() << "corner " << c << " at vertex " << v);
        expect_near(normal_of_corner(b, c), want);
      }
    }
  }
}

// A fan that is its own mirror image in the plane x = 0 (1 <-> 4, 2 <-> 3,
// 5 <-> 6): the normal at a vertex is the mirror image of the normal at its
// partner, and the hub's lies in the mirror plane. The rim rises to the
// back, so the hub's normal leans in y.
//
//        3 ----- 2          2, 3 at z = 0.5
//       /  \   /  \     faces 0 = (0, 1, 2) to 5 = (0, 6, 1)
//      4 --- 0 --- 1        hub at z = 1; 1, 4 at z = 0
//       \  /   \  /
//        5 ----- 6          5, 6 at z = -0.5
TEST(SmoothNormals, AMirroredFanHasMirroredNormals) {
  const std::vector<Point3> points = {{0, 0, 1},     {2, 0, 0},      {1, 2, 0.5f}, {-1, 2, 0.5f},
                                      {-2, 0, 0},    {-1, -2, -0.5f}, {1, -2, -0.5f}};
  // Faces 0 <-> 2, 3 <-> 5 mirror each other; 1 and 4 are their own images.
  for (const std::vector<uint32_t>& groups : {std::vector<uint32_t>(6, 0), std::vector<uint32_t>{1, 2, 1, 3, 4, 3}}) {
    SCOPED_TRACE(groups[1]);
    CMeshBuilder b;
    build_table_fan(b, points, groups);
    build_normals(b);
    ASSERT_TRUE(check_mesh_invariants(b));
    expect_one_unit_normal_per_group(b);
    const MeshIndex partner[] = {0, 4, 3, 2, 1, 6, 5};
    const MeshIndex face_partner[] = {2, 1, 0, 5, 4, 3};
    for (uint32_t c = 0; c < b.get_corner_count(); ++c) {
      const MeshIndex v = b.get_corner_vertex(c);
      const MeshIndex f = face_of_corner(b, c);
      // The corner of the mirrored face at the partner vertex.
      uint32_t image = 0;
      while (b.get_corner_vertex(image) != partner[v] || face_of_corner(b, image) != face_partner[f]) ++image;
      const Vector3 n = normal_of_corner(b, c), m = normal_of_corner(b, image);
      SCOPED_TRACE(testing::Message() << "corner " << c << " at vertex " << v << ", image " << image);
      expect_near(n, {-m.x, m.y, m.z});
    }
    const Vector3 hub = normal_of_corner(b, 0);
    EXPECT_NEAR(hub.x, 0.0f, 1e-6f);
    if (groups[0] == groups[1]) {
      EXPECT_GT(std::fabs(hub.y), 0.05f);
    }
  }
}

// ---------------------------------------------------------------------------
// 3. Rippled fans and generators
// ---------------------------------------------------------------------------

struct FanCase {
  const char* name;
  uint32_t valence;
  Groups groups;
  bool reversed_ring;
  uint32_t normal_count;
};

TEST(SmoothNormals, RippledFansHaveOneUnitNormalPerVertexAndGroup) {
  // Rim vertices have two faces; the count is the hub's normals and theirs.
  const FanCase cases[] = {
      {"one group, 6", 6, Groups::kOne, false, 1 + 6},
      {"alternating, 6", 6, Groups::kAlternating, false, 2 + 12},
      {"alternating, 7 (two of group 0 at the seam)", 7, Groups::kAlternating, false, 2 + 13},
      {"per face, 6", 6, Groups::kPerFace, false, 6 + 12},
      {"one group, reversed ring", 7, Groups::kOne, true, 1 + 7},
      {"alternating, reversed ring", 7, Groups::kAlternating, true, 2 + 13},
      {"per face, reversed ring", 5, Groups::kPerFace, true, 5 + 10},
  };
  for (const FanCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMeshBuilder b;
    build_fan(b, c.valence, c.groups);
    if (c.reversed_ring) reverse_hub_ring(b);
    build_normals(b);
    ASSERT_TRUE(check_mesh_invariants(b));
    EXPECT_EQ(b.smooth_normals->count(), c.normal_count);
    expect_one_unit_normal_per_group(b);
    // In a group of one face the normal is the face's own.
    if (c.groups == Groups::kPerFace)
      for (uint32_t k = 0; k < b.get_corner_count(); ++k)
        expect_near(normal_of_corner(b, k), b.get_face_normal(face_of_corner(b, k)));
  }
}

// Generators give rings of several groups per vertex (the cube's corners)
// and poles of high valence (the sphere's).
TEST(SmoothNormals, GeneratedMeshes) {
  // The cube's faces are groups of their own: each corner has its face's
  // normal, one of the six axis directions.
  {
    auto* cube = new CCubeGenerator;
    cube->AddRef();
    auto* mesh = static_cast<CMesh*>(cube->get_output(0));
    ASSERT_NE(mesh, nullptr);
    build_normals(*mesh);
    ASSERT_TRUE(check_mesh_invariants(*mesh));
    expect_one_unit_normal_per_group(*mesh);
    EXPECT_EQ(mesh->smooth_normals->count(), mesh->get_corner_count());
    for (uint32_t c = 0; c < mesh->get_corner_count(); ++c) {
      const Vector3 n = normal_of_corner(*mesh, c);
      expect_near(n, mesh->get_face_normal(face_of_corner(*mesh, c)));
      EXPECT_FLOAT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f) << "corner " << c;
    }
    cube->Release();
  }
  // The sphere is one group: one normal per vertex, along the radius (all
  // outward or all inward, by the winding rule).
  {
    auto* sphere = new CSphereGenerator;
    sphere->m_segments.set(0, 9);
    sphere->m_slices.set(0, 6);
    sphere->AddRef();
    auto* mesh = static_cast<CMesh*>(sphere->get_output(0));
    ASSERT_NE(mesh, nullptr);
    build_normals(*mesh);
    ASSERT_TRUE(check_mesh_invariants(*mesh));
    expect_one_unit_normal_per_group(*mesh);
    float sign = 0.0f;
    for (uint32_t c = 0; c < mesh->get_corner_count(); ++c) {
      const Point3& p = mesh->get_corner_position(c);
      Vector3 radial{p.x, p.y, p.z};
      vec3_normalize(radial);
      const float along = vec3_dot(normal_of_corner(*mesh, c), radial);
      if (sign == 0.0f) sign = along > 0 ? 1.0f : -1.0f;
      EXPECT_GT(sign * along, 0.95f) << "corner " << c;
    }
    sphere->Release();
  }
  {
    auto* torus = new CTorusGenerator;
    torus->AddRef();
    auto* mesh = static_cast<CMesh*>(torus->get_output(0));
    ASSERT_NE(mesh, nullptr);
    build_normals(*mesh);
    ASSERT_TRUE(check_mesh_invariants(*mesh));
    expect_one_unit_normal_per_group(*mesh);
    torus->Release();
  }
}

// ---------------------------------------------------------------------------
// 4. Large fans
// ---------------------------------------------------------------------------

TEST(SmoothNormals, AHubOfValence200000Finishes) {
  constexpr uint32_t kValence = 200000;
  struct {
    Groups groups;
    uint32_t hub_normals;
  } cases[] = {{Groups::kOne, 1}, {Groups::kAlternating, 2}, {Groups::kPerFace, kValence}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.groups));
    CMeshBuilder b;
    build_fan(b, kValence, c.groups);
    build_normals(b);
    // Each rim vertex has two faces; they share a normal when their groups
    // agree.
    const uint32_t rim_normals = c.groups == Groups::kOne ? kValence : 2 * kValence;
    EXPECT_EQ(b.smooth_normals->count(), c.hub_normals + rim_normals);
    std::vector<MeshIndex> hub;
    for (uint32_t f = 0; f < kValence; ++f) hub.push_back(b.get_corner_normal_index(3 * f));
    std::sort(hub.begin(), hub.end());
    EXPECT_EQ(static_cast<uint32_t>(std::unique(hub.begin(), hub.end()) - hub.begin()), c.hub_normals);
    const Vector3 n = b.get_vertex_normal(b.get_corner_normal_index(0));
    EXPECT_NEAR(vec3_length(n), 1.0f, 1e-5f);
  }
}

// ---------------------------------------------------------------------------
// 5. Against the walk from every corner
// ---------------------------------------------------------------------------

// Smooth normals as first described, one walk per corner and per normal:
// each corner, in index order, takes the index of the first corner round
// its vertex (from itself) of its face's group that has one, else the next
// new index; each normal's last corner is the last corner using it; a
// normal is the mean of its corners' face normals added round the ring
// from that corner, made unit length. build_smooth_normals settles each
// ring in one visit instead and must give the same channels, bit for bit.
struct Reference {
  std::vector<MeshIndex> corner_normal, normal_corner;
  std::vector<Vector3> normals;
};

Reference reference_normals(const CMesh& mesh) {
  const uint32_t n = mesh.get_corner_count();
  // A corner without a face is of group 0 and adds nothing to its sum.
  auto group = [&](MeshIndex c) {
    const MeshIndex f = mesh.get_corner_face(c);
    return f == kNoIndex ? 0u : mesh.get_smoothing_group(f);
  };
  auto face_normal = [&](MeshIndex c) {
    const MeshIndex f = mesh.get_corner_face(c);
    return f == kNoIndex ? Vector3{0, 0, 0} : mesh.get_face_normal(f);
  };
  Reference r;
  r.corner_normal.assign(n, kNoIndex);
  MeshIndex used = 0;
  for (MeshIndex c = 0; c < n; ++c) {
    MeshIndex k = c;
    do {
      if (group(k) == group(c) && r.corner_normal[k] != kNoIndex) {
        r.corner_normal[c] = r.corner_normal[k];
        break;
      }
      k = mesh.get_next_round_vertex(k);
    } while (k != c);
    if (r.corner_normal[c] == kNoIndex) r.corner_normal[c] = used++;
  }
  r.normal_corner.assign(used, kNoIndex);
  for (MeshIndex c = 0; c < n; ++c) r.normal_corner[r.corner_normal[c]] = c;
  for (MeshIndex i = 0; i < used; ++i) {
    Vector3 sum{0, 0, 0};
    uint32_t count = 0;
    MeshIndex k = r.normal_corner[i];
    do {
      if (r.corner_normal[k] == i) {
        vec3_add(sum, sum, face_normal(k));
        ++count;
      }
      k = mesh.get_next_round_vertex(k);
    } while (k != r.normal_corner[i]);
    vec3_scale(sum, sum, 1.0f / static_cast<float>(count));
    r.normals.push_back(vec3_normalize(sum));
  }
  return r;
}

template <class T>
void expect_words(const TMeshChannel<T>* channel, const std::vector<T>& want, const char* name) {
  ASSERT_NE(channel, nullptr) << name;
  ASSERT_EQ(channel->count(), want.size()) << name;
  // A channel made for the normals holds exactly their count.
  EXPECT_EQ(channel->capacity(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(std::memcmp(&(*channel)[static_cast<uint32_t>(i)], &want[i], sizeof(T)), 0) << name << " " << i;
}

void expect_reference_normals(CMesh& mesh) {
  mesh.update_face_normals();
  const Reference want = reference_normals(mesh);
  mesh.build_smooth_normals();
  expect_words<MeshIndex>(mesh.corner_normal, want.corner_normal, "corner_normal");
  expect_words<MeshIndex>(mesh.normal_corner, want.normal_corner, "normal_corner");
  expect_words<Vector3>(mesh.smooth_normals, want.normals, "smooth_normals");
}

// Rings of one group and of several (a group per face, alternating groups
// whose seam puts two faces of one group side by side, groups met out of
// index order round a reversed ring), isolated vertices, and the
// generators' rings: the cube's corners where three groups meet, the
// cylinder's caps against its side, the sphere's poles.
TEST(SmoothNormals, SameChannelsAsTheWalkFromEveryCorner) {
  for (Groups groups : {Groups::kOne, Groups::kAlternating, Groups::kPerFace}) {
    for (uint32_t valence : {3u, 7u, 40u}) {
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "fan of " << valence << ", groups " << static_cast<int>(groups)
                                        << (reversed ? ", ring reversed" : ""));
        CMeshBuilder b;
        build_fan(b, valence, groups);
        if (reversed) reverse_hub_ring(b);
        expect_reference_normals(b);
      }
    }
  }
  {
    SCOPED_TRACE("groups met out of index order, and vertices without corners");
    CMeshBuilder b;
    build_table_fan(b, {{0, 0, 1}, {2, 0, 0}, {1, 2, 0.5f}, {-1, 2, 0.5f}, {-2, 0, 0}, {-1, -2, -0.5f}, {1, -2, 0}},
                    {4, 2, 4, 9, 2, 9});
    reverse_hub_ring(b);
    b.add_vertex({5, 5, 5});
    expect_reference_normals(b);
  }
  {
    // One group throughout, but not group 0: a corner without a face at
    // the hub and one at a rim vertex each bring group 0 into their ring.
    SCOPED_TRACE("one group 5 throughout, and corners without a face");
    CMeshBuilder b;
    build_table_fan(b, {{0, 0, 1}, {2, 0, 0}, {1, 2, 0.5f}, {-1, 2, 0.5f}, {-2, 0, 0}}, {5, 5, 5, 5});
    b.add_edge(kNoIndex, 0);
    b.add_edge(kNoIndex, 3);
    expect_reference_normals(b);
  }
  auto check = [](CMeshGeneratorBase* g) {
    SCOPED_TRACE(g->get_class_name());
    g->AddRef();
    expect_reference_normals(*static_cast<CMesh*>(g->get_output(0)));
    g->Release();
  };
  auto* cube = new CCubeGenerator;
  cube->m_x_segs.set(0, 2), cube->m_y_segs.set(0, 3), cube->m_z_segs.set(0, 4);
  check(cube);
  check(new CCylinderGenerator);
  check(new CConeGenerator);
  check(new CSphereGenerator);
  check(new CDodecahedronGenerator);
}

// A rebuild of the same mesh keeps its normal channels and gives the same
// words; once its corners change, the normals are made again at the new
// count.
TEST(SmoothNormals, ARebuildKeepsTheChannelsUntilTheCountChanges) {
  CMeshBuilder b;
  build_fan(b, 6, Groups::kAlternating);
  expect_reference_normals(b);
  const Vector3Channel* normals = b.smooth_normals;
  const IndexChannel* corners = b.corner_normal;
  expect_reference_normals(b);
  EXPECT_EQ(b.smooth_normals.get(), normals);
  EXPECT_EQ(b.corner_normal.get(), corners);

  // A seventh face between hub and two new rim vertices: more corners and
  // more normals.
  const uint32_t v = b.add_vertex({0.5f, 0.5f, 2.0f});
  b.add_vertex({-0.5f, 0.5f, 2.0f});
  const uint32_t f = b.add_polygon(7, 0);
  for (uint32_t k : {0u, v, v + 1}) b.add_edge(f, k);
  expect_reference_normals(b);
}

}  // namespace
