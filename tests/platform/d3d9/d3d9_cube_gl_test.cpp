// Golden pixels of cube textures on the OpenGL backend, through a small
// effect with one texturecube parameter sampled by a direction per vertex:
// six quads read the six face colours, 2 x 2 faces follow Direct3D's face
// layout, 2-D and cube textures on the wrong kind of parameter read as no
// texture, and fixed-function stages and ps_2_0 samplers read a bound cube
// texture as a missing one. No case raises a GL error.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_effect.h"
#include "platform/d3dx/d3dx_shader.h"
#include "platform/d3d9/gl_api.h"
#include "support/d3d_test_device.h"

namespace {

using halvren_test::D3DTestDevice;
using halvren_test::rgb_near;

constexpr uint32_t kFaceColours[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

// Position in clip space and a direction in the first texture coordinate set.
struct DirVertex {
  float x, y, z, dx, dy, dz;
};
constexpr DWORD kDirFvf = D3DFVF_XYZ | D3DFVF_TEX1 | (1u << 16);  // D3DFVF_TEXCOORDSIZE3(0)

const char* const kCubeEffect = R"(
parameter texturecube g_cube;
parameter texture2d g_flat;
shader vs vertex %{
out vec3 v_direction;
void main() { v_direction = halvren_a_texcoord0.xyz; gl_Position = vec4(halvren_a_position.xyz, 1.0); }
%}
shader by_cube fragment %{
in vec3 v_direction;
void main() { halvren_frag_color = texture(g_cube, v_direction); }
%}
shader plane fragment %{
in vec3 v_direction;
void main() { halvren_frag_color = texture(g_flat, vec2(0.5, 0.5)); }
%}
technique by_direction { pass p { vertex = vs; fragment = by_cube; } }
technique on_plane { pass p { vertex = vs; fragment = plane; } }
)";

class CubeGl : public ::testing::Test {
 protected:
  static constexpr UINT kW = 60, kH = 40;
  void SetUp() override {
    std::string error;
    t_ = D3DTestDevice::create(kW, kH, &error);
    ASSERT_TRUE(t_) << error;
    dev_ = t_->device();
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(dev_, kCubeEffect, UINT(std::strlen(kCubeEffect)), nullptr, nullptr, 0, nullptr,
                               &effect_, &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (IUnknown* o : owned_) o->Release();
    if (effect_) effect_->Release();
    t_.reset();
  }
  template <class T>
  T* own(T* object) {
    if (object) owned_.push_back(object);
    return object;
  }

  // A default-pool cube (automatic mipmaps) whose face f has texel (x, y)
  // = texel(f, x, y), filled through a system-memory cube and UpdateSurface.
  template <class F>
  IDirect3DCubeTexture9* cube(UINT edge, F texel) {
    IDirect3DCubeTexture9* system = nullptr;
    IDirect3DCubeTexture9* target = nullptr;
    EXPECT_EQ(dev_->CreateCubeTexture(edge, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
    EXPECT_EQ(dev_->CreateCubeTexture(edge, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    if (!system || !target) return nullptr;
    for (UINT f = 0; f < 6; ++f) {
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(system->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < edge; ++y) {
        for (UINT x = 0; x < edge; ++x) {
          const uint32_t argb = 0xFF000000u | texel(f, x, y);
          std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &argb, 4);
        }
      }
      system->UnlockRect(D3DCUBEMAP_FACES(f), 0);
      IDirect3DSurface9* from = nullptr;
      IDirect3DSurface9* to = nullptr;
      system->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &from);
      target->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &to);
      EXPECT_EQ(dev_->UpdateSurface(from, nullptr, to, nullptr), D3D_OK);
      from->Release();
      to->Release();
    }
    system->Release();
    return own(target);
  }

  // Quad i of a 3 x 2 grid over the back buffer, every corner with the same
  // direction.
  static void grid_quad(int i, const float direction[3], DirVertex out[4]) {
    const float x0 = -1.0f + 2.0f / 3.0f * float(i % 3), x1 = x0 + 2.0f / 3.0f;
    const float y0 = 1.0f - float(i / 3), y1 = y0 - 1.0f;
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int k = 0; k < 4; ++k)
      out[k] = DirVertex{corners[k][0], corners[k][1], 0.5f, direction[0], direction[1], direction[2]};
  }
  // The pixel at the centre of grid cell i.
  static int cell_x(int i) { return int(kW / 6 + (kW / 3) * UINT(i % 3)); }
  static int cell_y(int i) { return int(kH / 4 + (kH / 2) * UINT(i / 3)); }

  // Cells first, first + 1, ... with the given directions.
  void draw_cells(UINT technique, const std::vector<std::array<float, 3>>& directions, int first = 0) {
    ASSERT_EQ(effect_->SetTechnique(effect_->GetTechnique(technique)), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
    dev_->SetFVF(kDirFvf);
    for (size_t i = 0; i < directions.size(); ++i) {
      DirVertex quad[4];
      grid_quad(first + int(i), directions[i].data(), quad);
      ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(DirVertex)), D3D_OK);
    }
    effect_->EndPass();
    effect_->End();
  }

  std::unique_ptr<D3DTestDevice> t_;
  IDirect3DDevice9* dev_ = nullptr;
  ID3DXEffect* effect_ = nullptr;
  std::vector<IUnknown*> owned_;
};

TEST_F(CubeGl, SixQuadsReadTheSixFaceColours) {
  IDirect3DCubeTexture9* map = cube(4, [](UINT f, UINT, UINT) { return kFaceColours[f]; });
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(effect_->SetTexture(effect_->GetParameterByName(nullptr, "g_cube"), map), D3D_OK);
  draw_cells(0, {{1, 0.2f, -0.1f}, {-1, -0.1f, 0.2f}, {0.1f, 1, 0.2f}, {-0.2f, -1, 0.1f}, {0.1f, -0.2f, 1},
                 {0.2f, 0.1f, -1}});
  const halvren_test::D3DImage image = t_->read_back();
  for (int f = 0; f < 6; ++f) EXPECT_TRUE(rgb_near(image, cell_x(f), cell_y(f), kFaceColours[f])) << "face " << f;
  // The effect held the cube for its draws only: the device's stages never
  // saw it.
  IDirect3DBaseTexture9* stage = nullptr;
  ASSERT_EQ(dev_->GetTexture(0, &stage), D3D_OK);
  EXPECT_EQ(stage, nullptr);
}

TEST_F(CubeGl, TwoByTwoFacesFollowDirect3DsFaceLayout) {
  // Texel (x, y) of face f: red = 0x40 * (f + 1) - 1, green = x ? 0xFF : 0,
  // blue = y ? 0xFF : 0. Row 0 is a face surface's top row.
  auto texel = [](UINT f, UINT x, UINT y) {
    return (0x28u * (f + 1)) << 16 | (x ? 0xFF00u : 0u) | (y ? 0xFFu : 0u);
  };
  IDirect3DCubeTexture9* map = cube(2, texel);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(effect_->SetTexture(effect_->GetParameterByName(nullptr, "g_cube"), map), D3D_OK);
  draw_cells(0, {{1, 0.5f, -0.5f}, {0.5f, 1, 0.5f}, {-0.5f, -0.5f, -1}});
  const halvren_test::D3DImage image = t_->read_back();
  EXPECT_TRUE(rgb_near(image, cell_x(0), cell_y(0), texel(D3DCUBEMAP_FACE_POSITIVE_X, 1, 0)));
  EXPECT_TRUE(rgb_near(image, cell_x(1), cell_y(1), texel(D3DCUBEMAP_FACE_POSITIVE_Y, 1, 1)));
  EXPECT_TRUE(rgb_near(image, cell_x(2), cell_y(2), texel(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, 1)));
}

TEST_F(CubeGl, TexturesOfTheWrongKindReadAsNoTexture) {
  IDirect3DCubeTexture9* map = cube(2, [](UINT, UINT, UINT) { return 0xFFFFFFu; });
  IDirect3DTexture9* flat = nullptr;
  ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr), D3D_OK);
  own(flat);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(flat->LockRect(0, &locked, nullptr, 0), D3D_OK);
  std::memset(locked.pBits, 0xFF, 2 * locked.Pitch);
  flat->UnlockRect(0);
  D3DXHANDLE g_cube = effect_->GetParameterByName(nullptr, "g_cube");
  D3DXHANDLE g_flat = effect_->GetParameterByName(nullptr, "g_flat");
  // Cell 0: a 2-D texture on the cube parameter; cell 1: nothing there.
  ASSERT_EQ(effect_->SetTexture(g_cube, flat), D3D_OK);
  draw_cells(0, {{0, 0, 1}}, 0);
  ASSERT_EQ(effect_->SetTexture(g_cube, nullptr), D3D_OK);
  draw_cells(0, {{0, 0, 1}}, 1);
  // Through the 2-D parameter: a cube there reads as no texture too (cell
  // 3); the 2-D texture itself reads white (cell 4).
  ASSERT_EQ(effect_->SetTexture(g_flat, map), D3D_OK);
  draw_cells(1, {{0, 0, 1}}, 3);
  ASSERT_EQ(effect_->SetTexture(g_flat, flat), D3D_OK);
  draw_cells(1, {{0, 0, 1}}, 4);
  const halvren_test::D3DImage image = t_->read_back();
  EXPECT_TRUE(rgb_near(image, cell_x(0), cell_y(0), 0x000000));
  EXPECT_TRUE(rgb_near(image, cell_x(1), cell_y(1), 0x000000));
  EXPECT_TRUE(rgb_near(image, cell_x(3), cell_y(3), 0x000000));
  EXPECT_TRUE(rgb_near(image, cell_x(4), cell_y(4), 0xFFFFFF));
}

TEST_F(CubeGl, StagesAndPixelShaderSamplersReadABoundCubeAsMissing) {
  IDirect3DCubeTexture9* map = cube(2, [](UINT, UINT, UINT) { return 0xFF0000u; });
  ASSERT_NE(map, nullptr);
  struct ColourVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
  };
  auto quad = [&](float x0, float x1) {
    const ColourVertex v[4] = {{x0, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {x1, 0, 0.5f, 1, 0xFF00FF00, 1, 0},
                               {x1, float(kH), 0.5f, 1, 0xFF00FF00, 1, 1},
                               {x0, float(kH), 0.5f, 1, 0xFF00FF00, 0, 1}};
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(ColourVertex)), D3D_OK);
  };
  // Stage 0 selects its texture: missing, the cascade ends with the
  // diffuse colour (green), as with no texture at all (left third).
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev_->SetTexture(0, nullptr);
  quad(0, 20);
  dev_->SetTexture(0, map);
  quad(20, 40);
  // A ps_2_0 2-D sampler reads it as (0, 0, 0, 1) (right third).
  const char* text = "ps_2_0 \t dcl_2d s0 \t dcl t0.xy \t texld r1, t0, s0 \t mov oC0, r1";
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(dev_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  code->Release();
  own(shader);
  dev_->SetPixelShader(shader);
  quad(40, 60);
  dev_->SetPixelShader(nullptr);
  dev_->SetTexture(0, nullptr);
  const halvren_test::D3DImage image = t_->read_back();
  EXPECT_TRUE(rgb_near(image, 10, 20, 0x00FF00));
  EXPECT_TRUE(rgb_near(image, 30, 20, 0x00FF00));
  EXPECT_TRUE(rgb_near(image, 50, 20, 0x000000));
}

}  // namespace
