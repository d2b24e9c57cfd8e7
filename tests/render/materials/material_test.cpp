// The material base and CSimpleMaterial: queries, the single output, dirty
// marking, the protocol's defaults, pass-through draws, the fixed-function
// fallback of the pass-through shader, and release with links pending.
#include "render/material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_shader.h"
#include "render/render_context.h"

namespace {

// Opens the dirty word, which the base never clears, so a test can see the
// next mark.
class ProbeMaterial : public CSimpleMaterial {
 public:
  // Zeroes the whole dirty word, not just one bit. Each dirty-marking case then starts from 0, so
  // an exact compare with 1 shows only the mark that one call set, free of the bit left from
  // construction.
  void clean() { m_dirty = 0; }
};

// A consumer with one material input.
class MaterialConsumer : public CTableNode {
 public:
  HALVREN_CLASS_ID(class_id, 0x7E57)
  static const DescriptorTable& inputs() {
    // Describes input 0 as a "material" port typed by the IMaterial interface id; the release test
    // connects the material's output 0 to it.
    static const DescriptorTable table(nullptr, {port_entry("material", "material", tessaline::IMaterial::iid())});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  // Only input 0 has storage, and every other index answers null.
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "MaterialConsumer"; }
  // The single link record. The release test reads its source to see the material attach and then
  // be cut.
  InputLink link;
};

// Each test gets a fresh 32 x 32 recording device and a render context built on it. TearDown
// destroys the context before releasing the device it was built from.
class MaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  void TearDown() override {
    context_.reset();
    device_->Release();
  }
  // GetPixelShader adds a reference, which is dropped at once. The returned pointer is therefore
  // only fit for comparing, never for use.
  IDirect3DPixelShader9* current_pixel_shader() {
    IDirect3DPixelShader9* shader = nullptr;
    device_->GetPixelShader(&shader);
    if (shader) shader->Release();  // identity only
    return shader;
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(MaterialTest, QueriesAnswerTheMaterialAndItsDeviceResourcePart) {
  CSimpleMaterial material;
  struct Case {
    const GUID* id;
    void* expected;
  } cases[] = {
      {&IUnknown::iid(), static_cast<INode*>(&material)},
      {&INode::iid(), static_cast<INode*>(&material)},
      {&tessaline::IMaterial::iid(), static_cast<tessaline::IMaterial*>(&material)},
      {&IDeviceResource::iid(), static_cast<IDeviceResource*>(&material)},
      {&IRenderContext::iid(), nullptr},
      {&tessaline::IMaterial::port_type_id(), nullptr},
  };
  for (const Case& c : cases) {
    // Out starts at a non-null sentinel, so a refused query is seen to write null rather than
    // leave the value alone.
    void* out = reinterpret_cast<void*>(1);
    // The interface id's w3 word is streamed so failing cases can be told apart.
    EXPECT_EQ(material.QueryInterface(*c.id, &out), c.expected ? S_OK : E_QUERY_NOINTERFACE) << c.id->w3;
    EXPECT_EQ(out, c.expected) << c.id->w3;
  }
  // The stack object starts at count 0, so a first AddRef returning 1 proves none of the
  // successful queries kept a reference.
  EXPECT_EQ(material.AddRef(), 1);  // no query added a reference
  // The index is ignored: 0, 7 and the largest uint32 all answer the material itself, though only
  // one output exists.
  EXPECT_EQ(material.get_output(0), static_cast<tessaline::IMaterial*>(&material));
  EXPECT_EQ(material.get_output(7), static_cast<tessaline::IMaterial*>(&material));
  EXPECT_EQ(material.get_output(0xFFFFFFFFu), static_cast<tessaline::IMaterial*>(&material));
}

TEST_F(MaterialTest, SimpleMaterialShape) {
  CSimpleMaterial material;
  EXPECT_STREQ(material.get_class_name(), "CSimpleMaterial");
  EXPECT_TRUE(is_equal_guid(material.get_class_id(), make_class_id(5001)));
  EXPECT_EQ(material.get_input_count(), 0u);
  EXPECT_EQ(material.get_output_count(), 1u);
  EXPECT_STREQ(output_port(&material, 0)->get_key(), "material");
  EXPECT_EQ(material.get_attribute_count(), 2u);
  EXPECT_STREQ(material.get_attribute_key(0), "material_flags");
  EXPECT_STREQ(material.get_attribute_key(1), "colour");
  EXPECT_STREQ(material.get_attribute_display_name(0), "material flags");
  EXPECT_STREQ(material.get_attribute_display_name(1), "material colour");
  // An index past the two attributes gives an empty name, not null.
  EXPECT_STREQ(material.get_attribute_display_name(2), "");
  EXPECT_EQ(material.get_attribute_size(0), 4u);
  EXPECT_EQ(material.get_attribute_size(1), sizeof(StoredColour));
  EXPECT_EQ(material.get_input_storage(0), nullptr);
  EXPECT_STREQ(material.get_pixel_shader_source(0), "ps_2_0;mov oC0, r0");
  const StoredColour& colour = material.colour();
  EXPECT_EQ(colour.b, 0.0f);
  EXPECT_EQ(colour.g, 0.0f);
  EXPECT_EQ(colour.r, 0.0f);
  EXPECT_EQ(colour.a, 1.0f);
  // Only bit 0 is checked, so other bits set at construction would not fail this.
  EXPECT_EQ(material.get_dirty() & 1u, 1u);  // set at construction
}

TEST_F(MaterialTest, AttributesLinksAndNoticesMarkDirty) {
  ProbeMaterial material;
  const uint32_t flags = CMaterialBase::kDrawBothFaces;
  StoredColour colour{};
  colour.r = 0.5f;
  struct Case {
    const char* what;
    void (*mark)(ProbeMaterial&, const void*);
    const void* value;
  } cases[] = {
      {"flags", [](ProbeMaterial& m, const void* v) { m.set_attribute(0, v); }, &flags},
      {"colour", [](ProbeMaterial& m, const void* v) { m.set_attribute(1, v); }, &colour},
      {"mark_dirty", [](ProbeMaterial& m, const void*) { m.mark_dirty(5); }, nullptr},
      {"attribute_changed", [](ProbeMaterial& m, const void*) { m.attribute_changed(0); }, nullptr},
      {"set_input_link", [](ProbeMaterial& m, const void*) { m.set_input_link(0, nullptr, 0); }, nullptr},
  };
  // Each path must leave exactly 1. mark_dirty(5) also yields 1, not 5, so its argument does not
  // land in the word.
  for (const Case& c : cases) {
    material.clean();
    c.mark(material, c.value);
    EXPECT_EQ(material.get_dirty(), 1u) << c.what;
  }
  // The values written by the first two cases stick and read back through the typed getters.
  EXPECT_EQ(material.get_material_flags(), flags);
  EXPECT_EQ(material.colour().r, 0.5f);

  // A null source changes nothing, the mark included.
  material.clean();
  material.set_attribute(0, nullptr);
  material.set_attribute(1, nullptr);
  // Zero here shows the null sources set no mark, as well as writing no value.
  EXPECT_EQ(material.get_dirty(), 0u);
  EXPECT_EQ(material.get_material_flags(), flags);
  EXPECT_EQ(material.colour().r, 0.5f);
}

TEST_F(MaterialTest, ProtocolDefaults) {
  CSimpleMaterial material;
  Vector2 texel{0, 0};
  // get_texel_size fills the caller's vector and returns that same pointer.
  EXPECT_EQ(material.get_texel_size(&texel), &texel);
  // 0.00390625 is exactly 1/256, the same on both axes.
  EXPECT_EQ(texel.x, 0.00390625f);
  EXPECT_EQ(texel.y, 0.00390625f);
  EXPECT_FALSE(material.is_transparent());
  // Every level tried, the largest uint32 included, is accepted.
  for (uint32_t level : {0u, 1u, 2u, 0xFFFFFFFFu}) EXPECT_TRUE(material.set_quality_level(level));
}

TEST_F(MaterialTest, DrawsPassStraightToTheDevice) {
  CSimpleMaterial material;
  platform::D3D9RecordingLog* log = platform::d3d9_recording_log(device_);
  IDirect3DVertexBuffer9* vertices = nullptr;
  // A 12-byte stride holds the three position floats of D3DFVF_XYZ; the buffer fits 16 vertices,
  // 192 bytes.
  ASSERT_EQ(device_->CreateVertexBuffer(12 * 16, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vertices, nullptr), D3D_OK);
  device_->SetStreamSource(0, vertices, 0, 12);
  device_->SetFVF(D3DFVF_XYZ);

  // The draw passes through: the log below records the same type, start and count the material was
  // given.
  EXPECT_EQ(material.draw_primitive(context_.get(), D3DPT_TRIANGLELIST, 3, 2), D3D_OK);
  // No index buffer: the device's refusal comes back.
  EXPECT_EQ(material.draw_indexed_primitive(context_.get(), D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2),
            D3DERR_INVALIDCALL);
  IDirect3DIndexBuffer9* indices = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(2 * 12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, nullptr), D3D_OK);
  device_->SetIndices(indices);
  // Arguments run base vertex 2, min index 1, vertex count 5, start 3, primitive count 4, as the
  // logged fields below confirm one by one.
  EXPECT_EQ(material.draw_indexed_primitive(context_.get(), D3DPT_TRIANGLESTRIP, 2, 1, 5, 3, 4), D3D_OK);

  const auto draws = log->draws();
  // The refused indexed draw leaves no entry, so only the two accepted draws are logged.
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->call.type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[0]->call.start, 3u);
  EXPECT_EQ(draws[0]->call.primitive_count, 2u);
  EXPECT_TRUE(draws[1]->call.indexed);
  EXPECT_EQ(draws[1]->call.type, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(draws[1]->call.base_vertex, 2);
  EXPECT_EQ(draws[1]->call.min_index, 1u);
  EXPECT_EQ(draws[1]->call.num_vertices, 5u);
  EXPECT_EQ(draws[1]->call.start, 3u);
  EXPECT_EQ(draws[1]->call.primitive_count, 4u);
  // Unbinds both buffers before their Release calls.
  device_->SetIndices(nullptr);
  device_->SetStreamSource(0, nullptr, 0, 0);
  indices->Release();
  vertices->Release();
}

// The pass-through text does not assemble here, so begin selects the fixed-
// function pipeline for every CSimpleMaterial, before and after a material
// drops its device objects.
TEST_F(MaterialTest, BeginSelectsTheFixedFunctionPipeline) {
  LPD3DXBUFFER code = nullptr;
  const char* text = "ps_2_0 mov oC0, c0";
  ASSERT_EQ(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr),
            D3D_OK);
  IDirect3DPixelShader9* other = nullptr;
  // A shader that does assemble is bound before each begin. A null shader afterwards then shows
  // begin cleared it, rather than leaving the device as it was.
  ASSERT_EQ(device_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &other), D3D_OK);
  code->Release();

  CSimpleMaterial first, second;
  // The second round runs after first has dropped its device objects, so begin must reach the same
  // fixed-function result then too.
  for (int round = 0; round < 2; ++round) {
    for (CSimpleMaterial* material : {&first, &second}) {
      device_->SetPixelShader(other);
      material->begin(context_.get());
      EXPECT_EQ(current_pixel_shader(), nullptr) << "round " << round;
      // The material itself reports no shader object either.
      EXPECT_EQ(material->get_pixel_shader(), nullptr);
      material->end();
    }
    // Only first drops its device objects; second keeps its state across both rounds.
    static_cast<IDeviceResource*>(&first)->release();
  }
  device_->SetPixelShader(nullptr);
  other->Release();
}

// Release frees the whole object (name, consumer records) and cuts its
// links first, so the consumer names nothing freed. LeakSanitizer checks
// the rest.
TEST_F(MaterialTest, NamedMaterialReleasedWithLinksLeaksNothing) {
  MaterialConsumer consumer;
  auto* material = new CSimpleMaterial();
  material->set_name("a material with a name long enough to live on the heap");
  // Two references: the first Release leaves one, and the last one frees the object.
  material->AddRef();
  material->AddRef();
  material->connect_output(0, &consumer, 0);
  // The connection recorded the material as the consumer link's source.
  ASSERT_EQ(consumer.link.source, static_cast<INode*>(material));
  EXPECT_EQ(material->Release(), 1);
  // begin runs while a reference remains, so the final Release comes after the material has been
  // used on the context.
  material->begin(context_.get());
  EXPECT_EQ(material->Release(), 0);
  // The final Release cut the link before freeing, so the consumer's source is null rather than
  // pointing at freed memory.
  EXPECT_EQ(consumer.link.source, nullptr);
}

}  // namespace
