// Effects on the recording backend: creation and its messages, parameters by
// dotted name and raw bytes, techniques, the pass protocol and the states
// Begin and End save and restore, textures on stages, and the log of the
// values each pass drew with.
#include "platform/d3dx/d3dx_effect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3d9/d3d9_state.h"
#include "platform/d3dx/d3dx_effect_file.h"
#include "support/test_paths.h"

namespace {


// Two techniques; the first has two passes that assign states.
const char* const kEffect = R"(
struct Camera { float3 m_position; float4x4 m_world_view_projection_matrix; };
struct DirectionalLight { float4 m_diffuse; float4 m_specular; float3 m_direction; };
struct Material { float4 m_diffuse; texture2d m_normal_map; };
parameter texture2d g_diffuse_texture;
parameter Camera g_camera;
parameter DirectionalLight g_directional_lights[4];
parameter int g_directional_light_count;
parameter float g_power = 2.5;
parameter Material g_material;
parameter texturecube g_environment;
shader vs vertex %{ void main() { gl_Position = vec4(halvren_a_position.xyz, 1.0) * g_camera.m_world_view_projection_matrix; } %}
shader fs fragment %{ void main() { halvren_frag_color = g_directional_lights[0].m_diffuse; } %}
technique two_passes {
  pass first { vertex = vs; fragment = fs; state ZWRITEENABLE = FALSE; state FILLMODE = WIREFRAME; }
  pass second { vertex = vs; fragment = fs; state ALPHAREF = 7; state FILLMODE = POINT; }
}
technique one_pass { pass only { vertex = vs; fragment = fs; } }
technique no_passes { }
)";

// The fixture gives each test a 32×32 recording device and an effect built from kEffect. TearDown
// checks each pointer for null because an ASSERT in SetUp can stop before the later ones are set.
class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    ASSERT_EQ(D3DXCreateEffect(device_, kEffect, UINT(std::strlen(kEffect)), nullptr, nullptr, 0, nullptr,
                               &effect_, &errors_),
              D3D_OK);
    EXPECT_EQ(errors_, nullptr) << "success returns no message buffer";
    ASSERT_NE(effect_, nullptr);
  }
  void TearDown() override {
    if (effect_) effect_->Release();
    if (errors_) errors_->Release();
    if (device_) device_->Release();
  }
  // state() reads one render state back from the device. v starts at 0 and the HRESULT of
  // GetRenderState is not checked.
  DWORD state(D3DRENDERSTATETYPE s) {
    DWORD v = 0;
    device_->GetRenderState(s, &v);
    return v;
  }
  // log() dereferences the effect's log with no null check, so it is only usable while effect_ is
  // set, which SetUp asserts.
  platform::D3DXEffectLog& log() { return *platform::d3dx_effect_log(effect_); }

  IDirect3DDevice9* device_ = nullptr;
  ID3DXEffect* effect_ = nullptr;
  ID3DXBuffer* errors_ = nullptr;
};

TEST_F(Effects, ParametersByDottedNameTakeRawBytes) {
  // A dotted path resolves a struct member starting from the root (null parent).
  D3DXHANDLE position = effect_->GetParameterByName(nullptr, "g_camera.m_position");
  ASSERT_NE(position, nullptr);
  // Looking up the bare member name under the parent's handle yields the same handle as the dotted
  // path.
  EXPECT_EQ(effect_->GetParameterByName(effect_->GetParameterByName(nullptr, "g_camera"), "m_position"),
            position);
  EXPECT_EQ(effect_->GetParameterByName(nullptr, "g_camera.m_missing"), nullptr);
  // A null name gives null rather than the parent's handle.
  EXPECT_EQ(effect_->GetParameterByName(nullptr, nullptr), nullptr);

  const float where[3] = {1, 2, 3};
  // m_position is a float3 of 12 bytes. Writing exactly 12 is accepted, while 16 exceeds the
  // parameter and is refused.
  EXPECT_EQ(effect_->SetValue(position, where, 12), D3D_OK);
  EXPECT_EQ(effect_->SetValue(position, where, 16), D3DERR_INVALIDCALL) << "more bytes than the parameter";
  // The light array: 4 records of 11 floats, 176 bytes, set in one go.
  float lights[44];
  // Each float holds its own index, so any value read back tells its offset in the flat array.
  for (int i = 0; i < 44; ++i) lights[i] = float(i);
  D3DXHANDLE array = effect_->GetParameterByName(nullptr, "g_directional_lights");
  ASSERT_EQ(effect_->SetValue(array, lights, sizeof lights), D3D_OK);
  float direction[3];
  ASSERT_EQ(effect_->GetValue(effect_->GetParameterByName(nullptr, "g_directional_lights[2].m_direction"),
                              direction, 12),
            D3D_OK);
  // Each record is m_diffuse (4 floats), m_specular (4) and m_direction (3), packed to 11 floats.
  // Element 2's direction therefore starts at float 2*11+8 = 30 and its third component is float
  // 32.
  EXPECT_EQ(direction[0], 2 * 11 + 8);
  EXPECT_EQ(direction[2], 2 * 11 + 10);
  // GetParameterElement gives a handle for array element 1, under which a member name resolves.
  // Its m_diffuse is the first float of record 1, which is float 11.
  D3DXHANDLE second = effect_->GetParameterElement(array, 1);
  float diffuse[4];
  ASSERT_EQ(effect_->GetValue(effect_->GetParameterByName(second, "m_diffuse"), diffuse, 16), D3D_OK);
  EXPECT_EQ(diffuse[0], 11);

  // Scalars convert; defaults hold until set.
  D3DXHANDLE power = effect_->GetParameterByName(nullptr, "g_power");
  FLOAT f = 0;
  EXPECT_EQ(effect_->GetFloat(power, &f), D3D_OK);
  EXPECT_EQ(f, 2.5f);
  D3DXHANDLE count = effect_->GetParameterByName(nullptr, "g_directional_light_count");
  EXPECT_EQ(effect_->SetInt(count, 3), D3D_OK);
  // SetFloat on an int parameter converts the value. 2.75 reads back as 2, so the conversion
  // truncates rather than rounds.
  EXPECT_EQ(effect_->SetFloat(count, 2.75f), D3D_OK);
  INT n = 0;
  EXPECT_EQ(effect_->GetInt(count, &n), D3D_OK);
  EXPECT_EQ(n, 2);
  // A float3 is not a scalar, so integer access to it is refused.
  EXPECT_EQ(effect_->SetInt(position, 1), D3DERR_INVALIDCALL) << "not a scalar";

  // Matrices go in row by row.
  D3DXMATRIX m;
  // Fills m's 16 floats in memory order starting at _11, so element i holds the value i.
  for (int i = 0; i < 16; ++i) (&m._11)[i] = float(i);
  D3DXHANDLE wvp = effect_->GetParameterByName(nullptr, "g_camera.m_world_view_projection_matrix");
  ASSERT_EQ(effect_->SetMatrix(wvp, &m), D3D_OK);
  float raw[16];
  ASSERT_EQ(effect_->GetValue(wvp, raw, 64), D3D_OK);
  // raw[4] is 4, showing the parameter's bytes follow D3DXMATRIX's memory order, where index 4 is
  // _21, the start of the second row.
  EXPECT_EQ(raw[4], 4.0f);
  EXPECT_EQ(effect_->SetMatrix(position, &m), D3DERR_INVALIDCALL);
}

// Every call here passes a null handle, a plain string, a handle of the wrong kind or an index
// past the end. The closing GetFloat checks that g_power still holds its default 2.5 after all of
// them.
TEST_F(Effects, BadHandlesFailAndChangeNothing) {
  const float value[4] = {9, 9, 9, 9};
  const char foreign[] = "g_power";
  EXPECT_EQ(effect_->SetValue(nullptr, value, 4), D3DERR_INVALIDCALL);
  // foreign is a separate array spelling a parameter's name. It is refused, so text given where a
  // handle is expected is not looked up as a name.
  EXPECT_EQ(effect_->SetValue(foreign, value, 4), D3DERR_INVALIDCALL) << "names are not handles";
  EXPECT_EQ(effect_->SetFloat(nullptr, 1.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->SetTexture(nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->SetTechnique(effect_->GetParameterByName(nullptr, "g_power")), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->SetTexture(effect_->GetParameterByName(nullptr, "g_power"), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->SetValue(effect_->GetParameterByName(nullptr, "g_diffuse_texture"), value, 4),
            D3DERR_INVALIDCALL);
  // kEffect has techniques 0 to 2 and two_passes has passes 0 and 1, so technique 3 and pass 2 are
  // each one past the end.
  EXPECT_EQ(effect_->GetTechnique(3), nullptr);
  EXPECT_EQ(effect_->GetPass(effect_->GetTechnique(0), 2), nullptr);
  FLOAT f = 0;
  effect_->GetFloat(effect_->GetParameterByName(nullptr, "g_power"), &f);
  EXPECT_EQ(f, 2.5f);
}

TEST_F(Effects, TechniquesAndThePassProtocol) {
  D3DXHANDLE first = effect_->GetTechnique(0), second = effect_->GetTechnique(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(effect_->GetTechniqueByName("one_pass"), second);
  EXPECT_EQ(effect_->ValidateTechnique(first), D3D_OK);
  EXPECT_EQ(effect_->ValidateTechnique(second), D3D_OK);
  EXPECT_EQ(effect_->ValidateTechnique(nullptr), D3DERR_INVALIDCALL);
  D3DXHANDLE next = nullptr;
  // Starting from technique 0, FindNextValidTechnique reports the following technique, one_pass.
  EXPECT_EQ(effect_->FindNextValidTechnique(first, &next), D3D_OK);
  EXPECT_EQ(next, second);
  // Without a SetTechnique call, the current technique is technique 0.
  EXPECT_EQ(effect_->GetCurrentTechnique(), first);

  EXPECT_EQ(effect_->BeginPass(0), D3DERR_INVALIDCALL) << "outside Begin";
  ASSERT_EQ(effect_->SetTechnique(second), D3D_OK);
  UINT passes = 99;
  // passes is preset to 99 so the test can see Begin overwrite it with one_pass's count of 1.
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 1u);
  // Calls that break the nesting Begin, BeginPass, EndPass, End are refused: a second Begin,
  // SetTechnique inside Begin, a pass index past the count, and a second BeginPass.
  EXPECT_EQ(effect_->Begin(&passes, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->SetTechnique(first), D3DERR_INVALIDCALL) << "not inside Begin/End";
  EXPECT_EQ(effect_->BeginPass(1), D3DERR_INVALIDCALL);
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  EXPECT_EQ(effect_->BeginPass(0), D3DERR_INVALIDCALL);
  // CommitChanges is accepted only between BeginPass and EndPass; after EndPass it is refused.
  EXPECT_EQ(effect_->CommitChanges(), D3D_OK);
  EXPECT_EQ(effect_->EndPass(), D3D_OK);
  EXPECT_EQ(effect_->EndPass(), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->CommitChanges(), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->End(), D3D_OK);
  EXPECT_EQ(effect_->End(), D3DERR_INVALIDCALL);

  // A technique without passes: Begin gives 0 and nothing draws.
  ASSERT_EQ(effect_->SetTechnique(effect_->GetTechnique(2)), D3D_OK);
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 0u);
  // With zero passes, every pass index is out of range, yet Begin and End still succeed.
  EXPECT_EQ(effect_->BeginPass(0), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_->End(), D3D_OK);
}

TEST_F(Effects, BeginAndEndRestoreTheStatesThePassesAssign) {
  // The caller's values are set before Begin so that End has something to put back.
  ASSERT_EQ(device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
  ASSERT_EQ(device_->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID), D3D_OK);
  ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAREF, 0x40), D3D_OK);
  UINT passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(passes, 2u);
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  EXPECT_EQ(state(D3DRS_ZWRITEENABLE), DWORD(FALSE));
  EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME));
  EXPECT_EQ(state(D3DRS_ALPHAREF), 0x40u) << "the second pass's state is not set yet";
  effect_->EndPass();
  ASSERT_EQ(effect_->BeginPass(1), D3D_OK);
  // Pass 1 sets ALPHAREF to 7 and overrides FILLMODE again, with POINT this time.
  EXPECT_EQ(state(D3DRS_ALPHAREF), 7u);
  EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_POINT));
  effect_->EndPass();
  // A state set by the caller inside Begin/End is restored too when a pass
  // assigns it; others stay.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  ASSERT_EQ(effect_->End(), D3D_OK);
  EXPECT_EQ(state(D3DRS_ZWRITEENABLE), DWORD(TRUE));
  EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
  EXPECT_EQ(state(D3DRS_ALPHAREF), 0x40u);
  // No pass assigns LIGHTING, so the FALSE the caller set inside Begin/End survives End.
  EXPECT_EQ(state(D3DRS_LIGHTING), DWORD(FALSE));
  // With D3DXFX_DONOTSAVESTATE nothing is put back.
  ASSERT_EQ(effect_->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
  effect_->BeginPass(0);
  effect_->EndPass();
  effect_->End();
  // Only pass 0 ran, and its WIREFRAME is left in place because this Begin saved nothing.
  EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME));
}

TEST_F(Effects, PassesDrawWithTheirProgramAndStageTextures) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  IDirect3DTexture9* normals = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &normals, nullptr), D3D_OK);
  IDirect3DTexture9* before = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &before, nullptr), D3D_OK);
  // Stage 0 holds `before` ahead of the effect, so the draw after End shows whether End restores
  // the stage.
  device_->SetTexture(0, before);
  ASSERT_EQ(effect_->SetTexture(effect_->GetParameterByName(nullptr, "g_diffuse_texture"), texture), D3D_OK);
  // A cube parameter takes a 2-D texture or null.
  D3DXHANDLE cube = effect_->GetParameterByName(nullptr, "g_environment");
  // Binding the 2-D texture to the cube parameter does not change stage 0, which the first draw
  // checks.
  EXPECT_EQ(effect_->SetTexture(cube, texture), D3D_OK);
  EXPECT_EQ(effect_->SetTexture(cube, nullptr), D3D_OK);

  const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  device_->SetFVF(D3DFVF_XYZ);
  // The recording log keeps each draw together with the device state at that moment. Clearing it
  // leaves only the three draws below.
  platform::D3D9RecordingLog& draws = *platform::d3d9_recording_log(device_);
  draws.clear();
  UINT passes = 0;
  ASSERT_EQ(effect_->SetTechnique(effect_->GetTechnique(1)), D3D_OK);
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  // First draw, inside pass 0 of one_pass, with only g_diffuse_texture set.
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 12);
  // Set during the pass: reaches the device at once.
  effect_->SetTexture(effect_->GetParameterByName(nullptr, "g_material.m_normal_map"), normals);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 12);
  effect_->EndPass();
  effect_->End();
  // Third draw, after End, runs with the device's own state again.
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 12);

  const auto logged = draws.draws();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0]->state->program, nullptr);
  EXPECT_EQ(logged[0]->state->texture[0], texture);  // g_diffuse_texture: stage 0
  EXPECT_EQ(logged[0]->state->texture[1], nullptr);  // g_material.m_normal_map: stage 1
  EXPECT_EQ(logged[1]->state->texture[1], normals);
  EXPECT_EQ(logged[2]->state->program, nullptr) << "fixed function again after the pass";
  EXPECT_EQ(logged[2]->state->texture[0], before) << "End puts the stage's texture back";
  EXPECT_EQ(logged[2]->state->texture[1], nullptr);
  // Stage 0 is emptied before the textures are released, so it no longer refers to `before`.
  device_->SetTexture(0, nullptr);
  texture->Release();
  normals->Release();
  before->Release();
}

TEST_F(Effects, TheLogKeepsTheValuesEachPassDrewWith) {
  D3DXHANDLE count = effect_->GetParameterByName(nullptr, "g_directional_light_count");
  // The count is set to 1 before BeginPass, then to 4 after it, and the 4 is made to count by
  // CommitChanges.
  effect_->SetInt(count, 1);
  UINT passes = 0;
  effect_->Begin(&passes, 0);
  effect_->BeginPass(0);
  effect_->SetInt(count, 4);  // after BeginPass: needs CommitChanges in D3DX
  effect_->CommitChanges();
  effect_->EndPass();
  effect_->End();
  // For this call sequence the log holds exactly five entries, one each for Begin, BeginPass,
  // CommitChanges, EndPass and End, in call order. The SetInt calls add none.
  const auto& entries = log().entries();
  using Kind = platform::D3DXEffectLogEntry::Kind;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].kind, Kind::begin);
  EXPECT_EQ(entries[1].kind, Kind::begin_pass);
  EXPECT_EQ(entries[1].pass, 0);
  EXPECT_EQ(entries[2].kind, Kind::commit);
  EXPECT_EQ(entries[3].kind, Kind::end_pass);
  EXPECT_EQ(entries[4].kind, Kind::end);
  int32_t logged = 0;
  // d3dx_logged_value copies a parameter's value as it stood at the given entry. The BeginPass
  // entry still holds 1, although the count was later set to 4.
  ASSERT_TRUE(platform::d3dx_logged_value(effect_, entries[1], "g_directional_light_count", &logged, 4));
  EXPECT_EQ(logged, 1);
  ASSERT_TRUE(platform::d3dx_logged_value(effect_, entries[2], "g_directional_light_count", &logged, 4));
  EXPECT_EQ(logged, 4);
  // Asking for 2 bytes of a 4-byte int fails instead of truncating, and an unknown parameter name
  // fails as well.
  EXPECT_FALSE(platform::d3dx_logged_value(effect_, entries[2], "g_directional_light_count", &logged, 2));
  EXPECT_FALSE(platform::d3dx_logged_value(effect_, entries[2], "nothing", &logged, 4));
  // No texture was bound to g_diffuse_texture in this test, so the commit entry records null.
  EXPECT_EQ(platform::d3dx_logged_texture(effect_, entries[2], "g_diffuse_texture"), nullptr);
}

// ---------------------------------------------------------------------------
// Creation failures and files.

TEST(EffectCreation, BrokenTextComesBackAsMessages) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(8, 8, &device), D3D_OK);
  const char* broken = "parameter float3 g_x;\ntechnique t { pass p { state CULLMODE = BOGUS; } }";
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXCreateEffect(device, broken, UINT(std::strlen(broken)), nullptr, nullptr, 0, nullptr, &effect,
                             &errors),
            D3DXERR_INVALIDDATA);
  // On failure the effect pointer stays null, and the buffer holds a NUL-terminated message that
  // is read as a string.
  EXPECT_EQ(effect, nullptr);
  ASSERT_NE(errors, nullptr);
  const std::string text(static_cast<const char*>(errors->GetBufferPointer()));
  EXPECT_EQ(text, "memory(2): error: 'BOGUS' is not a value of this state\n");
  errors->Release();

  // A missing file gives a message too, so that a caller who treats a
  // message buffer as failure never sees a null effect "succeed".
  EXPECT_EQ(D3DXCreateEffectFromFileA(device, "\\no\\such\\dir\\CSimpleLitMaterial.fx", nullptr, nullptr,
                                      D3DXFX_NOT_CLONEABLE, nullptr, &effect, &errors),
            D3DERR_NOTFOUND);
  ASSERT_NE(errors, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("cannot open"),
            std::string::npos);
  errors->Release();
  // A macro named "1X" begins with a digit and is refused. The list is closed by a null pair.
  const D3DXMACRO bad[] = {{"1X", "2"}, {nullptr, nullptr}};
  EXPECT_EQ(D3DXCreateEffect(device, kEffect, UINT(std::strlen(kEffect)), bad, nullptr, 0, nullptr, &effect,
                             nullptr),
            D3DERR_INVALIDCALL);
  // A null device is refused even though text and a length are given.
  EXPECT_EQ(D3DXCreateEffect(nullptr, kEffect, 10, nullptr, nullptr, 0, nullptr, &effect, nullptr),
            D3DERR_INVALIDCALL);
  device->Release();
}

TEST(EffectCreation, TheProgramsEffectFilesLoadFromTheirDirectoryWithAPool) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(8, 8, &device), D3D_OK);
  ID3DXEffectPool* pool = nullptr;
  ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
  const std::string directory = test_paths::effect_directory();
  // All three files are created against the same pool. Each must have six techniques that
  // validate, with index 6 returning null.
  for (const char* name : {"CSimpleLitMaterial.fx", "CNormalMapMaterial.fx", "CFresnelLitMaterial.fx"}) {
    char path[1024];
    // The directory and file name are joined with a backslash.
    std::snprintf(path, sizeof path, "%s\\%s", directory.c_str(), name);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(device, path, nullptr, nullptr, D3DXFX_NOT_CLONEABLE, pool, &effect,
                                        &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    for (UINT t = 0; t < 6; ++t)
      EXPECT_EQ(effect->ValidateTechnique(effect->GetTechnique(t)), D3D_OK) << name << t;
    EXPECT_EQ(effect->GetTechnique(6), nullptr);
    ID3DXEffectPool* kept = nullptr;
    // GetPool returns the pool passed at creation, with a reference that the test releases next.
    EXPECT_EQ(effect->GetPool(&kept), D3D_OK);
    EXPECT_EQ(kept, pool);
    kept->Release();
    effect->Release();
  }
  pool->Release();
  device->Release();
}

// Each state name is parsed in a minimal one-pass effect and must map to the device's D3DRS_
// number, so a state assigned in an effect reaches the matching render state.
TEST(EffectCreation, RenderStateNamesUseTheDevicesNumbers) {
  struct Case {
    const char* name;
    D3DRENDERSTATETYPE state;
  };
  const Case cases[] = {{"ZENABLE", D3DRS_ZENABLE},
                        {"FILLMODE", D3DRS_FILLMODE},
                        {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
                        {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
                        {"SRCBLEND", D3DRS_SRCBLEND},
                        {"DESTBLEND", D3DRS_DESTBLEND},
                        {"CULLMODE", D3DRS_CULLMODE},
                        {"ALPHAREF", D3DRS_ALPHAREF},
                        {"ALPHAFUNC", D3DRS_ALPHAFUNC},
                        {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
                        {"FOGENABLE", D3DRS_FOGENABLE},
                        {"FOGSTART", D3DRS_FOGSTART},
                        {"STENCILENABLE", D3DRS_STENCILENABLE},
                        {"LIGHTING", D3DRS_LIGHTING},
                        {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
                        {"BLENDOP", D3DRS_BLENDOP},
                        {"SCISSORTESTENABLE", D3DRS_SCISSORTESTENABLE},
                        {"DEPTHBIAS", D3DRS_DEPTHBIAS},
                        {"DESTBLENDALPHA", D3DRS_DESTBLENDALPHA}};
  for (const Case& c : cases) {
    // The shaders have empty bodies, so the only thing that varies between cases is the state
    // assignment.
    const std::string text =
        std::string("shader v vertex %{ %} shader f fragment %{ %} technique t { pass p { ") +
        "vertex = v; fragment = f; state " + c.name + " = 1; } }";
    platform::fx::EffectDescription d;
    std::string errors;
    ASSERT_TRUE(platform::fx::parse_effect(text, "states.fx", &d, &errors)) << errors;
    // states[0] is the only state in the pass.
    EXPECT_EQ(d.techniques[0].passes[0].states[0].state, uint32_t(c.state)) << c.name;
  }
}

}  // namespace
