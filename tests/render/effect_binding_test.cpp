// The effect binding on the recording backend, through CSimpleLitMaterial:
// the three effect files, technique pairs by quality level, camera, fog and
// material uploads read back from the effect log, light sets, state blocks
// and what the material leaves on the device, and the failure paths.
#include "render/effect_binding.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_effect.h"
#include "platform/win32/debug_output.h"
#include "render/light_set.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

namespace fs = std::filesystem;

// The directory string is computed once and kept in a static, so the returned pointer stays valid
// for the whole run.
const char* fx_directory() {
  static const std::string directory = program_effect_directory();
  return directory.c_str();
}

Matrix4 translation(float x, float y, float z) {
  Matrix4 m = identity_matrix();
  // The translation sits in elements 12 to 14, the fourth row of a row-vector matrix.
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}
Matrix4 rotation_y(float angle) {
  Matrix4 m = identity_matrix();
  // Rotation about y: elements 0, 2, 8 and 10 hold cos, -sin, sin and cos, and the rest stay as in
  // the identity.
  m.m[0] = std::cos(angle), m.m[2] = -std::sin(angle);
  m.m[8] = std::sin(angle), m.m[10] = std::cos(angle);
  return m;
}

// A small effect file with `techniques` techniques, each of one pass.
std::string small_effect(int techniques) {
  std::string text =
      "struct Camera { float3 m_position; };\n"
      "parameter Camera g_camera;\n"
      "parameter float4 g_tint;\n"
      "shader v vertex %{ void main() { gl_Position = halvren_a_position; } %}\n"
      "shader f fragment %{ void main() { halvren_frag_color = g_tint; } %}\n";
  // Each technique uses the same vertex and fragment shaders in one pass, and the techniques are
  // named t0 upward, so only their count varies.
  for (int i = 0; i < techniques; ++i)
    text += "technique t" + std::to_string(i) + " { pass p0 { vertex = v; fragment = f; } }\n";
  return text;
}

class EffectBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 32 by 32 recording device logs draws and states, so tests can read them back.
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    // Effect files are read from the program's directory unless a test switches to its own with
    // use_effect_text.
    set_effect_directory(fx_directory());
    // The binding's log output goes into log_, so failure tests can compare it line by line.
    set_log_stream(&log_);
  }
  void TearDown() override {
    // The shared effect classes are released while device_ still exists, and the directory is
    // reset to empty so no later test inherits this one's.
    release_effect_classes();
    set_log_stream(nullptr);
    set_effect_directory("");
    context_.reset();
    device_->Release();
    // The temporary directory is removed only when use_effect_text made one.
    if (!temp_.empty()) fs::remove_all(temp_);
  }
  // A temporary effect directory holding CSimpleLitMaterial.fx with text.
  void use_effect_text(const std::string& text) {
    // The path carries the process id and the test's name, so separate runs and separate tests
    // never share a directory.
    temp_ = fs::temp_directory_path() / ("halvren_fx_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(temp_);
    // Only CSimpleLitMaterial.fx is written, so any other material pointed at this directory finds
    // no file.
    std::ofstream(temp_ / "CSimpleLitMaterial.fx") << text;
    set_effect_directory(temp_.string().c_str());
  }
  DWORD state(D3DRENDERSTATETYPE which) {
    // Starts at 0, so a failing GetRenderState reads as 0.
    DWORD value = 0;
    device_->GetRenderState(which, &value);
    return value;
  }
  // begin, one draw, end.
  void draw(tessaline::IMaterial& material) {
    material.begin(context_.get());
    material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1);
    material.end();
  }
  // The effect lives in the class record shared by every CSimpleLitMaterial, not in the material,
  // and is null until some material loads it.
  ID3DXEffect* effect() { return CSimpleLitMaterial::shared_effect_class().effect; }
  // The last pass the effect drew with.
  const platform::D3DXEffectLogEntry* last_pass() {
    platform::D3DXEffectLog* log = effect() ? platform::d3dx_effect_log(effect()) : nullptr;
    if (!log) return nullptr;
    // The search runs from the end, so the newest begin_pass is found and logged values are read
    // as of the last draw.
    for (auto it = log->entries().rbegin(); it != log->entries().rend(); ++it)
      if (it->kind == platform::D3DXEffectLogEntry::Kind::begin_pass) return &*it;
    return nullptr;
  }
  template <size_t N>
  std::array<float, N> logged(const char* name) {
    std::array<float, N> out{};
    const platform::D3DXEffectLogEntry* pass = last_pass();
    // N floats are N × 4 bytes; a missing pass or name fails the expectation and leaves the array
    // at zeros.
    EXPECT_TRUE(pass && platform::d3dx_logged_value(effect(), *pass, name, out.data(), N * 4)) << name;
    return out;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::ostringstream log_;
  fs::path temp_;
};

// ---------------------------------------------------------------------------
// The effect files
// ---------------------------------------------------------------------------

TEST_F(EffectBindingTest, EffectFilesDeclareEveryNameTheBindingAndLightSetsUse) {
  struct File {
    const char* name;
    bool has_normal_map;
  } files[] = {{"CSimpleLitMaterial.fx", false}, {"CNormalMapMaterial.fx", true}, {"CFresnelLitMaterial.fx", false}};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = std::string(fx_directory()) + "/" + file.name;
    ID3DXEffect* fx = nullptr;
    LPD3DXBUFFER messages = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(device_, path.c_str(), nullptr, nullptr, D3DXFX_NOT_CLONEABLE, nullptr, &fx,
                                        &messages),
              D3D_OK);
    // A null messages buffer means the compiler produced no text at all.
    ASSERT_EQ(messages, nullptr);
    EffectParameterTable table;
    table.bind(fx);
    for (uint32_t i = 0; i < EffectParameterTable::kCount; ++i) {
      // Every handle must be found except kNormalMap, which must be found exactly when
      // has_normal_map is set, so an extra declaration fails as well.
      const bool expected = i != EffectParameterTable::kNormalMap || file.has_normal_map;
      EXPECT_EQ(table.handles[i] != nullptr, expected) << EffectParameterTable::kNames[i];
    }
    using namespace light_set;
    for (const char* name : {kDirectionalCountName, kPointCountName, kDirectionalLightsName, kPointLightsName,
                             kAmbientName, kDiffuseCubeName, kSpecularCubeName})
      EXPECT_NE(fx->GetParameterByName(nullptr, name), nullptr) << name;
    // One byte more than the larger record array, so both arrays' exact sizes can be checked.
    std::vector<uint8_t> bytes(kPointLightBytes + 1);
    D3DXHANDLE directional = fx->GetParameterByName(nullptr, kDirectionalLightsName);
    D3DXHANDLE point = fx->GetParameterByName(nullptr, kPointLightsName);
    // The exact byte count must be accepted and one byte more refused, so each array in the file
    // matches the light-set layout to the byte.
    EXPECT_EQ(fx->SetValue(directional, bytes.data(), kDirectionalLightBytes), D3D_OK);
    EXPECT_NE(fx->SetValue(directional, bytes.data(), kDirectionalLightBytes + 1), D3D_OK);
    EXPECT_EQ(fx->SetValue(point, bytes.data(), kPointLightBytes), D3D_OK);
    EXPECT_NE(fx->SetValue(point, bytes.data(), kPointLightBytes + 1), D3D_OK);
    // Techniques 0 to 5 must exist and validate, three pairs of two, and a seventh must be absent.
    for (UINT t = 0; t < 6; ++t) {
      ASSERT_NE(fx->GetTechnique(t), nullptr) << t;
      EXPECT_EQ(fx->ValidateTechnique(fx->GetTechnique(t)), D3D_OK) << t;
    }
    EXPECT_EQ(fx->GetTechnique(6), nullptr);
    fx->Release();
  }
}

// ---------------------------------------------------------------------------
// Techniques
// ---------------------------------------------------------------------------

TEST(TechniqueSelection, LevelsPickTheFirstValidPairAtOrAfterThem) {
  struct Case {
    bool valid[3];
    uint32_t level;
    int expected;
  } cases[] = {
      {{true, true, true}, 0, 0},   {{true, true, true}, 1, 1},   {{true, true, true}, 7, 2},
      {{true, false, true}, 1, 2},  {{true, false, true}, 0, 0},  {{true, false, false}, 1, -1},
      {{false, false, true}, 0, 2}, {{false, false, false}, 0, -1}, {{false, true, false}, 2, -1},
  };
  // select_technique_entry returns the first valid pair at or after the level, never one below it,
  // and -1 when there is none; a level past the last pair, such as 7, starts at pair 2. E.g. valid
  // {true, false, true} at level 1 skips pair 1 and gives 2, while {true, false, false} at level 1
  // gives -1 although pair 0 is valid.
  for (const Case& c : cases)
    EXPECT_EQ(select_technique_entry(c.valid, c.level), c.expected)
        << c.valid[0] << c.valid[1] << c.valid[2] << " level " << c.level;
}

TEST_F(EffectBindingTest, FilesOfFourAndTwoTechniquesLeaveTheMissingPairsInvalid) {
  struct Case {
    int techniques;
    uint32_t level;
    int expected;
  } cases[] = {{4, 0, 0}, {4, 1, 1}, {4, 2, -1}, {2, 0, 0}, {2, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.techniques) + " techniques, level " + std::to_string(c.level));
    use_effect_text(small_effect(c.techniques));
    CSimpleLitMaterial material;
    material.prepare(context_.get());
    ASSERT_NE(effect(), nullptr);
    EXPECT_FALSE(material.set_quality_level(c.level));
    EXPECT_EQ(CSimpleLitMaterial::shared_effect_class().current, c.expected);
    // The class record is shared, so it is released each round and the next material loads the new
    // file.
    release_effect_classes();
  }
}

TEST_F(EffectBindingTest, TechniqueFollowsTheTextureAndTheCurrentPair) {
  CSimpleLitMaterial material;
  draw(material);  // level 0: pair 0, no texture
  // Pair k holds techniques 2k and 2k + 1, the second used without a texture: level 0 gives 1 and
  // level 2 gives 5.
  EXPECT_EQ(effect()->GetCurrentTechnique(), effect()->GetTechnique(1));
  material.set_quality_level(2);
  draw(material);
  EXPECT_EQ(effect()->GetCurrentTechnique(), effect()->GetTechnique(5));

  // g_d3d_device is set while the texture exists in this test and cleared at its end.
  g_d3d_device = device_;
  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  material.set_texture(static_cast<tessaline::ITexture*>(&texture));
  draw(material);
  // With a texture the first technique of pair 2, technique 4, is chosen and the texture's device
  // texture is bound.
  EXPECT_EQ(effect()->GetCurrentTechnique(), effect()->GetTechnique(4));
  EXPECT_EQ(platform::d3dx_logged_texture(effect(), *last_pass(), "g_diffuse_texture"), texture.device_texture());
  material.set_texture(nullptr);
  draw(material);
  // Clearing the texture binds null rather than leaving the old texture bound.
  EXPECT_EQ(platform::d3dx_logged_texture(effect(), *last_pass(), "g_diffuse_texture"), nullptr);

  // No current pair: neither texture nor technique is set.
  EffectClass& record = CSimpleLitMaterial::shared_effect_class();
  // With no current pair begin sets neither, so the technique stays at 5 from the previous draw
  // and no texture is bound even though one is set.
  record.current = kNoTechniqueEntry;
  material.set_texture(static_cast<tessaline::ITexture*>(&texture));
  draw(material);
  EXPECT_EQ(effect()->GetCurrentTechnique(), effect()->GetTechnique(5));
  EXPECT_EQ(platform::d3dx_logged_texture(effect(), *last_pass(), "g_diffuse_texture"), nullptr);
  material.set_texture(nullptr);
  g_d3d_device = nullptr;
}

// ---------------------------------------------------------------------------
// Uploads
// ---------------------------------------------------------------------------

TEST_F(EffectBindingTest, CameraArrivesInTheObjectSpaceOfWorldZero) {
  struct Case {
    Matrix4 world, view;
  } cases[] = {
      {translation(1, 2, 3), identity_matrix()},
      {matrix_from_product({rotation_y(0.7f), translation(4, -1, 2)}),
       matrix_from_product({translation(0.5f, 2, -6), rotation_y(-0.3f)})},
  };
  // A projection other than the identity, scale 0.5 and offset -0.25, so a wrong product shows in
  // vp and wvp.
  Matrix4 projection = identity_matrix();
  projection.m[0] = 0.5f, projection.m[14] = -0.25f;
  CSimpleLitMaterial material;
  for (const Case& c : cases) {
    context_->set_world(0, c.world);
    context_->set_view(c.view);
    context_->set_projection(projection);
    draw(material);
    // The expected values are built separately with D3DX inverses and products, not through the
    // binding's own code.
    Matrix4 inverse_world, inverse_view;
    D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&inverse_world), nullptr,
                      reinterpret_cast<const D3DXMATRIX*>(&c.world));
    D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&inverse_view), nullptr,
                      reinterpret_cast<const D3DXMATRIX*>(&c.view));
    // Plain computation: the camera's world origin and axis through W^-1.
    const float* iv = inverse_view.m;
    const float* w = inverse_world.m;
    // Row 3 of V^-1 is the camera's world position and row 2 its forward axis.
    const float origin[3] = {iv[12], iv[13], iv[14]}, axis[3] = {iv[8], iv[9], iv[10]};
    for (int k = 0; k < 3; ++k) {
      // The position transforms as a point, with W^-1's translation in elements 12 to 14, and the
      // direction as a vector, without it.
      const float position = origin[0] * w[k] + origin[1] * w[4 + k] + origin[2] * w[8 + k] + w[12 + k];
      const float direction = axis[0] * w[k] + axis[1] * w[4 + k] + axis[2] * w[8 + k];
      EXPECT_NEAR(logged<3>("g_camera.m_position")[k], position, 1e-4f);
      EXPECT_NEAR(logged<3>("g_camera.m_direction")[k], direction, 1e-4f);
      // The expected up vector is row 1 of W^-1, world y expressed in object space, and does not
      // depend on the view.
      EXPECT_NEAR(logged<3>("g_camera.m_up_vector")[k], w[4 + k], 1e-4f);
    }
    const auto world_logged = logged<16>("g_camera.m_world_matrix");
    const auto vp_logged = logged<16>("g_camera.m_view_projection_matrix");
    const auto wvp_logged = logged<16>("g_camera.m_world_view_projection_matrix");
    const auto wv_logged = logged<16>("g_camera.m_world_view_matrix");
    // Row-vector order: world, then view, then projection.
    const Matrix4 vp = matrix_from_product({c.view, projection});
    const Matrix4 wv = matrix_from_product({c.world, c.view});
    const Matrix4 wvp = matrix_from_product({wv, projection});
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(world_logged[i], c.world.m[i], 1e-5f);
      EXPECT_NEAR(vp_logged[i], vp.m[i], 1e-5f);
      // Products get a looser tolerance, 1e-4, than matrices that are only copied.
      EXPECT_NEAR(wv_logged[i], wv.m[i], 1e-4f);
      EXPECT_NEAR(wvp_logged[i], wvp.m[i], 1e-4f);
    }
  }
  // The first case in numbers: translation (1,2,3), identity view.
  context_->set_world(0, translation(1, 2, 3));
  context_->set_view(identity_matrix());
  draw(material);
  EXPECT_EQ(logged<3>("g_camera.m_position"), (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(logged<3>("g_camera.m_direction"), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(logged<3>("g_camera.m_up_vector"), (std::array<float, 3>{0, 1, 0}));
}

TEST_F(EffectBindingTest, SingularWorldGivesIdentityInverseInUploadCamera) {
  Matrix4 flat = identity_matrix();
  // Zeroing element 10 makes the determinant zero, so the inverse cannot be formed.
  flat.m[10] = 0.0f;  // singular
  context_->set_world(0, flat);
  context_->set_view(translation(0, 0, -5));  // camera at (0, 0, 5)
  CSimpleLitMaterial material;
  draw(material);
  // The identity used in place of W^-1 leaves the camera's world position (0, 0, 5) unchanged.
  EXPECT_EQ(logged<3>("g_camera.m_position"), (std::array<float, 3>{0, 0, 5}));
}

TEST_F(EffectBindingTest, FogColourGoesAsRgbaAndWithAlphaZeroWhileDeviceFogIsOff) {
  const float start = 2.5f, end = 40.0f, density = 0.125f;
  DWORD bits;
  // Fog values are floats stored in DWORD render states by their bit pattern.
  std::memcpy(&bits, &start, 4), device_->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &end, 4), device_->SetRenderState(D3DRS_FOGEND, bits);
  std::memcpy(&bits, &density, 4), device_->SetRenderState(D3DRS_FOGDENSITY, bits);
  // A D3DCOLOR is ARGB: alpha FF, red 80, green 00, blue FF, which is logged as rgba (128/255, 0,
  // 1, 1).
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF8000FF);
  CSimpleLitMaterial material;
  // Device fog is on at begin, and that state becomes the alpha of the uploaded colour.
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  draw(material);
  EXPECT_EQ(logged<4>("g_fog.m_colour"), (std::array<float, 4>{128 / 255.0f, 0, 1, 1}));
  EXPECT_EQ(logged<1>("g_fog.m_near")[0], start);
  EXPECT_EQ(logged<1>("g_fog.m_far")[0], end);
  EXPECT_EQ(logged<1>("g_fog.m_density")[0], density);
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  draw(material);
  // With device fog off, the same colour arrives with alpha 0.
  EXPECT_EQ(logged<4>("g_fog.m_colour"), (std::array<float, 4>{128 / 255.0f, 0, 1, 0}));
}

TEST_F(EffectBindingTest, MaterialValuesGoInShaderOrderWithOnlyDiffuseAlpha) {
  CSimpleLitMaterial material;
  // StoredColour is filled in b, g, r, a order, and the upload turns it into r, g, b, a.
  auto colour = [](float b, float g, float r, float a) {
    StoredColour c{};
    c.b = b, c.g = g, c.r = r, c.a = a;
    return c;
  };
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, colour(0.1f, 0.2f, 0.3f, 0.4f));
  material.colour_holder(CSimpleLitMaterial::kSpecular)->set(0, colour(0.5f, 0.6f, 0.7f, 0.8f));
  material.colour_holder(CSimpleLitMaterial::kAmbient)->set(0, colour(0.25f, 0.5f, 0.75f, 1.0f));
  material.colour_holder(CSimpleLitMaterial::kEmissive)->set(0, colour(0.9f, 0.0f, 0.1f, 1.0f));
  material.specular_power_holder()->set(0, 17.5f);
  draw(material);
  // Diffuse keeps its alpha of 0.4, while specular, ambient and emissive are sent with alpha 0
  // whatever was stored.
  EXPECT_EQ(logged<4>("g_material.m_diffuse"), (std::array<float, 4>{0.3f, 0.2f, 0.1f, 0.4f}));
  EXPECT_EQ(logged<4>("g_material.m_specular"), (std::array<float, 4>{0.7f, 0.6f, 0.5f, 0}));
  EXPECT_EQ(logged<4>("g_material.m_ambient"), (std::array<float, 4>{0.75f, 0.5f, 0.25f, 0}));
  EXPECT_EQ(logged<4>("g_material.m_emissive"), (std::array<float, 4>{0.1f, 0.0f, 0.9f, 0}));
  EXPECT_EQ(logged<1>("g_material.m_specular_power")[0], 17.5f);
  // After end, g_current_effect still names the shared effect.
  EXPECT_EQ(g_current_effect, effect());
}

// ---------------------------------------------------------------------------
// Light sets
// ---------------------------------------------------------------------------

TEST_F(EffectBindingTest, LightSetComesFromTheLinkElseTheContextAndGetsTheInverseWorld) {
  const Matrix4 world = translation(2, 0, 0);
  context_->set_world(0, world);
  // kMaterialOutput links another material's output to the lights input.
  enum class Link { kStandIn, kContextOnly, kNeither, kMaterialOutput };
  struct Case {
    Link link;
    int linked_apply, context_apply, linked_finish;
  } cases[] = {
      {Link::kStandIn, 1, 0, 1},
      {Link::kContextOnly, 0, 1, 0},
      {Link::kNeither, 0, 0, 0},
      // A material output linked in code is no light set: the context's is used.
      {Link::kMaterialOutput, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.link));
    // New nodes are made each round, so every call count starts at zero.
    TestLightSource source;
    StandInLightSet context_lights;
    CSimpleLitMaterial other;
    CSimpleLitMaterial material;
    if (c.link == Link::kStandIn) source.connect_output(0, &material, CSimpleLitMaterial::kLights);
    if (c.link == Link::kMaterialOutput) other.connect_output(0, &material, CSimpleLitMaterial::kLights);
    // kNeither clears the context's current object, which leaves no light set at all.
    context_->set_current_object(c.link == Link::kNeither ? nullptr : &context_lights);
    draw(material);
    EXPECT_EQ(source.lights.apply_calls, c.linked_apply);
    EXPECT_EQ(source.lights.finish_calls, c.linked_finish);
    EXPECT_EQ(context_lights.apply_calls, c.context_apply);
    EXPECT_EQ(context_lights.finish_calls, 0);  // the context's set is never finished
    // Whichever set was applied must have received the context's inverse world, -2 in x for a
    // world translated by +2, and the shared effect.
    StandInLightSet& used = c.linked_apply ? source.lights : context_lights;
    if (used.apply_calls) {
      EXPECT_EQ(std::memcmp(&used.last_matrix, context_->get_inverse_world(0), sizeof(Matrix4)), 0);
      EXPECT_EQ(used.last_matrix.m[12], -2.0f);
      EXPECT_EQ(used.last_effect, effect());
    }
    context_->set_current_object(nullptr);
    // The material is disconnected before this round's nodes are destroyed.
    disconnect_node(&material);
  }
}

TEST_F(EffectBindingTest, StandInUploadsPackedRecordsWithUntouchedRecordsOpaqueBlack) {
  StandInLightSet lights;
  StandInLightSet::Directional sun;
  sun.intensity = 2.0f;
  sun.orientation = {0, -1, 0};
  sun.ambient = {0.1f, 0.2f, 0.3f, 1};
  lights.directional.assign(5, sun);  // the fifth is ignored, its ambient too
  StandInLightSet::Point lamp;
  lamp.position = {1, 2, 3};
  lamp.range = 50;
  lamp.falloff0 = 1, lamp.falloff1 = 0.5f, lamp.falloff2 = 0.25f;
  lights.point.push_back(lamp);
  context_->set_current_object(&lights);
  context_->set_world(0, translation(0, 0, 10));
  CSimpleLitMaterial material;
  draw(material);
  // 44 floats are four directional records of 11 and 120 are eight point records of 15; the byte
  // counts passed below are four times these.
  float directional[44], point[120], ambient[4];
  int counts[2];
  const auto* pass = last_pass();
  ASSERT_NE(pass, nullptr);
  ASSERT_TRUE(platform::d3dx_logged_value(effect(), *pass, "g_directional_lights", directional, 176));
  ASSERT_TRUE(platform::d3dx_logged_value(effect(), *pass, "g_point_lights", point, 480));
  ASSERT_TRUE(platform::d3dx_logged_value(effect(), *pass, "g_ambient_colour", ambient, 16));
  ASSERT_TRUE(platform::d3dx_logged_value(effect(), *pass, "g_directional_light_count", &counts[0], 4));
  ASSERT_TRUE(platform::d3dx_logged_value(effect(), *pass, "g_point_light_count", &counts[1], 4));
  // Four of the five suns are counted, along with the single lamp.
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 1);
  // directional[33] starts the fourth record, and orientation (0, -1, 0) arrives as (0, 1, 0) in
  // its last three floats.
  const float sun_record[11] = {2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(directional[33 + i], sun_record[i]) << i;
  // The lamp's position (1, 2, 3) passes through the inverse world, a translation by -10 in z, to
  // give (1, 2, -7); range and the three falloffs follow.
  const float lamp_record[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, -7, 50, 1, 0.5f, 0.25f};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(point[i], lamp_record[i]) << i;
  // Record 7, from float 105, was never filled and holds zeros with 1 in its floats 3 and 7.
  const float unused[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(point[105 + i], unused[i]) << i;
  // Ambient channel 0 sums 0.1 from each of the four counted suns, and the fifth sun's is left
  // out.
  EXPECT_NEAR(ambient[0], 0.4f, 1e-6f);
  EXPECT_NEAR(ambient[3], 5.0f, 1e-6f);  // four suns and the lamp, alpha 1 each
  context_->set_current_object(nullptr);
  // Without an effect the set uploads nothing and does not crash.
  g_current_effect = nullptr;
  // With g_current_effect null, apply must return without touching any effect.
  lights.apply(context_.get(), context_->get_inverse_world(0));
}

TEST_F(EffectBindingTest, EndAfterABeginThatStoppedEarlyStillFinishesRestoresAndEnds) {
  TestLightSource source;
  CSimpleLitMaterial material;
  source.connect_output(0, &material, CSimpleLitMaterial::kLights);
  draw(material);  // loads the effect and makes the blocks
  auto* log = platform::d3dx_effect_log(effect());
  // Clearing the log leaves only what end does.
  log->clear();
  // Cull mode is changed after the blocks were made, so end has to put back the captured CCW.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  material.end();  // no begin at all
  // Two finish calls: one from draw's end and one from this end, so end finishes the linked set
  // even without a begin.
  EXPECT_EQ(source.lights.finish_calls, 2);
  EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));  // the restore block as captured before
  // End was called on an effect that was not begun: the layer refuses it
  // and logs nothing.
  EXPECT_TRUE(log->entries().empty());
  disconnect_node(&material);
}

// ---------------------------------------------------------------------------
// State blocks
// ---------------------------------------------------------------------------

TEST_F(EffectBindingTest, CullBlendAndFogAreAsBeforeBeginAfterEnd) {
  // Each start state differs from what the apply block sets, so a missing restore shows up.
  const DWORD start_states[][2] = {{D3DRS_CULLMODE, D3DCULL_CW},
                                   {D3DRS_ALPHABLENDENABLE, TRUE},
                                   {D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR},
                                   {D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR},
                                   {D3DRS_FOGENABLE, TRUE}};
  // Flags 0 and 1 are the attribute values that select counter-clockwise culling or no culling.
  for (uint32_t flags : {0u, 1u}) {
    for (uint32_t mode = 0; mode <= 5; ++mode) {
      SCOPED_TRACE("flags " + std::to_string(flags) + " blend mode " + std::to_string(mode));
      for (auto& s : start_states) device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s[0]), s[1]);
      // A new material per case, so its state blocks are recorded over these start states.
      CSimpleLitMaterial material;
      material.set_attribute(0, &flags);
      material.blend_mode_holder()->set(0, mode);
      material.begin(context_.get());
      // While drawing: the table's states and no device fog.
      EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(flags ? D3DCULL_NONE : D3DCULL_CCW));
      EXPECT_EQ(state(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));
      // Blend mode 3 is checked as source-alpha blending and mode 0 as blending off; the other
      // modes are checked only for the restore.
      if (mode == 3) {
        EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
        EXPECT_EQ(state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
        EXPECT_EQ(state(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
      }
      if (mode == 0) {
        EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
      }
      material.end();
      // After end every start state must be back, whatever the flags and the mode.
      for (auto& s : start_states) EXPECT_EQ(state(static_cast<D3DRENDERSTATETYPE>(s[0])), s[1]) << s[0];
    }
  }
}

TEST_F(EffectBindingTest, BlocksAreRecordedOnceAndRebuiltAfterAHolderChange) {
  CSimpleLitMaterial material;
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  // prepare records both state blocks before any draw.
  material.prepare(context_.get());
  EXPECT_EQ(state(D3DRS_FOGENABLE), static_cast<DWORD>(TRUE));  // prepare leaves device fog alone
  IDirect3DStateBlock9* restore = material.restore_block();
  IDirect3DStateBlock9* apply = material.apply_block();
  ASSERT_NE(restore, nullptr);
  ASSERT_NE(apply, nullptr);
  draw(material);
  draw(material);
  // Two draws must reuse the same blocks rather than record new ones.
  EXPECT_EQ(material.restore_block(), restore);
  EXPECT_EQ(material.apply_block(), apply);
  material.blend_mode_holder()->set(0, 0u);  // unchanged: no rebuild
  EXPECT_EQ(material.get_dirty() & CMaterialBase::kDirtyDeviceState, 0u);
  // A changed value marks the device state dirty for the next begin.
  material.blend_mode_holder()->set(0, 3u);
  EXPECT_NE(material.get_dirty() & CMaterialBase::kDirtyDeviceState, 0u);
  // This FALSE is set before the rebuild, so the new restore block captures FALSE.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  draw(material);
  EXPECT_EQ(material.get_dirty() & CMaterialBase::kDirtyDeviceState, 0u);
  EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));  // restored by the new block
  // Device release drops both blocks and marks them for rebuilding.
  static_cast<IDeviceResource&>(material).release();
  EXPECT_EQ(material.restore_block(), nullptr);
  EXPECT_EQ(material.apply_block(), nullptr);
  EXPECT_NE(material.get_dirty() & CMaterialBase::kDirtyDeviceState, 0u);
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(EffectBindingTest, MissingFileAppliesTheBlocksAndDrawsNothing) {
  // A directory that holds no effect files.
  set_effect_directory("/nonexistent/fx");
  CSimpleLitMaterial material;
  auto* recording = platform::d3d9_recording_log(device_);
  recording->clear();
  material.begin(context_.get());
  // begin still creates and applies the state blocks when loading fails.
  EXPECT_NE(material.restore_block(), nullptr);
  EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));  // the apply block
  // With no effect, draw_primitive returns 0 and issues no draw.
  EXPECT_EQ(material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), 0);
  material.end();
  EXPECT_EQ(recording->draw_count(), 0u);
  // A missing file does not mark the class failed, unlike the format error below.
  EXPECT_FALSE(CSimpleLitMaterial::shared_effect_class().failed);
  // The file is looked for again at the next begin.
  set_effect_directory(fx_directory());
  material.begin(context_.get());
  EXPECT_NE(effect(), nullptr);
  material.end();
  // A missing file writes nothing to the log.
  EXPECT_TRUE(log_.str().empty());
}

TEST_F(EffectBindingTest, FormatErrorFailsTheClassWithOneLogLinePerMessageLine) {
  // Text cut off in mid-declaration, so the effect compiler reports errors.
  use_effect_text("parameter float4 g_tint\nshader");
  std::string debug_text;
  // The hook collects what goes to debug output, and the previous hook is put back right after the
  // draw.
  auto previous = platform::set_debug_output_hook([&](const char* text) { debug_text += text; });
  CSimpleLitMaterial material;
  auto* recording = platform::d3d9_recording_log(device_);
  recording->clear();
  draw(material);
  platform::set_debug_output_hook(previous);
  EXPECT_TRUE(CSimpleLitMaterial::shared_effect_class().failed);
  EXPECT_EQ(effect(), nullptr);
  EXPECT_EQ(recording->draw_count(), 0u);
  ASSERT_FALSE(debug_text.empty());
  // Each message line is one log line, and the log holds nothing else.
  std::string expected;
  std::istringstream lines(debug_text);
  // Empty lines are dropped when building the expected log.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected += line + "\n";
  EXPECT_EQ(log_.str(), expected);
  // The messages are expected to contain the word error.
  EXPECT_NE(log_.str().find("error"), std::string::npos) << log_.str();
  // The class stays failed: a fixed file is not read again.
  set_effect_directory(fx_directory());
  draw(material);
  EXPECT_EQ(effect(), nullptr);
  EXPECT_EQ(recording->draw_count(), 0u);
  // Only release_effect_classes resets it.
  release_effect_classes();
  draw(material);
  EXPECT_NE(effect(), nullptr);
}

TEST_F(EffectBindingTest, MaterialsShareOneEffectAndLoadingAddsNoReference) {
  CSimpleLitMaterial first;
  // CFlatMaterial is expected to use the same shared effect as CSimpleLitMaterial.
  CFlatMaterial second;
  first.prepare(context_.get());
  ID3DXEffect* fx = effect();
  ASSERT_NE(fx, nullptr);
  // The reference count is read as in the helpers test: AddRef minus one, then Release.
  const ULONG references = fx->AddRef() - 1;
  fx->Release();
  second.prepare(context_.get());
  draw(second);
  EXPECT_EQ(effect(), fx);
  // A second material's prepare and draw must not add a reference to the shared effect.
  EXPECT_EQ(fx->AddRef() - 1, references);
  fx->Release();
  // release_effect_classes clears g_current_effect when it names the effect.
  EXPECT_EQ(g_current_effect, fx);
  release_effect_classes();
  EXPECT_EQ(g_current_effect, nullptr);
  EXPECT_EQ(effect(), nullptr);
}

}  // namespace
