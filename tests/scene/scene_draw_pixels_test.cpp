// Golden pixels of the render instances on the offscreen GL device, 64 x 64,
// seen by a camera at the origin (fov 90, near 1, far 100) that is also the
// context's user value, as the 3D view leaves it. They pin what the
// recording device cannot show: that the engine's triangles keep the face's
// own winding (a face whose normal points at the camera survives
// counter-clockwise culling under the camera's projection, which turns the
// picture half round: +x shows left, +y shows down), that the transform node
// and the generic instance move what is drawn, that wide indices reach the
// screen unwrapped, and that the point-list render object covers its quad.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/geometry/geometry.h"
#include "node/geometry/point_array.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/render_objects/render_instance.h"
#include "scene/render_objects/render_instance_data.h"
#include "scene/render_objects/render_object.h"
#include "scene/scene_classes.h"
#include "scene/transform_node.h"
#include "support/d3d_test_device.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/render/recording_material.h"
#include "support/scene/scene_stand_ins.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::rgb_near;

constexpr int kSize = 64;
constexpr uint32_t kClear = 0x000000;

template <typename T>
struct Held {
  T* node;
  Held() : node(new T) { node->AddRef(); }
  ~Held() { node->Release(); }
  T* operator->() const { return node; }
  T* get() const { return node; }
};

// Copies its input mesh and gives face f the material colours[f], so each
// face of a generator's cube shows in a colour of its own.
class FaceColours : public PassThroughModifier {
 public:
  void apply() override {
    PassThroughModifier::apply();
    CMeshBuilder& out = output_mesh();
    for (uint32_t f = 0; f < out.get_face_count() && !colours.empty(); ++f)
      out.set_face_material(f, colours[f % colours.size()]);
  }
  std::vector<MaterialId> colours;
};

class SceneDrawPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_render_classes();
    register_scene_classes();
    register_node_classes();
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);

    camera_ = new CCamera;
    camera_->AddRef();
    const FloatRect square{0, 0, float(kSize), float(kSize)};
    camera_->set_viewport(&square);
    camera_->set_fov(90.0f);
    camera_->set_clip_planes(1.0f, 100.0f);
    context_->set_viewport({0, 0, kSize, kSize});
    context_->set_view(*camera_->get_view_matrix());
    context_->set_projection(*camera_->get_projection_matrix());
    context_->set_user_value(reinterpret_cast<uintptr_t>(static_cast<INode*>(camera_)));

    // Six flat colours, front faces only, no depth test: with the wrong
    // winding a back face would be what shows.
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (uint32_t c : colours) {
      RecordingMaterial* m = RecordingMaterial::make();
      m->flat = true;
      m->colour = c;
      m->cull_mode = D3DCULL_CCW;
      m->z_enable = FALSE;
      materials_.push_back(m);
      faces_->colours.push_back(m->id());
    }
    ASSERT_TRUE(connect_typed_link(cube_.get(), 0, faces_.get(), 0));
  }
  void TearDown() override {
    disconnect_node(faces_.get());
    disconnect_node(cube_.get());
    for (RecordingMaterial* m : materials_) m->Release();
    if (camera_) camera_->Release();
    CSingleColour::release_shared_shader();
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
    clear_registry();
  }
  void begin_frame() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kClear, 1.0f, 0);
    device_->BeginScene();
  }
  D3DImage end_frame() {
    device_->EndScene();
    return t_->read_back();
  }
  // The colour (0xRRGGBB) of the cube face whose normal is `normal`.
  uint32_t colour_of_face_facing(const Vector3& normal) {
    CMesh* mesh = static_cast<CMesh*>(faces_->get_output(0));
    for (uint32_t f = 0; mesh && f < mesh->get_face_count(); ++f) {
      const Vector3 n = mesh->get_face_normal(f);
      if (n.x * normal.x + n.y * normal.y + n.z * normal.z > 0.99f) return materials_[f % 6]->colour & 0xFFFFFF;
    }
    ADD_FAILURE() << "no face facing that way";
    return 0xDEADBE;
  }
  // Columns of row y whose pixel is not the clear colour, as [first, last].
  static std::pair<int, int> covered_columns(const D3DImage& image, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < int(image.width); ++x) {
      if ((image.at(x, y) & 0xFFFFFF) == kClear) continue;
      if (first < 0) first = x;
      last = x;
    }
    return {first, last};
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CCamera* camera_ = nullptr;
  std::vector<RecordingMaterial*> materials_;
  Held<CCubeGenerator> cube_;
  Held<FaceColours> faces_;
};

TEST_F(SceneDrawPixelsTest, RenderInstanceShowsTheNearFaceOfAGeneratorCube) {
  Held<CRenderInstance> instance;
  ASSERT_TRUE(connect_typed_link(faces_.get(), 0, instance.get(), 0));
  const Point3 at{0, 0, -3};
  instance->set_position(&at);
  begin_frame();
  instance->render(context_.get());
  const D3DImage picture = end_frame();
  // The near face (normal +z, at depth 2.5) spans 0.2 of the half-width on
  // each side of the centre: about columns and rows 26 to 38.
  const uint32_t near = colour_of_face_facing({0, 0, 1});
  EXPECT_TRUE(rgb_near(picture, 32, 32, near));
  EXPECT_TRUE(rgb_near(picture, 28, 36, near));
  EXPECT_TRUE(rgb_near(picture, 0, 0, kClear, 0));
  EXPECT_TRUE(rgb_near(picture, 63, 63, kClear, 0));
  EXPECT_TRUE(rgb_near(picture, 32, 20, kClear, 0)) << "nothing above the face";
  const auto [first, last] = covered_columns(picture, 32);
  EXPECT_NEAR(first, 26, 1);
  EXPECT_NEAR(last, 38, 1);
  for (RecordingMaterial* m : materials_) EXPECT_FALSE(m->calls.empty()) << "one draw per face material";
}

TEST_F(SceneDrawPixelsTest, TransformNodeMovesAMeshInstanceByTheProjectedAmount) {
  Held<CMeshRenderInstance> instance;
  Held<CTransform> transform;
  ASSERT_TRUE(connect_typed_link(faces_.get(), 0, instance.get(), 0));
  ASSERT_TRUE(connect_typed_link(transform.get(), 0, instance.get(), 2));
  const Point3 centred{0, 0, -3};
  transform->set_position(&centred);
  begin_frame();
  instance->render(context_.get());
  const int first0 = covered_columns(end_frame(), 32).first;

  // One unit along +x at depth 2.5 is 0.4 of the half-width, 12.8 pixels;
  // +x shows left, so the cube moves left. Its -x side, facing
  // the camera now, shows between the near face and the old centre.
  const Point3 moved{1, 0, -3};
  transform->set_position(&moved);
  begin_frame();
  instance->render(context_.get());
  const D3DImage picture = end_frame();
  const auto [first1, last1] = covered_columns(picture, 32);
  EXPECT_NEAR(first0, 26, 1);
  EXPECT_NEAR(first1 - first0, -13, 1);
  EXPECT_NEAR(last1, 27, 1) << "the -x side ends at 0.5 / 3.5 of the half-width";
  EXPECT_TRUE(rgb_near(picture, 19, 32, colour_of_face_facing({0, 0, 1})));
  EXPECT_TRUE(rgb_near(picture, 26, 32, colour_of_face_facing({-1, 0, 0})));
  EXPECT_TRUE(rgb_near(picture, 32, 32, kClear, 0));
}

TEST_F(SceneDrawPixelsTest, GenericInstanceDrawsASecondCopyAtItsOwnPosition) {
  Held<CRenderInstance> source;
  Held<CGenericRenderInstance> copy;
  ASSERT_TRUE(connect_typed_link(faces_.get(), 0, source.get(), 0));
  ASSERT_TRUE(connect_typed_link(source.get(), 0, copy.get(), 0));
  const Point3 at{0, 0, -3}, below{0, -1.5f, -3};
  source->set_position(&at);
  copy->set_position(&below);
  // The copy's near face spans y -2 .. -1 at depth 2.5, rows 6 to 19 (-y
  // shows up), and its top face, turned to the camera above it, rows 19 to
  // 23.
  begin_frame();
  source->render(context_.get());
  copy->render(context_.get());
  const D3DImage picture = end_frame();
  const uint32_t near = colour_of_face_facing({0, 0, 1});
  EXPECT_TRUE(rgb_near(picture, 32, 32, near)) << "the source";
  EXPECT_TRUE(rgb_near(picture, 32, 12, near)) << "the copy";
  EXPECT_TRUE(rgb_near(picture, 32, 21, colour_of_face_facing({0, 1, 0}))) << "the copy's top";
  EXPECT_TRUE(rgb_near(picture, 32, 2, kClear, 0));
  EXPECT_TRUE(rgb_near(picture, 32, 50, kClear, 0));
}

TEST_F(SceneDrawPixelsTest, WideIndicesReachTheScreenUnwrapped) {
  // 130 x 130 quads of 0.01 (67,600 corners), all one colour but the last,
  // which is larger and red: with indices cut to 16 bits its triangles
  // would name corners near the start of the grid instead.
  const uint32_t n = 130;
  const float side = 0.01f;
  CMeshBuilder mesh;
  mesh.reserve(4 * n * n, 4 * n * n, n * n, nullptr);
  auto quad = [&](float x0, float y0, float x1, float y1, MaterialId material) {
    const uint32_t first = mesh.get_vertex_count();
    // Wound so that the face's normal is +z, towards the camera.
    const Point3 ring[4] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
    for (const Point3& p : ring) mesh.add_vertex(p);
    const uint32_t f = mesh.add_polygon(0, material);
    for (uint32_t k = 0; k < 4; ++k) mesh.add_edge(f, first + k);
  };
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c) {
      if (r == n - 1 && c == n - 1) break;
      quad(-0.65f + c * side, -0.65f + r * side, -0.65f + (c + 1) * side, -0.65f + (r + 1) * side,
           materials_[1]->id());
    }
  // The last face: a square above the grid's top-left quarter.
  quad(0.2f, 0.2f, 0.6f, 0.6f, materials_[0]->id());
  ASSERT_GT(mesh.get_corner_count(), 65536u);

  RenderInstanceData data;
  Matrix4 world;
  matrix_translation(world, 0, 0, -2);
  begin_frame();
  data.draw(&mesh, context_.get(), world, {1, 1, 1});
  const D3DImage picture = end_frame();
  ASSERT_EQ(data.batches().size(), 2u);
  EXPECT_EQ(data.batches()[1].index_format, D3DFMT_INDEX32);
  // The red square at depth 2 covers 0.1 .. 0.3 of the half-width and
  // height, turned: columns 22 to 28, rows 35 to 41.
  EXPECT_TRUE(rgb_near(picture, 25, 38, 0xFF0000));
  // The grid's opposite quarter (x, y < 0 in the world) stays green.
  EXPECT_TRUE(rgb_near(picture, 38, 25, 0x00FF00));
  EXPECT_TRUE(rgb_near(picture, 10, 10, kClear, 0));
}

TEST_F(SceneDrawPixelsTest, PointListRenderObjectCoversItsQuadInItsColour) {
  Point3Array square;
  vec3_array_resize(square, 4);
  square[0] = {0, 0, 0}, square[1] = {1, 0, 0}, square[2] = {1, 1, 0}, square[3] = {0, 1, 0};
  CSingleColour colour(0.5f, 0.5f, 0.8f, 0.5f);
  TRenderObject<Point3Array> object(&square, &colour);
  object.prepare(context_.get());
  const Point3 at{0, 0, -2};
  object.set_position(&at);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  begin_frame();
  object.render(context_.get());
  const D3DImage picture = end_frame();
  // x 0 .. 1 and y 0 .. 1 at depth 2: half of the half-width and height,
  // turned, so the pixel square [16, 32) x [32, 48). Pixels on the quad's
  // edges are left to the rasteriser's rule; every other pixel is pinned.
  int covered = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool on_edge = x == 15 || x == 16 || x == 31 || x == 32 || y == 31 || y == 32 || y == 47 || y == 48;
      const bool inside = x >= 16 && x < 32 && y >= 32 && y < 48;
      if ((picture.at(x, y) & 0xFFFFFF) != kClear) ++covered;
      if (on_edge) continue;
      ASSERT_TRUE(rgb_near(picture, x, y, inside ? 0x8080CC : kClear)) << x << ", " << y;
    }
  EXPECT_NEAR(covered, 16 * 16, 32);
  object.release_device();
}

}  // namespace
