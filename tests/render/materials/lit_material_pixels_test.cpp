// Golden pixels of the lit materials on the offscreen GL device: a quad at
// z = 1 facing the camera (normal (0, 0, -1)), orthographic 2 x 2 from z 0
// to 10, identity view, lit by the stand-in light set. They pin the colour
// order, the technique pairs, object-space lighting, the texture in the
// textured technique, blending, two-sided drawing and that CFlatMaterial
// draws as CSimpleLitMaterial.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "node/geometry/geometry.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::D3DTestDevice;
using halvren_test::rgb_near;

// 32 bytes matching the FVF below: position, normal, then one u, v pair.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kFvf = 0x112;  // position, normal, one texture coordinate pair
constexpr int kSize = 64;

// The translation is stored in m[12] to m[14], the same layout the world matrix uses in the other
// tests.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m = identity_matrix();
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// Arguments run a, r, g, b, so argb(1, 0.8f, 0.4f, 0.2f) is red 0.8 and blue 0.2.
StoredColour argb(float a, float r, float g, float b) {
  StoredColour c{};
  c.a = a, c.r = r, c.g = g, c.b = b;
  return c;
}

class LitMaterialPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = D3DTestDevice::create(kSize, kSize, &error);
    // Without an offscreen GL device the test is skipped, and TearDown then returns at once.
    if (!device_) GTEST_SKIP() << error;
    context_ = std::make_unique<CRenderContext>(device_->device());
    g_d3d_device = device_->device();
    set_effect_directory(program_effect_directory().c_str());
    Matrix4 projection = identity_matrix();
    // Scaling z by 0.1 maps 0 to 10 onto depth 0 to 1, so the quad at z = 1 lands at depth 0.1; x
    // and y pass through, giving a 2 x 2 orthographic view.
    projection.m[10] = 0.1f;  // z from 0 to 10
    context_->set_projection(projection);
    context_->set_view(identity_matrix());
    context_->set_world(0, identity_matrix());
    context_->set_viewport({0, 0, kSize, kSize});
    context_->set_current_object(&lights_);
    IDirect3DDevice9* device = device_->device();
    // Fixed-function lighting is off so only the material's own lighting shows in the pixels.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    ASSERT_EQ(device->CreateVertexBuffer(2 * 4 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer_, nullptr),
              D3D_OK);
    // Two quads of four vertices: facing the camera (clockwise on screen),
    // then the same turned away.
    const Vertex facing[4] = {{-1, 1, 1, 0, 0, -1, 0, 0},
                              {1, 1, 1, 0, 0, -1, 1, 0},
                              {1, -1, 1, 0, 0, -1, 1, 1},
                              {-1, -1, 1, 0, 0, -1, 0, 1}};
    void* data = nullptr;
    ASSERT_EQ(buffer_->Lock(0, 0, &data, 0), D3D_OK);
    auto* out = static_cast<Vertex*>(data);
    // The second quad lists the same vertices in reverse, so it is wound the other way and is
    // culled unless the material draws both faces.
    for (int i = 0; i < 4; ++i) out[i] = facing[i], out[4 + i] = facing[3 - i];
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
  // Clears to black and draws the quad (turned away when asked).
  D3DImage draw(tessaline::IMaterial& material, bool turned_away = false) {
    IDirect3DDevice9* device = device_->device();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    material.begin(context_.get());
    device->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
    device->SetFVF(kFvf);
    material.draw_primitive(context_.get(), D3DPT_TRIANGLEFAN, turned_away ? 4 : 0, 2);
    material.end();
    device->EndScene();
    return device_->read_back();
  }
  static void white_light_along_z(StandInLightSet& lights, float tilt_degrees = 0.0f) {
    StandInLightSet::Directional light;
    const float angle = tilt_degrees * 3.14159265f / 180.0f;
    // The light tilts in the x-z plane; at 60 degrees the orientation is (0.866, 0, 0.5), so a
    // surface facing along z gets half the light.
    light.orientation = {std::sin(angle), 0.0f, std::cos(angle)};
    lights.directional = {light};
    lights.point.clear();
  }

  std::unique_ptr<D3DTestDevice> device_;
  std::unique_ptr<CRenderContext> context_;
  IDirect3DVertexBuffer9* buffer_ = nullptr;
  StandInLightSet lights_;
};

TEST_F(LitMaterialPixelsTest, DiffuseColourOrderAtEveryLevel) {
  CSimpleLitMaterial material;
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 0.8f, 0.4f, 0.2f));
  for (uint32_t level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    material.set_quality_level(level);
    white_light_along_z(lights_);
    // Red 0.8 * 255 = 204 = 0xCC, green 0.4 gives 0x66 and blue 0.2 gives 0x33; at 60 degrees each
    // is halved to 0x66, 0x33 and 0x1A.
    EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0xCC6633, 3));
    white_light_along_z(lights_, 60.0f);
    EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x66331A, 3));
  }
}

TEST_F(LitMaterialPixelsTest, PairsDifferForAPointLight) {
  CSimpleLitMaterial material;
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  StandInLightSet::Point lamp;
  lamp.range = 100, lamp.falloff0 = 1, lamp.falloff1 = 0, lamp.falloff2 = 0;
  lights_.point = {lamp};
  // Each quality level must produce its own result for the same point light, which pins which
  // technique each level uses.
  const uint32_t expected[3] = {0xFFFFFF, 0x939393, 0x000000};
  for (uint32_t level = 0; level < 3; ++level) {
    material.set_quality_level(level);
    EXPECT_TRUE(rgb_near(draw(material), 32, 32, expected[level], 3)) << level;
  }
}

TEST_F(LitMaterialPixelsTest, LightsAndCameraArriveInObjectSpace) {
  CSimpleLitMaterial material;
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  material.colour_holder(CSimpleLitMaterial::kSpecular)->set(0, argb(1, 0.5f, 0.5f, 0.5f));
  material.specular_power_holder()->set(0, 8.0f);
  StandInLightSet::Point lamp;
  lamp.position = {0.3f, 0.2f, 0.0f};
  lamp.range = 100, lamp.falloff0 = 0, lamp.falloff1 = 0.5f, lamp.falloff2 = 0;
  lights_.point = {lamp};
  // Reference image with the quad, camera and light at their starting places.
  const D3DImage unmoved = draw(material);
  // Quad, camera and light moved together by (2, 0, 0).
  context_->set_world(0, translation(2, 0, 0));
  context_->set_view(translation(-2, 0, 0));
  lights_.point[0].position.x += 2.0f;
  const D3DImage moved = draw(material);
  // Samples on a 12-pixel grid starting at 4; each must match within 3, since lighting computed in
  // object space does not change when everything moves together.
  for (int y = 4; y < kSize; y += 12)
    for (int x = 4; x < kSize; x += 12)
      EXPECT_TRUE(rgb_near(moved, x, y, unmoved.at(x, y) & 0xFFFFFF, 3)) << x << "," << y;
}

TEST_F(LitMaterialPixelsTest, TextureShowsInTheTexturedTechniqueOnly) {
  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  uint8_t* bits = texture.lock();
  ASSERT_NE(bits, nullptr);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  // Rows are copied using the locked pitch because a row may be padded beyond the 8 bytes of two
  // texels.
  const uint32_t pitch = static_cast<uint32_t>(g_locked_rect.Pitch);
  for (int y = 0; y < 2; ++y) std::memcpy(bits + y * pitch, &texels[2 * y], 8);
  texture.unlock();
  CSimpleLitMaterial material;
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  white_light_along_z(lights_);
  material.set_texture(&texture);
  const D3DImage textured = draw(material);
  // Each quadrant of the quad shows one texel: red, green, blue and yellow, in the order they were
  // written.
  EXPECT_TRUE(rgb_near(textured, 16, 16, 0xFF0000, 3));
  EXPECT_TRUE(rgb_near(textured, 48, 16, 0x00FF00, 3));
  EXPECT_TRUE(rgb_near(textured, 16, 48, 0x0000FF, 3));
  EXPECT_TRUE(rgb_near(textured, 48, 48, 0xFFFF00, 3));
  material.set_texture(nullptr);
  const D3DImage plain = draw(material);
  // Without a texture the plain technique draws the white diffuse colour everywhere.
  for (int p : {16, 48}) EXPECT_TRUE(rgb_near(plain, p, p, 0xFFFFFF, 3));
}

TEST_F(LitMaterialPixelsTest, BlendModeThreeAndTwoSidedDrawing) {
  CSimpleLitMaterial material;
  white_light_along_z(lights_);
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(0.5f, 1, 1, 1));
  material.blend_mode_holder()->set(0, 3);
  // Blend mode 3 with alpha 0.5 over the black clear gives half white, 0x80.
  EXPECT_TRUE(rgb_near(draw(material), 32, 32, 0x808080, 3));
  material.blend_mode_holder()->set(0, 0);
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  // The reversed quad is culled, so the black clear shows through.
  EXPECT_TRUE(rgb_near(draw(material, true), 32, 32, 0x000000, 3));  // culled
  const uint32_t both_faces = 1;
  // Attribute 0 set to 1 turns on two-sided drawing, so the reversed quad now draws white.
  material.set_attribute(0, &both_faces);
  EXPECT_TRUE(rgb_near(draw(material, true), 32, 32, 0xFFFFFF, 3));
}

TEST_F(LitMaterialPixelsTest, FlatMaterialDrawsExactlyAsTheLitMaterial) {
  white_light_along_z(lights_, 30.0f);
  CSimpleLitMaterial lit;
  CFlatMaterial flat;
  for (CSimpleLitMaterial* material : {&lit, static_cast<CSimpleLitMaterial*>(&flat)}) {
    material->colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 0.3f, 0.6f, 0.9f));
    material->colour_holder(CSimpleLitMaterial::kEmissive)->set(0, argb(1, 0.1f, 0.0f, 0.05f));
  }
  const D3DImage a = draw(lit);
  const D3DImage b = draw(flat);
  EXPECT_EQ(a.pixels, b.pixels);
  // Diffuse times cos 30 degrees plus emissive: red 0.3 * 0.866 + 0.1 is about 0.36, which is
  // 0x5C; green 0.52 gives 0x84; blue 0.78 + 0.05 gives 0xD3.
  EXPECT_TRUE(rgb_near(a, 32, 32, 0x5C84D3, 4));
}

}  // namespace
