// CSimpleLitMaterial and CFlatMaterial as nodes: queries, inputs, holders,
// transparency, texel sizes, texture notices and set_texture over a link,
// the 80-byte binary record and the XML form with its lights link.
#include "render/materials/simple_lit_material.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "support/render/light_set_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// Builds a StoredColour from arguments in the holder's own order (blue, green, red, alpha), so
// colour(0, 0, 0, 1) is opaque black. The comma operator chains the four member assignments into
// one statement.
StoredColour colour(float b, float g, float r, float a) {
  StoredColour c{};
  c.b = b, c.g = g, c.r = r, c.a = a;
  return c;
}

// A consumer of the material output whose input data is a material listener.
class ListeningConsumer : public CTableNode, public IMaterialListener {
 public:
  HALVREN_CLASS_ID(class_id, 0x7E58)
  static const DescriptorTable& inputs() {
    // There is one input, keyed and displayed as "material" and typed by the material interface
    // id, so a material's output 0 can be connected to input 0.
    static const DescriptorTable table(nullptr, {port_entry("material", "material", tessaline::IMaterial::iid())});
    return table;
  }
  // Only IMaterialListener is answered here, with this object. Every other id is left to
  // CNodeBase, so node queries still behave as for any table node.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IMaterialListener::iid())) {
      *out = static_cast<IMaterialListener*>(this);
      return S_OK;
    }
    return CNodeBase::QueryInterface(riid, out);
  }
  // Both reference calls go through CNodeBase, so the node face and the listener face share one
  // count.
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const DescriptorTable* input_table() override { return &inputs(); }
  // Only input 0 has link storage. Any other index yields null.
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  // Input 0's data is the listener face itself, which is how the material connected there reaches
  // on_material_changed.
  void* get_input_data(uint32_t input) override {
    return input == 0 ? static_cast<IMaterialListener*>(this) : nullptr;
  }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "ListeningConsumer"; }
  // Each notice is recorded in arrival order, so tests can count the notices and check which
  // material sent each one.
  void on_material_changed(tessaline::IMaterial* material) override { changed.push_back(material); }

  InputLink link;
  std::vector<tessaline::IMaterial*> changed;
};

class SimpleLitMaterialTest : public ::testing::Test {
 protected:
  // The recording device is 16 by 16. The global device is set to the same device the context
  // wraps.
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    g_d3d_device = device_;
  }
  // Teardown runs in reverse order. The global is cleared first, effect classes are released while
  // the device still lives, and the context is dropped before the device's last reference goes.
  void TearDown() override {
    g_d3d_device = nullptr;
    release_effect_classes();
    context_.reset();
    device_->Release();
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(SimpleLitMaterialTest, QueriesAnswerTheMaterialAndItsSubObjects) {
  CFlatMaterial material;
  // Each case pairs an interface id with the pointer the query must yield. A null expected pointer
  // means the query must be refused with E_QUERY_NOINTERFACE.
  struct Case {
    GUID id;
    void* expected;
  } cases[] = {
      {IUnknown::iid(), static_cast<INode*>(&material)},
      {INode::iid(), static_cast<INode*>(&material)},
      {tessaline::IMaterial::iid(), static_cast<tessaline::IMaterial*>(&material)},
      {IDeviceResource::iid(), static_cast<IDeviceResource*>(&material)},
      {make_interface_id(734525), material.light_receiver()},
      {make_interface_id(12412), material.texture_listener()},
      {make_interface_id(734523), nullptr},
      {make_interface_id(85123), nullptr},
  };
  for (const Case& c : cases) {
    // out starts as a non-null sentinel, so a refusal must actively write null rather than leave
    // the pointer untouched.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(material.QueryInterface(c.id, &out), c.expected ? S_OK : E_QUERY_NOINTERFACE) << c.id.w3;
    EXPECT_EQ(out, c.expected) << c.id.w3;
  }
  // AddRef returning 1 shows that the count started at 0 and that none of the eight queries kept a
  // reference.
  EXPECT_EQ(material.AddRef(), 1);  // no query added a reference
  EXPECT_STREQ(material.get_class_name(), "CFlatMaterial");
  EXPECT_TRUE(is_equal_guid(material.get_class_id(), make_class_id(39)));
  // The two classes carry distinct class ids: 39 for the flat material and 30 for the lit one.
  EXPECT_TRUE(is_equal_guid(CSimpleLitMaterial().get_class_id(), make_class_id(30)));
  EXPECT_STREQ(material.get_pixel_shader_source(3), "ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0");
  // No pixel shader exists before anything has created one.
  EXPECT_EQ(material.get_pixel_shader(), nullptr);
}

TEST_F(SimpleLitMaterialTest, InputTableAndDefaults) {
  CSimpleLitMaterial material;
  struct Row {
    const char* key;
    const char* display;
    GUID type;
  } rows[] = {
      {"ambient", "input diffuse", make_value_type_id(130)},
      {"diffuse", "input diffuse", make_value_type_id(130)},
      {"specular", "input diffuse", make_value_type_id(130)},
      {"emissive", "input diffuse", make_value_type_id(130)},
      {"specular_power", "input specular power", make_value_type_id(1)},
      {"texture", "input texture", make_interface_id(85123)},
      {"lights", "input lights", make_interface_id(734525)},
      {"blend_mode", "input blend mode", make_value_type_id(33)},
      {"uvgen", "input uv generation", make_value_type_id(33)},
  };
  // There are exactly nine inputs, matching the nine rows. Index 9 lies past the end and has no
  // storage.
  ASSERT_EQ(material.get_input_count(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    PortHandle port = input_port(&material, i);
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->get_key(), rows[i].key);
    EXPECT_STREQ(port->get_descriptor()->display, rows[i].display);
    EXPECT_TRUE(is_equal_guid(port->get_descriptor()->type, rows[i].type)) << i;
    // The input links form one contiguous array, so storage i is element i counted from storage 0.
    EXPECT_EQ(material.get_input_storage(i), &material.get_input_storage(0)[i]);
  }
  EXPECT_EQ(material.get_input_storage(9), nullptr);
  // The texture and lights inputs hand out the texture listener and the light receiver as their
  // data. A colour input hands out its holder as an IUnknown.
  EXPECT_EQ(input_port(&material, 5)->get_data(), static_cast<void*>(material.texture_listener()));
  EXPECT_EQ(input_port(&material, 6)->get_data(), static_cast<void*>(material.light_receiver()));
  EXPECT_EQ(input_port(&material, 1)->get_data(),
            static_cast<void*>(static_cast<IUnknown*>(material.colour_holder(1))));
  // All four colours default to opaque black: zero in every channel and alpha 1.
  for (uint32_t i = 0; i < 4; ++i) {
    const StoredColour& c = *material.colour_holder(i)->value_address();
    EXPECT_TRUE(c.b == 0 && c.g == 0 && c.r == 0 && c.a == 1) << i;
  }
  EXPECT_EQ(material.specular_power(), 0.0f);
  EXPECT_EQ(material.blend_mode(), 0u);
  EXPECT_EQ(material.uvgen(), 0u);
  // A single attribute is exposed, keyed material_flags.
  EXPECT_EQ(material.get_attribute_count(), 1u);
  EXPECT_STREQ(material.get_attribute_key(0), "material_flags");
}

TEST_F(SimpleLitMaterialTest, HoldersMarkDirtyOnlyOnAChange) {
  CSimpleLitMaterial material;
  material.prepare(context_.get());  // clears the dirty bit (no effect directory needed)
  ASSERT_EQ(material.get_dirty(), 0u);
  // Each of these three calls leaves the value as it was, so the dirty bit stays at 0.
  material.colour_holder(0)->set(0, colour(0, 0, 0, 1));
  material.specular_power_holder()->set(0, 0.0f);
  material.uvgen_holder()->notify(0, 5);
  EXPECT_EQ(material.get_dirty(), 0u);
  // Changing the specular alpha from 1 to 0.5 is a real change, and it sets the dirty bit to 1.
  material.colour_holder(2)->set(0, colour(0, 0, 0, 0.5f));
  EXPECT_EQ(material.get_dirty(), 1u);
  material.prepare(context_.get());
  // After prepare has cleared the bit again, setting uvgen to 2 marks the material dirty and the
  // new value reads back.
  material.uvgen_holder()->set(0, 2);
  EXPECT_EQ(material.get_dirty(), 1u);
  EXPECT_EQ(material.uvgen(), 2u);
}

TEST_F(SimpleLitMaterialTest, TransparentUpToDiffuseAlpha09999) {
  CSimpleLitMaterial material;
  float alpha;
  // memcpy moves the exact bit pattern into a float without any aliasing cast.
  const uint32_t bits = 0x3F7FF972;
  std::memcpy(&alpha, &bits, 4);
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, colour(1, 1, 1, alpha));
  // An alpha below one reads as transparent. Setting it to exactly 1.0 reads as opaque.
  EXPECT_TRUE(material.is_transparent());
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, colour(1, 1, 1, 1.0f));
  EXPECT_FALSE(material.is_transparent());
}

TEST_F(SimpleLitMaterialTest, TexelSizeFromTheTextureImage) {
  CSimpleLitMaterial material;
  Vector2 size{};
  // Without a texture, the texel size falls back to 1/256 on each axis.
  material.get_texel_size(&size);
  EXPECT_EQ(size.x, 1.0f / 256);
  EXPECT_EQ(size.y, 1.0f / 256);
  // A 512 by 256 texture gives 1/512 across and 1/256 down, each axis taken from its own extent.
  CTexture_sized texture(context_.get(), {512, 256}, &pixel_format_argb8);
  texture.connect_output(0, &material, CSimpleLitMaterial::kTexture);
  material.get_texel_size(&size);
  EXPECT_EQ(size.x, 1.0f / 512);
  EXPECT_EQ(size.y, 1.0f / 256);
  // The link is cut here, before set_texture places an unconnected texture on the input.
  disconnect_node(&material);
  // A texture not loaded yet: 0 x 0.
  CTexture unloaded;
  // An image of 0 by 0 falls back to 1/256 on each axis rather than dividing by zero.
  material.set_texture(&unloaded);
  material.get_texel_size(&size);
  EXPECT_EQ(size.x, 1.0f / 256);
  EXPECT_EQ(size.y, 1.0f / 256);
}

TEST_F(SimpleLitMaterialTest, TextureChangesReachTheMaterialsConsumers) {
  CSimpleLitMaterial material;
  ListeningConsumer consumer;
  // The consumer sits on the material's output and the texture on its texture input. The texture's
  // finished() then reaches the consumer as exactly one notice naming the material.
  material.connect_output(0, &consumer, 0);
  CTexture_sized texture(context_.get(), {4, 4}, &pixel_format_argb8);
  texture.connect_output(0, &material, CSimpleLitMaterial::kTexture);
  texture.finished();
  ASSERT_EQ(consumer.changed.size(), 1u);
  EXPECT_EQ(consumer.changed[0], static_cast<tessaline::IMaterial*>(&material));
  // A notice sent straight to the texture listener is forwarded as well, giving a second entry.
  material.texture_listener()->texture_changed_c(0, 0);
  EXPECT_EQ(consumer.changed.size(), 2u);
  disconnect_node(&material);
}

TEST_F(SimpleLitMaterialTest, SetTextureOverALinkCutsItFirst) {
  // The material is allocated on the heap and holds one reference, so the Release below frees it
  // while both textures are still alive.
  auto* material = new CSimpleLitMaterial;
  material->AddRef();
  CTexture_sized linked(context_.get(), {4, 4}, &pixel_format_argb8);
  CTexture_sized local(context_.get(), {4, 4}, &pixel_format_argb8);
  linked.connect_output(0, material, CSimpleLitMaterial::kTexture);
  ASSERT_EQ(linked.get_output_links(0)->size(), 1u);
  // set_texture returns 0 and first cuts the existing link, which leaves the linked texture with
  // no output links.
  EXPECT_EQ(material->set_texture(&local), 0u);
  EXPECT_TRUE(linked.get_output_links(0)->empty());
  // Afterwards the input has no source. It holds the local texture, as its ITexture pointer, in
  // the local slot.
  const InputLink* link = material->get_input_storage(CSimpleLitMaterial::kTexture);
  EXPECT_EQ(link->source, nullptr);
  EXPECT_EQ(link->local, static_cast<void*>(static_cast<tessaline::ITexture*>(&local)));
  material->Release();
  // The texture no longer names the freed material (ASan would see it).
  linked.finished();
}

// ---------------------------------------------------------------------------
// Binary record
// ---------------------------------------------------------------------------

std::vector<uint8_t> write_record(INode* node) {
  // After the write, ftell gives the record's length. rewind then lets the whole record be read
  // back into the vector.
  FILE* file = std::tmpfile();
  node->write_binary(file);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}
// With an empty vector nothing is written, so read_binary meets an empty file. position reports
// how far the reader got.
void read_record(INode* node, const std::vector<uint8_t>& bytes, long* position = nullptr) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  node->read_binary(file);
  if (position) *position = std::ftell(file);
  std::fclose(file);
}

TEST_F(SimpleLitMaterialTest, BinaryRecordRoundTripsItsEightyBytes) {
  CSimpleLitMaterial written;
  written.set_name("shiny");
  const uint32_t flags = 1;
  written.set_attribute(0, &flags);
  written.blend_mode_holder()->set(0, 3);
  written.specular_power_holder()->set(0, 19.6f);
  written.colour_holder(0)->set(0, colour(0.1f, 0.2f, 0.3f, 0.4f));
  written.colour_holder(1)->set(0, colour(0.5f, 0.6f, 0.7f, 0.8f));
  written.colour_holder(2)->set(0, colour(0.9f, 1.0f, 0.25f, 0.5f));
  written.colour_holder(3)->set(0, colour(0.75f, 0.125f, 0.0625f, 0.3f));
  written.uvgen_holder()->set(0, 7);
  const std::vector<uint8_t> bytes = write_record(&written);
  // A four-byte field, the name and its terminator come before the 80-byte body. For "shiny" that
  // is 4 + 5 + 1 = 10 bytes.
  const size_t base = 4 + std::strlen("shiny") + 1;
  ASSERT_EQ(bytes.size(), base + 80);
  uint32_t power_bits;
  // Body bytes 12 to 15 hold the specular power as a uint32, so 19.6 is stored as 20.
  std::memcpy(&power_bits, &bytes[base + 12], 4);
  EXPECT_EQ(power_bits, 20u);  // rounded to the nearest

  // The record written by the lit material is read into a CFlatMaterial.
  CFlatMaterial read;
  read_record(&read, bytes);
  EXPECT_STREQ(read.get_name(), "shiny");
  EXPECT_EQ(read.get_material_flags(), 1u);
  EXPECT_EQ(read.blend_mode(), 3u);
  EXPECT_EQ(read.specular_power(), 20.0f);
  EXPECT_EQ(read.uvgen(), 7u);
  // The first three colours come back byte for byte. Emissive is checked separately because its
  // alpha is not kept.
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::memcmp(read.colour_holder(i)->value_address(), written.colour_holder(i)->value_address(), 16),
              0)
        << i;
  const StoredColour& emissive = read.emissive();
  EXPECT_TRUE(emissive.b == 0.75f && emissive.g == 0.125f && emissive.r == 0.0625f);
  EXPECT_EQ(emissive.a, 1.0f);  // the record holds no emissive alpha
  // Writing the record again gives the same length.
  EXPECT_EQ(write_record(&read).size(), bytes.size());
}

// The cases show the conversion's rules: it rounds to nearest (19.5 gives 20), sends negatives and
// NaN to 0, and caps values past the uint32 range, infinity included, at 0xFFFFFFFF.
TEST(SpecularPowerRecord, RoundsAndClamps) {
  struct Case {
    float power;
    uint32_t expected;
  } cases[] = {{20.0f, 20}, {19.5f, 20}, {0.49f, 0}, {-3.0f, 0}, {4e9f, 4000000000u}, {1e12f, 0xFFFFFFFFu},
               {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(specular_power_to_record(c.power), c.expected) << c.power;
}

TEST_F(SimpleLitMaterialTest, BinaryPayloadWithLargePowerAndEveryTruncatedPrefix) {
  CSimpleLitMaterial source;
  // 3e9 fits a uint32 but not an int32, so getting back exactly 3e9 shows the field is read as
  // unsigned.
  source.specular_power_holder()->set(0, 3e9f);
  source.colour_holder(1)->set(0, colour(0.5f, 0.5f, 0.5f, 0.5f));
  std::vector<uint8_t> bytes = write_record(&source);
  CSimpleLitMaterial whole;
  read_record(&whole, bytes);
  EXPECT_EQ(whole.specular_power(), 3e9f);  // read as unsigned
  // Any prefix shorter than the whole record must leave the material untouched: power stays at 8,
  // diffuse red stays at its default, and the reader never ends past the bytes it was given.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    CSimpleLitMaterial cut;
    cut.specular_power_holder()->set(0, 8.0f);
    long position = 0;
    read_record(&cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)), &position);
    EXPECT_LE(position, static_cast<long>(length));
    EXPECT_EQ(cut.specular_power(), 8.0f);
    EXPECT_EQ(cut.diffuse().r, 0.0f);
  }
}

// ---------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------

class SimpleLitMaterialXmlTest : public ::testing::Test {
 protected:
  // The classes are registered with the same ids that get_class_id returns, and the three
  // interface types are registered as well. Log output is captured in log_.
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({30, "CSimpleLitMaterial", "Lit textured material", &create_simple_lit_material, 3});
    g_class_registry.register_class({39, "CFlatMaterial", "Flat Lit textured material", &create_flat_material, 3});
    g_class_registry.register_class({40, "CTexture", "Texture", &create_texture, 3});
    register_interface_type({734523, 734522, "tessaline::IMaterial", ""});
    register_interface_type({12412, 85123, "tessaline::ITexture", ""});
    register_interface_type({734525, 734525, "ILightSet", ""});
    set_log_stream(&log_);
  }
  // Documents are released before the registry is cleared.
  void TearDown() override {
    for (CSceneDocument* document : documents_) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load(const std::string& text) {
    // A document that loads is kept so TearDown can release it. A failed load returns null and is
    // not kept.
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "c:\\scenes\\lit.orx");
    if (document) documents_.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  std::ostringstream log_;
  std::vector<CSceneDocument*> documents_;
};

TEST_F(SimpleLitMaterialXmlTest, SaveAndReloadKeepsInputsTextureAndLightsLinks) {
  // Colours are written as argb(a, r, g, b). So argb(1,0.1,0.2,0.3) gives ambient r 0.1, and
  // argb(0.5,1,0.5,0.25) gives diffuse a 0.5 and b 0.25.
  const std::string text =
      "<orx><CTestLightSource id='1' /><CTexture id='2' />"
      "<CFlatMaterial id='3' ambient='argb(1,0.1,0.2,0.3)' diffuse='argb(0.5,1,0.5,0.25)'"
      " specular='argb(1,1,1,1)' emissive='argb(1,0,0,0.5)' specular_power='12.5' blend_mode='3' uvgen='2'"
      " texture='get_node_from_uid(2)' lights='get_node_from_uid(1)' material_flags='1' />"
      "<CSimpleLitMaterial id='4' lights='get_node_from_uid(3)' /></orx>";
  CSceneDocument* first = load(text);
  ASSERT_NE(first, nullptr);
  // The same checks run on the loaded document and again on the document reloaded from the saved
  // text.
  auto check = [](CSceneDocument* document) {
    auto* material = dynamic_cast<CFlatMaterial*>(document->find_node_by_uid(3));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->ambient().r, 0.1f);
    EXPECT_EQ(material->diffuse().a, 0.5f);
    EXPECT_EQ(material->diffuse().b, 0.25f);
    EXPECT_EQ(material->emissive().b, 0.5f);
    EXPECT_EQ(material->specular_power(), 12.5f);
    EXPECT_EQ(material->blend_mode(), 3u);
    EXPECT_EQ(material->uvgen(), 2u);
    EXPECT_EQ(material->get_material_flags(), 1u);
    EXPECT_EQ(material->get_input_storage(CSimpleLitMaterial::kTexture)->source, document->find_node_by_uid(2));
    EXPECT_EQ(material->get_input_storage(CSimpleLitMaterial::kLights)->source, document->find_node_by_uid(1));
    // A material output on "lights" is refused.
    auto* other = dynamic_cast<CSimpleLitMaterial*>(document->find_node_by_uid(4));
    ASSERT_NE(other, nullptr);
    // Material 4 names material 3 on its lights input. That link is refused, so the source stays
    // null.
    EXPECT_EQ(other->get_input_storage(CSimpleLitMaterial::kLights)->source, nullptr);
  };
  check(first);
  const std::string saved = save(first);
  // The saved text writes the lights link in the same get_node_from_uid form it was read from.
  EXPECT_NE(saved.find("lights='get_node_from_uid(1)"), std::string::npos) << saved;
  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr);
  check(second);
  // Saving the reloaded document reproduces the first save exactly, so a second round trip changes
  // nothing.
  EXPECT_EQ(save(second), saved);
}

}  // namespace
