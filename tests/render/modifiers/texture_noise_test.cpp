// CTextureNoise: brightness, sampling points, selection, the texture
// listener, loads that fail, what counts as a texture, the record and the
// XML form.
//
// The mesh of most tests: one quad and a loose vertex, every corner with a
// UV entry of its own (given per test), vertices 0 to 3 selected.
//
//   v0 (0,0,0) ---- v1 (1,0,0)
//      |              |            v4 (5,5,5): no corners
//      |      f0      |
//   v3 (0,1,0) ---- v2 (1,1,0)
//
// Its face normal, and so every vertex normal, is (0, 0, -1) (clockwise
// rule), so a vertex moves to z = -height * brightness.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_classes.h"
#include "mesh/mesh_selection.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/modifiers/texture_noise.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "render/textures/pixel_format.h"
#include "render/render_classes.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/mesh_stand_ins.h"
#include "support/render/image_files.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

constexpr uint32_t kTestTextureKey = 991301;
constexpr uint32_t kPaletteKey = 991302;

// A texture with fixed sizes and texels, read through an ImageBuffer so the
// shared rule for points outside the image applies. Its load job either
// loads (source and image take their pending values), fails (nothing
// changes) or is absent; every sample point and run is recorded.
class TestTexture : public CTableNode, public tessaline::ITexture, public ILoadJob {
 public:
  enum class Job { kLoads, kFails, kNone };

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid()) ||
        is_equal_guid(riid, tessaline::ITexture::iid())) {
      *out = static_cast<tessaline::ITexture*>(this);
      return S_OK;
    }
    if (job != Job::kNone && is_equal_guid(riid, ILoadJob::iid())) {
      *out = static_cast<ILoadJob*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kTestTextureKey);
    return id;
  }
  const char* get_class_name() override { return "CTestTexture"; }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(
        nullptr, {port_entry("texture", "output texture", tessaline::ITexture::port_type_id())});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return static_cast<tessaline::ITexture*>(this); }

  void get_pixel(void* out, ImagePoint point) override { image.get_pixel(out, point); }
  void sample(void* out, ImagePointF point) override {
    samples.push_back(point);
    image.sample(out, point);
  }
  const ImageSize* image_size() override { return &image_dims; }
  const ImageSize* source_size() override { return &source_dims; }
  const CPixelFormat* pixel_format() override { return image.format(); }
  const char* preview_shader(uintptr_t) override { return ""; }
  uintptr_t reserved_texture(uintptr_t) override { return 0; }
  void bind(uint8_t, uint32_t, CRenderContext*) override {}
  void unbind() override {}
  IDirect3DTexture9* get_d3d_texture(CRenderContext*) override { return nullptr; }

  void run() override {
    ++runs;
    if (job == Job::kLoads) source_dims = loaded_source;
  }
  void reserved_load() override {}
  void finished() override {}
  float progress() override { return 0.0f; }

  // An image of the size (the source size too unless given), every texel
  // the same bytes.
  void fill(ImageSize size, std::array<uint8_t, 4> bytes, ImageSize source = {0, 0}) {
    image = ImageBuffer(size, &pixel_format_argb8);
    image_dims = size;
    source_dims = source.width ? source : size;
    for (uint32_t y = 0; y < size.height; ++y)
      for (uint32_t x = 0; x < size.width; ++x)
        std::memcpy(image.pixel_address({static_cast<int32_t>(x), static_cast<int32_t>(y)}), bytes.data(), 4);
  }
  void set_texel(int32_t x, int32_t y, std::array<uint8_t, 4> bytes) {
    std::memcpy(image.pixel_address({x, y}), bytes.data(), 4);
  }

  ImageBuffer image;
  ImageSize image_dims{};
  ImageSize source_dims{};
  ImageSize loaded_source{};
  Job job = Job::kLoads;
  int runs = 0;
  std::vector<ImagePointF> samples;
};

// What a palette looks like to the modifier: an output of the texture port
// type delivering an object that is no texture.
class PaletteStandIn : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kPaletteKey);
    return id;
  }
  const char* get_class_name() override { return "CPaletteStandIn"; }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr,
                                       {port_entry("palette", "palette", tessaline::ITexture::port_type_id())});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override {
    ++reads;
    return static_cast<IUnknown*>(static_cast<INode*>(this));
  }
  int reads = 0;
};

const std::array<uint8_t, 4> kWhite{255, 255, 255, 255};
const std::array<uint8_t, 4> kBlack{0, 0, 0, 255};

class TextureNoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    register_mesh_classes();
    register_render_classes();
    register_node_classes();
    register_mesh_stand_ins();
    g_class_registry.register_class(
        {kTestTextureKey, "CTestTexture", "test texture", &create_node_of<TestTexture>, 40});
    g_class_registry.register_class(
        {kPaletteKey, "CPaletteStandIn", "palette", &create_node_of<PaletteStandIn>, 40});
    set_log_stream(&log);
    noise->AddRef();
    texture->AddRef();
    consumer->AddRef();
    build_mesh({{{0, 0}, {0, 0}, {0, 0}, {0, 0}}});
    noise->get_input_storage(0)->local = &mesh;
    noise->connect_output(0, consumer, 0);
  }
  void TearDown() override {
    consumer->Release();
    noise->Release();
    texture->Release();
    drop();
    set_log_stream(nullptr);
    clear_registry();
  }

  // The quad with the corners' UVs (corner i at vertex i); vertices 0 to 3
  // selected.
  void build_mesh(std::array<Point2, 4> uvs) {
    mesh.reserve(5, 4, 1, nullptr);
    const Point3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    mesh.add_vertices(points, 5);
    mesh.add_uvs(0, uvs.data(), 4);
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t v = 0; v < 4; ++v) mesh.add_edge(f, v);
    for (uint32_t c = 0; c < 4; ++c) mesh.set_corner_uv_index(0, c, c);
    mesh.ensure_selection(5, 4, 1);
    CMeshSelection* selection = mesh.get_selection();
    for (uint32_t v = 0; v < 4; ++v) selection->vertices.set_bit(v, true);
  }
  void link_texture() { texture->connect_output(0, noise, 2); }
  const CMesh& pull() { return *static_cast<CMesh*>(noise->get_output(0)); }
  // How far vertex v moved along -z.
  float depth(uint32_t v) { return -(*pull().positions)[v].z; }
  void drop() {
    if (document) document->Release();
    document = nullptr;
  }

  std::ostringstream log;
  CMeshBuilder mesh;
  CTextureNoise* noise = new CTextureNoise;
  TestTexture* texture = new TestTexture;
  RecordingConsumer* consumer = new RecordingConsumer;
  CSceneDocument* document = nullptr;
};

// ---------------------------------------------------------------------------
// Displacement
// ---------------------------------------------------------------------------

TEST_F(TextureNoiseTest, BrightnessOfATexelMovesAlongTheNormal) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> bytes;
    double expected;
  };
  const Case cases[] = {
      {"white", kWhite, 62.0 / 765},
      {"black", kBlack, 0.0},
      {"red (byte 2)", {0, 0, 255, 255}, 19.0 / 765},
      {"green (byte 1)", {0, 255, 0, 255}, 30.0 / 765},
      {"blue (byte 0)", {255, 0, 0, 0}, 13.0 / 765},
  };
  link_texture();
  noise->m_height.set(0, 1.0f);
  for (const Case& c : cases) {
    texture->fill({2, 2}, c.bytes);
    EXPECT_NEAR(CTextureNoise::brightness(c.bytes.data()), c.expected, 1e-6) << c.name;
    noise->texture_listener()->texture_changed(texture, 0);
    for (uint32_t v = 0; v < 4; ++v) EXPECT_NEAR(depth(v), c.expected, 1e-6) << c.name << " vertex " << v;
    EXPECT_EQ(depth(4), -5.0f) << c.name;  // not selected, no corners
  }
  const Vector3 n = pull().get_vertex_normal(0);
  EXPECT_EQ(n.z, -1.0f);

  // Only the positions are the output's own.
  const CMesh& out = pull();
  EXPECT_NE(out.positions.get(), mesh.positions.get());
  EXPECT_EQ(out.uvs.get(), mesh.uvs.get());
  EXPECT_EQ(out.corners.get(), mesh.corners.get());
  EXPECT_TRUE(check_mesh_invariants(out));
}

TEST_F(TextureNoiseTest, HeightZeroMovesNothing) {
  link_texture();
  texture->fill({2, 2}, kWhite);
  const CMesh& out = pull();
  ASSERT_EQ(out.get_vertex_count(), 5u);
  for (uint32_t v = 0; v < 5; ++v) {
    EXPECT_EQ((*out.positions)[v].x, (*mesh.positions)[v].x);
    EXPECT_EQ((*out.positions)[v].z, (*mesh.positions)[v].z);
  }
}

// Only the current vertex set counts: soft-selection weights do not.
TEST_F(TextureNoiseTest, SelectionDecidesWhoMovesNotWeights) {
  CMeshSelection* selection = mesh.get_selection();
  selection->vertices.set_bit(1, false);
  selection->weights.resize(5);
  selection->weights[0] = 0.0f;  // selected, weight 0: moves fully
  selection->weights[1] = 1.0f;  // not selected, weight 1: stays
  link_texture();
  texture->fill({2, 2}, kWhite);
  noise->m_height.set(0, 2.0f);
  EXPECT_NEAR(depth(0), 2.0 * 62 / 765, 1e-6);
  EXPECT_EQ(depth(1), 0.0f);
  EXPECT_NEAR(depth(2), 2.0 * 62 / 765, 1e-6);

  // Without any selection nothing moves.
  mesh.set_selection(nullptr);
  noise->texture_listener()->texture_changed(texture, 0);
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(depth(v), 0.0f) << v;
}

// ---------------------------------------------------------------------------
// Where samples are taken
// ---------------------------------------------------------------------------

TEST_F(TextureNoiseTest, SamplesAtUVTimesTheImageSize) {
  struct Case {
    const char* name;
    ImageSize image;
    ImageSize source;
    ImagePointF expected;
  };
  const Case cases[] = {
      {"256 x 128", {256, 128}, {256, 128}, {128, 64}},
      // The loader stretches a 300 x 200 source to 512 x 256 in memory.
      {"300 x 200 source", {512, 256}, {300, 200}, {256, 128}},
  };
  build_mesh({{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}});
  link_texture();
  for (const Case& c : cases) {
    texture->fill(c.image, kWhite, c.source);
    texture->samples.clear();
    noise->texture_listener()->texture_changed(texture, 0);
    pull();
    ASSERT_EQ(texture->samples.size(), 4u) << c.name;
    EXPECT_EQ(texture->samples[0].x, c.expected.x) << c.name;
    EXPECT_EQ(texture->samples[0].y, c.expected.y) << c.name;
  }
}

// Points past the image wrap: both sides of a seam read the same texel.
TEST_F(TextureNoiseTest, UVsOutsideTheUnitSquareWrap) {
  link_texture();
  noise->m_height.set(0, 1.0f);
  texture->fill({4, 1}, kBlack);
  texture->set_texel(0, 0, {255, 0, 0, 255});
  texture->set_texel(1, 0, {0, 255, 0, 255});
  texture->set_texel(3, 0, {0, 0, 255, 255});
  // Corners 0..3 sample u = 1, 1.25, -0.25 and 0: the texels of u = 0,
  // 0.25, 0.75 and 0.
  build_mesh({{{1.0f, 0}, {1.25f, 0}, {-0.25f, 0}, {0.0f, 0}}});
  noise->texture_listener()->texture_changed(texture, 0);
  EXPECT_NEAR(depth(0), 13.0 / 765, 1e-6);
  EXPECT_NEAR(depth(1), 30.0 / 765, 1e-6);
  EXPECT_NEAR(depth(2), 19.0 / 765, 1e-6);
  EXPECT_EQ(depth(0), depth(3));
}

// A selected vertex without corners stays; a corner without a UV entry
// samples at (0, 0).
TEST_F(TextureNoiseTest, VertexWithoutCornersAndCornerWithoutUV) {
  build_mesh({{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}});
  mesh.get_selection()->vertices.set_bit(4, true);
  mesh.set_corner_uv_index(0, kNoIndex, 2);
  link_texture();
  texture->fill({2, 2}, kBlack);
  texture->set_texel(0, 0, kWhite);
  noise->m_height.set(0, 1.0f);
  EXPECT_EQ(depth(4), -5.0f);
  EXPECT_NEAR(depth(2), 62.0 / 765, 1e-6);  // (0, 0): the white texel
  EXPECT_EQ(depth(0), 0.0f);                // (1, 1): black
}

// ---------------------------------------------------------------------------
// Loading and the texture listener
// ---------------------------------------------------------------------------

TEST_F(TextureNoiseTest, AnImageNotReadYetIsLoadedOnceOrLeftAlone) {
  link_texture();
  noise->m_height.set(0, 1.0f);
  texture->fill({2, 2}, kWhite, {0, 0});
  texture->source_dims = {0, 0};

  texture->job = TestTexture::Job::kFails;
  EXPECT_EQ(depth(0), 0.0f);
  EXPECT_EQ(texture->runs, 1);
  EXPECT_TRUE(texture->samples.empty());

  texture->job = TestTexture::Job::kNone;
  noise->texture_listener()->texture_changed(texture, 0);
  EXPECT_EQ(depth(0), 0.0f);
  EXPECT_EQ(texture->runs, 1);

  texture->job = TestTexture::Job::kLoads;
  texture->loaded_source = {2, 2};
  noise->texture_listener()->texture_changed(texture, 0);
  EXPECT_NEAR(depth(0), 62.0 / 765, 1e-6);
  EXPECT_EQ(texture->runs, 2);
  noise->texture_listener()->texture_changed(texture, 0);
  pull();
  EXPECT_EQ(texture->runs, 2);  // the size is known now
}

// A texture that finishes loading tells the input's data; the change
// reaches the consumers and the next pull reads the new texels.
TEST_F(TextureNoiseTest, TheTextureListenerReappliesWithTheNewTexels) {
  link_texture();
  noise->m_height.set(0, 1.0f);
  texture->fill({2, 2}, kBlack);
  EXPECT_EQ(depth(0), 0.0f);
  EXPECT_EQ(noise->get_dirty(), 0u);

  texture->fill({2, 2}, kWhite);
  consumer->calls.clear();
  void* data = noise->get_input_data(2);
  void* listener = nullptr;
  ASSERT_EQ(static_cast<IUnknown*>(data)->QueryInterface(ITextureListener::iid(), &listener), S_OK);
  static_cast<ITextureListener*>(listener)->texture_changed(texture, 0);
  ASSERT_EQ(consumer->calls.size(), 1u);
  EXPECT_EQ(consumer->calls[0].flags & 3u, 3u);
  EXPECT_NEAR(depth(0), 62.0 / 765, 1e-6);

  // The other two operations mark the same bits, whatever their arguments.
  static_cast<ITextureListener*>(listener)->texture_changed_b(1, 2, 3);
  EXPECT_EQ(noise->get_dirty(), 3u);
  pull();
  static_cast<ITextureListener*>(listener)->texture_changed_c(0, 0);
  EXPECT_EQ(noise->get_dirty(), 3u);

  void* out = nullptr;
  EXPECT_EQ(noise->QueryInterface(tessaline::ITexture::port_type_id(), &out), S_OK);
  EXPECT_EQ(out, listener);
  EXPECT_EQ(noise->QueryInterface(IMeshModifier::iid(), &out), S_OK);
  EXPECT_EQ(noise->QueryInterface(tessaline::ITexture::iid(), &out), E_QUERY_NOINTERFACE);
}

// A texture node whose picture (16 bits a sample, interlaced: a layout
// decoded whole) is not loaded yet when the first pull needs it: the
// drawing thread hands the fetch and the decode to a loader thread, waits
// for it passing the long-work checkpoints, and the first pull already
// shows the picture.
TEST_F(TextureNoiseTest, APictureNotLoadedYetShowsInTheFirstPull) {
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
  g_d3d_device = device;
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("halvren_noise16_" + std::to_string(::getpid()) + ".png"))
                               .string();
  const halvren_test::TestImage picture{2, 2, std::vector<uint32_t>(4, 0xFF336699)};
  ASSERT_TRUE(halvren_test::write_image_file(file, picture, halvren_test::ImageFileKind::kPng16Interlaced));
  auto* real = new CTexture;
  real->AddRef();
  real->set_src(file);
  real->connect_output(0, noise, 2);
  noise->m_height.set(0, 1.0f);
  const uint8_t bytes[4] = {0x99, 0x66, 0x33, 0xFF};
  EXPECT_NEAR(depth(0), CTextureNoise::brightness(bytes), 1e-6);
  EXPECT_EQ(real->source_size()->width, 2u);
  ASSERT_NE(real->current_load(), nullptr) << "loaded on a loader thread";
  EXPECT_EQ(real->state(), CTexture::kImagePresent | CTexture::kSurfaceFilled);

  real->disconnect_output(0, nullptr);
  real->Release();
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  g_d3d_device = nullptr;
  device->Release();
  std::filesystem::remove(file);
}

// ---------------------------------------------------------------------------
// What counts as a texture
// ---------------------------------------------------------------------------

TEST_F(TextureNoiseTest, OnlyATextureLinkedOnATextureTypeIsRead) {
  noise->m_height.set(0, 1.0f);
  texture->fill({2, 2}, kWhite);

  // No texture at all: the output stays as it was (empty).
  EXPECT_EQ(pull().get_vertex_count(), 0u);

  // A palette on the texture port type.
  PaletteStandIn* palette = new PaletteStandIn;
  palette->AddRef();
  palette->connect_output(0, noise, 2);
  EXPECT_EQ(pull().get_vertex_count(), 0u);
  EXPECT_EQ(palette->reads, 0);  // refused before its output is read

  // A texture on an output of another type, linked by hand.
  ForeignSource* foreign = new ForeignSource;
  foreign->AddRef();
  foreign->connect_output(0, noise, 2);
  EXPECT_EQ(pull().get_vertex_count(), 0u);

  // A local value that is a texture counts.
  noise->clear_input_link(2);
  noise->get_input_storage(2)->local = static_cast<tessaline::ITexture*>(texture);
  noise->mark_dirty(3);
  EXPECT_NEAR(depth(0), 62.0 / 765, 1e-6);
  noise->get_input_storage(2)->local = nullptr;
  foreign->Release();
  palette->Release();
}

// ---------------------------------------------------------------------------
// Records and documents
// ---------------------------------------------------------------------------

TEST_F(TextureNoiseTest, HeightRecordReadsWithoutMarkingDirty) {
  const std::vector<uint8_t> full = SceneBytes().record(140, 0, 4, "n").f32(2.5f).end().bytes();
  for (size_t cut = 8; cut <= full.size(); ++cut) {
    drop();
    FILE* file = std::tmpfile();
    std::fwrite(full.data(), 1, cut, file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
    auto* read = dynamic_cast<CTextureNoise*>(document->find_node_by_uid(4));
    if (cut >= full.size() - 4) {  // the record is whole; the end marker may be cut
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->height(), 2.5f);
    } else if (read) {
      EXPECT_EQ(read->height(), 0.0f) << cut;
    }
  }

  // Written and read back into a node that has nothing pending.
  noise->m_height.set(0, -0.75f);
  FILE* file = std::tmpfile();
  noise->write_binary(file);
  EXPECT_EQ(std::ftell(file), 4 + 14 + 4);  // identity, "CTextureNoise", height
  std::rewind(file);
  CTextureNoise* reread = new CTextureNoise;
  reread->AddRef();
  reread->get_output(0);
  ASSERT_EQ(reread->get_dirty(), 0u);
  reread->read_binary(file);
  std::fclose(file);
  EXPECT_EQ(reread->height(), -0.75f);
  EXPECT_EQ(reread->get_dirty(), 0u);
  reread->Release();
}

TEST_F(TextureNoiseTest, XmlKeepsTheHeightAndTheTextureLink) {
  const std::string text =
      "<orx><CScene id='1'><CSphereGenerator id='2' segments='3' slices='3' /><CTestTexture id='3' />"
      "<CTextureNoise id='4' mesh='get_node_from_uid(2)' height='0.5' texture='get_node_from_uid(3)' />"
      "</CScene></orx>";
  document = load_xml_scene_from_text(text.data(), text.size(), "noise.orx");
  ASSERT_NE(document, nullptr);
  auto* read = dynamic_cast<CTextureNoise*>(document->find_node_by_uid(4));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->height(), 0.5f);
  EXPECT_EQ(read->get_input_storage(2)->source, document->find_node_by_uid(3));

  std::ostringstream saved;
  write_xml_document(document, saved);
  EXPECT_NE(saved.str().find("height='0.5' texture='get_node_from_uid(3)'"), std::string::npos) << saved.str();
  drop();
  document = load_xml_scene_from_text(saved.str().data(), saved.str().size(), "noise.orx");
  read = dynamic_cast<CTextureNoise*>(document->find_node_by_uid(4));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->height(), 0.5f);
  EXPECT_EQ(read->get_input_storage(2)->source, document->find_node_by_uid(3));
  EXPECT_EQ(read->get_input_storage(0)->source, document->find_node_by_uid(2));
}

// A palette linked to "texture" passes the readers' type check; the
// modifier still reads no texture from it, in either form.
TEST_F(TextureNoiseTest, APaletteLinkedFromADocumentIsNoTexture) {
  const std::string text =
      "<orx><CScene id='1'><CSphereGenerator id='2' /><CPaletteStandIn id='5' />"
      "<CTextureNoise id='6' mesh='get_node_from_uid(2)' height='1' texture='get_node_from_uid(5)' />"
      "</CScene></orx>";
  SceneBytes bytes;
  bytes.record(75, 0, 2).u32(3).u32(3).record(kPaletteKey, 0, 5).record(140, 0, 6).f32(1.0f).end();
  bytes.links(2, {{{6, 0}}}).links(5, {{{6, 2}}});
  for (bool xml : {true, false}) {
    drop();
    if (xml) {
      document = load_xml_scene_from_text(text.data(), text.size(), "palette.orx");
    } else {
      FILE* file = std::tmpfile();
      std::fwrite(bytes.bytes().data(), 1, bytes.bytes().size(), file);
      std::rewind(file);
      document = new CSceneDocument;
      document->AddRef();
      document->read_binary(file);
      std::fclose(file);
    }
    ASSERT_NE(document, nullptr);
    auto* read = dynamic_cast<CTextureNoise*>(document->find_node_by_uid(6));
    ASSERT_NE(read, nullptr) << xml;
    EXPECT_EQ(read->get_input_storage(2)->source, document->find_node_by_uid(5)) << xml;
    ASSERT_NE(read->get_input_storage(0)->source, nullptr) << xml;
    EXPECT_EQ(static_cast<CMesh*>(read->get_output(0))->get_vertex_count(), 0u) << xml;
  }
}

TEST_F(TextureNoiseTest, CreatableByKeyAndByName) {
  for (INode* node : {g_class_registry.create_by_key(140), g_class_registry.create_by_name("CTextureNoise")}) {
    ASSERT_NE(node, nullptr);
    node->AddRef();
    EXPECT_STREQ(node->get_class_name(), "CTextureNoise");
    EXPECT_TRUE(is_equal_guid(node->get_class_id(), make_class_id(140)));
    EXPECT_EQ(node->get_input_count(), 3u);
    PortHandle port = input_port(node, 2);
    EXPECT_STREQ(port->get_key(), "texture");
    EXPECT_STREQ(port->get_descriptor()->display, "Input texture");
    node->Release();
  }
}

}  // namespace
