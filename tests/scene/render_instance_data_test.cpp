// RenderInstanceData on the recording device: index buffers per material
// (order, triangulation, widths, degenerate faces), winding against the
// landed triangulator, the 32-byte vertices, what each change bit
// rebuilds, the draw sequence, culling against a camera, and failures.
#include "scene/render_objects/render_instance_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "mesh/mesh_budget.h"
#include "mesh/mesh_builder.h"
#include "mesh/polygon_triangulator.h"
#include "node/geometry/geometry.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "support/mesh/triangulation_check.h"
#include "support/render/recording_material.h"

namespace {

// Appends the ring's points as new vertices and adds one face whose corners follow them in order,
// so faces never share vertices. The vertex count is read first so corners can name the new
// vertices first to first + n - 1. Returns the new face's index.
uint32_t add_face(CMeshBuilder& b, const std::vector<Point3>& points, MaterialId material) {
  uint32_t first = b.get_vertex_count();
  for (const Point3& p : points) b.add_vertex(p);
  uint32_t f = b.add_polygon(0, material);
  for (uint32_t k = 0; k < points.size(); ++k) b.add_edge(f, first + k);
  return f;
}

// A unit square in the z = 0 plane from x to x + 1, wound counter-clockwise seen from +z. Its
// shoelace area is +1.
std::vector<Point3> square_at(float x) { return {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}}; }

// Locks the whole buffer and widens each T to 32 bits, giving size / sizeof(T) values. A failed
// lock gives an empty list.
template <typename T>
std::vector<uint32_t> read_indices_as(IDirect3DIndexBuffer9* buffer, UINT size) {
  void* p = nullptr;
  std::vector<uint32_t> out;
  if (FAILED(buffer->Lock(0, 0, &p, D3DLOCK_READONLY))) return out;
  const T* values = static_cast<const T*>(p);
  for (UINT i = 0; i < size / sizeof(T); ++i) out.push_back(values[i]);
  buffer->Unlock();
  return out;
}

// A batch without triangles has no index buffer and reads as empty. The width comes from the
// buffer's format, so a 12-byte 16-bit buffer reads as 6 indices.
std::vector<uint32_t> read_indices(const MaterialBatch& batch) {
  if (!batch.index_buffer) return {};
  D3DINDEXBUFFER_DESC desc{};
  batch.index_buffer->GetDesc(&desc);
  return desc.Format == D3DFMT_INDEX32 ? read_indices_as<uint32_t>(batch.index_buffer, desc.Size)
                                       : read_indices_as<uint16_t>(batch.index_buffer, desc.Size);
}

// Copies the whole vertex buffer as InstanceVertex records, so a 128-byte buffer gives 4 vertices.
// A null buffer or a failed lock gives none.
std::vector<InstanceVertex> read_vertices(IDirect3DVertexBuffer9* buffer) {
  std::vector<InstanceVertex> out;
  if (!buffer) return out;
  D3DVERTEXBUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  void* p = nullptr;
  if (FAILED(buffer->Lock(0, 0, &p, D3DLOCK_READONLY))) return out;
  const auto* v = static_cast<const InstanceVertex*>(p);
  out.assign(v, v + desc.Size / sizeof(InstanceVertex));
  buffer->Unlock();
  return out;
}

// Area of triangles (corner indices) in the z = 0 plane, signed by winding.
double signed_area(const CMesh& mesh, const std::vector<uint32_t>& indices) {
  // Sums each triangle's half cross product of (b - a) and (c - a), reading only x and y;
  // counter-clockwise triangles add. For (0,0), (1,0), (1,1) this is 0.5 × (1 × 1 − 0 × 1) = 0.5.
  // A trailing incomplete triple is ignored.
  double sum = 0;
  for (size_t k = 0; k + 2 < indices.size(); k += 3) {
    const Point3& a = mesh.get_corner_position(indices[k]);
    const Point3& b = mesh.get_corner_position(indices[k + 1]);
    const Point3& c = mesh.get_corner_position(indices[k + 2]);
    sum += 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
  }
  return sum;
}

// Shoelace over the ring, wrapping to the first point. For square_at(0) the edge terms are 0, 0.5,
// 0.5 and 0, giving 1. An empty ring gives 0 without evaluating the modulo.
double polygon_area(const std::vector<Point3>& ring) {
  double sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point3& a = ring[i];
    const Point3& b = ring[(i + 1) % ring.size()];
    sum += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
  }
  return sum;
}

// Each test gets a recording device, a context on it and two recording materials whose ids tag
// faces. TearDown drops the drawing data before the materials, the context and the device it holds
// buffers of.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    a_ = RecordingMaterial::make();
    b_ = RecordingMaterial::make();
  }
  void TearDown() override {
    data_.reset();
    a_->Release();
    b_->Release();
    context_.reset();
    device_->Release();
  }
  // Keeps one data object across calls, so a later draw reuses what an earlier one built and sees
  // its change bits. Tests that need a fresh build reset data_ first. The world matrix is the
  // identity.
  RenderInstanceData& draw(CMesh& mesh, const Vector3& scale = {1, 1, 1}) {
    if (!data_) data_ = std::make_unique<RenderInstanceData>();
    Matrix4 world;
    set_identity_matrix(world);
    data_->draw(&mesh, context_.get(), world, scale);
    return *data_;
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::unique_ptr<RenderInstanceData> data_;
  RecordingMaterial* a_ = nullptr;
  RecordingMaterial* b_ = nullptr;
};

// ---------------------------------------------------------------------------
// Index buffers
// ---------------------------------------------------------------------------

TEST_F(EngineTest, BatchesPerMaterialInOrderOfFirstUse) {
  // Faces A, B, A: two batches, A first with faces 0 and 2 in face order.
  //   3--2 7--6 11-10
  //   |A | |B | |A |
  //   0--1 4--5 8--9
  CMeshBuilder mesh;
  mesh.reserve(12, 12, 3, nullptr);
  add_face(mesh, square_at(0), a_->id());
  add_face(mesh, square_at(2), b_->id());
  add_face(mesh, square_at(4), a_->id());
  // The batches stay valid because data_ outlives this reference.
  const auto& batches = draw(mesh).batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].material, a_);
  EXPECT_EQ(batches[1].material, b_);
  // Four triangles are A's two quads split in two. The vertex count is the whole mesh's 12, not
  // A's 8.
  EXPECT_EQ(batches[0].triangle_count, 4u);
  EXPECT_EQ(batches[0].vertex_count, 12u);
  EXPECT_EQ(batches[0].index_format, D3DFMT_INDEX16);
  // Each quad is fanned from its first corner: 0,1,2 then 0,2,3, and the same for corners 8 to 11.
  EXPECT_EQ(read_indices(batches[0]), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 8, 9, 10, 8, 10, 11}));
  EXPECT_EQ(read_indices(batches[1]), (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));
}

TEST_F(EngineTest, FacesTriangulateInTheirOwnWinding) {
  struct Case {
    const char* name;
    std::vector<Point3> ring;
    std::vector<uint32_t> expected;  // empty: check count and area only
  };
  // An L-shaped hexagon with its notch at (1, 1):
  //   5--4
  //   |  |
  //   |  3--2
  //   0-----1
  const std::vector<Case> cases = {
      {"quad", square_at(0), {0, 1, 2, 0, 2, 3}},
      {"convex pentagon", {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"L hexagon", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMeshBuilder mesh;
    mesh.reserve(8, 8, 1, nullptr);
    add_face(mesh, c.ring, a_->id());
    // Each case starts from a new data object, not one that drew the previous case's mesh.
    data_.reset();
    const auto& batches = draw(mesh).batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto indices = read_indices(batches[0]);
    // An n-corner face gives n − 2 triangles: 6 indices for the quad, 9 for the pentagon, 12 for
    // the hexagon.
    EXPECT_EQ(indices.size(), 3 * (c.ring.size() - 2));
    if (!c.expected.empty()) {
      EXPECT_EQ(indices, c.expected);
    }
    // Equal signed area means the triangles keep the ring's winding. A triangle wound the other
    // way would subtract from the sum.
    EXPECT_NEAR(signed_area(mesh, indices), polygon_area(c.ring), 1e-5);
    // No triangle of the hexagon covers the notch's square.
    if (c.ring.size() == 6) {
      // A triangle whose centroid lies above x = 1 and y = 1 would sit in the missing square
      // between corners 2, 3 and 4.
      for (size_t k = 0; k < indices.size(); k += 3) {
        float cx = 0, cy = 0;
        for (int j = 0; j < 3; ++j) {
          cx += mesh.get_corner_position(indices[k + j]).x / 3;
          cy += mesh.get_corner_position(indices[k + j]).y / 3;
        }
        EXPECT_FALSE(cx > 1 && cy > 1) << "triangle " << k / 3;
      }
    }
  }
}

TEST_F(EngineTest, StarOfThreeHundredCornersUsesTheLargeRing) {
  std::vector<Point3> ring;
  // 300 corners alternating radius 2 and 1 make a star with 150 reflex corners.
  for (int i = 0; i < 300; ++i) {
    const double angle = 2 * std::numbers::pi * i / 300;
    const double r = (i % 2) ? 1.0 : 2.0;
    ring.push_back({float(r * std::cos(angle)), float(r * std::sin(angle)), 0});
  }
  CMeshBuilder mesh;
  mesh.reserve(300, 300, 1, nullptr);
  add_face(mesh, ring, a_->id());
  const auto indices = read_indices(draw(mesh).batches().at(0));
  // 3 × (300 − 2) = 894 indices. The wider area tolerance allows for float sums over 298
  // triangles.
  ASSERT_EQ(indices.size(), 894u);
  EXPECT_NEAR(signed_area(mesh, indices), polygon_area(ring), 1e-3);
}

TEST_F(EngineTest, MeshesAboveSixtyFiveThousandCornersGetWideIndices) {
  // 129 x 129 quads: 66,564 corners.
  const uint32_t n = 129;
  CMeshBuilder mesh;
  // 129 × 129 = 16,641 quads of 4 corners each give 66,564 corners, beyond what 16-bit indices can
  // address.
  mesh.reserve(4 * n * n, 4 * n * n, n * n, nullptr);
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      add_face(mesh, {{float(c), float(r), 0}, {c + 1.f, float(r), 0}, {c + 1.f, r + 1.f, 0}, {float(c), r + 1.f, 0}},
               a_->id());
    }
  }
  ASSERT_GT(mesh.get_corner_count(), 65536u);
  const auto& batch = draw(mesh).batches().at(0);
  EXPECT_EQ(batch.index_format, D3DFMT_INDEX32);
  const auto indices = read_indices(batch);
  ASSERT_EQ(indices.size(), 6u * n * n);
  // The last quad's corners start at 4 × 16,641 − 4 = 66,560, and it is fanned like the others.
  const uint32_t last = 4 * n * n - 4;
  EXPECT_EQ(std::vector<uint32_t>(indices.end() - 6, indices.end()),
            (std::vector<uint32_t>{last, last + 1, last + 2, last, last + 2, last + 3}));
}

TEST_F(EngineTest, EveryTriangleIsTheLandedOneWithEndsSwapped) {
  // A fixed seed keeps the random radii, and so every ring, the same on each run.
  std::mt19937 random(29);
  std::uniform_real_distribution<float> radius(0.3f, 1.0f);
  CPolygonTriangulator triangulator;
  for (int trial = 0; trial < 40; ++trial) {
    // Rings of 4 to 23 corners. The tilt factor trial % 3 is 0, 1 or 2, and odd trials reverse the
    // ring so both windings are checked.
    const uint32_t n = 4 + trial % 20;
    std::vector<Point3> ring;
    for (uint32_t i = 0; i < n; ++i) {
      const float angle = float(2 * std::numbers::pi * i / n);
      const float r = radius(random);
      // Tilted out of the z = 0 plane, so every projection axis is used.
      ring.push_back({r * std::cos(angle), r * std::sin(angle), 0.3f * r * std::cos(angle) * (trial % 3)});
    }
    if (trial % 2) std::reverse(ring.begin(), ring.end());
    CMeshBuilder mesh;
    mesh.reserve(n, n, 1, nullptr);
    add_face(mesh, ring, a_->id());
    data_.reset();
    const auto engine = read_indices(draw(mesh).batches().at(0));
    // Sized for the most indices a face of n corners could need, then cut to the count
    // triangulate_face returns.
    std::vector<uint32_t> landed(3 * n);
    landed.resize(triangulator.triangulate_face(FaceRef{&mesh, 0}, landed.data()));
    ASSERT_EQ(engine.size(), landed.size()) << trial;
    const Vector3 normal = mesh.get_face_normal(0);
    for (size_t k = 0; k < engine.size(); k += 3) {
      // Corners and vertices coincide in a one-face mesh.
      EXPECT_EQ(engine[k], landed[k + 2]);
      EXPECT_EQ(engine[k + 1], landed[k + 1]);
      EXPECT_EQ(engine[k + 2], landed[k]);
      const Point3& p0 = mesh.get_corner_position(engine[k]);
      const Point3& p1 = mesh.get_corner_position(engine[k + 1]);
      const Point3& p2 = mesh.get_corner_position(engine[k + 2]);
      Vector3 e1, e2, cross;
      vec3_subtract(e1, p1, p0);
      vec3_subtract(e2, p2, p0);
      cross_product(cross, e1, e2);
      // Every triangle faces away from the face normal; the small slack allows for near-degenerate
      // triangles.
      EXPECT_LE(vec3_dot(cross, normal), 1e-6f) << "trial " << trial << " triangle " << k / 3;
    }
  }
}

// ---------------------------------------------------------------------------
// Failures: short faces, empty meshes
// ---------------------------------------------------------------------------

TEST_F(EngineTest, FacesOfTwoCornersGiveNoTrianglesAndStopNothing) {
  // Quads of A around a two-corner face of B: B's batch has no triangle and
  // no index buffer, A's quads are intact, B draws nothing.
  CMeshBuilder mesh;
  mesh.reserve(10, 10, 3, nullptr);
  add_face(mesh, square_at(0), a_->id());
  // Face 1 takes vertices 4 and 5, so the second A quad starts at corner 6.
  add_face(mesh, {{0, 5, 0}, {1, 5, 0}}, b_->id());
  add_face(mesh, square_at(2), a_->id());
  ASSERT_EQ(mesh.get_face_corner_count(1), 2u);
  const auto& batches = draw(mesh).batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].material, b_);
  // B still gets a batch in first-use order, but it has no triangles and no index buffer.
  EXPECT_EQ(batches[1].triangle_count, 0u);
  EXPECT_EQ(batches[1].index_buffer, nullptr);
  EXPECT_EQ(read_indices(batches[0]), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 6, 7, 8, 6, 8, 9}));
  // A's three calls are begin, one indexed draw and end; B is never begun.
  EXPECT_EQ(a_->calls.size(), 3u);
  EXPECT_TRUE(b_->calls.empty());
}

TEST_F(EngineTest, EmptyMeshMakesNoBuffersAndNoDraw) {
  CMeshBuilder mesh;
  // With zero sizes reserved, nothing is built and nothing is drawn.
  mesh.reserve(0, 0, 0, nullptr);
  const auto& data = draw(mesh);
  EXPECT_EQ(data.vertex_buffer(), nullptr);
  EXPECT_TRUE(data.batches().empty());
  EXPECT_EQ(log()->draw_count(), 0u);
}

// ---------------------------------------------------------------------------
// Vertices and bounds
// ---------------------------------------------------------------------------

TEST_F(EngineTest, VerticesAreScaledWithUnitNormalsAndUVsPerCorner) {
  // A quad with a UV per corner; corner 2's index is then left unset.
  for (bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "corner 2 without UV" : "all UVs");
    CMeshBuilder mesh;
    mesh.reserve(4, 4, 1, nullptr);
    add_face(mesh, square_at(0), a_->id());
    const Point2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // add_uv returns the new UV's index, which is then set on face 0's corner c.
    for (uint32_t c = 0; c < 4; ++c) mesh.set_corner_uv_index(0, mesh.add_uv(0, uvs[c]), c);
    // Corner 2 without a UV index is expected to read u = v = 0.
    if (unset) mesh.set_corner_uv_index(0, kNoIndex, 2);
    data_.reset();
    // Scale (2, 1, 1) doubles x only, so corner 1 moves from (1, 0) to (2, 0) and corner 2 to (2,
    // 1).
    const auto vertices = read_vertices(draw(mesh, {2, 1, 1}).vertex_buffer());
    ASSERT_EQ(vertices.size(), 4u);
    const Point3 expected[4] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(vertices[c].x, expected[c].x);
      EXPECT_FLOAT_EQ(vertices[c].y, expected[c].y);
      EXPECT_FLOAT_EQ(vertices[c].z, 0);
      // The face lies in z = 0, so its unit normal is ±z whichever way the ring winds.
      EXPECT_NEAR(std::fabs(vertices[c].nz), 1.0f, 1e-6);
      const Point2 uv = (unset && c == 2) ? Point2{0, 0} : uvs[c];
      EXPECT_EQ(vertices[c].u, uv.u) << c;
      EXPECT_EQ(vertices[c].v, uv.v) << c;
    }
    // The bounds are in the scaled space: x from 0 to 2 and y up to 1.
    const Box3& bounds = data_->bounds();
    EXPECT_FLOAT_EQ(bounds.maximum.x, 2);
    EXPECT_FLOAT_EQ(bounds.maximum.y, 1);
    EXPECT_FLOAT_EQ(bounds.minimum.x, 0);
  }
}

TEST_F(EngineTest, BoundingSphereFollowsTheWorldMatrix) {
  CMeshBuilder mesh;
  mesh.reserve(4, 4, 1, nullptr);
  add_face(mesh, square_at(0), a_->id());
  RenderInstanceData data;
  Matrix4 world;
  matrix_translation(world, 10, 0, 0);
  data.draw(&mesh, context_.get(), world, {1, 1, 1});
  // The square's centre (0.5, 0.5, 0), moved 10 along x, is (10.5, 0.5, 0). The radius is the half
  // diagonal, √(0.5² + 0.5²) = √0.5.
  EXPECT_FLOAT_EQ(data.sphere()[0], 10.5f);
  EXPECT_FLOAT_EQ(data.sphere()[1], 0.5f);
  EXPECT_FLOAT_EQ(data.sphere()[2], 0.0f);
  EXPECT_FLOAT_EQ(data.sphere()[3], std::sqrt(0.5f));
}

// ---------------------------------------------------------------------------
// Dirty flags
// ---------------------------------------------------------------------------

TEST_F(EngineTest, ChangeBitsRebuildWhatTheyName) {
  struct Case {
    uint32_t flags;
    bool vertices;
    bool batches;
  };
  // With 0 nothing is rebuilt and with 0x01 only the vertex buffer is. Every other bit shown, and
  // all bits together, rebuild both buffers.
  const Case cases[] = {{0, false, false},    {0x01, true, false}, {0x02, true, true}, {0x10, true, true},
                        {0x20, true, true},    {0x40, true, true},  {0x80, true, true}, {0xFFFFFFFF, true, true}};
  CMeshBuilder mesh;
  mesh.reserve(4, 4, 1, nullptr);
  add_face(mesh, square_at(0), a_->id());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The same data object is drawn before and after the bits are added.
    auto& data = draw(mesh);
    // Hold the old buffers so a new one cannot reuse an address.
    IDirect3DVertexBuffer9* old_vertices = data.vertex_buffer();
    IDirect3DIndexBuffer9* old_indices = data.batches().at(0).index_buffer;
    old_vertices->AddRef();
    old_indices->AddRef();
    data.add_dirty(c.flags);
    draw(mesh);
    EXPECT_EQ(data.vertex_buffer() != old_vertices, c.vertices);
    EXPECT_EQ(data.batches().at(0).index_buffer != old_indices, c.batches);
    // A draw consumes every pending bit.
    EXPECT_EQ(data.dirty(), 0u);
    old_vertices->Release();
    old_indices->Release();
  }
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Two drawing data of one mesh (two scales) share the normals the drawing
// adds to the mesh: they are charged once, whichever data built them last,
// and stay charged while the mesh holds them, after both data have gone.
//
//   3---2 7---6    two squares, 8 vertices, 8 corners, no shared vertex:
//   |   | |   |    8 smooth normals (12 bytes), 8 corner-to-normal and
//   0---1 4---5    8 normal-to-corner indices (4 bytes each): 160 bytes
TEST_F(EngineTest, NormalsAreChargedOnceWhileTheMeshHoldsThem) {
  const uint64_t base = mesh_budget::in_use();
  {
    CMeshBuilder mesh;
    mesh.reserve(8, 8, 2, nullptr);
    add_face(mesh, square_at(0), a_->id());
    add_face(mesh, square_at(2), a_->id());
    // Memory size before any drawing, so the difference afterwards is what drawing added to the
    // mesh.
    const uint64_t plain = mesh.get_memory_size();
    Matrix4 world;
    set_identity_matrix(world);
    RenderInstanceData first, second;
    // buffers is what one data object's shared block holds in the budget; charged is the budget's
    // growth since the test began.
    auto buffers = [](const RenderInstanceData& data) { return mesh_budget::held(data.shared()); };
    auto charged = [&] { return mesh_budget::in_use() - base; };

    first.draw(&mesh, context_.get(), world, {1, 1, 1});
    second.draw(&mesh, context_.get(), world, {2, 2, 2});
    // The two scales give two separate shared blocks.
    ASSERT_NE(first.shared(), second.shared());
    const uint64_t normals = mesh.get_memory_size() - plain;
    EXPECT_EQ(normals, 160u);
    EXPECT_EQ(mesh.get_smooth_normal_memory_size(), normals);
    ASSERT_GT(buffers(first), 0u);
    EXPECT_EQ(charged(), buffers(first) + buffers(second) + normals);

    // Built again, as after a device reset: still once.
    first.add_dirty(0xFFFFFFFFu);
    first.draw(&mesh, context_.get(), world, {1, 1, 1});
    EXPECT_EQ(charged(), buffers(first) + buffers(second) + normals);

    first.release_buffers();
    EXPECT_EQ(charged(), buffers(second) + normals);
    second.release_buffers();
    EXPECT_EQ(charged(), normals) << "the mesh still holds them";
  }
  EXPECT_EQ(mesh_budget::in_use(), base) << "they went with the mesh";
}

// The program may end the process between the steps of a large build (a
// quit that came meanwhile): the build passes a checkpoint after the
// normals and after the vertex buffer.
TEST_F(EngineTest, TheBuildPassesCheckpointsBetweenItsSteps) {
  // Static so that the capture-free lambda, passed as a handler, can reach it; cleared because it
  // outlives a single run.
  static std::vector<std::string> steps;
  steps.clear();
  set_long_work_handler([](const char* step) { steps.push_back(step); });
  CMeshBuilder mesh;
  add_face(mesh, square_at(0), a_->id());
  draw(mesh);
  // Clears the handler so later builds in other tests record nothing.
  set_long_work_handler(nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"building the normals of a mesh", "building a vertex buffer"}));
}

// Cutting concave faces into ears is bounded per build: past the bound the
// face under way and the concave faces after it are swept, their
// triangles still clear of the notch, and nothing is said.
//
//   two L shapes (6 corners, 1 reflex) beside a square:
//   5--4            11-10
//   |  3--2         |  9--8   15-14
//   0-----1         6-----7   12-13
TEST_F(EngineTest, ConcaveFacesPastTheCuttingBoundAreSwept) {
  auto l_shape = [](float x) {
    return std::vector<Point3>{{x, 0, 0}, {x + 2, 0, 0}, {x + 2, 1, 0}, {x + 1, 1, 0}, {x + 1, 2, 0}, {x, 2, 0}};
  };
  CMeshBuilder mesh;
  add_face(mesh, l_shape(0), a_->id());
  add_face(mesh, l_shape(3), a_->id());
  add_face(mesh, square_at(6), a_->id());
  mesh.update_face_normals();
  // Drains earlier notices so the checks below see only this build's.
  take_notices();
  // A fan from each face's first corner: 12 indices for each L and 6 for the square.
  const std::vector<uint32_t> fan = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 6, 7, 8, 6, 8, 9, 6, 9, 10, 6, 10, 11,
                                     12, 13, 14, 12, 14, 15};
  auto& data = draw(mesh);
  ASSERT_EQ(data.batches().size(), 1u);
  const std::vector<uint32_t> cut = read_indices(data.batches()[0]);
  ASSERT_EQ(cut.size(), fan.size());
  // Fanning an L from corner 0 differs from cutting it round its reflex corner 3.
  EXPECT_NE(cut, fan) << "the L shapes are cut round their notch";
  EXPECT_TRUE(take_notices().empty());

  // No work allowed: both L shapes are swept.
  set_cutting_work_limit(0);
  // 0x02 rebuilds the batches, so the new cutting limit applies.
  data.add_dirty(0x02);
  draw(mesh);
  const std::vector<uint32_t> bounded = read_indices(data.batches()[0]);
  ASSERT_EQ(bounded.size(), fan.size());
  const std::vector<RingPoint> ring = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  for (uint32_t f = 0; f < 2; ++f) {
    // Each L owns 12 indices; subtracting 6 moves the second L's corners 6 to 11 onto ring
    // positions 0 to 5.
    std::vector<uint32_t> of_face(bounded.begin() + 12 * f, bounded.begin() + 12 * (f + 1));
    for (uint32_t& c : of_face) c -= 6 * f;
    EXPECT_TRUE(check_triangulation(ring, of_face, Winding::kWithRing)) << "face " << f;
  }
  // The square, after the 24 L indices, is a plain fan whether or not the limit applies.
  EXPECT_EQ(std::vector<uint32_t>(bounded.begin() + 24, bounded.end()),
            std::vector<uint32_t>(fan.begin() + 24, fan.end()));
  EXPECT_TRUE(take_notices().empty());
  // Restores the default for later tests; the rebuild then matches the first unbounded cut.
  set_cutting_work_limit(kDefaultCuttingWorkLimit);
  data.add_dirty(0x02);
  draw(mesh);
  EXPECT_EQ(read_indices(data.batches()[0]), cut);
}

// A buffer of 4 MiB and more is drawn from the device layer's copy in
// place and charged once; a smaller one is charged with the driver's copy.
TEST_F(EngineTest, LargeBuffersAreChargedOnce) {
  // 256 x 256 quads: 262,144 corners, an 8 MiB vertex buffer and a 1.5 MiB
  // index buffer.
  const uint32_t n = 256;
  CMeshBuilder mesh;
  mesh.reserve(4 * n * n, 4 * n * n, n * n, nullptr);
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c)
      add_face(mesh, {{float(c), float(r), 0}, {c + 1.f, float(r), 0}, {c + 1.f, r + 1.f, 0}, {float(c), r + 1.f, 0}},
               a_->id());
  const RenderInstanceData& data = draw(mesh);
  // 65,536 quads give 262,144 corners × 32 bytes = 8 MiB of vertices. 6 × 65,536 indices × 4 bytes
  // is 1.5 MiB, 32-bit because the corners exceed the 16-bit range.
  const uint64_t vertices = uint64_t{4} * n * n * sizeof(InstanceVertex);
  const uint64_t indices = uint64_t{6} * n * n * 4;
  const uint64_t face_batches = uint64_t{n} * n * sizeof(uint32_t);
  // Vertices charged once, indices twice, plus one 32-bit value per face (262,144 bytes).
  EXPECT_EQ(mesh_budget::held(data.shared()), vertices + 2 * indices + face_batches);
}

// ---------------------------------------------------------------------------
// Draw sequence and culling
// ---------------------------------------------------------------------------

TEST_F(EngineTest, DrawSetsWorldStreamThenOneIndexedDrawPerMaterial) {
  CMeshBuilder mesh;
  mesh.reserve(12, 12, 3, nullptr);
  add_face(mesh, square_at(0), a_->id());
  // A materialless face still makes a batch, giving 3, but no draw.
  add_face(mesh, square_at(2), 0);  // no material: never drawn
  add_face(mesh, square_at(4), b_->id());
  b_->transparent = true;
  RenderInstanceData data;
  Matrix4 world;
  matrix_translation(world, 0, 0, -5);
  data.draw(&mesh, context_.get(), world, {1, 1, 1});
  EXPECT_EQ(data.batches().size(), 3u);
  // One transparent material makes the whole data transparent.
  EXPECT_TRUE(data.is_transparent());
  // One indexed draw per material over all 12 vertices, with 2 primitives, the same shape for A
  // and for B.
  EXPECT_EQ(a_->calls, (std::vector<std::string>{"begin", "draw_indexed 0 0 12 0 2", "end"}));
  EXPECT_EQ(b_->calls, (std::vector<std::string>{"begin", "draw_indexed 0 0 12 0 2", "end"}));
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& state = *draws[i]->state;
    EXPECT_EQ(state.fvf, 0x112u);
    EXPECT_EQ(state.stream_buffer, data.vertex_buffer());
    EXPECT_EQ(state.stream_offset, 0u);
    // Each vertex occupies 32 bytes in the stream.
    EXPECT_EQ(state.stream_stride, 32u);
    EXPECT_EQ(state.world[0].m[3][2], -5.0f);
    // The first draw uses batch 0 (A) and the second batch 2 (B); the materialless batch 1 is
    // skipped.
    EXPECT_EQ(state.indices, data.batches()[i == 0 ? 0 : 2].index_buffer);
    EXPECT_EQ(draws[i]->call.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draws[i]->call.primitive_count, 2u);
  }
}

// A 64 × 64 viewport, 90° field of view and clip planes at 1 and 100. The mesh is a unit square
// centred on the origin, whose bounding sphere has radius √0.5 ≈ 0.71.
class CullingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    camera_ = new CCamera;
    camera_->AddRef();
    const FloatRect square{0, 0, 64, 64};
    camera_->set_viewport(&square);
    camera_->set_fov(90.0f);
    camera_->set_clip_planes(1.0f, 100.0f);
    mesh_.reserve(4, 4, 1, nullptr);
    add_face(mesh_, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}, a_->id());
  }
  void TearDown() override {
    camera_->Release();
    EngineTest::TearDown();
  }
  // Builds new drawing data for each call, placed at depth z, and returns how many draws the
  // device recorded.
  size_t draws_at(float z) {
    log()->clear();
    Matrix4 world;
    matrix_translation(world, 0, 0, z);
    RenderInstanceData data;
    data.draw(&mesh_, context_.get(), world, {1, 1, 1});
    return log()->draw_count();
  }
  CCamera* camera_ = nullptr;
  CMeshBuilder mesh_;
};

TEST_F(CullingTest, SpheresOutsideAFrustumPlaneAreNotDrawn) {
  // The camera reaches culling through the context's user value, given as an INode pointer.
  context_->set_user_value(reinterpret_cast<uintptr_t>(static_cast<INode*>(camera_)));
  EXPECT_EQ(draws_at(-5), 1u) << "in front";
  // At z = −1 the sphere, of radius about 0.71, still reaches across the near plane, so it is
  // drawn.
  EXPECT_EQ(draws_at(-1), 1u) << "crossing the near plane";
  // Behind the near plane: no draw, and world 0 and the stream untouched.
  Matrix4 marker;
  // These markers show that a culled draw sets neither world 0 nor stream 0.
  matrix_translation(marker, 7, 7, 7);
  context_->set_world(0, marker);
  device_->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(draws_at(3), 0u) << "behind";
  IDirect3DVertexBuffer9* stream = nullptr;
  UINT offset = 0, stride = 0;
  device_->GetStreamSource(0, &stream, &offset, &stride);
  EXPECT_EQ(stream, nullptr);
  if (stream) stream->Release();
  D3DMATRIX world{};
  device_->GetTransform(D3DTS_WORLD, &world);
  EXPECT_EQ(world.m[3][0], 7.0f);
}

TEST_F(CullingTest, WithoutACameraEverythingIsDrawn) {
  // With no user value there is no camera, so even a square behind the viewer is drawn.
  EXPECT_EQ(draws_at(3), 1u) << "no user value";
  // A user value that is a node without ICamera.
  RecordingMaterial* plain = RecordingMaterial::make();
  context_->set_user_value(reinterpret_cast<uintptr_t>(static_cast<INode*>(plain)));
  EXPECT_EQ(draws_at(3), 1u) << "user value without ICamera";
  // Clears the user value so it no longer points at the material about to be released.
  context_->set_user_value(0);
  plain->Release();
}

}  // namespace
