// Smooth normals on fans: a hub vertex with one corner per face round it.
//
//            2
//          / | \          closed fan of n triangles round vertex 0:
//        3 --0-- 1        face i = (0, i + 1, (i + 1) % n + 1), rim
//          \ | /          vertices round the unit circle with a ripple in
//            4            z, so that neighbouring faces lean apart
//
// Smoothing groups: one for every face, two alternating (an odd n puts two
// faces of group 0 side by side at the seam), or one per face. The small
// fans' results (indices, normals, the corner each normal names) were
// frozen from the first, ring-walking build of the normals and must stay
// bit for bit; the large fans (valence 200,000) must simply finish, with
// the counts that follow from their groups.
//
// Sections:
//  1. Fans and a digest of the normal channels
//  2. Small fans and generators against the frozen digests
//  3. Large fans
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_builder.h"
#include "node/geometry/geometry.h"
#include "support/mesh/mesh_invariants.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Fans and a digest of the normal channels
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

void build_fan(CMeshBuilder& b, uint32_t n, Groups groups) {
  b.reserve(n + 1, 3 * n, n, nullptr);
  b.add_vertex({0.0f, 0.0f, 0.5f});
  // Points of the unit circle from t = tan (angle / 2) by arithmetic alone
  // (no library trigonometry), so the frozen bits do not hang on libm.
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

// FNV-1a over the bytes of corner_normal, normal_corner and smooth_normals.
uint64_t normals_digest(const CMesh& mesh) {
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  add(mesh.corner_normal->data(), size_t{mesh.corner_normal->count()} * sizeof(MeshIndex));
  add(mesh.normal_corner->data(), size_t{mesh.normal_corner->count()} * sizeof(MeshIndex));
  add(mesh.smooth_normals->data(), size_t{mesh.smooth_normals->count()} * sizeof(Vector3));
  return h;
}

// ---------------------------------------------------------------------------
// 2. Small fans and generators against the frozen digests
// ---------------------------------------------------------------------------

struct FanCase {
  const char* name;
  uint32_t valence;
  Groups groups;
  bool reversed_ring;
  uint32_t normal_count;
  uint64_t digest;
};

TEST(SmoothNormals, SmallFansKeepTheirFrozenNormals) {
  const FanCase cases[] = {
      {"one group, 6", 6, Groups::kOne, false, 7, 0x083e08788729bf0cull},
      {"alternating, 6", 6, Groups::kAlternating, false, 14, 0x9de6cee8a54a3185ull},
      {"alternating, 7", 7, Groups::kAlternating, false, 15, 0x562905c402d56552ull},
      {"per face, 6", 6, Groups::kPerFace, false, 18, 0x20ae015c93cf1d42ull},
      {"one group, reversed ring", 7, Groups::kOne, true, 8, 0x782530374bb85107ull},
      {"alternating, reversed ring", 7, Groups::kAlternating, true, 15, 0x4f3d74dbda197851ull},
      {"per face, reversed ring", 5, Groups::kPerFace, true, 15, 0x05ef05e80dd1dd12ull},
  };
  for (const FanCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMeshBuilder b;
    build_fan(b, c.valence, c.groups);
    if (c.reversed_ring) reverse_hub_ring(b);
    build_normals(b);
    ASSERT_TRUE(check_mesh_invariants(b));
    EXPECT_EQ(b.smooth_normals->count(), c.normal_count);
    EXPECT_EQ(normals_digest(b), c.digest);
  }
}

// Generators give rings of several groups per vertex (the cube's corners)
// and poles of high valence (the sphere's).
TEST(SmoothNormals, GeneratorMeshesKeepTheirFrozenNormals) {
  auto* cube = new CCubeGenerator;
  auto* sphere = new CSphereGenerator;
  sphere->m_segments.set(0, 9);
  sphere->m_slices.set(0, 6);
  auto* torus = new CTorusGenerator;
  struct {
    CMeshGeneratorBase* generator;
    uint64_t digest;
  } cases[] = {{cube, 0xcd8079f55dc6e8e5ull}, {sphere, 0x40a97300c91f0e70ull}, {torus, 0x0014a0d7ebf50fb7ull}};
  for (auto& c : cases) {
    c.generator->AddRef();
    SCOPED_TRACE(c.generator->get_class_name());
    auto* mesh = static_cast<CMesh*>(c.generator->get_output(0));
    ASSERT_NE(mesh, nullptr);
    build_normals(*mesh);
    ASSERT_TRUE(check_mesh_invariants(*mesh));
    EXPECT_EQ(normals_digest(*mesh), c.digest);
    c.generator->Release();
  }
}

// ---------------------------------------------------------------------------
// 3. Large fans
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

}  // namespace
