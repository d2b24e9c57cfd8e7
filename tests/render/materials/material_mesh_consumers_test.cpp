// A real material's change notice reaching the mesh producers below it: a
// generator's "material" input and CApplyMaterial's. The material hears a
// texture finish loading and tells every consumer that answers
// IMaterialListener; each producer ORs its bits and tells its own mesh
// consumers, whose next pull writes the material on the faces.
//
//   CTexture_sized --> CSimpleLitMaterial --+--> CGridGenerator (20 x 20) --> consumer A
//                                           |
//                                           +--> CApplyMaterial ----------> consumer B
//                                                  ^ input 0: a hand-built quad, selected
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/face_data_modifiers.h"
#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/simple_lit_material.h"
#include "render/textures/pixel_format.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/mesh/mesh_stand_ins.h"

namespace {

class MaterialMeshConsumersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    g_d3d_device = device_;
  }
  void TearDown() override {
    g_d3d_device = nullptr;
    context_.reset();
    device_->Release();
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

// One quad, its face selected (CApplyMaterial writes selected faces only).
void build_selected_quad(CMeshBuilder& mesh) {
  mesh.reserve(4, 4, 1, nullptr);
  const Point3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  mesh.add_vertices(points, 4);
  uint32_t f = mesh.add_polygon(0, 0);
  for (uint32_t v = 0; v < 4; ++v) mesh.add_edge(f, v);
  mesh.ensure_selection(4, 4, 1);
  mesh.get_selection()->faces.set_bit(0, true);
}

// Whether every face of mesh carries material id.
bool every_face_holds(const CMesh* mesh, MaterialId id) {
  for (uint32_t f = 0; f < mesh->get_face_count(); ++f)
    if (mesh->get_face_material(f) != id) return false;
  return mesh->get_face_count() > 0;
}

TEST_F(MaterialMeshConsumersTest, TextureNoticeReachesGeneratorAndMaterialModifier) {
  CSimpleLitMaterial material;
  material.AddRef();
  const auto id = reinterpret_cast<MaterialId>(static_cast<tessaline::IMaterial*>(&material));

  auto* grid = new CGridGenerator;
  auto* apply = new CApplyMaterial;
  auto* a = new RecordingConsumer;
  auto* b = new RecordingConsumer;
  for (INode* node : std::vector<INode*>{grid, apply, a, b}) node->AddRef();
  CMeshBuilder quad;
  build_selected_quad(quad);
  apply->get_input_storage(0)->local = static_cast<CMesh*>(&quad);
  grid->connect_output(0, a, 0);
  apply->connect_output(0, b, 0);
  material.connect_output(0, grid, 0);
  material.connect_output(0, apply, 1);
  CTexture_sized texture(context_.get(), {4, 4}, &pixel_format_argb8);
  texture.connect_output(0, &material, CSimpleLitMaterial::kTexture);

  // Clean both producers, then let the texture report its load.
  const CMesh* grid_mesh = a->pull();
  const CMesh* applied = b->pull();
  EXPECT_EQ(grid_mesh->get_face_count(), 400u);
  EXPECT_TRUE(every_face_holds(grid_mesh, id));
  EXPECT_TRUE(every_face_holds(applied, id));
  a->calls.clear();
  b->calls.clear();
  texture.finished();

  // Each consumer hears exactly one notice: the generator ORs the material
  // bit (0x80), the modifier its mask with it (0x7A | 0x80).
  EXPECT_EQ(a->calls, (std::vector<ListenerCall>{{static_cast<CMesh*>(&grid->output_mesh()), 0x80}}));
  EXPECT_EQ(b->calls, (std::vector<ListenerCall>{{static_cast<CMesh*>(&apply->output_mesh()), 0xFA}}));
  EXPECT_EQ(grid->get_dirty(), 0x80u);
  EXPECT_EQ(apply->get_dirty(), 0xFAu);
  EXPECT_TRUE(every_face_holds(a->pull(), id));
  EXPECT_TRUE(every_face_holds(b->pull(), id));
  EXPECT_EQ(grid->get_dirty(), 0u);
  EXPECT_EQ(apply->get_dirty(), 0u);

  // The material goes: both producers are told by the cut links and write
  // 0 where its address was.
  disconnect_node(&material);
  EXPECT_TRUE(every_face_holds(a->pull(), 0));
  EXPECT_TRUE(every_face_holds(b->pull(), 0));

  for (INode* node : std::vector<INode*>{b, a, apply, grid}) node->Release();
}

}  // namespace
