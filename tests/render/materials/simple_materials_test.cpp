// CSingleColour, CSimpleTextureMaterial, colour_to_d3dcolor and
// CCombinationMaterial on the recording device: conversions, shared
// shaders, the states begin leaves for the draw, texel sizes, set_texture,
// objects of the wrong kind on the inputs, change forwarding, and the
// combination's passes, gaps, transparency and cycles, chains of
// combinations drawn without recursion, and webs of combinations worked out
// once per combination, with the draws past the bound refused.
#include "render/materials/simple_materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/combination_material.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "support/scene/scene_stand_ins.h"
#include "support/small_stack.h"

namespace {

// A texture whose source reports a chosen size.
class SizedTexture : public CTexture {
 public:
  SizedTexture(uint32_t width, uint32_t height) { m_source_size = ImageSize{width, height}; }
};

// An output typed as a texture output that delivers something else (a
// palette shares the port type), or an output of a foreign type whose
// object is no interface at all (a mesh).
class OddSource : public CTableNode {
 public:
  explicit OddSource(uint32_t port_type) : m_port_type(port_type) {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5710);
    return id;
  }
  const char* get_class_name() override { return "OddSource"; }
  const DescriptorTable* output_table() override {
    static const DescriptorTable palette(nullptr, {port_entry("out", "out", make_interface_id(12412))});
    static const DescriptorTable mesh(nullptr, {port_entry("out", "out", make_interface_id(960))});
    return m_port_type == 12412 ? &palette : &mesh;
  }
  void* get_output(uint32_t) override {
    if (m_port_type == 12412) return static_cast<INode*>(this);
    return &m_plain;
  }

 private:
  uint32_t m_port_type;
  // Not an interface: calling anything on it would crash.
  struct {
    void* nothing[4] = {};
  } m_plain;
};

// A consumer whose input answers IMaterialListener and counts notices.
class MaterialConsumer : public CTableNode {
 public:
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(nullptr, {port_entry("material", "material", tessaline::IMaterial::iid())});
    return table;
  }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(0x7E5711);
    return id;
  }
  const char* get_class_name() override { return "MaterialConsumer"; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override { return input == 0 ? &listener : nullptr; }
  struct Listener : IMaterialListener {
    std::vector<tessaline::IMaterial*> told;
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (is_equal_guid(riid, IMaterialListener::iid())) {
        *out = static_cast<IMaterialListener*>(this);
        return S_OK;
      }
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    void on_material_changed(tessaline::IMaterial* material) override { told.push_back(material); }
  };
  InputLink link;
  Listener listener;
};

// Counts its passes and writes them to a shared journal.
class CountingMaterial : public CSimpleMaterial {
 public:
  CountingMaterial(std::string name, std::vector<std::string>* journal, bool transparent = false,
                   HRESULT result = D3D_OK)
      : m_name(std::move(name)), m_journal(journal), m_transparent(transparent), m_result(result) {}
  void begin(CRenderContext*) override { m_journal->push_back(m_name + ".begin"); }
  HRESULT draw_primitive(CRenderContext*, D3DPRIMITIVETYPE, UINT, UINT count) override {
    m_journal->push_back(m_name + ".draw" + std::to_string(count));
    return m_result;
  }
  HRESULT draw_indexed_primitive(CRenderContext*, D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT count) override {
    m_journal->push_back(m_name + ".indexed" + std::to_string(count));
    return m_result;
  }
  void end() override { m_journal->push_back(m_name + ".end"); }
  bool is_transparent() override {
    ++asked;
    return m_transparent;
  }
  int asked = 0;  // is_transparent calls

 private:
  std::string m_name;
  std::vector<std::string>* m_journal;
  bool m_transparent;
  HRESULT m_result;
};

class SimpleMaterialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_node_classes();  // the interface types the link checks read
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    log_ = platform::d3d9_recording_log(device_);
    ASSERT_EQ(device_->CreateVertexBuffer(6 * 24, 0, 0, D3DPOOL_DEFAULT, &vertices_, nullptr), D3D_OK);
    device_->SetStreamSource(0, vertices_, 0, 24);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  }
  void TearDown() override {
    // The shader slots belong to this device.
    CSingleColour::release_shared_shader();
    CSimpleTextureMaterial probe;
    probe.release();
    device_->SetStreamSource(0, nullptr, 0, 0);
    vertices_->Release();
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    clear_registry();
  }
  // The state the material's pass drew with.
  std::shared_ptr<const platform::d3d9::DeviceState> pass(tessaline::IMaterial& material) {
    log_->clear();
    material.begin(context_.get());
    material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 2);
    material.end();
    const auto draws = log_->draws();
    return draws.empty() ? nullptr : draws.back()->state;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  platform::D3D9RecordingLog* log_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
};

// ---------------------------------------------------------------------------
// Conversions and shaders
// ---------------------------------------------------------------------------

TEST(ColourConversionTest, Table) {
  const float nan = std::nanf("");
  struct Case {
    float rgba[4];
    uint32_t expected;
  } cases[] = {
      {{1, 0.5f, 0, 1}, 0xFFFF7F00u},   {{2, 0, 0, 1}, 0xFFFF0000u},   // saturates instead of wrapping
      {{0, 0, 0, 0}, 0u},               {{1.5f, 1, 1, 1}, 0xFFFFFFFFu}, {{-1, 0.2f, 0.4f, 0.6f}, 0x99003366u},
      {{nan, nan, 1, nan}, 0x000000FFu}, {{1, 1, 1, 0.5f}, 0x7FFFFFFFu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colour_to_d3dcolor(c.rgba), c.expected) << c.rgba[0] << "," << c.rgba[1] << "," << c.rgba[2];
  EXPECT_EQ(colour_to_d3dcolor(nullptr), 0u);

  CSingleColour colour;
  const float argb_order[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  colour.set_colour_swapped(argb_order);
  EXPECT_EQ(colour.colour()[0], 0.3f);
  EXPECT_EQ(colour.colour()[1], 0.2f);
  EXPECT_EQ(colour.colour()[2], 0.1f);
  EXPECT_EQ(colour.colour()[3], 0.4f);
  const CSingleColour black;
  EXPECT_EQ(black.colour()[3], 1.0f);
  EXPECT_EQ(black.colour()[0], 0.0f);
}

TEST_F(SimpleMaterialsTest, SingleColoursShareOneShader) {
  CSingleColour first(0.2f, 0.4f, 0.6f, 1.0f), second;
  EXPECT_EQ(first.get_pixel_shader(), nullptr);  // nothing before the first begin
  auto state = pass(first);
  ASSERT_TRUE(state);
  IDirect3DPixelShader9* shader = first.get_pixel_shader();
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(state->pixel_shader, shader);
  EXPECT_EQ(state->render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(state->render[D3DRS_FILLMODE], static_cast<DWORD>(D3DFILL_SOLID));
  EXPECT_EQ(state->ps_const[0][1], 0.4f);
  EXPECT_EQ(state->ps_const[0][3], 1.0f);
  state = pass(second);
  EXPECT_EQ(state->pixel_shader, shader);
  EXPECT_EQ(second.get_pixel_shader(), shader);

  shader->AddRef();  // keeps the address from being reused
  CSingleColour::release_shared_shader();
  EXPECT_EQ(first.get_pixel_shader(), nullptr);
  pass(second);
  EXPECT_NE(second.get_pixel_shader(), nullptr);
  EXPECT_NE(second.get_pixel_shader(), shader);
  shader->Release();
  EXPECT_STREQ(first.get_pixel_shader_source(0), "ps_2_0 \tmov oC0, c0");
  EXPECT_STREQ(first.get_class_name(), "CSingleColour");
  EXPECT_TRUE(is_equal_guid(first.get_class_id(), make_class_id(5005)));
  EXPECT_EQ(first.get_input_count(), 0u);
}

TEST_F(SimpleMaterialsTest, TextureMaterialsShareTheClassShader) {
  CSimpleTextureMaterial first, second;
  first.prepare(context_.get());
  second.prepare(context_.get());
  IDirect3DPixelShader9* shader = first.get_pixel_shader();
  ASSERT_NE(shader, nullptr);  // the text assembles
  EXPECT_EQ(second.get_pixel_shader(), shader);
  static_cast<IDeviceResource&>(first).release();
  EXPECT_EQ(first.get_pixel_shader(), nullptr);
  EXPECT_EQ(second.get_pixel_shader(), shader);  // still its own reference
  EXPECT_TRUE(pass(second));
  first.prepare(context_.get());
  EXPECT_NE(first.get_pixel_shader(), nullptr);
  EXPECT_NE(first.get_pixel_shader(), shader);  // a new slot
}

// ---------------------------------------------------------------------------
// Simple texture material
// ---------------------------------------------------------------------------

TEST_F(SimpleMaterialsTest, BeginStates) {
  CSimpleTextureMaterial filtered;
  CSimpleTextureMaterial unfiltered(false);
  EXPECT_TRUE(filtered.filtered());
  EXPECT_FALSE(unfiltered.filtered());
  CTexture_sized pixels(context_.get(), {2, 2}, &pixel_format_argb8);
  filtered.set_texture(static_cast<INode*>(&pixels));

  // A caller's sampler states, to see which ones begin touches.
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  auto state = pass(filtered);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->texture[0], pixels.device_texture());
  EXPECT_EQ(state->sampler[0][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_ANISOTROPIC));  // untouched
  EXPECT_EQ(state->sampler[0][D3DSAMP_MIPFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(state->sampler[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));  // bind's
  EXPECT_EQ(state->render[D3DRS_TEXTUREFACTOR], 0xFFFFFFFFu);
  EXPECT_EQ(state->stage[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(state->stage[0][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(state->stage[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_TEXTURE));
  EXPECT_EQ(state->stage[0][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(state->stage[0][D3DTSS_ALPHAARG2], static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(state->pixel_shader, nullptr);
  EXPECT_EQ(state->render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(state->render[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(state->render[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(state->render[D3DRS_LIGHTING], static_cast<DWORD>(FALSE));
  EXPECT_EQ(state->render[D3DRS_ALPHATESTENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(state->render[D3DRS_ZENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(state->render[D3DRS_STENCILENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(state->render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_FALSE(filtered.is_transparent());  // blends, yet drawn in the opaque pass

  // Unfiltered: point sampling, no mip filter. Without a texture stage 0
  // holds none, whatever the previous draw left there.
  state = pass(unfiltered);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->texture[0], nullptr);
  EXPECT_EQ(state->sampler[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(state->sampler[0][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(state->sampler[0][D3DSAMP_MIPFILTER], static_cast<DWORD>(D3DTEXF_NONE));

  // The colour holder is blue, green, red, alpha: "argb(1, 1, 0, 0)" is red.
  StoredColour red{};
  red.r = 1.0f;
  red.a = 1.0f;
  unfiltered.colour_holder()->set(0, red);
  EXPECT_EQ(pass(unfiltered)->render[D3DRS_TEXTUREFACTOR], 0xFFFF0000u);
  disconnect_node(&filtered);
}

TEST_F(SimpleMaterialsTest, TexelSizesAndSetTexture) {
  CSimpleTextureMaterial material;
  Vector2 texel{0, 0};
  material.get_texel_size(&texel);
  EXPECT_EQ(texel.x, 1.0f / 256);
  EXPECT_EQ(texel.y, 1.0f / 256);

  auto* texture = new SizedTexture(256, 128);
  texture->AddRef();
  EXPECT_EQ(material.set_texture(static_cast<INode*>(texture)), 0u);
  EXPECT_EQ(material.get_input_storage(1)->source, static_cast<INode*>(texture));
  ASSERT_EQ(texture->get_output_links(0)->size(), 1u);
  EXPECT_EQ((*texture->get_output_links(0))[0].consumer, static_cast<INode*>(&material));
  EXPECT_EQ(material.current_texture(), static_cast<tessaline::ITexture*>(texture));
  material.get_texel_size(&texel);
  EXPECT_EQ(texel.x, 1.0f / 256);
  EXPECT_EQ(texel.y, 1.0f / 128);

  auto* flat = new SizedTexture(0, 128);
  flat->AddRef();
  material.set_texture(static_cast<INode*>(flat));
  EXPECT_TRUE(texture->get_output_links(0)->empty());  // the earlier source let go
  material.get_texel_size(&texel);
  EXPECT_EQ(texel.x, 1.0f / 256);
  EXPECT_EQ(texel.y, 1.0f / 256);

  // Null clears; an object that is no texture clears too.
  material.set_texture(nullptr);
  EXPECT_EQ(material.current_texture(), nullptr);
  EXPECT_TRUE(flat->get_output_links(0)->empty());
  CSingleColour not_a_texture;
  material.set_texture(static_cast<INode*>(&not_a_texture));
  EXPECT_EQ(material.get_input_storage(1)->source, nullptr);
  EXPECT_EQ(material.current_texture(), nullptr);
  material.set_texture(material.colour_holder());
  EXPECT_EQ(material.get_input_storage(1)->local, nullptr);
  EXPECT_EQ(material.current_texture(), nullptr);
  flat->Release();
  texture->Release();
}

TEST_F(SimpleMaterialsTest, ObjectsOfTheWrongKindAreNoTextureAndNoMaterial) {
  OddSource palette_like(12412), mesh_like(960);
  CSimpleTextureMaterial material;
  CCombinationMaterial combination;
  std::vector<std::string> journal;
  CountingMaterial first("first", &journal), after("after", &journal);
  first.connect_output(0, &combination, 0);
  after.connect_output(0, &combination, 2);

  device_->SetTexture(0, nullptr);
  for (OddSource* source : {&palette_like, &mesh_like}) {
    // Direct links, which the readers no longer let documents make.
    source->connect_output(0, &material, CSimpleTextureMaterial::kTexture);
    source->connect_output(0, &combination, 1);
    EXPECT_EQ(material.current_texture(), nullptr);
    auto state = pass(material);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->texture[0], nullptr);
    Vector2 texel{0, 0};
    material.get_texel_size(&texel);
    EXPECT_EQ(texel.x, 1.0f / 256);
    EXPECT_EQ(combination.input_material(1), nullptr);
    journal.clear();
    combination.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"first.begin", "first.draw1", "first.end"}));  // a gap
    disconnect_node(source);
  }
  disconnect_node(&combination);
}

TEST_F(SimpleMaterialsTest, TextureChangesReachOnlyMaterialListeners) {
  CSimpleTextureMaterial material;
  MaterialConsumer consumer;
  auto* leaf = new TestLeaf;
  leaf->AddRef();
  leaf->label.store("kept");
  material.connect_output(0, leaf, 2);  // float
  material.connect_output(0, leaf, 3);  // string
  material.connect_output(0, &consumer, 0);
  // The texture listener is the texture input's data, and the texture
  // output type's answer.
  void* answer = nullptr;
  ASSERT_EQ(material.QueryInterface(tessaline::ITexture::port_type_id(), &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(material.texture_listener()));
  EXPECT_EQ(material.get_input_data(1), static_cast<void*>(material.texture_listener()));
  material.texture_listener()->texture_changed(nullptr, 0);
  material.texture_listener()->texture_changed_b(1, 2, 3);
  material.texture_listener()->texture_changed_c(1, 2);
  ASSERT_EQ(consumer.listener.told.size(), 3u);
  EXPECT_EQ(consumer.listener.told[0], static_cast<tessaline::IMaterial*>(&material));
  EXPECT_EQ(leaf->label.get(), "kept");
  EXPECT_EQ(leaf->size.get(), 1.0f);
  disconnect_node(&material);
  leaf->Release();
}

// ---------------------------------------------------------------------------
// Combination material
// ---------------------------------------------------------------------------

TEST_F(SimpleMaterialsTest, CombinationPassesStopAtTheFirstGap) {
  std::vector<std::string> journal;
  CountingMaterial one("1", &journal), two("2", &journal, false, D3DERR_INVALIDCALL), four("4", &journal);
  CCombinationMaterial combination;
  one.connect_output(0, &combination, 0);
  two.connect_output(0, &combination, 1);
  four.connect_output(0, &combination, 3);
  EXPECT_EQ(combination.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 5), D3DERR_INVALIDCALL);
  EXPECT_EQ(combination.draw_indexed_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 0, 3, 0, 7),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(journal, (std::vector<std::string>{"1.begin", "1.draw5", "1.end", "2.begin", "2.draw5", "2.end",
                                               "1.begin", "1.indexed7", "1.end", "2.begin", "2.indexed7",
                                               "2.end"}));

  // One material on two inputs draws twice; the result is the last draw's.
  disconnect_node(&combination);
  journal.clear();
  two.connect_output(0, &combination, 0);
  one.connect_output(0, &combination, 1);
  one.connect_output(0, &combination, 2);
  EXPECT_EQ(combination.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(journal.size(), 9u);

  // No first input: nothing drawn, D3D_OK.
  disconnect_node(&combination);
  journal.clear();
  one.connect_output(0, &combination, 1);
  EXPECT_EQ(combination.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_TRUE(journal.empty());
  disconnect_node(&combination);

  EXPECT_STREQ(combination.get_pixel_shader_source(0), "ps_2_0 \t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\tmov oC0, c0");
  void* answer = nullptr;
  ASSERT_EQ(combination.QueryInterface(tessaline::IMaterial::port_type_id(), &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(combination.material_listener()));
  EXPECT_EQ(combination.get_input_count(), 7u);
  EXPECT_STREQ(input_port(&combination, 6)->get_key(), "material_7");
  EXPECT_EQ(combination.get_input_storage(7), nullptr);
}

TEST_F(SimpleMaterialsTest, CombinationTransparency) {
  std::vector<std::string> journal;
  CountingMaterial clear("t", &journal, true), solid("o", &journal, false);
  struct Case {
    std::vector<tessaline::IMaterial*> inputs;  // null: empty input
    bool expected;
  } cases[] = {
      {{&clear, &solid}, false},
      {{&clear, &clear}, true},
      {{}, true},
      {{nullptr, &solid}, true},
      {{&solid}, false},
      {{&clear, &clear, &clear, &clear, &clear, &clear, &clear}, true},
      {{&clear, nullptr, &solid}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CCombinationMaterial combination;
    for (uint32_t input = 0; input < cases[i].inputs.size(); ++input)
      if (cases[i].inputs[input])
        dynamic_cast<INode*>(cases[i].inputs[input])->connect_output(0, &combination, input);
    EXPECT_EQ(combination.is_transparent(), cases[i].expected) << "case " << i;
    disconnect_node(&combination);
  }
}

TEST_F(SimpleMaterialsTest, CombinationCyclesEnd) {
  std::vector<std::string> journal;
  CountingMaterial other("x", &journal, false);
  CCombinationMaterial a, b;
  // a on its own input 0, then another material.
  a.connect_output(0, &a, 0);
  other.connect_output(0, &a, 1);
  EXPECT_EQ(a.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(journal, (std::vector<std::string>{"x.begin", "x.draw1", "x.end"}));
  // The re-entered combination counts as transparent, so x decides.
  EXPECT_FALSE(a.is_transparent());
  disconnect_node(&a);

  // Two on each other's first input.
  journal.clear();
  a.connect_output(0, &b, 0);
  b.connect_output(0, &a, 0);
  other.connect_output(0, &a, 1);
  other.connect_output(0, &b, 1);
  EXPECT_EQ(a.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  // b draws inside a (its x once), then a's own x.
  EXPECT_EQ(journal, (std::vector<std::string>{"x.begin", "x.draw1", "x.end", "x.begin", "x.draw1", "x.end"}));
  EXPECT_FALSE(a.is_transparent());  // the re-entered a counts as transparent, x is opaque
  disconnect_node(&a);
  disconnect_node(&b);
}

// Each combination of a long chain takes the one before on its first input;
// the first takes a transparent material, the last an opaque one on its
// second. Drawing and asking the last for its transparency walk the whole
// chain on a stack that a recursion through it would overflow.
TEST_F(SimpleMaterialsTest, CombinationChainsDrawWithoutRecursion) {
  constexpr size_t kLinks = 5000;
  std::vector<std::string> journal;
  CountingMaterial clear("t", &journal, true), solid("o", &journal, false);
  std::vector<std::unique_ptr<CCombinationMaterial>> chain;
  for (size_t i = 0; i < kLinks; ++i) chain.push_back(std::make_unique<CCombinationMaterial>());
  clear.connect_output(0, chain.front().get(), 0);
  for (size_t i = 1; i < kLinks; ++i) chain[i - 1]->connect_output(0, chain[i].get(), 0);
  CCombinationMaterial& last = *chain.back();
  ASSERT_TRUE(run_on_small_stack(kSmallStack, [&] {
    EXPECT_TRUE(last.is_transparent());  // every pass transparent, then a gap
    EXPECT_EQ(last.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"t.begin", "t.draw2", "t.end"}));

    solid.connect_output(0, &last, 1);
    journal.clear();
    EXPECT_FALSE(last.is_transparent());
    last.draw_indexed_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"t.begin", "t.indexed1", "t.end", "o.begin", "o.indexed1", "o.end"}));

    // A loop through the whole chain: the first takes the last on its
    // second input. The walk ends, each pass drawn once.
    last.connect_output(0, chain.front().get(), 1);
    journal.clear();
    EXPECT_FALSE(last.is_transparent());
    last.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"t.begin", "t.draw1", "t.end", "o.begin", "o.draw1", "o.end"}));
  }));
  for (auto& combination : chain) disconnect_node(combination.get());
}

// A diamond: right takes bottom on two inputs, and left and right both
// reach it. Each path draws bottom's passes, so top draws t three times,
// then o; a walk asks t for its transparency once all the same.
//
//             top ---3--- o (opaque)
//           1/   \2
//        left     right
//          1\    1/ \2
//            bottom
//              |1
//              t (transparent)
TEST_F(SimpleMaterialsTest, CombinationWebsAreWorkedOutOncePerCombination) {
  std::vector<std::string> journal;
  CountingMaterial t("t", &journal, true), o("o", &journal, false);
  CCombinationMaterial top, left, right, bottom;
  t.connect_output(0, &bottom, 0);
  bottom.connect_output(0, &left, 0);
  bottom.connect_output(0, &right, 0);
  bottom.connect_output(0, &right, 1);
  left.connect_output(0, &top, 0);
  right.connect_output(0, &top, 1);
  o.connect_output(0, &top, 2);

  EXPECT_FALSE(top.is_transparent());
  EXPECT_EQ(t.asked, 1);
  EXPECT_EQ(o.asked, 1);
  EXPECT_TRUE(right.is_transparent());  // t twice, then a gap
  EXPECT_EQ(top.pass_count(), 4u);
  EXPECT_EQ(right.pass_count(), 2u);

  t.asked = 0;
  EXPECT_EQ(top.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(journal, (std::vector<std::string>{"t.begin", "t.draw1", "t.end", "t.begin", "t.draw1", "t.end",
                                               "t.begin", "t.draw1", "t.end", "o.begin", "o.draw1", "o.end"}));
  EXPECT_LE(t.asked, 1);
  for (CCombinationMaterial* combination : {&top, &left, &right, &bottom}) disconnect_node(combination);
}

// Webs in which each combination takes the one below on `width` inputs:
// 2^12 passes still draw, one more level is refused with one notice naming
// the combination and its count, and a web past 2^64 passes is refused
// alike, each worked out at once.
TEST_F(SimpleMaterialsTest, CombinationDrawsPastTheBoundAreRefused) {
  static_assert(CCombinationMaterial::kMaxPasses == 4096);
  struct Case {
    uint32_t width, depth;
    const char* count;  // in the notice; null: drawn
  } cases[] = {
      {2, 12, nullptr},
      {2, 13, "8192"},
      {2, 40, "1099511627776"},
      {7, 9, "40353607"},
      {7, 30, "18446744073709551615 or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.depth));
    std::vector<std::string> journal;
    CountingMaterial leaf("m", &journal, true);
    std::vector<std::unique_ptr<CCombinationMaterial>> web;
    for (uint32_t level = 0; level < c.depth; ++level) {
      web.push_back(std::make_unique<CCombinationMaterial>());
      INode* below = level ? static_cast<INode*>(web[level - 1].get()) : &leaf;
      for (uint32_t input = 0; input < c.width; ++input) below->connect_output(0, web.back().get(), input);
    }
    CCombinationMaterial& top = *web.back();
    top.set_uid(19);
    take_notices();
    EXPECT_TRUE(top.is_transparent());
    EXPECT_EQ(leaf.asked, static_cast<int>(c.width)) << "once for each input that takes it, not each path";
    EXPECT_EQ(top.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    top.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 1);  // a second frame
    const std::vector<std::string> notices = take_notices();
    if (!c.count) {
      EXPECT_EQ(journal.size(), 2 * 3 * 4096u);
      EXPECT_TRUE(notices.empty());
    } else {
      EXPECT_TRUE(journal.empty());
      ASSERT_EQ(notices.size(), 1u) << "once, not every frame";
      EXPECT_EQ(notices[0], std::string("Combination material: CCombinationMaterial #19 would draw ") + c.count +
                                " passes of its inputs in one draw, more than the 4096 a draw may make; it "
                                "draws nothing.");
    }
    for (auto& combination : web) disconnect_node(combination.get());
  }
}

}  // namespace
