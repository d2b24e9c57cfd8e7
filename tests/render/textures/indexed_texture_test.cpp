// CIndexedTexture and the gradient textures on the recording device: the
// colour cache, the palette input (and what may not count as a palette),
// binary records, wrapped reads, and the gradients' binding.
#include "render/textures/indexed_texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"
#include "node/util/log.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "render/textures/gradient_texture.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each colour is four bytes, the size palette_of copies per entry, so cat of N colours gives the
// N*4 bytes a cache of N texels is compared with.
const Bytes kRed = {0, 0, 255, 255}, kGreen = {0, 255, 0, 255}, kBlue = {255, 0, 0, 255},
            kWhite = {255, 255, 255, 255};

// Each test gets a fresh 64x64 recording device set as the global device, a render context on it,
// and the log sent into log_ so tests can search what the code under test wrote.
class IndexedTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT stops the test here if no device is made, because every later step dereferences
    // device_.
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    // Code under test reaches the device through this global;
    // CacheWithoutMemoryLogsOnceAndWritesNothing clears it to make the cache get no surface.
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    set_log_stream(&log_);
  }
  // TearDown undoes SetUp in reverse order: the log is detached and the context destroyed before
  // the global is cleared and the device released, so nothing is left holding a released device.
  void TearDown() override {
    set_log_stream(nullptr);
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
  }
  // Reads level 0 of a texture as the recording device logged it; a null texture or a level never
  // recorded yields an empty vector, so a comparison fails instead of dereferencing null.
  Bytes uploaded(IDirect3DTexture9* texture) {
    const std::vector<BYTE>* level =
        texture ? platform::d3d9_recording_log(device_)->texture_level(texture, 0) : nullptr;
    return level ? Bytes(level->begin(), level->end()) : Bytes();
  }
  // Empty when the texture has built no colour cache, otherwise the cache's last upload.
  Bytes cache_bytes(CIndexedTexture& texture) {
    return texture.cache() ? uploaded(texture.cache()->device_texture()) : Bytes();
  }
  // Builds an argb8 palette with one entry per colour, written between lock and unlock; the
  // returned pointer carries one reference that the test must Release.
  CPalette* palette_of(std::initializer_list<Bytes> colours) {
    auto* palette = new CPalette(context_.get(), static_cast<uint32_t>(colours.size()), &pixel_format_argb8);
    palette->AddRef();
    uint8_t* bits = palette->lock();
    for (const Bytes& c : colours) {
      std::memcpy(bits, c.data(), 4);
      bits += 4;
    }
    palette->unlock();
    return palette;
  }
  // The indices are copied as given with no size check, so they must fit the image's width times
  // height bytes; the palette may be null.
  CIndexedTexture* texture_of(ImageSize size, const Bytes& indices, INode* palette) {
    auto* texture = new CIndexedTexture(size, palette);
    texture->AddRef();
    std::memcpy(texture->index_data(), indices.data(), indices.size());
    return texture;
  }
  // Joins byte vectors in order, e.g. cat({kRed, kGreen}) is eight bytes, the expected cache of a
  // two-texel image.
  static Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  // Collects every log line written while the fixture is active.
  std::ostringstream log_;
};

// Indices 0 to 3 on a 2x2 image select the four entries in turn, so the cache, read row by row,
// holds red, green, blue, white as 16 bytes.
TEST_F(IndexedTextureTest, CacheHoldsThePaletteColoursInRowOrder) {
  CPalette* palette = palette_of({kRed, kGreen, kBlue, kWhite});
  CIndexedTexture* texture = texture_of({2, 2}, {0, 1, 2, 3}, palette);
  // A new texture is stale until its first bind builds the cache.
  EXPECT_TRUE(texture->stale());
  texture->bind(0, 0, context_.get());
  EXPECT_FALSE(texture->stale());
  EXPECT_EQ(cache_bytes(*texture), cat({kRed, kGreen, kBlue, kWhite}));
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, texture->cache()->device_texture());
  if (bound) bound->Release();

  // A second bind rebuilds nothing: a colour changed behind its back stays
  // out of the cache until a listener marks it stale.
  std::memcpy(palette->lock(), kWhite.data(), 4);
  palette->unlock();
  texture->bind(0, 0, context_.get());
  EXPECT_EQ(cache_bytes(*texture), cat({kRed, kGreen, kBlue, kWhite}));
  // The listener is reached through QueryInterface; texture_changed marks the cache stale, so the
  // next bind rereads the palette and entry 0, now white, shows in the first texel.
  void* listener = nullptr;
  ASSERT_EQ(texture->QueryInterface(ITextureListener::iid(), &listener), S_OK);
  static_cast<ITextureListener*>(listener)->texture_changed(nullptr, 0);
  texture->bind(0, 0, context_.get());
  EXPECT_EQ(cache_bytes(*texture), cat({kWhite, kGreen, kBlue, kWhite}));

  // The format is argb8 here with a palette, and also without one in the next test.
  EXPECT_EQ(texture->pixel_format(), &pixel_format_argb8);
  texture->Release();
  palette->Release();
}

// Without a palette index i becomes the opaque grey {i, i, i, 255}: 200 and 7 give the eight
// expected bytes.
TEST_F(IndexedTextureTest, WithoutAPaletteIndicesAreGreys) {
  CIndexedTexture* texture = texture_of({2, 1}, {200, 7}, nullptr);
  EXPECT_EQ(texture->pixel_format(), &pixel_format_argb8);
  texture->bind(0, 0, context_.get());
  EXPECT_EQ(cache_bytes(*texture), (Bytes{200, 200, 200, 255, 7, 7, 7, 255}));
  texture->Release();
}

// Indices 7 and 255 both lie past the four entries, so each falls back to its own grey rather than
// to an entry.
TEST_F(IndexedTextureTest, IndexPastThePaletteGivesItsGrey) {
  CPalette* palette = palette_of({kRed, kGreen, kBlue, kWhite});
  CIndexedTexture* texture = texture_of({2, 1}, {7, 255}, palette);
  texture->bind(0, 0, context_.get());
  EXPECT_EQ(cache_bytes(*texture), (Bytes{7, 7, 7, 255, 255, 255, 255, 255}));
  texture->Release();
  palette->Release();
}

TEST_F(IndexedTextureTest, PaletteIsPreparedBeforeTheCacheIsBuilt) {
  // The process id in the name keeps concurrent test runs from sharing one file.
  const fs::path file = fs::temp_directory_path() / ("halvren_indexed_" + std::to_string(::getpid()) + ".pal");
  const Bytes riff = encode_riff_palette(cat({kRed, kGreen}).data(), 2);
  // 32 bytes are written: the 24-byte RIFF header plus two 4-byte entries.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(riff.data()), 32);
  CPalette* palette = new CPalette();  // unprepared: its "src" loads at the first preparation
  palette->AddRef();
  palette->set_src(file.string());
  // Indices {1, 0} read the entries in reverse; the cache shows green then red only if bind
  // prepares the palette, loading its file, before building the cache.
  CIndexedTexture* texture = texture_of({2, 1}, {1, 0}, palette);
  texture->bind(0, 0, context_.get());
  EXPECT_EQ(cache_bytes(*texture), cat({kGreen, kRed}));
  texture->Release();
  palette->Release();
  fs::remove(file);
}

// With no global device the cache gets no surface: two binds fail, the failure message appears
// exactly once, and the texture stays stale so a later bind can try again.
TEST_F(IndexedTextureTest, CacheWithoutMemoryLogsOnceAndWritesNothing) {
  CIndexedTexture* texture = texture_of({2, 1}, {1, 0}, nullptr);
  g_d3d_device = nullptr;  // the cache gets no surface
  texture->bind(0, 0, context_.get());
  texture->bind(0, 0, context_.get());
  // Restored so the rest of the test and TearDown see the real device.
  g_d3d_device = device_;
  const std::string log = log_.str();
  const size_t first = log.find(CIndexedTexture::kCacheFailedMessage);
  ASSERT_NE(first, std::string::npos);
  // Searching again from first + 1 proves the message was not logged a second time.
  EXPECT_EQ(log.find(CIndexedTexture::kCacheFailedMessage, first + 1), std::string::npos);
  EXPECT_TRUE(texture->stale());
  texture->Release();

  // An empty index image makes no cache and says nothing.
  log_.str("");
  // A default-constructed texture has no index image.
  CIndexedTexture empty;
  empty.bind(0, 0, context_.get());
  EXPECT_EQ(empty.cache(), nullptr);
  EXPECT_EQ(log_.str(), "");
}

// A 3x2 image with indices 1 to 6 in row order and no palette, so every read gives the grey of one
// index. Reads wrap: (-1, 0) lands on (2, 0), index 3; (3, 2) on (0, 0), index 1; NaN reads as
// column 0, index 1; +inf on row 1 lands on column 0, index 4.
TEST_F(IndexedTextureTest, ReadsWrapAroundTheImage) {
  CIndexedTexture* texture = texture_of({3, 2}, {1, 2, 3, 4, 5, 6}, nullptr);
  struct Case {
    const char* name;
    ImagePointF point;
    uint8_t index;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"(-1, 0)", {-1, 0}, 3}, {"(w, h)", {3, 2}, 1}, {"(NaN, 0)", {nan, 0}, 1}, {"(+inf, 1)", {inf, 1}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilled with 0xEE so an output that sample never writes is caught.
    Bytes sampled(4, 0xEE);
    texture->sample(sampled.data(), c.point);
    EXPECT_EQ(sampled, (Bytes{c.index, c.index, c.index, 255}));
    // get_pixel takes integer coordinates, so only finite points are cast, and it must wrap to the
    // same texel as sample.
    if (std::isfinite(c.point.x)) {
      Bytes pixel(4, 0xEE);
      texture->get_pixel(pixel.data(), {static_cast<int32_t>(c.point.x), static_cast<int32_t>(c.point.y)});
      EXPECT_EQ(pixel, sampled);
    }
  }
  texture->Release();
  // With no indices both reads leave the buffer untouched.
  CIndexedTexture empty;
  Bytes untouched(4, 0xEE);
  empty.get_pixel(untouched.data(), {0, 0});
  empty.sample(untouched.data(), {0, 0});
  EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

// Stage 1 is first loaded with a dummy texture, texture-coordinate index 3 and point minification;
// a gradient's bind must leave no texture, index 0 and linear filtering.
TEST_F(IndexedTextureTest, GradientsBindNoTexture) {
  CGradientTexture gradient;
  CCircularGradientTexture circular;
  IDirect3DTexture9* dummy = nullptr;
  ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dummy, nullptr), D3D_OK);
  for (tessaline::ITexture* texture : {static_cast<tessaline::ITexture*>(&gradient),
                                       static_cast<tessaline::ITexture*>(&circular)}) {
    device_->SetTexture(1, dummy);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 3);
    device_->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    texture->bind(1, 0, context_.get());
    // A non-null start value, so only a GetTexture that really reports no texture passes.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device_->GetTexture(1, &bound);
    EXPECT_EQ(bound, nullptr);
    // Any value but the expected 0 would do as a start.
    DWORD value = 99;
    device_->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 0u);
    device_->GetSamplerState(1, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_LINEAR));
    // A gradient has zero width, no device texture, and get_pixel writes nothing.
    EXPECT_EQ(texture->image_size()->width, 0u);
    EXPECT_EQ(texture->pixel_format(), &pixel_format_argb8);
    EXPECT_EQ(texture->get_d3d_texture(context_.get()), nullptr);
    Bytes untouched(4, 0xEE);
    texture->get_pixel(untouched.data(), {0, 0});
    EXPECT_EQ(untouched, Bytes(4, 0xEE));
  }
  // A gradient takes no inputs and gives one output.
  EXPECT_EQ(gradient.get_input_count(), 0u);
  EXPECT_EQ(gradient.get_output_count(), 1u);
  EXPECT_STREQ(circular.get_class_name(), "CCircularGradientTexture");
  dummy->Release();
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

void put32(Bytes& out, uint32_t v) {
  // Writes v least significant byte first.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Builds an embedded image: 20 zero bytes, then width, height, pixel type, the value 2 and the
// pixel byte count, the pixels, then 3 and 0. The record reader takes type 1 as 8-bit indices and
// refuses type 4.
Bytes embedded_stream(uint32_t width, uint32_t height, uint32_t pixel_type, const Bytes& pixels) {
  Bytes out(20, 0);
  put32(out, width);
  put32(out, height);
  put32(out, pixel_type);
  put32(out, 2);
  put32(out, static_cast<uint32_t>(pixels.size()));
  out.insert(out.end(), pixels.begin(), pixels.end());
  put32(out, 3);
  put32(out, 0);
  return out;
}

class IndexedDocumentTest : public IndexedTextureTest {
 protected:
  void SetUp() override {
    IndexedTextureTest::SetUp();
    reset_registry_with_stand_ins();
    register_interface_type(InterfaceTypeRecord{12412, 12413, "tessaline::IPalette", ""});
    g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_palette, 4});
    g_class_registry.register_class(
        {CIndexedTexture::kClassKey, "CIndexedTexture", "Indexed", &create_indexed_texture, 4});
    g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_texture, 4});
  }
  // The registry is cleared before the base teardown releases the device.
  void TearDown() override {
    clear_registry();
    IndexedTextureTest::TearDown();
  }
  CSceneDocument* read_binary(const Bytes& bytes) { return read_scene_bytes(bytes); }
  CSceneDocument* read_xml(const std::string& text) {
    return load_xml_scene_from_text(text.data(), text.size(), "/nowhere/doc.orx");
  }
  // Null when the UID names nothing or a node of another class.
  CIndexedTexture* indexed(CSceneDocument* document, uint32_t uid) {
    return dynamic_cast<CIndexedTexture*>(document->find_node_by_uid(uid));
  }
};

// Palette UID 4 holds red then blue; texture UID 5 has indices {1, 0} of type 1; texture UID 6 has
// a 1x1 image of type 4; the link record ties the palette to texture 5; a leaf UID 7 ends the
// file.
TEST_F(IndexedDocumentTest, RecordsTakeIndex8ImagesOnly) {
  SceneBytes bytes;
  bytes.record(CPalette::kClassKey, 0, 4, "pal").u32(2).raw(cat({kRed, kBlue}));
  bytes.record(CIndexedTexture::kClassKey, 0, 5, "indices").raw(embedded_stream(2, 1, 1, {1, 0}));
  bytes.record(CIndexedTexture::kClassKey, 0, 6, "argb").raw(embedded_stream(1, 1, 4, {1, 2, 3, 4}));
  bytes.record(stand_in::kLeaf, 0, 7, "leaf").end();
  bytes.links(4, {{{5, 0}}});
  CSceneDocument* document = read_binary(bytes.bytes());
  CIndexedTexture* taken = indexed(document, 5);
  // The type-4 record still makes a node, but its indices are dropped with a log line and reading
  // carries on to the leaf after it.
  CIndexedTexture* dropped = indexed(document, 6);
  ASSERT_NE(taken, nullptr);
  ASSERT_NE(dropped, nullptr);
  EXPECT_NE(document->find_node_by_uid(7), nullptr);
  EXPECT_EQ(taken->image_size()->width, 2u);
  EXPECT_TRUE(dropped->indices().empty());
  EXPECT_NE(log_.str().find("does not hold 8-bit indices"), std::string::npos);
  taken->bind(0, 0, context_.get());
  // Index 1 picks blue and index 0 red, so the cache is blue then red.
  EXPECT_EQ(cache_bytes(*taken), cat({kBlue, kRed}));
  document->Release();
}

// Texture 4 links to a palette and texture 5 to a CTexture; both links parse, but only the palette
// is kept as a palette.
TEST_F(IndexedDocumentTest, XmlPaletteLinkAndATextureInItsPlace) {
  const std::string text =
      "<?xml version='1.0' ?><orx>"
      "<CPalette id='2' src=''/>"
      "<CTexture id='3' src=''/>"
      "<CIndexedTexture id='4' palette='get_node_from_uid(2)'/>"
      "<CIndexedTexture id='5' palette='get_node_from_uid(3)'/>"
      "</orx>";
  CSceneDocument* document = read_xml(text);
  ASSERT_NE(document, nullptr) << log_.str();
  CIndexedTexture* with_palette = indexed(document, 4);
  CIndexedTexture* with_texture = indexed(document, 5);
  ASSERT_NE(with_palette, nullptr);
  ASSERT_NE(with_texture, nullptr);
  EXPECT_NE(with_palette->palette(), nullptr);
  // The link type admits texture outputs; the query does not take one for
  // a palette, so its indices show as greys.
  EXPECT_EQ(with_texture->palette(), nullptr);
  Bytes out(4);
  // No assertion: the call only has to run on a texture holding no indices.
  with_texture->get_pixel(out.data(), {0, 0});  // no indices: untouched
  std::ostringstream written;
  // Writing back keeps the palette link as a get_node_from_uid expression and the palette's empty
  // src.
  write_xml_document(document, written);
  EXPECT_NE(written.str().find("<CIndexedTexture id='4' palette='get_node_from_uid(2)"), std::string::npos)
      << written.str();
  EXPECT_NE(written.str().find("<CPalette id='2' src=''"), std::string::npos) << written.str();
  document->Release();
}

// After full registration every key and name pair must create a node whose class name and class id
// match the pair.
TEST_F(IndexedTextureTest, FourClassesCreatableByNameAndKey) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_node_classes();
  const std::pair<uint32_t, const char*> classes[] = {
      {47, "CIndexedTexture"}, {49, "CGradientTexture"}, {50, "CPalette"}, {170, "CCircularGradientTexture"}};
  for (auto [key, name] : classes) {
    SCOPED_TRACE(name);
    INode* by_key = g_class_registry.create_by_key(key);
    INode* by_name = g_class_registry.create_by_name(name);
    ASSERT_NE(by_key, nullptr);
    ASSERT_NE(by_name, nullptr);
    EXPECT_STREQ(by_key->get_class_name(), name);
    EXPECT_TRUE(is_equal_guid(by_name->get_class_id(), make_class_id(key)));
    // Each node is handed to its reference count with an AddRef and a Release pair.
    by_key->AddRef(), by_key->Release();
    by_name->AddRef(), by_name->Release();
  }
  clear_registry();
}

}  // namespace
