// Subdivide and smooth subdivide: hand-built cases, and the results on
// closed meshes against OpenMesh's Catmull-Clark subdivider and
// OpenSubdiv's Catmark and bilinear schemes.
#include <gtest/gtest.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/CatmullClarkT.hh>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <functional>

#include "mesh/modifiers/subdivide_modifiers.h"
#include "mesh/modifiers/modifier_fixtures.h"
#include "support/mesh/mesh_invariants.h"

using namespace modifier_test;

namespace {

// Euclidean distance between two points, used by matches to find the nearest peer vertex.
float distance(const Point3& a, const Point3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// One selected quad, no neighbours:
//   3---x---2
//   |   |   |       9 vertices (4 + 4 midpoints + 1 centroid), 4 quads
//   x---c---x
//   |   |   |
//   0---x---1
TEST(Subdivide, SingleQuadAndSharedEdge) {
  CMeshBuilder grid;
  build_grid(grid, 1, 1);
  select_all_faces(grid);
  Node<CSubdivide> sub;
  CMesh* out = run(*sub, grid);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // The result has 4 input vertices, 4 edge midpoints and 1 centroid.
  EXPECT_EQ(out->get_vertex_count(), 9u);
  ASSERT_EQ(out->get_face_count(), 4u);
  for (uint32_t f = 0; f < 4; ++f) {
    EXPECT_EQ(out->get_face_corner_count(f), 4u);
    // Every output face is marked selected because it comes from a selected face.
    EXPECT_TRUE(out->is_face_selected(f));
  }
  // Output vertices are ordered input vertices, then edge midpoints, then face points, so index 8
  // is the one centroid: the mean of (0,0), (1,0), (1,1), (0,1).
  const Point3& centre = (*out->positions)[8];
  EXPECT_EQ(centre.x, 0.5f);
  EXPECT_EQ(centre.y, 0.5f);

  // Two quads sharing an edge: the edge gets one vertex, 6 + 7 + 2 = 15.
  CMeshBuilder pair;
  build_grid(pair, 2, 1);
  select_all_faces(pair);
  out = run(*sub, pair);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // Every face of the pair is selected, so both quads split and the result has 8 faces.
  EXPECT_EQ(out->get_vertex_count(), 15u);
  EXPECT_EQ(out->get_face_count(), 8u);
  uint32_t twinned = 0;
  // Counts corners with a twin: 2 quads x 4 inner edges x 2 corners = 16, plus the split shared
  // edge, 2 halves x 2 corners = 4. The 12 boundary half-edges (6 outer grid edges, each halved)
  // have no twin, so 32 corners give 20.
  for (uint32_t c = 0; c < out->get_corner_count(); ++c) twinned += out->get_corner_twin(c) != kNoIndex;
  EXPECT_EQ(twinned, 2u * 8u + 4u);  // 4 inner edges in each quad, the shared edge in 2 halves
}

// Face 0 selected, face 1 beside it:
//   3---4---5          face 1 keeps its four corners and gains the
//   | 0 x 1 |          midpoint x of the shared edge: 5 corners
//   0---1---2
TEST(Subdivide, NeighbourGainsTheMidpointAndUvSeams) {
  CMeshBuilder pair;
  build_grid(pair, 2, 1);
  // Corner UVs of their own per face: the shared edge is a UV seam.
  add_corner_values(pair);
  // build_grid adds four corners per face in face order, so corners 4 to 7 are face 1's.
  // add_corner_values gave each corner its own UV entry, so shifting these by +10 in u changes
  // only face 1 and opens a seam on the shared edge.
  for (uint32_t c = 4; c < 8; ++c) {
    Point2 uv = pair.get_uv(0, pair.get_corner_uv_index(0, c));
    pair.set_uv(0, pair.get_corner_uv_index(0, c), {uv.u + 10, uv.v});
  }
  // Only face 0 splits; face 1 is kept whole and gains one corner on the edge it shares with face
  // 0.
  select_faces(pair, {0});
  Node<CSubdivide> sub;
  CMesh* out = run(*sub, pair);
  EXPECT_TRUE(check_mesh_invariants(*out));
  EXPECT_TRUE(values_in_range(*out));
  ASSERT_EQ(out->get_face_count(), 5u);
  // Face 0's four quads come first (0 to 3), so the copied face 1 is output face 4.
  uint32_t neighbour = 4;
  EXPECT_EQ(out->get_face_corner_count(neighbour), 5u);
  EXPECT_FALSE(out->is_face_selected(neighbour));
  // The inserted corner sits at the midpoint (1, 0.5) and takes the
  // neighbour's own UV midpoint (11, 0.5), not the selected side's.
  bool found = false;
  MeshIndex c = out->get_face_first_corner(neighbour);
  for (uint32_t k = 0; k < 5; ++k, c = out->get_next_in_face(c)) {
    const Point3& p = out->get_corner_position(c);
    // The shared edge runs from vertex 1 (1,0) to vertex 4 (1,1). Its midpoint (1, 0.5) takes the
    // UV midpoint of face 1's shifted UVs, (11,0) and (11,1), which is (11, 0.5).
    if (p.x == 1.0f && p.y == 0.5f) {
      found = true;
      Point2 uv = out->get_uv(0, out->get_corner_uv_index(0, c));
      EXPECT_EQ(uv.u, 11.0f);
      EXPECT_EQ(uv.v, 0.5f);
    }
  }
  EXPECT_TRUE(found);
  // The centroid corner of the selected quads takes the mean UV (0.5, 0.5).
  Point2 centre_uv = out->get_uv(0, out->get_corner_uv_index(0, out->get_face_first_corner(0) + 2));
  EXPECT_EQ(centre_uv.u, 0.5f);
  EXPECT_EQ(centre_uv.v, 0.5f);
}

// Faces 0 and 3 are diagonal, so each is split alone and its two neighbours gain midpoints.
TEST(Subdivide, ParametersChangeNothingAndNoSelectionKeepsTheOutput) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  select_faces(grid, {0, 3});
  Node<CSubdivide> a;
  Node<CSubdivideSmooth> b;
  uint32_t faces_a = run(*a, grid)->get_face_count();
  uint32_t faces_b = run(*b, grid)->get_face_count();
  // m_iterations and m_mode are set on both nodes; the face counts below must not change after
  // these parameter changes.
  a->m_iterations.set(0, 5);
  a->m_mode.set(0, 3);
  b->m_iterations.set(0, 5);
  b->m_mode.set(0, 2);
  EXPECT_NE(a->get_dirty(), 0u);
  EXPECT_EQ(b->get_dirty(), 3u);
  EXPECT_EQ(run(*a, grid)->get_face_count(), faces_a);
  EXPECT_EQ(run(*b, grid)->get_face_count(), faces_b);
  // With an empty selection nothing splits. The node keeps its previous output, so the count from
  // the {0, 3} apply remains.
  select_faces(grid, {});
  EXPECT_EQ(run(*a, grid)->get_face_count(), faces_a);
}

// The cube +-1 with every face selected: each corner has n = 3 and moves
// to (Q + 2R) / 3 = (5/9, 5/9, 5/9) in magnitude.
TEST(SubdivideSmooth, CubeCornerRule) {
  CMeshBuilder cube;
  build_cube(cube);
  select_all_faces(cube);
  Node<CSubdivideSmooth> smooth;
  CMesh* out = run(*smooth, cube);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // 8 corners + 12 edge points + 6 face points = 26 vertices; each of the 6 quads becomes 4,
  // giving 24 faces.
  EXPECT_EQ(out->get_vertex_count(), 26u);
  EXPECT_EQ(out->get_face_count(), 24u);
  // Vertex 7 is (1,1,1). With n = 3, a = 0, b = 2/9 and d = 1/9. The edge midpoints (0,1,1),
  // (1,0,1), (1,1,0) sum to (2,2,2). The face centroids (1,0,0), (0,1,0), (0,0,1) sum to (1,1,1).
  // So each coordinate is 2/9 x 2 + 1/9 x 1 = 5/9.
  const Point3& p = (*out->positions)[7];
  EXPECT_NEAR(p.x, 5.0f / 9, 1e-6);
  EXPECT_NEAR(p.y, 5.0f / 9, 1e-6);
  EXPECT_NEAR(p.z, 5.0f / 9, 1e-6);
}

// A fan of 70 triangles around vertex 0: its ring is read up to 64 corners.
TEST(SubdivideSmooth, RingAboveSixtyFourCornersAndLooseVertex) {
  CMeshBuilder fan;
  const uint32_t n = 70;
  // Room for the centre, the 70 rim vertices and the loose vertex.
  fan.reserve(n + 2, 3 * n, n, nullptr);
  fan.add_vertex({0, 0, 0});
  for (uint32_t k = 0; k < n; ++k) {
    float a = 6.2831853f * k / n;
    fan.add_vertex({std::cos(a), std::sin(a), 0});
  }
  uint32_t loose = fan.add_vertex({5, 5, 5});
  // The inside point lies below the z = 0 plane, so every triangle is wound to face +z. Closing
  // the rim with (k + 1) % n makes vertex 0 an interior vertex with a full ring of 70.
  for (uint32_t k = 0; k < n; ++k) add_outward_face(fan, {0, 1 + k, 1 + (k + 1) % n}, {0, 0, -1});
  fan.link_twins();
  select_all_faces(fan);
  // The loose vertex is selected by hand, because update_from_kind only selects vertices reached
  // through faces.
  fan.get_selection()->vertices.set_bit(loose, true);
  Node<CSubdivideSmooth> smooth;
  CMesh* out = run(*smooth, fan);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // Each triangle splits into 3 quads, 210 faces.
  EXPECT_EQ(out->get_face_count(), 3 * n);
  // The first 64 corners of the ring, from vertex_corner, as the rule reads them.
  Vector3 fs{0, 0, 0}, rs{0, 0, 0};
  MeshIndex c = fan.get_vertex_corner(0);
  // Walks the same 64 corners the smoothing reads, starting at vertex_corner and following
  // get_next_round_vertex.
  for (uint32_t k = 0; k < 64; ++k, c = fan.get_next_round_vertex(c)) {
    Vector3 centre = face_centroid(FaceRef{&fan, fan.get_corner_face(c)});
    const Point3& far = fan.get_corner_position(fan.get_next_in_face(c));
    fs = {fs.x + centre.x, fs.y + centre.y, fs.z + centre.z};
    // The centre is the origin, so each edge midpoint is half the far rim point. Every point has z
    // = 0, so rs.z stays 0.
    rs = {rs.x + far.x * 0.5f, rs.y + far.y * 0.5f, rs.z};
  }
  const Point3& moved = (*out->positions)[0];
  // With n = 64 and q at the origin, the (n - 3) / n term vanishes. What remains is b = 2 / 64 /
  // 64 on the midpoint sum and d = 1 / (64 * 64) on the centroid sum.
  EXPECT_NEAR(moved.x, 2.0f / 64 * rs.x / 64 + fs.x / (64.0f * 64), 1e-6);
  EXPECT_NEAR(moved.y, 2.0f / 64 * rs.y / 64 + fs.y / (64.0f * 64), 1e-6);
  // A selected vertex without corners keeps its place.
  EXPECT_EQ((*out->positions)[loose].x, 5.0f);
}

// ---------------------------------------------------------------------------
// Oracles on closed meshes
// ---------------------------------------------------------------------------

struct Shape {
  const char* name;
  std::function<void(CMeshBuilder&)> build;
};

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
      add_outward_face(mesh, {i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1},
                       {2 * std::cos(a), 2 * std::sin(a), 0});
    }
  mesh.link_twins();
}

// A hexagonal prism: two hexagons... as triangles (top) and quads (sides)
// and one hexagon (bottom).
void build_prism(CMeshBuilder& mesh) {
  mesh.reserve(13, 64, 20, nullptr);
  for (uint32_t k = 0; k < 6; ++k) {
    float a = 6.2831853f * k / 6;
    mesh.add_vertex({std::cos(a), std::sin(a), -1});
  }
  for (uint32_t k = 0; k < 6; ++k) {
    float a = 6.2831853f * k / 6;
    mesh.add_vertex({std::cos(a), std::sin(a), 1});
  }
  uint32_t top = mesh.add_vertex({0, 0, 1.2f});
  add_outward_face(mesh, {0, 1, 2, 3, 4, 5}, {0, 0, 0});
  for (uint32_t k = 0; k < 6; ++k) {
    add_outward_face(mesh, {k, (k + 1) % 6, 6 + (k + 1) % 6, 6 + k}, {0, 0, 0});
    add_outward_face(mesh, {6 + k, 6 + (k + 1) % 6, top}, {0, 0, 0});
  }
  mesh.link_twins();
}

std::vector<Shape> closed_shapes() {
  return {{"cube", build_cube},
          {"octahedron", build_octahedron},
          {"torus", [](CMeshBuilder& m) { build_torus(m, 8, 6); }},
          {"prism", build_prism}};
}

// Faces as vertex lists in face order.
std::vector<std::vector<uint32_t>> faces_of(const CMesh& mesh) {
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t f = 0; f < mesh.get_face_count(); ++f) {
    std::vector<uint32_t> face;
    MeshIndex c = mesh.get_face_first_corner(f);
    for (uint32_t k = 0; k < mesh.get_face_corner_count(f); ++k, c = mesh.get_next_in_face(c))
      face.push_back(mesh.get_corner_vertex(c));
    faces.push_back(face);
  }
  return faces;
}

// Rebuilds the mesh as an OpenMesh polygon mesh with the same vertices and face lists, then runs
// `steps` Catmull-Clark passes. It returns the points in OpenMesh's vertex order, which need not
// match ours; matches compares by nearest point for that reason.
std::vector<Point3> openmesh_catmull_clark(const CMesh& mesh, int steps) {
  using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<>;
  PolyMesh peer;
  std::vector<PolyMesh::VertexHandle> handles;
  for (uint32_t v = 0; v < mesh.get_vertex_count(); ++v) {
    const Point3& p = (*mesh.positions)[v];
    handles.push_back(peer.add_vertex(PolyMesh::Point(p.x, p.y, p.z)));
  }
  for (const auto& face : faces_of(mesh)) {
    std::vector<PolyMesh::VertexHandle> h;
    for (uint32_t v : face) h.push_back(handles[v]);
    peer.add_face(h);
  }
  OpenMesh::Subdivider::Uniform::CatmullClarkT<PolyMesh> subdivider;
  subdivider.attach(peer);
  subdivider(steps);
  subdivider.detach();
  std::vector<Point3> points;
  for (auto v : peer.vertices()) {
    auto p = peer.point(v);
    points.push_back({p[0], p[1], p[2]});
  }
  return points;
}

// The vertex type that OpenSubdiv's PrimvarRefiner interpolates: Clear zeroes a destination and
// AddWithWeight adds a weighted source point to it.
struct OsdVertex {
  float p[3];
  void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
  void AddWithWeight(const OsdVertex& src, float w) {
    for (int i = 0; i < 3; ++i) p[i] += w * src.p[i];
  }
};

// Refines the same topology to `levels` and returns only the last level's points.
std::vector<Point3> opensubdiv(const CMesh& mesh, int levels, OpenSubdiv::Sdc::SchemeType scheme) {
  using namespace OpenSubdiv;
  auto faces = faces_of(mesh);
  std::vector<int> counts, indices;
  for (const auto& face : faces) {
    counts.push_back(int(face.size()));
    for (uint32_t v : face) indices.push_back(int(v));
  }
  Far::TopologyDescriptor descriptor;
  descriptor.numVertices = int(mesh.get_vertex_count());
  descriptor.numFaces = int(faces.size());
  descriptor.numVertsPerFace = counts.data();
  descriptor.vertIndicesPerFace = indices.data();
  Sdc::Options options;
  // Boundary edges are treated as sharp. This matters only for open inputs such as the grid under
  // the bilinear scheme.
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  Far::TopologyRefiner* refiner = Factory::Create(descriptor, Factory::Options(scheme, options));
  refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));
  // The buffer holds every level back to back. Level 0 is the input positions, and each later
  // level starts right after the previous one.
  std::vector<OsdVertex> buffer(refiner->GetNumVerticesTotal());
  for (uint32_t v = 0; v < mesh.get_vertex_count(); ++v) {
    const Point3& p = (*mesh.positions)[v];
    buffer[v] = {{p.x, p.y, p.z}};
  }
  Far::PrimvarRefiner primvar(*refiner);
  OsdVertex* src = buffer.data();
  for (int level = 1; level <= levels; ++level) {
    // The destination of this level starts where the source level ends, so after the loop src
    // points at the last level.
    OsdVertex* dst = src + refiner->GetLevel(level - 1).GetNumVertices();
    primvar.Interpolate(level, src, dst);
    src = dst;
  }
  std::vector<Point3> points;
  int last = refiner->GetLevel(levels).GetNumVertices();
  for (int v = 0; v < last; ++v) points.push_back({src[v].p[0], src[v].p[1], src[v].p[2]});
  delete refiner;
  return points;
}

// Every position of ours lies within tolerance of some peer position.
::testing::AssertionResult matches(const CMesh& ours, const std::vector<Point3>& peer, float tolerance) {
  if (peer.size() != ours.get_vertex_count())
    return ::testing::AssertionFailure() << ours.get_vertex_count() << " vertices, peer " << peer.size();
  float worst = 0;
  for (uint32_t v = 0; v < ours.get_vertex_count(); ++v) {
    float best = 1e30f;
    for (const Point3& q : peer) best = std::min(best, distance((*ours.positions)[v], q));
    worst = std::max(worst, best);
  }
  if (worst > tolerance) return ::testing::AssertionFailure() << "a vertex is " << worst << " from every peer vertex";
  return ::testing::AssertionSuccess();
}

// Builds `levels` nodes in a line. The first reads the input as its local mesh and each later node
// is connected to the previous node's output. The nodes vector owns the wrappers, and the return
// value is the last node's output.
template <class T>
CMesh* chain(CMesh& input, int levels, std::vector<std::unique_ptr<Node<T>>>& nodes) {
  CMesh* mesh = &input;
  for (int level = 0; level < levels; ++level) {
    nodes.push_back(std::make_unique<Node<T>>());
    Node<T>& node = *nodes.back();
    if (level == 0) {
      node->get_input_storage(0)->local = mesh;
    } else {
      (*nodes[level - 1])->connect_output(0, node.node, 0);
    }
    mesh = static_cast<CMesh*>(node->get_output(0));
  }
  return mesh;
}

// Undoes each connect_output made by chain, in chain order.
template <class T>
void cut_chain(std::vector<std::unique_ptr<Node<T>>>& nodes) {
  for (size_t i = 1; i < nodes.size(); ++i) (*nodes[i - 1])->disconnect_output(0, nodes[i]->node);
}

// Each closed shape is rebuilt fresh for one and for two levels. Its all-selected smooth
// subdivision is checked against both Catmull-Clark implementations within 1e-5.
TEST(SubdivideOracles, SmoothMatchesCatmullClarkPeers) {
  for (const Shape& shape : closed_shapes()) {
    for (int levels : {1, 2}) {
      CMeshBuilder mesh;
      shape.build(mesh);
      select_all_faces(mesh);
      std::vector<std::unique_ptr<Node<CSubdivideSmooth>>> nodes;
      CMesh* out = chain(mesh, levels, nodes);
      SCOPED_TRACE(std::string(shape.name) + " level " + std::to_string(levels));
      EXPECT_TRUE(check_mesh_invariants(*out));
      EXPECT_TRUE(matches(*out, openmesh_catmull_clark(mesh, levels), 1e-5f));
      EXPECT_TRUE(matches(*out, opensubdiv(mesh, levels, OpenSubdiv::Sdc::SCHEME_CATMARK), 1e-5f));
      cut_chain(nodes);
    }
  }
}

// The plain subdivider is compared with bilinear refinement. The open grid is added here because
// bilinear does not move boundary vertices, while the Catmull-Clark test above uses closed shapes
// only.
TEST(SubdivideOracles, PlainMatchesBilinearOnOpenAndClosedMeshes) {
  std::vector<Shape> shapes = closed_shapes();
  shapes.push_back({"grid", [](CMeshBuilder& m) { build_grid(m, 3, 2); }});
  for (const Shape& shape : shapes) {
    for (int levels : {1, 2}) {
      CMeshBuilder mesh;
      shape.build(mesh);
      select_all_faces(mesh);
      std::vector<std::unique_ptr<Node<CSubdivide>>> nodes;
      CMesh* out = chain(mesh, levels, nodes);
      SCOPED_TRACE(std::string(shape.name) + " level " + std::to_string(levels));
      EXPECT_TRUE(check_mesh_invariants(*out));
      EXPECT_TRUE(matches(*out, opensubdiv(mesh, levels, OpenSubdiv::Sdc::SCHEME_BILINEAR), 1e-5f));
      cut_chain(nodes);
    }
  }
}

// OpenMesh's own count test: a 3 x 3-vertex grid of 4 quads, three passes.
TEST(SubdivideOracles, ThreeChainedPassesOfAFourQuadGrid) {
  CMeshBuilder grid;
  build_grid(grid, 2, 2);
  select_all_faces(grid);
  std::vector<std::unique_ptr<Node<CSubdivideSmooth>>> nodes;
  CMesh* out = chain(grid, 3, nodes);
  EXPECT_TRUE(check_mesh_invariants(*out));
  // Each pass doubles the quads per side, 2 -> 4 -> 8 -> 16. That gives 16 x 16 = 256 faces and 17
  // x 17 = 289 vertices.
  EXPECT_EQ(out->get_vertex_count(), 289u);
  EXPECT_EQ(out->get_face_count(), 256u);
  cut_chain(nodes);
}

}  // namespace
