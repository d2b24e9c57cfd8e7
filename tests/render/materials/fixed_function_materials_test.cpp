// CToonMaterial, CWireFrameMaterial and CLayeredMaterial on the recording
// backend: the device state after begin (tables of every recorded state),
// everything back after end, blocks recorded once and again after a change,
// the layered textures and light set, clamp_colour, and the binary records
// with every truncated prefix.
#include "render/materials/fixed_function_materials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_effect.h"
#include "render/d3d_helpers.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

// Fields are assigned in argument order b, g, r, a, so colour(1.5f, -0.2f, 0.5f, 2.0f) gives r =
// 0.5 and b = 1.5; value-initialisation zeroes anything else the struct holds.
StoredColour colour(float b, float g, float r, float a) {
  StoredColour c{};
  c.b = b, c.g = g, c.r = r, c.a = a;
  return c;
}

// One state the material records: where it lives and the value it must
// hold after begin.
struct StateRow {
  // The kind picks which device getter and setter read and write use; stage is only meaningful for
  // stage and sampler rows and is always 0 for render rows.
  enum Kind { kRender, kStage, kSampler } kind;
  DWORD stage;
  DWORD which;
  DWORD value;
};

// These are the states toon must hold after begin; the wireframe list is the same plus two more,
// and nothing here covers fill mode for toon, which the test checks separately.
std::vector<StateRow> toon_rows(bool wireframe) {
  std::vector<StateRow> rows = {
      {StateRow::kRender, 0, D3DRS_CULLMODE, D3DCULL_CCW},
      {StateRow::kStage, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
      {StateRow::kStage, 0, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
      {StateRow::kStage, 0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE},
      {StateRow::kStage, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
      {StateRow::kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATE},
      {StateRow::kStage, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
      {StateRow::kRender, 0, D3DRS_LIGHTING, TRUE},
      {StateRow::kRender, 0, D3DRS_SPECULARENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_ZWRITEENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_ZENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_ALPHABLENDENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {StateRow::kRender, 0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {StateRow::kRender, 0, D3DRS_ALPHATESTENABLE, TRUE},
  };
  // Wireframe forces wireframe fill and disables stencil on top of everything toon sets.
  if (wireframe) {
    rows.push_back({StateRow::kRender, 0, D3DRS_FILLMODE, D3DFILL_WIREFRAME});
    rows.push_back({StateRow::kRender, 0, D3DRS_STENCILENABLE, FALSE});
  }
  return rows;
}

// The expected rows depend on the material's own stage records: ops come from each record,
// arguments are always CURRENT, and every stage uses coordinate set 0 and anisotropic min and mag
// filters.
std::vector<StateRow> layered_rows(const CLayeredMaterial& material) {
  std::vector<StateRow> rows = {
      {StateRow::kRender, 0, D3DRS_CULLMODE, D3DCULL_CCW},
      {StateRow::kRender, 0, D3DRS_LIGHTING, TRUE},
      {StateRow::kRender, 0, D3DRS_SPECULARENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_ZWRITEENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
      {StateRow::kRender, 0, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
      {StateRow::kRender, 0, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL},
      {StateRow::kRender, 0, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
      {StateRow::kRender, 0, D3DRS_ZENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_ALPHABLENDENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {StateRow::kRender, 0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {StateRow::kRender, 0, D3DRS_ALPHATESTENABLE, TRUE},
      {StateRow::kRender, 0, D3DRS_STENCILENABLE, FALSE},
  };
  // One block of nine rows per stage, so the list grows by nine times kLayeredStages after the
  // fourteen render rows.
  for (DWORD s = 0; s < kLayeredStages; ++s) {
    const StageRecord& r = material.stage(s);
    rows.push_back({StateRow::kStage, s, D3DTSS_COLOROP, r.colour_op});
    rows.push_back({StateRow::kStage, s, D3DTSS_ALPHAOP, r.alpha_op});
    // The record's arguments are replaced by CURRENT.
    for (DWORD arg : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
      rows.push_back({StateRow::kStage, s, arg, D3DTA_CURRENT});
    rows.push_back({StateRow::kStage, s, D3DTSS_TEXCOORDINDEX, 0});
    rows.push_back({StateRow::kSampler, s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC});
    rows.push_back({StateRow::kSampler, s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC});
  }
  return rows;
}

// Each test gets a 16 x 16 recording device, a context over it, and the global device pointer
// aimed at the same device.
class FixedFunctionMaterialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    g_d3d_device = device_;
  }
  // Effect classes are released while the device still exists, and the effect directory is reset
  // because the light-set test points it at the program's effects.
  void TearDown() override {
    release_effect_classes();
    set_effect_directory("");
    g_d3d_device = nullptr;
    context_.reset();
    device_->Release();
  }
  // Starts at 0, so a state the device cannot report reads as 0 rather than as garbage.
  DWORD read(const StateRow& row) {
    DWORD value = 0;
    if (row.kind == StateRow::kRender)
      device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(row.which), &value);
    else if (row.kind == StateRow::kStage)
      device_->GetTextureStageState(row.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(row.which), &value);
    else
      device_->GetSamplerState(row.stage, static_cast<D3DSAMPLERSTATETYPE>(row.which), &value);
    return value;
  }
  void write(const StateRow& row, DWORD value) {
    if (row.kind == StateRow::kRender)
      device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(row.which), value);
    else if (row.kind == StateRow::kStage)
      device_->SetTextureStageState(row.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(row.which), value);
    else
      device_->SetSamplerState(row.stage, static_cast<D3DSAMPLERSTATETYPE>(row.which), value);
  }
  // A value unlike the one the material sets, valid for the state.
  static DWORD other_value(const StateRow& row) {
    // Point filtering differs from the anisotropic filtering every sampler row expects.
    if (row.kind == StateRow::kSampler) return D3DTEXF_POINT;
    if (row.which == D3DRS_CULLMODE) return D3DCULL_CW;
    if (row.which == D3DRS_FILLMODE) return D3DFILL_POINT;
    // For other states, 0 maps to 1, 1 to 2 and anything else to 1; for example TRUE becomes 2,
    // D3DTA_CURRENT becomes D3DTA_TEXTURE and D3DTOP_MODULATE becomes 1.
    return row.value == 0 ? 1 : row.value == 1 ? 2 : 1;
  }
  // Every row set to another value, begin: each holds its value; end: each
  // is back.
  void expect_states(CRecordedStateMaterial& material, const std::vector<StateRow>& rows) {
    // Writing a differing value first means a passing read after begin proves begin set the state,
    // not that it was already there.
    for (const StateRow& row : rows) write(row, other_value(row));
    material.begin(context_.get());
    for (const StateRow& row : rows)
      EXPECT_EQ(read(row), row.value) << row.kind << " stage " << row.stage << " state " << row.which;
    // Seeded with a non-null dummy so the null check also fails if GetPixelShader writes nothing.
    IDirect3DPixelShader9* shader = reinterpret_cast<IDirect3DPixelShader9*>(1);
    device_->GetPixelShader(&shader);
    EXPECT_EQ(shader, nullptr);
    // After end every row must read the pre-begin value again, which checks that the restore block
    // covers each state the apply block sets.
    material.end();
    for (const StateRow& row : rows)
      EXPECT_EQ(read(row), other_value(row)) << "after end: " << row.kind << " stage " << row.stage << " state "
                                             << row.which;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(FixedFunctionMaterialsTest, ToonAndWireframeStatesAndTheirRestore) {
  CToonMaterial toon;
  expect_states(toon, toon_rows(false));
  DWORD fill = 0;
  // Solid fill is set first, so a toon begin that changed fill mode would show as a different
  // value here.
  device_->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  toon.begin(context_.get());
  device_->GetRenderState(D3DRS_FILLMODE, &fill);
  EXPECT_EQ(fill, static_cast<DWORD>(D3DFILL_SOLID));  // toon leaves the fill mode alone
  toon.end();
  CWireFrameMaterial wireframe;
  // The same check with the two extra rows shows wireframe restores fill mode and stencil as well.
  expect_states(wireframe, toon_rows(true));
}

TEST_F(FixedFunctionMaterialsTest, LayeredStatesMaterialAndRestore) {
  CLayeredMaterial layered;
  // Ops of every kind per stage, arguments that must not show.
  for (uint32_t s = 0; s < kLayeredStages; ++s)
    layered.set_stage(s, StageRecord{D3DTOP_ADD + s, D3DTOP_SELECTARG1 + s, D3DTA_TFACTOR, D3DTA_TEXTURE,
                                     D3DTA_TFACTOR, D3DTA_DIFFUSE, 0});
  // Diffuse has elements above 1 and below 0 so clamping is visible in the material that begin
  // sets.
  layered.colour_holder(CLayeredMaterial::kDiffuse)->set(0, colour(1.5f, -0.2f, 0.5f, 2.0f));
  layered.colour_holder(CLayeredMaterial::kSpecular)->set(0, colour(2.0f, -1.0f, 0.25f, 3.0f));
  layered.specular_power_holder()->set(0, 12.0f);
  D3DMATERIAL9 before{};
  // A distinctive prior power shows whether end puts the previous material back.
  before.Power = 99.0f;
  device_->SetMaterial(&before);
  expect_states(layered, layered_rows(layered));

  // begin runs again because expect_states already ended the material and restored the device's
  // material.
  layered.begin(context_.get());
  D3DMATERIAL9 set{};
  device_->GetMaterial(&set);
  // Diffuse (1.5, -0.2, 0.5, 2.0) in element order, clamped, red first.
  EXPECT_EQ(set.Diffuse.r, 0.5f);
  EXPECT_EQ(set.Diffuse.g, 0.0f);
  EXPECT_EQ(set.Diffuse.b, 1.0f);
  EXPECT_EQ(set.Diffuse.a, 1.0f);
  // The specular is not clamped.
  EXPECT_EQ(set.Specular.r, 0.25f);
  EXPECT_EQ(set.Specular.g, -1.0f);
  EXPECT_EQ(set.Specular.b, 2.0f);
  EXPECT_EQ(set.Specular.a, 3.0f);
  // Ambient and emissive were never set; the material must still come out with alpha 1 and red 0
  // for them.
  EXPECT_EQ(set.Ambient.a, 1.0f);
  EXPECT_EQ(set.Ambient.r, 0.0f);
  EXPECT_EQ(set.Emissive.a, 1.0f);
  EXPECT_EQ(set.Power, 12.0f);
  layered.end();
  device_->GetMaterial(&set);
  // end restored the material with power 99 that was on the device before begin.
  EXPECT_EQ(set.Power, 99.0f);
}

TEST_F(FixedFunctionMaterialsTest, BlocksRecordedOnceAndAgainAfterAChange) {
  CToonMaterial toon;
  CWireFrameMaterial wireframe;
  CLayeredMaterial layered;
  for (CRecordedStateMaterial* material : {static_cast<CRecordedStateMaterial*>(&toon),
                                           static_cast<CRecordedStateMaterial*>(&wireframe),
                                           static_cast<CRecordedStateMaterial*>(&layered)}) {
    // Two begin/end passes with no change in between must record the state blocks only on the
    // first pass.
    for (int i = 0; i < 2; ++i) {
      material->begin(context_.get());
      material->end();
    }
    EXPECT_EQ(material->rebuild_count(), 1u) << material->get_class_name();
    EXPECT_NE(material->restore_block(), nullptr);
    EXPECT_NE(material->apply_block(), nullptr);
  }
  // A holder change records them again; setting the same value does not.
  wireframe.colour_holder(CWireFrameMaterial::kColour1)->set(0, 0x80FF4020u);
  layered.colour_holder(CLayeredMaterial::kDiffuse)->set(0, colour(1, 1, 1, 1));
  layered.colour_holder(CLayeredMaterial::kAmbient)->set(0, colour(0, 0, 0, 1));  // unchanged
  for (CRecordedStateMaterial* material :
       {static_cast<CRecordedStateMaterial*>(&wireframe), static_cast<CRecordedStateMaterial*>(&layered)}) {
    material->begin(context_.get());
    material->end();
    // Each changed material records once more, giving a count of exactly 2.
    EXPECT_EQ(material->rebuild_count(), 2u) << material->get_class_name();
  }
  // Toon and wireframe record at prepare; layered does not.
  CToonMaterial prepared;
  CLayeredMaterial not_prepared;
  static_cast<IDeviceResource*>(&prepared)->prepare(context_.get());
  static_cast<IDeviceResource*>(&not_prepared)->prepare(context_.get());
  EXPECT_EQ(prepared.rebuild_count(), 1u);
  EXPECT_EQ(not_prepared.rebuild_count(), 0u);
}

TEST_F(FixedFunctionMaterialsTest, ReleaseDropsTheBlocksAndMarksThemDirty) {
  CLayeredMaterial layered;
  layered.begin(context_.get());
  layered.end();
  // Called through IDeviceResource, as the device-loss path would call it.
  static_cast<IDeviceResource*>(&layered)->release();
  EXPECT_EQ(layered.restore_block(), nullptr);
  EXPECT_EQ(layered.apply_block(), nullptr);
  // Bit 0 of the dirty flags is what makes the next begin record the blocks again.
  EXPECT_EQ(layered.get_dirty() & 1u, 1u);
  layered.begin(context_.get());
  layered.end();
  // The count of 2 shows the released blocks were rebuilt rather than reused.
  EXPECT_EQ(layered.rebuild_count(), 2u);
  // Released at count zero: the blocks go with the material (ASan sees a leak otherwise).
  auto* toon = new CToonMaterial;
  // AddRef takes the count to 1 so that the Release below reaches 0 and destroys the material.
  toon->AddRef();
  toon->begin(context_.get());
  toon->end();
  // Release returns the remaining count; 0 means the object deleted itself along with the blocks
  // it recorded at begin.
  EXPECT_EQ(toon->Release(), 0);
}

TEST_F(FixedFunctionMaterialsTest, LayeredTexturesClearedOrBoundOnStageZero) {
  CTexture_sized a(context_.get(), {2, 2}, &pixel_format_argb8);
  CTexture_sized b(context_.get(), {2, 2}, &pixel_format_argb8);
  // All eight stages start with a texture bound, alternating a and b, so clearing any one of them
  // is visible.
  for (DWORD s = 0; s < 8; ++s) device_->SetTexture(s, (s & 1) ? b.device_texture() : a.device_texture());
  CLayeredMaterial layered;
  layered.begin(context_.get());
  for (DWORD s = 0; s < 8; ++s) {
    // Non-null dummy so a GetTexture that writes nothing still fails the null check.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device_->GetTexture(s, &texture);
    EXPECT_EQ(texture, nullptr) << s;
    // GetTexture adds a reference to any texture it returns, so it is released here.
    if (texture) texture->Release();
  }
  layered.end();
  // With a connected to the texture input, the next begin binds it on stage 0.
  a.connect_output(0, &layered, CLayeredMaterial::kTexture);
  layered.begin(context_.get());
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, a.device_texture());
  if (bound) bound->Release();
  layered.end();
  // Unhooks a from layered before the scope ends and the locals are destroyed.
  disconnect_node(&layered);
}

TEST_F(FixedFunctionMaterialsTest, LayeredLightSetBeforeAndAfterAnEffectBegan) {
  // With no current effect, nothing counts as an effect material having begun.
  g_current_effect = nullptr;
  Matrix4 world = identity_matrix();
  // World translation x = 4; the light set should receive -4, the world's translation undone, so
  // lights arrive in object space.
  world.m[12] = 4.0f;
  context_->set_world(0, world);
  StandInLightSet context_lights;
  // The context's own light set is installed only to show that layered ignores it in favour of its
  // connected input.
  context_->set_current_object(&context_lights);
  TestLightSource source;
  // One default directional light, so the source has something to apply.
  source.lights.directional.push_back({});
  CLayeredMaterial layered;
  source.connect_output(0, &layered, CLayeredMaterial::kLights);
  // No effect material has begun: apply runs and uploads nothing.
  layered.begin(context_.get());
  layered.end();
  EXPECT_EQ(source.lights.apply_calls, 1);
  EXPECT_EQ(source.lights.finish_calls, 1);
  EXPECT_EQ(source.lights.last_matrix.m[12], -4.0f);
  EXPECT_EQ(source.lights.last_effect, nullptr);
  EXPECT_EQ(context_lights.apply_calls, 0);  // the context's set is not used

  // After an effect material began, the upload goes into that effect.
  set_effect_directory(program_effect_directory().c_str());
  CSimpleLitMaterial lit;
  lit.begin(context_.get());
  lit.end();
  ID3DXEffect* effect = CSimpleLitMaterial::shared_effect_class().effect;
  ASSERT_NE(effect, nullptr);
  // Beginning the lit material made its shared effect the current effect, which layered's next
  // begin then uses.
  ASSERT_EQ(g_current_effect, effect);
  layered.begin(context_.get());
  layered.end();
  EXPECT_EQ(source.lights.apply_calls, 2);
  EXPECT_EQ(source.lights.last_effect, effect);
  // Cleared before context_lights is destroyed so the context keeps no pointer to it.
  context_->set_current_object(nullptr);
  disconnect_node(&layered);
}

TEST(ClampColour, ElementsHeldToTheRangeAndNanStays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ColourARGB in, expected;
  } cases[] = {
      {{1.5f, -0.2f, 0.5f, 2.0f}, {1.0f, 0.0f, 0.5f, 1.0f}},
      {{-1.0f, 0.25f, 7.0f, -0.0f}, {0.0f, 0.25f, 1.0f, -0.0f}},
      {{0.0f, 1.0f, 0.999f, 0.5f}, {0.0f, 1.0f, 0.999f, 0.5f}},
  };
  for (const Case& c : cases) {
    const ColourARGB out = clamp_colour(c.in, 0.0f, 1.0f);
    // memcmp compares bits, so the -0.0 alpha must keep its sign; a plain float comparison would
    // treat -0.0 and 0.0 as equal.
    EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0) << c.in.b << " " << c.in.g << " " << c.in.r;
  }
  // NaN elements must come out as NaN while the others still clamp: 3 becomes 1 and -3 becomes 0.
  const ColourARGB with_nan = clamp_colour(ColourARGB{nan, 3.0f, nan, -3.0f}, 0.0f, 1.0f);
  EXPECT_TRUE(std::isnan(with_nan.b));
  EXPECT_TRUE(std::isnan(with_nan.r));
  EXPECT_EQ(with_nan.g, 1.0f);
  EXPECT_EQ(with_nan.a, 0.0f);
  // The range does not have to be 0 to 1: with 0.25 to 0.75, 0.1 rises to 0.25 and 0.9 drops to
  // 0.75, while 0.5 and 0.3 are already inside.
  const ColourARGB banded = clamp_colour(ColourARGB{0.1f, 0.5f, 0.9f, 0.3f}, 0.25f, 0.75f);
  EXPECT_EQ(banded.b, 0.25f);
  EXPECT_EQ(banded.g, 0.5f);
  EXPECT_EQ(banded.r, 0.75f);
  EXPECT_EQ(banded.a, 0.3f);
}

// ---------------------------------------------------------------------------
// Binary records
// ---------------------------------------------------------------------------

std::vector<uint8_t> write_record(INode* node) {
  FILE* file = std::tmpfile();
  node->write_binary(file);
  // After the write the file position equals the record's size, which sizes the buffer before
  // rewinding to read the bytes back.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}
// Returns the position the reader stopped at, so tests can check it never claims more bytes than
// the record held.
long read_record(INode* node, const std::vector<uint8_t>& bytes) {
  FILE* file = std::tmpfile();
  // An empty prefix writes nothing and leaves an empty file for the reader.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  node->read_binary(file);
  const long position = std::ftell(file);
  std::fclose(file);
  return position;
}

TEST_F(FixedFunctionMaterialsTest, ToonRecordIsTheBasePartOnly) {
  CToonMaterial toon;
  toon.set_name("cel");
  const std::vector<uint8_t> bytes = write_record(&toon);
  // The base record is a 4-byte word followed by the name and its terminator: 4 + 3 + 1 = 8 bytes
  // for "cel".
  EXPECT_EQ(bytes.size(), 4 + std::strlen("cel") + 1);
  CToonMaterial read;
  read_record(&read, bytes);
  EXPECT_STREQ(read.get_name(), "cel");
}

TEST_F(FixedFunctionMaterialsTest, WireframeRecordRoundTripsAndCutPrefixesApplyNothing) {
  CWireFrameMaterial written;
  written.set_name("wire");
  written.colour_holder(0)->set(0, 0x80FF4020u);
  written.colour_holder(1)->set(0, 0x00000000u);
  const std::vector<uint8_t> bytes = write_record(&written);
  // After the base part come two 4-byte colours: 4 + 5 + 1 + 8 = 18 bytes.
  ASSERT_EQ(bytes.size(), 4 + std::strlen("wire") + 1 + 8);
  CWireFrameMaterial read;
  read_record(&read, bytes);
  EXPECT_EQ(read.colour(0), 0x80FF4020u);
  EXPECT_EQ(read.colour(1), 0x00000000u);
  // Reading a record sets bit 0 of the dirty flags, so the next begin re-records the blocks.
  EXPECT_EQ(read.get_dirty() & 1u, 1u);
  // Every prefix shorter than the full record must leave both colours at their initial 0xFF000000;
  // even length 14, which holds the whole first colour, must not apply it.
  for (size_t length = 0; length < bytes.size(); ++length) {
    CWireFrameMaterial cut;
    const long position = read_record(&cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
    EXPECT_LE(position, static_cast<long>(length));
    EXPECT_EQ(cut.colour(0), 0xFF000000u) << length;
    EXPECT_EQ(cut.colour(1), 0xFF000000u) << length;
  }
}

TEST_F(FixedFunctionMaterialsTest, LayeredRecordRoundTripsAndCutPrefixesApplyNothing) {
  CLayeredMaterial written;
  written.set_name("layers");
  const uint32_t holders[] = {CLayeredMaterial::kAmbient, CLayeredMaterial::kDiffuse, CLayeredMaterial::kSpecular,
                              CLayeredMaterial::kEmissive, CLayeredMaterial::kTFactor};
  for (uint32_t i = 0; i < 5; ++i)
    written.colour_holder(holders[i])->set(0, colour(0.1f * i, 0.2f, 0.3f + i, -1.0f * i));
  written.specular_power_holder()->set(0, 33.5f);
  IntArray words(kStageWords);
  // i * 7919 + 1 gives every word a distinct non-zero value, so a shifted or reordered word cannot
  // match.
  for (uint32_t i = 0; i < kStageWords; ++i) words[i] = static_cast<int32_t>(i * 7919u + 1u);
  words[3] = -1;  // 0xFFFFFFFF
  words[40] = 0x12345678;
  written.set_stage_words(words);
  const std::vector<uint8_t> bytes = write_record(&written);
  const size_t base = 4 + std::strlen("layers") + 1;
  // The payload is 316 bytes; its last 224 are the 56 stage words, which start 92 bytes after the
  // base part.
  ASSERT_EQ(bytes.size(), base + 316);
  uint32_t word;
  // Word 3 sits at base + 92 + 12 and must hold the full 0xFFFFFFFF bit pattern of -1.
  std::memcpy(&word, &bytes[base + 92 + 3 * 4], 4);
  EXPECT_EQ(word, 0xFFFFFFFFu);

  CLayeredMaterial read;
  read_record(&read, bytes);
  EXPECT_STREQ(read.get_name(), "layers");
  EXPECT_EQ(read.stage_words(), words);
  // Seven words per stage: 40 = 5 * 7 + 5, so word 40 is stage 5's sixth field.
  EXPECT_EQ(read.stage(5).alpha_arg2, 0x12345678u);  // word 40: stage 5, its sixth word
  for (uint32_t input : holders)
    EXPECT_EQ(std::memcmp(&read.colour(input), &written.colour(input), 16), 0) << input;
  EXPECT_EQ(read.specular_power(), 33.5f);
  // The same record again (after the identity word, which the writer picks).
  const std::vector<uint8_t> again = write_record(&read);
  ASSERT_EQ(again.size(), bytes.size());
  // Only the first 4 bytes may differ between the two writes.
  EXPECT_TRUE(std::equal(again.begin() + 4, again.end(), bytes.begin() + 4));

  // For each truncated prefix the material must keep its initial stage 0 op, diffuse alpha 1 and
  // specular power 0, so a partly read record changes nothing.
  for (size_t length = 0; length < bytes.size(); ++length) {
    CLayeredMaterial cut;
    const long position = read_record(&cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
    EXPECT_LE(position, static_cast<long>(length));
    EXPECT_EQ(cut.stage(0).colour_op, static_cast<uint32_t>(D3DTOP_MODULATE)) << length;
    EXPECT_EQ(cut.colour(CLayeredMaterial::kDiffuse).a, 1.0f) << length;
    EXPECT_EQ(cut.specular_power(), 0.0f) << length;
  }
}

TEST_F(FixedFunctionMaterialsTest, LayeredStagesAttributeTakesTheFirstWords) {
  CLayeredMaterial layered;
  ASSERT_EQ(layered.get_attribute_count(), 2u);
  EXPECT_STREQ(layered.get_attribute_key(1), "stages");
  EXPECT_STREQ(layered.get_attribute_display_name(1), "texture stages");
  // Attribute 1 is a 512 value type holding the stage words.
  EXPECT_TRUE(is_equal_guid(layered.get_attribute_descriptor(1)->type, make_value_type_id(512)));
  IntArray out;
  layered.get_attribute(1, &out);
  // 56 words: 8 stages of 7 words each.
  ASSERT_EQ(out.size(), 56u);
  // Direct3D's initial stage states.
  EXPECT_EQ(out[0], D3DTOP_MODULATE);
  EXPECT_EQ(out[1], D3DTOP_SELECTARG1);
  EXPECT_EQ(out[2], D3DTA_TEXTURE);
  EXPECT_EQ(out[3], D3DTA_CURRENT);
  // Words 7 and 8 are stage 1's colour and alpha ops, which start disabled.
  EXPECT_EQ(out[7], D3DTOP_DISABLE);
  EXPECT_EQ(out[8], D3DTOP_DISABLE);
  layered.begin(context_.get());
  layered.end();
  // A short list sets the words it has; a long one its first 56.
  const IntArray shorter = {4, 2};
  // Only words 0 and 1 change; word 2 keeps TEXTURE.
  layered.set_attribute(1, &shorter);
  // Setting the attribute marks bit 0 dirty, so the next begin records the blocks again.
  EXPECT_EQ(layered.get_dirty() & 1u, 1u);
  EXPECT_EQ(layered.stage(0).colour_op, 4u);
  EXPECT_EQ(layered.stage(0).alpha_op, 2u);
  EXPECT_EQ(layered.stage(0).colour_arg1, static_cast<uint32_t>(D3DTA_TEXTURE));
  // Sixty 7s: only the first 56 are used, and word 55 (-1) lands in stage 7's last field.
  IntArray longer(60, 7);
  longer[55] = -1;
  layered.set_attribute(1, &longer);
  EXPECT_EQ(layered.stage(7).reserved, 0xFFFFFFFFu);
  IntArray empty;
  // An empty list sets no words, so stage 0's colour op stays at 7 from the longer list.
  layered.set_attribute(1, &empty);
  EXPECT_EQ(layered.stage(0).colour_op, 7u);
}

}  // namespace
