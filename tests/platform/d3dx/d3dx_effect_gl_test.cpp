// Assembled pixel shaders and effects drawing on the OpenGL backend, read
// back pixel by pixel: the materials' shader texts draw their colours,
// dotted struct members and light arrays set as raw bytes reach the
// shaders, the program's three effect files build on GL, broken GLSL comes
// back as messages, and cube parameters holding 2-D textures raise no GL
// error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_effect.h"
#include "platform/d3dx/d3dx_shader.h"
#include "platform/d3d9/gl_api.h"
#include "support/d3d_test_device.h"
#include "support/test_paths.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::D3DTestDevice;
using halvren_test::rgb_near;

struct RhwTex {
  float x, y, z, rhw, u, v;
};
struct XyzNormal {
  float x, y, z, nx, ny, nz;
};


class D3DXGl : public ::testing::Test {
 protected:
  static constexpr UINT kW = 32, kH = 32;
  void SetUp() override {
    std::string error;
    t_ = D3DTestDevice::create(kW, kH, &error);
    ASSERT_TRUE(t_) << error;
    dev_ = t_->device();
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    for (IUnknown* o : owned_) o->Release();
    t_.reset();
  }
  template <class T>
  T* own(T* object) {
    if (object) owned_.push_back(object);
    return object;
  }

  // The whole viewport, textured 0..1, in pre-transformed coordinates.
  void screen_quad() {
    const RhwTex v[4] = {
        {0, 0, 0.5f, 1, 0, 0}, {kW, 0, 0.5f, 1, 1, 0}, {kW, kH, 0.5f, 1, 1, 1}, {0, kH, 0.5f, 1, 0, 1}};
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(RhwTex)), D3D_OK);
  }
  // The whole clip space with normals towards the viewer (-z), for effects
  // whose world-view-projection is the identity.
  void clip_quad() {
    const XyzNormal v[4] = {
        {-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}};
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(XyzNormal)), D3D_OK);
  }
  IDirect3DPixelShader9* assemble(const char* text) {
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr), D3D_OK)
        << text;
    if (!code) return nullptr;
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(dev_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();
    return own(shader);
  }
  ID3DXEffect* effect_from(const std::string& text, std::string* messages = nullptr) {
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCreateEffect(dev_, text.data(), UINT(text.size()), nullptr, nullptr, 0, nullptr,
                                        &effect, &errors);
    if (errors) {
      if (messages) *messages = static_cast<const char*>(errors->GetBufferPointer());
      errors->Release();
    }
    if (FAILED(hr)) return nullptr;
    return own(effect);
  }
  void draw_pass(ID3DXEffect* effect, UINT technique) {
    ASSERT_EQ(effect->SetTechnique(effect->GetTechnique(technique)), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 1u);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    clip_quad();
    effect->EndPass();
    effect->End();
  }
  IDirect3DTexture9* texture(UINT w, UINT h, uint32_t argb) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT r;
    EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        std::memcpy(static_cast<uint8_t*>(r.pBits) + y * r.Pitch + x * 4, &argb, 4);
    t->UnlockRect(0);
    return own(t);
  }

  std::unique_ptr<D3DTestDevice> t_;
  IDirect3DDevice9* dev_ = nullptr;
  std::vector<IUnknown*> owned_;
};

// ---------------------------------------------------------------------------
// Assembled pixel shaders.

TEST_F(D3DXGl, TheSingleColourShaderDrawsItsConstant) {
  IDirect3DPixelShader9* shader = assemble("ps_2_0 \tmov oC0, c0");
  ASSERT_NE(shader, nullptr);
  dev_->SetPixelShader(shader);
  const float colour[4] = {0.2f, 0.6f, 1.0f, 1.0f};
  dev_->SetPixelShaderConstantF(0, colour, 1);
  screen_quad();
  dev_->SetPixelShader(nullptr);
  EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0x3399FF));
}

TEST_F(D3DXGl, TheMagentaShaderDrawsItsDefinedConstant) {
  IDirect3DPixelShader9* shader = assemble("ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0");
  ASSERT_NE(shader, nullptr);
  dev_->SetPixelShader(shader);
  const float other[4] = {0, 1, 0, 1};  // the def shadows register c0
  dev_->SetPixelShaderConstantF(0, other, 1);
  screen_quad();
  dev_->SetPixelShader(nullptr);
  EXPECT_TRUE(rgb_near(t_->read_back(), 5, 27, 0xFF00FF));
}

TEST_F(D3DXGl, TheTextureShaderSamplesStageZero) {
  IDirect3DPixelShader9* shader = assemble(
      "ps_2_0 \t\t\t\t\t   dcl_2d s0 \t\t\t\t\t   dcl t0.xy \t\t\t\t\t   texld r1, t0, s0 \t\t\t\t\t   mov "
      "oC0, r1");
  ASSERT_NE(shader, nullptr);
  dev_->SetTexture(0, texture(2, 2, 0xFF40C080));
  dev_->SetPixelShader(shader);
  screen_quad();
  dev_->SetPixelShader(nullptr);
  dev_->SetTexture(0, nullptr);
  EXPECT_TRUE(rgb_near(t_->read_back(), 20, 8, 0x40C080));
}

// ---------------------------------------------------------------------------
// Effects.

const char* const kTwoTechniques = R"(
struct Camera { float4x4 m_world_view_projection_matrix; float4 m_tint; };
struct DirectionalLight { float4 m_diffuse; float4 m_specular; float3 m_direction; };
parameter Camera g_camera;
parameter DirectionalLight g_directional_lights[4];
parameter int g_pick;
parameter texturecube g_environment;
shader vs vertex %{
void main() { gl_Position = vec4(halvren_a_position.xyz, 1.0) * g_camera.m_world_view_projection_matrix; }
%}
shader tint fragment %{
void main() { halvren_frag_color = g_camera.m_tint + texture(g_environment, vec3(0.0, 0.0, 1.0)); }
%}
shader light fragment %{
void main() {
  vec4 c = g_directional_lights[g_pick].m_specular;
  halvren_frag_color = vec4(c.rgb * g_directional_lights[3].m_direction.z, 1.0);
}
%}
technique by_member { pass p { vertex = vs; fragment = tint; } }
technique by_array { pass p { vertex = vs; fragment = light; } }
)";

TEST_F(D3DXGl, DottedMembersAndRawLightArraysReachTheShader) {
  std::string messages;
  ID3DXEffect* effect = effect_from(kTwoTechniques, &messages);
  ASSERT_NE(effect, nullptr) << messages;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ASSERT_EQ(effect->SetMatrix(effect->GetParameterByName(nullptr, "g_camera.m_world_view_projection_matrix"),
                              &identity),
            D3D_OK);
  const float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  ASSERT_EQ(effect->SetValue(effect->GetParameterByName(nullptr, "g_camera.m_tint"), tint, 16), D3D_OK);
  // A 2-D texture on the cube parameter: read as no texture, no GL error.
  ASSERT_EQ(
      effect->SetTexture(effect->GetParameterByName(nullptr, "g_environment"), texture(2, 2, 0xFFFFFFFF)),
      D3D_OK);
  while (glGetError() != GL_NO_ERROR) {
  }
  draw_pass(effect, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0xFF8040));

  // The light array as 176 raw bytes: record 1's specular, scaled by
  // record 3's direction z.
  float lights[44] = {};
  lights[11 + 4] = 0.0f, lights[11 + 5] = 1.0f, lights[11 + 6] = 0.5f, lights[11 + 7] = 1.0f;
  lights[33 + 10] = 0.8f;
  ASSERT_EQ(
      effect->SetValue(effect->GetParameterByName(nullptr, "g_directional_lights"), lights, sizeof lights),
      D3D_OK);
  ASSERT_EQ(effect->SetInt(effect->GetParameterByName(nullptr, "g_pick"), 1), D3D_OK);
  draw_pass(effect, 1);
  EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0x00CC66));
  // A value set during the pass, without CommitChanges, counts at the draw.
  effect->SetTechnique(effect->GetTechnique(1));
  UINT passes = 0;
  effect->Begin(&passes, 0);
  effect->BeginPass(0);
  lights[11 + 4] = 1.0f;
  effect->SetValue(effect->GetParameterByName(nullptr, "g_directional_lights[1]"), lights + 11, 44);
  clip_quad();
  effect->EndPass();
  effect->End();
  EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0xCCCC66));
}

// Two programs reading one colour, the second times a texture: each GL
// program receives only the values that differ from what it last got, so
// these draws catch a program that misses a change made while the other
// was drawing, or a value set back to what it held two draws before.
const char* const kSharedColour = R"(
parameter texture2d g_texture;
parameter float4x4 g_wvp;
parameter float4 g_colour;
shader vs vertex %{
void main() { gl_Position = vec4(halvren_a_position.xyz, 1.0) * g_wvp; }
%}
shader plain fragment %{
void main() { halvren_frag_color = g_colour; }
%}
shader textured fragment %{
void main() { halvren_frag_color = g_colour * texture(g_texture, vec2(0.5)); }
%}
technique plain { pass p { vertex = vs; fragment = plain; } }
technique textured { pass p { vertex = vs; fragment = textured; } }
)";

TEST_F(D3DXGl, EveryDrawSeesTheCurrentValuesAndTextures) {
  std::string messages;
  ID3DXEffect* effect = effect_from(kSharedColour, &messages);
  ASSERT_NE(effect, nullptr) << messages;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ASSERT_EQ(effect->SetMatrix(effect->GetParameterByName(nullptr, "g_wvp"), &identity), D3D_OK);
  const D3DXHANDLE colour = effect->GetParameterByName(nullptr, "g_colour");
  const D3DXHANDLE texture_parameter = effect->GetParameterByName(nullptr, "g_texture");
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
  auto draw_reads = [&](uint32_t rgb) {
    clip_quad();
    return rgb_near(t_->read_back(), 16, 16, rgb);
  };

  // Set before Begin: reaches the first draw of each program.
  ASSERT_EQ(effect->SetValue(colour, red, 16), D3D_OK);
  ASSERT_EQ(effect->SetTexture(texture_parameter, texture(2, 2, 0xFFFFFFFF)), D3D_OK);
  draw_pass(effect, 1);
  EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0xFF0000));

  // One pass, several draws: a change between two draws reaches the
  // second, and a value set back to an earlier one is not lost.
  ASSERT_EQ(effect->SetTechnique(effect->GetTechnique(0)), D3D_OK);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  EXPECT_TRUE(draw_reads(0xFF0000));
  effect->SetValue(colour, green, 16);
  EXPECT_TRUE(draw_reads(0x00FF00));
  effect->SetValue(colour, red, 16);
  EXPECT_TRUE(draw_reads(0xFF0000));
  effect->SetValue(colour, red, 16);  // the same bytes again
  EXPECT_TRUE(draw_reads(0xFF0000));
  effect->SetValue(colour, grey, 16);
  EXPECT_TRUE(draw_reads(0x808080));
  effect->EndPass();
  effect->End();

  // The textured program last drew red; grey was set while the other one
  // drew. A new texture set during the pass shows at the next draw.
  ASSERT_EQ(effect->SetTechnique(effect->GetTechnique(1)), D3D_OK);
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  EXPECT_TRUE(draw_reads(0x808080));
  effect->SetTexture(texture_parameter, texture(2, 2, 0xFF00FF00));
  EXPECT_TRUE(draw_reads(0x008000));
  effect->SetValue(colour, red, 16);
  EXPECT_TRUE(draw_reads(0x000000));
  effect->SetTexture(texture_parameter, texture(2, 2, 0xFFFFFFFF));
  EXPECT_TRUE(draw_reads(0xFF0000));
  effect->EndPass();
  effect->End();
}

TEST_F(D3DXGl, BrokenGlslComesBackAsMessagesWithTheLine) {
  const std::string text =
      "shader v vertex %{ void main() { gl_Position = vec4(0.0); } %}\n"
      "shader f fragment %{\n"
      "void main() { halvren_frag_color = undefined_name; }\n"
      "%}\n"
      "technique t { pass p { vertex = v; fragment = f; } }\n";
  std::string messages;
  EXPECT_EQ(effect_from(text, &messages), nullptr);
  EXPECT_NE(messages.find("memory(5): error: technique 't', pass 'p' does not build"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("undefined_name"), std::string::npos) << messages;
}

TEST_F(D3DXGl, TheProgramsEffectFilesBuildAndLight) {
  const std::string directory = test_paths::effect_directory();
  for (const char* name : {"CSimpleLitMaterial.fx", "CNormalMapMaterial.fx", "CFresnelLitMaterial.fx"}) {
    SCOPED_TRACE(name);
    const std::string path = directory + "\\" + name;
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(dev_, path.c_str(), nullptr, nullptr, D3DXFX_NOT_CLONEABLE, nullptr,
                                        &effect, &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    own(effect);
    for (UINT t = 0; t < 6; ++t) EXPECT_EQ(effect->ValidateTechnique(effect->GetTechnique(t)), D3D_OK) << t;

    // A white surface facing the viewer, one red directional light from the
    // viewer's side: the untextured per-pixel technique draws it red.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (const char* m : {"g_camera.m_world_view_projection_matrix", "g_camera.m_world_view_matrix",
                          "g_camera.m_view_projection_matrix", "g_camera.m_world_matrix"})
      effect->SetMatrix(effect->GetParameterByName(nullptr, m), &identity);
    const float eye[3] = {0, 0, -10};
    effect->SetValue(effect->GetParameterByName(nullptr, "g_camera.m_position"), eye, 12);
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 0};
    effect->SetValue(effect->GetParameterByName(nullptr, "g_material.m_diffuse"), white, 16);
    effect->SetValue(effect->GetParameterByName(nullptr, "g_material.m_specular"), black, 16);
    effect->SetValue(effect->GetParameterByName(nullptr, "g_ambient_colour"), black, 16);
    float lights[44] = {};
    lights[0] = 1.0f, lights[3] = 1.0f;  // diffuse red
    lights[10] = -1.0f;                  // towards the light: -z, the viewer's side
    effect->SetValue(effect->GetParameterByName(nullptr, "g_directional_lights"), lights, sizeof lights);
    effect->SetInt(effect->GetParameterByName(nullptr, "g_directional_light_count"), 1);
    effect->SetInt(effect->GetParameterByName(nullptr, "g_point_light_count"), 0);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    draw_pass(effect, 1);
    EXPECT_TRUE(rgb_near(t_->read_back(), 16, 16, 0xFF0000, 8));
  }
}

}  // namespace
