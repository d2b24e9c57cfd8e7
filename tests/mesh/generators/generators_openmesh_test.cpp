// The generators' meshes checked by an independent half-edge library:
// every face of every generator (at its defaults and one small case) is
// fed to an OpenMesh PolyMesh, which refuses faces that would make the
// surface non-manifold or flip an edge's direction against a neighbour.
//  - add_face accepts every face;
//  - the closed shapes leave no boundary halfedge;
//  - for every corner with a twin, OpenMesh's opposite of the same edge
//    lies in the twin's face.
#include <gtest/gtest.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <functional>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "node/ports.h"

namespace {

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// One shape to check: a label for the trace, a factory for the generator, and whether its surface
// must have no boundary.
struct OracleCase {
  const char* name;
  std::function<CMeshGeneratorBase*()> make;
  bool closed;
};

// Returns a factory that makes a T, takes one reference for the caller and applies the optional
// setter; the test loop later disconnects and releases the node.
template <class T>
std::function<CMeshGeneratorBase*()> with(std::function<void(T*)> set = nullptr) {
  return [set]() -> CMeshGeneratorBase* {
    T* g = new T;
    g->AddRef();
    if (set) set(g);
    return g;
  };
}

// Factory for classes with segment and slice holders, setting both before the first build.
template <class T>
std::function<CMeshGeneratorBase*()> seg_sl(int seg, int sl) {
  return with<T>([=](T* g) { g->m_segments.set(0, seg), g->m_slices.set(0, sl); });
}

// Vertices are added in mesh order, so vertices[v] is the handle of mesh vertex v. Each face's
// corners are then walked from its first corner with get_next_in_face.
void check_against_openmesh(const CMesh& m, bool closed) {
  OMesh om;
  std::vector<OMesh::VertexHandle> vertices;
  for (uint32_t v = 0; v < m.get_vertex_count(); ++v) {
    const Point3& p = (*m.positions)[v];
    vertices.push_back(om.add_vertex(OMesh::Point(p.x, p.y, p.z)));
  }
  std::vector<OMesh::FaceHandle> faces;
  for (uint32_t f = 0; f < m.get_face_count(); ++f) {
    std::vector<OMesh::VertexHandle> corners;
    MeshIndex c = m.get_face_first_corner(f);
    for (uint32_t k = 0; k < m.get_face_corner_count(f); ++k, c = m.get_next_in_face(c))
      corners.push_back(vertices[m.get_corner_vertex(c)]);
    // add_face returns an invalid handle when it refuses a face, and the assertion stops at the
    // first such face.
    faces.push_back(om.add_face(corners));
    ASSERT_TRUE(faces.back().is_valid()) << "face " << f << " refused";
  }
  if (closed) {
    // On a closed shape every halfedge must have a face on its side.
    for (OMesh::HalfedgeHandle h : om.halfedges()) ASSERT_FALSE(om.is_boundary(h)) << "halfedge " << h.idx();
  }
  for (MeshIndex c = 0; c < m.get_corner_count(); ++c) {
    MeshIndex twin = m.get_corner_twin(c);
    if (twin == kNoIndex) continue;
    // The corner's edge runs from its vertex to the next corner's vertex. That halfedge must lie
    // in the corner's face, and its opposite in the twin's face.
    OMesh::HalfedgeHandle h =
        om.find_halfedge(vertices[m.get_corner_vertex(c)], vertices[m.get_corner_vertex(m.get_next_in_face(c))]);
    ASSERT_TRUE(h.is_valid()) << "corner " << c;
    EXPECT_EQ(om.face_handle(h), faces[m.get_corner_face(c)]) << "corner " << c;
    EXPECT_EQ(om.face_handle(om.opposite_halfedge_handle(h)), faces[m.get_corner_face(twin)]) << "corner " << c;
  }
}

TEST(GeneratorsOracle, OpenMeshTakesEveryFaceAndAgreesOnTwins) {
  const OracleCase cases[] = {
      {"cube", with<CCubeGenerator>(), true},
      {"cube 2,3,4",
       with<CCubeGenerator>([](CCubeGenerator* g) { g->m_x_segs.set(0, 2), g->m_y_segs.set(0, 3), g->m_z_segs.set(0, 4); }),
       true},
      {"grid", with<CGridGenerator>(), false},
      {"grid 3,2", with<CGridGenerator>([](CGridGenerator* g) { g->m_x_segs.set(0, 3), g->m_y_segs.set(0, 2); }),
       false},
      {"sphere", with<CSphereGenerator>(), true},
      {"sphere 3,3", seg_sl<CSphereGenerator>(3, 3), true},
      {"super-ellipsoid", with<CSuperEllipsoidGenerator>(), true},
      {"super-ellipsoid 4,5", seg_sl<CSuperEllipsoidGenerator>(4, 5), true},
      {"cylinder", with<CCylinderGenerator>(), true},
      {"cylinder 3,1", seg_sl<CCylinderGenerator>(3, 1), true},
      {"cone", with<CConeGenerator>(), true},
      {"cone 3,1", seg_sl<CConeGenerator>(3, 1), true},
      {"torus", with<CTorusGenerator>(), true},
      {"torus 3,3", seg_sl<CTorusGenerator>(3, 3), true},
      {"regular polygon", with<CRegularPolygonGenerator>(), false},
      {"regular polygon 4", with<CRegularPolygonGenerator>([](CRegularPolygonGenerator* g) { g->m_sides.set(0, 4); }),
       false},
      {"polygon", with<CPolygonGenerator>([](CPolygonGenerator* g) {
         Polygon3 poly;
         for (Point3 p : {Point3{0, 0, 0}, Point3{2, 0, 0}, Point3{2, 1, 0}, Point3{0, 1, 0}}) poly.push_back(p);
         g->set_attribute(0, &poly);
       }),
       false},
      {"tetrahedron", with<CTetrahedronGenerator>(), true},
      {"octahedron", with<COctahedronGenerator>(), true},
      {"icosahedron", with<CIcosahedronGenerator>(), true},
      {"dodecahedron", with<CDodecahedronGenerator>(), true},
  };
  for (const OracleCase& k : cases) {
    SCOPED_TRACE(k.name);
    CMeshGeneratorBase* g = k.make();
    const CMesh& m = *static_cast<CMesh*>(g->get_output(0));
    ASSERT_GT(m.get_face_count(), 0u);
    check_against_openmesh(m, k.closed);
    // Disconnected before the Release that gives back the factory's one reference.
    disconnect_node(g);
    g->Release();
  }
}

}  // namespace
