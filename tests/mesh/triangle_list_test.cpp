#include "mesh/triangle_list.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <string>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/polygon_triangulator.h"
#include "node/geometry/geometry.h"
#include "node/util/user_report.h"
#include "mesh/mesh_budget.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/triangulation_check.h"

namespace {

uint32_t add_face(CMeshBuilder& b, const std::vector<Point3>& points) {
  uint32_t first = b.get_vertex_count();
  for (const Point3& p : points) b.add_vertex(p);
  uint32_t f = b.add_polygon(0, 0);
  for (uint32_t k = 0; k < points.size(); ++k) b.add_edge(f, first + k);
  return f;
}

Point3 vertex(const CTriangleList& list, uint32_t i) {
  const float* v = list.vertices() + 3 * i;
  return Point3{v[0], v[1], v[2]};
}

// Two faces: an L-shaped hexagon in z = 0 (reflex corner at (1, 1)) and a
// convex quad in the plane x = 5.
//   5-----4
//   |     |
//   |     3-----2        quad: (5,0,0) (5,0,1) (5,1,1) (5,1,0)
//   0-----------1
void build_l_and_quad(CMeshBuilder& b) {
  b.reserve(10, 10, 2, nullptr);
  add_face(b, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  add_face(b, {{5, 0, 0}, {5, 0, 1}, {5, 1, 1}, {5, 1, 0}});
  b.update_face_normals();
}

TEST(TriangleList, ScaleAndCounts) {
  CMeshBuilder b;
  b.reserve(4, 4, 1, nullptr);
  add_face(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  b.update_face_normals();
  CTriangleList list;
  list.build(&b, Vector3{2, 1, 1});
  ASSERT_EQ(list.vertex_count(), 4u);
  ASSERT_EQ(list.triangle_count(), 2u);
  EXPECT_EQ(vertex(list, 2).x, 2.0f);
  EXPECT_EQ(vertex(list, 2).y, 1.0f);
  std::vector<uint32_t> indices(list.indices(), list.indices() + 6);
  EXPECT_EQ(indices, (std::vector<uint32_t>{2, 1, 0, 3, 2, 0}));

  list.build(nullptr, Vector3{1, 1, 1});  // nothing happens
  EXPECT_EQ(list.triangle_count(), 2u);
}

// Three L-shaped hexagons under a bound of one face's cutting: the first
// is cut as without a bound, the other two are swept (the second after
// one ear), none of their triangles covering the notch, and nothing is
// said.
//   5--4
//   |  3--2      each one unit further along z
//   0-----1
TEST(TriangleList, CuttingPastTheBoundSweepsTheRest) {
  CMeshBuilder b;
  for (float z : {0.0f, 1.0f, 2.0f})
    add_face(b, {{0, 0, z}, {2, 0, z}, {2, 1, z}, {1, 1, z}, {1, 2, z}, {0, 2, z}});
  b.update_face_normals();
  const std::vector<RingPoint> ring = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  CPolygonTriangulator one;
  uint32_t out[12];
  one.triangulate_face({&b, 0}, out);
  CTriangleList unbounded;
  unbounded.build(&b, Vector3{1, 1, 1});
  const std::vector<uint32_t> cut(unbounded.indices(), unbounded.indices() + 36);

  take_notices();
  set_cutting_work_limit(one.work_done());
  CTriangleList list;
  list.build(&b, Vector3{1, 1, 1}, "the collision mesh of CStaticPhysicalRenderInstance #7");
  ASSERT_EQ(list.triangle_count(), 12u);
  const std::vector<uint32_t> bounded(list.indices(), list.indices() + 36);
  EXPECT_EQ(std::vector<uint32_t>(bounded.begin(), bounded.begin() + 12),
            std::vector<uint32_t>(cut.begin(), cut.begin() + 12));
  for (uint32_t f = 1; f < 3; ++f) {
    std::vector<uint32_t> of_face(bounded.begin() + 12 * f, bounded.begin() + 12 * (f + 1));
    for (uint32_t& v : of_face) v -= 6 * f;
    EXPECT_TRUE(check_triangulation(ring, of_face, Winding::kAgainstRing)) << "face " << f;
  }
  EXPECT_TRUE(take_notices().empty());
  set_cutting_work_limit(kDefaultCuttingWorkLimit);
  list.build(&b, Vector3{1, 1, 1});
  EXPECT_EQ(std::vector<uint32_t>(list.indices(), list.indices() + 36), cut);
}

// A concave face past CPolygonTriangulator::kLargestCutFace whose sweep
// does not fit the mesh budget collides as its fan, and one notice names
// the list and the face, once until a build fans none.
TEST(TriangleList, AFaceTooLargeToSweepWithinTheBudgetIsFannedWithOneNotice) {
  const uint32_t n = CPolygonTriangulator::kLargestCutFace + 1;  // a sawtooth on a band, odd
  std::vector<Point3> points;
  for (uint32_t k = 0; k + 2 < n; ++k) points.push_back({float(k), k % 2 == 0 ? 2.0f : 1.0f, 0});
  points.push_back({float(n - 3), 0, 0});
  points.push_back({0, 0, 0});
  CMeshBuilder b;
  add_face(b, points);
  b.update_face_normals();
  take_notices();
  const uint64_t limit = mesh_budget::limit();
  mesh_budget::set_limit(mesh_budget::in_use() + MonotoneCutter::bytes_for(n) / 2);
  CTriangleList list;
  for (int build = 0; build < 2; ++build) {
    list.build(&b, Vector3{1, 1, 1}, "the collision mesh of CStaticPhysicalRenderInstance #7");
    ASSERT_EQ(list.triangle_count(), n - 2);
    EXPECT_EQ(std::vector<uint32_t>(list.indices(), list.indices() + 6), (std::vector<uint32_t>{2, 1, 0, 3, 2, 0}));
    const std::vector<std::string> notices = take_notices();
    if (build == 0) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0],
                "Physics: cutting the concave faces of the collision mesh of CStaticPhysicalRenderInstance #7 into "
                "triangles would take more memory than the mesh budget leaves for 1 of them (8193 corners); they "
                "collide as fans, which overlap where a face is concave.");
    } else {
      EXPECT_TRUE(notices.empty()) << "said once";
    }
  }
  mesh_budget::set_limit(limit);
  list.build(&b, Vector3{1, 1, 1});
  EXPECT_NE(std::vector<uint32_t>(list.indices(), list.indices() + 6), (std::vector<uint32_t>{2, 1, 0, 3, 2, 0}));
  EXPECT_TRUE(take_notices().empty());
}

// Faces of fewer than 3 corners add no triangle and the index array is
// exactly as long as the triangles written.
TEST(TriangleList, DegenerateFacesAddNothing) {
  CMeshBuilder b;
  b.add_polygon(0, 0);
  add_face(b, {{0, 0, 0}});
  add_face(b, {{1, 0, 0}, {2, 0, 0}});
  add_face(b, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  add_face(b, {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0.5f, 1.5f, 2}, {0, 1, 2}});
  b.update_face_normals();
  EXPECT_TRUE(check_mesh_invariants(b));
  CTriangleList list;
  list.build(&b, Vector3{1, 1, 1});
  EXPECT_EQ(list.triangle_count(), 4u);
  EXPECT_EQ(list.indices()[0], 5u);  // the triangle (c2, c1, c0) on vertices 3, 4, 5
}

// Every triangle's (v1 - v0) x (v2 - v0) points out of its face's front,
// along the face normal (the clockwise rule makes that the opposite of the
// right-hand normal of the face's corner order), for ears and fans alike.
TEST(TriangleList, EveryTriangleFacesItsFacesFront) {
  CMeshBuilder b;
  build_l_and_quad(b);
  CTriangleList list;
  list.build(&b, Vector3{1, 1, 1});
  ASSERT_EQ(list.triangle_count(), 6u);
  for (uint32_t t = 0; t < list.triangle_count(); ++t) {
    Vector3 normal = b.get_face_normal(t < 4 ? 0 : 1);
    const uint32_t* i = list.indices() + 3 * t;
    Vector3 e1, e2, cross;
    vec3_subtract(e1, vertex(list, i[1]), vertex(list, i[0]));
    vec3_subtract(e2, vertex(list, i[2]), vertex(list, i[0]));
    cross_product(cross, e1, e2);
    EXPECT_GT(vec3_dot(cross, normal), 0.0f) << "triangle " << t;
  }
}

// The physics' view: a sphere overlapping each triangle from the outside
// of its face collides with the triangle mesh built from the list.
TEST(TriangleList, SpheresOutsideEachTriangleTouchThePhysicsTriangleMesh) {
  CMeshBuilder b;
  build_l_and_quad(b);
  CTriangleList list;
  list.build(&b, Vector3{1, 1, 1});

  dInitODE2(0);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle1(data, list.vertices(), 12, int(list.vertex_count()), list.indices(),
                               int(3 * list.triangle_count()), 12, nullptr);
  dGeomID mesh = dCreateTriMesh(space, data, nullptr, nullptr, nullptr);
  const dReal radius = 0.15;
  dGeomID sphere = dCreateSphere(space, radius);
  for (uint32_t t = 0; t < list.triangle_count(); ++t) {
    Vector3 normal = b.get_face_normal(t < 4 ? 0 : 1);
    const uint32_t* i = list.indices() + 3 * t;
    Point3 a = vertex(list, i[0]), c1 = vertex(list, i[1]), c2 = vertex(list, i[2]);
    // The centroid, moved out along the face normal by half the radius.
    dReal x = (a.x + c1.x + c2.x) / 3.0 + normal.x * radius * 0.5;
    dReal y = (a.y + c1.y + c2.y) / 3.0 + normal.y * radius * 0.5;
    dReal z = (a.z + c1.z + c2.z) / 3.0 + normal.z * radius * 0.5;
    dGeomSetPosition(sphere, x, y, z);
    dContactGeom contacts[8];
    EXPECT_GT(dCollide(mesh, sphere, 8, contacts, sizeof(dContactGeom)), 0) << "triangle " << t;
  }
  dGeomDestroy(sphere);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(data);
  dSpaceDestroy(space);
  dCloseODE();
}

}  // namespace
