// CNormalMapMaterial and CFresnelLitMaterial on the recording backend: their
// tables and queries, what they upload (read back from the effect log),
// the normal map's stage and parameter, their light sets, the normal map's
// fog and its broken-file memory, the Fresnel blend and cull states, and
// their empty binary records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "node/util/log.h"
#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_effect.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

namespace fs = std::filesystem;

// Builds a colour from its channels in stored order (b, g, r, a). Uploads read back as r, g, b, a,
// so colour(0.1, 0.2, 0.3, 0.4) is logged as {0.3, 0.2, 0.1, 0.4}.
StoredColour colour(float b, float g, float r, float a) {
  StoredColour c{};
  c.b = b, c.g = g, c.r = r, c.a = a;
  return c;
}

// Each test gets a fresh 32 x 32 recording device, a render context on it, the global device
// pointer, the program's effect directory and a captured log stream. TearDown undoes all of these,
// so class-wide effect state does not carry from one test into the next.
class EffectMaterialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing else in the fixture can run without a device, so a failure here ends the test at
    // once.
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    // The materials reach the device through this global as well as through the context. It is
    // cleared in TearDown before the device is released.
    g_d3d_device = device_;
    set_effect_directory(program_effect_directory().c_str());
    // Messages go into log_, so a test can check that nothing was reported (see
    // BrokenNormalMapFileIsNotCompiledAgain).
    set_log_stream(&log_);
    // One triangle to draw (the device logs draws of real vertices only).
    ASSERT_EQ(device_->CreateVertexBuffer(3 * 32, 0, 0x112, D3DPOOL_MANAGED, &buffer_, nullptr), D3D_OK);
    // The stride of 32 matches the 3 * 32 byte buffer, which makes it exactly three vertices: the
    // one triangle that draw() asks for.
    device_->SetStreamSource(0, buffer_, 0, 32);
    // The same FVF value the buffer was created with.
    device_->SetFVF(0x112);
  }
  void TearDown() override {
    // The buffer is unbound from the stream before it is released.
    device_->SetStreamSource(0, nullptr, 0, 0);
    if (buffer_) buffer_->Release();
    // Drops the effects shared by each material class and any remembered compile failure. Without
    // this, a broken file from one test would block the effect in later tests.
    release_effect_classes();
    set_log_stream(nullptr);
    set_effect_directory("");
    g_d3d_device = nullptr;
    context_.reset();
    device_->Release();
    // temp_ is set only by use_effect_text, so most tests leave nothing to remove.
    if (!temp_.empty()) fs::remove_all(temp_);
  }
  // A temporary effect directory holding the named file with text.
  void use_effect_text(const char* file, const std::string& text) {
    // Adding the process id and the test name keeps separate runs and separate tests out of each
    // other's directories.
    temp_ = fs::temp_directory_path() / ("halvren_fx22_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(temp_);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the directory is switched to it.
    std::ofstream(temp_ / file) << text;
    set_effect_directory(temp_.string().c_str());
  }
  // Reads the device's current render state, which is the state after end(). last_draw_state gives
  // the state that was in force during the draw.
  DWORD state(D3DRENDERSTATETYPE which) {
    DWORD value = 0;
    device_->GetRenderState(which, &value);
    return value;
  }
  // Each draw is bracketed by begin/end, so end() restores the device state before the test
  // inspects it.
  void draw(tessaline::IMaterial& material) {
    material.begin(context_.get());
    material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1);
    material.end();
  }
  size_t draw_count() { return platform::d3d9_recording_log(device_)->draw_count(); }
  // Returns the state recorded with the newest draw. When there are no draws, the expectation
  // fails and a static empty state is returned, so the reference stays valid.
  const platform::d3d9::DeviceState& last_draw_state() {
    static const platform::d3d9::DeviceState none{};
    const auto draws = platform::d3d9_recording_log(device_)->draws();
    EXPECT_FALSE(draws.empty());
    return draws.empty() ? none : *draws.back()->state;
  }
  // Walks the effect log backwards to the most recent begin_pass entry, so values are read as they
  // stood for the last pass drawn. Returns null if there is no effect or no log.
  static const platform::D3DXEffectLogEntry* last_pass(ID3DXEffect* effect) {
    platform::D3DXEffectLog* log = effect ? platform::d3dx_effect_log(effect) : nullptr;
    if (!log) return nullptr;
    for (auto it = log->entries().rbegin(); it != log->entries().rend(); ++it)
      if (it->kind == platform::D3DXEffectLogEntry::Kind::begin_pass) return &*it;
    return nullptr;
  }
  template <size_t N>
  static std::array<float, N> logged(ID3DXEffect* effect, const char* name) {
    std::array<float, N> out{};
    const platform::D3DXEffectLogEntry* pass = last_pass(effect);
    EXPECT_TRUE(pass && platform::d3dx_logged_value(effect, *pass, name, out.data(), N * 4)) << name;
    return out;
  }
  // Returns null both when the parameter holds no texture and when no pass was logged. The
  // expectations that check for nullptr do not tell these two cases apart.
  static IDirect3DBaseTexture9* logged_texture(ID3DXEffect* effect, const char* name) {
    const platform::D3DXEffectLogEntry* pass = last_pass(effect);
    return pass ? platform::d3dx_logged_texture(effect, *pass, name) : nullptr;
  }
  // class_effect() belongs to the class, not the instance, so every material of one class shares
  // this effect.
  ID3DXEffect* normal_map_effect() { return CNormalMapMaterial::class_effect().effect; }
  ID3DXEffect* fresnel_effect() { return CFresnelLitMaterial::class_effect().effect; }

  IDirect3DDevice9* device_ = nullptr;
  IDirect3DVertexBuffer9* buffer_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::ostringstream log_;
  fs::path temp_;
};

// ---------------------------------------------------------------------------
// Tables and queries
// ---------------------------------------------------------------------------

struct PortRow {
  const char* key;
  const char* display;
  GUID type;
};

// Checks the input count first, so the loop never indexes past rows. Then checks each port's key,
// display name and type in table order.
void expect_inputs(INode* node, const std::vector<PortRow>& rows) {
  ASSERT_EQ(node->get_input_count(), rows.size());
  for (uint32_t i = 0; i < rows.size(); ++i) {
    PortHandle port = input_port(node, i);
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->get_key(), rows[i].key) << i;
    EXPECT_STREQ(port->get_descriptor()->display, rows[i].display) << i;
    EXPECT_TRUE(is_equal_guid(port->get_descriptor()->type, rows[i].type)) << rows[i].key;
  }
}

// Checks the input and attribute tables, the defaults, the interface queries and transparency for
// both materials.
TEST_F(EffectMaterialsTest, InputsAttributesAndQueries) {
  CNormalMapMaterial normal_map;
  expect_inputs(&normal_map, {{"ambient", "input diffuse", make_value_type_id(130)},
                              {"diffuse", "input diffuse", make_value_type_id(130)},
                              {"specular", "input diffuse", make_value_type_id(130)},
                              {"emissive", "input diffuse", make_value_type_id(130)},
                              {"texture", "input texture", make_interface_id(85123)},
                              {"normal_map", "normal_texture", make_interface_id(85123)},
                              {"lights", "input lights", make_interface_id(734525)},
                              {"specular_power", "input specular power", make_value_type_id(1)}});
  // Its own attribute table: no material_flags.
  ASSERT_EQ(normal_map.get_attribute_count(), 2u);
  // The normal map has two attributes (blend_mode, uvgen), while the Fresnel material also has
  // material_flags and its three factors.
  EXPECT_STREQ(normal_map.get_attribute_key(0), "blend_mode");
  EXPECT_STREQ(normal_map.get_attribute_key(1), "uvgen");
  EXPECT_EQ(normal_map.get_attribute_size(0), 4u);
  EXPECT_EQ(normal_map.blend_mode(), 0u);
  EXPECT_EQ(normal_map.specular_power(), 0.0f);
  EXPECT_EQ(normal_map.get_pixel_shader_source(0), nullptr);
  // Input 5 (normal_map) hands its connection to the material's texture listener, and input 6
  // (lights) hands it to the light receiver.
  EXPECT_EQ(input_port(&normal_map, 5)->get_data(), static_cast<void*>(normal_map.texture_listener()));
  EXPECT_EQ(input_port(&normal_map, 6)->get_data(), static_cast<void*>(normal_map.light_receiver()));

  CFresnelLitMaterial fresnel;
  expect_inputs(&fresnel, {{"diffuse", "input diffuse", make_value_type_id(130)},
                           {"specular", "input diffuse", make_value_type_id(130)},
                           {"specular_power", "input specular power", make_value_type_id(1)},
                           {"texture", "input texture", make_interface_id(85123)},
                           {"specular_texture", "input specular texture", make_interface_id(85123)},
                           {"lights", "input lights", make_interface_id(734525)},
                           {"uvgen", "input uv generation", make_value_type_id(33)}});
  const char* keys[] = {"material_flags", "fresnel", "shininess", "max_shininess"};
  ASSERT_EQ(fresnel.get_attribute_count(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(fresnel.get_attribute_key(i), keys[i]);
  EXPECT_EQ(fresnel.fresnel(), 1.0f);
  EXPECT_EQ(fresnel.shininess(), 0.0f);
  EXPECT_EQ(fresnel.max_shininess(), 1.0f);
  // Only the Fresnel material supplies a pixel shader for pass 0, as inline assembly text.
  EXPECT_STREQ(fresnel.get_pixel_shader_source(0), "ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0");

  // Both materials must answer the same set of interface queries.
  for (CEffectMaterial* material : {static_cast<CEffectMaterial*>(&normal_map), static_cast<CEffectMaterial*>(&fresnel)}) {
    void* out = nullptr;
    EXPECT_EQ(material->QueryInterface(make_interface_id(734525), &out), S_OK);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(material->QueryInterface(make_interface_id(12412), &out), S_OK);
    EXPECT_EQ(material->QueryInterface(make_interface_id(734522), &out), S_OK);
    EXPECT_EQ(out, static_cast<tessaline::IMaterial*>(material));
    // An unsupported interface returns E_QUERY_NOINTERFACE and writes null to out.
    EXPECT_EQ(material->QueryInterface(make_interface_id(85123), &out), E_QUERY_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // With default colours, neither material is transparent.
    EXPECT_TRUE(material->is_transparent() == false);
  }
  // A diffuse alpha only just below 1 is already enough to make either material transparent.
  normal_map.colour_holder(CNormalMapMaterial::kDiffuse)->set(0, colour(1, 1, 1, 0.9999f));
  fresnel.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, colour(1, 1, 1, 0.9999f));
  EXPECT_TRUE(normal_map.is_transparent());
  EXPECT_TRUE(fresnel.is_transparent());
}

// ---------------------------------------------------------------------------
// Normal map
// ---------------------------------------------------------------------------

TEST_F(EffectMaterialsTest, NormalMapUploadsItsColoursAndBindsTheMapOnStageOne) {
  // Sets all four colours and the specular power, links a normal map, and checks what is uploaded,
  // which technique is chosen and which stages are bound.
  CNormalMapMaterial material;
  material.colour_holder(CNormalMapMaterial::kDiffuse)->set(0, colour(0.1f, 0.2f, 0.3f, 0.4f));
  material.colour_holder(CNormalMapMaterial::kSpecular)->set(0, colour(0.5f, 0.6f, 0.7f, 0.8f));
  material.colour_holder(CNormalMapMaterial::kAmbient)->set(0, colour(0.25f, 0.5f, 0.75f, 1.0f));
  material.colour_holder(CNormalMapMaterial::kEmissive)->set(0, colour(0.9f, 0.0f, 0.1f, 1.0f));
  material.specular_power_holder()->set(0, 6.0f);
  CTexture_sized map(context_.get(), {2, 2}, &pixel_format_argb8);
  map.connect_output(0, &material, CNormalMapMaterial::kNormalMap);
  draw(material);
  ID3DXEffect* effect = normal_map_effect();
  ASSERT_NE(effect, nullptr);
  // Only diffuse keeps its alpha. Specular, ambient and emissive upload with alpha 0: the 0.8
  // specular alpha comes back as 0.
  EXPECT_EQ(logged<4>(effect, "g_material.m_diffuse"), (std::array<float, 4>{0.3f, 0.2f, 0.1f, 0.4f}));
  EXPECT_EQ(logged<4>(effect, "g_material.m_specular"), (std::array<float, 4>{0.7f, 0.6f, 0.5f, 0}));
  EXPECT_EQ(logged<4>(effect, "g_material.m_ambient"), (std::array<float, 4>{0.75f, 0.5f, 0.25f, 0}));
  EXPECT_EQ(logged<4>(effect, "g_material.m_emissive"), (std::array<float, 4>{0.1f, 0.0f, 0.9f, 0}));
  EXPECT_EQ(logged<1>(effect, "g_material.m_specular_power")[0], 6.0f);
  // A normal map without a texture: the untextured technique of the pair,
  // the map on its parameter and on stage 1.
  EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechnique(1));
  // The map goes both to the effect parameter and to device stage 1, while stage 0 and the diffuse
  // parameter stay empty.
  EXPECT_EQ(logged_texture(effect, "g_material.m_normal_map"), map.device_texture());
  EXPECT_EQ(logged_texture(effect, "g_diffuse_texture"), nullptr);
  EXPECT_EQ(last_draw_state().texture[1], map.device_texture());

  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  texture.connect_output(0, &material, CNormalMapMaterial::kTexture);
  draw(material);
  // Once a diffuse texture is linked, technique 0 is chosen. The diffuse texture goes on stage 0
  // and the map stays on stage 1.
  EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechnique(0));
  EXPECT_EQ(logged_texture(effect, "g_diffuse_texture"), texture.device_texture());
  EXPECT_EQ(last_draw_state().texture[0], texture.device_texture());
  EXPECT_EQ(last_draw_state().texture[1], map.device_texture());

  // No map: the parameter is cleared.
  disconnect_node(&map);
  // After the map is unlinked, the next draw uploads null for the normal-map parameter.
  draw(material);
  EXPECT_EQ(logged_texture(effect, "g_material.m_normal_map"), nullptr);

  // No current entry: neither texture is set (the effect keeps the diffuse
  // texture and the empty map of the draw before).
  CNormalMapMaterial::class_effect().current = kNoTechniqueEntry;
  disconnect_node(&texture);
  map.connect_output(0, &material, CNormalMapMaterial::kNormalMap);
  // With the current entry set to kNoTechniqueEntry, this draw sets neither texture. The log
  // therefore still shows the diffuse texture and the null map from the earlier draws, even though
  // the texture is now unlinked and the map is linked again.
  draw(material);
  EXPECT_EQ(logged_texture(effect, "g_diffuse_texture"), texture.device_texture());
  EXPECT_EQ(logged_texture(effect, "g_material.m_normal_map"), nullptr);
  material.set_quality_level(0);
  disconnect_node(&material);
}

// Checks that the normal map is lit by a light set linked to its lights input, and never by the
// context's current light set.
TEST_F(EffectMaterialsTest, NormalMapIsLitByItsLightsInputAlone) {
  StandInLightSet context_lights;
  context_->set_current_object(&context_lights);
  CNormalMapMaterial material;
  // With no lights input linked, the context's light set is not applied.
  draw(material);
  EXPECT_EQ(context_lights.apply_calls, 0);
  TestLightSource source;
  source.connect_output(0, &material, CNormalMapMaterial::kLights);
  // A world matrix whose element 13 is 3.
  context_->set_world(0, [] {
    Matrix4 m = identity_matrix();
    m.m[13] = 3.0f;
    return m;
  }());
  draw(material);
  EXPECT_EQ(source.lights.apply_calls, 1);
  EXPECT_EQ(source.lights.finish_calls, 1);
  // The light set receives -3 at the same element: the world translation negated.
  EXPECT_EQ(source.lights.last_matrix.m[13], -3.0f);
  EXPECT_EQ(context_lights.apply_calls, 0);
  // A material output on the input (linked in code) is no light set.
  disconnect_node(&material);
  CSimpleLitMaterial other;
  // A material node linked to the lights input is not treated as a light set. The earlier source
  // is no longer applied (its count stays 1), and the context's set is not applied either.
  other.connect_output(0, &material, CNormalMapMaterial::kLights);
  draw(material);
  EXPECT_EQ(source.lights.apply_calls, 1);
  EXPECT_EQ(context_lights.apply_calls, 0);
  context_->set_current_object(nullptr);
  disconnect_node(&material);
}

// Checks that a texture change on the normal map's texture input is not passed on to the
// material's listeners, while the Fresnel material does pass it on.
TEST_F(EffectMaterialsTest, NormalMapTextureChangesAreNotPassedOn) {
  CNormalMapMaterial material;
  CFresnelLitMaterial consumer_side;  // a Fresnel material passes them on
  int notices = 0;
  // A minimal node with a single material input. For that input it returns itself as an
  // IMaterialListener, so a material linked to it can notify it, and each notice adds one to the
  // shared counter.
  struct Counter : CTableNode, IMaterialListener {
    int* count;
    InputLink link;
    explicit Counter(int* c) : count(c) {}
    static const DescriptorTable& inputs() {
      static const DescriptorTable table(nullptr, {port_entry("material", "material", tessaline::IMaterial::iid())});
      return table;
    }
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, IMaterialListener::iid())) {
        *out = static_cast<IMaterialListener*>(this);
        return S_OK;
      }
      return CNodeBase::QueryInterface(riid, out);
    }
    LONG AddRef() override { return CNodeBase::AddRef(); }
    LONG Release() override { return CNodeBase::Release(); }
    const GUID& get_class_id() override {
      static const GUID id = make_class_id(0x7E59);
      return id;
    }
    const char* get_class_name() override { return "Counter"; }
    const DescriptorTable* input_table() override { return &inputs(); }
    InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
    void* get_input_data(uint32_t input) override {
      return input == 0 ? static_cast<IMaterialListener*>(this) : nullptr;
    }
    void on_material_changed(tessaline::IMaterial*) override { ++*count; }
  } counter(&notices), fresnel_counter(&notices);
  material.connect_output(0, &counter, 0);
  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  texture.connect_output(0, &material, CNormalMapMaterial::kTexture);
  // finished() signals a texture change. Through the normal map it reaches no listener, so the
  // count stays 0.
  texture.finished();
  EXPECT_EQ(notices, 0);
  disconnect_node(&texture);
  consumer_side.connect_output(0, &fresnel_counter, 0);
  texture.connect_output(0, &consumer_side, CFresnelLitMaterial::kTexture);
  // Through the Fresnel material the same signal reaches its listener once.
  texture.finished();
  EXPECT_EQ(notices, 1);
  disconnect_node(&texture);
  disconnect_node(&material);
  disconnect_node(&consumer_side);
}

// Checks that device fog is off while the normal map draws and is restored after end(), and that
// the effect's fog colour alpha follows the device fog setting.
TEST_F(EffectMaterialsTest, NormalMapPassesDrawWithoutDeviceFogAndLeaveItOn) {
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF102030);
  CNormalMapMaterial material;
  draw(material);
  ASSERT_EQ(draw_count(), 1u);
  // During the draw, device fog is off. Afterwards, the TRUE set before begin() is back.
  EXPECT_EQ(last_draw_state().render[D3DRS_FOGENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(state(D3DRS_FOGENABLE), static_cast<DWORD>(TRUE));
  // The effect fogs itself: the colour goes with its alpha while device fog is on.
  EXPECT_EQ(logged<4>(normal_map_effect(), "g_fog.m_colour")[3], 1.0f);
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  draw(material);
  // With device fog off, the fog colour alpha uploads as 0 instead of 1.
  EXPECT_EQ(logged<4>(normal_map_effect(), "g_fog.m_colour")[3], 0.0f);
  EXPECT_EQ(state(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));
}

// Checks that a normal-map effect file which fails to compile is remembered as failed and not
// compiled again until the effect classes are released.
TEST_F(EffectMaterialsTest, BrokenNormalMapFileIsNotCompiledAgain) {
  // Puts an effect file that does not compile in a fresh directory in place of the program's one.
  use_effect_text("CNormalMapMaterial.fx", "technique broken { pass p0 { vertex = nowhere; } }\n");
  CNormalMapMaterial material;
  // The cull mode is set before begin(), so the check after end() shows it was restored.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  draw(material);
  // A failed compile sets compile_failed, which is a different flag from failed.
  EXPECT_TRUE(CNormalMapMaterial::class_effect().compile_failed);
  EXPECT_FALSE(CNormalMapMaterial::class_effect().failed);
  EXPECT_EQ(log_.str(), "");  // messages are not reported for this class
  // As with a missing file: the blocks were applied and restored, nothing drawn.
  EXPECT_NE(material.apply_block(), nullptr);
  EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
  // The file mended on disk: not compiled again.
  std::ifstream good(fs::path(program_effect_directory()) / "CNormalMapMaterial.fx");
  std::stringstream text;
  text << good.rdbuf();
  std::ofstream(temp_ / "CNormalMapMaterial.fx") << text.str();
  draw(material);
  // The remembered failure stops a recompile: the effect stays null and nothing reaches the
  // device.
  EXPECT_EQ(CNormalMapMaterial::class_effect().effect, nullptr);
  EXPECT_EQ(draw_count(), 0u);
  // release_effect_classes forgets the failure.
  release_effect_classes();
  draw(material);
  EXPECT_NE(CNormalMapMaterial::class_effect().effect, nullptr);
  EXPECT_EQ(draw_count(), 1u);
}

// Checks that both materials write no binary record and read none back.
TEST_F(EffectMaterialsTest, NormalMapAndFresnelReadAndWriteNoBinaryRecord) {
  CNormalMapMaterial normal_map;
  CFresnelLitMaterial fresnel;
  normal_map.set_name("n");
  fresnel.set_name("f");
  for (INode* node : {static_cast<INode*>(&normal_map), static_cast<INode*>(&fresnel)}) {
    FILE* file = std::tmpfile();
    node->write_binary(file);
    // write_binary wrote no bytes.
    EXPECT_EQ(std::ftell(file), 0);
    // Three bytes are added and the file is rewound, so a read that consumed anything would leave
    // the position above 0.
    std::fputs("xyz", file);
    std::rewind(file);
    node->read_binary(file);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
  }
  // Reading nothing leaves the name set before the round trip.
  EXPECT_STREQ(normal_map.get_name(), "n");
}

// ---------------------------------------------------------------------------
// Fresnel
// ---------------------------------------------------------------------------

TEST_F(EffectMaterialsTest, FresnelUploadsKeepSpecularAlphaAndItsThreeFactors) {
  // Sets the Fresnel material's colours, specular power and factors, and checks each uploaded
  // value.
  CFresnelLitMaterial material;
  material.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, colour(0.1f, 0.2f, 0.3f, 0.4f));
  material.colour_holder(CFresnelLitMaterial::kSpecular)->set(0, colour(0.5f, 0.6f, 0.7f, 0.5f));
  material.specular_power_holder()->set(0, 9.0f);
  const float shininess = 0.25f, max_shininess = 3.0f;
  material.set_attribute(CFresnelLitMaterial::kShininess, &shininess);
  material.set_attribute(CFresnelLitMaterial::kMaxShininess, &max_shininess);
  draw(material);
  ID3DXEffect* effect = fresnel_effect();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(logged<4>(effect, "g_material.m_diffuse"), (std::array<float, 4>{0.3f, 0.2f, 0.1f, 0.4f}));
  // Unlike the normal map, the Fresnel material keeps the specular alpha (0.5).
  EXPECT_EQ(logged<4>(effect, "g_material.m_specular"), (std::array<float, 4>{0.7f, 0.6f, 0.5f, 0.5f}));
  // fresnel was never set, so its default of 1 is uploaded.
  EXPECT_EQ(logged<1>(effect, "g_material.m_fresnel")[0], 1.0f);
  EXPECT_EQ(logged<1>(effect, "g_material.m_shininess")[0], 0.25f);
  EXPECT_EQ(logged<1>(effect, "g_material.m_max_shininess")[0], 3.0f);
  EXPECT_EQ(logged<1>(effect, "g_material.m_specular_power")[0], 9.0f);

  // Setting fresnel marks the material dirty; the next begin records the
  // blocks again and uploads the value.
  IDirect3DStateBlock9* before = material.apply_block();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(material.get_dirty() & 1u, 0u);
  const float fresnel = 0.0f;
  material.set_attribute(CFresnelLitMaterial::kFresnel, &fresnel);
  // Setting fresnel sets dirty bit 0. The next begin() records the blocks again, clears the bit
  // and uploads the new value.
  EXPECT_EQ(material.get_dirty() & 1u, 1u);
  draw(material);
  EXPECT_EQ(material.get_dirty() & 1u, 0u);
  EXPECT_EQ(logged<1>(effect, "g_material.m_fresnel")[0], 0.0f);
}

// Checks that the Fresnel material always blends by source alpha, sets its cull mode from the
// material flags, turns device fog off while drawing, and restores all of these after end().
TEST_F(EffectMaterialsTest, FresnelAlwaysBlendsBySourceAlphaAndCullsByFlags) {
  // Runs once with the flags clear and once with flag value 1.
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    CFresnelLitMaterial material;
    material.set_attribute(CFresnelLitMaterial::kMaterialFlags, &flags);
    // Each state is set to something other than what the material uses, so both the change during
    // the draw and the restore afterwards can be seen.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // Clears the log, so the last draw is always this iteration's.
    platform::d3d9_recording_log(device_)->clear();
    draw(material);
    const platform::d3d9::DeviceState& drawn = last_draw_state();
    // Flag value 1 turns culling off. With no flags, the material culls counter-clockwise.
    EXPECT_EQ(drawn.render[D3DRS_CULLMODE], static_cast<DWORD>(flags ? D3DCULL_NONE : D3DCULL_CCW));
    EXPECT_EQ(drawn.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(drawn.render[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(drawn.render[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(drawn.render[D3DRS_FOGENABLE], static_cast<DWORD>(FALSE));
    // Everything as before begin.
    EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
    EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
    EXPECT_EQ(state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(state(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ZERO));
    EXPECT_EQ(state(D3DRS_FOGENABLE), static_cast<DWORD>(TRUE));
  }
}

// Checks the texel size reported from the texture input, and that the context's light set lights
// the material when no lights are linked.
TEST_F(EffectMaterialsTest, FresnelTexelSizeAndLightsFromItsInputs) {
  CFresnelLitMaterial material;
  Vector2 size{};
  CTexture unloaded;  // 0 x 0 until it loads
  unloaded.connect_output(0, &material, CFresnelLitMaterial::kTexture);
  // A 0 x 0 texture reports a texel size of 1/256 on both axes.
  material.get_texel_size(&size);
  EXPECT_EQ(size.x, 1.0f / 256);
  EXPECT_EQ(size.y, 1.0f / 256);
  disconnect_node(&unloaded);
  CTexture_sized texture(context_.get(), {512, 256}, &pixel_format_argb8);
  texture.connect_output(0, &material, CFresnelLitMaterial::kTexture);
  // A 512 x 256 texture gives 1/512 across and 1/256 down.
  material.get_texel_size(&size);
  EXPECT_EQ(size.x, 1.0f / 512);
  EXPECT_EQ(size.y, 1.0f / 256);
  disconnect_node(&texture);
  // Unlike the normal map, the context's light set lights it when nothing is linked.
  StandInLightSet context_lights;
  context_->set_current_object(&context_lights);
  draw(material);
  // With nothing on its lights input, the Fresnel material applies the context's light set once,
  // which the normal map never does.
  EXPECT_EQ(context_lights.apply_calls, 1);
  context_->set_current_object(nullptr);
}

// Checks that releasing a material's device resources drops both state blocks and marks the
// material for rebuilding, and that a material on the heap is freed through its reference count.
TEST_F(EffectMaterialsTest, ReleaseDropsTheBlocksAndMarksThemForRebuilding) {
  CFresnelLitMaterial fresnel;
  CNormalMapMaterial normal_map;
  for (CEffectMaterial* material : {static_cast<CEffectMaterial*>(&fresnel), static_cast<CEffectMaterial*>(&normal_map)}) {
    draw(*material);
    ASSERT_NE(material->apply_block(), nullptr);
    // Releasing as a device resource drops both state blocks and sets dirty bit 0, so the next
    // begin() records them again.
    static_cast<IDeviceResource*>(material)->release();
    EXPECT_EQ(material->apply_block(), nullptr);
    EXPECT_EQ(material->restore_block(), nullptr);
    EXPECT_EQ(material->get_dirty() & 1u, 1u);
  }
  // Released at count zero (under ASan a leaked block shows).
  auto* counted = new CNormalMapMaterial;
  counted->AddRef();
  draw(*counted);
  counted->Release();
}

}  // namespace
