// Golden pixels of the normal-map, Fresnel, toon, wireframe and layered
// materials on the offscreen GL device: the lit materials' fixture (a quad
// at z = 1 facing the camera, normal (0, 0, -1), u along +x, orthographic
// 2 x 2 from z 0 to 10, identity view, the stand-in light set). They pin
// the tangent frame's signs, the Fresnel weight and its alpha, the
// fixed-function stages and the layered material's CURRENT arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "node/geometry/geometry.h"
#include "render/materials/fixed_function_materials.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::D3DTestDevice;
using halvren_test::rgb_near;

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kFvf = 0x112;
constexpr int kSize = 64;

StoredColour argb(float a, float r, float g, float b) {
  StoredColour c{};
  c.a = a, c.r = r, c.g = g, c.b = b;
  return c;
}

class MoreMaterialPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = D3DTestDevice::create(kSize, kSize, &error);
    if (!device_) GTEST_SKIP() << error;
    context_ = std::make_unique<CRenderContext>(device_->device());
    g_d3d_device = device_->device();
    set_effect_directory(program_effect_directory().c_str());
    Matrix4 projection = identity_matrix();
    projection.m[10] = 0.1f;  // z from 0 to 10
    context_->set_projection(projection);
    context_->set_view(identity_matrix());
    context_->set_world(0, identity_matrix());
    context_->set_viewport({0, 0, kSize, kSize});
    IDirect3DDevice9* device = device_->device();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    ASSERT_EQ(device->CreateVertexBuffer(7 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer_, nullptr), D3D_OK);
    // The quad facing the camera (clockwise on screen), then a large
    // triangle, clockwise too.
    const Vertex vertices[7] = {{-1, 1, 1, 0, 0, -1, 0, 0},       {1, 1, 1, 0, 0, -1, 1, 0},
                                {1, -1, 1, 0, 0, -1, 1, 1},       {-1, -1, 1, 0, 0, -1, 0, 1},
                                {-0.9f, 0.9f, 1, 0, 0, -1, 0, 0}, {0.9f, 0.9f, 1, 0, 0, -1, 1, 0},
                                {-0.9f, -0.9f, 1, 0, 0, -1, 0, 1}};
    void* data = nullptr;
    ASSERT_EQ(buffer_->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices, sizeof vertices);
    buffer_->Unlock();
  }
  void TearDown() override {
    if (!device_) return;
    release_effect_classes();
    if (buffer_) buffer_->Release();
    g_d3d_device = nullptr;
    set_effect_directory("");
    context_.reset();
    device_.reset();
  }
  // Clears to the background and draws the quad (or the large triangle).
  D3DImage draw(tessaline::IMaterial& material, D3DCOLOR background = 0xFF000000, bool triangle = false) {
    IDirect3DDevice9* device = device_->device();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
    device->BeginScene();
    material.begin(context_.get());
    device->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
    device->SetFVF(kFvf);
    if (triangle)
      material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 4, 1);
    else
      material.draw_primitive(context_.get(), D3DPT_TRIANGLEFAN, 0, 2);
    material.end();
    device->EndScene();
    return device_->read_back();
  }
  // A 1 x 1 texture of one 0xAARRGGBB texel.
  std::unique_ptr<CTexture_sized> texel(uint32_t colour) {
    auto texture = std::make_unique<CTexture_sized>(context_.get(), ImageSize{1, 1}, &pixel_format_argb8);
    uint8_t* bits = texture->lock();
    EXPECT_NE(bits, nullptr);
    if (bits) std::memcpy(bits, &colour, 4);
    texture->unlock();
    return texture;
  }
  // The device material the fixed-function materials draw with when they
  // set none: emissive grey, opaque diffuse alpha.
  void set_previous_material(float emissive) {
    D3DMATERIAL9 material{};
    material.Diffuse.a = 1.0f;
    material.Emissive = {emissive, emissive, emissive, 1.0f};
    device_->device()->SetMaterial(&material);
    device_->device()->SetRenderState(D3DRS_AMBIENT, 0);
    device_->device()->SetTexture(0, nullptr);
  }

  std::unique_ptr<D3DTestDevice> device_;
  std::unique_ptr<CRenderContext> context_;
  IDirect3DVertexBuffer9* buffer_ = nullptr;
  TestLightSource lights_;
};

TEST_F(MoreMaterialPixelsTest, NormalMapBendsTheNormalAlongTheTangent) {
  CNormalMapMaterial material;
  material.colour_holder(CNormalMapMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  lights_.connect_output(0, &material, CNormalMapMaterial::kLights);
  StandInLightSet::Directional light;
  light.orientation = {-1, 0, 0};  // shining along -x: towards the light is +x
  lights_.lights.directional = {light};
  // (255, 128, 128): the normal tilted fully along +u, which runs along +x.
  std::unique_ptr<CTexture_sized> bent = texel(0xFFFF8080);
  bent->connect_output(0, &material, CNormalMapMaterial::kNormalMap);
  const uint32_t expected[3] = {0xFFFFFF, 0xFFFFFF, 0x000000};  // level 2 has no normal map
  for (uint32_t level = 0; level < 3; ++level) {
    material.set_quality_level(level);
    EXPECT_TRUE(rgb_near(draw(material), 32, 32, expected[level], 3)) << level;
  }
  material.set_quality_level(0);
  lights_.lights.directional[0].orientation = {1, 0, 0};
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x000000, 3));
  lights_.lights.directional[0].orientation = {-1, 0, 0};
  disconnect_node(bent.get());
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x000000, 3));  // no map: the flat normal
  std::unique_ptr<CTexture_sized> flat = texel(0xFF8080FF);
  flat->connect_output(0, &material, CNormalMapMaterial::kNormalMap);
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x000000, 3));  // a flat map reads as none
  disconnect_node(&material);
}

TEST_F(MoreMaterialPixelsTest, FresnelWeightAndItsAlpha) {
  CFresnelLitMaterial material;
  lights_.connect_output(0, &material, CFresnelLitMaterial::kLights);
  lights_.lights.directional = {StandInLightSet::Directional{}};  // white, along +z
  material.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, argb(1, 0, 0, 0));
  material.colour_holder(CFresnelLitMaterial::kSpecular)->set(0, argb(1, 1, 1, 1));
  material.specular_power_holder()->set(0, 1.0f);
  const float zero = 0.0f, one = 1.0f;
  material.set_attribute(CFresnelLitMaterial::kFresnel, &zero);
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0xFFFFFF, 3));
  // Facing the camera the Fresnel weight is 0.
  material.set_attribute(CFresnelLitMaterial::kFresnel, &one);
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x000000, 3));

  // Diffuse alpha 0.5, a dark specular of alpha 1, over white: weight 1
  // makes it opaque, weight 0 leaves the diffuse alpha.
  material.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, argb(0.5f, 0, 0, 0));
  material.colour_holder(CFresnelLitMaterial::kSpecular)->set(0, argb(1, 0.25f, 0.25f, 0.25f));
  material.set_attribute(CFresnelLitMaterial::kFresnel, &zero);
  EXPECT_TRUE(rgb_near(draw(material, 0xFFFFFFFF), 32, 32, 0x404040, 3));
  material.set_attribute(CFresnelLitMaterial::kFresnel, &one);
  EXPECT_TRUE(rgb_near(draw(material, 0xFFFFFFFF), 32, 32, 0x808080, 3));
  disconnect_node(&material);
}

TEST_F(MoreMaterialPixelsTest, ToonModulatesTheDiffuseWithItself) {
  set_previous_material(0.5f);
  CToonMaterial toon;
  EXPECT_TRUE(rgb_near(draw(toon, 0xFFFFFFFF), 32, 32, 0x404040, 3));
}

TEST_F(MoreMaterialPixelsTest, WireframeDrawsTheEdgesOnly) {
  set_previous_material(1.0f);
  CWireFrameMaterial wireframe;
  const D3DImage image = draw(wireframe, 0xFF000000, true);
  // The top edge (y = 0.9) lies on row 3 or so.
  bool edge = false;
  for (int y = 1; y <= 5; ++y) edge = edge || (image.at(32, y) & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_TRUE(edge) << halvren_test::dump_png(image);
  EXPECT_TRUE(rgb_near(image, 20, 20, 0x000000, 3));  // inside: the background
  EXPECT_TRUE(rgb_near(image, 12, 30, 0x000000, 3));
}

TEST_F(MoreMaterialPixelsTest, LayeredStagesCombineCurrentWithCurrent) {
  CLayeredMaterial layered;
  layered.colour_holder(CLayeredMaterial::kDiffuse)->set(0, argb(0.5f, 1, 1, 1));
  const StageRecord disabled = CLayeredMaterial::default_stage(1);
  layered.set_stage(1, disabled);
  struct Case {
    uint32_t alpha_op, alpha_arg1;
    uint32_t expected;
  } cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_CURRENT, 0x808080},
      {D3DTOP_MODULATE, D3DTA_CURRENT, 0xBFBFBF},
      {D3DTOP_ADD, D3DTA_CURRENT, 0x000000},
      // The argument is replaced by CURRENT: TFACTOR's alpha 0 never shows.
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0x808080},
  };
  device_->device()->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00FFFFFF);
  for (const Case& c : cases) {
    layered.set_stage(0, StageRecord{D3DTOP_SELECTARG1, c.alpha_op, D3DTA_CURRENT, D3DTA_CURRENT, c.alpha_arg1,
                                     D3DTA_CURRENT, 0});
    EXPECT_TRUE(rgb_near(draw(layered, 0xFFFFFFFF), 32, 32, c.expected, 3)) << c.alpha_op << " " << c.alpha_arg1;
  }
  // Unknown operations draw what DISABLE draws.
  layered.set_stage(0, StageRecord{D3DTOP_DISABLE, D3DTOP_DISABLE, D3DTA_CURRENT, D3DTA_CURRENT, D3DTA_CURRENT,
                                   D3DTA_CURRENT, 0});
  const D3DImage disable = draw(layered, 0xFFFFFFFF);
  layered.set_stage(0, StageRecord{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0});
  EXPECT_TRUE(rgb_near(draw(layered, 0xFFFFFFFF), 32, 32, disable.at(32, 32) & 0xFFFFFF, 3));
}

}  // namespace
