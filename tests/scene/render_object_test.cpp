// TRenderObject on the recording device: the point list's buffers and
// draw, short point lists, box corners and picks, frustum corners, grid
// counts, no material, device release and the query table.
#include "scene/render_objects/render_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "node/geometry/geometry.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "support/render/recording_material.h"

namespace {

// A Lock with offset 0 and size 0 maps the whole buffer; desc.Size / sizeof(T) elements are copied
// before the buffer is unlocked.
template <typename T>
std::vector<T> read_buffer(IDirect3DIndexBuffer9* buffer) {
  D3DINDEXBUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  void* p = nullptr;
  buffer->Lock(0, 0, &p, D3DLOCK_READONLY);
  std::vector<T> out(static_cast<T*>(p), static_cast<T*>(p) + desc.Size / sizeof(T));
  buffer->Unlock();
  return out;
}

// Reads the buffer as floats, 4 bytes each; the tests below read each vertex as 8 floats: position
// at 0 to 2, normal at 3 to 5 and texture coordinates at 6 to 7.
std::vector<float> read_vertices(IDirect3DVertexBuffer9* buffer) {
  D3DVERTEXBUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  void* p = nullptr;
  buffer->Lock(0, 0, &p, D3DLOCK_READONLY);
  std::vector<float> out(static_cast<float*>(p), static_cast<float*>(p) + desc.Size / 4);
  buffer->Unlock();
  return out;
}

Point3Array points(std::initializer_list<Point3> list) {
  Point3Array array;
  vec3_array_resize(array, static_cast<uint32_t>(list.size()));
  uint32_t i = 0;
  for (const Point3& p : list) array[i++] = p;
  return array;
}

class RenderObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT in SetUp stops the test if the 64 by 64 recording device cannot be made.
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    material_ = RecordingMaterial::make();
  }
  // Releases in reverse order of creation, with the device last because the context was built on
  // it.
  void TearDown() override {
    material_->Release();
    context_.reset();
    device_->Release();
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  RecordingMaterial* material_ = nullptr;
};

TEST_F(RenderObjectTest, FourPointListDrawsTwoFanTriangles) {
  Point3Array square = points({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  TRenderObject<Point3Array> object(&square, material_);
  object.prepare(context_.get());
  ASSERT_NE(object.index_buffer(), nullptr);
  // Four points make a fan around vertex 0: (0, 1, 2) and (0, 2, 3).
  EXPECT_EQ(read_buffer<uint32_t>(object.index_buffer()), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  const auto vertices = read_vertices(object.vertex_buffer());
  // 32 floats are 4 vertices of 8 floats; offset 13 is vertex 1's normal z (8 + 5), which is +1
  // for this square in the z = 0 plane.
  ASSERT_EQ(vertices.size(), 32u);
  EXPECT_EQ(vertices[8], 1.0f);   // vertex 1's x
  EXPECT_EQ(vertices[13], 1.0f);  // vertex 1's normal z
  const Point3 at{0, 0, -2};
  object.set_position(&at);
  object.render(context_.get());
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->call.num_vertices, 4u);
  EXPECT_EQ(draws[0]->call.primitive_count, 2u);
  // The position is set after prepare and still reaches the draw: world row 3, column 2 holds the
  // z translation of -2.
  EXPECT_EQ(draws[0]->state->world[0].m[3][2], -2.0f);
  EXPECT_EQ(material_->calls.front(), "begin");
  EXPECT_EQ(material_->calls.back(), "end");
}

TEST_F(RenderObjectTest, ShortPointListsAndMissingMaterialsDrawNothing) {
  Point3Array two = points({{0, 0, 0}, {1, 0, 0}});
  TRenderObject<Point3Array> line(&two, material_);
  line.prepare(context_.get());
  // Fewer than three points build no buffers at all.
  EXPECT_EQ(line.vertex_buffer(), nullptr);
  EXPECT_EQ(line.index_buffer(), nullptr);
  line.render(context_.get());
  Box3 box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  // This box has no material, so buffers are built but nothing is drawn.
  TRenderObject<Box3> bare(&box);
  bare.prepare(context_.get());
  EXPECT_NE(bare.vertex_buffer(), nullptr);
  bare.render(context_.get());
  EXPECT_EQ(log()->draw_count(), 0u);
}

TEST_F(RenderObjectTest, BoxCornersByCodeAndReleaseThenPrepareRebuilds) {
  Box3 box{{-1, -2, -3}, {1, 2, 3}};
  TRenderObject<Box3> object(&box, material_);
  object.prepare(context_.get());
  const auto v = read_vertices(object.vertex_buffer());
  ASSERT_EQ(v.size(), 64u);
  // Corners 0 to 3 lie at the minimum z and corners 4 to 7 at the maximum, each four in the order
  // (-x, -y), (+x, -y), (+x, +y), (-x, +y), with texture coordinates (0, 0), (1, 0), (1, 1), (0,
  // 1).
  const float expected[8][5] = {{-1, -2, -3, 0, 0}, {1, -2, -3, 1, 0}, {1, 2, -3, 1, 1}, {-1, 2, -3, 0, 1},
                                {-1, -2, 3, 0, 0},  {1, -2, 3, 1, 0},  {1, 2, 3, 1, 1},  {-1, 2, 3, 0, 1}};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(v[8 * c + 0], expected[c][0]) << c;
    EXPECT_EQ(v[8 * c + 1], expected[c][1]) << c;
    EXPECT_EQ(v[8 * c + 2], expected[c][2]) << c;
    EXPECT_EQ(v[8 * c + 6], expected[c][3]) << c;
    EXPECT_EQ(v[8 * c + 7], expected[c][4]) << c;
  }
  // 12 triangles are two for each of the box's six faces.
  EXPECT_EQ(object.triangle_count(), 12u);
  // release_device drops the buffers, so render draws nothing until prepare builds them again.
  object.release_device();
  EXPECT_EQ(object.vertex_buffer(), nullptr);
  object.render(context_.get());
  EXPECT_EQ(log()->draw_count(), 0u);
  object.prepare(context_.get());
  object.render(context_.get());
  EXPECT_EQ(log()->draw_count(), 1u);
}

TEST_F(RenderObjectTest, PicksTheNearestFace) {
  Box3 box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  TRenderObject<Box3> object(&box);
  // The ray runs down z from z = 5 and meets the face at z = 0.5 after 4.5; with the box moved up
  // 1 the distance is 3.5.
  const Ray down{{0, 0, -1}, {0, 0, 5}};
  EXPECT_EQ(object.pick(&down), 1u);
  EXPECT_TRUE(object.hit());
  EXPECT_EQ(object.picked_face(), 5u) << "face {7, 6, 5, 4}";
  EXPECT_FLOAT_EQ(object.picked_distance(), 4.5f);
  const Point3 up{0, 0, 1};
  object.set_position(&up);
  object.pick(&down);
  EXPECT_FLOAT_EQ(object.picked_distance(), 3.5f);
  const Ray beside{{0, 0, -1}, {3, 0, 5}};
  EXPECT_EQ(object.pick(&beside), 1u);
  EXPECT_FALSE(object.hit());
  // A miss still returns 1, with hit() false and picked_face() set to 6, one past the box's six
  // faces 0 to 5.
  EXPECT_EQ(object.picked_face(), 6u);
}

TEST_F(RenderObjectTest, FrustumCornersLieOnTheCameraRays) {
  CCamera camera;
  const FloatRect square{0, 0, 64, 64};
  camera.set_viewport(&square);
  camera.set_fov(90.0f);
  camera.set_clip_planes(1.0f, 100.0f);
  RectFrustum frustum;
  frustum.rect = FloatRect{-1, -1, 1, 1};
  frustum.near_plane = 1.0f;
  frustum.far_plane = 2.0f;
  frustum.projection = *camera.get_inverse_projection();
  TRenderObject<RectFrustum> object(&frustum, material_);
  object.prepare(context_.get());
  const auto v = read_vertices(object.vertex_buffer());
  ASSERT_EQ(v.size(), 64u);
  for (int k = 0; k < 8; ++k) {
    const Vector3 p{v[8 * k], v[8 * k + 1], v[8 * k + 2]};
    // Each corner lies on the ray through a corner of a 90-degree square
    // frustum, (+-1, +-1, -1) from the eye: the ray starts on the camera's
    // near plane (sqrt 3 from the eye) and goes on by the record's near
    // (0-3) or far (4-7) distance.
    EXPECT_NEAR(std::fabs(p.x), std::fabs(p.y), 1e-4) << k;
    EXPECT_NEAR(std::fabs(p.x), -p.z, 1e-4) << k;
    EXPECT_NEAR(vec3_length(p), std::sqrt(3.0f) + (k < 4 ? 1.0f : 2.0f), 1e-4) << k;
  }
  EXPECT_EQ(object.triangle_count(), 12u);
}

TEST_F(RenderObjectTest, GridCountsAndTheQueryTable) {
  GridShape grid{3, 4};
  TRenderObject<GridShape> object(&grid, material_);
  object.prepare(context_.get());
  // 128 floats are 16 vertices of 8 floats; the 24 triangles are two for each of the 3 by 4 cells.
  EXPECT_EQ(read_vertices(object.vertex_buffer()).size(), 8u * 4 * 4);
  EXPECT_EQ(object.triangle_count(), 24u);
  const std::pair<uint32_t, bool> rows[] = {{1235412, true}, {2, true},        {4, true},
                                            {514, false},    {1235414, false}, {0x00000000, false}};
  for (const auto& [key, answered] : rows) {
    void* out = nullptr;
    EXPECT_EQ(SUCCEEDED(object.QueryInterface(make_interface_id(key), &out)), answered) << key;
  }
  void* out = nullptr;
  // The object answers none of the identifiers marked false above, and not IUnknown either.
  EXPECT_FALSE(SUCCEEDED(object.QueryInterface(IUnknown::iid(), &out)));
}

TEST_F(RenderObjectTest, ProcessWideObjectsAreMadeOnce) {
  const ProcessRenderObjects& objects = process_render_objects();
  // Each call returns the same object, so the process-wide set is made only once.
  EXPECT_EQ(&objects, &process_render_objects());
  ASSERT_NE(objects.point_list, nullptr);
  EXPECT_EQ(objects.point_list->shape()->count(), 4u);
  EXPECT_FALSE(objects.point_list->is_transparent()) << "the single colour never reports itself transparent";
  // The box and the grid are made without a shape; only the point list has one, with 4 points.
  EXPECT_EQ(objects.box->shape(), nullptr);
  EXPECT_EQ(objects.grid->shape(), nullptr);
}

}  // namespace
