// Golden pixels on the offscreen GL device, 128 x 128: table fog is a
// per-pixel fog by eye depth. A red floor of two triangles 1000 units wide,
// seen from 2 units above it looking level (90 degrees of view), runs from
// depth 2 at the bottom row to the horizon at the middle; every corner of
// the floor lies 500 units out, far past any fog end. Row i below the
// middle sees the floor at depth 128 / (i - 64), so each row's colour
// follows from the fog formula alone: the floor's red near the camera, the
// fog's blue towards the horizon, a smooth blend between, in each mode
// (linear 6 to 40, exponential and squared exponential with density 0.05),
// for the fixed-function path and for every effect material.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "render/effect_binding.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "scene/global_fog.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

using halvren_test::D3DImage;

constexpr int kSize = 128;
constexpr float kDensity = 0.05f;

struct Vertex {
  float x, y, z, nx, ny, nz;
  D3DCOLOR colour;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

// Clockwise seen from above (the front face under counter-clockwise
// culling): near left, far left, far right; near left, far right, near right.
const Vertex kFloor[6] = {
    {-500, 0, -500, 0, 1, 0, 0xFFFF0000}, {-500, 0, 500, 0, 1, 0, 0xFFFF0000}, {500, 0, 500, 0, 1, 0, 0xFFFF0000},
    {-500, 0, -500, 0, 1, 0, 0xFFFF0000}, {500, 0, 500, 0, 1, 0, 0xFFFF0000},  {500, 0, -500, 0, 1, 0, 0xFFFF0000},
};

StoredColour argb(float a, float r, float g, float b) {
  StoredColour c{};
  c.a = a, c.r = r, c.g = g, c.b = b;
  return c;
}

// The share of the floor's own colour left at depth d.
float clear_share(DWORD mode, float d) {
  switch (mode) {
    case D3DFOG_EXP:
      return std::exp(-kDensity * d);
    case D3DFOG_EXP2:
      return std::exp(-(kDensity * d) * (kDensity * d));
    default:
      return std::clamp((40.0f - d) / 34.0f, 0.0f, 1.0f);
  }
}

class FogFloorPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    set_effect_directory(program_effect_directory().c_str());
    context_->set_viewport({0, 0, kSize, kSize});
    context_->set_world(0, identity_matrix());
    // The eye 2 units above the floor, looking along +z.
    Matrix4 view = identity_matrix();
    view.m[13] = -2.0f;
    context_->set_view(view);
    // 90 degrees of view, depth from 0.5 to 2000.
    Matrix4 projection{};
    const float zn = 0.5f, zf = 2000.0f;
    projection.m[0] = projection.m[5] = 1.0f;
    projection.m[10] = zf / (zf - zn);
    projection.m[11] = 1.0f;
    projection.m[14] = -zn * zf / (zf - zn);
    context_->set_projection(projection);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    fog_.colour()->set(0, argb(1, 0, 0, 1));
    fog_.start()->set(0, 6.0f);
    fog_.end()->set(0, 40.0f);
    fog_.density()->set(0, kDensity);
    // The light set of the effect materials: an ambient red, nothing else.
    StandInLightSet::Directional ambient;
    ambient.ambient = Colour4f{1, 0, 0, 1};
    ambient.diffuse = ambient.specular = Colour4f{0, 0, 0, 1};
    lights_.directional.push_back(ambient);
    context_->set_current_object(&lights_);
  }
  void TearDown() override {
    release_effect_classes();
    set_effect_directory("");
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }

  // The floor under fog in `mode`, drawn by `material` (null: the
  // fixed-function path with the vertex colour).
  D3DImage draw_floor(tessaline::IMaterial* material, DWORD mode) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    fog_.mode()->set(0, mode);
    fog_.render(context_.get());
    if (!material) {
      device_->SetFVF(kFvf);
      EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, kFloor, sizeof(Vertex)), D3D_OK);
    } else {
      IDirect3DVertexBuffer9* buffer = nullptr;
      EXPECT_EQ(device_->CreateVertexBuffer(sizeof kFloor, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
      void* data = nullptr;
      if (buffer && buffer->Lock(0, 0, &data, 0) == D3D_OK) {
        std::memcpy(data, kFloor, sizeof kFloor);
        buffer->Unlock();
      }
      material->begin(context_.get());
      device_->SetStreamSource(0, buffer, 0, sizeof(Vertex));
      device_->SetFVF(kFvf);
      EXPECT_EQ(material->draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
      material->end();
      device_->SetStreamSource(0, nullptr, 0, 0);
      if (buffer) buffer->Release();
    }
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device_->EndScene();
    return t_->read_back();
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CGlobalFog fog_;
  StandInLightSet lights_;
};

TEST_F(FogFloorPixelsTest, EveryRowOfTheFloorIsFoggedByItsOwnDepth) {
  // Each material shows the floor's red unfogged.
  CSimpleLitMaterial lit;
  lit.colour_holder(CSimpleLitMaterial::kEmissive)->set(0, argb(1, 1, 0, 0));
  CNormalMapMaterial bumpy;
  bumpy.colour_holder(CNormalMapMaterial::kEmissive)->set(0, argb(1, 1, 0, 0));
  CFresnelLitMaterial glaze;  // the light set's ambient red times a white diffuse
  glaze.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  const struct {
    const char* name;
    tessaline::IMaterial* material;
  } materials[] = {{"fixed function", nullptr},
                   {"CSimpleLitMaterial", &lit},
                   {"CNormalMapMaterial", &bumpy},
                   {"CFresnelLitMaterial", &glaze}};
  const struct {
    const char* name;
    DWORD mode;
  } modes[] = {{"linear", D3DFOG_LINEAR}, {"exp", D3DFOG_EXP}, {"exp2", D3DFOG_EXP2}};
  for (const auto& m : materials) {
    for (const auto& f : modes) {
      SCOPED_TRACE(std::string(m.name) + ", " + f.name);
      const D3DImage image = draw_floor(m.material, f.mode);
      // Above the horizon: the cleared black.
      EXPECT_TRUE(halvren_test::rgb_near(image, kSize / 2, 10, 0x000000, 0));
      int wrong = 0;
      for (int row = kSize / 2 + 1; row < kSize && wrong < 3; ++row) {
        const float clear = clear_share(f.mode, 128.0f / static_cast<float>(row - kSize / 2));
        const uint32_t red = static_cast<uint32_t>(std::lround(255.0f * clear));
        const uint32_t expected = (red << 16) | (255u - red);
        const auto near = halvren_test::rgb_near(image, kSize / 2 + 20, row, expected, 3);
        if (!near) ++wrong;
        EXPECT_TRUE(near) << "row " << row;
      }
    }
  }
}

}  // namespace
